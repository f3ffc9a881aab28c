// The default code table, laid out exactly as the RFC's generating rules list it.
#include "core/patch/vcdiff_code_table.h"

namespace tw::patch {
namespace {

// Fills the 256-entry table that maps an opcode byte to one or two instructions. One running index
// passes through consecutive loops, so the order of the loops and their nesting fixes each
// opcode's meaning, and a reordered loop would decode existing deltas wrongly. Entries that set
// only the first half leave the second as NOOP. The finished table is built once and handed out by
// const reference.
CodeTable build_default_code_table()
{
    CodeTable table{};
    int opcode = 0;
    table[opcode++].first = {InstructionType::RUN, 0, 0};
    for (int size = 0; size <= 17; ++size)
        table[opcode++].first = {InstructionType::ADD, static_cast<std::uint8_t>(size), 0};
    // Each mode takes 16 opcodes, the explicit-size form first: mode 0 covers 19 to 34, and mode 8
    // ends at 162.
    for (int mode = 0; mode <= 8; ++mode) {
        table[opcode++].first = {InstructionType::COPY, 0, static_cast<std::uint8_t>(mode)};
        for (int size = 4; size <= 18; ++size)
            table[opcode++].first = {InstructionType::COPY, static_cast<std::uint8_t>(size),
                                     static_cast<std::uint8_t>(mode)};
    }
    for (int mode = 0; mode <= 5; ++mode)
        for (int add_size = 1; add_size <= 4; ++add_size)
            for (int copy_size = 4; copy_size <= 6; ++copy_size)
                table[opcode++] = {{InstructionType::ADD, static_cast<std::uint8_t>(add_size), 0},
                                   {InstructionType::COPY, static_cast<std::uint8_t>(copy_size),
                                    static_cast<std::uint8_t>(mode)}};
    for (int mode = 6; mode <= 8; ++mode)
        for (int add_size = 1; add_size <= 4; ++add_size)
            table[opcode++] = {{InstructionType::ADD, static_cast<std::uint8_t>(add_size), 0},
                               {InstructionType::COPY, 4, static_cast<std::uint8_t>(mode)}};
    // The last nine opcodes, 247 to 255, bring the index to exactly 256, the array's size.
    for (int mode = 0; mode <= 8; ++mode)
        table[opcode++] = {{InstructionType::COPY, 4, static_cast<std::uint8_t>(mode)},
                           {InstructionType::ADD, 1, 0}};
    return table;
}

} // namespace

const CodeTable& default_code_table()
{
    // A function-local static is initialised on the first call, and the language makes that
    // initialisation thread-safe.
    static const CodeTable table = build_default_code_table();
    return table;
}

} // namespace tw::patch

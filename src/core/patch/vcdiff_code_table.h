// The default instruction code table of RFC 3284 (section 5.6), built once.
#pragma once

#include <array>
#include <cstdint>

namespace tw::patch {

enum class InstructionType : std::uint8_t
{
    NOOP = 0,
    ADD = 1,
    RUN = 2,
    COPY = 3,
};

struct Instruction
{
    InstructionType type = InstructionType::NOOP;
    std::uint8_t size = 0; // 0: the size follows the opcode as an integer
    std::uint8_t mode = 0; // COPY only: the address mode
};

// One opcode: up to two instructions, executed in order.
struct CodeTableEntry
{
    Instruction first;
    Instruction second;
};

using CodeTable = std::array<CodeTableEntry, 256>;

const CodeTable& default_code_table();

} // namespace tw::patch

// Decoding of VCDIFF streams: header, windows, the instruction loop and the address cache.
#include "core/patch/vcdiff_decoder.h"

#include "core/patch/vcdiff_code_table.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace tw::patch {
namespace {

// Decodes a VCDIFF delta against a source into a target buffer, one window after another. The
// entry point clears the target and runs a decoder, which checks the stream header and then, for
// each window, validates the lengths, splits the input into section readers, grows the target and
// runs the instruction loop. That loop appends bytes from the data section, the source segment or
// output already written, resolving copy addresses through a cache that starts afresh in each
// window. Bounds are checked before bytes are read or written, and a malformed stream unwinds by
// exception to the entry point, which turns it into a reason string.
constexpr std::uint8_t VERSION_RFC = 0x00;
constexpr std::uint8_t VERSION_EXTENDED = 'S';

// Bits of the indicator byte in the stream header. The window indicator below is a separate byte
// that reuses the same values, so the two sets must not be mixed.
constexpr std::uint8_t VCD_DECOMPRESS = 0x01;
constexpr std::uint8_t VCD_CODETABLE = 0x02;
constexpr std::uint8_t VCD_APPHEADER = 0x04;

constexpr std::uint8_t VCD_SOURCE = 0x01;
constexpr std::uint8_t VCD_TARGET = 0x02;
constexpr std::uint8_t VCD_CHECKSUM = 0x04;

constexpr int NEAR_SLOTS = 4;
// Three blocks of 256 slots, one block for each of the modes 6 to 8, so that a single byte picks a
// slot within a block.
constexpr int SAME_SLOTS = 3 * 256;

// Unwinds the decoder on the first malformed byte; caught at the public entry point only.
struct Malformed
{
    // Only the pointer is kept, so the text must outlive the unwinding; the callers here pass
    // string literals.
    const char* reason;
};

// Never returns, so the code after a check can rely on the condition it tested.
[[noreturn]] void fail(const char* reason)
{
    throw Malformed{reason};
}

// A cursor over a byte range it does not own. The position never passes the end, because reads
// test what is left before they advance; a default-constructed reader is simply empty.
class Reader
{
public:
    Reader() = default;
    Reader(const std::uint8_t* begin, const std::uint8_t* end) : m_pos(begin), m_end(end) {}

    std::uint64_t remaining() const { return static_cast<std::uint64_t>(m_end - m_pos); }
    bool at_end() const { return m_pos == m_end; }

    std::uint8_t byte(const char* what)
    {
        if (m_pos == m_end)
            fail(what);
        return *m_pos++;
    }

    // Base-128, most significant group first. Values that do not fit 64 bits are malformed.
    std::uint64_t integer(const char* what)
    {
        std::uint64_t value = 0;
        for (;;) {
            if (m_pos == m_end)
                fail(what);
            const std::uint8_t next = *m_pos++;
            // Tested before the shift, since seven more bits would push the top ones out. For
            // normal input, the bytes 0x81 0x00 give 1, then 1 * 128 + 0 = 128.
            if (value > (std::numeric_limits<std::uint64_t>::max() >> 7))
                fail("integer too large");
            value = (value << 7) | (next & 0x7f);
            if (!(next & 0x80))
                return value;
        }
    }

    const std::uint8_t* take(std::uint64_t count, const char* what)
    {
        // Compares counts rather than pointers, so a huge declared length is refused before any
        // pointer arithmetic. A count of zero is valid and returns the current position.
        if (count > remaining())
            fail(what);
        const std::uint8_t* start = m_pos;
        m_pos += count;
        return start;
    }

private:
    const std::uint8_t* m_pos = nullptr;
    const std::uint8_t* m_end = nullptr;
};

// Remembers recent copy addresses so that later ones can be coded briefly. Its state depends on
// each address decoded before, so addresses must be decoded exactly once and in instruction order.
class AddressCache
{
public:
    // `here` is the source segment length plus the target bytes of this window decoded so far.
    std::uint64_t decode(Reader& addresses, std::uint8_t mode, std::uint64_t here)
    {
        std::uint64_t address = 0;
        if (mode == 0) {
            address = addresses.integer("truncated address");
        } else if (mode == 1) {
            const std::uint64_t back = addresses.integer("truncated address");
            if (back > here)
                fail("copy address before the start of the window");
            address = here - back;
        } else if (mode < 2 + NEAR_SLOTS) {
            // Modes 2 to 5 add an offset to one of the four most recent addresses, held in a ring;
            // a slot not yet written counts as address 0.
            const std::uint64_t offset = addresses.integer("truncated address");
            const std::uint64_t base = m_near[mode - 2];
            if (offset > std::numeric_limits<std::uint64_t>::max() - base)
                fail("copy address too large");
            address = base + offset;
        } else {
            const std::uint8_t slot = addresses.byte("truncated address");
            // Modes 6 to 8 repeat an address exactly. Address 1029 is stored in slot 1029 % 768 =
            // 261, and mode 7 with byte 5 finds it again at (7 - 6) * 256 + 5 = 261.
            address = m_same[(mode - 2 - NEAR_SLOTS) * 256 + slot];
        }
        // Applies to all modes and guarantees that a copy starts at a byte that already exists.
        // When `here` is 0, any COPY fails at this point.
        if (address >= here)
            fail("copy address beyond the data decoded so far");
        // Both caches are updated whatever the mode was, as the encoder's caches must have been;
        // skipping one would make later addresses resolve differently.
        m_near[m_next_near] = address;
        m_next_near = (m_next_near + 1) % NEAR_SLOTS;
        m_same[address % SAME_SLOTS] = address;
        return address;
    }

private:
    std::array<std::uint64_t, NEAR_SLOTS> m_near{};
    std::array<std::uint64_t, SAME_SLOTS> m_same{};
    int m_next_near = 0;
};

// Copies forward inside the window; a source that overlaps the destination repeats its bytes.
inline void copy_within_window(std::uint8_t* window, std::uint64_t from, std::uint64_t to, std::uint64_t size)
{
    // Requires `from` to be below `to`: the address check ensures it, and a distance of 0 would
    // leave the loop below without progress.
    const std::uint64_t distance = to - from;
    if (distance >= size) {
        std::memcpy(window + to, window + from, size);
        return;
    }
    if (distance == 1) {
        std::memset(window + to, window[from], size);
        return;
    }
    // The bytes from `from` on repeat with period `distance`; each pass copies whole periods and
    // doubles the repeated run.
    const std::uint8_t* src = window + from;
    std::uint8_t* dst = window + to;
    while (size > 0) {
        // With a distance of 3 and a size of 10, the passes copy 3, 6 and 1 bytes. A chunk never
        // exceeds the gap between `src` and `dst`, so the ranges given to memcpy do not overlap.
        const std::uint64_t chunk = std::min<std::uint64_t>(size, static_cast<std::uint64_t>(dst - src));
        std::memcpy(dst, src, chunk);
        dst += chunk;
        size -= chunk;
    }
}

struct Sections
{
    Reader data;
    Reader instructions;
    Reader addresses;
};

// The instruction loop of one window. `segment` is the source segment (dictionary or earlier target),
// `window` the target window of `window_size` bytes. Interleaved streams (open-vcdiff's extended
// format) read data and addresses from the instruction section, in instruction order.
template <bool Interleaved>
void run_instructions(Sections& sections, const std::uint8_t* segment, std::uint64_t segment_size,
                      std::uint8_t* window, std::uint64_t window_size)
{
    Reader& instructions = sections.instructions;
    // When interleaved, all three names refer to the same reader, so reading a data byte or an
    // address also moves the instruction position. References are needed here; copies would each
    // keep a position of their own.
    Reader& data = Interleaved ? sections.instructions : sections.data;
    Reader& addresses = Interleaved ? sections.instructions : sections.addresses;
    const CodeTable& table = default_code_table();
    AddressCache cache;
    std::uint64_t produced = 0;

    while (!instructions.at_end()) {
        const CodeTableEntry& entry = table[instructions.byte("truncated instructions")];
        for (const Instruction* instruction : {&entry.first, &entry.second}) {
            if (instruction->type == InstructionType::NOOP)
                continue;
            // A size of 0 in the table means that the real size follows in the instruction stream.
            // It is read before the instruction's data or address, an order that matters when the
            // streams are interleaved.
            const std::uint64_t size =
                instruction->size ? instruction->size : instructions.integer("truncated instruction size");
            // `produced` never exceeds `window_size`, so the subtraction cannot wrap, and this one
            // check covers the writes of all three instruction types.
            if (size > window_size - produced)
                fail("instruction beyond the target window length");
            std::uint8_t* out = window + produced;
            switch (instruction->type) {
            case InstructionType::ADD:
                std::memcpy(out, data.take(size, "ADD beyond the data section"), size);
                break;
            case InstructionType::RUN:
                std::memset(out, data.byte("RUN beyond the data section"), size);
                break;
            case InstructionType::COPY: {
                // Copy addresses count through the segment first and then through the window, as
                // if the two were joined.
                const std::uint64_t here = segment_size + produced;
                const std::uint64_t address = cache.decode(addresses, instruction->mode, here);
                std::uint64_t left = size;
                std::uint64_t from_window = 0;
                // With a segment of 100 bytes, address 95 and size 8, five bytes come from the
                // segment and the remaining three from window offset 0.
                if (address < segment_size) {
                    const std::uint64_t from_segment = std::min(left, segment_size - address);
                    std::memcpy(out, segment + address, from_segment);
                    left -= from_segment;
                    // A copy that runs past the segment's end continues at the window's start.
                } else {
                    from_window = address - segment_size;
                }
                if (left > 0)
                    copy_within_window(window, from_window, produced + (size - left), left);
                break;
            }
            case InstructionType::NOOP:
                break;
            }
            produced += size;
        }
    }
    // Overruns were refused inside the loop, so only a shortfall can show up here. Without this
    // check the tail of the window would hold bytes that no instruction wrote.
    if (produced != window_size)
        fail("window shorter than its declared target length");
    if (!data.at_end() || !addresses.at_end())
        fail("unused bytes in the data or address section");
}

// Holds the state that spans windows: the input position, the format version and the growing
// target. It keeps a reference to the target and limits and a view of the source, so these must
// outlive it.
class Decoder
{
public:
    Decoder(std::span<const std::uint8_t> delta, std::span<const std::uint8_t> source, ByteBuffer& target,
            const DecodeLimits& limits)
        : m_input(delta.data(), delta.data() + delta.size()), m_source(source), m_target(target),
          m_limits(limits)
    {}

    void run()
    {
        read_header();
        // A delta that ends right after its header is valid and yields an empty target.
        while (!m_input.at_end())
            read_window();
    }

private:
    void read_header()
    {
        const std::uint8_t* magic = m_input.take(3, "truncated header");
        if (magic[0] != 0xD6 || magic[1] != 0xC3 || magic[2] != 0xC4)
            fail("not a VCDIFF stream");
        // The version is kept because it later decides the checksum's encoding and seed, and
        // whether interleaving is possible.
        m_version = m_input.byte("truncated header");
        if (m_version != VERSION_RFC && m_version != VERSION_EXTENDED)
            fail("unsupported VCDIFF version");
        const std::uint8_t indicator = m_input.byte("truncated header");
        if (indicator & VCD_DECOMPRESS)
            fail("secondary compression is not supported");
        if (indicator & VCD_CODETABLE)
            fail("custom code tables are not supported");
        if (indicator & ~(VCD_DECOMPRESS | VCD_CODETABLE | VCD_APPHEADER))
            fail("unknown header indicator bits");
        if (indicator & VCD_APPHEADER) {
            const std::uint64_t length = m_input.integer("truncated application header");
            // The application header is skipped unread; taking it moves the input to the first
            // window.
            m_input.take(length, "truncated application header");
        }
    }

    void read_window()
    {
        const std::uint8_t indicator = m_input.byte("truncated window header");
        if (indicator & ~(VCD_SOURCE | VCD_TARGET | VCD_CHECKSUM))
            fail("unknown window indicator bits");
        if ((indicator & VCD_SOURCE) && (indicator & VCD_TARGET))
            fail("window with both a source and a target segment");

        // Recorded before the buffer grows: it is both where this window's output begins and the
        // limit of what a target segment may refer to.
        const std::uint64_t target_start = m_target.size();
        std::uint64_t segment_size = 0;
        std::uint64_t segment_position = 0;
        if (indicator & (VCD_SOURCE | VCD_TARGET)) {
            segment_size = m_input.integer("truncated window header");
            segment_position = m_input.integer("truncated window header");
            const std::uint64_t available = (indicator & VCD_SOURCE) ? m_source.size() : target_start;
            // Written as a subtraction so that size plus position cannot overflow. With 100 bytes
            // available and a segment of 40, the position may be at most 60.
            if (segment_size > available || segment_position > available - segment_size)
                fail((indicator & VCD_SOURCE) ? "source segment outside the source"
                                              : "target segment outside the target decoded so far");
        }

        const std::uint64_t encoding_length = m_input.integer("truncated window header");
        // Takes the whole window off the main input at once, so the fields and sections below are
        // confined to it and the main input already stands at the next window.
        const std::uint8_t* encoding = m_input.take(encoding_length, "window longer than the delta");
        Reader window(encoding, encoding + encoding_length);

        const std::uint64_t window_size = window.integer("truncated window header");
        // Both limits are tested before the resize, so a short delta cannot claim a huge target
        // and have it allocated. The second subtraction cannot wrap, because earlier windows
        // passed the same test.
        if (window_size > m_limits.max_window_size)
            fail("target window larger than allowed");
        if (window_size > m_limits.max_target_size - target_start)
            fail("target larger than allowed");
        if (window.byte("truncated window header") != 0)
            fail("compressed sections are not supported");
        const std::uint64_t data_length = window.integer("truncated window header");
        const std::uint64_t instructions_length = window.integer("truncated window header");
        const std::uint64_t addresses_length = window.integer("truncated window header");

        std::optional<std::uint32_t> checksum;
        if (indicator & VCD_CHECKSUM) {
            // The extended format stores the checksum as a variable-length integer, the RFC
            // version as four bytes with the most significant first: 00 00 01 02 is 258.
            if (m_version == VERSION_EXTENDED) {
                const std::uint64_t value = window.integer("truncated checksum");
                if (value > std::numeric_limits<std::uint32_t>::max())
                    fail("checksum out of range");
                checksum = static_cast<std::uint32_t>(value);
            } else {
                const std::uint8_t* bytes = window.take(4, "truncated checksum");
                checksum = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
            }
        }

        Sections sections;
        // The sections follow one another in the order of their lengths: data, instructions,
        // addresses. Each gets its own reader, so one section cannot run into the next.
        const std::uint8_t* data = window.take(data_length, "data section beyond the window");
        sections.data = Reader(data, data + data_length);
        const std::uint8_t* instructions =
            window.take(instructions_length, "instruction section beyond the window");
        sections.instructions = Reader(instructions, instructions + instructions_length);
        const std::uint8_t* addresses = window.take(addresses_length, "address section beyond the window");
        sections.addresses = Reader(addresses, addresses + addresses_length);
        if (!window.at_end())
            fail("window sections shorter than the delta encoding length");

        // The segment pointer is taken after the resize: a target segment lives in the same buffer.
        m_target.resize(target_start + window_size);
        std::uint8_t* out = m_target.data() + target_start;
        const std::uint8_t* segment = (indicator & VCD_SOURCE)   ? m_source.data() + segment_position
                                      : (indicator & VCD_TARGET) ? m_target.data() + segment_position
                                                                 : nullptr;
        // The extended version alone is not enough: interleaving is assumed only if both other
        // sections are empty. An extended window with a filled data or address section takes the
        // ordinary path.
        const bool interleaved = m_version == VERSION_EXTENDED && data_length == 0 && addresses_length == 0;
        if (interleaved)
            run_instructions<true>(sections, segment, segment_size, out, window_size);
        else
            run_instructions<false>(sections, segment, segment_size, out, window_size);

        if (checksum) {
            // open-vcdiff seeds Adler-32 with 0, xdelta3 with the standard 1.
            const uLong seed = m_version == VERSION_EXTENDED ? 0 : 1;
            // The checksum covers this window's output only, not the whole target. For an empty
            // window it is the seed itself.
            const uLong computed = window_size == 0 ? seed : adler32_z(seed, out, window_size);
            if (computed != *checksum)
                fail("window checksum mismatch");
        }
    }

    Reader m_input;
    std::span<const std::uint8_t> m_source;
    ByteBuffer& m_target;
    const DecodeLimits& m_limits;
    std::uint8_t m_version = 0;
};

} // namespace

// Returns no value on success and the reason on malformed input, when the target may still hold
// earlier windows and part of the failed one. Only malformed input is caught, so other exceptions,
// such as a failed allocation, reach the caller. The target is cleared first, so neither `delta`
// nor `source` may be a view into it.
std::optional<std::string> vcdiff_decode(std::span<const std::uint8_t> delta,
                                         std::span<const std::uint8_t> source, ByteBuffer& target,
                                         const DecodeLimits& limits)
{
    target.clear();
    if (target.capacity() == 0)
        target.reserve(1); // keeps every pointer into the target non-null, even for empty windows
    try {
        Decoder(delta, source, target, limits).run();
    } catch (const Malformed& malformed) {
        return std::string(malformed.reason);
    }
    return std::nullopt;
}

} // namespace tw::patch

// Record values are stored as one CBOR data item (RFC 8949), chosen because it is self-describing, keeps
// integers and floats apart, and carries floats as raw IEEE 754 bits.
//
// What the writer produces (a strict subset of CBOR):
//   none      -> simple value null (0xF6)        boolean -> false (0xF4) / true (0xF5)
//   integer   -> major type 0 or 1, shortest argument
//   float     -> always 64-bit (0xFB + 8 bytes, big-endian), so every bit, NaN payloads included, survives
//   text      -> major type 3, definite length, the string's bytes as they are
//   sequence  -> major type 4, definite length
//   map       -> major type 5, definite length, text keys in ascending byte order
// The reader accepts exactly these kinds, plus 16- and 32-bit floats from other CBOR writers. It refuses
// byte strings, tags, indefinite lengths, other simple values, non-text or repeated map keys, integers
// outside 64-bit signed range, nesting deeper than MAX_DEPTH and trailing bytes.
#include "core/records/record_codec.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace tw::common {
namespace {

constexpr int MAX_DEPTH = 256;

enum Major : std::uint8_t
{
    UNSIGNED = 0,
    NEGATIVE = 1,
    BYTES = 2,
    TEXT = 3,
    ARRAY = 4,
    MAP = 5,
    TAG = 6,
    SIMPLE = 7,
};

void put_head(std::string& out, std::uint8_t major, std::uint64_t argument)
{
    const auto initial = static_cast<std::uint8_t>(major << 5);
    int bytes = 0;
    if (argument < 24) {
        out.push_back(static_cast<char>(initial | argument));
        return;
    }
    if (argument <= 0xFF) {
        out.push_back(static_cast<char>(initial | 24));
        bytes = 1;
    } else if (argument <= 0xFFFF) {
        out.push_back(static_cast<char>(initial | 25));
        bytes = 2;
    } else if (argument <= 0xFFFFFFFF) {
        out.push_back(static_cast<char>(initial | 26));
        bytes = 4;
    } else {
        out.push_back(static_cast<char>(initial | 27));
        bytes = 8;
    }
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((argument >> (8 * i)) & 0xFF));
}

void encode(std::string& out, const RecordValue& value)
{
    struct Visitor
    {
        std::string& out;
        void operator()(std::monostate) const { out.push_back(static_cast<char>(0xF6)); }
        void operator()(bool b) const { out.push_back(static_cast<char>(b ? 0xF5 : 0xF4)); }
        void operator()(std::int64_t n) const
        {
            if (n >= 0)
                put_head(out, UNSIGNED, static_cast<std::uint64_t>(n));
            else // -1 - n, computed without overflow for INT64_MIN
                put_head(out, NEGATIVE, ~static_cast<std::uint64_t>(n));
        }
        void operator()(double d) const
        {
            out.push_back(static_cast<char>(0xFB));
            const auto bits = std::bit_cast<std::uint64_t>(d);
            for (int i = 7; i >= 0; --i)
                out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
        }
        void operator()(const std::string& s) const
        {
            put_head(out, TEXT, s.size());
            out += s;
        }
        void operator()(const RecordList& list) const
        {
            put_head(out, ARRAY, list.size());
            for (const auto& item : list)
                encode(out, item);
        }
        void operator()(const RecordMap& map) const
        {
            put_head(out, MAP, map.size());
            for (const auto& [key, item] : map) {
                (*this)(key);
                encode(out, item);
            }
        }
    };
    std::visit(Visitor{out}, value.variant());
}

double half_to_double(std::uint16_t half)
{
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    double magnitude;
    if (exponent == 0)
        magnitude = std::ldexp(mantissa, -24);
    else if (exponent != 31)
        magnitude = std::ldexp(mantissa + 1024, exponent - 25);
    else
        magnitude = mantissa == 0 ? INFINITY : NAN;
    return (half & 0x8000) ? -magnitude : magnitude;
}

class Decoder
{
public:
    explicit Decoder(std::string_view bytes) : m_bytes(bytes) {}

    RecordValue item(int depth)
    {
        if (depth > MAX_DEPTH)
            fail("nesting too deep");
        const std::uint8_t initial = byte();
        const auto major = static_cast<std::uint8_t>(initial >> 5);
        const auto info = static_cast<std::uint8_t>(initial & 0x1F);
        if (major == SIMPLE)
            return simple(info);
        const std::uint64_t argument = read_argument(info);
        switch (major) {
        case UNSIGNED:
            if (argument > static_cast<std::uint64_t>(INT64_MAX))
                fail("integer out of range");
            return static_cast<std::int64_t>(argument);
        case NEGATIVE:
            if (argument > static_cast<std::uint64_t>(INT64_MAX))
                fail("integer out of range");
            return -1 - static_cast<std::int64_t>(argument);
        case TEXT:
            return std::string(take(argument));
        case ARRAY: {
            // Every item takes at least one byte: a count beyond the rest is damage, not a huge list.
            if (argument > remaining())
                fail("sequence longer than the data");
            RecordList list;
            list.reserve(static_cast<std::size_t>(argument));
            for (std::uint64_t i = 0; i < argument; ++i)
                list.push_back(item(depth + 1));
            return list;
        }
        case MAP: {
            if (argument > remaining() / 2)
                fail("map longer than the data");
            RecordMap map;
            for (std::uint64_t i = 0; i < argument; ++i) {
                const std::uint8_t key_initial = byte();
                if ((key_initial >> 5) != TEXT)
                    fail("map key is not text");
                std::string key(take(read_argument(static_cast<std::uint8_t>(key_initial & 0x1F))));
                RecordValue value = item(depth + 1);
                if (!map.emplace(std::move(key), std::move(value)).second)
                    fail("repeated map key");
            }
            return map;
        }
        case BYTES:
            fail("byte strings are not record values");
        default:
            fail("tags are not record values");
        }
    }

    bool at_end() const { return m_pos == m_bytes.size(); }

    [[noreturn]] static void fail(const std::string& what)
    {
        throw RecordEncodingError("not a record: " + what);
    }

private:
    std::size_t remaining() const { return m_bytes.size() - m_pos; }

    std::uint8_t byte()
    {
        if (m_pos >= m_bytes.size())
            fail("unexpected end of data");
        return static_cast<std::uint8_t>(m_bytes[m_pos++]);
    }

    std::uint64_t big_endian(int count)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | byte();
        return value;
    }

    std::uint64_t read_argument(std::uint8_t info)
    {
        if (info < 24)
            return info;
        switch (info) {
        case 24:
            return big_endian(1);
        case 25:
            return big_endian(2);
        case 26:
            return big_endian(4);
        case 27:
            return big_endian(8);
        default:
            fail("indefinite or reserved length");
        }
    }

    std::string_view take(std::uint64_t length)
    {
        if (length > remaining())
            fail("text longer than the data");
        const auto view = m_bytes.substr(m_pos, static_cast<std::size_t>(length));
        m_pos += static_cast<std::size_t>(length);
        return view;
    }

    RecordValue simple(std::uint8_t info)
    {
        switch (info) {
        case 20:
            return false;
        case 21:
            return true;
        case 22:
            return nullptr;
        case 25:
            return half_to_double(static_cast<std::uint16_t>(big_endian(2)));
        case 26:
            return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(big_endian(4))));
        case 27:
            return std::bit_cast<double>(big_endian(8));
        default:
            fail("unsupported simple value");
        }
    }

    std::string_view m_bytes;
    std::size_t m_pos = 0;
};

} // namespace

std::string serialise_record(const RecordValue& value)
{
    std::string out;
    encode(out, value);
    return out;
}

RecordValue deserialise_record(std::string_view bytes)
{
    if (bytes.empty())
        Decoder::fail("no data");
    Decoder decoder(bytes);
    RecordValue value = decoder.item(0);
    if (!decoder.at_end())
        Decoder::fail("trailing bytes after the value");
    return value;
}

} // namespace tw::common

// parse_path: a hand-written matcher for "(\w+)_\w+.patch" over UTF-8 code points.
#include "core/patch/patch_names.h"

#include <vector>

namespace tw::patch {
namespace {

struct CodePoint
{
    std::size_t offset; // byte offset in the text
    char32_t value;
};

// Invalid UTF-8 bytes become one code point each (U+FFFD), so every byte belongs to some character.
std::vector<CodePoint> decode_utf8(std::string_view text)
{
    std::vector<CodePoint> points;
    points.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
        char32_t value = lead < 0x80   ? lead
                         : length == 2 ? (lead & 0x1F)
                         : length == 3 ? (lead & 0x0F)
                                       : (lead & 0x07);
        if (length == 0 || i + length > text.size()) {
            length = 1;
            value = 0xFFFD;
        } else {
            for (int k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) {
                    length = 1;
                    value = 0xFFFD;
                    break;
                }
                value = (value << 6) | (next & 0x3F);
            }
        }
        points.push_back({i, value});
        i += length;
    }
    return points;
}

// ASCII letters, digits and underscore. Names are made of word characters only, and every
// non-ASCII character a well-formed name can hold is a letter or digit, so non-ASCII code points
// count as word characters too.
bool is_word(char32_t c)
{
    if (c >= 0x80)
        return c != 0xFFFD;
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool literal_at(const std::vector<CodePoint>& points, std::size_t at, std::u32string_view word)
{
    if (at + word.size() > points.size())
        return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (points[at + k].value != word[k])
            return false;
    return true;
}

std::string base_name_without_extension(std::string_view path)
{
    const std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos)
        name = name.substr(0, dot);
    return std::string(name);
}

} // namespace

ParsedPath parse_path(std::string_view path)
{
    const std::vector<CodePoint> points = decode_utf8(path);
    const std::size_t n = points.size();
    auto byte_offset = [&](std::size_t index) { return index < n ? points[index].offset : path.size(); };

    for (std::size_t start = 0; start < n; ++start) {
        if (!is_word(points[start].value))
            continue;
        std::size_t run_end = start; // first non-word code point after start
        while (run_end < n && is_word(points[run_end].value))
            ++run_end;
        // The capture gives back characters from the right until an underscore follows it; the
        // second \w+ (which lies in the same run) then gives back until ".patch" matches after it.
        for (std::size_t underscore = run_end; underscore-- > start + 1;) {
            if (points[underscore].value != U'_')
                continue;
            for (std::size_t any = run_end; any >= underscore + 2; --any) {
                if (any >= n || points[any].value == U'\n')
                    continue;
                if (!literal_at(points, any + 1, U"patch"))
                    continue;
                const std::size_t match_begin = byte_offset(start);
                const std::size_t match_end = byte_offset(any + 6);
                return {std::string(path.substr(match_begin, byte_offset(underscore) - match_begin)),
                        std::string(path.substr(match_begin, match_end - match_begin))};
            }
        }
    }
    return {base_name_without_extension(path), std::nullopt};
}

} // namespace tw::patch

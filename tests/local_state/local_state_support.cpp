// Helpers of the record and settings tests.
#include "local_state/local_state_support.h"

#include "core/logging/log.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>

namespace tw::test {

namespace fs = std::filesystem;

// Gives the record tests their fixture paths, a log that can be read back, and strict comparison
// and printing of records. Fixture lookup throws with the path it tried, so a missing folder shows
// up as such and not as a failed decryption. same_record and describe both walk nested lists and
// maps recursively, and both keep integers and floats apart.
fs::path aescrypt_fixture(const std::string& name)
{
    const fs::path folder = TW_AESCRYPT_FIXTURES;
    if (!fs::is_directory(folder))
        throw std::runtime_error("AES Crypt fixtures missing: " + folder.string() +
                                 " (expected in ../shared next to the repository)");
    const fs::path file = folder / name;
    if (!fs::is_regular_file(file))
        throw std::runtime_error("AES Crypt fixture missing: " + file.string());
    return file;
}

LogCapture::LogCapture(fs::path file) : m_file(std::move(file))
{
    // Logging is set up for the whole process and shut down by the destructor, so captures must
    // not overlap.
    logging::setup({.file = m_file});
}

LogCapture::~LogCapture()
{
    logging::shutdown();
}

std::string LogCapture::text() const
{
    // A log file that was never created reads as empty text.
    return fs::exists(m_file) ? read_file(m_file) : std::string();
}

bool same_record(const common::RecordValue& a, const common::RecordValue& b)
{
    // Integer 3 and float 3.0 differ here. Equal kinds also guarantee that the get_if calls on b
    // below return non-null pointers.
    if (a.variant().index() != b.variant().index())
        return false;
    // Comparing bits lets a NaN match itself and tells -0.0 from 0.0, neither of which == does.
    if (const auto* x = a.get_if<double>())
        return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(*b.get_if<double>());
    if (const auto* x = a.get_if<common::RecordList>()) {
        const auto& y = *b.get_if<common::RecordList>();
        if (x->size() != y.size())
            return false;
        for (std::size_t i = 0; i < x->size(); ++i)
            if (!same_record((*x)[i], y[i]))
                return false;
        return true;
    }
    if (const auto* x = a.get_if<common::RecordMap>()) {
        const auto& y = *b.get_if<common::RecordMap>();
        if (x->size() != y.size())
            return false;
        // The sizes are equal, so j cannot run past its end; the pairing relies on equal maps
        // iterating in the same order.
        for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j)
            if (i->first != j->first || !same_record(i->second, j->second))
                return false;
        return true;
    }
    return a == b;
}

std::string describe(const common::RecordValue& value)
{
    struct Visitor
    {
        std::string operator()(std::monostate) const { return "none"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(std::int64_t n) const { return std::to_string(n); }
        std::string operator()(double d) const
        {
            // Hexadecimal notation shows the exact value, and the suffix marks the kind: 3.0
            // prints as 0x1.8p+1(float), integer 3 as 3.
            char text[64];
            std::snprintf(text, sizeof text, "%a(float)", d);
            return text;
        }
        std::string operator()(const std::string& s) const { return '"' + s + '"'; }
        std::string operator()(const common::RecordList& list) const
        {
            std::string out = "[";
            for (const auto& item : list)
                out += describe(item) + ",";
            return out + "]";
        }
        std::string operator()(const common::RecordMap& map) const
        {
            std::string out = "{";
            for (const auto& [key, item] : map)
                out += '"' + key + "\":" + describe(item) + ",";
            return out + "}";
        }
    };
    return std::visit(Visitor{}, value.variant());
}

} // namespace tw::test

// Loads the delivered catalogue once per test process.
#include "expected_catalogue.h"

#include "support/scratch_dir.h"

namespace tw::test {

// Parses the delivered catalogue on its first use, keeps it for the rest of the process, and puts
// a real address into a text's support link.
const nlohmann::ordered_json& expected_catalogue()
{
    static const nlohmann::ordered_json expected =
        nlohmann::ordered_json::parse(read_file(TW_CATALOGUE_EXPECTED));
    return expected;
}

std::string with_support_link(const std::string& text, const std::string& support_url)
{
    const std::string link = "<a href='{}'>";
    const auto at = text.find(link);
    // A text without the placeholder comes back unchanged.
    if (at == std::string::npos)
        return text;
    return text.substr(0, at) + "<a href='" + support_url + "'>" + text.substr(at + link.size());
}

} // namespace tw::test

// `tarnwick-cli catalogue` against the catalogue the translators delivered, character for character.
#include "core/config/build_settings.h"
#include "expected_catalogue.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

using nlohmann::ordered_json;

namespace {

// These are the field names of the printed entries.
constexpr const char* LANGUAGES[] = {"ru", "en", "cn"};
// Codes are strings here because they are keys of a JSON object.
const std::string SUPPORT_LINK_CODES[] = {"1", "11"};

// Runs the real executable and parses what it prints. ordered_json keeps the keys in printed
// order, which the order check relies on. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value; output that is not JSON makes parse throw and so fails the test.
ordered_json run_catalogue(const tw::test::ProcessOptions& options)
{
    const auto result = tw::test::run_process({TW_CLI_EXE, "catalogue"}, options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return ordered_json::parse(result.out);
}

} // namespace

TEST(CatalogueCommand, PrintsEveryTextAsDeliveredWithTheSupportLinkFilled)
{
    tw::test::ProcessOptions options;
    // An override left in the caller's environment would replace the embedded link that the test
    // expects.
    options.unset_env = {"TARNWICK_BUILD_SETTINGS"};
    const ordered_json printed = run_catalogue(options);
    // Read from the settings embedded in the test binary, not from the command's output, so the
    // link is checked against a separate source.
    const std::string support_url =
        tw::config::parse_build_settings(tw::config::embedded_build_settings_text()).support_url;
    ASSERT_FALSE(support_url.empty());

    const ordered_json& expected = tw::test::expected_catalogue();
    ASSERT_EQ(expected.size(), 68u); // 20 states and 48 text keys
    // The launcher's own texts beyond the delivered catalogue: each in all three languages.
    const std::set<std::string> own_names = {"STR.CLEAR_DOWNLOADS_BUSY",
                                             "STR.OK",
                                             "STR.OFFLINE_NOT_CHECKED",
                                             "STR.OFFLINE_PACKS_MISSING",
                                             "STR.UPDATE_SIZES_TEXT",
                                             "STR.NOT_ENOUGH_SPACE_TEXT",
                                             "STR.DOWNLOAD_LIMIT",
                                             "STR.UPLOAD_LIMIT",
                                             "STR.NO_LIMIT",
                                             "STR.RATE_KBPS",
                                             "STR.VERIFY_GAME_DONE",
                                             "STR.DIAG_DONE",
                                             "STR.NO_NEWS",
                                             "STR.GAME_READY_TO_PLAY"};
    std::vector<std::string> printed_codes, expected_codes;
    std::set<std::string> printed_own;
    // Sorts the printed entries into delivered ones, whose order is kept, and the launcher's own,
    // which are collected by name. An own text can therefore stand anywhere between the delivered
    // ones without upsetting the order check.
    for (const auto& [code, entry] : printed.items()) {
        if (expected.contains(code)) {
            printed_codes.push_back(code);
            continue;
        }
        printed_own.insert(entry.value("name", ""));
        // The default is an empty string, so a missing language fails just like an empty text.
        for (const char* language : LANGUAGES)
            EXPECT_FALSE(entry.value(language, "").empty()) << code << " " << language;
    }
    for (const auto& [code, entry] : expected.items())
        expected_codes.push_back(code);
    EXPECT_EQ(printed_codes, expected_codes) << "same codes, in the same order";
    // A new own text has to be added to own_names, and one that is dropped has to be removed
    // there.
    EXPECT_EQ(printed_own, own_names) << "texts beyond the delivered catalogue";

    for (const auto& [code, want] : expected.items()) {
        ASSERT_TRUE(printed.contains(code)) << code;
        const ordered_json& got = printed.at(code);
        // Four fields are the name and the three languages; an additional field is a failure too.
        EXPECT_EQ(got.size(), 4u) << code;
        EXPECT_EQ(got.value("name", ""), want.at("name").get<std::string>()) << code;
        for (const char* language : LANGUAGES) {
            const std::string text = tw::test::with_support_link(want.at(language), support_url);
            EXPECT_EQ(got.value(language, "<missing>"), text)
                << code << " " << want.at("name") << " " << language;
        }
    }
}

TEST(CatalogueCommand, SupportLinkComesFromTheBuildSettingAndIsNotReinterpreted)
{
    // An address that itself looks like placeholders must land verbatim, once, in the two link texts
    // and nowhere else.
    const std::string support_url = "https://127.0.0.1:9/help/{}?topic={}&x=%s";
    tw::test::ScratchDir dir;
    tw::test::write_file(dir / "override.json", ordered_json{{"support_url", support_url}}.dump());
    tw::test::ProcessOptions options;
    options.env = {{"TARNWICK_BUILD_SETTINGS", (dir / "override.json").string()}};
    const ordered_json printed = run_catalogue(options);

    for (const std::string& code : SUPPORT_LINK_CODES) {
        for (const char* language : LANGUAGES) {
            const std::string text = printed.at(code).at(language);
            EXPECT_NE(text.find("<a href='" + support_url + "'>"), std::string::npos) << code << language;
            // The address has its first "{}" 25 characters in, so the first one in the whole text
            // must lie 25 characters after the start of the address. A placeholder left open
            // before the link would be found sooner and break the equality.
            EXPECT_EQ(text.find("{}"), text.find(support_url) + support_url.find("{}"))
                << "only the URL's own";
            EXPECT_EQ(text.substr(text.size() - 4), "</a>") << code << language;
        }
    }
    // Placeholders that callers fill stay in the printed catalogue.
    EXPECT_EQ(printed.at("22").at("en"), "Downloading the launcher: {}% {} MB from {} MB");
    // Finding the needle at position 0 means the text begins with it, and what follows is left
    // open.
    EXPECT_EQ(printed.at("182").at("en").get<std::string>().find("Error access to the file: {}\nThe file"),
              0u);
}

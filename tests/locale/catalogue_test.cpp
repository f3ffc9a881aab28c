// Text lookup by code and language, placeholder filling and the message-box texts.
#include "core/config/build_settings.h"
#include "core/config/config.h"
#include "core/locale/catalogue.h"
#include "core/settings/settings_manager.h"
#include "expected_catalogue.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tw::locale;

namespace {

// The delivered text of a key, by its name ("STR.ERROR_TITLE"), in the language with index `language`.
std::string delivered(const std::string& name, int language)
{
    // The catalogue is keyed by code, so a name takes a walk through all entries. An unknown name
    // is recorded as a failure and yields an empty string, since a function that returns a value
    // cannot use ASSERT.
    for (const auto& [code, entry] : tw::test::expected_catalogue().items()) {
        if (entry.at("name") == name)
            return entry.at(std::string(tw::config::LOCALE_LIST[static_cast<size_t>(language)].code));
    }
    ADD_FAILURE() << "no delivered text named " << name;
    return {};
}

} // namespace

TEST(Catalogue, EveryCodeGivesItsDeliveredTextInEachLanguage)
{
    // Only the support link is filled in by the lookup; other placeholders must come back
    // untouched.
    const std::string& support_url = tw::config::build_settings().support_url;
    for (const auto& [code, entry] : tw::test::expected_catalogue().items()) {
        for (int language = 0; language < 3; ++language) {
            const std::string key(tw::config::LOCALE_LIST[static_cast<size_t>(language)].code);
            // lc_in takes the language as an argument, so this test needs no settings store.
            EXPECT_EQ(lc_in(std::stoi(code), language),
                      tw::test::with_support_link(entry.at(key), support_url))
                << entry.at("name") << " " << key;
        }
    }
}

TEST(Catalogue, CodesWithoutEntryAndUnknownLanguagesGiveEmptyText)
{
    for (int code : {-1, 3, 8, 43, 60, 62, 99, 101, 113, 160, 283, 1000}) {
        for (int language = 0; language < 3; ++language)
            EXPECT_EQ(lc_in(code, language), "") << code << " " << language;
        // Without a store the current language is index 0, and lc must give an empty text there as
        // well.
        EXPECT_EQ(lc(code), "") << code;
    }
    // This state does have an entry, as the test of all states requires, but its text is empty in
    // the three languages.
    for (int language = 0; language < 3; ++language)
        EXPECT_EQ(lc_in(static_cast<int>(STATE::LOAD_NEWS), language), "");
    EXPECT_EQ(get_text(STATE::LOAD_NEWS), "");
    EXPECT_EQ(get_text(5), "");
    // The code is a valid key, so the empty text comes from the language index. Valid indices are
    // 0 to 2, which makes -1 and 3 the nearest bad ones.
    for (int language : {-1, 3, 100})
        EXPECT_EQ(lc_in(STR::MAIN_TITLE, language), "") << language;
}

TEST(Catalogue, EveryStateHasAnEntry)
{
    // Finds the states by probing numbers with to_str instead of listing them, so a new state is
    // covered without a change here as long as its value lies between -5 and 299.
    for (int value = -5; value < 300; ++value) {
        if (to_str(value) != "UNKNOWN_STATE") {
            EXPECT_EQ(catalogue().count(value), 1u) << to_str(value);
        }
    }
}

TEST(Catalogue, FillPlaceholdersReplacesInOrderAndNeverRescansValues)
{
    struct Case
    {
        std::string_view text;
        std::initializer_list<std::string_view> values;
        std::string expected;
    };
    // Surplus values are ignored and surplus placeholders stay: "{} and {}" with just "one" gives
    // "one and {}". Only the exact pair "{}" is a placeholder, so "{ }", "{x}" and a lone brace at
    // the very end pass through unchanged.
    const Case cases[] = {
        {"{}% {} MB from {} MB", {"12", "3", "40"}, "12% 3 MB from 40 MB"},
        {"{}{}", {"a", "b"}, "ab"},
        {"file: {}\nnext", {"C:/{}/{0}/%s"}, "file: C:/{}/{0}/%s\nnext"},
        {"{} and {}", {"{}"}, "{} and {}"}, // the value's "{}" is not the second placeholder
        {"{} and {}", {"one"}, "one and {}"},
        {"no placeholder", {"unused"}, "no placeholder"},
        {"{ } {x} {", {"v"}, "{ } {x} {"},
        {"", {"v"}, ""},
        {"{}", {}, "{}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fill_placeholders(c.text, c.values), c.expected) << c.text;
}

TEST(Catalogue, EachMessageBoxHasItsTitleAndTextInEveryLanguage)
{
    tw::test::ScratchDir dir;
    // The message functions take no language and use that of the live store, so one must exist and
    // be loaded before they are called.
    tw::settings_manager::SettingsManager settings(dir / "settings.ini");
    settings.load();
    // Both values contain "{}" themselves, which would show up if a filled text were scanned
    // again.
    const std::string server = "https://127.0.0.1:18446/{}";
    const std::string path = "/home/player/Tarnwick/packs/{}/data_01.pak";
    const std::string& default_server = tw::config::build_settings().default_server_urls.front();
    struct Case
    {
        const char* operation;
        // Deferred as a callable because the same operation has to run again after each change of
        // language.
        std::function<Message()> call;
        std::string title;
        std::string text;
        std::string filled; // what the text's "{}" becomes
    };
    const Case cases[] = {
        {"not_connect_server", MSG::not_connect_server, "NOT_CONNECT_SERVER_TITLE", "NOT_CONNECT_SERVER_TEXT",
         ""},
        {"not_verify_ssl", MSG::not_verify_ssl, "NOT_VERIFY_SSL_TITLE", "NOT_VERIFY_SSL_TEXT", ""},
        {"not_last_launcher_version", MSG::not_last_launcher_version, "NOT_LAST_LAUNCHER_VERSION_TITLE",
         "NOT_LAST_LAUNCHER_VERSION_TEXT", ""},
        {"not_last_game_version", MSG::not_last_game_version, "NOT_LAST_GAME_VERSION_TITLE",
         "NOT_LAST_GAME_VERSION_TEXT", ""},
        {"cancel_update", MSG::cancel_update, "CANCEL_UPDATE_TITLE", "CANCEL_UPDATE_TEXT", ""},
        {"key_accepted", [&] { return MSG::key_accepted(server); }, "KEY_ACCEPTED_TITLE", "KEY_ACCEPTED_TEXT",
         server},
        {"default_server", MSG::default_server, "DEFAULT_SERVER_TITLE", "DEFAULT_SERVER_TEXT",
         default_server},
        {"invalid_key", MSG::invalid_key, "ERROR_TITLE", "INVALID_KEY_TEXT", ""},
        {"empty_key", MSG::empty_key, "ERROR_TITLE", "EMPTY_KEY_TEXT", ""},
        {"apply_and_restart", MSG::apply_and_restart, "APPLY_AND_RESTART_TITLE", "APPLY_AND_RESTART_TEXT",
         ""},
        {"failed_run_game", MSG::failed_run_game, "ERROR_TITLE", "FAILED_RUN_GAME_TEXT", ""},
        {"permission_denied", [&] { return MSG::permission_denied(path); }, "ERROR_TITLE",
         "PERMISSION_DENIED_TEXT", path},
        {"main_os_error", [] { return MSG::main_os_error(); }, "MAIN_TITLE", "MAIN_OS_ERROR_TEXT", ""},
        {"main_error", [] { return MSG::main_error(); }, "MAIN_TITLE", "MAIN_ERROR_TEXT", ""},
    };
    for (int language = 0; language < 3; ++language) {
        settings.set_locale(language);
        for (const Case& c : cases) {
            const auto [title, text] = c.call();
            EXPECT_EQ(title, delivered("STR." + c.title, language)) << c.operation << " " << language;
            std::string expected = delivered("STR." + c.text, language);
            if (!c.filled.empty()) {
                // Replaces the two characters of the first "{}" in the delivered text, repeating
                // by plain string work what the function under test should do. The assertion comes
                // first because replace throws when given npos.
                const auto at = expected.find("{}");
                ASSERT_NE(at, std::string::npos) << c.operation;
                expected.replace(at, 2, c.filled);
            }
            EXPECT_EQ(text, expected) << c.operation << " " << language;
        }
    }
}

TEST(Catalogue, UpdateSizesAndTheSpaceRefusalInEveryLanguage)
{
    tw::test::ScratchDir dir;
    tw::settings_manager::SettingsManager settings(dir / "settings.ini");
    settings.load();
    struct Case
    {
        int language;
        std::string sizes_line; // the question's added line
        std::string refusal;    // a part of the refusal
    };
    const Case cases[] = {
        {0, "Загрузка: 12 МБ, потребуется места на диске: 30 МБ", "нужно 30 МБ, свободно 2 МБ"},
        {1, "Download: 12 MB, disk space needed: 30 MB", "30 MB needed, 2 MB free"},
        {2, "下载：12 MB，所需磁盘空间：30 MB", "需要 30 MB，可用 2 MB"},
    };
    for (const Case& c : cases) {
        settings.set_locale(c.language);
        // The plain question is fetched in the same language as a baseline: the version with sizes
        // must keep its title and add exactly one line after its text.
        const auto [plain_title, plain_text] = MSG::not_last_game_version();
        const auto [title, text] = MSG::not_last_game_version_with_sizes(12, 30);
        EXPECT_EQ(title, plain_title);
        EXPECT_EQ(text, plain_text + "\n" + c.sizes_line) << c.language; // the question keeps its text
        // The arguments are the megabytes needed and then those free. They differ, 30 and 2, so
        // swapping them would not pass.
        const auto [error_title, refusal] = MSG::not_enough_space(30, 2);
        EXPECT_EQ(error_title, delivered("STR.ERROR_TITLE", c.language));
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
}

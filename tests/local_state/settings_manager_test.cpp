// The settings store: defaults, clamping on load, when the file is (and is not) written, the logged
// lines, the locale seam used by the text lookup, one instance per process.
#include "core/records/record_file.h"
#include "core/settings/current_locale.h"
#include "core/settings/settings_manager.h"
#include "local_state/local_state_support.h"
#include "platform/interface_language.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace tw;
using common::RecordMap;
using common::RecordValue;
using settings_manager::SettingsManager;

namespace {

// Serves both as the value of server_key and as the needle in the checks that values stay out of
// the log.
const char* const DIGEST = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Reads the file through decrypt rather than through a SettingsManager, so tests see what is
// really on disk, even while a store is open. A missing file or a record that is not a map throws,
// which GoogleTest reports as a failure of the calling test.
RecordMap stored(const fs::path& file)
{
    const std::optional<RecordValue> value = common::decrypt(file);
    if (!value || !value->get_if<RecordMap>())
        throw std::runtime_error("no stored map in " + file.string());
    return *value->get_if<RecordMap>();
}

// Members are initialised in the order they are declared, and file and log are built from dir, so
// dir has to stay first. The SettingsManager is left to each test, because only one may exist at a
// time and some tests close and reopen it.
struct Store
{
    test::ScratchDir dir;
    fs::path file = dir / "settings.ini";
    test::LogCapture log{dir / "launcher.log"};
};

void set_variable(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value); // an empty value removes the variable
#else
    // setenv with an empty string would leave the variable defined but empty. Removing it gives
    // the same result as the Windows branch.
    if (*value == '\0')
        ::unsetenv(name);
    else
        ::setenv(name, value, 1);
#endif
}

// The index the store takes for the desktop's language before the player has chosen one.
int desktop_locale_index()
{
    // Computes the expected index from the platform's own answer, so the defaults test also holds
    // on Windows, where the environment variables do not decide the language. Anything but "en"
    // and "zh" gives 0.
    const std::string language = platform::interface_language();
    return language == "en" ? 1 : language == "zh" ? 2 : 0;
}

// The locale variables for one test, restored afterwards; unset where a value is empty. (Windows takes
// the desktop's language from the user's settings, not from these.)
class LocaleEnvironment
{
public:
    // Saves and replaces the variables one at a time. Create it before the store is loaded and
    // keep it alive until the checks are done.
    LocaleEnvironment(const char* lc_all, const char* lc_messages, const char* lang)
    {
        for (const auto& [name, value] :
             {std::pair{"LC_ALL", lc_all}, {"LC_MESSAGES", lc_messages}, {"LANG", lang}}) {
            const char* before = std::getenv(name);
            // The old value is copied into a string before the variable is changed, since the
            // pointer from getenv may become invalid once the environment is modified. An empty
            // optional records that the variable did not exist.
            m_saved.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            set_variable(name, value);
        }
    }
    ~LocaleEnvironment()
    {
        // A variable that did not exist before is passed on as an empty value, which set_variable
        // takes as an order to remove it.
        for (const auto& [name, value] : m_saved)
            set_variable(name.c_str(), value ? value->c_str() : "");
    }
    // A copy would restore the variables a second time when it is destroyed, possibly over values
    // set since then.
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace

TEST(SettingsStore, WithoutAFileEveryKeyHasItsDefaultAndNothingIsWritten)
{
    const LocaleEnvironment neutral("", "", "C.UTF-8");
    Store s;
    SettingsManager settings(s.file);
    settings.load();
    const int locale_index = desktop_locale_index();
    const std::pair<const char*, RecordValue> defaults[] = {
        {"locale_index", locale_index},  {"download_rate_index", 0}, {"upload_rate_index", 0},
        {"server_key", nullptr},         {"to_tray", true},          {"use_new_download_system", false},
        {"default_server_url", nullptr},
    };
    for (const auto& [key, value] : defaults)
        EXPECT_TRUE(test::same_record(settings.get(key), value)) << key;
    // An unknown key reads as none instead of throwing.
    EXPECT_TRUE(settings.get("unknown").is_none());
    EXPECT_EQ(settings.locale_index(), locale_index);
    const char* const locales[] = {"ru", "en", "zh"};
    EXPECT_EQ(settings.locale(), locales[locale_index]);
    EXPECT_NE(
        s.log.text().find("\tscripts.tools.settings_manager\t[INFO]\tload settings from " + s.file.string()),
        std::string::npos);
    // A missing file counts as a failed load in the log, yet the defaults are in force and load
    // returns normally.
    EXPECT_NE(s.log.text().find("\tscripts.tools.settings_manager\t[ERROR]\tFailed load settings\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(s.file));
}

// Before the player has ever chosen a language the desktop's is taken, when it is one of ours; a stored
// choice, even one that cannot be read as an index, always wins.
TEST(SettingsStore, FirstStartSpeaksTheDesktopsLanguage)
{
#ifdef _WIN32
    GTEST_SKIP() << "the desktop's language comes from the user's Windows settings, not the environment";
#endif
    struct Case
    {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        std::optional<RecordMap> file;
        int locale_index;
    };
    // LC_ALL outranks LC_MESSAGES, which outranks LANG: in the fourth row "zh_TW" beats the
    // English LANG and gives 2, in the fifth LC_ALL beats both others and gives 1. A file without
    // locale_index still leaves the choice to the desktop. The last row stores the string "2",
    // which is no index but still a stored choice, so the result is 0 and not the desktop's 1.
    const Case cases[] = {
        {"", "", "en_US.UTF-8", std::nullopt, 1},
        {"", "", "ru_RU.UTF-8", std::nullopt, 0},
        {"", "", "zh_CN.UTF-8", std::nullopt, 2},
        {"", "zh_TW", "en_GB.UTF-8", std::nullopt, 2},
        {"en_US.UTF-8", "ru_RU.UTF-8", "zh_CN", std::nullopt, 1},
        {"", "", "de_DE.UTF-8", std::nullopt, 0},
        {"", "", "C", std::nullopt, 0},
        {"", "", "", std::nullopt, 0},
        {"", "", "en_US.UTF-8", RecordMap{{"to_tray", false}}, 1},
        {"", "", "en_US.UTF-8", RecordMap{{"locale_index", 2}}, 2},
        {"", "", "en_US.UTF-8", RecordMap{{"locale_index", 0}}, 0},
        {"", "", "en_US.UTF-8", RecordMap{{"locale_index", "2"}}, 0},
    };
    for (const Case& c : cases) {
        const LocaleEnvironment environment(c.lc_all, c.lc_messages, c.lang);
        Store s;
        if (c.file) {
            ASSERT_TRUE(common::encrypt(s.file, *c.file));
        }
        SettingsManager settings(s.file);
        settings.load();
        EXPECT_EQ(settings.locale_index(), c.locale_index)
            << c.lc_all << "|" << c.lc_messages << "|" << c.lang;
        // The file may exist only where this test wrote it, so both a file created by load and one
        // removed by it are caught.
        EXPECT_EQ(fs::exists(s.file), c.file.has_value()) << "load created the file";
    }
}

TEST(SettingsStore, LoadClampsIndicesWithoutWritingBack)
{
    struct Case
    {
        RecordMap file;
        int locale_index;
        std::int64_t download_rate_index;
        std::int64_t upload_rate_index;
        const char* locale;
    };
    // Indices past an end move to the nearest valid one: locale 7 becomes 2 and -3 becomes 0,
    // upload rate 12 becomes 9 and download rate -1 becomes 0. Keys absent from a row are expected
    // at their default, 0.
    const Case cases[] = {
        {{{"locale_index", 7}}, 2, 0, 0, "cn"},
        {{{"locale_index", -3}}, 0, 0, 0, "ru"},
        {{{"locale_index", 1}, {"upload_rate_index", 12}, {"download_rate_index", -1}}, 1, 0, 9, "en"},
        {{{"locale_index", 2}, {"upload_rate_index", 9}, {"download_rate_index", 4}}, 2, 4, 9, "cn"},
        // Not integers: there is nothing to clamp, the defaults stay.
        {{{"locale_index", "1"}, {"upload_rate_index", 1.0}, {"download_rate_index", true}}, 0, 0, 0, "ru"},
    };
    for (const Case& c : cases) {
        Store s;
        ASSERT_TRUE(common::encrypt(s.file, c.file));
        const std::string before = test::read_file(s.file);
        SettingsManager settings(s.file);
        settings.load();
        EXPECT_EQ(settings.locale_index(), c.locale_index);
        EXPECT_EQ(settings.locale(), c.locale);
        // The clamped index must be visible through the generic get as well as through
        // locale_index().
        EXPECT_TRUE(test::same_record(settings.get("locale_index"), c.locale_index));
        EXPECT_TRUE(test::same_record(settings.get("download_rate_index"), c.download_rate_index));
        EXPECT_TRUE(test::same_record(settings.get("upload_rate_index"), c.upload_rate_index));
        EXPECT_NE(s.log.text().find("[INFO]\tSettings loaded: " + s.file.string() + "\n"), std::string::npos);
        // A rewrite would show even if it stored the same values, because the containers carry
        // fresh random keys.
        EXPECT_EQ(test::read_file(s.file), before) << "load wrote the file";
    }
}

TEST(SettingsStore, MissingKeysTakeDefaultsAndUnknownKeysGoAtTheNextSave)
{
    Store s;
    ASSERT_TRUE(common::encrypt(s.file, RecordMap{{"server_key", DIGEST}, {"retired_option", 5}}));
    {
        // The inner scope destroys this store before the next one is constructed; two at once are
        // a programming error, as the death test at the end shows.
        SettingsManager settings(s.file);
        settings.load();
        EXPECT_TRUE(test::same_record(settings.get("to_tray"), true));
        EXPECT_TRUE(test::same_record(settings.get("server_key"), DIGEST));
        EXPECT_TRUE(settings.get("retired_option").is_none());
        // Loading has already dropped the retired key from memory, but the file changes only with
        // this save.
        settings.set("use_new_download_system", true);
    }
    const RecordMap saved = stored(s.file);
    EXPECT_EQ(saved.count("retired_option"), 0U);
    // Seven is the number of keys in the defaults. The file held just one of them, so a save
    // writes the full set and not merely the key that was set.
    EXPECT_EQ(saved.size(), 7U);
    EXPECT_TRUE(test::same_record(saved.at("use_new_download_system"), true));
    EXPECT_TRUE(test::same_record(saved.at("server_key"), DIGEST));

    // A damaged file, or a record that is not a map, leaves the defaults.
    for (const std::string& bytes : {std::string("garbage"), std::string()}) {
        test::write_file(s.file, bytes);
        // Constructed inside the loop so that it is gone before the next pass creates another.
        SettingsManager settings(s.file);
        settings.load();
        EXPECT_TRUE(test::same_record(settings.get("to_tray"), true));
    }
    // This container is sound and decrypts without trouble; only the kind of its record is wrong.
    ASSERT_TRUE(common::encrypt(s.file, common::RecordList{1, 2}));
    SettingsManager settings(s.file);
    settings.load();
    EXPECT_TRUE(settings.get("server_key").is_none());
    EXPECT_EQ(s.log.text().find(DIGEST), std::string::npos);
}

TEST(SettingsStore, EverySetSavesAndRemoveSavesOnlyWhenAValueWasHeld)
{
    Store s;
    {
        SettingsManager settings(s.file);
        settings.load();
        settings.remove("server_key");
        EXPECT_FALSE(fs::exists(s.file)) << "removing an unset key created the file";

        // true is already the default of to_tray, so the file appears although no value changes.
        settings.set("to_tray", true);
        ASSERT_TRUE(fs::exists(s.file));
        // Containers carry fresh random keys, so any rewrite changes the bytes.
        const std::string first = test::read_file(s.file);
        settings.set("to_tray", true);
        EXPECT_NE(test::read_file(s.file), first) << "an unchanged value was not saved";

        settings.set("server_key", DIGEST);
        EXPECT_TRUE(test::same_record(stored(s.file).at("server_key"), DIGEST));
        settings.remove("server_key");
        // The key itself has to be gone from the file. get would return none for a stored null
        // too, so it could not tell the two apart.
        EXPECT_EQ(stored(s.file).count("server_key"), 0U);
        EXPECT_TRUE(settings.get("server_key").is_none());

        // The second removal finds no key and default_server_url holds null. Neither may save, and
        // unchanged bytes prove it, since any rewrite would alter them.
        const std::string after_remove = test::read_file(s.file);
        settings.remove("server_key");
        settings.remove("default_server_url"); // held no value
        EXPECT_EQ(test::read_file(s.file), after_remove);
    }
    // The next start uses the default again.
    SettingsManager settings(s.file);
    settings.load();
    EXPECT_TRUE(settings.get("server_key").is_none());

    const std::string text = s.log.text();
    // The log names the key but not its value, and the line break right after the name pins that
    // down.
    EXPECT_NE(text.find("\tscripts.tools.settings_manager\t[INFO]\tset: server_key\n"), std::string::npos);
    EXPECT_NE(text.find("\tscripts.tools.settings_manager\t[INFO]\tremove: server_key\n"), std::string::npos);
    EXPECT_NE(
        text.find("\tscripts.tools.settings_manager\t[INFO]\tSettings saved: " + s.file.string() + "\n"),
        std::string::npos);
    EXPECT_EQ(text.find(DIGEST), std::string::npos) << "a setting's value reached the log";
}

TEST(SettingsStore, SetLocaleChangesTheLanguageAndTheFile)
{
    Store s;
    // The text lookup asks for the language through this function, so it must answer even with no
    // store. Until a store exists and has been loaded it gives 0.
    EXPECT_EQ(settings_manager::current_locale_index(), 0) << "no store yet";
    SettingsManager settings(s.file);
    // The store's own locale changes at once, while the shared function still answers 0 because
    // load has not run. The choice then has to survive the load, after which both agree on 1.
    settings.set_locale(1);
    EXPECT_EQ(settings.locale(), "en");
    EXPECT_EQ(settings_manager::current_locale_index(), 0) << "settings not loaded yet";
    settings.load();
    EXPECT_EQ(settings_manager::current_locale_index(), 1);
    settings.set_locale(2);
    EXPECT_EQ(settings.locale(), "cn");
    EXPECT_EQ(settings_manager::current_locale_index(), 2);
    EXPECT_TRUE(test::same_record(stored(s.file).at("locale_index"), 2));

    // Outside LOCALE_LIST: refused before anything changes.
    const std::string before = test::read_file(s.file);
    // Unlike load, which clamps a bad stored index, set_locale throws on one. 3 is the first index
    // past the end and -1 the last before the start.
    EXPECT_THROW(settings.set_locale(3), std::out_of_range);
    EXPECT_THROW(settings.set_locale(-1), std::out_of_range);
    EXPECT_EQ(settings.locale_index(), 2);
    EXPECT_EQ(test::read_file(s.file), before);
}

TEST(SettingsStore, AFailedSaveKeepsTheNewValueInMemory)
{
    Store s;
    // The parent folder does not exist, so neither the load nor the save can succeed.
    const fs::path unreachable = s.dir / "missing folder" / "settings.ini";
    SettingsManager settings(unreachable);
    settings.load();
    settings.set("to_tray", false);
    // The failed save is only logged: set does not throw and does not take the new value back.
    EXPECT_TRUE(test::same_record(settings.get("to_tray"), false));
    EXPECT_NE(s.log.text().find("[ERROR]\tFailed to save settings\n"), std::string::npos);
}

TEST(SettingsStoreDeathTest, ASecondStoreIsAProgrammingError)
{
    // In this style the death test's child process runs the test binary afresh instead of
    // continuing from a bare fork, so it builds its own first store before it reaches the second.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::ScratchDir dir;
    SettingsManager first(dir / "settings.ini");
    // The second constructor runs in the child only, and the message is matched against what the
    // child writes to stderr.
    EXPECT_DEATH(SettingsManager second(dir / "other.ini"), "one settings store per process");
}

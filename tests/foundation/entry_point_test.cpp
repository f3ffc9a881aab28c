/*
 * Checks the launcher's start from outside and from within. Most tests copy the real executable
 * into a scratch folder, run it until its log shows the main workflow or it ends by itself, and
 * then judge the log, the exit status and standard error. The parameterised test calls the entry
 * point in this process with a worker that throws, to see which message box comes out. Argument
 * rendering is checked directly.
 */
#include "app/entry_point.h"
#include "base/errors.h"
#include "core/locale/catalogue.h"
#include "core/settings/settings_manager.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <regex>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace tw;

namespace {

// A launcher installed in a fresh game root folder under the given file name.
struct InstalledLauncher
{
    test::ScratchDir root;
    // The pid file's folder: launchers of tests running side by side must not see each other as running.
    test::ScratchDir temp;
    fs::path exe;

    // The file name is a parameter so that a test can install the launcher under a wrong name.
    explicit InstalledLauncher(const std::string& name = "Tarnwick Launcher")
    {
        exe = root / name;
        fs::copy_file(TW_LAUNCHER_EXE, exe);
    }

    // Puts the executable's path in front as argument zero, so callers pass only the extra
    // arguments. The result comes back after the process has ended.
    test::ProcessResult start(std::vector<std::string> args = {}) const
    {
        args.insert(args.begin(), exe.string());
        // The window runs until the session ends it; once the workflow runs, the start is complete.
        const fs::path log = root / "launcher.log";
        // The offscreen Qt platform and the removed display variables let the window run on a
        // machine without a screen.
        return test::run_process(
            args, {.working_dir = root.path(),
                   .env = {{"QT_QPA_PLATFORM", "offscreen"}, {"TMPDIR", temp.path().string()}},
                   .unset_env = {"DISPLAY", "WAYLAND_DISPLAY"},
                   .terminate_when = [log] {
                       // The log may not exist yet, and the error_code overload then gives false
                       // instead of throwing. When launcher.log is a folder, the condition stays
                       // false as well and the process has to end by itself.
                       std::error_code error;
                       return fs::is_regular_file(log, error) &&
                              test::read_file(log).find("\trun MainThread\n") != std::string::npos;
                   }});
    }
};

std::string first_line(const std::string& text)
{
    // Without a line break, find gives npos and substr returns the whole text.
    return text.substr(0, text.find('\n'));
}

} // namespace

TEST(EntryPoint, FirstLogRecordIsTheStartMessage)
{
    InstalledLauncher launcher;
    // The apostrophe in the second argument makes the log show the other quoting style too.
    const auto result = launcher.start({"--restarted", "it's"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::string log = test::read_file(launcher.root / "launcher.log");
    // Argument zero is expected as the resolved path, because the scratch folder may lie behind a
    // link.
    const std::string expected_args =
        "['" + fs::canonical(launcher.exe).string() + "', '--restarted', \"it's\"]";
    const std::regex start(
        R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}\]\tmain\t\[INFO\]\tSTART MAIN: (.*))");
    std::smatch match;
    const std::string line = first_line(log);
    ASSERT_TRUE(std::regex_match(line, match, start)) << log;
    // One record: the message's line breaks are escaped.
    EXPECT_TRUE(match[1].str().starts_with(expected_args + "\\nLAUNCHER_VERSION: 1.0.2.127\\nplatform: "))
        << match[1].str();
    // The tab before and the line break after make this a whole message and not part of a longer
    // one.
    EXPECT_NE(log.find("\tremove_old_launcher\n"), std::string::npos);
    EXPECT_NE(log.find("\tverify_launcher_name\n"), std::string::npos);
}

TEST(EntryPoint, LogIsAppendedAcrossRunsAndParkedCopyRemoved)
{
    InstalledLauncher launcher;
    // The launcher's own name plus _temp, the form config_test expects of TEMP_FILENAME.
    test::write_file(launcher.root / ("Tarnwick Launcher_temp"), "old build");
    ASSERT_EQ(launcher.start().exit_status, 0);
    EXPECT_FALSE(fs::exists(launcher.root / "Tarnwick Launcher_temp"));
    ASSERT_EQ(launcher.start().exit_status, 0);
    const std::string log = test::read_file(launcher.root / "launcher.log");
    size_t starts = 0;
    // Resumes one character after each hit and stops at npos. A log started afresh by the second
    // run would hold only one start message.
    for (size_t at = log.find("START MAIN: "); at != std::string::npos; at = log.find("START MAIN: ", at + 1))
        ++starts;
    EXPECT_EQ(starts, 2u);
}

TEST(EntryPoint, LauncherUnderAnotherNameTakesItsProperName)
{
    InstalledLauncher launcher("Tarnwick Launcher (1)");
    const auto result = launcher.start();
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(fs::exists(launcher.root / "Tarnwick Launcher"));
    // The old name must be gone as well, so a launcher that merely copied itself would fail.
    EXPECT_FALSE(fs::exists(launcher.exe));
    EXPECT_NE(test::read_file(launcher.root / "launcher.log").find("\tLauncher restored\n"),
              std::string::npos);
}

TEST(EntryPoint, StartUpFailureShowsTheBoxInTheFirstLanguageAndEndsWithZero)
{
    InstalledLauncher launcher;
    fs::create_directories(launcher.root / "launcher.log"); // the log cannot be opened
    const auto result = launcher.start();
    EXPECT_EQ(result.exit_status, 0);
    const auto [title, text] = locale::MSG::main_os_error();
    // No settings were loaded, so the message is the one for the default language. Comparing for
    // equality also shows that nothing else was written to standard error.
    EXPECT_EQ(result.err, title + "\n" + text + "\n");
}

TEST(EntryPoint, WorkerKeyRunsOnlyTheWorker)
{
    InstalledLauncher launcher;
    const auto result = launcher.start({"--tarnwick-worker", "no-such-worker"});
    // Status 2 tells an unknown worker apart from an escaped failure, which ends with 0.
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find("Unknown worker: no-such-worker"), std::string::npos);
    EXPECT_FALSE(fs::exists(launcher.root / "launcher.log")); // nothing of the launcher ran
}

TEST(EntryPoint, ArgumentVectorRendering)
{
    // Elements stand in single quotes, or in double quotes when the text holds an apostrophe but
    // no double quote. With both kinds present, single quotes stay and the apostrophe is escaped.
    // Backslashes are doubled.
    EXPECT_EQ(app::render_args({}), "[]");
    EXPECT_EQ(app::render_args({"a", "b c"}), "['a', 'b c']");
    EXPECT_EQ(app::render_args({"it's"}), "[\"it's\"]");
    EXPECT_EQ(app::render_args({"both ' and \""}), "['both \\' and \"']");
    EXPECT_EQ(app::render_args({"C:\\x"}), "['C:\\\\x']");
}

namespace {

// One way for a failure to escape: the kind of exception, and whether a language had been chosen
// before it.
struct EscapeCase
{
    // Also becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    bool os_error;                   // else any other failure
    std::optional<int> locale_index; // the settings loaded (and then gone) before the failure, if any
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside EscapeCase;
// without it a failing case would be printed as raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailureEscaping : public testing::TestWithParam<EscapeCase>
{};

} // namespace

// A failure escaping every step, the worker's start included: one box, in the player's language even
// when the settings store was unwound with the failure, and the process ends with 0.
TEST_P(FailureEscaping, ShowsTheBoxInThePlayersLanguage)
{
    const EscapeCase& c = GetParam();
    test::ScratchDir scratch;
    // The box goes to standard error only; a statistics server nobody serves takes the report.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const app::WorkerTable workers = {{"failing", [&](const std::vector<std::string>&) -> int {
                                           // Local to the worker, so the throw below destroys it
                                           // before the box is shown. The language therefore has
                                           // to be known outside the store by then.
                                           std::optional<settings_manager::SettingsManager> store;
                                           if (c.locale_index) {
                                               store.emplace(scratch / "settings.ini");
                                               store->load();
                                               store->set_locale(*c.locale_index);
                                           }
                                           if (c.os_error)
                                               throw OsError(EACCES, "Access denied", "settings.ini");
                                           throw std::runtime_error("a failure escaping the loop");
                                       }}};
    std::vector<std::string> args = {"Tarnwick Launcher", "--tarnwick-worker", "failing"};
    // These pointers refer to the strings in args, which must not be resized or changed while argv
    // is in use.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    // C and C++ programs expect a null pointer after the last argument. It is not counted, so argc
    // is 3.
    argv.push_back(nullptr);

    // Capturing starts right before the call and ends right after it, so the text compared below
    // comes from the entry point's run.
    testing::internal::CaptureStderr();
    const int status = app::run_entry_point(static_cast<int>(args.size()), argv.data(), workers);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, 0);
    // With no settings loaded, index 0 is expected, the same language as in the start-up failure
    // test.
    const int language = c.locale_index.value_or(0);
    const auto [title, text] =
        c.os_error ? locale::MSG::main_os_error(language) : locale::MSG::main_error(language);
    // Looks for the box text anywhere in the output, since other messages of this process may
    // share the stream.
    EXPECT_NE(err.find(title + "\n" + text + "\n"), std::string::npos) << err;
}

// Both kinds of failure occur with and without settings. Indices 1 and 2 differ from the default
// 0, so falling back to the first language would be noticed.
INSTANTIATE_TEST_SUITE_P(EntryPoint, FailureEscaping,
                         testing::Values(EscapeCase{"os_error_before_settings", true, std::nullopt},
                                         EscapeCase{"error_before_settings", false, std::nullopt},
                                         EscapeCase{"error_after_english_settings", false, 1},
                                         EscapeCase{"os_error_after_chinese_settings", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

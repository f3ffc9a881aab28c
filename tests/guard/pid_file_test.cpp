// The guard's decisions inside one process: what a pid file says about another launcher, and what
// the guard does around the application loop.
#include "core/logging/log.h"
#include "core/records/record_file.h"
#include "core/startup/error_report_hook.h"
#include "core/startup/main_utils.h"
#include "platform/child_process.h"
#include "platform/process_start.h"
#include "platform/processes.h"
#include "platform/system_dirs.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace fs = std::filesystem;
using namespace tw;
using namespace tw::test;

namespace {

// The log and the pid file share one scratch folder, so a test can check both what the guard did
// to the file and what it logged about it.
class GuardSteps : public testing::Test
{
protected:
    void SetUp() override { logging::setup({m_dir / "launcher.log"}); }
    // Runs before m_dir is destroyed, so logging stops while its folder still exists. The empty
    // reporter replaces one that may hold references to locals of a finished test.
    void TearDown() override
    {
        logging::shutdown();
        startup::set_error_reporter({});
    }

    std::string log() const { return read_file(m_dir / "launcher.log"); }

    // Must stay declared above m_pidfile: members are initialised in declaration order, and that
    // path is built from this folder.
    ScratchDir m_dir;
    const fs::path m_pidfile = m_dir / "Tarnwick_Launcher.pid";
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// Every record that names no other running launcher lets the launcher start, each with its reason.
TEST_F(GuardSteps, PidFileThatNamesNoRunningLauncherAnswersNotRunning)
{
    platform::ChildProcess other({.argv = {platform::find_program("sleep").string(), "1000"}});
    platform::ChildProcess ended({.argv = {platform::find_program("true").string()}});
    // Collecting the child here means its id names no process at all, not even a zombie, when the
    // table writes it.
    ended.wait();

    struct Case
    {
        std::string name;
        std::function<void()> write; // empty: no pid file
        // Text the check must add to the log; when empty, only the absence of show_first_win is
        // tested.
        std::string logged;
    };
    // The bad records fail at different steps: plain text cannot be decrypted, while the string
    // "1234" decrypts but is not an integer, so it fails later, in check_pid. The live sleep
    // process gets as far as having its name and status logged, and is turned down because it is
    // another program.
    const std::vector<Case> cases = {
        {"no file", {}, "[WARNING]\tInvalid pidfile_path: " + m_pidfile.string()},
        {"damaged file", [&] { write_file(m_pidfile, "not a container"); },
         "[ERROR]\tFailed decrypt. ValueError: "},
        {"text record", [&] { common::encrypt(m_pidfile, "1234"); }, "[ERROR]\tFailed check_pid. exc: "},
        {"process id 0", [&] { common::encrypt(m_pidfile, 0); }, ""},
        {"process id -1", [&] { common::encrypt(m_pidfile, -1); }, ""},
        {"this process", [&] { common::encrypt(m_pidfile, platform::current_process_id()); }, ""},
        {"ended process", [&] { common::encrypt(m_pidfile, ended.pid()); }, ""},
        {"another program", [&] { common::encrypt(m_pidfile, other.pid()); },
         "[INFO]\tProcess pid: " + std::to_string(other.pid()) + ", name: sleep, status: running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case writes nothing, so a record left from an earlier pass or case would
        // change what it tests.
        fs::remove(m_pidfile);
        if (c.write)
            c.write();
        // The log grows from case to case. Only the text after this offset belongs to the current
        // one, so an earlier case's line cannot satisfy the check.
        const auto before = log().size();
        EXPECT_FALSE(main_utils::is_running(m_pidfile));
        const std::string logged = log().substr(before);
        if (!c.logged.empty()) {
            EXPECT_TRUE(contains(logged, c.logged)) << logged;
        }
        EXPECT_FALSE(contains(logged, "show_first_win")) << logged;
    }
}

TEST_F(GuardSteps, LoopRunsWithThePidFileAndAFailedLoopIsReportedOnce)
{
    // Exit code 0 must give no report; -1 and -2 must each give a single "RuntimeError".
    for (const int exit_code : {0, -1, -2}) {
        SCOPED_TRACE(exit_code);
        // A fresh list for each pass lets the comparison below prove the number of reports as well
        // as their tag.
        std::vector<std::string> reports;
        startup::set_error_reporter([&](const std::string& tag) { reports.push_back(tag); });
        // Stays empty if the loop is never called, which the ASSERT below catches before the value
        // is dereferenced.
        std::optional<common::RecordValue> during;
        main_utils::run_launcher(
            [&] {
                // Read from inside the loop, because run_launcher has removed the file by the time
                // it returns.
                during = common::decrypt(m_pidfile);
                return exit_code;
            },
            m_pidfile);
        ASSERT_TRUE(during);
        EXPECT_EQ(*during, common::RecordValue(platform::current_process_id()));
        EXPECT_EQ(reports,
                  exit_code == 0 ? std::vector<std::string>{} : std::vector<std::string>{"RuntimeError"});
        EXPECT_FALSE(fs::exists(m_pidfile));
        EXPECT_TRUE(
            contains(log(), "[WARNING]\tapp_loop finished with exit_code: " + std::to_string(exit_code)));
    }
    EXPECT_TRUE(contains(log(), "[INFO]\tpidfile removed: " + m_pidfile.string()));
}

TEST_F(GuardSteps, PidFileTakenOverDuringTheLoopIsLeftToItsNewOwner)
{
    main_utils::run_launcher(
        [&] {
            common::encrypt(m_pidfile, platform::current_process_id() + 1); // a launcher restarted meanwhile
            return 0;
        },
        m_pidfile);
    // The file now holds an id other than this process's own: if this process is 500, the record
    // says 501. That difference is what keeps the file, while the test above, where the own id
    // stays in place, sees it removed.
    EXPECT_EQ(common::decrypt(m_pidfile), common::RecordValue(platform::current_process_id() + 1));
    EXPECT_TRUE(contains(log(), "[INFO]\tpidfile kept: " + m_pidfile.string()));
}

TEST_F(GuardSteps, UnwritablePidFileLeavesTheLauncherRunningUnguarded)
{
    // A directory that is not empty can neither be opened for writing nor be replaced by renaming
    // a file over it, so the pid file cannot be created, even by root.
    fs::create_directories(m_pidfile / "in the way");
    bool ran = false;
    main_utils::run_launcher(
        [&] {
            ran = true;
            return 0;
        },
        m_pidfile);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(contains(log(), "[ERROR]\tFailed encrypt pidfile\n"));
}

// A temporary folder every user may write to is no place for the pid file: one user's launcher would
// stop every other user's, and anyone could forge the file. The guard uses a folder of this user's own.
TEST(GuardPlace, PidFileIsInAFolderOnlyThisUserWrites)
{
    ScratchDir shared;
    fs::permissions(shared.path(), fs::perms(01777));
    const char* old_tmpdir = std::getenv("TMPDIR");
    // The text is copied because setenv and unsetenv may invalidate what getenv returned. The old
    // pointers serve afterwards only to tell an unset variable from an empty one.
    const std::string saved = old_tmpdir ? old_tmpdir : "";
    const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_runtime = old_runtime ? old_runtime : "";
    ::setenv("TMPDIR", shared.path().c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    const auto restore = [&] {
        old_tmpdir ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
        // Nothing to do when it was unset before, since the test itself leaves it unset.
        if (old_runtime)
            ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
    };

    // The effective user id is part of the name, so user 1000 gets tarnwick-1000 and users sharing
    // the temporary folder do not collide.
    const fs::path own = shared / ("tarnwick-" + std::to_string(::geteuid()));
    const fs::path place = platform::user_private_dir();
    EXPECT_EQ(place, own);
    struct stat info
    {};
    // lstat does not follow links, so the owner and mode are those of the entry itself and not of
    // a link's target.
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    // The mask drops the file type and sticky bits, leaving 0700: read, write and enter for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A folder of that name made by someone else (or a link to one) is not taken.
    fs::remove(own);
    // The link belongs to this user but leads to the folder open to everybody, so checking the
    // owner of the link alone would not be enough. Neither the link nor its target may be the
    // answer.
    fs::create_directory_symlink(shared.path(), own);
    EXPECT_NE(platform::user_private_dir(), own);
    EXPECT_NE(platform::user_private_dir(), shared.path());
    fs::remove(own);
    // Giving a folder to another owner needs root, so this part is skipped for ordinary users.
    if (::geteuid() == 0) {
        fs::create_directory(own);
        ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
        EXPECT_NE(platform::user_private_dir(), own);
    }
    restore();
}

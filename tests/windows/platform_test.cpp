// The platform layer on Windows: file names in any language, the executable's own path, the system
// folders, child processes (argument vectors and their quoting, pipes, the kill-on-close job), the
// worker host, the file swap of the self-update, the call stack text and the error-code mapping; and
// the log's rotation, a core piece that stands on it.
#include "base/errors.h"
#include "core/logging/rotating_file_sink.h"
#include "platform/c_files.h"
#include "platform/call_stack.h"
#include "platform/child_process.h"
#include "platform/executable.h"
#include "platform/file_lock.h"
#include "platform/file_replace.h"
#include "platform/instance_lock.h"
#include "platform/process_start.h"
#include "platform/processes.h"
#include "platform/system_dirs.h"
#include "platform/system_errors.h"
#include "platform/system_shell.h"
#include "platform/windows_command_line.h"
#include "platform/windows_errors.h"
#include "platform/windows_text.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tw::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks the platform layer against the running system: files go into fresh Scratch folders, and
// child processes run the helper that child_program() finds beside this executable, whose first
// argument picks its behaviour. The helper answers in UTF-8 lines that read_all_lines collects;
// output_of adds the check for a zero exit code. Output is read to its end before wait(), except
// where the child is killed, so that a full pipe cannot stall it. Where Windows can give the
// expected answer itself, as CommandLineToArgvW does for quoting, the tests compare with that.
fs::path utf8_path(std::string_view text)
{
    // Going through char8_t makes the bytes count as UTF-8 whatever the narrow code page is.
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path child_program()
{
    // The helper must be built into the same folder as the test executable.
    return executable_path().parent_path() / TW_WINDOWS_CHILD_NAME;
}

// A fresh folder below the temporary folder, with a name no code page but Unicode holds.
class Scratch
{
public:
    Scratch()
    {
        // The process id keeps parallel runs apart, the counter keeps folders within one run
        // apart.
        m_dir = temp_dir() / utf8_path("tw-Тарнвик-游戏-" + std::to_string(current_process_id()) + "-" +
                                       std::to_string(s_count++));
        // Process ids are reused, so a folder left by an earlier run may carry the same name; it
        // is emptied first.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    ~Scratch()
    {
        // The overload with an error code does not throw on a file that cannot be deleted, which
        // would end the program from inside a destructor.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    const fs::path& dir() const { return m_dir; }

private:
    static inline int s_count = 0;
    fs::path m_dir;
};

// Blocks until read_line reports the end of the output, so the child must end or close its output
// for this to return.
std::vector<std::string> read_all_lines(ChildProcess& child)
{
    std::vector<std::string> lines;
    std::string line;
    while (child.read_line(line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> output_of(std::vector<std::string> argv)
{
    ChildProcess child({.argv = std::move(argv), .pipe_output = true});
    // Reading comes before wait(): a child with more output than the pipe holds would otherwise
    // never reach its exit.
    auto lines = read_all_lines(child);
    EXPECT_EQ(child.wait(), 0);
    return lines;
}

bool ends_within(ProcessId pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_exists(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // Asked once more after the loop, so an end during the last sleep still counts.
    return !process_exists(pid);
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is on file and no
    // handle is open when a test renames the file next.
    std::ofstream(path, std::ios::binary) << text;
}

// ---- File names in any language --------------------------------------------------------------------

TEST(WindowsFiles, CStreamsOpenNamesOfAnyLanguage)
{
    Scratch scratch;
    for (const std::string name : {"Тарнвик.pack", "游戏 数据.tw", "ümlaut é ß.txt", "plain.txt"}) {
        SCOPED_TRACE(name);
        const fs::path path = scratch.dir() / utf8_path(name);
        std::FILE* out = open_c_file(path, "wb");
        ASSERT_NE(out, nullptr) << "errno " << errno;
        ASSERT_EQ(std::fwrite(name.data(), 1, name.size(), out), name.size());
        std::fclose(out);

        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(utf8_of(path.filename()), name);
        std::FILE* in = open_c_file(path, "rb");
        ASSERT_NE(in, nullptr);
        // The size is in bytes, not characters: "Тарнвик.pack" has 12 characters but 19 bytes. The
        // read that follows also needs the position still at the start after the size was taken.
        EXPECT_EQ(c_file_size(in), static_cast<std::int64_t>(name.size()));
        std::string back(name.size(), '\0');
        EXPECT_EQ(std::fread(back.data(), 1, back.size(), in), back.size());
        EXPECT_EQ(back, name);
        std::fclose(in);
    }
    // A missing file is ENOENT, as on Linux.
    errno = 0;
    EXPECT_EQ(open_c_file(scratch.dir() / utf8_path("нет.txt"), "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(WindowsFiles, PositionsBeyondFourGibibytes)
{
    Scratch scratch;
    const fs::path path = scratch.dir() / utf8_path("большой.bin");
    std::FILE* file = open_c_file(path, "w+b");
    ASSERT_NE(file, nullptr);
    // 5 GiB + 3 is 5368709123. Cut to 32 bits it would come back as 1073741827, so a narrow offset
    // anywhere on the way shows. Seeking alone writes nothing, so no huge file appears.
    const std::uint64_t beyond = (std::uint64_t{5} << 30) + 3;
    ASSERT_TRUE(seek_c_file(file, beyond));
    EXPECT_EQ(tell_c_file(file), static_cast<std::int64_t>(beyond));
    std::fclose(file);
}

// ---- Narrow (UTF-8) and wide texts ---------------------------------------------------------------------

TEST(WindowsText, Utf8AndUtf16)
{
    // Each pair is checked in both directions. The last one is U+1F600: less 0x10000 it is 0xF600,
    // whose upper ten bits give 0xD83D and whose lower ten give 0xDE00.
    const struct
    {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"plain", L"plain"},
        {"Тарнвик", L"\u0422\u0430\u0440\u043d\u0432\u0438\u043a"},
        {"游戏", L"\u6e38\u620f"},
        {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"}, // outside the basic plane: a surrogate pair
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(wide_from_utf8(c.utf8), c.wide);
        EXPECT_EQ(utf8_from_wide(c.wide), c.utf8);
    }
    // 0xFF never occurs in UTF-8, so it turns into U+FFFD and the text after it survives. The
    // literal is split because "b" would otherwise be read as a further hex digit. There is no way
    // back from U+FFFD, hence only one direction here.
    EXPECT_EQ(wide_from_utf8("a\xFF"
                             "b"),
              L"a\uFFFDb");
    // mingw-w64's library gives a path's narrow form as UTF-8, which the platform layer expects.
    EXPECT_EQ(utf8_path("Тарнвик").string(), "Тарнвик");
}

// ---- The executable and the system folders ---------------------------------------------------------

TEST(WindowsPaths, ExecutablePathIsThisProgram)
{
    const fs::path path = executable_path();
    EXPECT_TRUE(path.is_absolute());
    // Tied to the name of the test binary: renaming the build target means changing this too.
    EXPECT_EQ(path.filename(), fs::path(L"windows_platform_tests.exe"));
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(EXE_SUFFIX, ".exe");
}

TEST(WindowsPaths, ExecutablePathInAFolderOfAnotherLanguage)
{
    Scratch scratch;
    const fs::path copy = scratch.dir() / utf8_path("Тарнвик Launcher 游戏.exe");
    fs::copy_file(child_program(), copy);
    const auto lines = output_of({copy.string(), "exe"});
    ASSERT_EQ(lines.size(), 1u);
    // equivalent() compares the files on disk, so another spelling of the folder would pass; the
    // next check demands the exact file name.
    EXPECT_EQ(fs::equivalent(utf8_path(lines[0]), copy), true) << lines[0];
    EXPECT_EQ(utf8_path(lines[0]).filename(), copy.filename());
}

TEST(WindowsPaths, SystemFolders)
{
    const fs::path temp = temp_dir();
    EXPECT_TRUE(temp.is_absolute()) << temp;
    EXPECT_TRUE(fs::is_directory(temp)) << temp;

    const fs::path app_data = app_data_dir();
    EXPECT_TRUE(app_data.is_absolute()) << app_data;
    EXPECT_TRUE(fs::is_directory(app_data)) << app_data;

    const fs::path explorer = file_manager_path();
    EXPECT_EQ(explorer.filename(), fs::path(L"explorer.exe"));
    // The expected folder is asked of Windows directly, not taken from the environment. The call
    // returns the length of the path, or 0 when it fails.
    wchar_t windir[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryW(windir, MAX_PATH), 0u);
    EXPECT_TRUE(fs::equivalent(explorer.parent_path(), fs::path(windir))) << explorer;
    EXPECT_TRUE(fs::exists(explorer)) << explorer;
}

// ---- Child processes -------------------------------------------------------------------------------

// Each argument vector must come back from CommandLineToArgvW (the rules of the C runtime's parser)
// exactly as it went in.
const std::vector<std::string> kArgumentCases = {
    "plain",
    "two words",
    "",
    "\"quoted\"",
    "say \"hi\" twice",
    "back\\slash\\",
    "trailing\\\\",
    "a\\\"b",
    "\\\\server\\share\\",
    "C:\\Program Files\\Tarnwick\\",
    "tab\there",
    "$HOME;`id`|*&<>^%PATH%",
    "Тарнвик",
    "游戏 文件夹",
};

TEST(WindowsChildProcess, CommandLineQuotingRoundTrips)
{
    for (const std::string& arg : kArgumentCases) {
        SCOPED_TRACE(arg);
        // The case sits between a program path with spaces and a plain last argument, so wrong
        // quoting shows in its neighbours too. "C:\Program Files\Tarnwick\" needs quotes, and its
        // last backslash must be doubled inside them; otherwise it would escape the closing quote
        // and "after" would be joined to it.
        const std::vector<std::wstring> argv{L"C:\\Program Files\\Tarnwick\\launcher.exe",
                                             utf8_path(arg).wstring(), L"after"};
        const std::wstring line = windows_command_line(argv);
        int count = 0;
        LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(parsed, nullptr);
        // Copied out before LocalFree, which releases the strings together with the array.
        std::vector<std::wstring> back(parsed, parsed + count);
        LocalFree(parsed);
        EXPECT_EQ(back, argv);
    }
    EXPECT_THROW(windows_command_line(std::vector<std::string>{}), std::invalid_argument);
    // The parser knows no escape for a quote within the program name, unlike in later arguments,
    // so such a name cannot be written and must be refused.
    EXPECT_THROW(windows_command_line(std::vector<std::string>{"bad\"program.exe"}), std::invalid_argument);
}

TEST(WindowsChildProcess, ArgumentVectorArrivesExactly)
{
    // The same cases as in the round trip, now through a real process start and the helper's own
    // argument reading. The helper prints a line for each argument, so the empty one must arrive
    // as an empty line, and no case may contain a line break.
    std::vector<std::string> argv{child_program().string(), "args"};
    for (const std::string& arg : kArgumentCases)
        argv.push_back(fs::path(utf8_path(arg)).string());
    const auto lines = output_of(argv);
    // Stops the test on a different count, since the loop below indexes the expected list by the
    // lines received.
    ASSERT_EQ(lines.size(), kArgumentCases.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], kArgumentCases[i]) << "argument " << i;
}

TEST(WindowsChildProcess, ProgramInAFolderOfAnotherLanguage)
{
    Scratch scratch;
    const fs::path copy = scratch.dir() / utf8_path("子 程序.exe");
    fs::copy_file(child_program(), copy);
    EXPECT_EQ(output_of({copy.string(), "args", "Тарнвик"}), std::vector<std::string>{"Тарнвик"});
}

TEST(WindowsChildProcess, PipesBothWaysAndTheExitCode)
{
    ChildProcess child({.argv = {child_program().string(), "echo"}, .pipe_input = true, .pipe_output = true});
    // More than a pipe buffer holds, read while it is written: neither side may block the other.
    std::vector<std::string> sent;
    // A line with a four-digit number has 65 bytes, and all of them together come to about 194 kB
    // before line ends.
    for (int i = 0; i < 3000; ++i)
        sent.push_back("line " + std::to_string(i) + " Тарнвик " + std::string(40, 'x'));
    std::thread writer([&] {
        for (const auto& line : sent)
            ASSERT_TRUE(child.write_line(line));
        // The helper echoes until its input ends. Without this close it would wait for more, and
        // the reading below would never finish.
        child.close_input();
    });
    const auto lines = read_all_lines(child);
    writer.join();
    EXPECT_EQ(lines, sent);
    // The helper exits with its line count. 3000 does not fit in eight bits, so this also shows
    // that the exit code is not cut down to a byte.
    EXPECT_EQ(child.wait(), static_cast<int>(sent.size()));
}

TEST(WindowsChildProcess, ExitCodesAndEnds)
{
    for (const int code : {0, 1, 7, 255}) {
        ChildProcess child({.argv = {child_program().string(), "exit", std::to_string(code)}, .quiet = true});
        EXPECT_EQ(child.wait(), code);
    }
    EXPECT_EQ(run_child({.argv = {child_program().string(), "exit", "3"}, .quiet = true}), 3);

    ChildProcess sleeper({.argv = {child_program().string(), "sleep"}, .quiet = true});
    EXPECT_TRUE(sleeper.is_alive());
    // An empty result means the time ran out with the child still running; after the kill the same
    // call must yield a value.
    EXPECT_FALSE(sleeper.wait_for(100ms).has_value());
    sleeper.kill();
    // Only the presence of an exit code is checked, not which one a killed process leaves.
    EXPECT_TRUE(sleeper.wait_for(10s).has_value());
    EXPECT_FALSE(sleeper.is_alive());
}

// The anti-cheat setup runs through cmd: taken from the system folder whatever %WINDIR% says, with "!"
// reaching the program as text, and arguments that would break out of their quotes refused. ("%" is
// left out: wine's cmd keeps the caret that Windows' cmd drops outside quotes.)
TEST(WindowsSystemShell, CmdFromTheSystemFolderPassesArgumentsAsText)
{
    const wchar_t* old_windir = _wgetenv(L"WINDIR");
    // Copied at once, because changing the environment may invalidate the pointer that _wgetenv
    // returned.
    const std::wstring saved = old_windir ? old_windir : L"";
    _wputenv_s(L"WINDIR", L"C:\\no-such-windows");
    ChildOptions options =
        shell_command(child_program().string(), {"args", "D:\\Games\\Tarn!wick!\\x", "!PATH!", "a b"});
    // Restored before the first assertion, so that a failure cannot leave the false folder to
    // later tests. If the variable was unset, the empty value removes it again.
    _wputenv_s(L"WINDIR", saved.c_str());
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    EXPECT_TRUE(fs::equivalent(fs::path(options.argv.at(0)).parent_path(), fs::path(system)));
    // shell_command only builds the options, so the output pipe can still be added before the
    // start.
    options.pipe_output = true;
    ChildProcess child(options);
    const auto lines = read_all_lines(child);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"D:\\Games\\Tarn!wick!\\x", "!PATH!", "a b"}));

    // A trailing backslash would escape the closing quote, an inner quote would end the quoting
    // early, and a line break would end the command line. Each is refused both as an argument and
    // as the program.
    for (const std::string bad : {"C:\\Games\\", "say \"hi\"", "two\nlines", "cr\rhere"}) {
        EXPECT_THROW(shell_command(child_program().string(), {"install", bad}), std::invalid_argument) << bad;
        EXPECT_THROW(shell_command(bad, {}), std::invalid_argument) << bad;
    }
}

// The single-instance lock lives while a handle to it is open; the root's lock is one byte per holder.
TEST(WindowsLocks, InstanceAndRootLocks)
{
    Scratch scratch;
    EXPECT_EQ(take_instance_lock(scratch.dir(), "Tarnwick_Test", false), InstanceLock::taken);
    // The first lock stays in force after its call returned, and asking again from the same
    // process does not get round it.
    EXPECT_EQ(take_instance_lock(scratch.dir(), "Tarnwick_Test", false), InstanceLock::held);
    Scratch other;
    // The folder is part of the lock's identity: the same name under another folder is free.
    EXPECT_EQ(take_instance_lock(other.dir(), "Tarnwick_Test", false), InstanceLock::taken);

    const fs::path lock_file = scratch.dir() / "launcher.lock";
    {
        FileLock updater(lock_file, 0);
        EXPECT_TRUE(updater.locked());
        // Byte 0 is already locked through another handle, and Windows refuses a second one even
        // within one process. Byte 1 is independent, so the updater and a worker can hold the same
        // file together.
        FileLock second(lock_file, 0);
        EXPECT_FALSE(second.locked());
        FileLock worker(lock_file, 1);
        EXPECT_TRUE(worker.locked());
    }
    // Leaving the block destroyed the holders, so byte 0 can be locked again.
    FileLock again(lock_file, 0);
    EXPECT_TRUE(again.locked());
    EXPECT_TRUE(process_is_own(current_process_id()));
}

TEST(WindowsChildProcess, MissingProgramIsAnOsErrorNamingIt)
{
    Scratch scratch;
    const fs::path missing = scratch.dir() / utf8_path("нет.exe");
    try {
        // The start itself must throw: FAIL leaves the test if the constructor returns, and an
        // exception of another type is not caught here and fails the test as well.
        ChildProcess child({.argv = {missing.string()}, .quiet = true});
        FAIL() << "started a missing program";
    } catch (const OsError& error) {
        EXPECT_EQ(error.error_number(), ENOENT);
    }
}

TEST(WindowsChildProcess, BoundChildDiesWithItsParent)
{
    // The middle process starts a bound child of its own and is then killed outright: closing its
    // job (with the process's last handle) must end the grandchild too.
    ChildProcess middle({.argv = {child_program().string(), "bound-sleeper"}, .pipe_output = true});
    std::string line;
    // The helper prints the id only after it has started its own child, so a line received means
    // the grandchild was started.
    ASSERT_TRUE(middle.read_line(line));
    const auto grandchild = static_cast<ProcessId>(std::stol(line));
    ASSERT_TRUE(process_exists(grandchild));
    middle.kill();
    middle.wait();
    // Polled with a limit, as the grandchild may take a moment to disappear after the middle
    // process has ended. Its own sleep lasts a minute, so an end within ten seconds is not a
    // natural one.
    EXPECT_TRUE(ends_within(grandchild, 10s)) << "the bound child outlived its parent";
}

TEST(WindowsChildProcess, BoundChildEndsWithItsHandle)
{
    // Kept outside the block, because the id is needed after the ChildProcess object is gone.
    long pid = 0;
    {
        // No kill() here: destroying the object at the end of the block must be enough to end the
        // sleeper.
        ChildProcess child({.argv = {child_program().string(), "sleep"}, .quiet = true});
        pid = child.pid();
        ASSERT_TRUE(process_exists(static_cast<ProcessId>(pid)));
    }
    EXPECT_TRUE(ends_within(static_cast<ProcessId>(pid), 10s));
}

TEST(WindowsWorkerHost, NamesInLinesOutAndTheParentWatched)
{
    ChildProcess worker({.argv = {child_program().string(), "worker", std::to_string(current_process_id())},
                         .pipe_input = true,
                         .pipe_output = true});
    // Slashes and non-Latin letters must pass through both pipes unchanged.
    const std::vector<std::string> names{"packs/world", "patches/2/Тарнвик_2.patch", "packs/游戏"};
    for (const auto& name : names)
        ASSERT_TRUE(worker.write_line(name));
    worker.close_input();
    std::vector<std::string> expected;
    for (const auto& name : names)
        expected.push_back("got " + name);
    // The worker was given this process's id, and this process is still running when the worker
    // looks after its last name.
    expected.push_back("parent alive");
    EXPECT_EQ(read_all_lines(worker), expected);
    EXPECT_EQ(worker.wait(), 0);
}

// ---- The self-update's file swap ----------------------------------------------------------------------

TEST(WindowsFileReplace, ReplacesInOneStep)
{
    Scratch scratch;
    const fs::path src = scratch.dir() / utf8_path("новый.exe");
    const fs::path dst = scratch.dir() / utf8_path("Тарнвик Launcher.exe");
    write_text(src, "new");
    write_text(dst, "old");
    // replace_file returns an error code, which is false on success; the source must be gone
    // afterwards and its content under the target's name.
    EXPECT_FALSE(replace_file(src, dst));
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(read_text(dst), "new");
    EXPECT_FALSE(make_executable(dst));

    const std::error_code missing = replace_file(scratch.dir() / "missing.exe", dst);
    ASSERT_TRUE(missing);
    // The code is a Windows one, so it is translated before it is compared with an errno value.
    EXPECT_EQ(errno_from_system_error(missing.value()), ENOENT);
    // A failed swap must leave the target as it was, or a broken update would cost the working
    // program.
    EXPECT_EQ(read_text(dst), "new");
}

TEST(WindowsFileReplace, RunningExecutableMayBeRenamed)
{
    Scratch scratch;
    const fs::path running = scratch.dir() / utf8_path("Тарнвик Launcher.exe");
    const fs::path parked = scratch.dir() / utf8_path("Тарнвик Launcher.exe.old");
    fs::copy_file(child_program(), running);
    // Windows lets a running program's file be renamed but not deleted or overwritten, so a
    // program is replaced by moving it aside first.
    ChildProcess child({.argv = {running.string(), "sleep"}, .quiet = true});
    EXPECT_FALSE(replace_file(running, parked));
    EXPECT_TRUE(fs::exists(parked));
    EXPECT_FALSE(fs::exists(running));
    child.kill();
    // Waiting until the process has ended lets Scratch delete the parked file. Its destructor
    // ignores errors, so the folder would otherwise be left behind unnoticed.
    child.wait();
}

// ---- The log file's rotation, a core piece over the platform layer -------------------------------------

TEST(WindowsLogRotation, RollsOverAndReplacesTheOlderBackup)
{
    // Windows renames no file that is open, and replaces a file only when asked to: the sink must
    // close the log before moving it over an older backup.
    Scratch scratch;
    const fs::path log_file = scratch.dir() / utf8_path("журнал") / "launcher.log";
    fs::create_directories(log_file.parent_path());
    // Thirty records of at least 50 characters make 1500 or more. With each file below 400 bytes
    // that takes four files or more, so the log rolls over at least three times and an existing
    // backup has to be replaced.
    const std::int64_t limit = 400;
    auto sink = std::make_shared<logging::RotatingFileSink>(log_file, limit);
    spdlog::logger logger("windows-rotation", sink);
    for (int i = 0; i < 30; ++i)
        logger.info("record {:02} {}", i, std::string(40, 'x'));
    // The files are read through other handles below, so buffered records must be written out
    // first.
    logger.flush();

    const fs::path backup = log_file.parent_path() / "launcher.log.1";
    ASSERT_TRUE(fs::exists(log_file));
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_LT(static_cast<std::int64_t>(fs::file_size(log_file)), limit);
    EXPECT_LT(static_cast<std::int64_t>(fs::file_size(backup)), limit);
    // The newest record is in the log, the backup holds later records than the first ones: the older
    // backups were replaced.
    EXPECT_NE(read_text(log_file).find("record 29"), std::string::npos);
    EXPECT_EQ(read_text(backup).find("record 00"), std::string::npos);
    EXPECT_EQ(read_text(log_file).find("record 00"), std::string::npos);
}

// ---- Call stack text -----------------------------------------------------------------------------------

std::atomic<int> g_stack_calls{0};

#ifdef _MSC_VER
// Needs a stack frame of its own: inlined into the test, it would no longer be a separate caller
// to be counted or skipped.
__declspec(noinline)
#else
[[gnu::noinline]]
#endif
    std::vector<std::string> stack_from_inner(int skip)
{
    auto frames = call_stack(skip);
    ++g_stack_calls; // work after the call: it cannot become a tail call
    return frames;
}

TEST(WindowsCallStack, FramesNameModuleAndOffset)
{
    const auto frames = stack_from_inner(0);
    // Asserted rather than expected, since the next check reads the first frame.
    ASSERT_GE(frames.size(), 3u);
    const std::string module = utf8_of(executable_path().filename());
    EXPECT_NE(frames[0].find(module), std::string::npos) << frames[0];
    // Holds for frames in system libraries too, not only for those in this program.
    for (const auto& frame : frames)
        EXPECT_NE(frame.find("(+0x"), std::string::npos) << frame;

    const auto fewer = stack_from_inner(1);
    // Both calls come from the same function and so from the same depth; skipping one frame must
    // shorten the list by exactly one.
    EXPECT_EQ(fewer.size() + 1, frames.size());
}

// ---- Error codes ---------------------------------------------------------------------------------------

TEST(WindowsErrors, SystemCodesBecomeErrnoValues)
{
    // Several Windows codes share an errno value: denied access, a sharing violation and a lock
    // violation all become EACCES, so the original code cannot be recovered from the result.
    const struct
    {
        DWORD code;
        int error_number;
    } cases[] = {
        {ERROR_ACCESS_DENIED, EACCES},     {ERROR_SHARING_VIOLATION, EACCES},
        {ERROR_LOCK_VIOLATION, EACCES},    {ERROR_FILE_NOT_FOUND, ENOENT},
        {ERROR_PATH_NOT_FOUND, ENOENT},    {ERROR_FILE_EXISTS, EEXIST},
        {ERROR_ALREADY_EXISTS, EEXIST},    {ERROR_DISK_FULL, ENOSPC},
        {ERROR_HANDLE_DISK_FULL, ENOSPC},  {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
        {ERROR_INVALID_PARAMETER, EINVAL}, {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
        {ERROR_BROKEN_PIPE, EPIPE},        {ERROR_BAD_EXE_FORMAT, ENOEXEC},
        {ERROR_INVALID_FUNCTION, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(errno_from_windows_error(c.code), c.error_number);
        // The second function takes the plain int that a std::error_code carries and must agree
        // with the first.
        EXPECT_EQ(errno_from_system_error(static_cast<int>(c.code)), c.error_number);
        EXPECT_FALSE(windows_error_text(c.code).empty());
    }
    EXPECT_TRUE(is_disk_full(errno_from_windows_error(ERROR_DISK_FULL)));
    EXPECT_FALSE(is_disk_full(errno_from_windows_error(ERROR_ACCESS_DENIED)));
}

TEST(WindowsErrors, FileLockedByAnotherHandleIsAccessDenied)
{
    Scratch scratch;
    const fs::path path = scratch.dir() / utf8_path("занят.pack");
    write_text(path, "data");
    // Share mode 0 refuses every further open of the file while this handle lives, even from the
    // same process.
    const HANDLE exclusive = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    errno = 0;
    // "r+b" opens the existing file for writing without emptying it, so the refusal can only come
    // from the other handle.
    std::FILE* file = open_c_file(path, "r+b");
    // Saved at once, because fclose and CloseHandle may change errno before it is compared.
    const int error_number = errno;
    if (file)
        std::fclose(file);
    // Closed before the checks, so that Scratch can delete the file whatever their outcome.
    CloseHandle(exclusive);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(error_number, EACCES);
}

} // namespace
} // namespace tw::platform

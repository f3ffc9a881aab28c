// Command lines for Windows processes: each argument must come back whole from the C runtime's parser.
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <stdexcept>

using tw::platform::windows_command_line;

TEST(WindowsCommandLine, ArgumentsSurviveTheRuntimeParser)
{
    // Expected forms follow the parsing rules Microsoft documents for argv.
    struct Case
    {
        std::string arg;
        std::string quoted;
    };
    const std::vector<Case> cases{
        {"--restarted", "--restarted"},
        {"C:\\Games\\x", "C:\\Games\\x"}, // backslashes alone are literal
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""}, // a\"b: the backslash doubled, the quote escaped
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""}, // a trailing backslash doubled before the quote
        {"ends\\\\", "ends\\\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(windows_command_line({"C:\\Games\\Tarnwick Launcher.exe", c.arg}),
                  "\"C:\\Games\\Tarnwick Launcher.exe\" " + c.quoted);
    }
}

TEST(WindowsCommandLine, ProgramIsAlwaysQuotedAndMayNotHoldAQuote)
{
    EXPECT_EQ(windows_command_line({"C:\\x.exe"}), "\"C:\\x.exe\"");
    EXPECT_EQ(windows_command_line({"C:\\x.exe", "a", "b"}), "\"C:\\x.exe\" a b");
    EXPECT_THROW(windows_command_line(std::vector<std::string>{}), std::invalid_argument);
    EXPECT_THROW(windows_command_line({"C:\\a\"b.exe"}), std::invalid_argument);
}

TEST(WindowsCommandLine, WideFormQuotesTheSameWay)
{
    // The form handed to CreateProcessW; non-ASCII text passes through untouched.
    EXPECT_EQ(windows_command_line(
                  std::vector<std::wstring>{L"C:\\Игры\\x.exe", L"--root", L"C:\\Игры\\Tarnwick Game\\"}),
              L"\"C:\\Игры\\x.exe\" --root \"C:\\Игры\\Tarnwick Game\\\\\"");
}

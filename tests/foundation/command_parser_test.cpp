/*
 * Checks that three command line switches are recognised only as exact elements of the argument
 * list. Each row of one table holds the arguments and the answers expected from all three
 * functions, so it also shows that one key does not set off another.
 */
#include "core/config/command_parser.h"

#include <gtest/gtest.h>

using namespace tw::command_parser;

TEST(CommandParser, KeysMatchOnlyWholeCaseSensitiveElements)
{
    struct Case
    {
        std::vector<std::string> args;
        bool restarted, remove_old, extract_update;
    };
    // The near misses change letter case or add a value, a space or a prefix, so a substring or
    // case-blind search would fail here.
    const Case cases[] = {
        {{"launcher"}, false, false, false},
        {{"launcher", "--restarted"}, true, false, false},
        {{"launcher", "--remove-old", "--restarted"}, true, true, false},
        {{"launcher", "--restarted", "--remove-old"}, true, true, false},
        {{"--restarted"}, true, false, false}, // position 0 counts too
        {{"launcher", "--Restarted"}, false, false, false},
        {{"launcher", "--restarted=1"}, false, false, false},
        {{"launcher", "--restarted "}, false, false, false},
        {{"launcher", "-restarted"}, false, false, false},
        {{"launcher", "x--extract-update"}, false, false, false},
        {{"launcher", "--extract-update"}, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(is_restarted(c.args), c.restarted);
        EXPECT_EQ(is_remove_old(c.args), c.remove_old);
        EXPECT_EQ(is_extract_update(c.args), c.extract_update);
    }
}

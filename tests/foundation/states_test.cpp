/*
 * Pins the numbers of the launcher's states and the names to_str gives them, so that renumbering a
 * state or adding one without its name is noticed.
 */
#include "core/locale/states.h"

#include <gtest/gtest.h>

using tw::locale::STATE;
using tw::locale::to_str;

TEST(States, ValuesAreFixedWithTheirGaps)
{
    EXPECT_EQ(static_cast<int>(STATE::UNDEFINED), 0);
    EXPECT_EQ(static_cast<int>(STATE::FILEACCESS_ERROR), 2);
    EXPECT_EQ(static_cast<int>(STATE::CHECK_SERVER_ACCESS_BY_KEY), 9);
    EXPECT_EQ(static_cast<int>(STATE::FAILED_VERIFY_SSL), 13);
    EXPECT_EQ(static_cast<int>(STATE::UPDATE_LAUNCHER), 23);
    EXPECT_EQ(static_cast<int>(STATE::UPDATE_GAME_ON_PAUSE), 33);
    EXPECT_EQ(static_cast<int>(STATE::NEED_SHUTDOWN), 42);
    EXPECT_EQ(static_cast<int>(STATE::CAN_PLAY), 61);
    EXPECT_GT(STATE::LOAD_NEWS, STATE::FORCE_VERIFY_GAME_VERSION);
}

TEST(States, ToStrNamesMembersAndOnlyMembers)
{
    EXPECT_EQ(to_str(61), "CAN_PLAY");
    EXPECT_EQ(to_str(10), "CHECK_SERVER_ACCESS");
    EXPECT_EQ(to_str(0), "UNDEFINED");
    EXPECT_EQ(to_str(STATE::UPDATE_GAME_ON_PAUSE), "UPDATE_GAME_ON_PAUSE");
    // Counts the named values from -5 to 299. A new member in that range must raise the expected
    // 20.
    int members = 0;
    for (int value = -5; value < 300; ++value) {
        if (to_str(value) != "UNKNOWN_STATE")
            ++members;
    }
    EXPECT_EQ(members, 20);
    // Numbers outside and between the members, such as 60 and 62 on either side of CAN_PLAY at 61,
    // must not borrow a neighbour's name.
    for (int value : {-1, 3, 5, 8, 14, 19, 24, 29, 34, 39, 43, 60, 62, 100})
        EXPECT_EQ(to_str(value), "UNKNOWN_STATE") << value;
}

// The launcher's workflow states. Values are fixed, grouped by tens by phase; their order matters.
#pragma once

#include <string>

namespace tw::locale {

enum class STATE : int
{
    UNDEFINED = 0,
    CRITICAL_ERROR = 1,
    FILEACCESS_ERROR = 2,
    CHECK_SERVER_ACCESS_BY_KEY = 9,
    CHECK_SERVER_ACCESS = 10,
    FAILED_SERVER_ACCESS = 11,
    CHECK_SERVER_PATCH = 12,
    FAILED_VERIFY_SSL = 13,
    VERIFY_LAUNCHER_VERSION = 20,
    ASK_DOWNLOAD_LAUNCHER = 21,
    DOWNLOAD_LAUNCHER = 22,
    UPDATE_LAUNCHER = 23,
    VERIFY_GAME_VERSION = 30,
    ASK_UPDATE_GAME = 31,
    UPDATE_GAME = 32,
    UPDATE_GAME_ON_PAUSE = 33,
    FORCE_VERIFY_GAME_VERSION = 40,
    LOAD_NEWS = 41,
    NEED_SHUTDOWN = 42,
    CAN_PLAY = 61,
};

// The member's name ("CAN_PLAY"), or "UNKNOWN_STATE" for a value that is no member.
std::string to_str(int value);
inline std::string to_str(STATE state)
{
    return to_str(static_cast<int>(state));
}

// The state's text in the current language; empty when the catalogue has none.
std::string get_text(int value);
inline std::string get_text(STATE state)
{
    return get_text(static_cast<int>(state));
}

} // namespace tw::locale

// Name table of the states and the text lookup through the message catalogue.
#include "core/locale/states.h"

#include "core/locale/catalogue.h"

#include <map>

namespace tw::locale {
namespace {

// Turns a state's number into its member name through a table built on first use, and into its
// displayed text through the message catalogue. A member added to STATE needs its own line in the
// table, or to_str() reports it as unknown.
const std::map<int, std::string>& name_table()
{
    // The macro takes number and name from one token, so they cannot drift apart: CAN_PLAY yields
    // {61, "CAN_PLAY"}.
    static const std::map<int, std::string> table = {
#define TW_STATE_NAME(member) {static_cast<int>(STATE::member), #member}
        TW_STATE_NAME(UNDEFINED),
        TW_STATE_NAME(CRITICAL_ERROR),
        TW_STATE_NAME(FILEACCESS_ERROR),
        TW_STATE_NAME(CHECK_SERVER_ACCESS_BY_KEY),
        TW_STATE_NAME(CHECK_SERVER_ACCESS),
        TW_STATE_NAME(FAILED_SERVER_ACCESS),
        TW_STATE_NAME(CHECK_SERVER_PATCH),
        TW_STATE_NAME(FAILED_VERIFY_SSL),
        TW_STATE_NAME(VERIFY_LAUNCHER_VERSION),
        TW_STATE_NAME(ASK_DOWNLOAD_LAUNCHER),
        TW_STATE_NAME(DOWNLOAD_LAUNCHER),
        TW_STATE_NAME(UPDATE_LAUNCHER),
        TW_STATE_NAME(VERIFY_GAME_VERSION),
        TW_STATE_NAME(ASK_UPDATE_GAME),
        TW_STATE_NAME(UPDATE_GAME),
        TW_STATE_NAME(UPDATE_GAME_ON_PAUSE),
        TW_STATE_NAME(FORCE_VERIFY_GAME_VERSION),
        TW_STATE_NAME(LOAD_NEWS),
        TW_STATE_NAME(NEED_SHUTDOWN),
        TW_STATE_NAME(CAN_PLAY),
#undef TW_STATE_NAME
    };
    return table;
}

} // namespace

std::string to_str(int value)
{
    const auto& table = name_table();
    const auto found = table.find(value);
    return found == table.end() ? "UNKNOWN_STATE" : found->second;
}

std::string get_text(int value)
{
    // The number is not checked to be a state, so a text key such as 250 is looked up just the
    // same.
    return lc(value);
}

} // namespace tw::locale

// What the main window's files share: their logger and the small tests of a state they log and act on.
#pragma once

#include "core/locale/states.h"
#include "core/logging/log.h"

#include <optional>
#include <string>

namespace tw::gui::main_window_detail {

using locale::STATE;

inline logging::Logger log()
{
    static const logging::Logger logger = logging::get_logger("scripts.main_window");
    return logger;
}

inline const char* to_text(bool value)
{
    return value ? "True" : "False";
}

inline std::string render_flag(const std::optional<bool>& value)
{
    return value ? to_text(*value) : "None";
}

inline std::string state_name(const std::optional<STATE>& state)
{
    return state ? locale::to_str(*state) : "None";
}

inline bool is_state(const std::optional<STATE>& state, STATE wanted)
{
    return state && *state == wanted;
}

// The states in which closing cancels an update.
inline bool is_update_state(const std::optional<STATE>& state)
{
    return is_state(state, STATE::UPDATE_LAUNCHER) || is_state(state, STATE::UPDATE_GAME) ||
           is_state(state, STATE::UPDATE_GAME_ON_PAUSE);
}

} // namespace tw::gui::main_window_detail

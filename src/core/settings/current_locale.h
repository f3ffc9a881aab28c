// The interface language of the process, as the settings store holds it.
#pragma once

namespace tw::settings_manager {

// The language index (into LOCALE_LIST) of the process's settings store; 0 before settings are loaded.
int current_locale_index();

} // namespace tw::settings_manager

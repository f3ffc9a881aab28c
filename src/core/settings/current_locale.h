// The interface language of the process, as the settings store holds it.
#pragma once

namespace tw::settings_manager {

// The language index (into LOCALE_LIST) of the process's settings store; 0 before settings are loaded.
int current_locale_index();

// The language of the last store of this process that was loaded, as it was when that store was last
// loaded or changed; kept after the store is gone, for the last words of a failing process. 0 before
// any store was loaded.
int kept_locale_index();

} // namespace tw::settings_manager

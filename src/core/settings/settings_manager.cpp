// The settings store.
#include "core/settings/current_locale.h"

namespace tw::settings_manager {

int current_locale_index()
{
    return 0;
}

} // namespace tw::settings_manager

// Parking and removal of the launcher executable replaced by a self-update.
#pragma once

namespace tw::update_launcher_utils {

// Deletes the launcher copy parked by an earlier self-update; never fails.
void remove_old_launcher();

} // namespace tw::update_launcher_utils

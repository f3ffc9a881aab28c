// The lock that marks this user's running launcher. The system drops it with the process, however the
// process ends, so it cannot go stale as a file can.
#pragma once

#include <filesystem>
#include <string>

namespace tw::platform {

enum class InstanceLock
{
    taken,       // this process holds it now
    held,        // another process holds it
    unavailable, // it could not be made (the folder is not writable, ...)
};

// Takes the lock `name` of `folder` (Linux: an exclusive flock on the file `folder`/`name`; Windows: a
// named mutex of the session, "Local\" + `name`, the user's SID and the folder's hash, owned by the user
// and existing while any process has it open; another user's mutex of that name counts as no lock) and
// keeps it for the rest of this process's life. With `wait_if_held`, a lock held by
// another process is taken as soon as that process lets it go (a restarted launcher beside the one
// that is closing).
InstanceLock take_instance_lock(const std::filesystem::path& folder, const std::string& name,
                                bool wait_if_held);

} // namespace tw::platform

// The desktop session's request to end the program (Linux: SIGTERM, SIGINT, SIGHUP), turned into a
// readable file descriptor that an event loop can watch, so the program ends through its own close
// rules instead of dying with its children and transfers mid-way.
#pragma once

namespace tw::platform {

// Installs the handlers once and returns the descriptor that becomes readable when a request
// arrived; -1 where the system asks differently (Windows closes the windows itself).
int termination_request_fd();

// Reads the pending requests, so the descriptor is quiet again.
void clear_termination_requests();

} // namespace tw::platform

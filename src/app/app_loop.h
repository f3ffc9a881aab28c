// The launcher's Qt application: created, configured and run once per process.
#pragma once

namespace tw::app {

// Steps of the application start; returns the event loop's result, -1 when the executable could not
// take its proper name, -2 when the main window could not be built. The application, the window and
// the services outlive the call until end_app(): the single-instance guard releases the pid file as
// soon as the loop has returned, before anything is torn down.
int app_loop(int& argc, char** argv);

// Tears down what app_loop left, within the time the close allows; when something still runs after
// it, the process ends here (status 0) without waiting for it. Does nothing when app_loop never ran.
void end_app();

} // namespace tw::app

// The launcher's Qt application: created, configured and run once per process.
#pragma once

namespace tw::app {

// Steps of the application start; returns the event loop's result, -1 when the executable could not
// take its proper name, -2 when the main window could not be built.
int app_loop(int& argc, char** argv);

} // namespace tw::app

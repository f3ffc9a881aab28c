/*
 * Signal handlers write a byte into a pipe whose read end the event loop watches; clearing drains
 * it.
 */
#include "platform/termination_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

namespace tw::platform {
namespace {

int g_pipe[2] = {-1, -1};

extern "C" void on_termination_signal(int)
{
    // write() may change errno under the interrupted code.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

int termination_request_fd()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Non-blocking, so a full pipe cannot hang the handler and draining stops once it is
        // empty.
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            // Without a pipe no handler is installed, and the signals keep their dispositions.
            g_pipe[0] = g_pipe[1] = -1;
            return;
        }
        struct sigaction action
        {};
        action.sa_handler = on_termination_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int number : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(number, &action, nullptr);
    });
    return g_pipe[0];
}

void clear_termination_requests()
{
    if (g_pipe[0] < 0)
        return;
    char buffer[64];
    while (::read(g_pipe[0], buffer, sizeof(buffer)) > 0) {
    }
}

} // namespace tw::platform

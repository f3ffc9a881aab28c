// Runs a job under the application's wait cursor; a failing job is logged, not passed on.
#pragma once

#include <functional>
#include <optional>

namespace tw::threads {

// The GUI's cursor switch. Either may be empty (no GUI: the job just runs).
struct CursorHooks
{
    std::function<void()> set_wait;
    std::function<void()> restore;
};

// Runs `job` between `hooks.set_wait` and `hooks.restore` (restored also when the job fails). A
// failure is logged as an error and swallowed; the result is then no value.
template <class T> std::optional<T> wait_cursor(const std::function<T()>& job, const CursorHooks& hooks = {});
bool wait_cursor(const std::function<void()>& job, const CursorHooks& hooks = {});

namespace detail {
// Runs the job under the hooks; false after a logged failure.
bool run_under_wait_cursor(const std::function<void()>& job, const CursorHooks& hooks);
} // namespace detail

template <class T> std::optional<T> wait_cursor(const std::function<T()>& job, const CursorHooks& hooks)
{
    std::optional<T> result;
    detail::run_under_wait_cursor([&] { result.emplace(job()); }, hooks);
    return result;
}

} // namespace tw::threads

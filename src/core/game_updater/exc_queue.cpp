// The error queue: a small locked FIFO with a timed read.
#include "core/game_updater/exc_queue.h"

namespace tw::game_updater {

// Names pass between threads through one deque under one mutex, and the closed flag turns new ones
// away until a reset. Closing does not discard what is queued: get still hands those names out and
// gives no value once the deque is empty.
void ExcQueue::put(std::string filename)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_names.push_back(std::move(filename));
    }
    // Notified after the lock is released, so a woken reader can take the mutex at once.
    m_changed.notify_all();
}

std::optional<std::string> ExcQueue::get(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, timeout, [this] { return m_closed || !m_names.empty(); }) ||
        m_names.empty())
        return std::nullopt;
    auto name = std::move(m_names.front());
    m_names.pop_front();
    return name;
}

void ExcQueue::reset()
{
    std::lock_guard lock(m_mutex);
    m_names.clear();
    m_closed = false;
}

void ExcQueue::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

} // namespace tw::game_updater

// The launcher's end of the worker's error queue: file names of denied accesses, oldest first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace tw::game_updater {

class ExcQueue
{
public:
    void put(std::string filename);
    // The oldest name, waiting up to `timeout` for one; no value when none came or the queue is closed.
    std::optional<std::string> get(std::chrono::milliseconds timeout);
    // Empties and reopens the queue for a new run.
    void reset();
    // Later puts are dropped and waiting readers return at once.
    void close();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_names;
    bool m_closed = false;
};

} // namespace tw::game_updater

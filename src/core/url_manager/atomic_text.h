// A text shared between threads: every read sees a whole value written by one store.
#pragma once

#include <mutex>
#include <string>

namespace tw::url_manager {

class AtomicText
{
public:
    std::string load() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void store(std::string value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_mutex;
    std::string m_value;
};

} // namespace tw::url_manager

/*
 * Hashes queued pieces in order on one thread. add() queues a pointer and size, run() works
 * through them, and wait_pending() watches the queue shrink. One condition variable signals new
 * work, finished pieces and the stop alike.
 */
#include "core/common/background_md5.h"

namespace tw::common {

BackgroundMd5::BackgroundMd5() : m_thread([this] { run(); }) {}

BackgroundMd5::~BackgroundMd5()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void BackgroundMd5::add(const void* data, std::size_t size)
{
    if (size == 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_pieces.push_back({data, size});
    }
    m_changed.notify_all();
}

void BackgroundMd5::wait_pending(std::size_t count)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_pieces.size() <= count; });
}

std::string BackgroundMd5::finish()
{
    wait_pending(0);
    return m_md5.finish();
}

void BackgroundMd5::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_pieces.empty(); });
        if (m_stop)
            return;
        const Piece piece = m_pieces.front();
        // Hashing runs unlocked so add() is not held up; the piece stays queued until done, so
        // finish() cannot touch m_md5 during update().
        lock.unlock();
        m_md5.update(piece.data, piece.size);
        lock.lock();
        m_pieces.pop_front();
        m_changed.notify_all();
    }
}

} // namespace tw::common

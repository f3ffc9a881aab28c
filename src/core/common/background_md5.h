// MD5 of bytes produced in pieces, computed on a thread of its own: the producer (an extraction, a
// patch) goes on with its next piece while the digest catches up, so on two cores the digest no longer
// adds to the time of the work that produces the bytes.
#pragma once

#include "core/common/digests.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tw::common {

class BackgroundMd5
{
public:
    BackgroundMd5();
    // Ends the thread; pieces not hashed yet are dropped. Must run before the memory they lie in is freed.
    ~BackgroundMd5();
    BackgroundMd5(const BackgroundMd5&) = delete;
    BackgroundMd5& operator=(const BackgroundMd5&) = delete;

    // Hashes `size` bytes at `data` after every piece given before. They are read later, on the digest's
    // thread, so they must stay as they are until wait_pending() has let them go.
    void add(const void* data, std::size_t size);
    // Waits until at most `count` pieces are left to hash. A producer that fills its buffers in turn
    // calls it before it overwrites the oldest one.
    void wait_pending(std::size_t count);
    // 32 lowercase hexadecimal digits of every byte given, once all are hashed; starts over.
    std::string finish();

private:
    struct Piece
    {
        const void* data;
        std::size_t size;
    };

    void run();

    Md5Stream m_md5; // used by the thread while pieces are pending, by finish() when none are
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Piece> m_pieces; // the front one is being hashed
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace tw::common

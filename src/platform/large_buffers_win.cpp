// Windows: large pages need the "Lock pages in memory" privilege, which a player's account does not
// have, so the buffer is plain aligned memory.
#include "platform/large_buffers.h"

#include <new>

namespace tw::platform {

void* allocate_large_buffer(std::size_t size)
{
    return ::operator new (size, std::align_val_t{LARGE_BUFFER_SIZE});
}

void free_large_buffer(void* data, std::size_t /*size*/) noexcept
{
    // The unsized form: clang leaves sized deallocation off by default.
    ::operator delete (data, std::align_val_t{LARGE_BUFFER_SIZE});
}

} // namespace tw::platform

// Linux: transparent huge pages, which the usual "madvise" setting grants only to memory that asks.
#include "platform/large_buffers.h"

#include <sys/mman.h>

#include <new>

namespace tw::platform {

void* allocate_large_buffer(std::size_t size)
{
    void* data = ::operator new (size, std::align_val_t{LARGE_BUFFER_SIZE});
    // Advice only: without huge pages the buffer works the same, page by page.
    ::madvise(data, size, MADV_HUGEPAGE);
    return data;
}

void free_large_buffer(void* data, std::size_t /*size*/) noexcept
{
    // The unsized form: clang leaves sized deallocation off by default.
    ::operator delete (data, std::align_val_t{LARGE_BUFFER_SIZE});
}

} // namespace tw::platform

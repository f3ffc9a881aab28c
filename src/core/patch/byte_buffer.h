// A byte vector that leaves new elements uninitialised, so large decode buffers are not zeroed first, and
// takes its memory in large pages when it is large: a patch fills windows of 64 MiB at once.
#pragma once

#include "platform/large_buffers.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tw::patch {

template <class T> struct DefaultInitAllocator : std::allocator<T>
{
    template <class U> struct rebind
    {
        using other = DefaultInitAllocator<U>;
    };

    DefaultInitAllocator() noexcept = default;
    template <class U> DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    T* allocate(std::size_t count)
    {
        if (count * sizeof(T) < platform::LARGE_BUFFER_SIZE)
            return std::allocator<T>::allocate(count);
        return static_cast<T*>(platform::allocate_large_buffer(count * sizeof(T)));
    }
    void deallocate(T* data, std::size_t count) noexcept
    {
        if (count * sizeof(T) < platform::LARGE_BUFFER_SIZE)
            std::allocator<T>::deallocate(data, count);
        else
            platform::free_large_buffer(data, count * sizeof(T));
    }

    template <class U> void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args> void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

using ByteBuffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

} // namespace tw::patch

// An allocator whose vectors leave new elements uninitialised on a resize: a block that is about
// to be written whole (a file read into it, a picture loaded into a texture level) is not
// zero-filled first, which for a large one would only touch its pages twice.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace Kestrivane::Platform {

template <typename T>
struct NoFillAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = NoFillAllocator<U>;
    };
    NoFillAllocator() = default;
    template <typename U>
    NoFillAllocator(const NoFillAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

} // namespace Kestrivane::Platform

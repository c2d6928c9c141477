// The importers' large arrays: blocks that a freed object leaves for the next object's arrays
// (see ImportBlocks.cpp), so that loading an object again, or one of the same size, finds its
// arrays' pages already there instead of growing the heap.
#pragma once

#include <cstddef>
#include <new>

namespace Kestrivane::Core {

// A block of at least bytes, 16-byte aligned; contents undefined (a kept mapping holds what it
// held, or zeros); null when there is no memory.
void* ImportBlockNew(size_t bytes);
// The usable bytes of a block (0 for null).
size_t ImportBlockCapacity(void* block);
// Frees a block of ImportBlockNew; null does nothing.
void ImportBlockFree(void* block);

// A standard allocator over these blocks, for a reader's vector of large records.
template <typename T>
struct ImportBlockAllocator {
    using value_type = T;
    ImportBlockAllocator() = default;
    template <typename U>
    ImportBlockAllocator(const ImportBlockAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t count)
    {
        if (count > size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        void* block = ImportBlockNew(count * sizeof(T));
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) noexcept { ImportBlockFree(block); }
    template <typename U>
    bool operator==(const ImportBlockAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const ImportBlockAllocator<U>&) const noexcept
    {
        return false;
    }
};

} // namespace Kestrivane::Core

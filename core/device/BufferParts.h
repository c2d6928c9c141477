// Pieces that the index and vertex buffers share: the Direct3D buffer with its lock state, and
// the write cursor of the static (appending) and dynamic (ring) kinds.
#pragma once

#include "platform/gpu/D3d9.h"

namespace Kestrivane::Core {

// One Direct3D vertex or index buffer and whether it is locked; null when released.
template <class Buffer>
class DeviceBufferHandle {
public:
    DeviceBufferHandle() = default;
    DeviceBufferHandle(const DeviceBufferHandle&) = delete;
    DeviceBufferHandle& operator=(const DeviceBufferHandle&) = delete;
    ~DeviceBufferHandle() { Release(); }

    Buffer* Get() const { return mpBuffer; }
    void Set(Buffer* buffer)
    {
        Release();
        mpBuffer = buffer;
    }
    void Unlock()
    {
        if (mLocked && mpBuffer)
            mpBuffer->Unlock();
        mLocked = false;
    }
    void Release()
    {
        Unlock();
        if (mpBuffer) {
            mpBuffer->Release();
            mpBuffer = nullptr;
        }
    }
    // bytes from offset; null when the lock fails.
    void* Lock(unsigned offset, unsigned bytes, DWORD flags)
    {
        void* data = nullptr;
        if (mpBuffer == nullptr || FAILED(mpBuffer->Lock(offset, bytes, &data, flags)) || data == nullptr)
            return nullptr;
        mLocked = true;
        return data;
    }
    bool IsLocked() const { return mLocked; }

private:
    Buffer* mpBuffer = nullptr;
    bool mLocked = false;
};

// Where the next lock of a buffer begins, in elements.
struct BufferCursor {
    unsigned Capacity = 0;
    unsigned Position = 0; // the next free element
    bool Restart = true;   // dynamic: the next lock discards and starts at 0

    // Static buffers append: the lock flags (0), or false when count does not fit after the
    // elements written.
    bool Append(unsigned count) const { return count <= Capacity && count <= Capacity - Position; }
    // Dynamic buffers are rings: no-overwrite while count fits, else a discard from 0.
    DWORD Ring(unsigned count)
    {
        if (Restart || count > Capacity - Position) {
            Restart = false;
            Position = 0;
            return D3DLOCK_DISCARD;
        }
        return D3DLOCK_NOOVERWRITE;
    }
    // After a successful lock: first element of the lock; the cursor moves past it.
    unsigned Advance(unsigned count)
    {
        const unsigned first = Position;
        Position += count;
        return first;
    }
};

} // namespace Kestrivane::Core

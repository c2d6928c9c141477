// 16-bit index buffers of the scene library: a static one filled once by appending and a dynamic
// one refilled every frame as a ring. Each keeps its description, so that it can release its
// Direct3D buffer before a device reset and create it again afterwards. They go through the
// device of RenderDevice::GetInstance. No log lines: failures are false or null results.
#pragma once

#include "core/device/BufferParts.h"
#include "platform/gpu/D3d9.h"

namespace Kestrivane::Core {

class IndexBuffer {
public:
    // Lock(capacity, first) for the whole capacity.
    virtual unsigned short* Lock();
    // count indices; first receives the index where they start. Null when they do not fit or
    // the buffer is released.
    virtual unsigned short* Lock(const unsigned int& count, unsigned int& first) = 0;
    virtual void Unlock() = 0;
    virtual IDirect3DIndexBuffer9* GetIndexBuffer() = 0;
    // The capacity in indices.
    virtual unsigned GetIndexCount() = 0;
    // Dynamic: the next Lock discards and starts at 0. Static: nothing.
    virtual void Flush() = 0;
    virtual const D3DINDEXBUFFER_DESC* GetIndexBufferDesc() = 0;
    virtual void Bind();
    // Sets the buffer as the device's indices; the argument is not used.
    virtual void Bind(unsigned int);
    // Releases the Direct3D buffer; true.
    virtual bool OnLostDevice() = 0;
    // Creates the Direct3D buffer again from the description (empty); false when that fails.
    virtual bool OnResetDevice() = 0;
    virtual ~IndexBuffer() = default;
};

// Shared part of both kinds.
class IndexBufferBase : public IndexBuffer {
public:
    using IndexBuffer::Lock;
    void Unlock() override { mBuffer.Unlock(); }
    IDirect3DIndexBuffer9* GetIndexBuffer() override { return mBuffer.Get(); }
    unsigned GetIndexCount() override { return mCursor.Capacity; }
    const D3DINDEXBUFFER_DESC* GetIndexBufferDesc() override { return &mDesc; }
    bool OnLostDevice() override;
    bool OnResetDevice() override;

protected:
    IndexBufferBase() = default;
    bool CreateBuffer(unsigned count, D3DPOOL pool, DWORD usage);
    // count indices at the cursor with flags; first receives where they start.
    unsigned short* LockAtCursor(unsigned count, DWORD flags, unsigned int& first);

    DeviceBufferHandle<IDirect3DIndexBuffer9> mBuffer;
    BufferCursor mCursor; // in indices
    D3DINDEXBUFFER_DESC mDesc;
};

class StaticIndexBuffer : public IndexBufferBase {
public:
    StaticIndexBuffer() = default;
    StaticIndexBuffer(unsigned count, D3DPOOL pool, bool writeOnly) { Create(count, pool, writeOnly); }
    // Usage D3DUSAGE_WRITEONLY when writeOnly, else 0; position 0; then OnResetDevice.
    bool Create(unsigned count, D3DPOOL pool, bool writeOnly);
    using IndexBufferBase::Lock;
    // Appends: successive locks follow each other until the buffer is full; nothing wraps.
    unsigned short* Lock(const unsigned int& count, unsigned int& first) override;
    void Flush() override {}
    // A rebuilt buffer is empty: the write position starts over so that its owner can fill it again.
    bool OnResetDevice() override;
};

class DynamicIndexBuffer : public IndexBufferBase {
public:
    DynamicIndexBuffer() = default;
    DynamicIndexBuffer(unsigned count, D3DPOOL pool, bool writeOnly) { Create(count, pool, writeOnly); }
    // Usage D3DUSAGE_DYNAMIC (and D3DUSAGE_WRITEONLY when writeOnly); restart; then OnResetDevice.
    bool Create(unsigned count, D3DPOOL pool, bool writeOnly);
    using IndexBufferBase::Lock;
    // A ring: D3DLOCK_NOOVERWRITE while the indices fit after those written, else (and after
    // Create or Flush) D3DLOCK_DISCARD from 0. A reset keeps the position: the rebuilt buffer
    // is empty, so writing on after the old indices overwrites nothing a draw still reads.
    unsigned short* Lock(const unsigned int& count, unsigned int& first) override;
    void Flush() override { mCursor.Restart = true; }
};

} // namespace Kestrivane::Core

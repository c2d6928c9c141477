// Vertex buffers of the scene library in one flexible vertex format: a static one filled once by
// appending and a dynamic one refilled every frame as a ring, with the same release-and-rebuild
// pair as the index buffers (IndexBuffer.h). No log lines.
#pragma once

#include "core/device/BufferParts.h"
#include "platform/gpu/D3d9.h"

namespace Kestrivane::Core {

class VertexBuffer {
public:
    // Lock(capacity, first) for the whole capacity.
    virtual void* Lock();
    // count vertices; first receives the vertex where they start. Null when they do not fit or
    // the buffer is released.
    virtual void* Lock(const unsigned int& count, unsigned int& first) = 0;
    virtual void Unlock() = 0;
    virtual IDirect3DVertexBuffer9* GetVertexBuffer() = 0;
    // The capacity in vertices.
    virtual unsigned GetVertexCount() = 0;
    virtual void Flush() = 0;
    virtual const D3DVERTEXBUFFER_DESC* GetVertexBufferDesc() = 0;
    // Bind(stream, stride of the format).
    virtual void Bind(unsigned int stream);
    // The device's SetStreamSource(stream, buffer, offset 0, stride).
    virtual void Bind(unsigned int stream, unsigned int stride);
    virtual bool OnLostDevice() = 0;
    virtual bool OnResetDevice() = 0;
    virtual ~VertexBuffer() = default;

    unsigned GetStride() const { return mStride; }

protected:
    unsigned mStride = 0; // bytes per vertex of the format
};

class VertexBufferBase : public VertexBuffer {
public:
    using VertexBuffer::Lock;
    void Unlock() override { mBuffer.Unlock(); }
    IDirect3DVertexBuffer9* GetVertexBuffer() override { return mBuffer.Get(); }
    unsigned GetVertexCount() override { return mCursor.Capacity; }
    const D3DVERTEXBUFFER_DESC* GetVertexBufferDesc() override { return &mDesc; }
    bool OnLostDevice() override;
    bool OnResetDevice() override;

protected:
    VertexBufferBase() = default;
    bool CreateBuffer(unsigned long fvf, unsigned count, D3DPOOL pool, DWORD usage);
    void* LockAtCursor(unsigned count, DWORD flags, unsigned int& first);

    DeviceBufferHandle<IDirect3DVertexBuffer9> mBuffer;
    D3DVERTEXBUFFER_DESC mDesc;
    BufferCursor mCursor; // in vertices
};

class StaticVertexBuffer : public VertexBufferBase {
public:
    StaticVertexBuffer() = default;
    StaticVertexBuffer(const unsigned long& fvf, const unsigned int& count, D3DPOOL pool, bool writeOnly, bool points)
    {
        Create(fvf, count, pool, writeOnly, points);
    }
    // Stride from the FVF; usage D3DUSAGE_WRITEONLY when writeOnly, plus D3DUSAGE_POINTS when
    // points; position 0; then OnResetDevice.
    bool Create(const unsigned long& fvf, const unsigned int& count, D3DPOOL pool, bool writeOnly, bool points);
    using VertexBufferBase::Lock;
    void* Lock(const unsigned int& count, unsigned int& first) override;
    void Flush() override {}
    // A rebuilt buffer is empty: the write position starts over.
    bool OnResetDevice() override;
};

class DynamicVertexBuffer : public VertexBufferBase {
public:
    DynamicVertexBuffer() = default;
    DynamicVertexBuffer(const unsigned long& fvf, const unsigned int& count, D3DPOOL pool, bool writeOnly, bool points)
    {
        Create(fvf, count, pool, writeOnly, points);
    }
    bool Create(const unsigned long& fvf, const unsigned int& count, D3DPOOL pool, bool writeOnly, bool points);
    using VertexBufferBase::Lock;
    // A ring as DynamicIndexBuffer's; a reset keeps the position.
    void* Lock(const unsigned int& count, unsigned int& first) override;
    void Flush() override { mCursor.Restart = true; }
};

} // namespace Kestrivane::Core

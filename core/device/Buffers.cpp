// Static and dynamic vertex and index buffers.
#include "core/device/IndexBuffer.h"
#include "core/device/RenderDevice.h"
#include "core/device/VertexBuffer.h"
#include "platform/gpu/D3dxTexture.h"

#include <cstdint>

namespace Kestrivane::Core {

namespace {

IDirect3DDevice9* Device()
{
    RenderDevice* render = RenderDevice::GetInstance();
    return render ? render->GetDirect3DDevice() : nullptr;
}

constexpr unsigned IndexBytes = 2; // indices are always 16-bit

} // namespace

// Index buffers ------------------------------------------------------------------------------------

unsigned short* IndexBuffer::Lock()
{
    unsigned first = 0;
    const unsigned count = GetIndexCount();
    return Lock(count, first);
}

void IndexBuffer::Bind()
{
    Bind(0);
}

void IndexBuffer::Bind(unsigned int)
{
    if (IDirect3DDevice9* device = Device())
        device->SetIndices(GetIndexBuffer());
}

bool IndexBufferBase::CreateBuffer(unsigned count, D3DPOOL pool, DWORD usage)
{
    mBuffer.Release();
    mCursor = BufferCursor{count, 0, true};
    mDesc = D3DINDEXBUFFER_DESC();
    mDesc.Format = D3DFMT_INDEX16;
    mDesc.Type = D3DRTYPE_INDEXBUFFER;
    mDesc.Usage = usage;
    mDesc.Pool = pool;
    mDesc.Size = count <= UINT32_MAX / IndexBytes ? count * IndexBytes : 0;
    return OnResetDevice();
}

bool IndexBufferBase::OnLostDevice()
{
    mBuffer.Release();
    return true;
}

bool IndexBufferBase::OnResetDevice()
{
    IDirect3DDevice9* device = Device();
    mBuffer.Release();
    IDirect3DIndexBuffer9* buffer = nullptr;
    if (device == nullptr || mDesc.Size == 0 ||
        FAILED(device->CreateIndexBuffer(mDesc.Size, mDesc.Usage, mDesc.Format, mDesc.Pool, &buffer, nullptr)))
        return false;
    mBuffer.Set(buffer);
    return buffer != nullptr;
}

unsigned short* IndexBufferBase::LockAtCursor(unsigned count, DWORD flags, unsigned int& first)
{
    auto* data = static_cast<unsigned short*>(mBuffer.Lock(mCursor.Position * IndexBytes, count * IndexBytes, flags));
    if (data != nullptr)
        first = mCursor.Advance(count);
    return data;
}

bool StaticIndexBuffer::Create(unsigned count, D3DPOOL pool, bool writeOnly)
{
    return CreateBuffer(count, pool, writeOnly ? D3DUSAGE_WRITEONLY : 0);
}

unsigned short* StaticIndexBuffer::Lock(const unsigned int& count, unsigned int& first)
{
    first = 0;
    if (mBuffer.Get() == nullptr || mBuffer.IsLocked() || !mCursor.Append(count))
        return nullptr;
    return LockAtCursor(count, 0, first);
}

bool StaticIndexBuffer::OnResetDevice()
{
    mCursor.Position = 0;
    return IndexBufferBase::OnResetDevice();
}

bool DynamicIndexBuffer::Create(unsigned count, D3DPOOL pool, bool writeOnly)
{
    return CreateBuffer(count, pool, D3DUSAGE_DYNAMIC | (writeOnly ? D3DUSAGE_WRITEONLY : 0));
}

unsigned short* DynamicIndexBuffer::Lock(const unsigned int& count, unsigned int& first)
{
    first = 0;
    if (count > mCursor.Capacity || mBuffer.Get() == nullptr || mBuffer.IsLocked())
        return nullptr;
    return LockAtCursor(count, mCursor.Ring(count), first);
}

// Vertex buffers ---------------------------------------------------------------------------------

void* VertexBuffer::Lock()
{
    unsigned first = 0;
    const unsigned count = GetVertexCount();
    return Lock(count, first);
}

void VertexBuffer::Bind(unsigned int stream)
{
    Bind(stream, mStride);
}

void VertexBuffer::Bind(unsigned int stream, unsigned int stride)
{
    if (IDirect3DDevice9* device = Device())
        device->SetStreamSource(stream, GetVertexBuffer(), 0, stride);
}

bool VertexBufferBase::CreateBuffer(unsigned long fvf, unsigned count, D3DPOOL pool, DWORD usage)
{
    mBuffer.Release();
    mStride = D3DXGetFVFVertexSize(DWORD(fvf));
    mCursor = BufferCursor{count, 0, true};
    mDesc = D3DVERTEXBUFFER_DESC();
    mDesc.Format = D3DFMT_VERTEXDATA;
    mDesc.Type = D3DRTYPE_VERTEXBUFFER;
    mDesc.Usage = usage;
    mDesc.Pool = pool;
    mDesc.FVF = DWORD(fvf);
    // An invalid format or a size beyond 32 bits leaves the size 0, which creates nothing.
    mDesc.Size = mStride != 0 && count <= UINT32_MAX / mStride ? mStride * count : 0;
    return OnResetDevice();
}

bool VertexBufferBase::OnLostDevice()
{
    mBuffer.Release();
    return true;
}

bool VertexBufferBase::OnResetDevice()
{
    IDirect3DDevice9* device = Device();
    mBuffer.Release();
    IDirect3DVertexBuffer9* buffer = nullptr;
    if (device == nullptr || mDesc.Size == 0 ||
        FAILED(device->CreateVertexBuffer(mDesc.Size, mDesc.Usage, mDesc.FVF, mDesc.Pool, &buffer, nullptr)))
        return false;
    mBuffer.Set(buffer);
    return buffer != nullptr;
}

void* VertexBufferBase::LockAtCursor(unsigned count, DWORD flags, unsigned int& first)
{
    void* data = mBuffer.Lock(mCursor.Position * mStride, count * mStride, flags);
    if (data != nullptr)
        first = mCursor.Advance(count);
    return data;
}

bool StaticVertexBuffer::Create(const unsigned long& fvf, const unsigned int& count, D3DPOOL pool, bool writeOnly,
                                bool points)
{
    return CreateBuffer(fvf, count, pool, (writeOnly ? D3DUSAGE_WRITEONLY : 0) | (points ? D3DUSAGE_POINTS : 0));
}

void* StaticVertexBuffer::Lock(const unsigned int& count, unsigned int& first)
{
    first = 0;
    if (mBuffer.Get() == nullptr || mBuffer.IsLocked() || !mCursor.Append(count))
        return nullptr;
    return LockAtCursor(count, 0, first);
}

bool StaticVertexBuffer::OnResetDevice()
{
    mCursor.Position = 0;
    return VertexBufferBase::OnResetDevice();
}

bool DynamicVertexBuffer::Create(const unsigned long& fvf, const unsigned int& count, D3DPOOL pool, bool writeOnly,
                                 bool points)
{
    return CreateBuffer(fvf, count, pool,
                        D3DUSAGE_DYNAMIC | (writeOnly ? D3DUSAGE_WRITEONLY : 0) | (points ? D3DUSAGE_POINTS : 0));
}

void* DynamicVertexBuffer::Lock(const unsigned int& count, unsigned int& first)
{
    first = 0;
    if (count > mCursor.Capacity || mBuffer.Get() == nullptr || mBuffer.IsLocked())
        return nullptr;
    return LockAtCursor(count, mCursor.Ring(count), first);
}

} // namespace Kestrivane::Core

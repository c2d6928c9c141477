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

IndexBufferBase::~IndexBufferBase()
{
    Unlock();
    if (mpBuffer)
        mpBuffer->Release();
}

void IndexBufferBase::Unlock()
{
    if (mLocked && mpBuffer)
        mpBuffer->Unlock();
    mLocked = false;
}

bool IndexBufferBase::CreateBuffer(unsigned count, D3DPOOL pool, DWORD usage)
{
    OnLostDevice();
    mCapacity = count;
    mDesc = D3DINDEXBUFFER_DESC();
    mDesc.Format = D3DFMT_INDEX16;
    mDesc.Type = D3DRTYPE_INDEXBUFFER;
    mDesc.Usage = usage;
    mDesc.Pool = pool;
    mDesc.Size = count <= UINT32_MAX / IndexBytes ? count * IndexBytes : 0;
    mPosition = 0;
    mLocked = false;
    return OnResetDevice();
}

bool IndexBufferBase::OnLostDevice()
{
    Unlock();
    if (mpBuffer) {
        mpBuffer->Release();
        mpBuffer = nullptr;
    }
    return true;
}

bool IndexBufferBase::OnResetDevice()
{
    IDirect3DDevice9* device = Device();
    if (device == nullptr || mDesc.Size == 0)
        return false;
    if (mpBuffer) {
        mpBuffer->Release();
        mpBuffer = nullptr;
    }
    IDirect3DIndexBuffer9* buffer = nullptr;
    if (FAILED(device->CreateIndexBuffer(mDesc.Size, mDesc.Usage, mDesc.Format, mDesc.Pool, &buffer, nullptr)) ||
        buffer == nullptr)
        return false;
    mpBuffer = buffer;
    return true;
}

unsigned short* IndexBufferBase::LockRange(unsigned count, DWORD flags)
{
    void* data = nullptr;
    if (FAILED(mpBuffer->Lock(mPosition * IndexBytes, count * IndexBytes, &data, flags)) || data == nullptr)
        return nullptr;
    mLocked = true;
    return static_cast<unsigned short*>(data);
}

bool StaticIndexBuffer::Create(unsigned count, D3DPOOL pool, bool writeOnly)
{
    return CreateBuffer(count, pool, writeOnly ? D3DUSAGE_WRITEONLY : 0);
}

unsigned short* StaticIndexBuffer::Lock(const unsigned int& count, unsigned int& first)
{
    first = 0;
    if (count > mCapacity || mpBuffer == nullptr || mLocked || count > mCapacity - mPosition)
        return nullptr;
    unsigned short* data = LockRange(count, 0);
    if (data == nullptr)
        return nullptr;
    first = mPosition;
    mPosition += count;
    return data;
}

bool StaticIndexBuffer::OnResetDevice()
{
    mPosition = 0;
    return IndexBufferBase::OnResetDevice();
}

bool DynamicIndexBuffer::Create(unsigned count, D3DPOOL pool, bool writeOnly)
{
    mRestart = true;
    return CreateBuffer(count, pool, D3DUSAGE_DYNAMIC | (writeOnly ? D3DUSAGE_WRITEONLY : 0));
}

unsigned short* DynamicIndexBuffer::Lock(const unsigned int& count, unsigned int& first)
{
    first = 0;
    if (count > mCapacity || mpBuffer == nullptr || mLocked)
        return nullptr;
    DWORD flags = D3DLOCK_NOOVERWRITE;
    if (mRestart || count > mCapacity - mPosition) {
        mRestart = false;
        mPosition = 0;
        flags = D3DLOCK_DISCARD;
    }
    unsigned short* data = LockRange(count, flags);
    if (data == nullptr)
        return nullptr;
    first = mPosition;
    mPosition += count;
    return data;
}

bool DynamicIndexBuffer::OnResetDevice()
{
    mRestart = true;
    return IndexBufferBase::OnResetDevice();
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

VertexBufferBase::~VertexBufferBase()
{
    Unlock();
    if (mpBuffer)
        mpBuffer->Release();
}

void VertexBufferBase::Unlock()
{
    if (mLocked && mpBuffer)
        mpBuffer->Unlock();
    mLocked = false;
}

bool VertexBufferBase::CreateBuffer(unsigned long fvf, unsigned count, D3DPOOL pool, DWORD usage)
{
    OnLostDevice();
    mStride = D3DXGetFVFVertexSize(DWORD(fvf));
    mCapacity = count;
    mDesc = D3DVERTEXBUFFER_DESC();
    mDesc.Format = D3DFMT_VERTEXDATA;
    mDesc.Type = D3DRTYPE_VERTEXBUFFER;
    mDesc.Usage = usage;
    mDesc.Pool = pool;
    mDesc.FVF = DWORD(fvf);
    // An invalid format or a size beyond 32 bits leaves the size 0, which creates nothing.
    mDesc.Size = mStride != 0 && count <= UINT32_MAX / mStride ? mStride * count : 0;
    mPosition = 0;
    mLocked = false;
    return OnResetDevice();
}

bool VertexBufferBase::OnLostDevice()
{
    Unlock();
    if (mpBuffer) {
        mpBuffer->Release();
        mpBuffer = nullptr;
    }
    return true;
}

bool VertexBufferBase::OnResetDevice()
{
    IDirect3DDevice9* device = Device();
    if (device == nullptr || mDesc.Size == 0)
        return false;
    if (mpBuffer) {
        mpBuffer->Release();
        mpBuffer = nullptr;
    }
    IDirect3DVertexBuffer9* buffer = nullptr;
    if (FAILED(device->CreateVertexBuffer(mDesc.Size, mDesc.Usage, mDesc.FVF, mDesc.Pool, &buffer, nullptr)) ||
        buffer == nullptr)
        return false;
    mpBuffer = buffer;
    return true;
}

void* VertexBufferBase::LockRange(unsigned count, DWORD flags)
{
    void* data = nullptr;
    if (FAILED(mpBuffer->Lock(mPosition * mStride, count * mStride, &data, flags)) || data == nullptr)
        return nullptr;
    mLocked = true;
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
    if (count > mCapacity || mpBuffer == nullptr || mLocked || count > mCapacity - mPosition)
        return nullptr;
    void* data = LockRange(count, 0);
    if (data == nullptr)
        return nullptr;
    first = mPosition;
    mPosition += count;
    return data;
}

bool StaticVertexBuffer::OnResetDevice()
{
    mPosition = 0;
    return VertexBufferBase::OnResetDevice();
}

bool DynamicVertexBuffer::Create(const unsigned long& fvf, const unsigned int& count, D3DPOOL pool, bool writeOnly,
                                 bool points)
{
    mRestart = true;
    return CreateBuffer(fvf, count, pool,
                        D3DUSAGE_DYNAMIC | (writeOnly ? D3DUSAGE_WRITEONLY : 0) | (points ? D3DUSAGE_POINTS : 0));
}

void* DynamicVertexBuffer::Lock(const unsigned int& count, unsigned int& first)
{
    first = 0;
    if (count > mCapacity || mpBuffer == nullptr || mLocked)
        return nullptr;
    DWORD flags = D3DLOCK_NOOVERWRITE;
    if (mRestart || count > mCapacity - mPosition) {
        mRestart = false;
        mPosition = 0;
        flags = D3DLOCK_DISCARD;
    }
    void* data = LockRange(count, flags);
    if (data == nullptr)
        return nullptr;
    first = mPosition;
    mPosition += count;
    return data;
}

bool DynamicVertexBuffer::OnResetDevice()
{
    mRestart = true;
    return VertexBufferBase::OnResetDevice();
}

} // namespace Kestrivane::Core

// Shared device behaviour: object lifetime, CPU copies, state storage with Direct3D's defaults,
// validation of every call, the default-pool list and the device-loss fault.
//
// [SECTION] Objects
// [SECTION] Texture storage and surfaces
// [SECTION] Textures
// [SECTION] Buffers, declarations, shaders
// [SECTION] Device: lifetime, reset, present
// [SECTION] Device: resource creation and copies
// [SECTION] Device: state
// [SECTION] Device: drawing
#include "platform/gpu/DeviceBase.h"

#include "platform/gpu/D3dxTexture.h"
#include "platform/gpu/GlFixedFunction.h"
#include "platform/gpu/GpuFaults.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <type_traits>

namespace Kestrivane::Platform {

// Callers of RECORD build no argument list unless mLogCalls is set, so a disabled log costs only
// one test per call. The do/while(0) wrapper makes the macro a single statement, which keeps it
// correct after an unbraced if. The DeviceBase definition of Record further down ignores
// everything it is given.
#define RECORD(...)                                                                                                    \
    do {                                                                                                               \
        if (mLogCalls)                                                                                                 \
            Record(__VA_ARGS__);                                                                                       \
    } while (0)

namespace {

// Render states hold every value as a DWORD, so float states such as FOGEND and POINTSIZE are
// stored as their raw bit pattern. For example, 1.0f becomes 0x3F800000. memcpy does the
// conversion without breaking the aliasing rules that a pointer cast would break.
DWORD FloatBits(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Counts mip levels by halving every edge, clamped at 1, until all edges are 1; level 0 counts as
// one. For example, 256 x 64 goes 128x32, 64x16, 32x8, 16x4, 8x2, 4x1, 2x1, 1x1, which gives 9
// levels. A shorter edge stays at 1 while the longer edge keeps halving.
UINT FullMipChain(UINT width, UINT height, UINT depth = 1)
{
    UINT levels = 1;
    while (width > 1 || height > 1 || depth > 1) {
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
        depth = std::max(1u, depth / 2);
        ++levels;
    }
    return levels;
}

} // namespace

// [SECTION] Objects ---------------------------------------------------------------------------

GpuObject::GpuObject(DeviceBase* device, GpuObjectKind kind, D3DPOOL pool) : mpDevice(device), mKind(kind), mPool(pool)
{
}

GpuObject::~GpuObject() = default;

// Counts caller references. On the step from 0 to 1 the object takes a device reference again. For
// a default-pool object it also reports itself live, which is what Reset checks before it refuses
// to run.
ULONG GpuObject::AddRefObject()
{
    if (mRefs++ == 0) {
        // The first caller reference since the object was device-only: it holds the device again.
        mpDevice->AddRef();
        if (mPool == D3DPOOL_DEFAULT)
            mpDevice->DefaultObjectLive(true);
    }
    return mRefs;
}

// Undoes AddRefObject. On the last caller reference it reports a default-pool object as no longer
// live and releases its device reference. The object itself is deleted here only when no device
// binding holds it; otherwise Unbind deletes it once the last binding goes.
ULONG GpuObject::ReleaseObject()
{
    if (mRefs == 0)
        return 0; // a release too many: ignored rather than freeing twice
    const ULONG refs = --mRefs;
    if (refs == 0) {
        // The device pointer is copied out first because delete this on the next lines ends the
        // object, and mpDevice with it.
        DeviceBase* device = mpDevice;
        if (mPool == D3DPOOL_DEFAULT)
            device->DefaultObjectLive(false);
        if (mBindings == 0)
            delete this;
        // The device is released last, after the object is gone. This Release may be the device's
        // last one and tear the whole device down.
        device->Release();
    }
    return refs;
}

// The other half of ReleaseObject's rule: an object dies when it has neither caller references nor
// device bindings. The mBindings > 0 test keeps an extra Unbind from wrapping the count around.
void GpuObject::Unbind()
{
    if (mBindings > 0 && --mBindings == 0 && mRefs == 0)
        delete this;
}

// [SECTION] Texture storage and surfaces ------------------------------------------------------

bool TextureStore::IsDepthFormat() const
{
    // Depth formats get a fixed 4 bytes per pixel in Allocate, whatever GpuFormatBytes says of
    // them. Creation of depth targets also relies on this list to accept or refuse a format.
    switch (Format) {
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_D32:
    case D3DFMT_D15S1:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D16:
    case D3DFMT_D32F_LOCKABLE:
    case D3DFMT_D24FS8:
        return true;
    default:
        return false;
    }
}

// Builds the table of Faces x Levels entries, halving each edge down the chain. Each row is width
// x bytes with no padding. For example, 100 x 30 in a 4-byte format over 3 levels gives pitches of
// 400, 200 and 100 for sizes 100x30, 50x15 and 25x7. It fails on a zero edge or on a format with
// no byte size.
bool TextureStore::Allocate()
{
    const UINT bytes = IsDepthFormat() ? 4 : GpuFormatBytes(Format);
    if (bytes == 0 || Width == 0 || Height == 0 || Depth == 0)
        return false;
    // assign throws away any earlier table, so calling Allocate again starts from fresh, unlocked,
    // clean levels.
    LevelData.assign(size_t(Faces) * Levels, TextureLevel());
    for (UINT face = 0; face < Faces; ++face) {
        UINT w = Width, h = Height, d = Depth;
        for (UINT level = 0; level < Levels; ++level) {
            TextureLevel& l = At(face, level);
            l.Width = w;
            l.Height = h;
            l.Depth = d;
            l.Pitch = w * bytes;
            // With lazy copies the pixel vector stays empty. LevelBits creates it on first access,
            // reading it back from the back end when the level was stored.
            if (CpuBacked && !LazyCopies)
                l.Bits.assign(size_t(l.Pitch) * h * d, 0);
            w = std::max(1u, w / 2);
            h = std::max(1u, h / 2);
            d = std::max(1u, d / 2);
        }
    }
    return true;
}

void TextureStore::MarkDirty(UINT face, UINT level)
{
    At(face, level).Dirty = true;
    AnyDirty = true;
    if (level == 0 && (Usage & D3DUSAGE_AUTOGENMIPMAP))
        MipsDirty = true;
}

// A standalone surface (back buffer, depth buffer, render target or offscreen plain) owns its
// store, and mpStore points into the object itself. The caller fills in the size, format and usage
// and calls Allocate afterwards.
SurfaceImpl::SurfaceImpl(DeviceBase* device, D3DPOOL pool)
    : GpuResource(device, GpuObjectKind_Surface, pool), mpStore(&mOwnStore)
{
    mOwnStore.Type = D3DRTYPE_SURFACE;
    mOwnStore.Pool = pool;
}

// A texture's level surface shares the container's store and names one face and level of it. Its
// own count is zero because AddRef and Release go to the container. It is lockable only when the
// store has a CPU copy and is not a target.
SurfaceImpl::SurfaceImpl(DeviceBase* device, GpuObject* container, TextureStore* store, UINT face, UINT level)
    : GpuResource(device, GpuObjectKind_Surface, store->Pool), mpContainer(container), mpStore(store), mFace(face),
      mLevel(level)
{
    mRefs = 0; // counted on the container
    mLockable = store->CpuBacked && !(store->Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL));
}

// Only standalone surfaces were registered with the device. Level surfaces are deleted by their
// texture's destructor and never pass through ObjectDestroyed.
SurfaceImpl::~SurfaceImpl()
{
    if (mpContainer == nullptr)
        mpDevice->ObjectDestroyed(this);
}

// Forwarding means that holding a level surface keeps the whole texture alive, and releasing the
// surface counts against the texture.
ULONG SurfaceImpl::AddRef()
{
    return mpContainer ? mpContainer->AddRefObject() : AddRefObject();
}

ULONG SurfaceImpl::Release()
{
    return mpContainer ? mpContainer->ReleaseObject() : ReleaseObject();
}

HRESULT SurfaceImpl::GetDevice(IDirect3DDevice9** device)
{
    if (device == nullptr)
        return D3DERR_INVALIDCALL;
    mpDevice->AddRef();
    *device = mpDevice;
    return D3D_OK;
}

// Size comes from the surface's own level, so a level surface of a mip chain reports the halved
// size. MultiSampleQuality is always reported as 0.
HRESULT SurfaceImpl::GetDesc(D3DSURFACE_DESC* desc)
{
    if (desc == nullptr)
        return D3DERR_INVALIDCALL;
    const TextureLevel& level = Level();
    desc->Format = mpStore->Format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = mpStore->Usage;
    desc->Pool = mpStore->Pool;
    desc->MultiSampleType = mMultiSample;
    desc->MultiSampleQuality = 0;
    desc->Width = level.Width;
    desc->Height = level.Height;
    return D3D_OK;
}

namespace {

// Shared lock path for surfaces and for 2D and cube textures. It refuses out-of-range faces or
// levels, unlockable or GPU-only stores, a second lock of the same level, and rectangles that
// leave the level or are empty; right and bottom are exclusive. The pointer it returns is offset
// to the rectangle's corner but keeps the full level pitch. For example, left 8, top 2 on a 4-byte
// level with pitch 256 gives an offset of 2*256 + 8*4 = 544.
HRESULT LockTextureLevel(DeviceBase& device, TextureStore& store, UINT face, UINT level, D3DLOCKED_RECT* locked,
                         const RECT* rect, DWORD flags, bool lockable)
{
    if (locked == nullptr || face >= store.Faces || level >= store.Levels || !lockable || !store.CpuBacked)
        return D3DERR_INVALIDCALL;
    TextureLevel& l = store.At(face, level);
    if (l.Locked)
        return D3DERR_INVALIDCALL;
    long left = 0, top = 0;
    if (rect != nullptr) {
        if (rect->left < 0 || rect->top < 0 || rect->right > long(l.Width) || rect->bottom > long(l.Height) ||
            rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        left = rect->left;
        top = rect->top;
    }
    // Bytes per pixel are recovered from the pitch because Allocate sets pitch to width x bytes.
    // The fallback of 4 covers a zero width, which Allocate never produces.
    const UINT bytes = l.Width ? l.Pitch / l.Width : 4;
    // A lock hands out the level's pixels as they are, whole or in part, for reading or writing.
    BYTE* bits = device.LevelBits(store, face, level, (flags & D3DLOCK_READONLY) ? LevelAccess_Read : LevelAccess_Write);
    // LevelBits returns null when it cannot read a stored level back. The lock then fails, and the
    // level stays unlocked.
    if (bits == nullptr)
        return D3DERR_INVALIDCALL;
    locked->Pitch = INT(l.Pitch);
    locked->pBits = bits + size_t(top) * l.Pitch + size_t(left) * bytes;
    l.Locked = true;
    // Read-only locks leave the level clean, so nothing is uploaded for them.
    if (!(flags & D3DLOCK_READONLY))
        store.MarkDirty(face, level);
    return D3D_OK;
}

// Only clears the lock flag: dirtiness was already recorded when the lock was taken. Unlocking a
// level that is not locked fails.
HRESULT UnlockTextureLevel(TextureStore& store, UINT face, UINT level)
{
    if (face >= store.Faces || level >= store.Levels)
        return D3DERR_INVALIDCALL;
    TextureLevel& l = store.At(face, level);
    if (!l.Locked)
        return D3DERR_INVALIDCALL;
    l.Locked = false;
    return D3D_OK;
}

} // namespace

// Uses mLockable, which was fixed at construction. For a texture's level surface it depends on CPU
// backing and target usage, not on the pool or on dynamic usage.
HRESULT SurfaceImpl::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    return LockTextureLevel(*mpDevice, *mpStore, mFace, mLevel, locked, rect, flags, mLockable);
}

HRESULT SurfaceImpl::UnlockRect()
{
    return UnlockTextureLevel(*mpStore, mFace, mLevel);
}

// [SECTION] Textures --------------------------------------------------------------------------

template <class I>
TextureImplBase<I>::~TextureImplBase()
{
    // Deregisters the texture and destroys its level surfaces. Those surfaces belong to the
    // texture alone and were never registered themselves.
    this->mpDevice->ObjectDestroyed(this);
    for (SurfaceImpl* surface : mSurfaces)
        delete surface;
}

template <class I>
HRESULT TextureImplBase<I>::GetDevice(IDirect3DDevice9** device)
{
    if (device == nullptr)
        return D3DERR_INVALIDCALL;
    this->mpDevice->AddRef();
    *device = this->mpDevice;
    return D3D_OK;
}

template <class I>
void TextureImplBase<I>::GenerateMipSubLevels()
{
    if (mStore.Usage & D3DUSAGE_AUTOGENMIPMAP)
        mStore.MipsDirty = true;
}

// Only point, linear and anisotropic filters are accepted. The chain is flagged for rebuilding
// only when the filter actually changes on an auto-generating texture. The filter is stored either
// way, and the device is told so the call can be logged.
template <class I>
HRESULT TextureImplBase<I>::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter)
{
    if (filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR && filter != D3DTEXF_ANISOTROPIC)
        return D3DERR_INVALIDCALL;
    if (mStore.AutoGenFilter != filter && (mStore.Usage & D3DUSAGE_AUTOGENMIPMAP))
        mStore.MipsDirty = true; // the levels are rebuilt with the new filter
    mStore.AutoGenFilter = filter;
    this->mpDevice->AutoGenFilterSet(*this, filter);
    return D3D_OK;
}

// Surfaces are pushed face-major, so the surface for face f, level l sits at f * Levels + l.
// GetCubeMapSurface relies on this order, and the 2D paths index by level alone. FinishTexture
// calls this once, after the back end has accepted the store.
template <class I>
void TextureImplBase<I>::MakeSurfaces()
{
    for (UINT face = 0; face < mStore.Faces; ++face)
        for (UINT level = 0; level < mStore.Levels; ++level)
            mSurfaces.push_back(new SurfaceImpl(this->mpDevice, this, &mStore, face, level));
}

// Render and depth targets are never lockable. Default-pool textures are lockable only when
// dynamic; managed, system-memory and scratch textures always are.
template <class I>
HRESULT TextureImplBase<I>::LockLevel(UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    // Default-pool textures can be locked only when dynamic, as in Direct3D.
    const bool lockable = !(mStore.Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) &&
                          (mStore.Pool != D3DPOOL_DEFAULT || (mStore.Usage & D3DUSAGE_DYNAMIC));
    return LockTextureLevel(*this->mpDevice, mStore, face, level, locked, rect, flags, lockable);
}

template <class I>
HRESULT TextureImplBase<I>::UnlockLevel(UINT face, UINT level)
{
    return UnlockTextureLevel(mStore, face, level);
}

// Reads the size from face 0's surface at that level. Every face of a cube has the same sizes, so
// one face is enough.
template <class I>
HRESULT TextureImplBase<I>::LevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    if (desc == nullptr || level >= mStore.Levels)
        return D3DERR_INVALIDCALL;
    return mSurfaces[level]->GetDesc(desc);
}

// These member templates are defined in this file, so each texture interface the device uses is
// instantiated here explicitly.
template class TextureImplBase<IDirect3DTexture9>;
template class TextureImplBase<IDirect3DCubeTexture9>;
template class TextureImplBase<IDirect3DVolumeTexture9>;

// Returns the shared level surface and adds the reference to the texture, since that is where the
// surface's count lives. The caller's later Release on the surface lands on the texture too.
HRESULT TextureImpl::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface)
{
    if (surface == nullptr || level >= mStore.Levels)
        return D3DERR_INVALIDCALL;
    *surface = mSurfaces[level];
    AddRefObject();
    return D3D_OK;
}

// face is checked against 6 before it is used, and the index face * Levels + level follows
// MakeSurfaces' face-major order. For example, face 2, level 1 of a 9-level cube is surface 19.
HRESULT CubeTextureImpl::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface)
{
    if (surface == nullptr || face >= 6 || level >= mStore.Levels)
        return D3DERR_INVALIDCALL;
    *surface = mSurfaces[face * mStore.Levels + level];
    AddRefObject();
    return D3D_OK;
}

HRESULT CubeTextureImpl::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                  DWORD flags)
{
    return LockLevel(face, level, locked, rect, flags);
}

HRESULT CubeTextureImpl::UnlockRect(D3DCUBEMAP_FACES face, UINT level)
{
    return UnlockLevel(face, level);
}

// Volume textures have a single face, so the level is read from face 0. Depth is reported along
// with width and height.
HRESULT VolumeTextureImpl::GetLevelDesc(UINT level, D3DVOLUME_DESC* desc)
{
    if (desc == nullptr || level >= mStore.Levels)
        return D3DERR_INVALIDCALL;
    const TextureLevel& l = mStore.At(0, level);
    desc->Format = mStore.Format;
    desc->Type = D3DRTYPE_VOLUME;
    desc->Usage = mStore.Usage;
    desc->Pool = mStore.Pool;
    desc->Width = l.Width;
    desc->Height = l.Height;
    desc->Depth = l.Depth;
    return D3D_OK;
}

HRESULT VolumeTextureImpl::GetVolumeLevel(UINT, IDirect3DVolume9**)
{
    return D3DERR_NOTAVAILABLE; // the engine fills volumes through LockBox only
}

// Box counterpart of LockTextureLevel; box edges are unsigned, so only the upper bounds and
// non-emptiness are checked. The returned pointer skips whole slices, then rows, then pixels. For
// example, a 16x16x4 level in a 4-byte format has row pitch 64 and slice pitch 1024, so a box at
// front 1, top 2, left 3 starts 1024 + 128 + 12 = 1164 bytes in.
HRESULT VolumeTextureImpl::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags)
{
    if (locked == nullptr || level >= mStore.Levels || !mStore.CpuBacked)
        return D3DERR_INVALIDCALL;
    TextureLevel& l = mStore.At(0, level);
    if (l.Locked)
        return D3DERR_INVALIDCALL;
    UINT left = 0, top = 0, front = 0;
    if (box != nullptr) {
        if (box->Right > l.Width || box->Bottom > l.Height || box->Back > l.Depth || box->Left >= box->Right ||
            box->Top >= box->Bottom || box->Front >= box->Back)
            return D3DERR_INVALIDCALL;
        left = box->Left;
        top = box->Top;
        front = box->Front;
    }
    // As for surfaces, bytes per pixel come from pitch over width, which Allocate made exact.
    // Allocate also never leaves a zero width.
    const UINT bytes = l.Pitch / l.Width;
    BYTE* bits =
        mpDevice->LevelBits(mStore, 0, level, (flags & D3DLOCK_READONLY) ? LevelAccess_Read : LevelAccess_Write);
    if (bits == nullptr)
        return D3DERR_INVALIDCALL;
    locked->RowPitch = INT(l.Pitch);
    locked->SlicePitch = INT(l.Pitch * l.Height);
    locked->pBits = bits + size_t(front) * l.Pitch * l.Height + size_t(top) * l.Pitch + size_t(left) * bytes;
    l.Locked = true;
    if (!(flags & D3DLOCK_READONLY))
        mStore.MarkDirty(0, level);
    return D3D_OK;
}

HRESULT VolumeTextureImpl::UnlockBox(UINT level)
{
    return UnlockLevel(0, level);
}

// [SECTION] Buffers, declarations, shaders ----------------------------------------------------

namespace {
// Declared early because Unlock scans a freshly written index buffer for its largest index; the
// definition sits with the drawing code.
UINT MaxIndex(const BYTE* data, UINT first, UINT count, D3DFORMAT format);
} // namespace

template <class I, class Desc>
BufferImpl<I, Desc>::~BufferImpl()
{
    this->mpDevice->ObjectDestroyed(this);
}

template <class I, class Desc>
HRESULT BufferImpl<I, Desc>::GetDevice(IDirect3DDevice9** device)
{
    if (device == nullptr)
        return D3DERR_INVALIDCALL;
    this->mpDevice->AddRef();
    *device = this->mpDevice;
    return D3D_OK;
}

// A buffer can be without a CPU copy when the back end holds its bytes (mCopyDropped). This brings
// the copy back on demand and then keeps it. It returns false while the storage is mapped, or when
// the device cannot restore the bytes.
template <class I, class Desc>
bool BufferImpl<I, Desc>::EnsureCopy()
{
    if (!mCopyDropped)
        return true;
    // A mapped buffer's storage cannot be read into a copy until the last Unlock.
    if (mpMapped != nullptr || !this->mpDevice->RestoreBufferCopy(*this, mData, mLength))
        return false;
    mCopyDropped = false;
    return true;
}

// Two paths. When no CPU copy exists and none is pinned, a lock may map the back end's storage
// directly. Otherwise it works on the CPU copy and widens a dirty range for later upload. A size
// of 0 means up to the end. For example, total 1000 and offset 200 give size 800, while offset 900
// with size 200 fails because only 100 bytes remain.
template <class I, class Desc>
HRESULT BufferImpl<I, Desc>::Lock(UINT offset, UINT size, void** data, DWORD flags)
{
    if (data == nullptr)
        return D3DERR_INVALIDCALL;
    *data = nullptr;
    const UINT total = mLength;
    // An offset at the very end with size 0 would be an empty lock of a non-empty buffer, so it is
    // refused. An offset past the end is always refused.
    if (offset > total || (size == 0 && offset == total && total != 0))
        return D3DERR_INVALIDCALL;
    if (size == 0)
        size = total - offset;
    if (size > total - offset)
        return D3DERR_INVALIDCALL;
    const bool write = !(flags & D3DLOCK_READONLY);
    // Mapping is chosen only when nothing is mapped yet, no CPU copy exists, the copy is not
    // pinned, and the lock is not a write to a buffer with mDrawn set. A write to such a buffer
    // takes the copy path instead.
    if (mpMapped == nullptr && mCopyDropped && !mKeepCopy && !(write && mDrawn))
        mpMapped = this->mpDevice->MapBufferStorage(*this, total);
    if (mpMapped != nullptr) {
        // Straight into the storage the draws read: nothing to upload afterwards.
        if (write) {
            mMaxIndexKnown = false;
            mScannedRanges.clear();
            mMappedWrite = true;
        }
        ++mLockCount;
        mLastLockFlags = flags;
        *data = mpMapped + offset;
        this->mpDevice->BufferLocked(*this, offset, size, flags);
        return D3D_OK;
    }
    // Writing without a CPU copy pins the copy that EnsureCopy is about to restore. After that,
    // later locks of this buffer stay on the copy path instead of mapping.
    if (write && mCopyDropped)
        mKeepCopy = true;
    if (!EnsureCopy())
        return D3DERR_INVALIDCALL;
    if (write) {
        mMaxIndexKnown = false;
        mScannedRanges.clear();
        // DISCARD and NOOVERWRITE mean something for dynamic buffers only; on others (a managed
        // mesh locked with DISCARD) the lock is a plain one and keeps every byte.
        const bool dynamic = (mDesc.Usage & D3DUSAGE_DYNAMIC) != 0;
        if (dynamic && (flags & D3DLOCK_DISCARD)) {
            // The old content may go: only this range needs to reach the GPU, in fresh storage.
            mDiscardPending = true;
            mOrderedWritePending = false;
            mDirtyBegin = offset;
            mDirtyEnd = offset + size;
        } else {
            // Plain locks, and NOOVERWRITE on non-dynamic buffers, ask for the write to be ordered
            // after earlier draws. NOOVERWRITE on a dynamic buffer promises no overlap, so it asks
            // for nothing.
            if (!dynamic || !(flags & D3DLOCK_NOOVERWRITE))
                mOrderedWritePending = true;
            // Equal begin and end means nothing is dirty yet, so the range starts fresh instead of
            // merging with a stale one. Otherwise the ranges are unioned: for example, [100, 200)
            // plus a lock at 50 of 30 bytes gives [50, 200).
            if (mDirtyBegin == mDirtyEnd) {
                mDirtyBegin = offset;
                mDirtyEnd = offset + size;
            } else {
                mDirtyBegin = std::min(mDirtyBegin, offset);
                mDirtyEnd = std::max(mDirtyEnd, offset + size);
            }
        }
    }
    ++mLockCount;
    mLastLockFlags = flags;
    *data = mData.data() + offset;
    this->mpDevice->BufferLocked(*this, offset, size, flags);
    return D3D_OK;
}

// Locks nest, and only the last Unlock ends a mapping. Before unmapping, an index buffer written
// through the map is scanned for its largest index. A stray Unlock with no lock open fails.
template <class I, class Desc>
HRESULT BufferImpl<I, Desc>::Unlock()
{
    if (mLockCount == 0)
        return D3DERR_INVALIDCALL;
    --mLockCount;
    if (mLockCount == 0 && mpMapped != nullptr) {
        // The largest index is known cheaply while the bytes are at hand; otherwise the first
        // draw would bring a copy back to find it.
        if constexpr (std::is_same_v<Desc, D3DINDEXBUFFER_DESC>)
            if (mMappedWrite) {
                // The index count is the byte length over the index size. For example, 1000 bytes
                // of 16-bit indices scan 500 entries.
                mMaxIndex = MaxIndex(mpMapped, 0, mLength / (mDesc.Format == D3DFMT_INDEX32 ? 4 : 2), mDesc.Format);
                mMaxIndexKnown = true;
            }
        this->mpDevice->UnmapBufferStorage(*this);
        mpMapped = nullptr;
        mMappedWrite = false;
    }
    this->mpDevice->BufferUnlocked(*this);
    return D3D_OK;
}

// Buffer members are defined in this file, so both buffer kinds are instantiated here.
template class BufferImpl<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
template class BufferImpl<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

DeclarationImpl::~DeclarationImpl()
{
    mpDevice->ObjectDestroyed(this);
}

// The count includes the closing D3DDECL_END, so three elements report 4. With elements null only
// the count is written; otherwise the caller's array must hold that many entries.
HRESULT DeclarationImpl::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count)
{
    if (count == nullptr)
        return D3DERR_INVALIDCALL;
    const UINT needed = UINT(mElements.size()) + 1;
    if (elements != nullptr) {
        std::copy(mElements.begin(), mElements.end(), elements);
        elements[mElements.size()] = D3DDECL_END();
    }
    *count = needed;
    return D3D_OK;
}

template <class I>
ShaderImpl<I>::~ShaderImpl()
{
    this->mpDevice->ObjectDestroyed(this);
}

template class ShaderImpl<IDirect3DVertexShader9>;
template class ShaderImpl<IDirect3DPixelShader9>;

// Gives each declaration usage a fixed attribute slot from 0 to 15, and -1 for usages or indices
// that have none. POSITION and POSITIONT share slot 0, COLOR1 is 5, and TEXCOORD3 is 11.
int D3DDeclUsageLocationImpl(BYTE usage, BYTE index)
{
    switch (usage) {
    case D3DDECLUSAGE_POSITION:
    case D3DDECLUSAGE_POSITIONT:
        return index == 0 ? 0 : -1;
    case D3DDECLUSAGE_BLENDWEIGHT:
        return index == 0 ? 1 : -1;
    case D3DDECLUSAGE_BLENDINDICES:
        return index == 0 ? 2 : -1;
    case D3DDECLUSAGE_NORMAL:
        return index == 0 ? 3 : -1;
    case D3DDECLUSAGE_COLOR:
        return index < 2 ? 4 + index : -1;
    case D3DDECLUSAGE_TANGENT:
        return index == 0 ? 6 : -1;
    case D3DDECLUSAGE_BINORMAL:
        return index == 0 ? 7 : -1;
    case D3DDECLUSAGE_TEXCOORD:
        return index < 8 ? 8 + index : -1;
    default:
        return -1;
    }
}

// Vertices, or indices, consumed by a primitive count. For example, 10 triangles take 30 as a list
// and 12 as a strip or fan. Unknown types and lists with no primitives give 0; strips and fans
// with no primitives give 2.
UINT PrimitiveVertexCount(D3DPRIMITIVETYPE type, UINT count)
{
    switch (type) {
    case D3DPT_POINTLIST:
        return count;
    case D3DPT_LINELIST:
        return count * 2;
    case D3DPT_LINESTRIP:
        return count + 1;
    case D3DPT_TRIANGLELIST:
        return count * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return count + 2;
    default:
        return 0;
    }
}

// [SECTION] Device: lifetime, reset, present --------------------------------------------------

DeviceBase::DeviceBase(IDirect3D9* direct3d, UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags)
    : mpDirect3D(direct3d)
{
    // The Direct3D object stays referenced for the device's whole life and is released in the
    // destructor. GetDirect3D and GetDeviceCaps rely on it.
    mpDirect3D->AddRef();
    mCreation.AdapterOrdinal = adapter;
    mCreation.DeviceType = type;
    mCreation.hFocusWindow = focusWindow;
    mCreation.BehaviorFlags = behaviorFlags;
}

DeviceBase::~DeviceBase()
{
    mpDirect3D->Release();
}

// Order matters here. The window falls back to the focus window, the back end comes up, and the
// resolved parameters are stored and written back to the caller. The swap-chain surfaces are then
// built from the stored parameters. ResetStates comes last because it binds those surfaces and
// sets ZENABLE by whether an automatic depth buffer exists.
HRESULT DeviceBase::Initialize(D3DPRESENT_PARAMETERS* params)
{
    if (params == nullptr)
        return D3DERR_INVALIDCALL;
    D3DPRESENT_PARAMETERS p = *params;
    if (p.hDeviceWindow == nullptr)
        p.hDeviceWindow = mCreation.hFocusWindow;
    const HRESULT hr = BackendInitialize(p);
    if (FAILED(hr))
        return hr;
    mPresentParams = p;
    *params = p;
    const HRESULT swap = CreateSwapChainSurfaces();
    if (FAILED(swap))
        return swap;
    ResetStates();
    QueueWarmUp();
    PrepareEngineFfPrograms();
    return D3D_OK;
}

// Does nothing unless prepare-ahead is on. Programs without stages are prepared from the vertex
// layout alone. Staged ones are set up on a copy of the current state, so mState is left as it
// was.
void DeviceBase::PrepareEngineFfPrograms()
{
    if (!GpuGetPrepareAhead())
        return;
    for (const FfEngineProgram& program : FfEnginePrograms()) {
        if (program.PixelShader)
            continue; // linked with each pixel shader as it is prepared
        if (program.Stages.empty()) {
            BackendPrepareFfProgram(program.Vertex, nullptr, nullptr);
            continue;
        }
        auto stages = std::make_unique<DeviceState>(mState);
        FfApplyStageSetup(program.Stages, *stages);
        BackendPrepareFfProgram(program.Vertex, stages.get(), nullptr);
    }
}

// Both shaders must come from this device. A vertex shader is prepared with its pixel shader, null
// or not. A lone pixel shader is prepared against each fixed-function vertex layout the engine
// marks as used with one. With both null nothing happens.
HRESULT DeviceBase::PrepareProgram(IDirect3DVertexShader9* vertexShader, IDirect3DPixelShader9* pixelShader)
{
    auto* vs = static_cast<VertexShaderImpl*>(vertexShader);
    auto* ps = static_cast<PixelShaderImpl*>(pixelShader);
    if ((vs && vs->mpDevice != this) || (ps && ps->mpDevice != this))
        return D3DERR_INVALIDCALL;
    if (vs) {
        BackendPrepareProgram(vs, ps);
    } else if (ps) {
        // The pixel shader on the fixed-function vertex path, with the vertex layouts the
        // engine's draw paths give it.
        for (const FfEngineProgram& program : FfEnginePrograms())
            if (program.PixelShader)
                BackendPrepareFfProgram(program.Vertex, nullptr, ps);
    }
    return D3D_OK;
}

// Device references count callers plus one for every object created through ObjectCreated, since
// each object holds the device.
ULONG DeviceBase::AddRef()
{
    return ++mRefs;
}

// At zero the device tears itself down once; the mDestroying flag keeps nested Release calls from
// object teardown from starting it again. A Release at zero is ignored.
ULONG DeviceBase::Release()
{
    if (mRefs == 0)
        return 0;
    // The warm-up's objects (DeviceWarmUp.cpp) are all that holds the device besides this
    // reference: they go first, so that the device goes with this call.
    if (mRefs == mWarmUpRefs + 1 && !mWarmUpObjects.empty() && !mDestroying)
        ReleaseWarmUpObjects();
    // The count drops only after any warm-up objects are gone; their own releases have already
    // lowered it.
    const ULONG refs = --mRefs;
    if (refs == 0 && !mDestroying) {
        mDestroying = true;
        // Drop the device's own bindings while the back end still exists; the derived
        // destructor then tears the back end down.
        UnbindAll();
        ReleaseSwapChainSurfaces();
        // Each destructor removes its object from mObjects through ObjectDestroyed, which is what
        // lets this loop finish.
        while (!mObjects.empty()) {
            GpuObject* object = mObjects.back();
            delete object; // a leaked object: its caller still held references
        }
        delete this;
    }
    return refs;
}

// Assigns the serial that log lines show as #n, registers the object for teardown, and takes one
// device reference that ReleaseObject gives back. Default-pool objects are counted as live from
// the start.
void DeviceBase::ObjectCreated(GpuObject* object)
{
    object->mSerial = mNextSerial++;
    mObjects.push_back(object);
    AddRef();
    if (object->mPool == D3DPOOL_DEFAULT)
        ++mLiveDefaultObjects;
}

// The object leaves the registry before the back end frees its storage, so teardown's loop never
// sees it again.
void DeviceBase::ObjectDestroyed(GpuObject* object)
{
    auto it = std::find(mObjects.begin(), mObjects.end(), object);
    if (it == mObjects.end())
        return; // never registered (failed creation) or a texture's level surface
    mObjects.erase(it);
    BackendDestroy(*object);
}

// Three answers: usable; lost and still held away, where Reset is refused; lost but resettable,
// where only Reset helps.
HRESULT DeviceBase::TestCooperativeLevel()
{
    if (!mLost)
        return D3D_OK;
    return mHeldLost ? D3DERR_DEVICELOST : D3DERR_DEVICENOTRESET;
}

HRESULT DeviceBase::GetDirect3D(IDirect3D9** direct3d)
{
    if (direct3d == nullptr)
        return D3DERR_INVALIDCALL;
    mpDirect3D->AddRef();
    *direct3d = mpDirect3D;
    return D3D_OK;
}

// Caps are those of the adapter and device type the device was created with.
HRESULT DeviceBase::GetDeviceCaps(D3DCAPS9* caps)
{
    return mpDirect3D->GetDeviceCaps(mCreation.AdapterOrdinal, mCreation.DeviceType, caps);
}

// Full-screen devices report their own back-buffer mode. Windowed ones report the adapter's
// current desktop mode.
HRESULT DeviceBase::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode)
{
    if (swapChain != 0 || mode == nullptr)
        return D3DERR_INVALIDCALL;
    if (!mPresentParams.Windowed) {
        mode->Width = mPresentParams.BackBufferWidth;
        mode->Height = mPresentParams.BackBufferHeight;
        mode->RefreshRate = mPresentParams.FullScreen_RefreshRateInHz;
        mode->Format = mPresentParams.BackBufferFormat;
        return D3D_OK;
    }
    return mpDirect3D->GetAdapterDisplayMode(mCreation.AdapterOrdinal, mode);
}

HRESULT DeviceBase::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params)
{
    if (params == nullptr)
        return D3DERR_INVALIDCALL;
    *params = mCreation;
    return D3D_OK;
}

// The display count collapses to 0 (shown) or -1 (hidden), so calls do not nest. Two hides and one
// show leave the cursor visible. The return value is whether it was shown before this call.
BOOL DeviceBase::ShowCursor(BOOL show)
{
    RECORD("ShowCursor(%d)", show ? 1 : 0);
    const BOOL previous = mCursorCount >= 0;
    mCursorCount = show ? 0 : -1;
    BackendSetCursorVisible(show != 0);
    return previous;
}

// Refused while the device is held away. It is also refused while callers still hold default-pool
// objects, and that refusal leaves the device lost. On success every binding and the swap-chain
// surfaces are dropped, the back end is rebuilt, states return to their defaults, and loss flags
// and scene state clear.
HRESULT DeviceBase::Reset(D3DPRESENT_PARAMETERS* params)
{
    RECORD("Reset(%u, %u, windowed %d)", params ? params->BackBufferWidth : 0, params ? params->BackBufferHeight : 0,
           params ? params->Windowed : 0);
    if (params == nullptr)
        return D3DERR_INVALIDCALL;
    if (mLost && mHeldLost)
        return D3DERR_DEVICELOST; // not yet: the device is still held away
    ReleaseWarmUpObjects(); // its targets are default-pool objects; the queue starts again below
    // Reset runs only when no default-pool object is live, since the back end behind those objects
    // is rebuilt here.
    if (mLiveDefaultObjects > 0) {
        std::fprintf(stderr, "Direct3D: Reset refused, %u default-pool objects still exist\n", mLiveDefaultObjects);
        // A failed Reset leaves the device lost: only another Reset makes it usable again.
        mLost = true;
        return D3DERR_INVALIDCALL;
    }
    // Bindings go first, so that releasing the swap-chain surfaces drops their last holder.
    UnbindAll();
    ReleaseSwapChainSurfaces();
    D3DPRESENT_PARAMETERS p = *params;
    // The window is resolved in order: the one given, then the device's previous window, then the
    // focus window.
    if (p.hDeviceWindow == nullptr)
        p.hDeviceWindow = mPresentParams.hDeviceWindow ? mPresentParams.hDeviceWindow : mCreation.hFocusWindow;
    HRESULT hr = BackendInitialize(p);
    if (SUCCEEDED(hr))
        hr = CreateSwapChainSurfaces();
    if (FAILED(hr)) {
        // The device stays lost; the caller may try again with other parameters.
        mLost = true;
        return hr;
    }
    // Parameters are stored only after the back end and surfaces succeed, so a failed Reset keeps
    // the old ones.
    mPresentParams = p;
    *params = p;
    ResetStates();
    mLost = false;
    mLossPending = false;
    mInScene = false;
    QueueWarmUp();
    PrepareEngineFfPrograms();
    return D3D_OK;
}

// Only whole-surface presents are supported, so any rectangle, window or region fails. A pending
// loss turns into a real loss here, so loss appears at a frame boundary. Presenting inside
// BeginScene/EndScene is refused.
HRESULT DeviceBase::Present(const RECT* source, const RECT* dest, HWND window, const void* dirtyRegion)
{
    RECORD("Present()");
    if (source != nullptr || dest != nullptr || window != nullptr || dirtyRegion != nullptr)
        return D3DERR_INVALIDCALL;
    if (mLossPending) {
        mLossPending = false;
        mLost = true;
    }
    if (mLost)
        return D3DERR_DEVICELOST;
    if (mInScene)
        return D3DERR_INVALIDCALL;
    return BackendPresent();
}

// One swap chain with one mono back buffer; anything else fails. The reference taken counts on the
// surface itself, since the back buffer has no container.
HRESULT DeviceBase::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface)
{
    if (surface == nullptr || swapChain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO || !mpBackBuffer)
        return D3DERR_INVALIDCALL;
    mpBackBuffer->AddRef();
    *surface = mpBackBuffer;
    return D3D_OK;
}

// The back buffer belongs to the device. It has no caller references and one device binding, which
// keeps it alive. It is registered without ObjectCreated, so it takes no device reference and
// leaves the live default-pool count unchanged. It gets a CPU copy only when recording.
HRESULT DeviceBase::CreateSwapChainSurfaces()
{
    auto* back = new SurfaceImpl(this, D3DPOOL_DEFAULT);
    TextureStore& store = back->mOwnStore;
    store.Format = mPresentParams.BackBufferFormat;
    store.Usage = D3DUSAGE_RENDERTARGET;
    store.Pool = D3DPOOL_DEFAULT;
    store.Width = mPresentParams.BackBufferWidth;
    store.Height = mPresentParams.BackBufferHeight;
    store.CpuBacked = mRecording;
    back->mLockable = false;
    // Failure deletes the surface before it is registered, so there is nothing to remove from
    // mObjects.
    if (!store.Allocate() || !BackendCreateStore(store)) {
        delete back;
        return D3DERR_INVALIDCALL;
    }
    back->mState = GpuObjectState_Valid;
    back->mDeviceOwned = true;
    back->mRefs = 0;
    back->mBindings = 1;
    back->mSerial = mNextSerial++;
    mObjects.push_back(back);
    mpBackBuffer = back;

    // The automatic depth buffer matches the back buffer's size and must have a depth format. It
    // is owned the same way as the back buffer.
    if (mPresentParams.EnableAutoDepthStencil) {
        auto* depth = new SurfaceImpl(this, D3DPOOL_DEFAULT);
        TextureStore& d = depth->mOwnStore;
        d.Format = mPresentParams.AutoDepthStencilFormat;
        d.Usage = D3DUSAGE_DEPTHSTENCIL;
        d.Pool = D3DPOOL_DEFAULT;
        d.Width = store.Width;
        d.Height = store.Height;
        d.CpuBacked = mRecording;
        depth->mLockable = false;
        if (!d.IsDepthFormat() || !d.Allocate() || !BackendCreateStore(d)) {
            delete depth;
            return D3DERR_INVALIDCALL;
        }
        depth->mState = GpuObjectState_Valid;
        depth->mDeviceOwned = true;
        depth->mRefs = 0;
        depth->mBindings = 1;
        depth->mSerial = mNextSerial++;
        mObjects.push_back(depth);
        mpAutoDepth = depth;
    }
    return D3D_OK;
}

// Each slot is cleared first, then the surface is marked as released and loses the device's
// binding. With no caller reference Unbind deletes it at once; a surface a caller still holds
// lives on until that caller releases it.
void DeviceBase::ReleaseSwapChainSurfaces()
{
    for (SurfaceImpl** slot : {&mpBackBuffer, &mpAutoDepth}) {
        SurfaceImpl* surface = *slot;
        if (surface == nullptr)
            continue;
        *slot = nullptr;
        surface->mState = GpuObjectState_ReleasedForReset;
        surface->Unbind();
    }
}

// Drops every binding the state holds and clears the slots. Textures are stored as base
// interfaces, so a dynamic_cast reaches their GpuObject. Targets unbind their owner, which is the
// texture when the target is a texture's level. The cached stores and the unit mask are cleared
// with the textures.
void DeviceBase::UnbindAll()
{
    for (auto& texture : mState.Textures) {
        if (texture)
            dynamic_cast<GpuObject*>(texture)->Unbind();
        texture = nullptr;
    }
    std::fill(std::begin(mState.TextureStores), std::end(mState.TextureStores), nullptr);
    mState.TextureUnits = 0;
    for (StreamBinding& stream : mState.Streams) {
        if (stream.Buffer)
            stream.Buffer->Unbind();
        stream = StreamBinding();
    }
    auto drop = [](auto*& object) {
        if (object)
            object->Unbind();
        object = nullptr;
    };
    drop(mState.Indices);
    drop(mState.Declaration);
    drop(mState.VertexShader);
    drop(mState.PixelShader);
    if (mState.RenderTarget)
        mState.RenderTarget->Owner()->Unbind();
    mState.RenderTarget = nullptr;
    if (mState.DepthStencil)
        mState.DepthStencil->Owner()->Unbind();
    mState.DepthStencil = nullptr;
}

// Zeroes every render, stage and sampler state, then writes Direct3D's non-zero defaults. Z is
// enabled only when an automatic depth buffer exists. Stage 0 modulates the texture while later
// stages are disabled, and each stage reads its own texture coordinate set.
void DeviceBase::ResetStates()
{
    DeviceState& s = mState;
    DWORD* rs = s.RenderStates;
    std::fill(rs, rs + D3DRS_COUNT, 0u);
    rs[D3DRS_ZENABLE] = mpAutoDepth ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_FOGSTART] = FloatBits(0.0f);
    rs[D3DRS_FOGEND] = FloatBits(1.0f);
    rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
    rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = 0xFFFFFFFF;
    rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_CLIPPING] = TRUE;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_LOCALVIEWER] = TRUE;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_POINTSIZE] = FloatBits(1.0f);
    rs[D3DRS_POINTSIZE_MIN] = FloatBits(1.0f);
    rs[D3DRS_POINTSCALE_A] = FloatBits(1.0f);
    rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    rs[D3DRS_PATCHEDGESTYLE] = 0;
    rs[D3DRS_POINTSIZE_MAX] = FloatBits(64.0f);
    rs[D3DRS_COLORWRITEENABLE] = 0xF;
    rs[D3DRS_COLORWRITEENABLE1] = 0xF;
    rs[D3DRS_COLORWRITEENABLE2] = 0xF;
    rs[D3DRS_COLORWRITEENABLE3] = 0xF;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_POSITIONDEGREE] = 3;
    rs[D3DRS_NORMALDEGREE] = 1;
    rs[D3DRS_MINTESSELLATIONLEVEL] = FloatBits(1.0f);
    rs[D3DRS_MAXTESSELLATIONLEVEL] = FloatBits(1.0f);
    rs[D3DRS_ADAPTIVETESS_Z] = FloatBits(1.0f);
    rs[D3DRS_CCW_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

    for (DWORD stage = 0; stage < D3DMAX_TEXTURE_STAGES; ++stage) {
        DWORD* ts = s.StageStates[stage];
        std::fill(ts, ts + D3DTSS_COUNT, 0u);
        ts[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        ts[D3DTSS_TEXCOORDINDEX] = stage;
        ts[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        ts[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        D3DXMatrixIdentity(&s.TextureTransforms[stage]);
    }
    for (DWORD sampler = 0; sampler < D3DMAX_SAMPLERS; ++sampler) {
        DWORD* ss = s.SamplerStates[sampler];
        std::fill(ss, ss + D3DSAMP_COUNT, 0u);
        ss[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
        ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        ss[D3DSAMP_MAXANISOTROPY] = 1;
    }
    D3DXMatrixIdentity(&s.World);
    D3DXMatrixIdentity(&s.View);
    D3DXMatrixIdentity(&s.Projection);
    for (D3DMATRIX& m : s.BlendWorlds)
        D3DXMatrixIdentity(&m);
    s.Material = D3DMATERIAL9();
    s.Lights.clear();
    std::memset(s.ClipPlanes, 0, sizeof s.ClipPlanes);
    s.Fvf = 0;
    std::memset(s.VsConstants, 0, sizeof s.VsConstants);
    std::memset(s.PsConstants, 0, sizeof s.PsConstants);
    // The constants are zeroed, but the version counters still advance, so anything that cached
    // the old register contents sees a change.
    ++s.VsConstantsVersion;
    ++s.PsConstantsVersion;
    // Binds the swap-chain surfaces again as targets; callers run UnbindAll first, so each surface
    // keeps a balanced binding count.
    s.RenderTarget = mpBackBuffer;
    if (mpBackBuffer)
        mpBackBuffer->Bind();
    s.DepthStencil = mpAutoDepth;
    if (mpAutoDepth)
        mpAutoDepth->Bind();
    // Viewport and scissor cover the whole back buffer, and every state group is marked dirty.
    s.Viewport = D3DVIEWPORT9{0, 0, mPresentParams.BackBufferWidth, mPresentParams.BackBufferHeight, 0.0f, 1.0f};
    s.Scissor = RECT{0, 0, long(mPresentParams.BackBufferWidth), long(mPresentParams.BackBufferHeight)};
    mDirty = GpuDirty_All;
}

// [SECTION] Device: resource creation and copies ----------------------------------------------

bool DeviceBase::FaultResourceCreation()
{
    // A warm-up helper's objects are no objects of the caller's.
    return !mWarmUpHelper && GpuConsumeResourceFault();
}

// Null for a null texture or one outside this implementation; otherwise the object's own store.
TextureStore* DeviceBase::StoreOf(IDirect3DBaseTexture9* texture)
{
    auto* object = dynamic_cast<GpuObject*>(texture);
    return object ? object->GetStore() : nullptr;
}

// A plain cast: the surface is taken to be one this device created.
SurfaceImpl* DeviceBase::SurfaceOf(IDirect3DSurface9* surface)
{
    return static_cast<SurfaceImpl*>(surface);
}

namespace {

// Shared checks of texture creation; levels in and out.
HRESULT CheckTextureRequest(UINT width, UINT height, UINT depth, UINT& levels, DWORD usage, D3DFORMAT format,
                            D3DPOOL pool)
{
    // Refuses zero edges and edges above D3DX_MAX_TEXTURE_SIZE. Levels 0 becomes the full chain,
    // and more levels than that fail. For example, 256x256 allows at most 9 levels, so 10 fails.
    if (width == 0 || height == 0 || depth == 0 || width > D3DX_MAX_TEXTURE_SIZE || height > D3DX_MAX_TEXTURE_SIZE ||
        depth > D3DX_MAX_TEXTURE_SIZE)
        return D3DERR_INVALIDCALL;
    const UINT full = FullMipChain(width, height, depth);
    if (levels == 0)
        levels = full;
    if (levels > full)
        return D3DERR_INVALIDCALL;
    if (usage & D3DUSAGE_AUTOGENMIPMAP)
        levels = 1; // the lower levels are the device's own
    if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
        return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
        return D3DERR_INVALIDCALL;
    if (pool > D3DPOOL_SCRATCH)
        return D3DERR_INVALIDCALL;
    // Depth-stencil usage may pass a format without a byte size, since Allocate sizes depth
    // formats at 4 bytes.
    if (GpuFormatBytes(format) == 0 && !(usage & D3DUSAGE_DEPTHSTENCIL))
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

} // namespace

// On failure the texture is marked failed and deleted before registration. On success it gets its
// level surfaces; the caller then registers it.
template <class T>
static HRESULT FinishTexture(DeviceBase* device, T* texture, bool backendOk, T** out)
{
    (void)device;
    if (!backendOk) {
        texture->mState = GpuObjectState_Failed;
        delete texture;
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    texture->mState = GpuObjectState_Valid;
    texture->MakeSurfaces();
    *out = texture;
    return D3D_OK;
}

HRESULT DeviceBase::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture9** texture, void* handle)
{
    RECORD("CreateTexture(%u, %u, %u, 0x%x, %u, %u)", width, height, levels, usage, format, pool);
    if (texture == nullptr || handle != nullptr)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    const HRESULT check = CheckTextureRequest(width, height, 1, levels, usage, format, pool);
    if (FAILED(check))
        return check;
    // When GpuConsumeResourceFault reports a fault, creation fails with out-of-video-memory before
    // anything is allocated. Objects made by a warm-up helper are exempt.
    if (FaultResourceCreation())
        return D3DERR_OUTOFVIDEOMEMORY;
    auto* t = new TextureImpl(this, pool);
    TextureStore& s = t->mStore;
    s.Type = D3DRTYPE_TEXTURE;
    s.Format = format;
    s.Usage = usage;
    s.Pool = pool;
    s.Width = width;
    s.Height = height;
    s.Levels = levels;
    // Targets get a CPU copy only when recording. Other textures are CPU-backed, with copies
    // created lazily for managed and default pools.
    s.CpuBacked = mRecording || !(usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL));
    s.LazyCopies = LazyTextureCopies(pool);
    const bool ok = s.Allocate() && BackendCreateStore(s);
    TextureImpl* result = nullptr;
    const HRESULT hr = FinishTexture(this, t, ok, &result);
    if (SUCCEEDED(hr)) {
        ObjectCreated(result);
        *texture = result;
    }
    return hr;
}

HRESULT DeviceBase::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                        D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture, void* handle)
{
    RECORD("CreateVolumeTexture(%u, %u, %u, %u, 0x%x, %u, %u)", width, height, depth, levels, usage, format, pool);
    if (texture == nullptr || handle != nullptr)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // Volumes cannot be targets or generate mips, so those usages fail before the shared checks.
    if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_AUTOGENMIPMAP))
        return D3DERR_INVALIDCALL;
    const HRESULT check = CheckTextureRequest(width, height, depth, levels, usage, format, pool);
    if (FAILED(check))
        return check;
    if (FaultResourceCreation())
        return D3DERR_OUTOFVIDEOMEMORY;
    auto* t = new VolumeTextureImpl(this, pool);
    TextureStore& s = t->mStore;
    s.Type = D3DRTYPE_VOLUMETEXTURE;
    s.Format = format;
    s.Usage = usage;
    s.Pool = pool;
    s.Width = width;
    s.Height = height;
    s.Depth = depth;
    s.Levels = levels;
    s.LazyCopies = LazyTextureCopies(pool);
    const bool ok = s.Allocate() && BackendCreateStore(s);
    VolumeTextureImpl* result = nullptr;
    const HRESULT hr = FinishTexture(this, t, ok, &result);
    if (SUCCEEDED(hr)) {
        ObjectCreated(result);
        *texture = result;
    }
    return hr;
}

HRESULT DeviceBase::CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DCubeTexture9** texture, void* handle)
{
    RECORD("CreateCubeTexture(%u, %u, 0x%x, %u, %u)", edgeLength, levels, usage, format, pool);
    if (texture == nullptr || handle != nullptr)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    const HRESULT check = CheckTextureRequest(edgeLength, edgeLength, 1, levels, usage, format, pool);
    if (FAILED(check))
        return check;
    if (FaultResourceCreation())
        return D3DERR_OUTOFVIDEOMEMORY;
    auto* t = new CubeTextureImpl(this, pool);
    TextureStore& s = t->mStore;
    s.Type = D3DRTYPE_CUBETEXTURE;
    s.Format = format;
    s.Usage = usage;
    s.Pool = pool;
    s.Width = edgeLength;
    s.Height = edgeLength;
    s.Levels = levels;
    s.Faces = 6;
    // Cube targets lose their CPU copy unless recording. Unlike 2D textures, depth-stencil usage
    // alone does not remove it.
    s.CpuBacked = mRecording || !(usage & D3DUSAGE_RENDERTARGET);
    s.LazyCopies = LazyTextureCopies(pool);
    const bool ok = s.Allocate() && BackendCreateStore(s);
    CubeTextureImpl* result = nullptr;
    const HRESULT hr = FinishTexture(this, t, ok, &result);
    if (SUCCEEDED(hr)) {
        ObjectCreated(result);
        *texture = result;
    }
    return hr;
}

namespace {

// Shared checks of buffer creation: a size, a known pool, no dynamic buffer in the managed pool.
bool BufferRequestValid(UINT length, DWORD usage, D3DPOOL pool)
{
    // Caps a buffer at 256 MiB (256 << 20 = 268435456 bytes), refuses a zero length and unknown
    // pools, and keeps dynamic buffers out of the managed pool.
    return length != 0 && length <= (256u << 20) && pool <= D3DPOOL_SCRATCH &&
           !((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED);
}

} // namespace

// Fills the description, then asks the back end for storage. Failure deletes the unregistered
// buffer. The buffer is registered only after its storage and zeroed contents exist.
template <class Impl, class I>
HRESULT DeviceBase::FinishBuffer(Impl* b, UINT length, DWORD usage, I** out)
{
    b->mDesc.Usage = usage;
    b->mDesc.Pool = b->mPool;
    b->mDesc.Size = length;
    b->mLength = length;
    if (!BackendCreateBuffer(*b, length)) {
        b->mState = GpuObjectState_Failed;
        delete b;
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    // Every new buffer starts zeroed (the D3DX meshes count on it): in the back end's storage,
    // or in a copy of its own.
    if (BackendHoldsNewBuffer(*b))
        b->mCopyDropped = true;
    else
        b->mData.assign(length, 0);
    b->mState = GpuObjectState_Valid;
    ObjectCreated(b);
    *out = b;
    return D3D_OK;
}

HRESULT DeviceBase::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** buffer, void* handle)
{
    RECORD("CreateVertexBuffer(%u, 0x%x, 0x%x, %u)", length, usage, fvf, pool);
    if (buffer == nullptr || handle != nullptr)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (!BufferRequestValid(length, usage, pool))
        return D3DERR_INVALIDCALL;
    if (FaultResourceCreation())
        return D3DERR_OUTOFVIDEOMEMORY;
    auto* b = new VertexBufferImpl(this, pool);
    b->mDesc.FVF = fvf;
    return FinishBuffer(b, length, usage, buffer);
}

HRESULT DeviceBase::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** buffer, void* handle)
{
    RECORD("CreateIndexBuffer(%u, 0x%x, %u, %u)", length, usage, format, pool);
    if (buffer == nullptr || handle != nullptr)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    // Index buffers also need a 16- or 32-bit index format; other formats are refused.
    if (!BufferRequestValid(length, usage, pool) || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    if (FaultResourceCreation())
        return D3DERR_OUTOFVIDEOMEMORY;
    auto* b = new IndexBufferImpl(this, pool);
    b->mDesc.Format = format;
    return FinishBuffer(b, length, usage, buffer);
}

// Render targets refuse depth formats and are never lockable, whatever the lockable argument says.
// They are CPU-backed only while recording.
HRESULT DeviceBase::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                       DWORD, BOOL lockable, IDirect3DSurface9** surface, void* handle)
{
    RECORD("CreateRenderTarget(%u, %u, %u, %u, %d)", width, height, format, multiSample, lockable);
    if (surface == nullptr || handle != nullptr)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (width == 0 || height == 0 || width > D3DX_MAX_TEXTURE_SIZE || height > D3DX_MAX_TEXTURE_SIZE)
        return D3DERR_INVALIDCALL;
    if (FaultResourceCreation())
        return D3DERR_OUTOFVIDEOMEMORY;
    auto* s = new SurfaceImpl(this, D3DPOOL_DEFAULT);
    TextureStore& store = s->mOwnStore;
    store.Format = format;
    store.Usage = D3DUSAGE_RENDERTARGET;
    store.Pool = D3DPOOL_DEFAULT;
    store.Width = width;
    store.Height = height;
    store.CpuBacked = mRecording;
    s->mLockable = false;
    s->mMultiSample = multiSample;
    if (store.IsDepthFormat() || !store.Allocate() || !BackendCreateStore(store)) {
        delete s;
        return D3DERR_INVALIDCALL;
    }
    s->mState = GpuObjectState_Valid;
    ObjectCreated(s);
    *surface = s;
    return D3D_OK;
}

// The mirror of CreateRenderTarget: only depth formats are accepted.
HRESULT DeviceBase::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                              D3DMULTISAMPLE_TYPE multiSample, DWORD, BOOL discard,
                                              IDirect3DSurface9** surface, void* handle)
{
    RECORD("CreateDepthStencilSurface(%u, %u, %u, %u, %d)", width, height, format, multiSample, discard);
    if (surface == nullptr || handle != nullptr)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (width == 0 || height == 0 || width > D3DX_MAX_TEXTURE_SIZE || height > D3DX_MAX_TEXTURE_SIZE)
        return D3DERR_INVALIDCALL;
    if (FaultResourceCreation())
        return D3DERR_OUTOFVIDEOMEMORY;
    auto* s = new SurfaceImpl(this, D3DPOOL_DEFAULT);
    TextureStore& store = s->mOwnStore;
    store.Format = format;
    store.Usage = D3DUSAGE_DEPTHSTENCIL;
    store.Pool = D3DPOOL_DEFAULT;
    store.Width = width;
    store.Height = height;
    store.CpuBacked = mRecording;
    s->mLockable = false;
    s->mMultiSample = multiSample;
    if (!store.IsDepthFormat() || !store.Allocate() || !BackendCreateStore(store)) {
        delete s;
        return D3DERR_INVALIDCALL;
    }
    s->mState = GpuObjectState_Valid;
    ObjectCreated(s);
    *surface = s;
    return D3D_OK;
}

// Plain surfaces refuse the managed pool and formats without a byte size. They always keep a CPU
// copy, so their pixels can be read and written.
HRESULT DeviceBase::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DSurface9** surface, void* handle)
{
    RECORD("CreateOffscreenPlainSurface(%u, %u, %u, %u)", width, height, format, pool);
    if (surface == nullptr || handle != nullptr)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (width == 0 || height == 0 || width > D3DX_MAX_TEXTURE_SIZE || height > D3DX_MAX_TEXTURE_SIZE ||
        pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH || GpuFormatBytes(format) == 0)
        return D3DERR_INVALIDCALL;
    if (FaultResourceCreation())
        return D3DERR_OUTOFVIDEOMEMORY;
    auto* s = new SurfaceImpl(this, pool);
    TextureStore& store = s->mOwnStore;
    store.Format = format;
    store.Pool = pool;
    store.Width = width;
    store.Height = height;
    store.CpuBacked = true;
    if (!store.Allocate() || !BackendCreateStore(store)) {
        delete s;
        return D3DERR_INVALIDCALL;
    }
    s->mState = GpuObjectState_Valid;
    ObjectCreated(s);
    *surface = s;
    return D3D_OK;
}

// With lazy copies, a level's CPU bytes exist only while something needs them.
bool DeviceBase::LazyTextureCopies(D3DPOOL pool) const
{
    // The recording device has no storage of its own; system-memory textures are CPU-only.
    return !mRecording && (pool == D3DPOOL_MANAGED || pool == D3DPOOL_DEFAULT);
}

// Returns a level's CPU bytes, creating them when absent. A whole-level write just allocates. A
// stored level is read back from the back end, and a never-written level reads as zeros. Writing
// to a level whose copy had been dropped pins the copy, so it stays.
BYTE* DeviceBase::LevelBits(TextureStore& store, UINT face, UINT level, LevelAccess access)
{
    if (!store.CpuBacked || face >= store.Faces || level >= store.Levels)
        return nullptr;
    TextureLevel& l = store.At(face, level);
    if (!l.Bits.empty())
        return l.Bits.data();
    const size_t size = size_t(l.Pitch) * l.Height * l.Depth;
    if (access == LevelAccess_WriteAll) {
        l.Bits.resize(size);
    } else if (l.Stored) {
        l.Bits.resize(size);
        if (!BackendReadLevel(store, face, level)) {
            // Swapping with an empty vector frees the memory, not just the size. A failed read
            // leaves the level as it was before the call.
            decltype(l.Bits)().swap(l.Bits);
            return nullptr;
        }
        ++mCounters.TextureReadBacks;
        store.CopiesHeld = true;
    } else {
        l.Bits.assign(size, 0); // never written: a fresh level reads as zeros
    }
    if (access != LevelAccess_Read && l.CopyDropped)
        l.KeepCopy = true;
    l.CopyDropped = false;
    return l.Bits.data();
}

bool DeviceBase::WriteWholeLevel(TextureStore& store, UINT face, UINT level, const BYTE* bits, UINT pitch, bool bgr24)
{
    if (!store.LazyCopies || (store.Usage & D3DUSAGE_DYNAMIC) || face >= store.Faces || level >= store.Levels)
        return false;
    TextureLevel& l = store.At(face, level);
    if (!l.Bits.empty() || l.Locked || !BackendWriteLevel(store, face, level, bits, pitch, bgr24))
        return false;
    // The storage holds the pixels now, as if a copy had been uploaded and dropped.
    l.Stored = true;
    l.Dirty = false;
    l.CopyDropped = true;
    if (level == 0 && (store.Usage & D3DUSAGE_AUTOGENMIPMAP))
        store.MipsDirty = true;
    return true;
}

namespace {

// Copies a rectangle between CPU levels of the same pixel size.
void CopyLevelRect(const TextureLevel& source, const BYTE* from, const RECT& rect, const TextureLevel& dest, BYTE* into,
                   long dx, long dy, UINT bytes)
{
    // Rows are copied one at a time because the two levels' pitches may differ. For example, a
    // rectangle spanning x 4 to 12 in a 4-byte format copies 32 bytes per row, landing at
    // destination row dy + (y - top).
    const size_t rowBytes = size_t(rect.right - rect.left) * bytes;
    for (long y = rect.top; y < rect.bottom; ++y)
        std::memcpy(into + size_t(dy + y - rect.top) * dest.Pitch + size_t(dx) * bytes,
                    from + size_t(y) * source.Pitch + size_t(rect.left) * bytes, rowBytes);
}

} // namespace

// Formats must match and both surfaces need CPU copies; the rectangle and point must fit inside
// both levels. A copy that covers the whole destination uses WriteAll, so the old destination is
// never read back.
HRESULT DeviceBase::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                  const POINT* destPoint)
{
    RECORD("UpdateSurface()");
    if (source == nullptr || dest == nullptr)
        return D3DERR_INVALIDCALL;
    SurfaceImpl* s = SurfaceOf(source);
    SurfaceImpl* d = SurfaceOf(dest);
    if (s->mpStore->Format != d->mpStore->Format || !s->mpStore->CpuBacked || !d->mpStore->CpuBacked)
        return D3DERR_INVALIDCALL;
    TextureLevel& sl = s->Level();
    TextureLevel& dl = d->Level();
    RECT r{0, 0, long(sl.Width), long(sl.Height)};
    if (sourceRect)
        r = *sourceRect;
    const long dx = destPoint ? destPoint->x : 0, dy = destPoint ? destPoint->y : 0;
    if (r.left < 0 || r.top < 0 || r.right > long(sl.Width) || r.bottom > long(sl.Height) || r.left >= r.right ||
        r.top >= r.bottom || dx < 0 || dy < 0 || dx + (r.right - r.left) > long(dl.Width) ||
        dy + (r.bottom - r.top) > long(dl.Height))
        return D3DERR_INVALIDCALL;
    // Whole means the copy starts at the destination's origin and matches its full size. A full
    // 64x64 source copied with no point into a 64x64 destination qualifies.
    const bool whole = dx == 0 && dy == 0 && r.left == 0 && r.top == 0 && r.right == long(dl.Width) &&
                       r.bottom == long(dl.Height);
    const BYTE* from = LevelBits(*s->mpStore, s->mFace, s->mLevel, LevelAccess_Read);
    BYTE* into = LevelBits(*d->mpStore, d->mFace, d->mLevel, whole ? LevelAccess_WriteAll : LevelAccess_Write);
    if (from == nullptr || into == nullptr)
        return D3DERR_INVALIDCALL;
    CopyLevelRect(sl, from, r, dl, into, dx, dy, GpuFormatBytes(s->mpStore->Format));
    d->mpStore->MarkDirty(d->mFace, d->mLevel);
    return D3D_OK;
}

// Types, format and top size must match, and both textures need CPU copies. Every face is copied
// for the levels the two have in common. Each destination level is overwritten whole, so it is
// never read back.
HRESULT DeviceBase::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest)
{
    RECORD("UpdateTexture()");
    TextureStore* s = StoreOf(source);
    TextureStore* d = StoreOf(dest);
    if (!s || !d || s->Type != d->Type || s->Format != d->Format || s->Width != d->Width || s->Height != d->Height ||
        s->Depth != d->Depth || !s->CpuBacked || !d->CpuBacked)
        return D3DERR_INVALIDCALL;
    const UINT levels = std::min(s->Levels, d->Levels);
    for (UINT face = 0; face < s->Faces; ++face)
        for (UINT level = 0; level < levels; ++level) {
            const BYTE* from = LevelBits(*s, face, level, LevelAccess_Read);
            BYTE* into = LevelBits(*d, face, level, LevelAccess_WriteAll);
            if (from == nullptr || into == nullptr)
                return D3DERR_INVALIDCALL;
            const TextureLevel& l = s->At(face, level);
            std::memcpy(into, from, size_t(l.Pitch) * l.Height * l.Depth);
            d->MarkDirty(face, level);
        }
    return D3D_OK;
}

// The destination must be in system memory, the same size, and the same bytes per pixel, so
// formats of equal width pass. The back end fills the destination level.
HRESULT DeviceBase::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest)
{
    RECORD("GetRenderTargetData()");
    if (renderTarget == nullptr || dest == nullptr)
        return D3DERR_INVALIDCALL;
    SurfaceImpl* s = SurfaceOf(renderTarget);
    SurfaceImpl* d = SurfaceOf(dest);
    if (!(s->mpStore->Usage & D3DUSAGE_RENDERTARGET) || d->mpStore->Pool != D3DPOOL_SYSTEMMEM ||
        s->Level().Width != d->Level().Width || s->Level().Height != d->Level().Height ||
        GpuFormatBytes(s->mpStore->Format) != GpuFormatBytes(d->mpStore->Format))
        return D3DERR_INVALIDCALL;
    return BackendReadSurface(*s, d->Level());
}

// The destination must be A8R8G8B8 with a CPU copy at least as large as the back buffer. LevelBits
// makes sure that copy exists before the back end writes into it.
HRESULT DeviceBase::GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dest)
{
    RECORD("GetFrontBufferData()");
    if (swapChain != 0 || dest == nullptr)
        return D3DERR_INVALIDCALL;
    SurfaceImpl* d = SurfaceOf(dest);
    if (d->mpStore->Format != D3DFMT_A8R8G8B8 || !d->mpStore->CpuBacked ||
        d->Level().Width < mPresentParams.BackBufferWidth || d->Level().Height < mPresentParams.BackBufferHeight)
        return D3DERR_INVALIDCALL;
    if (LevelBits(*d->mpStore, d->mFace, d->mLevel, LevelAccess_Write) == nullptr)
        return D3DERR_INVALIDCALL;
    return BackendReadFront(d->Level());
}

HRESULT DeviceBase::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                const RECT* destRect, D3DTEXTUREFILTERTYPE filter)
{
    RECORD("StretchRect(%u)", filter);
    if (source == nullptr || dest == nullptr || mInScene == false) {
        // Direct3D allows StretchRect outside a scene as well.
    }
    // Both surfaces must be in the default pool and the destination must be a render target. A
    // null rectangle means the whole surface, and a given one must be non-empty and lie inside.
    if (source == nullptr || dest == nullptr)
        return D3DERR_INVALIDCALL;
    SurfaceImpl* s = SurfaceOf(source);
    SurfaceImpl* d = SurfaceOf(dest);
    if (s->mpStore->Pool != D3DPOOL_DEFAULT || d->mpStore->Pool != D3DPOOL_DEFAULT ||
        !(d->mpStore->Usage & D3DUSAGE_RENDERTARGET))
        return D3DERR_INVALIDCALL;
    RECT sr{0, 0, long(s->Level().Width), long(s->Level().Height)};
    RECT dr{0, 0, long(d->Level().Width), long(d->Level().Height)};
    auto inside = [](const RECT& r, const RECT& bounds) {
        return r.left >= bounds.left && r.top >= bounds.top && r.right <= bounds.right && r.bottom <= bounds.bottom &&
               r.left < r.right && r.top < r.bottom;
    };
    if ((sourceRect && !inside(*sourceRect, sr)) || (destRect && !inside(*destRect, dr)))
        return D3DERR_INVALIDCALL;
    return BackendStretch(*s, sourceRect ? *sourceRect : sr, *d, destRect ? *destRect : dr, filter);
}

// Only default-pool surfaces can be filled. A null rectangle fills the whole level, and a given
// one must lie inside it and be non-empty.
HRESULT DeviceBase::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color)
{
    RECORD("ColorFill(0x%08x)", color);
    if (surface == nullptr)
        return D3DERR_INVALIDCALL;
    SurfaceImpl* s = SurfaceOf(surface);
    if (s->mpStore->Pool != D3DPOOL_DEFAULT)
        return D3DERR_INVALIDCALL;
    RECT r{0, 0, long(s->Level().Width), long(s->Level().Height)};
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->right > r.right || rect->bottom > r.bottom ||
            rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        r = *rect;
    }
    return BackendColorFill(*s, r, color);
}

// [SECTION] Device: state ---------------------------------------------------------------------

HRESULT DeviceBase::SetRenderTarget(DWORD index, IDirect3DSurface9* surface)
{
    RECORD("SetRenderTarget(%u, #%u)", index, surface ? SurfaceOf(surface)->Owner()->mSerial : 0);
    // Only one target is supported: clearing another slot with null succeeds, while setting one
    // fails. Slot 0 cannot be cleared.
    if (index != 0)
        return surface == nullptr ? D3D_OK : D3DERR_INVALIDCALL; // one target at a time here
    if (surface == nullptr)
        return D3DERR_INVALIDCALL;
    SurfaceImpl* s = SurfaceOf(surface);
    if (!(s->mpStore->Usage & D3DUSAGE_RENDERTARGET))
        return D3DERR_INVALIDCALL;
    // The new target is bound before the old one is unbound. Setting the current target again
    // therefore never drops its last binding and deletes it in between. The same order holds for
    // every other binding setter below.
    s->Owner()->Bind();
    if (mState.RenderTarget)
        mState.RenderTarget->Owner()->Unbind();
    mState.RenderTarget = s;
    // Direct3D sets the viewport to the whole new target.
    mState.Viewport = D3DVIEWPORT9{0, 0, s->Level().Width, s->Level().Height, 0.0f, 1.0f};
    mState.Scissor = RECT{0, 0, long(s->Level().Width), long(s->Level().Height)};
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Targets | GpuDirty_Transform | GpuDirty_Camera | GpuDirty_Raster);
    return D3D_OK;
}

// The reference taken goes to the texture when the target is one of its levels.
HRESULT DeviceBase::GetRenderTarget(DWORD index, IDirect3DSurface9** surface)
{
    if (surface == nullptr)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (index != 0 || mState.RenderTarget == nullptr)
        return D3DERR_NOTFOUND;
    mState.RenderTarget->AddRef();
    *surface = mState.RenderTarget;
    return D3D_OK;
}

HRESULT DeviceBase::SetDepthStencilSurface(IDirect3DSurface9* surface)
{
    RECORD("SetDepthStencilSurface(#%u)", surface ? SurfaceOf(surface)->Owner()->mSerial : 0);
    // A null surface unbinds the depth buffer. A surface without a depth format is refused.
    SurfaceImpl* s = surface ? SurfaceOf(surface) : nullptr;
    if (s && !s->mpStore->IsDepthFormat())
        return D3DERR_INVALIDCALL;
    if (s)
        s->Owner()->Bind();
    if (mState.DepthStencil)
        mState.DepthStencil->Owner()->Unbind();
    mState.DepthStencil = s;
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Targets | GpuDirty_Depth | GpuDirty_Stencil);
    return D3D_OK;
}

HRESULT DeviceBase::GetDepthStencilSurface(IDirect3DSurface9** surface)
{
    if (surface == nullptr)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (mState.DepthStencil == nullptr)
        return D3DERR_NOTFOUND;
    mState.DepthStencil->AddRef();
    *surface = mState.DepthStencil;
    return D3D_OK;
}

HRESULT DeviceBase::BeginScene()
{
    RECORD("BeginScene()");
    // Scenes do not nest: a second BeginScene fails, as does EndScene without one open.
    if (mInScene)
        return D3DERR_INVALIDCALL;
    mInScene = true;
    return D3D_OK;
}

HRESULT DeviceBase::EndScene()
{
    RECORD("EndScene()");
    if (!mInScene)
        return D3DERR_INVALIDCALL;
    mInScene = false;
    return D3D_OK;
}

HRESULT DeviceBase::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
    RECORD("Clear(%u, 0x%x, 0x%08x, %g, %u)", count, flags, color, z, stencil);
    // Needs at least one known flag, and rectangles whenever a count is given. Depth or stencil
    // clears need a depth surface, and z must lie in 0 to 1. The arguments are checked even on a
    // lost device, which then succeeds without clearing.
    if ((count != 0 && rects == nullptr) || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) ||
        flags == 0)
        return D3DERR_INVALIDCALL;
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && mState.DepthStencil == nullptr)
        return D3DERR_INVALIDCALL;
    if (z < 0.0f || z > 1.0f)
        return D3DERR_INVALIDCALL;
    if (mLost)
        return D3D_OK; // a lost device draws nothing and reports success
    return BackendClear(count, rects, flags, color, z, stencil);
}

// The viewport, narrowed to the scissor rectangle when scissor testing is on. For example,
// viewport 0,0,800,600 with scissor 100,50,300,400 gives 100,50,300,400. A disjoint scissor gives
// a rectangle with right below left.
RECT DeviceBase::ClearArea() const
{
    const D3DVIEWPORT9& v = mState.Viewport;
    RECT area{long(v.X), long(v.Y), long(v.X + v.Width), long(v.Y + v.Height)};
    if (mState.RenderStates[D3DRS_SCISSORTESTENABLE]) {
        const RECT& s = mState.Scissor;
        area = RECT{std::max(area.left, s.left), std::max(area.top, s.top), std::min(area.right, s.right),
                    std::min(area.bottom, s.bottom)};
    }
    return area;
}

HRESULT DeviceBase::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    if (matrix == nullptr)
        return D3DERR_INVALIDCALL;
    RECORD("SetTransform(%u, [%g %g %g %g | %g %g %g %g | %g %g %g %g | %g %g %g %g])", state, matrix->_11,
           matrix->_12, matrix->_13, matrix->_14, matrix->_21, matrix->_22, matrix->_23, matrix->_24, matrix->_31,
           matrix->_32, matrix->_33, matrix->_34, matrix->_41, matrix->_42, matrix->_43, matrix->_44);
    // Each kind of matrix marks only the state groups it feeds. Texture matrices feed the stages.
    // World matrices 1 to 255 map to BlendWorlds 0 to 254 and mark nothing.
    D3DMATRIX* slot = nullptr;
    unsigned group = GpuDirty_Transform;
    if (state == D3DTS_WORLD)
        slot = &mState.World;
    else if (state == D3DTS_VIEW) {
        slot = &mState.View;
        group |= GpuDirty_Camera | GpuDirty_Lighting | GpuDirty_Clip; // lights and planes are given in world space
    } else if (state == D3DTS_PROJECTION) {
        slot = &mState.Projection;
        group |= GpuDirty_Camera;
    } else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) {
        slot = &mState.TextureTransforms[state - D3DTS_TEXTURE0];
        group = GpuDirty_Stages;
    } else if (state > D3DTS_WORLD && state < D3DTS_WORLDMATRIX(256)) {
        slot = &mState.BlendWorlds[state - D3DTS_WORLDMATRIX(1)];
        group = GpuDirty_None; // kept for GetTransform only: vertex blending is not used
    } else
        return D3DERR_INVALIDCALL;
    // An unchanged matrix returns early, with no state change counted and nothing dirtied.
    if (*slot == *matrix)
        return D3D_OK;
    *slot = *matrix;
    ++mCounters.StateChanges;
    MarkDirty(group);
    return D3D_OK;
}

HRESULT DeviceBase::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix)
{
    if (matrix == nullptr)
        return D3DERR_INVALIDCALL;
    if (state == D3DTS_WORLD)
        *matrix = mState.World;
    else if (state == D3DTS_VIEW)
        *matrix = mState.View;
    else if (state == D3DTS_PROJECTION)
        *matrix = mState.Projection;
    else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7)
        *matrix = mState.TextureTransforms[state - D3DTS_TEXTURE0];
    else if (state > D3DTS_WORLD && state < D3DTS_WORLDMATRIX(256))
        *matrix = mState.BlendWorlds[state - D3DTS_WORLDMATRIX(1)];
    else
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

// The given matrix is multiplied on the left of the current one, then stored through SetTransform,
// so the same checks and dirty marking apply.
HRESULT DeviceBase::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    if (matrix == nullptr)
        return D3DERR_INVALIDCALL;
    D3DMATRIX current;
    const HRESULT hr = GetTransform(state, &current);
    if (FAILED(hr))
        return hr;
    const D3DMATRIX product = *matrix * current;
    return SetTransform(state, &product);
}

HRESULT DeviceBase::SetViewport(const D3DVIEWPORT9* viewport)
{
    if (viewport == nullptr)
        return D3DERR_INVALIDCALL;
    RECORD("SetViewport(%u, %u, %u, %u, %g, %g)", viewport->X, viewport->Y, viewport->Width, viewport->Height,
           viewport->MinZ, viewport->MaxZ);
    const TextureLevel* target = mState.RenderTarget ? &mState.RenderTarget->Level() : nullptr;
    // The viewport must be non-empty, fit the current target and keep 0 <= MinZ <= MaxZ <= 1. For
    // example, on an 800-wide target, X 700 with width 200 reaches 900 and fails.
    if (viewport->Width == 0 || viewport->Height == 0 ||
        (target && (viewport->X + viewport->Width > target->Width || viewport->Y + viewport->Height > target->Height)) ||
        viewport->MinZ < 0.0f || viewport->MaxZ > 1.0f || viewport->MinZ > viewport->MaxZ)
        return D3DERR_INVALIDCALL;
    const D3DVIEWPORT9& v = mState.Viewport;
    if (v.X == viewport->X && v.Y == viewport->Y && v.Width == viewport->Width && v.Height == viewport->Height &&
        v.MinZ == viewport->MinZ && v.MaxZ == viewport->MaxZ)
        return D3D_OK;
    mState.Viewport = *viewport;
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Transform | GpuDirty_Camera | GpuDirty_Targets | GpuDirty_Raster);
    return D3D_OK;
}

HRESULT DeviceBase::GetViewport(D3DVIEWPORT9* viewport)
{
    if (viewport == nullptr)
        return D3DERR_INVALIDCALL;
    *viewport = mState.Viewport;
    return D3D_OK;
}

HRESULT DeviceBase::SetMaterial(const D3DMATERIAL9* material)
{
    if (material == nullptr)
        return D3DERR_INVALIDCALL;
    RECORD("SetMaterial(d %g %g %g %g, a %g %g %g %g, s %g %g %g %g, e %g %g %g %g, p %g)", material->Diffuse.r,
           material->Diffuse.g, material->Diffuse.b, material->Diffuse.a, material->Ambient.r, material->Ambient.g,
           material->Ambient.b, material->Ambient.a, material->Specular.r, material->Specular.g, material->Specular.b,
           material->Specular.a, material->Emissive.r, material->Emissive.g, material->Emissive.b,
           material->Emissive.a, material->Power);
    // Compared byte for byte, so only an identical material skips the dirty mark.
    if (std::memcmp(&mState.Material, material, sizeof *material) == 0)
        return D3D_OK;
    mState.Material = *material;
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Lighting);
    return D3D_OK;
}

HRESULT DeviceBase::GetMaterial(D3DMATERIAL9* material)
{
    if (material == nullptr)
        return D3DERR_INVALIDCALL;
    *material = mState.Material;
    return D3D_OK;
}

namespace {
// Direct3D's light for an index that was enabled without SetLight: white, directional, along +z.
D3DLIGHT9 DefaultLight()
{
    D3DLIGHT9 light;
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = D3DCOLORVALUE(1, 1, 1, 0);
    light.Direction = D3DVECTOR(0, 0, 1);
    return light;
}
// Highest light index accepted: bounds the table that SetLight grows.
constexpr DWORD MaxLightIndex = 1023;

// What Direct3D accepts of a light: a point or spot light's range lies in 0 ... sqrt(FLT_MAX)
// and none of its attenuation terms is negative; a spot light's inner cone (Theta) is no wider
// than its outer one (Phi); a spot or directional light points somewhere (non-zero direction).
bool UsableLight(const D3DLIGHT9& light)
{
    if (light.Type < D3DLIGHT_POINT || light.Type > D3DLIGHT_DIRECTIONAL)
        return false;
    if (light.Type != D3DLIGHT_DIRECTIONAL &&
        (!(light.Range >= 0.0f && light.Range <= std::sqrt(FLT_MAX)) || light.Attenuation0 < 0.0f ||
         light.Attenuation1 < 0.0f || light.Attenuation2 < 0.0f))
        return false;
    if (light.Type == D3DLIGHT_SPOT && light.Theta > light.Phi)
        return false;
    const D3DVECTOR& d = light.Direction;
    return light.Type == D3DLIGHT_POINT || d.x != 0.0f || d.y != 0.0f || d.z != 0.0f;
}
} // namespace

// Refuses null, indices above 1023 and lights UsableLight rejects. The table grows to the index,
// with new slots holding the default light, disabled.
HRESULT DeviceBase::SetLight(DWORD index, const D3DLIGHT9* light)
{
    if (light == nullptr || index > MaxLightIndex)
        return D3DERR_INVALIDCALL;
    RECORD("SetLight(%u, type %u, d %g %g %g, pos %g %g %g, dir %g %g %g, range %g)", index, light->Type,
           light->Diffuse.r, light->Diffuse.g, light->Diffuse.b, light->Position.x, light->Position.y,
           light->Position.z, light->Direction.x, light->Direction.y, light->Direction.z, light->Range);
    if (!UsableLight(*light))
        return D3DERR_INVALIDCALL;
    if (index >= mState.Lights.size())
        mState.Lights.resize(index + 1, LightSlot{DefaultLight(), false});
    mState.Lights[index].Light = *light;
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Lighting);
    return D3D_OK;
}

HRESULT DeviceBase::GetLight(DWORD index, D3DLIGHT9* light)
{
    if (light == nullptr || index >= mState.Lights.size())
        return D3DERR_INVALIDCALL;
    *light = mState.Lights[index].Light;
    return D3D_OK;
}

// Enabling an index never given to SetLight creates it with the default light. An unchanged state
// returns early, before the enabled lights are counted. At most D3DMAX_LIGHTS lights can be on at
// once.
HRESULT DeviceBase::LightEnable(DWORD index, BOOL enable)
{
    RECORD("LightEnable(%u, %d)", index, enable ? 1 : 0);
    if (index > MaxLightIndex)
        return D3DERR_INVALIDCALL;
    if (index >= mState.Lights.size())
        mState.Lights.resize(index + 1, LightSlot{DefaultLight(), false});
    if (mState.Lights[index].Enabled == (enable != 0))
        return D3D_OK;
    if (enable) {
        unsigned enabled = 0;
        for (const LightSlot& slot : mState.Lights)
            enabled += slot.Enabled ? 1 : 0;
        if (enabled >= D3DMAX_LIGHTS)
            return D3DERR_INVALIDCALL;
    }
    mState.Lights[index].Enabled = enable != 0;
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Lighting);
    return D3D_OK;
}

HRESULT DeviceBase::GetLightEnable(DWORD index, BOOL* enable)
{
    if (enable == nullptr || index >= mState.Lights.size())
        return D3DERR_INVALIDCALL;
    *enable = mState.Lights[index].Enabled ? TRUE : FALSE;
    return D3D_OK;
}

// Four float coefficients are copied per plane. The plane is marked dirty even when unchanged.
HRESULT DeviceBase::SetClipPlane(DWORD index, const float* plane)
{
    if (plane == nullptr || index >= D3DMAX_CLIP_PLANES)
        return D3DERR_INVALIDCALL;
    RECORD("SetClipPlane(%u, %g, %g, %g, %g)", index, plane[0], plane[1], plane[2], plane[3]);
    std::memcpy(mState.ClipPlanes[index], plane, sizeof mState.ClipPlanes[index]);
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Clip);
    return D3D_OK;
}

HRESULT DeviceBase::GetClipPlane(DWORD index, float* plane)
{
    if (plane == nullptr || index >= D3DMAX_CLIP_PLANES)
        return D3DERR_INVALIDCALL;
    std::memcpy(plane, mState.ClipPlanes[index], sizeof mState.ClipPlanes[index]);
    return D3D_OK;
}

namespace {

// Which group of state each render state belongs to.
unsigned RenderStateGroup(DWORD state)
{
    // Each render state maps to the one state group a draw must refresh; any state not listed
    // counts as raster state.
    switch (state) {
    case D3DRS_ZENABLE:
    case D3DRS_ZWRITEENABLE:
    case D3DRS_ZFUNC:
    case D3DRS_DEPTHBIAS:
    case D3DRS_SLOPESCALEDEPTHBIAS:
        return GpuDirty_Depth;
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
    case D3DRS_ALPHABLENDENABLE:
    case D3DRS_BLENDOP:
    case D3DRS_COLORWRITEENABLE:
    case D3DRS_BLENDFACTOR:
    case D3DRS_SEPARATEALPHABLENDENABLE:
    case D3DRS_SRCBLENDALPHA:
    case D3DRS_DESTBLENDALPHA:
    case D3DRS_BLENDOPALPHA:
        return GpuDirty_Blend;
    case D3DRS_STENCILENABLE:
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
    case D3DRS_STENCILFUNC:
    case D3DRS_STENCILREF:
    case D3DRS_STENCILMASK:
    case D3DRS_STENCILWRITEMASK:
    case D3DRS_TWOSIDEDSTENCILMODE:
    case D3DRS_CCW_STENCILFAIL:
    case D3DRS_CCW_STENCILZFAIL:
    case D3DRS_CCW_STENCILPASS:
    case D3DRS_CCW_STENCILFUNC:
        return GpuDirty_Stencil;
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_ALPHAREF:
    case D3DRS_ALPHAFUNC:
        return GpuDirty_Alpha;
    case D3DRS_FOGENABLE:
    case D3DRS_FOGCOLOR:
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_FOGDENSITY:
    case D3DRS_RANGEFOGENABLE:
    case D3DRS_FOGVERTEXMODE:
        return GpuDirty_Fog;
    case D3DRS_LIGHTING:
    case D3DRS_AMBIENT:
    case D3DRS_COLORVERTEX:
    case D3DRS_LOCALVIEWER:
    case D3DRS_NORMALIZENORMALS:
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
    case D3DRS_SPECULARENABLE:
        return GpuDirty_Lighting;
    case D3DRS_TEXTUREFACTOR:
        return GpuDirty_Stages;
    case D3DRS_CLIPPLANEENABLE:
        return GpuDirty_Clip;
    default:
        return GpuDirty_Raster;
    }
}

} // namespace

// The logged entry point; SetRenderStateValue does the same work without a log line.
HRESULT DeviceBase::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    RECORD("SetRenderState(%u, %u)", state, value);
    return SetRenderStateValue(state, value);
}

HRESULT DeviceBase::SetRenderStateValue(D3DRENDERSTATETYPE state, DWORD value)
{
    // Out-of-range states fail, and unchanged values return without dirtying anything.
    if (state >= D3DRS_COUNT)
        return D3DERR_INVALIDCALL;
    if (mState.RenderStates[state] == value)
        return D3D_OK;
    mState.RenderStates[state] = value;
    ++mCounters.StateChanges;
    MarkDirty(RenderStateGroup(state));
    return D3D_OK;
}

HRESULT DeviceBase::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value)
{
    if (value == nullptr || state >= D3DRS_COUNT)
        return D3DERR_INVALIDCALL;
    *value = mState.RenderStates[state];
    return D3D_OK;
}

// Keeps the interface, its store, and a bit mask of stages with a texture. For example, a texture
// at stage 3 sets bit 0x8, and a null texture clears it.
HRESULT DeviceBase::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture)
{
    RECORD("SetTexture(%u, #%u)", stage, texture ? dynamic_cast<GpuObject*>(texture)->mSerial : 0);
    // Vertex texture samplers D3DVERTEXTEXTURESAMPLER0 ... (257 ...) are not used by the engine.
    if (stage >= D3DMAX_SAMPLERS)
        return D3DERR_INVALIDCALL;
    if (mState.Textures[stage] == texture)
        return D3D_OK;
    GpuObject* object = texture ? dynamic_cast<GpuObject*>(texture) : nullptr;
    if (object)
        object->Bind();
    if (mState.Textures[stage])
        dynamic_cast<GpuObject*>(mState.Textures[stage])->Unbind();
    mState.Textures[stage] = texture;
    mState.TextureStores[stage] = object ? object->GetStore() : nullptr;
    if (mState.TextureStores[stage])
        mState.TextureUnits |= 1u << stage;
    else
        mState.TextureUnits &= ~(1u << stage);
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Stages | GpuDirty_Samplers);
    return D3D_OK;
}

HRESULT DeviceBase::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture)
{
    if (texture == nullptr || stage >= D3DMAX_SAMPLERS)
        return D3DERR_INVALIDCALL;
    *texture = mState.Textures[stage];
    if (*texture)
        (*texture)->AddRef();
    return D3D_OK;
}

HRESULT DeviceBase::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    RECORD("SetTextureStageState(%u, %u, %u)", stage, type, value);
    if (stage >= D3DMAX_TEXTURE_STAGES || type >= D3DTSS_COUNT)
        return D3DERR_INVALIDCALL;
    if (mState.StageStates[stage][type] == value)
        return D3D_OK;
    mState.StageStates[stage][type] = value;
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Stages);
    return D3D_OK;
}

HRESULT DeviceBase::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value)
{
    if (value == nullptr || stage >= D3DMAX_TEXTURE_STAGES || type >= D3DTSS_COUNT)
        return D3DERR_INVALIDCALL;
    *value = mState.StageStates[stage][type];
    return D3D_OK;
}

HRESULT DeviceBase::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    RECORD("SetSamplerState(%u, %u, %u)", sampler, type, value);
    if (sampler >= D3DMAX_SAMPLERS || type >= D3DSAMP_COUNT)
        return D3DERR_INVALIDCALL;
    if (mState.SamplerStates[sampler][type] == value)
        return D3D_OK;
    mState.SamplerStates[sampler][type] = value;
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Samplers);
    return D3D_OK;
}

HRESULT DeviceBase::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value)
{
    if (value == nullptr || sampler >= D3DMAX_SAMPLERS || type >= D3DSAMP_COUNT)
        return D3DERR_INVALIDCALL;
    *value = mState.SamplerStates[sampler][type];
    return D3D_OK;
}

// Only inverted rectangles are refused. An empty one, or one larger than the target, is stored as
// given.
HRESULT DeviceBase::SetScissorRect(const RECT* rect)
{
    if (rect == nullptr || rect->left > rect->right || rect->top > rect->bottom)
        return D3DERR_INVALIDCALL;
    RECORD("SetScissorRect(%ld, %ld, %ld, %ld)", rect->left, rect->top, rect->right, rect->bottom);
    mState.Scissor = *rect;
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Raster);
    return D3D_OK;
}

HRESULT DeviceBase::GetScissorRect(RECT* rect)
{
    if (rect == nullptr)
        return D3DERR_INVALIDCALL;
    *rect = mState.Scissor;
    return D3D_OK;
}

// Copies elements until the one whose Stream is 0xFF, which ends the list. Each element needs a
// known stream and type, and the end must come within MAXD3DDECLLENGTH entries.
HRESULT DeviceBase::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                            IDirect3DVertexDeclaration9** declaration)
{
    RECORD("CreateVertexDeclaration()");
    if (elements == nullptr || declaration == nullptr)
        return D3DERR_INVALIDCALL;
    *declaration = nullptr;
    auto* d = new DeclarationImpl(this);
    for (unsigned i = 0;; ++i) {
        if (i >= MAXD3DDECLLENGTH) {
            delete d; // no end marker within the limit
            return D3DERR_INVALIDCALL;
        }
        const D3DVERTEXELEMENT9& e = elements[i];
        if (e.Stream == 0xFF)
            break;
        if (e.Stream >= D3DMAX_STREAMS || e.Type >= D3DDECLTYPE_UNUSED) {
            delete d;
            return D3DERR_INVALIDCALL;
        }
        d->mElements.push_back(e);
    }
    d->mState = GpuObjectState_Valid;
    ObjectCreated(d);
    *declaration = d;
    return D3D_OK;
}

// A declaration and an FVF exclude each other: setting a declaration clears the FVF, and SetFVF
// drops the declaration. The early return covers the same declaration again, or null when no FVF
// is set either.
HRESULT DeviceBase::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration)
{
    RECORD("SetVertexDeclaration(#%u)", declaration ? static_cast<DeclarationImpl*>(declaration)->mSerial : 0);
    auto* d = static_cast<DeclarationImpl*>(declaration);
    if (mState.Declaration == d && (d != nullptr || mState.Fvf == 0))
        return D3D_OK;
    if (d)
        d->Bind();
    if (mState.Declaration)
        mState.Declaration->Unbind();
    mState.Declaration = d;
    if (d)
        mState.Fvf = 0;
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Input | GpuDirty_Transform | GpuDirty_Lighting);
    return D3D_OK;
}

HRESULT DeviceBase::GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration)
{
    if (declaration == nullptr)
        return D3DERR_INVALIDCALL;
    *declaration = mState.Declaration;
    if (mState.Declaration)
        mState.Declaration->AddRef();
    return D3D_OK;
}

// FVF 0 clears the format. Any other value must have a non-zero vertex size.
HRESULT DeviceBase::SetFVF(DWORD fvf)
{
    RECORD("SetFVF(0x%x)", fvf);
    if (mState.Fvf == fvf && mState.Declaration == nullptr)
        return D3D_OK;
    if (fvf != 0 && D3DXGetFVFVertexSize(fvf) == 0)
        return D3DERR_INVALIDCALL;
    if (mState.Declaration) {
        mState.Declaration->Unbind();
        mState.Declaration = nullptr;
    }
    mState.Fvf = fvf;
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Input | GpuDirty_Transform | GpuDirty_Lighting);
    return D3D_OK;
}

HRESULT DeviceBase::GetFVF(DWORD* fvf)
{
    if (fvf == nullptr)
        return D3DERR_INVALIDCALL;
    *fvf = mState.Fvf;
    return D3D_OK;
}

// A slot is unchanged only when buffer, offset and stride all match. Any difference rebinds and
// marks the input dirty.
HRESULT DeviceBase::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride)
{
    RECORD("SetStreamSource(%u, #%u, %u, %u)", stream, buffer ? static_cast<VertexBufferImpl*>(buffer)->mSerial : 0,
           offset, stride);
    if (stream >= D3DMAX_STREAMS)
        return D3DERR_INVALIDCALL;
    auto* b = static_cast<VertexBufferImpl*>(buffer);
    StreamBinding& slot = mState.Streams[stream];
    if (slot.Buffer == b && slot.Offset == offset && slot.Stride == stride)
        return D3D_OK;
    if (b)
        b->Bind();
    if (slot.Buffer)
        slot.Buffer->Unbind();
    slot = StreamBinding{b, offset, stride};
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Input);
    return D3D_OK;
}

HRESULT DeviceBase::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride)
{
    if (stream >= D3DMAX_STREAMS || buffer == nullptr || offset == nullptr || stride == nullptr)
        return D3DERR_INVALIDCALL;
    const StreamBinding& slot = mState.Streams[stream];
    *buffer = slot.Buffer;
    if (slot.Buffer)
        slot.Buffer->AddRef();
    *offset = slot.Offset;
    *stride = slot.Stride;
    return D3D_OK;
}

HRESULT DeviceBase::SetIndices(IDirect3DIndexBuffer9* buffer)
{
    RECORD("SetIndices(#%u)", buffer ? static_cast<IndexBufferImpl*>(buffer)->mSerial : 0);
    auto* b = static_cast<IndexBufferImpl*>(buffer);
    if (mState.Indices == b)
        return D3D_OK;
    if (b)
        b->Bind();
    if (mState.Indices)
        mState.Indices->Unbind();
    mState.Indices = b;
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Input);
    return D3D_OK;
}

HRESULT DeviceBase::GetIndices(IDirect3DIndexBuffer9** buffer)
{
    if (buffer == nullptr)
        return D3DERR_INVALIDCALL;
    *buffer = mState.Indices;
    if (mState.Indices)
        mState.Indices->AddRef();
    return D3D_OK;
}

// The function pointer is read as a D3DGLSLSHADER header, not as bytecode. Its magic and stage
// must match and it must carry text, which the shader keeps. Pixel shaders are also handed to the
// warm-up once registered.
template <class Impl, class I>
HRESULT DeviceBase::CreateShaderObject(const DWORD* function, DWORD stage, I** shader)
{
    if (shader == nullptr)
        return D3DERR_INVALIDCALL;
    *shader = nullptr;
    const auto* code = reinterpret_cast<const D3DGLSLSHADER*>(function);
    if (code == nullptr || code->Magic != D3DGLSLSHADER_MAGIC || code->Stage != stage || code->Text == nullptr)
        return D3DERR_INVALIDCALL;
    auto* s = new Impl(this, stage == D3DGLSLSTAGE_VERTEX ? GpuObjectKind_VertexShader : GpuObjectKind_PixelShader);
    s->mText = code->Text;
    s->mVersion = code->Version;
    const HRESULT hr = BackendCreateShader(*s);
    if (FAILED(hr)) {
        s->mState = GpuObjectState_Failed;
        delete s;
        return hr;
    }
    s->mState = GpuObjectState_Valid;
    ObjectCreated(s);
    if constexpr (std::is_same_v<Impl, PixelShaderImpl>)
        GiveWarmUpShader(*s);
    *shader = s;
    return D3D_OK;
}

HRESULT DeviceBase::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader)
{
    RECORD("CreateVertexShader()");
    return CreateShaderObject<VertexShaderImpl>(function, D3DGLSLSTAGE_VERTEX, shader);
}

HRESULT DeviceBase::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader)
{
    RECORD("CreatePixelShader()");
    return CreateShaderObject<PixelShaderImpl>(function, D3DGLSLSTAGE_PIXEL, shader);
}

HRESULT DeviceBase::SetVertexShader(IDirect3DVertexShader9* shader)
{
    RECORD("SetVertexShader(#%u)", shader ? static_cast<VertexShaderImpl*>(shader)->mSerial : 0);
    auto* s = static_cast<VertexShaderImpl*>(shader);
    if (mState.VertexShader == s)
        return D3D_OK;
    if (s)
        s->Bind();
    if (mState.VertexShader)
        mState.VertexShader->Unbind();
    mState.VertexShader = s;
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Shaders | GpuDirty_Input | GpuDirty_Transform);
    return D3D_OK;
}

HRESULT DeviceBase::GetVertexShader(IDirect3DVertexShader9** shader)
{
    if (shader == nullptr)
        return D3DERR_INVALIDCALL;
    *shader = mState.VertexShader;
    if (mState.VertexShader)
        mState.VertexShader->AddRef();
    return D3D_OK;
}

// Marks the stages dirty as well as the shaders, since the pixel shader takes over what the stages
// would compute.
HRESULT DeviceBase::SetPixelShader(IDirect3DPixelShader9* shader)
{
    RECORD("SetPixelShader(#%u)", shader ? static_cast<PixelShaderImpl*>(shader)->mSerial : 0);
    auto* s = static_cast<PixelShaderImpl*>(shader);
    if (mState.PixelShader == s)
        return D3D_OK;
    if (s)
        s->Bind();
    if (mState.PixelShader)
        mState.PixelShader->Unbind();
    mState.PixelShader = s;
    ++mCounters.StateChanges;
    MarkDirty(GpuDirty_Shaders | GpuDirty_Stages);
    return D3D_OK;
}

HRESULT DeviceBase::GetPixelShader(IDirect3DPixelShader9** shader)
{
    if (shader == nullptr)
        return D3DERR_INVALIDCALL;
    *shader = mState.PixelShader;
    if (mState.PixelShader)
        mState.PixelShader->AddRef();
    return D3D_OK;
}

namespace {

// Registers start ... start + count - 1 of a register file (rows of four values).
template <class T, size_t Capacity, size_t Width>
HRESULT WriteRegisters(T (&file)[Capacity][Width], UINT start, const T* data, UINT count)
{
    if (data == nullptr || start > Capacity || count > Capacity - start)
        return D3DERR_INVALIDCALL;
    std::memcpy(file[start], data, size_t(count) * Width * sizeof(T));
    return D3D_OK;
}

template <class T, size_t Capacity, size_t Width>
HRESULT ReadRegisters(const T (&file)[Capacity][Width], UINT start, T* data, UINT count)
{
    if (data == nullptr || start > Capacity || count > Capacity - start)
        return D3DERR_INVALIDCALL;
    std::memcpy(data, file[start], size_t(count) * Width * sizeof(T));
    return D3D_OK;
}

} // namespace

// The version advances on every successful write, changed or not, so caches see the new registers.
HRESULT DeviceBase::SetVertexShaderConstantF(UINT start, const float* data, UINT count)
{
    RECORD("SetVertexShaderConstantF(%u, %u)", start, count);
    const HRESULT hr = WriteRegisters(mState.VsConstants, start, data, count);
    if (SUCCEEDED(hr))
        ++mState.VsConstantsVersion;
    return hr;
}

HRESULT DeviceBase::GetVertexShaderConstantF(UINT start, float* data, UINT count)
{
    return ReadRegisters(mState.VsConstants, start, data, count);
}

HRESULT DeviceBase::SetVertexShaderConstantI(UINT start, const int* data, UINT count)
{
    return WriteRegisters(mState.VsIntConstants, start, data, count);
}

// Boolean vertex constants are kept one BOOL per register. The bounds test has the same form as
// WriteRegisters.
HRESULT DeviceBase::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count)
{
    if (data == nullptr || start > D3DMAX_BOOL_CONSTANTS || count > D3DMAX_BOOL_CONSTANTS - start)
        return D3DERR_INVALIDCALL;
    std::memcpy(mState.VsBoolConstants + start, data, size_t(count) * sizeof(BOOL));
    return D3D_OK;
}

HRESULT DeviceBase::SetPixelShaderConstantF(UINT start, const float* data, UINT count)
{
    RECORD("SetPixelShaderConstantF(%u, %u)", start, count);
    const HRESULT hr = WriteRegisters(mState.PsConstants, start, data, count);
    if (SUCCEEDED(hr))
        ++mState.PsConstantsVersion;
    return hr;
}

HRESULT DeviceBase::GetPixelShaderConstantF(UINT start, float* data, UINT count)
{
    return ReadRegisters(mState.PsConstants, start, data, count);
}

// Integer and boolean pixel-shader constants are checked and dropped: the GLSL that the effect
// stand-in produces carries them as float registers.
HRESULT DeviceBase::SetPixelShaderConstantI(UINT start, const int* data, UINT count)
{
    if (data == nullptr || start > D3DMAX_INT_CONSTANTS || count > D3DMAX_INT_CONSTANTS - start)
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT DeviceBase::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count)
{
    if (data == nullptr || start > D3DMAX_BOOL_CONSTANTS || count > D3DMAX_BOOL_CONSTANTS - start)
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

// [SECTION] Device: drawing -------------------------------------------------------------------

bool DeviceBase::DrawReadsLockedBuffer(bool indexed) const
{
    if (indexed && mState.Indices && mState.Indices->mLockCount != 0)
        return true;
    const VertexBufferImpl* s0 = mState.Streams[0].Buffer;
    if (s0 && s0->mLockCount != 0)
        return true;
    if (mState.Declaration)
        for (const D3DVERTEXELEMENT9& element : mState.Declaration->mElements) {
            const VertexBufferImpl* buffer = element.Stream < D3DMAX_STREAMS ? mState.Streams[element.Stream].Buffer : nullptr;
            if (buffer && buffer->mLockCount != 0)
                return true;
        }
    return false;
}

// Also refuses a draw with neither FVF nor declaration. Draws from user memory skip the lock check
// since they read no buffer.
HRESULT DeviceBase::SubmitDraw(const DrawCall& draw)
{
    if (mLost)
        return D3D_OK; // a lost device drops draws silently, as Direct3D does
    if (mState.Fvf == 0 && mState.Declaration == nullptr)
        return D3DERR_INVALIDCALL;
    // Direct3D refuses to draw from a buffer that is still locked: the caller has not finished
    // writing what the draw would read.
    if (draw.UserVertices == nullptr && DrawReadsLockedBuffer(draw.Indexed))
        return D3DERR_INVALIDCALL;
    ++mCounters.DrawCalls;
    return BackendDraw(draw);
}

HRESULT DeviceBase::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount)
{
    RECORD("DrawPrimitive(%u, %u, %u)", type, startVertex, primitiveCount);
    const UINT vertices = PrimitiveVertexCount(type, primitiveCount);
    // Zero primitives of a known type succeed without drawing; an unknown type fails.
    if (vertices == 0)
        return primitiveCount == 0 && type >= D3DPT_POINTLIST && type <= D3DPT_TRIANGLEFAN ? D3D_OK
                                                                                          : D3DERR_INVALIDCALL;
    // Every stream the input reads must hold the vertices drawn.
    const StreamBinding& s0 = mState.Streams[0];
    if (s0.Buffer == nullptr || s0.Stride == 0)
        return D3DERR_INVALIDCALL;
    // Only stream 0 is checked, in 64-bit arithmetic. For example, offset 0, stride 32, start 10
    // and 30 vertices need 1280 bytes.
    const uint64_t end = uint64_t(s0.Offset) + (uint64_t(startVertex) + vertices) * s0.Stride;
    if (end > s0.Buffer->mLength)
        return D3DERR_INVALIDCALL;
    DrawCall draw;
    draw.Type = type;
    draw.PrimitiveCount = primitiveCount;
    draw.VertexCount = vertices;
    draw.StartVertex = startVertex;
    return SubmitDraw(draw);
}

namespace {

// Largest index of a range of 16- or 32-bit indices.
UINT MaxIndex(const BYTE* data, UINT first, UINT count, D3DFORMAT format)
{
    // Scans count entries from index first; a count of 0 gives 0.
    UINT highest = 0;
    if (format == D3DFMT_INDEX32) {
        const auto* p = reinterpret_cast<const uint32_t*>(data) + first;
        for (UINT i = 0; i < count; ++i)
            highest = std::max<UINT>(highest, p[i]);
    } else {
        const auto* p = reinterpret_cast<const uint16_t*>(data) + first;
        for (UINT i = 0; i < count; ++i)
            highest = std::max<UINT>(highest, p[i]);
    }
    return highest;
}

} // namespace

// Checks that the indices fit their buffer, then that the highest index stays inside stream 0. It
// first uses a cached maximum for the whole buffer, and scans the drawn range only when that
// maximum is too large. Range results are cached per start and count.
HRESULT DeviceBase::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                         UINT startIndex, UINT primitiveCount)
{
    RECORD("DrawIndexedPrimitive(%u, %d, %u, %u, %u, %u)", type, baseVertex, minIndex, numVertices, startIndex,
           primitiveCount);
    const UINT indices = PrimitiveVertexCount(type, primitiveCount);
    if (indices == 0)
        return primitiveCount == 0 && type >= D3DPT_POINTLIST && type <= D3DPT_TRIANGLEFAN ? D3D_OK
                                                                                          : D3DERR_INVALIDCALL;
    IndexBufferImpl* ib = mState.Indices;
    const StreamBinding& s0 = mState.Streams[0];
    if (ib == nullptr || s0.Buffer == nullptr || s0.Stride == 0 || baseVertex < 0)
        return D3DERR_INVALIDCALL;
    const UINT indexBytes = ib->mDesc.Format == D3DFMT_INDEX32 ? 4 : 2;
    if ((uint64_t(startIndex) + indices) * indexBytes > ib->mLength)
        return D3DERR_INVALIDCALL;
    // An index that points past the vertices would make the GPU read outside the buffer. The
    // buffer-wide maximum settles most draws; only when it is too large is the range scanned.
    if (!ib->mMaxIndexKnown) {
        if (!ib->EnsureCopy())
            return D3DERR_INVALIDCALL;
        ib->mMaxIndex = MaxIndex(ib->mData.data(), 0, ib->mLength / indexBytes, ib->mDesc.Format);
        ib->mMaxIndexKnown = true;
    }
    // Whole vertices after the stream offset. For example, a 1000-byte buffer at offset 40 with
    // stride 24 holds 40. An offset past the end leaves none.
    const uint64_t vertices = s0.Buffer->mLength > s0.Offset ? (s0.Buffer->mLength - s0.Offset) / s0.Stride : 0;
    UINT highest = ib->mMaxIndex;
    if (uint64_t(baseVertex) + highest >= vertices) {
        auto& ranges = ib->mScannedRanges;
        const auto scanned = std::find_if(ranges.begin(), ranges.end(), [&](const IndexBufferImpl::ScannedRange& r) {
            return r.First == startIndex && r.Count == indices;
        });
        if (scanned != ranges.end()) {
            highest = scanned->Highest;
        } else {
            if (!ib->EnsureCopy())
                return D3DERR_INVALIDCALL;
            highest = MaxIndex(ib->mData.data(), startIndex, indices, ib->mDesc.Format);
            // The range cache is bounded: when full, the oldest entry goes first.
            if (ranges.size() >= IndexBufferImpl::MaxScannedRanges)
                ranges.erase(ranges.begin());
            ranges.push_back({startIndex, indices, highest});
        }
        if (uint64_t(baseVertex) + highest >= vertices)
            return D3DERR_INVALIDCALL;
    }
    DrawCall draw;
    draw.Type = type;
    draw.PrimitiveCount = primitiveCount;
    draw.Indexed = true;
    draw.IndexCount = indices;
    draw.StartIndex = startIndex;
    draw.MinIndex = minIndex;
    // The vertex count is widened to reach the highest index. For example, minIndex 0, numVertices
    // 10 and highest index 15 give 16.
    draw.NumVertices = std::max(numVertices, highest + 1 > minIndex ? highest + 1 - minIndex : 0u);
    draw.BaseVertex = baseVertex;
    draw.IndexFormat = ib->mDesc.Format;
    return SubmitDraw(draw);
}

HRESULT DeviceBase::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride)
{
    RECORD("DrawPrimitiveUP(%u, %u, %u)", type, primitiveCount, stride);
    const UINT count = PrimitiveVertexCount(type, primitiveCount);
    // Needs vertices, a stride and a non-zero vertex count. Stream 0 is cleared afterwards,
    // whether the draw succeeded or not.
    if (vertices == nullptr || stride == 0 || count == 0)
        return D3DERR_INVALIDCALL;
    DrawCall draw;
    draw.Type = type;
    draw.PrimitiveCount = primitiveCount;
    draw.VertexCount = count;
    draw.UserVertices = vertices;
    draw.UserStride = stride;
    const HRESULT hr = SubmitDraw(draw);
    ClearUserStreams(false);
    return hr;
}

HRESULT DeviceBase::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                           UINT primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                           const void* vertices, UINT stride)
{
    RECORD("DrawIndexedPrimitiveUP(%u, %u, %u, %u, %u)", type, minIndex, numVertices, primitiveCount, stride);
    const UINT count = PrimitiveVertexCount(type, primitiveCount);
    if (vertices == nullptr || indices == nullptr || stride == 0 || count == 0 ||
        (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    // Every index must fall below minIndex + numVertices. For example, with 0 and 100 an index of
    // 100 fails.
    const UINT highest = MaxIndex(static_cast<const BYTE*>(indices), 0, count, indexFormat);
    if (highest >= minIndex + numVertices)
        return D3DERR_INVALIDCALL; // the caller's vertex range does not hold every index
    DrawCall draw;
    draw.Type = type;
    draw.PrimitiveCount = primitiveCount;
    draw.Indexed = true;
    draw.IndexCount = count;
    draw.MinIndex = minIndex;
    draw.NumVertices = numVertices;
    draw.UserVertices = vertices;
    draw.UserStride = stride;
    draw.UserIndices = indices;
    draw.IndexFormat = indexFormat;
    const HRESULT hr = SubmitDraw(draw);
    ClearUserStreams(true);
    return hr;
}

// Direct3D leaves stream 0 unset after a user-memory draw, and the indices too after an indexed one.
void DeviceBase::ClearUserStreams(bool indices)
{
    StreamBinding& slot = mState.Streams[0];
    // Unbind may delete the buffer when the caller has already released it, so the slot is reset
    // right after.
    if (slot.Buffer) {
        slot.Buffer->Unbind();
        slot = StreamBinding();
        MarkDirty(GpuDirty_Input);
    }
    if (indices && mState.Indices) {
        mState.Indices->Unbind();
        mState.Indices = nullptr;
        MarkDirty(GpuDirty_Input);
    }
}

// Only records the lock.
void DeviceBase::BufferLocked(const GpuObject& buffer, UINT offset, UINT size, DWORD flags)
{
    RECORD("Lock%s(#%u, %u, %u, 0x%x)", buffer.mKind == GpuObjectKind_VertexBuffer ? "VertexBuffer" : "IndexBuffer",
           buffer.mSerial, offset, size, flags);
}

void DeviceBase::BufferUnlocked(const GpuObject& buffer)
{
    RECORD("Unlock%s(#%u)", buffer.mKind == GpuObjectKind_VertexBuffer ? "VertexBuffer" : "IndexBuffer",
           buffer.mSerial);
}

void DeviceBase::AutoGenFilterSet(const GpuObject& texture, D3DTEXTUREFILTERTYPE filter)
{
    RECORD("SetAutoGenFilterType(#%u, %d)", texture.mSerial, int(filter));
}

// Ignores its arguments in DeviceBase.
void DeviceBase::Record(const char*, ...)
{
}

} // namespace Kestrivane::Platform

// Global wrapper so code outside the namespace can look up attribute slots.
int D3DDeclUsageLocation(BYTE usage, BYTE usageIndex)
{
    return Kestrivane::Platform::D3DDeclUsageLocationImpl(usage, usageIndex);
}

// The part of the Direct3D 9 device that every implementation shares: object lifetime and
// reference counts, the CPU copies of textures and buffers, all device state with Direct3D's
// defaults, the default-pool list that makes Reset fail, and the device-loss fault. The OpenGL
// device (GlDevice.cpp) and the recording test double (RecordingDevice.h) derive from DeviceBase
// and implement its back-end hooks.
//
// [SECTION] Objects and their states
// [SECTION] Texture storage
// [SECTION] Resource classes
// [SECTION] Device state
// [SECTION] DeviceBase
#pragma once

#include "platform/gpu/D3d9.h"
#include "platform/os/NoFillAllocator.h"

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

namespace Kestrivane::Platform {

class DeviceBase;
struct FfVertexKey;

// [SECTION] Objects and their states ----------------------------------------------------------

// Every device object moves through these states:
//   Created  -> Valid             the back end made its GL objects (or needs none)
//   Created  -> Failed            the back end could not (the Create call then fails)
//   Valid    -> ReleasedForReset  the device was reset while a device-owned object existed
enum GpuObjectState {
    GpuObjectState_Created = 0,
    GpuObjectState_Valid,
    GpuObjectState_Failed,
    GpuObjectState_ReleasedForReset,
};

enum GpuObjectKind {
    GpuObjectKind_Surface = 0,
    GpuObjectKind_Texture,
    GpuObjectKind_CubeTexture,
    GpuObjectKind_VolumeTexture,
    GpuObjectKind_VertexBuffer,
    GpuObjectKind_IndexBuffer,
    GpuObjectKind_Declaration,
    GpuObjectKind_VertexShader,
    GpuObjectKind_PixelShader,
    GpuObjectKind_Volume,
};

struct TextureStore;

// Lifetime of one object. Two counts keep it alive: the caller's references (AddRef/Release,
// starting at 1) and the device's own bindings (a texture on a stage, a buffer on a stream, the
// current render target). The object dies when both reach 0. While the caller's count is above
// 0 the object holds one reference on its device, and a D3DPOOL_DEFAULT object counts as live
// (DeviceBase::mLiveDefaultObjects), which makes Reset fail.
class GpuObject {
public:
    GpuObject(DeviceBase* device, GpuObjectKind kind, D3DPOOL pool);
    virtual ~GpuObject();
    GpuObject(const GpuObject&) = delete;
    GpuObject& operator=(const GpuObject&) = delete;

    ULONG AddRefObject();
    ULONG ReleaseObject();
    void Bind() { ++mBindings; }
    void Unbind(); // may delete the object

    // The texture storage of textures and standalone surfaces; null for other objects.
    virtual TextureStore* GetStore() { return nullptr; }

    DeviceBase* mpDevice;
    GpuObjectKind mKind;
    D3DPOOL mPool;
    GpuObjectState mState = GpuObjectState_Created;
    ULONG mRefs = 1;
    ULONG mBindings = 0;
    // Owned by the device (back buffer, automatic depth surface): starts with no caller reference.
    bool mDeviceOwned = false;
    unsigned mSerial = 0; // creation order, for logs of the recording device
};

// Implements AddRef and Release of interface I on top of GpuObject.
template <class I>
class GpuResource : public I, public GpuObject {
public:
    GpuResource(DeviceBase* device, GpuObjectKind kind, D3DPOOL pool) : GpuObject(device, kind, pool) {}
    ULONG AddRef() override { return AddRefObject(); }
    ULONG Release() override { return ReleaseObject(); }
};

// [SECTION] Texture storage ----------------------------------------------------------------

struct TextureLevel {
    UINT Width = 1, Height = 1, Depth = 1;
    UINT Pitch = 0;            // bytes per row of the CPU copy
    // The CPU copy: empty for GPU-only storage, and in a store with lazy copies while the level
    // has none (see DeviceBase::LevelBits).
    std::vector<BYTE, NoFillAllocator<BYTE>> Bits;
    bool Dirty = false;        // the CPU copy changed since the back end last uploaded it
    bool Locked = false;
    bool Stored = false;       // the back end's storage holds the level's current pixels
    bool CopyDropped = false;  // the copy went after its upload and comes back from that storage
    // Written again after its copy went (a texture rewritten every frame): the copy stays.
    bool KeepCopy = false;
};

// How a caller of DeviceBase::LevelBits uses the level's copy.
enum LevelAccess {
    LevelAccess_Read,      // reads it
    LevelAccess_Write,     // writes part of it (the rest keeps its pixels)
    LevelAccess_WriteAll,  // writes every byte of it at once: the old pixels are not needed
};

// Pixels of a texture or surface: faces x levels, each with a CPU copy unless the storage is
// GPU-only (render targets and depth surfaces of the OpenGL device). With LazyCopies (managed and
// default-pool textures of the OpenGL device) a level gets its copy when it is first accessed,
// and the back end may drop it after the upload, so that the pixels are held once.
struct TextureStore {
    D3DRESOURCETYPE Type = D3DRTYPE_TEXTURE; // TEXTURE, CUBETEXTURE, VOLUMETEXTURE or SURFACE
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    DWORD Usage = 0;
    D3DPOOL Pool = D3DPOOL_MANAGED;
    UINT Width = 0, Height = 0, Depth = 1;
    UINT Levels = 1, Faces = 1;
    bool CpuBacked = true;
    bool LazyCopies = false;
    bool CopiesHeld = false; // a level's copy came back for a read and may go again
    bool AnyDirty = false;
    bool MipsDirty = false; // automatic mip generation pending
    D3DTEXTUREFILTERTYPE AutoGenFilter = D3DTEXF_LINEAR;
    std::vector<TextureLevel> LevelData; // face * Levels + level
    // Back-end handles (OpenGL names; 0 when none).
    unsigned GlName = 0;
    unsigned GlTarget = 0;
    bool GlIsRenderbuffer = false;

    TextureLevel& At(UINT face, UINT level) { return LevelData[face * Levels + level]; }
    bool IsDepthFormat() const;
    // Allocates the levels (with zeroed CPU copies when CpuBacked, unless LazyCopies); false on
    // an unsupported format.
    bool Allocate();
    // A draw samples the store: pixels to upload, mips to generate or read-back copies to drop.
    bool NeedsUpload() const { return AnyDirty || MipsDirty || CopiesHeld; }
    void MarkDirty(UINT face, UINT level);
};

// [SECTION] Resource classes ----------------------------------------------------------------

class SurfaceImpl final : public GpuResource<IDirect3DSurface9> {
public:
    // Standalone surface owning its own storage (render target, depth, offscreen plain).
    SurfaceImpl(DeviceBase* device, D3DPOOL pool);
    // A level of a texture: reference counting goes to the container.
    SurfaceImpl(DeviceBase* device, GpuObject* container, TextureStore* store, UINT face, UINT level);
    ~SurfaceImpl() override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;
    TextureStore* GetStore() override { return mpStore; }

    TextureLevel& Level() { return mpStore->At(mFace, mLevel); }
    GpuObject* Owner() { return mpContainer ? mpContainer : this; }

    GpuObject* mpContainer = nullptr;
    TextureStore mOwnStore;
    TextureStore* mpStore;
    UINT mFace = 0, mLevel = 0;
    D3DMULTISAMPLE_TYPE mMultiSample = D3DMULTISAMPLE_NONE;
    bool mLockable = true;
};

// Shared implementation of the three texture kinds.
template <class I>
class TextureImplBase : public GpuResource<I> {
public:
    TextureImplBase(DeviceBase* device, GpuObjectKind kind, D3DPOOL pool) : GpuResource<I>(device, kind, pool) {}
    ~TextureImplBase() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    DWORD GetLevelCount() override { return mStore.Levels; }
    void GenerateMipSubLevels() override;
    HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
    D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return mStore.AutoGenFilter; }
    TextureStore* GetStore() override { return &mStore; }
    // Makes one surface object per face and level.
    void MakeSurfaces();
    HRESULT LockLevel(UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    HRESULT UnlockLevel(UINT face, UINT level);
    HRESULT LevelDesc(UINT level, D3DSURFACE_DESC* desc);

    TextureStore mStore;
    std::vector<SurfaceImpl*> mSurfaces; // face * Levels + level
};

class TextureImpl final : public TextureImplBase<IDirect3DTexture9> {
public:
    TextureImpl(DeviceBase* device, D3DPOOL pool) : TextureImplBase(device, GpuObjectKind_Texture, pool) {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override { return LevelDesc(level, desc); }
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override
    {
        return LockLevel(0, level, locked, rect, flags);
    }
    HRESULT UnlockRect(UINT level) override { return UnlockLevel(0, level); }
};

class CubeTextureImpl final : public TextureImplBase<IDirect3DCubeTexture9> {
public:
    CubeTextureImpl(DeviceBase* device, D3DPOOL pool) : TextureImplBase(device, GpuObjectKind_CubeTexture, pool) {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override { return LevelDesc(level, desc); }
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
};

class VolumeTextureImpl final : public TextureImplBase<IDirect3DVolumeTexture9> {
public:
    VolumeTextureImpl(DeviceBase* device, D3DPOOL pool) : TextureImplBase(device, GpuObjectKind_VolumeTexture, pool) {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
    HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override;
    HRESULT GetVolumeLevel(UINT level, IDirect3DVolume9** volume) override;
    HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
    HRESULT UnlockBox(UINT level) override;
};

// Vertex and index buffers are written through a CPU copy; the back end uploads the range written
// since its last upload before a draw reads the buffer. A back end with storage of its own (the
// OpenGL device) may drop the copy of a static buffer once it is uploaded, so that the buffer is
// held once, not twice; the copy comes back from that storage when something needs the bytes
// again (a draw that reads them on the CPU, an index check). A buffer written again after it was
// drawn keeps its copy for good. Managed buffers keep their contents over a Reset that way too:
// the GL storage outlives it.
//
// A static buffer of such a back end never has a copy to begin with: it is created in that
// storage, zeroed, and a Lock while no copy exists maps the storage itself (a write lock only
// until the buffer is first drawn; later ones take a copy, as above), so that a mesh written once
// at load is written once, into the memory it is drawn from.
template <class I, class Desc>
class BufferImpl : public GpuResource<I> {
public:
    BufferImpl(DeviceBase* device, GpuObjectKind kind, D3DPOOL pool) : GpuResource<I>(device, kind, pool) {}
    ~BufferImpl() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(Desc* desc) override
    {
        if (desc == nullptr)
            return D3DERR_INVALIDCALL;
        *desc = mDesc;
        return D3D_OK;
    }

    // The CPU copy, back from the back end's storage if it was dropped; false when it cannot be.
    bool EnsureCopy();

    Desc mDesc;
    UINT mLength = 0;        // bytes of the buffer
    std::vector<BYTE> mData; // the CPU copy: mLength bytes, or none while dropped
    bool mCopyDropped = false;
    // The back end's storage while locks map it (see above), and whether one of them writes.
    BYTE* mpMapped = nullptr;
    bool mMappedWrite = false;
    // A draw has read the buffer from the back end's storage: write locks take a copy from then on.
    bool mDrawn = false;
    // Written again after its copy was dropped (a skinned or morphed mesh, rewritten every
    // frame): the copy stays from then on, rather than coming back from the GPU at every lock.
    bool mKeepCopy = false;
    // Locks not yet unlocked: a buffer may be locked again while locked (each Lock is paired with
    // an Unlock), and no draw reads it until the count is back at 0.
    unsigned mLockCount = 0;
    UINT mDirtyBegin = 0, mDirtyEnd = 0; // bytes written since the last upload
    // Lock flags since the last upload, for the back end's choice of upload (dynamic buffers):
    //   DISCARD      the old storage may go: fresh storage, draws still reading the old are not waited for
    //   NOOVERWRITE  the caller writes only where no draw reads: no wait either
    //   anything else (and every write lock of a static buffer): the upload keeps the order of draws
    bool mDiscardPending = false;        // a DISCARD lock happened since the last upload
    bool mOrderedWritePending = false;   // a write lock that is neither DISCARD nor NOOVERWRITE
    DWORD mLastLockFlags = 0;            // the flags of the last successful Lock (for tests)
    unsigned mGlName = 0;
    // Index buffers: the largest index anywhere in the buffer, known until the next write lock
    // (draw validation checks it first and scans its own range only when it is too large).
    bool mMaxIndexKnown = false;
    UINT mMaxIndex = 0;
    // Index buffers: ranges that draws scanned because the buffer-wide maximum plus their base
    // vertex passed the vertices (the later surfaces of an imported mesh), each with its largest
    // index; cleared with mMaxIndexKnown. A mesh drawn every frame scans (and, once the copy is
    // dropped, reads back) each range once, not at every draw. At most MaxScannedRanges, the
    // oldest going first.
    struct ScannedRange {
        UINT First, Count, Highest;
    };
    static constexpr size_t MaxScannedRanges = 32;
    std::vector<ScannedRange> mScannedRanges;
};

class VertexBufferImpl final : public BufferImpl<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC> {
public:
    VertexBufferImpl(DeviceBase* device, D3DPOOL pool) : BufferImpl(device, GpuObjectKind_VertexBuffer, pool) {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
};

class IndexBufferImpl final : public BufferImpl<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC> {
public:
    IndexBufferImpl(DeviceBase* device, D3DPOOL pool) : BufferImpl(device, GpuObjectKind_IndexBuffer, pool) {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
};

class DeclarationImpl final : public GpuResource<IDirect3DVertexDeclaration9> {
public:
    explicit DeclarationImpl(DeviceBase* device) : GpuResource(device, GpuObjectKind_Declaration, D3DPOOL_MANAGED) {}
    ~DeclarationImpl() override;
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
    std::vector<D3DVERTEXELEMENT9> mElements; // without the end marker
};

template <class I>
class ShaderImpl final : public GpuResource<I> {
public:
    ShaderImpl(DeviceBase* device, GpuObjectKind kind) : GpuResource<I>(device, kind, D3DPOOL_MANAGED) {}
    ~ShaderImpl() override;
    std::string mText;   // GLSL as given
    DWORD mVersion = 0;
    unsigned mGlName = 0; // compiled shader object
};
using VertexShaderImpl = ShaderImpl<IDirect3DVertexShader9>;
using PixelShaderImpl = ShaderImpl<IDirect3DPixelShader9>;

// [SECTION] Device state ----------------------------------------------------------------------

struct StreamBinding {
    VertexBufferImpl* Buffer = nullptr;
    UINT Offset = 0, Stride = 0;
};

struct LightSlot {
    D3DLIGHT9 Light;
    bool Enabled = false;
};

// The groups of state that the back end applies separately; a setter marks its group.
enum GpuDirty : unsigned {
    GpuDirty_None = 0,
    GpuDirty_Blend = 1u << 0,     // blend enable, factors, ops, colour write mask
    GpuDirty_Depth = 1u << 1,     // z enable, z function, z writes, depth bias
    GpuDirty_Stencil = 1u << 2,   // stencil enable, functions, ops, masks
    GpuDirty_Raster = 1u << 3,    // cull, fill, shade, scissor, point size
    GpuDirty_Alpha = 1u << 4,     // alpha test
    GpuDirty_Fog = 1u << 5,       // fog
    GpuDirty_Lighting = 1u << 6,  // lighting, material, material sources, ambient, lights
    GpuDirty_Transform = 1u << 7, // world, view, projection, viewport (half-pixel offset)
    GpuDirty_Stages = 1u << 8,    // texture-stage states and textures
    GpuDirty_Samplers = 1u << 9,  // sampler states
    GpuDirty_Targets = 1u << 10,  // render target, depth surface, viewport
    GpuDirty_Clip = 1u << 11,     // clip planes and their enable bits
    GpuDirty_Shaders = 1u << 12,  // vertex and pixel shader
    GpuDirty_Input = 1u << 13,    // FVF, declaration, streams, indices
    // View, projection or viewport: set beside Transform when more than the world matrix moved
    // (a draw loop that sets only the world matrix leaves the camera's uniforms alone).
    GpuDirty_Camera = 1u << 14,
    GpuDirty_All = 0x7fff,
};

struct DeviceState {
    DWORD RenderStates[D3DRS_COUNT] = {};
    DWORD StageStates[D3DMAX_TEXTURE_STAGES][D3DTSS_COUNT] = {};
    DWORD SamplerStates[D3DMAX_SAMPLERS][D3DSAMP_COUNT] = {};
    IDirect3DBaseTexture9* Textures[D3DMAX_SAMPLERS] = {};
    TextureStore* TextureStores[D3DMAX_SAMPLERS] = {}; // the storage of each bound texture (null: none)
    unsigned TextureUnits = 0; // bit n: sampler n has a texture (TextureStores[n] is not null)
    D3DMATRIX World, View, Projection;
    // D3DTS_WORLDMATRIX(1 ... 255): kept for GetTransform; this device does no vertex blending.
    D3DMATRIX BlendWorlds[255];
    D3DMATRIX TextureTransforms[D3DMAX_TEXTURE_STAGES];
    D3DVIEWPORT9 Viewport;
    RECT Scissor;
    D3DMATERIAL9 Material;
    std::vector<LightSlot> Lights;
    float ClipPlanes[D3DMAX_CLIP_PLANES][4] = {};
    DWORD Fvf = 0;
    DeclarationImpl* Declaration = nullptr;
    StreamBinding Streams[D3DMAX_STREAMS];
    IndexBufferImpl* Indices = nullptr;
    VertexShaderImpl* VertexShader = nullptr;
    PixelShaderImpl* PixelShader = nullptr;
    float VsConstants[D3DMAX_VS_CONSTANTS][4] = {};
    float PsConstants[D3DMAX_PS_CONSTANTS][4] = {};
    unsigned VsConstantsVersion = 1, PsConstantsVersion = 1;
    int VsIntConstants[D3DMAX_INT_CONSTANTS][4] = {};
    BOOL VsBoolConstants[D3DMAX_BOOL_CONSTANTS] = {};
    SurfaceImpl* RenderTarget = nullptr;
    SurfaceImpl* DepthStencil = nullptr;
};

// One draw as the back end receives it, after validation.
struct DrawCall {
    D3DPRIMITIVETYPE Type = D3DPT_TRIANGLELIST;
    UINT PrimitiveCount = 0;
    UINT VertexCount = 0;   // vertices the primitives use (non-indexed)
    UINT StartVertex = 0;   // non-indexed: first vertex; indexed: the base vertex (>= 0 here)
    bool Indexed = false;
    UINT IndexCount = 0;
    UINT StartIndex = 0;
    UINT MinIndex = 0, NumVertices = 0;
    INT BaseVertex = 0;
    // User-memory draws: vertex and index data, else null (buffers of the state are used).
    const void* UserVertices = nullptr;
    UINT UserStride = 0;
    const void* UserIndices = nullptr;
    D3DFORMAT IndexFormat = D3DFMT_INDEX16;
};

UINT PrimitiveVertexCount(D3DPRIMITIVETYPE type, UINT primitiveCount);

// A draw state of the engine's own draw paths that the warm-up replays (DeviceWarmUp.cpp): the
// users whose draws set it, separated by spaces (plug-in ids of effects, or the file name of a
// main library whose loading screen draws it), and the state in DeviceBase::DrawStateText's form.
struct EngineDrawState {
    const char* Users;
    const char* State;
};
const std::vector<EngineDrawState>& EngineDrawStates();

// The rows of EngineDrawStates that a device shares with its warm-up helpers (DeviceWarmUp.cpp),
// each drawn by one of them first.
struct WarmUpShare;
int D3DDeclUsageLocationImpl(BYTE usage, BYTE usageIndex);

// [SECTION] DeviceBase ------------------------------------------------------------------------

class DeviceBase : public IDirect3DDevice9 {
public:
    DeviceBase(IDirect3D9* direct3d, UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags);
    ~DeviceBase() override;
    DeviceBase(const DeviceBase&) = delete;
    DeviceBase& operator=(const DeviceBase&) = delete;

    // Second step of creation: the back end's context, then back buffer and default states.
    HRESULT Initialize(D3DPRESENT_PARAMETERS* params);

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override { return 512u << 20; }
    HRESULT GetDirect3D(IDirect3D9** direct3d) override;
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) override;
    BOOL ShowCursor(BOOL show) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
    HRESULT Present(const RECT* source, const RECT* dest, HWND window, const void* dirtyRegion) override;
    HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;

    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, void* handle) override;
    HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                                D3DPOOL pool, IDirect3DVolumeTexture9** texture, void* handle) override;
    HRESULT CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture9** texture, void* handle) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                               void* handle) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                              void* handle) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                               BOOL lockable, IDirect3DSurface9** surface, void* handle) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                      DWORD quality, BOOL discard, IDirect3DSurface9** surface, void* handle) override;
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, void* handle) override;
    HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                          const POINT* destPoint) override;
    HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) override;
    HRESULT GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dest) override;
    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest, const RECT* destRect,
                        D3DTEXTUREFILTERTYPE filter) override;
    HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;

    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;

    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT GetMaterial(D3DMATERIAL9* material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
    HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
    HRESULT SetClipPlane(DWORD index, const float* plane) override;
    HRESULT GetClipPlane(DWORD index, float* plane) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
    HRESULT SetScissorRect(const RECT* rect) override;
    HRESULT GetScissorRect(RECT* rect) override;

    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override;
    HRESULT SetFVF(DWORD fvf) override;
    HRESULT GetFVF(DWORD* fvf) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;
    HRESULT GetIndices(IDirect3DIndexBuffer9** buffer) override;

    HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
    HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT vec4Count) override;
    HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT vec4Count) override;
    HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT int4Count) override;
    HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
    HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
    HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
    HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT vec4Count) override;
    HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT vec4Count) override;
    HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT int4Count) override;
    HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;

    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                 UINT startIndex, UINT primitiveCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT primitiveCount,
                                   const void* indices, D3DFORMAT indexFormat, const void* vertices,
                                   UINT stride) override;

    // Object bookkeeping (called by GpuObject) ------------------------------------------------
    void ObjectCreated(GpuObject* object);
    void ObjectDestroyed(GpuObject* object);
    // Buffer locks and unlocks, logged by the recording device as
    // "LockVertexBuffer(#serial, offset, size, 0xflags)" and "UnlockVertexBuffer(#serial)" (Index
    // for index buffers); only successful calls are logged.
    void BufferLocked(const GpuObject& buffer, UINT offset, UINT size, DWORD flags);
    // Reads a buffer's bytes back from the back end's storage into its CPU copy (see BufferImpl).
    bool RestoreBufferCopy(GpuObject& buffer, std::vector<BYTE>& into, UINT length)
    {
        return BackendReadBuffer(buffer, into, length);
    }
    void BufferUnlocked(const GpuObject& buffer);
    // Maps a buffer's whole back-end storage for reading and writing (null when the back end has
    // none it can map), and lets it go again; see BufferImpl.
    BYTE* MapBufferStorage(GpuObject& buffer, UINT length) { return BackendMapBuffer(buffer, length); }
    void UnmapBufferStorage(GpuObject& buffer) { BackendUnmapBuffer(buffer); }
    // The CPU copy of a texture level for the given use: made (zeroed, or left as it is for a
    // whole write) when the level never had one, brought back from the back end's storage when
    // it was dropped. Null when the store has no CPU copies or the pixels cannot be read back.
    BYTE* LevelBits(TextureStore& store, UINT face, UINT level, LevelAccess access);
    // Writes a whole level that has no copy straight into the back end's storage from 32-bit
    // BGRA or 24-bit BGR pixels (pitch bytes a row), so that it never has a copy; false when the
    // back end cannot (the caller then writes through LevelBits).
    bool WriteWholeLevel(TextureStore& store, UINT face, UINT level, const BYTE* bits, UINT pitch, bool bgr24);
    // Whether a new texture of the pool gets its level copies lazily (TextureStore::LazyCopies).
    bool LazyTextureCopies(D3DPOOL pool) const;
    // A texture's automatic mip-map filter, logged by the recording device as
    // "SetAutoGenFilterType(#serial, filter)"; only successful calls are logged.
    void AutoGenFilterSet(const GpuObject& texture, D3DTEXTUREFILTERTYPE filter);
    void DefaultObjectLive(bool live) { live ? ++mLiveDefaultObjects : --mLiveDefaultObjects; }
    void LoseDevice() { mLossPending = true; }
    void HoldLost(bool hold) { mHeldLost = hold; }
    void ReleaseKeptStorage() { BackendReleaseKeptStorage(); }
    void UploadTextures() { BackendUploadTextures(); }
    unsigned LiveDefaultObjects() const { return mLiveDefaultObjects; }
    const DeviceState& State() const { return mState; }
    // GpuWarmUpStep (DeviceWarmUp.cpp): replays up to maxDraws of the engine's draw states, and
    // no more once maxMicroseconds (0: no limit) have passed; returns how many are still to come.
    unsigned WarmUpStep(unsigned maxDraws, unsigned maxMicroseconds = 0);
    // GpuSelectWarmUp: from now on (and after every reset) only the rows these plug-ins use are
    // queued; the queue starts again.
    void SelectWarmUp(std::vector<std::string> users);
    // GpuFinishWarmUpHelpers: the helpers end once they have drawn what they can (the rows
    // stay shared).
    void FinishWarmUpHelpers();
    // Helpers of this device whose threads have not ended yet.
    unsigned WarmUpHelpersRunning() const;
    // The state of a draw of this type as a line of EngineDrawStates; empty for a draw through
    // shaders or a declaration (those are not replayed).
    std::string DrawStateText(D3DPRIMITIVETYPE type) const;
    // GpuPrepareProgram: the program of a shader pair made now (objects of this device only).
    HRESULT PrepareProgram(IDirect3DVertexShader9* vertexShader, IDirect3DPixelShader9* pixelShader);
    const D3DPRESENT_PARAMETERS& PresentParams() const { return mPresentParams; }

    GpuDeviceCounters mCounters;

protected:
    // Back-end hooks ----------------------------------------------------------------------------
    // Creates the context and the swap chain for the parameters (also after Reset).
    virtual HRESULT BackendInitialize(D3DPRESENT_PARAMETERS& params) = 0;
    // GPU objects for a new texture or surface store; false fails the Create.
    virtual bool BackendCreateStore(TextureStore& store) = 0;
    virtual bool BackendCreateBuffer(GpuObject& buffer, UINT size) = 0;
    // The bytes of a buffer whose CPU copy the back end dropped; false by default (a back end
    // that keeps every copy never needs it).
    virtual bool BackendReadBuffer(GpuObject&, std::vector<BYTE>&, UINT) { return false; }
    // Whether a new buffer (created already) lives in the back end's storage alone, zeroed, with
    // no CPU copy; false by default. Such a buffer's locks map that storage while it has no copy.
    virtual bool BackendHoldsNewBuffer(GpuObject&) { return false; }
    virtual BYTE* BackendMapBuffer(GpuObject&, UINT) { return nullptr; }
    virtual void BackendUnmapBuffer(GpuObject&) {}
    // Gives back the storage of released buffers that the back end keeps for new ones.
    virtual void BackendReleaseKeptStorage() {}
    // GpuUploadTextures: every texture store with levels to upload, uploaded now.
    virtual void BackendUploadTextures() {}
    // The pixels of a texture level whose copy the back end dropped, into its Bits (sized
    // already); false by default.
    virtual bool BackendReadLevel(TextureStore&, UINT, UINT) { return false; }
    // See WriteWholeLevel; false by default.
    virtual bool BackendWriteLevel(TextureStore&, UINT, UINT, const BYTE*, UINT, bool) { return false; }
    virtual void BackendDestroy(GpuObject& object) = 0;
    virtual HRESULT BackendClear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) = 0;
    virtual HRESULT BackendDraw(const DrawCall& draw) = 0;
    virtual HRESULT BackendPresent() = 0;
    // Pixels of a GPU-only surface (render target) into a CPU level of the same size.
    virtual HRESULT BackendReadSurface(SurfaceImpl& source, TextureLevel& dest) = 0;
    virtual HRESULT BackendReadFront(TextureLevel& dest) = 0;
    virtual HRESULT BackendStretch(SurfaceImpl& source, const RECT& sourceRect, SurfaceImpl& dest, const RECT& destRect,
                                   D3DTEXTUREFILTERTYPE filter) = 0;
    virtual HRESULT BackendColorFill(SurfaceImpl& surface, const RECT& rect, D3DCOLOR color) = 0;
    virtual HRESULT BackendCreateShader(GpuObject& shader) = 0;
    // Programs made ahead of their first draw: a vertex and pixel shader pair (the pixel shader
    // may be null), and a fixed-function vertex program with GL's combiners, with the generated
    // stage program for the stage states of stages (when not null) or with a pixel shader.
    virtual void BackendPrepareProgram(VertexShaderImpl* vertexShader, PixelShaderImpl* pixelShader) = 0;
    virtual void BackendPrepareFfProgram(const FfVertexKey& key, const DeviceState* stages, PixelShaderImpl* pixelShader) = 0;
    virtual void BackendSetCursorVisible(bool visible) = 0;

    // A device without GL behind it (the test double): every store is kept in CPU memory.
    bool mRecording = false;
    // The test double's call log: Record is called for every call while this is set.
    bool mLogCalls = false;
    virtual void Record(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void MarkDirty(unsigned groups) { mDirty |= groups; }
    void ResetStates();
    // The fixed-function programs of the engine's draw paths (FfEnginePrograms), after creation and
    // after every reset, unless preparation ahead is off (GpuSetPrepareAhead).
    void PrepareEngineFfPrograms();
    // Keeps Direct3D's default states and queues the warm-up draws (after creation and reset).
    void QueueWarmUp();
    void FillWarmUpQueue();
    HRESULT CreateSwapChainSurfaces();
    void ReleaseSwapChainSurfaces();
    void UnbindAll();
    // The texture store of a base texture of this device, or null.
    static TextureStore* StoreOf(IDirect3DBaseTexture9* texture);
    static SurfaceImpl* SurfaceOf(IDirect3DSurface9* surface);
    bool FaultResourceCreation();
    // Where Clear may write: the viewport, within the scissor rectangle while the scissor test is on.
    RECT ClearArea() const;
    HRESULT SetRenderStateValue(D3DRENDERSTATETYPE state, DWORD value);
    HRESULT SubmitDraw(const DrawCall& draw);
    // Whether a draw from the bound streams (and indices) would read a buffer still locked.
    bool DrawReadsLockedBuffer(bool indexed) const;
    template <class Impl, class I>
    HRESULT CreateShaderObject(const DWORD* function, DWORD stage, I** shader);
    template <class Impl, class I>
    HRESULT FinishBuffer(Impl* buffer, UINT length, DWORD usage, I** out);
    void ClearUserStreams(bool indices);

    IDirect3D9* mpDirect3D;
    D3DDEVICE_CREATION_PARAMETERS mCreation;
    D3DPRESENT_PARAMETERS mPresentParams;
    ULONG mRefs = 1;
    DeviceState mState;
    unsigned mDirty = GpuDirty_All;
    SurfaceImpl* mpBackBuffer = nullptr;
    SurfaceImpl* mpAutoDepth = nullptr;
    bool mInScene = false;
    bool mLossPending = false;
    bool mLost = false;
    bool mHeldLost = false; // a lost device cannot be reset yet (GpuHoldDeviceLost)
    int mCursorCount = 0;
    unsigned mLiveDefaultObjects = 0;
    unsigned mNextSerial = 1;
    std::vector<GpuObject*> mObjects; // every live object, in creation order
    bool mDestroying = false;
    // The warm-up: Direct3D's default states, the rows of EngineDrawStates queued (mWarmUpRows,
    // their indices), the next of them and their count; mReplaying is set while WarmUpStep draws
    // (nothing is logged then). mWarmUpUsers holds the plug-ins of GpuSelectWarmUp.
    std::unique_ptr<DeviceState> mpDefaultState;
    std::vector<size_t> mWarmUpRows;
    bool mWarmUpSelected = false;
    std::vector<std::string> mWarmUpUsers;
    size_t mWarmUpNext = 0, mWarmUpCount = 0;
    std::vector<size_t> mWarmUpDeferred; // rows (positions in mWarmUpRows) waiting for their pixel shader
    PixelShaderImpl* mWarmUpShader = nullptr;
    bool mReplaying = false;
    // The warm-up's own textures, targets and depth surfaces, by the row token that describes
    // them ("x..." texture, "t..." target, "d..." depth; null where creation failed): made once
    // for the whole queue rather than at every WarmUpStep, and released once the queue is empty,
    // when the device is lost or reset, or when nothing else holds the device.
    // mWarmUpRefs is the device references they hold (every object holds one).
    std::vector<std::pair<std::string, IDirect3DResource9*>> mWarmUpObjects;
    std::vector<IDirect3DPixelShader9*> mWarmUpShaders; // a helper's own copies of the show's shaders
    ULONG mWarmUpRefs = 0;
    void ReleaseWarmUpObjects();
    // Warm-up helpers: devices of their own on threads of their own (GlDevice), each drawing the
    // rows that no other has taken, so that the driver's on-disk cache holds their code when this
    // device draws them. mpWarmUpShare is the rows' common record (null: no helpers);
    // mWarmUpHelper is set on a helper's own device.
    std::shared_ptr<WarmUpShare> mpWarmUpShare;
    bool mWarmUpHelper = false;
    // Starts helpers for the selected rows (mWarmUpUsers) and returns how many (0: the back end
    // has none).
    virtual unsigned BackendStartWarmUpHelpers() { return 0; }
    // Tells the helpers to take no more rows and waits for them to end.
    virtual void BackendStopWarmUpHelpers() {}
    void StopWarmUpHelpers();
    // The show's device gives the text of each pixel shader it makes to the helpers (rows drawn
    // with an effect's shader), and tells them when it needs no more rows; a helper makes its own
    // shader of a given text (null: none given yet; *another: the row is not this helper's).
    void GiveWarmUpShader(const PixelShaderImpl& shader);
    void EndWarmUpShaders();
    PixelShaderImpl* HelperShader(uint32_t hash, size_t rowIndex, bool* another, size_t* seen);
    // Each helper is counted from before its thread starts until it has ended.
    void WarmUpHelperStarts();
    static void WarmUpHelperEnds(const std::shared_ptr<WarmUpShare>& share);
};

} // namespace Kestrivane::Platform

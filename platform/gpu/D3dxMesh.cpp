// Meshes of the Direct3D extension library on top of the device's vertex and index buffers.
//
// [SECTION] Declarations
// [SECTION] Element values (reading and writing one element as four floats)
// [SECTION] The mesh object
// [SECTION] Creation
// [SECTION] Clones
// [SECTION] Tangents
#include "platform/gpu/D3dxMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// [SECTION] Declarations ------------------------------------------------------------------------

// Bytes of one element of each D3DDECLTYPE (indexed by the type, 0 = not a type).
const BYTE DeclTypeBytes[] = {
    4,  // 0 D3DDECLTYPE_FLOAT1
    8,  // 1 D3DDECLTYPE_FLOAT2
    12, // 2 D3DDECLTYPE_FLOAT3
    16, // 3 D3DDECLTYPE_FLOAT4
    4,  // 4 D3DDECLTYPE_D3DCOLOR
    4,  // 5 D3DDECLTYPE_UBYTE4
    4,  // 6 D3DDECLTYPE_SHORT2
    8,  // 7 D3DDECLTYPE_SHORT4
    4,  // 8 D3DDECLTYPE_UBYTE4N
    4,  // 9 D3DDECLTYPE_SHORT2N
    8,  // 10 D3DDECLTYPE_SHORT4N
    4,  // 11 D3DDECLTYPE_USHORT2N
    8,  // 12 D3DDECLTYPE_USHORT4N
    4,  // 13 D3DDECLTYPE_UDEC3
    4,  // 14 D3DDECLTYPE_DEC3N
    4,  // 15 D3DDECLTYPE_FLOAT16_2
    8,  // 16 D3DDECLTYPE_FLOAT16_4
    0,  // 17 D3DDECLTYPE_UNUSED
};
static_assert(sizeof(DeclTypeBytes) == D3DDECLTYPE_UNUSED + 1, "one row per D3DDECLTYPE");

bool IsEnd(const D3DVERTEXELEMENT9& e) { return e.Stream == 0xFF; }

// A mesh layout: the elements (without the end marker) and the vertex size.
struct Layout {
    std::vector<D3DVERTEXELEMENT9> Elements;
    UINT Stride = 0;
    DWORD Fvf = 0; // 0: no FVF equivalent

    const D3DVERTEXELEMENT9* Find(BYTE usage, UINT usageIndex) const
    {
        for (const D3DVERTEXELEMENT9& e : Elements)
            if (e.Usage == usage && e.UsageIndex == usageIndex)
                return &e;
        return nullptr;
    }
};

UINT MaxStride(IDirect3DDevice9* device)
{
    D3DCAPS9 caps;
    if (SUCCEEDED(device->GetDeviceCaps(&caps)) && caps.MaxStreamStride != 0)
        return caps.MaxStreamStride;
    return 255;
}

// Reads and checks a mesh declaration: stream 0, known types, methods and usages, each usage
// and usage index once, an end marker within MAXD3DDECLLENGTH elements.
bool ReadLayout(const D3DVERTEXELEMENT9* declaration, UINT maxStride, Layout& layout)
{
    if (declaration == nullptr)
        return false;
    layout = Layout();
    for (UINT i = 0;; ++i) {
        if (i >= MAXD3DDECLLENGTH)
            return false;
        const D3DVERTEXELEMENT9& e = declaration[i];
        if (IsEnd(e))
            break;
        if (e.Stream != 0 || e.Type >= D3DDECLTYPE_UNUSED || e.Method != D3DDECLMETHOD_DEFAULT ||
            e.Usage > D3DDECLUSAGE_SAMPLE || e.UsageIndex >= 16 || layout.Find(e.Usage, e.UsageIndex))
            return false;
        const UINT end = UINT(e.Offset) + DeclTypeBytes[e.Type];
        layout.Stride = std::max(layout.Stride, end);
        layout.Elements.push_back(e);
    }
    if (layout.Elements.empty() || layout.Stride == 0 || layout.Stride > maxStride)
        return false;
    DWORD fvf = 0;
    if (SUCCEEDED(D3DXFVFFromDeclarator(declaration, &fvf)))
        layout.Fvf = fvf;
    return true;
}

bool LayoutFromFvf(DWORD fvf, UINT maxStride, Layout& layout)
{
    if ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW)
        return false; // meshes are transformed by the device
    D3DVERTEXELEMENT9 elements[MAX_FVF_DECL_SIZE];
    if (FAILED(D3DXDeclaratorFromFVF(fvf, elements)) || !ReadLayout(elements, maxStride, layout))
        return false;
    layout.Fvf = fvf;
    return true;
}

// [SECTION] Element values ----------------------------------------------------------------------

float Clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
float ClampSigned(float v) { return v < -1 ? -1 : v > 1 ? 1 : v; }

float HalfToFloat(uint16_t h)
{
    const int exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
    float v;
    if (exponent == 0)
        v = std::ldexp(float(mantissa), -24);
    else if (exponent == 31)
        v = mantissa ? NAN : INFINITY;
    else
        v = std::ldexp(float(mantissa | 0x400), exponent - 25);
    return (h & 0x8000) ? -v : v;
}

uint16_t FloatToHalf(float f)
{
    const uint16_t sign = std::signbit(f) ? 0x8000 : 0;
    f = std::fabs(f);
    if (std::isnan(f))
        return 0x7e00;
    if (f >= 65520.0f)
        return sign | 0x7c00;
    if (f < std::ldexp(1.0f, -24) / 2)
        return sign;
    int exponent;
    std::frexp(f, &exponent); // f = m * 2^exponent, 0.5 <= m < 1
    if (exponent < -13) // subnormal half
        return uint16_t(sign | uint16_t(std::lround(std::ldexp(f, 24))));
    const long bits = std::lround(std::ldexp(f, 11 - exponent)); // 11 significant bits
    return uint16_t(sign | (((exponent + 14) << 10) + (bits - 0x400)));
}

// One element as four floats, missing components 0.
void ReadElement(BYTE type, const BYTE* p, float out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0;
    switch (type) {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_FLOAT3:
    case D3DDECLTYPE_FLOAT4: std::memcpy(out, p, 4u * (type - D3DDECLTYPE_FLOAT1 + 1)); break;
    case D3DDECLTYPE_D3DCOLOR: // bytes B, G, R, A read as (R, G, B, A)
        out[0] = p[2] / 255.0f, out[1] = p[1] / 255.0f, out[2] = p[0] / 255.0f, out[3] = p[3] / 255.0f;
        break;
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_UBYTE4N:
        for (int i = 0; i < 4; ++i)
            out[i] = type == D3DDECLTYPE_UBYTE4 ? float(p[i]) : p[i] / 255.0f;
        break;
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_SHORT4N: {
        const int n = (type == D3DDECLTYPE_SHORT2 || type == D3DDECLTYPE_SHORT2N) ? 2 : 4;
        const bool normalised = type == D3DDECLTYPE_SHORT2N || type == D3DDECLTYPE_SHORT4N;
        for (int i = 0; i < n; ++i) {
            int16_t s;
            std::memcpy(&s, p + 2 * i, 2);
            out[i] = normalised ? std::max(-1.0f, s / 32767.0f) : float(s);
        }
        break;
    }
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_USHORT4N:
        for (int i = 0; i < (type == D3DDECLTYPE_USHORT2N ? 2 : 4); ++i) {
            uint16_t s;
            std::memcpy(&s, p + 2 * i, 2);
            out[i] = s / 65535.0f;
        }
        break;
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        for (int i = 0; i < 3; ++i) {
            const uint32_t bits = (v >> (10 * i)) & 0x3ff;
            if (type == D3DDECLTYPE_UDEC3)
                out[i] = float(bits);
            else
                out[i] = std::max(-1.0f, float(int32_t(bits << 22) >> 22) / 511.0f);
        }
        break;
    }
    case D3DDECLTYPE_FLOAT16_2:
    case D3DDECLTYPE_FLOAT16_4:
        for (int i = 0; i < (type == D3DDECLTYPE_FLOAT16_2 ? 2 : 4); ++i) {
            uint16_t h;
            std::memcpy(&h, p + 2 * i, 2);
            out[i] = HalfToFloat(h);
        }
        break;
    default: break;
    }
}

void WriteElement(BYTE type, const float in[4], BYTE* p)
{
    auto byte = [](float v) { return BYTE(Clamp01(v) * 255.0f + 0.5f); };
    switch (type) {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_FLOAT3:
    case D3DDECLTYPE_FLOAT4: std::memcpy(p, in, 4u * (type - D3DDECLTYPE_FLOAT1 + 1)); break;
    case D3DDECLTYPE_D3DCOLOR:
        p[0] = byte(in[2]), p[1] = byte(in[1]), p[2] = byte(in[0]), p[3] = byte(in[3]);
        break;
    case D3DDECLTYPE_UBYTE4:
        for (int i = 0; i < 4; ++i)
            p[i] = BYTE(std::min(255.0f, std::max(0.0f, in[i])) + 0.5f);
        break;
    case D3DDECLTYPE_UBYTE4N:
        for (int i = 0; i < 4; ++i)
            p[i] = byte(in[i]);
        break;
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_SHORT4N: {
        const int n = (type == D3DDECLTYPE_SHORT2 || type == D3DDECLTYPE_SHORT2N) ? 2 : 4;
        const bool normalised = type == D3DDECLTYPE_SHORT2N || type == D3DDECLTYPE_SHORT4N;
        for (int i = 0; i < n; ++i) {
            const float v = normalised ? ClampSigned(in[i]) * 32767.0f : std::min(32767.0f, std::max(-32768.0f, in[i]));
            const int16_t s = int16_t(std::lround(std::isfinite(v) ? v : 0.0f));
            std::memcpy(p + 2 * i, &s, 2);
        }
        break;
    }
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_USHORT4N:
        for (int i = 0; i < (type == D3DDECLTYPE_USHORT2N ? 2 : 4); ++i) {
            const uint16_t s = uint16_t(Clamp01(in[i]) * 65535.0f + 0.5f);
            std::memcpy(p + 2 * i, &s, 2);
        }
        break;
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N: {
        uint32_t v = 0;
        for (int i = 0; i < 3; ++i) {
            uint32_t bits;
            if (type == D3DDECLTYPE_UDEC3)
                bits = uint32_t(std::min(1023.0f, std::max(0.0f, in[i])) + 0.5f);
            else
                bits = uint32_t(int32_t(std::lround(ClampSigned(in[i]) * 511.0f))) & 0x3ff;
            v |= bits << (10 * i);
        }
        std::memcpy(p, &v, 4);
        break;
    }
    case D3DDECLTYPE_FLOAT16_2:
    case D3DDECLTYPE_FLOAT16_4:
        for (int i = 0; i < (type == D3DDECLTYPE_FLOAT16_2 ? 2 : 4); ++i) {
            const uint16_t h = FloatToHalf(in[i]);
            std::memcpy(p + 2 * i, &h, 2);
        }
        break;
    default: break;
    }
}

// Index i of an index buffer of the given width.
inline DWORD ReadIndex(const void* indices, bool wide, size_t i)
{
    if (wide) {
        uint32_t v;
        std::memcpy(&v, static_cast<const BYTE*>(indices) + 4 * i, 4);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, static_cast<const BYTE*>(indices) + 2 * i, 2);
    return v;
}

// [SECTION] The mesh object ---------------------------------------------------------------------

class MeshObject final : public ID3DXMesh {
public:
    MeshObject(IDirect3DDevice9* device, const Layout& layout, DWORD faces, DWORD vertices, DWORD options)
        : mpDevice(device), mLayout(layout), mFaces(faces), mVertices(vertices), mOptions(options)
    {
        mpDevice->AddRef();
    }

    ULONG AddRef() override { return ++mRefs; }
    ULONG Release() override
    {
        const ULONG refs = --mRefs;
        if (refs == 0)
            delete this;
        return refs;
    }

    DWORD GetNumFaces() override { return mFaces; }
    DWORD GetNumVertices() override { return mVertices; }
    DWORD GetFVF() override { return mLayout.Fvf; }
    HRESULT GetDeclaration(D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE]) override
    {
        if (declaration == nullptr)
            return D3DERR_INVALIDCALL;
        std::copy(mLayout.Elements.begin(), mLayout.Elements.end(), declaration);
        declaration[mLayout.Elements.size()] = D3DDECL_END();
        return D3D_OK;
    }
    DWORD GetNumBytesPerVertex() override { return mLayout.Stride; }
    DWORD GetOptions() override { return mOptions; }
    HRESULT GetDevice(IDirect3DDevice9** device) override
    {
        if (device == nullptr)
            return D3DERR_INVALIDCALL;
        mpDevice->AddRef();
        *device = mpDevice;
        return D3D_OK;
    }

    HRESULT CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice9* device, ID3DXMesh** clone) override;
    HRESULT CloneMesh(DWORD options, const D3DVERTEXELEMENT9* declaration, IDirect3DDevice9* device,
                      ID3DXMesh** clone) override;

    HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** buffer) override
    {
        if (buffer == nullptr)
            return D3DERR_INVALIDCALL;
        mpVertices->AddRef();
        *buffer = mpVertices;
        return D3D_OK;
    }
    HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** buffer) override
    {
        if (buffer == nullptr)
            return D3DERR_INVALIDCALL;
        mpIndices->AddRef();
        *buffer = mpIndices;
        return D3D_OK;
    }
    HRESULT LockVertexBuffer(DWORD flags, void** data) override { return mpVertices->Lock(0, 0, data, flags); }
    HRESULT UnlockVertexBuffer() override { return mpVertices->Unlock(); }
    HRESULT LockIndexBuffer(DWORD flags, void** data) override { return mpIndices->Lock(0, 0, data, flags); }
    HRESULT UnlockIndexBuffer() override { return mpIndices->Unlock(); }

    bool WideIndices() const { return (mOptions & D3DXMESH_32BIT) != 0; }
    const Layout& GetLayout() const { return mLayout; }

    IDirect3DDevice9* mpDevice;
    IDirect3DVertexBuffer9* mpVertices = nullptr;
    IDirect3DIndexBuffer9* mpIndices = nullptr;

private:
    ~MeshObject() override
    {
        if (mpVertices)
            mpVertices->Release();
        if (mpIndices)
            mpIndices->Release();
        mpDevice->Release();
    }

    ULONG mRefs = 1;
    Layout mLayout;
    DWORD mFaces, mVertices, mOptions;
};

// [SECTION] Creation ----------------------------------------------------------------------------

constexpr DWORD KnownOptions = D3DXMESH_32BIT | D3DXMESH_DONOTCLIP | D3DXMESH_POINTS | D3DXMESH_RTPATCHES |
                               D3DXMESH_NPATCHES | D3DXMESH_SYSTEMMEM | D3DXMESH_MANAGED | D3DXMESH_WRITEONLY |
                               D3DXMESH_DYNAMIC | D3DXMESH_SOFTWAREPROCESSING | D3DXMESH_VB_SHARE |
                               D3DXMESH_USEHWONLY;

// Pool and usage of one buffer from the options (vertex: the VB_ bits, index: the IB_ bits).
bool BufferKind(DWORD options, bool vertex, D3DPOOL& pool, DWORD& usage)
{
    const DWORD systemMem = vertex ? D3DXMESH_VB_SYSTEMMEM : D3DXMESH_IB_SYSTEMMEM;
    const DWORD managed = vertex ? D3DXMESH_VB_MANAGED : D3DXMESH_IB_MANAGED;
    const DWORD writeOnly = vertex ? D3DXMESH_VB_WRITEONLY : D3DXMESH_IB_WRITEONLY;
    const DWORD dynamic = vertex ? D3DXMESH_VB_DYNAMIC : D3DXMESH_IB_DYNAMIC;
    const DWORD software = vertex ? D3DXMESH_VB_SOFTWAREPROCESSING : D3DXMESH_IB_SOFTWAREPROCESSING;
    if ((options & systemMem) && (options & managed))
        return false;
    if ((options & managed) && (options & dynamic))
        return false; // dynamic buffers cannot be managed
    pool = (options & systemMem) ? D3DPOOL_SYSTEMMEM : (options & managed) ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
    usage = 0;
    if (options & writeOnly)
        usage |= D3DUSAGE_WRITEONLY;
    if (options & dynamic)
        usage |= D3DUSAGE_DYNAMIC;
    if (options & software)
        usage |= D3DUSAGE_SOFTWAREPROCESSING;
    if (options & D3DXMESH_DONOTCLIP)
        usage |= D3DUSAGE_DONOTCLIP;
    if (options & D3DXMESH_POINTS)
        usage |= D3DUSAGE_POINTS;
    if (options & D3DXMESH_RTPATCHES)
        usage |= D3DUSAGE_RTPATCHES;
    if (options & D3DXMESH_NPATCHES)
        usage |= D3DUSAGE_NPATCHES;
    return true;
}

// A new mesh with zeroed buffers; shared: the vertex buffer to share (VB_SHARE clones), or null.
HRESULT CreateMeshObject(DWORD faces, DWORD vertices, DWORD options, const Layout& layout, IDirect3DDevice9* device,
                         IDirect3DVertexBuffer9* shared, MeshObject** out)
{
    *out = nullptr;
    if (faces == 0 || vertices == 0 || (options & ~KnownOptions) != 0)
        return D3DERR_INVALIDCALL;
    const bool wide = (options & D3DXMESH_32BIT) != 0;
    if (!wide && vertices > D3DXMESH_MAX_VERTICES_16BIT)
        return D3DERR_INVALIDCALL;
    const uint64_t vertexBytes = uint64_t(vertices) * layout.Stride;
    const uint64_t indexBytes = uint64_t(faces) * 3 * (wide ? 4 : 2);
    if (vertexBytes > D3DXMESH_MAX_BUFFER_BYTES || indexBytes > D3DXMESH_MAX_BUFFER_BYTES)
        return D3DERR_INVALIDCALL;
    D3DPOOL vertexPool, indexPool;
    DWORD vertexUsage, indexUsage;
    if (!BufferKind(options, true, vertexPool, vertexUsage) || !BufferKind(options, false, indexPool, indexUsage))
        return D3DERR_INVALIDCALL;

    auto* mesh = new MeshObject(device, layout, faces, vertices, options);
    HRESULT hr = D3D_OK;
    if (shared) {
        shared->AddRef();
        mesh->mpVertices = shared;
    } else {
        hr = device->CreateVertexBuffer(UINT(vertexBytes), vertexUsage, layout.Fvf, vertexPool, &mesh->mpVertices,
                                        nullptr);
    }
    if (SUCCEEDED(hr))
        hr = device->CreateIndexBuffer(UINT(indexBytes), indexUsage, wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16, indexPool,
                                       &mesh->mpIndices, nullptr);
    // The device's new buffers already hold zeros (new elements of clones start at zero); the
    // write locks mark every byte written, so that the back end sends those zeros before the
    // first draw even where the caller never fills a range.
    void* data = nullptr;
    if (SUCCEEDED(hr) && !shared && SUCCEEDED(hr = mesh->mpVertices->Lock(0, 0, &data, 0)))
        mesh->mpVertices->Unlock();
    if (SUCCEEDED(hr) && SUCCEEDED(hr = mesh->mpIndices->Lock(0, 0, &data, 0)))
        mesh->mpIndices->Unlock();
    if (FAILED(hr)) {
        mesh->Release();
        return hr;
    }
    *out = mesh;
    return D3D_OK;
}

// [SECTION] Clones ------------------------------------------------------------------------------

// Locks a buffer for the length of a scope.
template <class Buffer>
class ScopedLock {
public:
    ScopedLock(Buffer* buffer, DWORD flags) : mpBuffer(buffer) { mResult = buffer->Lock(0, 0, &mpData, flags); }
    ~ScopedLock()
    {
        if (SUCCEEDED(mResult))
            mpBuffer->Unlock();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    HRESULT Result() const { return mResult; }
    BYTE* Data() const { return static_cast<BYTE*>(mpData); }

private:
    Buffer* mpBuffer;
    void* mpData = nullptr;
    HRESULT mResult;
};

// The indices of source into mesh, converted to mesh's width.
HRESULT CopyIndices(MeshObject& source, MeshObject& mesh)
{
    ScopedLock<IDirect3DIndexBuffer9> in(source.mpIndices, D3DLOCK_READONLY);
    if (FAILED(in.Result()))
        return in.Result();
    ScopedLock<IDirect3DIndexBuffer9> out(mesh.mpIndices, 0);
    if (FAILED(out.Result()))
        return out.Result();
    const bool inWide = source.WideIndices(), outWide = mesh.WideIndices();
    const size_t count = size_t(source.GetNumFaces()) * 3;
    if (inWide == outWide) {
        std::memcpy(out.Data(), in.Data(), count * (inWide ? 4 : 2));
        return D3D_OK;
    }
    for (size_t i = 0; i < count; ++i) {
        const DWORD index = ReadIndex(in.Data(), inWide, i);
        if (outWide)
            std::memcpy(out.Data() + 4 * i, &index, 4);
        else if (index > 0xFFFF)
            return D3DERR_INVALIDCALL; // does not fit 16 bits
        else {
            const uint16_t narrow = uint16_t(index);
            std::memcpy(out.Data() + 2 * i, &narrow, 2);
        }
    }
    return D3D_OK;
}

// The vertices of source into mesh's layout: elements of both layouts (same usage and usage
// index) are copied or converted; the others stay as they are (zero).
HRESULT CopyVertices(MeshObject& source, MeshObject& mesh)
{
    const Layout& from = source.GetLayout();
    const Layout& to = mesh.GetLayout();
    ScopedLock<IDirect3DVertexBuffer9> in(source.mpVertices, D3DLOCK_READONLY);
    if (FAILED(in.Result()))
        return in.Result();
    ScopedLock<IDirect3DVertexBuffer9> out(mesh.mpVertices, 0);
    if (FAILED(out.Result()))
        return out.Result();
    struct Pair {
        const D3DVERTEXELEMENT9* From;
        const D3DVERTEXELEMENT9* To;
    };
    std::vector<Pair> pairs;
    for (const D3DVERTEXELEMENT9& e : to.Elements)
        if (const D3DVERTEXELEMENT9* f = from.Find(e.Usage, e.UsageIndex))
            pairs.push_back({f, &e});
    const DWORD vertices = source.GetNumVertices();
    for (DWORD v = 0; v < vertices; ++v) {
        const BYTE* src = in.Data() + size_t(v) * from.Stride;
        BYTE* dst = out.Data() + size_t(v) * to.Stride;
        for (const Pair& p : pairs) {
            if (p.From->Type == p.To->Type)
                std::memcpy(dst + p.To->Offset, src + p.From->Offset, DeclTypeBytes[p.To->Type]);
            else {
                float value[4];
                ReadElement(p.From->Type, src + p.From->Offset, value);
                WriteElement(p.To->Type, value, dst + p.To->Offset);
            }
        }
    }
    return D3D_OK;
}

bool SameLayout(const Layout& a, const Layout& b)
{
    return a.Stride == b.Stride && a.Elements.size() == b.Elements.size() &&
           std::equal(a.Elements.begin(), a.Elements.end(), b.Elements.begin(),
                      [](const D3DVERTEXELEMENT9& x, const D3DVERTEXELEMENT9& y) {
                          return std::memcmp(&x, &y, sizeof x) == 0;
                      });
}

HRESULT CloneInto(MeshObject& source, DWORD options, const Layout& layout, IDirect3DDevice9* device,
                  ID3DXMesh** clone)
{
    if (clone == nullptr)
        return D3DERR_INVALIDCALL;
    *clone = nullptr;
    if (device == nullptr)
        return D3DERR_INVALIDCALL;
    // The vertex buffer is shared only with the same layout on the same device.
    const bool share = (options & D3DXMESH_VB_SHARE) != 0;
    if (share && (!SameLayout(source.GetLayout(), layout) || device != source.mpDevice))
        return D3DERR_INVALIDCALL;
    MeshObject* mesh = nullptr;
    HRESULT hr = CreateMeshObject(source.GetNumFaces(), source.GetNumVertices(), options, layout, device,
                                  share ? source.mpVertices : nullptr, &mesh);
    if (FAILED(hr))
        return hr;
    hr = CopyIndices(source, *mesh);
    if (SUCCEEDED(hr) && !share)
        hr = CopyVertices(source, *mesh);
    if (FAILED(hr)) {
        mesh->Release();
        return hr;
    }
    *clone = mesh;
    return D3D_OK;
}

HRESULT MeshObject::CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice9* device, ID3DXMesh** clone)
{
    if (clone)
        *clone = nullptr;
    Layout layout;
    if (device == nullptr || !LayoutFromFvf(fvf, MaxStride(device), layout))
        return D3DERR_INVALIDCALL;
    return CloneInto(*this, options, layout, device, clone);
}

HRESULT MeshObject::CloneMesh(DWORD options, const D3DVERTEXELEMENT9* declaration, IDirect3DDevice9* device,
                              ID3DXMesh** clone)
{
    if (clone)
        *clone = nullptr;
    Layout layout;
    if (device == nullptr || !ReadLayout(declaration, MaxStride(device), layout))
        return D3DERR_INVALIDCALL;
    return CloneInto(*this, options, layout, device, clone);
}

} // namespace

HRESULT D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf, IDirect3DDevice9* device,
                          ID3DXMesh** mesh)
{
    if (mesh == nullptr)
        return D3DERR_INVALIDCALL;
    *mesh = nullptr;
    Layout layout;
    if (device == nullptr || (options & D3DXMESH_VB_SHARE) || !LayoutFromFvf(fvf, MaxStride(device), layout))
        return D3DERR_INVALIDCALL;
    MeshObject* object = nullptr;
    const HRESULT hr = CreateMeshObject(numFaces, numVertices, options, layout, device, nullptr, &object);
    *mesh = object;
    return hr;
}

HRESULT D3DXCreateMesh(DWORD numFaces, DWORD numVertices, DWORD options, const D3DVERTEXELEMENT9* declaration,
                       IDirect3DDevice9* device, ID3DXMesh** mesh)
{
    if (mesh == nullptr)
        return D3DERR_INVALIDCALL;
    *mesh = nullptr;
    Layout layout;
    if (device == nullptr || (options & D3DXMESH_VB_SHARE) || !ReadLayout(declaration, MaxStride(device), layout))
        return D3DERR_INVALIDCALL;
    MeshObject* object = nullptr;
    const HRESULT hr = CreateMeshObject(numFaces, numVertices, options, layout, device, nullptr, &object);
    *mesh = object;
    return hr;
}

UINT D3DXGetDeclLength(const D3DVERTEXELEMENT9* declaration)
{
    if (declaration == nullptr)
        return 0;
    UINT n = 0;
    while (n <= MAXD3DDECLLENGTH && !IsEnd(declaration[n]))
        ++n;
    return n;
}

UINT D3DXGetDeclVertexSize(const D3DVERTEXELEMENT9* declaration, DWORD stream)
{
    if (declaration == nullptr)
        return 0;
    UINT size = 0;
    for (UINT i = 0; i < MAXD3DDECLLENGTH && !IsEnd(declaration[i]); ++i) {
        const D3DVERTEXELEMENT9& e = declaration[i];
        if (e.Stream == stream && e.Type < D3DDECLTYPE_UNUSED)
            size = std::max(size, UINT(e.Offset) + DeclTypeBytes[e.Type]);
    }
    return size;
}

HRESULT D3DXFVFFromDeclarator(const D3DVERTEXELEMENT9* declaration, DWORD* fvf)
{
    if (fvf == nullptr)
        return D3DERR_INVALIDCALL;
    *fvf = 0;
    const UINT length = D3DXGetDeclLength(declaration);
    if (length == 0 || length > MAXD3DDECLLENGTH)
        return D3DERR_INVALIDCALL;
    // Build the candidate format from the elements' usages, then accept it only when its own
    // declaration is exactly this one (order, types and offsets).
    DWORD candidate = 0;
    UINT sets = 0;
    for (UINT i = 0; i < length; ++i) {
        const D3DVERTEXELEMENT9& e = declaration[i];
        switch (e.Usage) {
        case D3DDECLUSAGE_POSITION:
            if (e.UsageIndex != 0)
                return D3DERR_INVALIDCALL;
            candidate |= e.Type == D3DDECLTYPE_FLOAT4 ? D3DFVF_XYZW : D3DFVF_XYZ;
            break;
        case D3DDECLUSAGE_POSITIONT: candidate |= D3DFVF_XYZRHW; break;
        case D3DDECLUSAGE_BLENDWEIGHT: {
            if (e.Type > D3DDECLTYPE_FLOAT4 || (candidate & D3DFVF_POSITION_MASK) != D3DFVF_XYZ)
                return D3DERR_INVALIDCALL;
            candidate = (candidate & ~D3DFVF_POSITION_MASK) | (D3DFVF_XYZB1 + 2 * (e.Type - D3DDECLTYPE_FLOAT1));
            break;
        }
        case D3DDECLUSAGE_NORMAL: candidate |= D3DFVF_NORMAL; break;
        case D3DDECLUSAGE_PSIZE: candidate |= D3DFVF_PSIZE; break;
        case D3DDECLUSAGE_COLOR: candidate |= e.UsageIndex == 0 ? D3DFVF_DIFFUSE : D3DFVF_SPECULAR; break;
        case D3DDECLUSAGE_TEXCOORD: {
            if (e.UsageIndex != sets || e.Type > D3DDECLTYPE_FLOAT4 || sets >= 8)
                return D3DERR_INVALIDCALL;
            static const DWORD Sizes[] = {D3DFVF_TEXTUREFORMAT1, D3DFVF_TEXTUREFORMAT2, D3DFVF_TEXTUREFORMAT3,
                                          D3DFVF_TEXTUREFORMAT4};
            candidate |= Sizes[e.Type - D3DDECLTYPE_FLOAT1] << (sets * 2 + 16);
            ++sets;
            break;
        }
        default: return D3DERR_INVALIDCALL;
        }
    }
    candidate |= sets << D3DFVF_TEXCOUNT_SHIFT;
    D3DVERTEXELEMENT9 expected[MAX_FVF_DECL_SIZE];
    if (FAILED(D3DXDeclaratorFromFVF(candidate, expected)) || D3DXGetDeclLength(expected) != length)
        return D3DERR_INVALIDCALL;
    for (UINT i = 0; i < length; ++i)
        if (std::memcmp(&expected[i], &declaration[i], sizeof expected[i]) != 0)
            return D3DERR_INVALIDCALL;
    *fvf = candidate;
    return D3D_OK;
}

// [SECTION] Tangents ----------------------------------------------------------------------------

namespace {

bool IsVector3(const D3DVERTEXELEMENT9* e)
{
    return e && (e->Type == D3DDECLTYPE_FLOAT3 || e->Type == D3DDECLTYPE_FLOAT4);
}

bool Finite(const D3DXVECTOR3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Normalised v, or false when it has no direction.
bool Direction(D3DXVECTOR3& v)
{
    const float length = D3DXVec3Length(&v);
    if (!(length > 1e-20f) || !std::isfinite(length))
        return false;
    v = v / length;
    return true;
}

// Locks a mesh's vertex or index buffer for the length of a scope.
class MeshLock {
public:
    MeshLock(ID3DXMesh* mesh, bool vertices, DWORD flags) : mpMesh(mesh), mVertices(vertices)
    {
        mResult = vertices ? mesh->LockVertexBuffer(flags, &mpData) : mesh->LockIndexBuffer(flags, &mpData);
    }
    ~MeshLock()
    {
        if (SUCCEEDED(mResult))
            mVertices ? mpMesh->UnlockVertexBuffer() : mpMesh->UnlockIndexBuffer();
    }
    MeshLock(const MeshLock&) = delete;
    MeshLock& operator=(const MeshLock&) = delete;
    HRESULT Result() const { return mResult; }
    BYTE* Data() const { return static_cast<BYTE*>(mpData); }

private:
    ID3DXMesh* mpMesh;
    bool mVertices;
    void* mpData = nullptr;
    HRESULT mResult;
};

} // namespace

HRESULT D3DXComputeTangent(ID3DXMesh* mesh, DWORD texStageIndex, DWORD tangentIndex, DWORD binormIndex, DWORD,
                           const DWORD*)
{
    if (mesh == nullptr || texStageIndex == D3DX_DEFAULT || texStageIndex >= 16 ||
        (tangentIndex == D3DX_DEFAULT && binormIndex == D3DX_DEFAULT))
        return D3DERR_INVALIDCALL;
    // Only the public interface of the mesh: its declaration, counts and locks.
    D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
    Layout layout;
    if (FAILED(mesh->GetDeclaration(declaration)) || !ReadLayout(declaration, 0xFFFF, layout) ||
        layout.Stride > mesh->GetNumBytesPerVertex())
        return D3DERR_INVALIDCALL;
    const D3DVERTEXELEMENT9* position = layout.Find(D3DDECLUSAGE_POSITION, 0);
    const D3DVERTEXELEMENT9* texcoord = layout.Find(D3DDECLUSAGE_TEXCOORD, texStageIndex);
    const D3DVERTEXELEMENT9* normal = layout.Find(D3DDECLUSAGE_NORMAL, 0);
    const D3DVERTEXELEMENT9* tangent = nullptr;
    const D3DVERTEXELEMENT9* binormal = nullptr;
    if (tangentIndex != D3DX_DEFAULT &&
        !IsVector3(tangent = tangentIndex < 16 ? layout.Find(D3DDECLUSAGE_TANGENT, BYTE(tangentIndex)) : nullptr))
        return D3DERR_INVALIDCALL;
    if (binormIndex != D3DX_DEFAULT &&
        !IsVector3(binormal = binormIndex < 16 ? layout.Find(D3DDECLUSAGE_BINORMAL, BYTE(binormIndex)) : nullptr))
        return D3DERR_INVALIDCALL;
    if (!IsVector3(position) || texcoord == nullptr || texcoord->Type > D3DDECLTYPE_FLOAT4)
        return D3DERR_INVALIDCALL;
    if (!IsVector3(normal))
        normal = nullptr;

    const DWORD vertices = mesh->GetNumVertices(), faces = mesh->GetNumFaces();
    const bool wide = (mesh->GetOptions() & D3DXMESH_32BIT) != 0;
    const UINT stride = mesh->GetNumBytesPerVertex();
    // The buffers must hold what the counts say.
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    D3DVERTEXBUFFER_DESC vbDesc;
    D3DINDEXBUFFER_DESC ibDesc;
    HRESULT hr = mesh->GetVertexBuffer(&vb);
    if (SUCCEEDED(hr))
        hr = vb->GetDesc(&vbDesc);
    if (SUCCEEDED(hr))
        hr = mesh->GetIndexBuffer(&ib);
    if (SUCCEEDED(hr))
        hr = ib->GetDesc(&ibDesc);
    if (vb)
        vb->Release();
    if (ib)
        ib->Release();
    if (FAILED(hr))
        return hr;
    const size_t indexCount = size_t(faces) * 3;
    if (uint64_t(vertices) * stride > vbDesc.Size || indexCount * (wide ? 4 : 2) > ibDesc.Size ||
        (ibDesc.Format == D3DFMT_INDEX32) != wide)
        return D3DERR_INVALIDCALL;

    MeshLock indexLock(mesh, false, D3DLOCK_READONLY);
    if (FAILED(indexLock.Result()))
        return indexLock.Result();
    for (size_t i = 0; i < indexCount; ++i)
        if (ReadIndex(indexLock.Data(), wide, i) >= vertices)
            return D3DERR_INVALIDCALL;
    MeshLock vertexLock(mesh, true, 0);
    if (FAILED(vertexLock.Result()))
        return vertexLock.Result();
    BYTE* data = vertexLock.Data();

    auto vector = [&](DWORD v, const D3DVERTEXELEMENT9* e) {
        D3DXVECTOR3 out;
        std::memcpy(&out, data + size_t(v) * stride + e->Offset, sizeof out);
        return out;
    };
    const bool floatPair = texcoord->Type == D3DDECLTYPE_FLOAT2 || texcoord->Type >= D3DDECLTYPE_FLOAT3;
    auto uv = [&](DWORD v) {
        const BYTE* p = data + size_t(v) * stride + texcoord->Offset;
        float value[4];
        if (floatPair)
            std::memcpy(value, p, 8); // u, v of FLOAT2 ... FLOAT4
        else
            ReadElement(texcoord->Type, p, value);
        return D3DXVECTOR2(value[0], value[1]);
    };

    std::vector<D3DXVECTOR3> tangents(tangent ? vertices : 0), binormals(binormal ? vertices : 0);
    for (DWORD f = 0; f < faces; ++f) {
        const DWORD i0 = ReadIndex(indexLock.Data(), wide, size_t(f) * 3);
        const DWORD i1 = ReadIndex(indexLock.Data(), wide, size_t(f) * 3 + 1);
        const DWORD i2 = ReadIndex(indexLock.Data(), wide, size_t(f) * 3 + 2);
        const D3DXVECTOR3 p0 = vector(i0, position);
        const D3DXVECTOR3 e1 = vector(i1, position) - p0, e2 = vector(i2, position) - p0;
        const D3DXVECTOR2 t0 = uv(i0), t1 = uv(i1), t2 = uv(i2);
        const float du1 = t1.x - t0.x, dv1 = t1.y - t0.y, du2 = t2.x - t0.x, dv2 = t2.y - t0.y;
        D3DXVECTOR3 area;
        D3DXVec3Cross(&area, &e1, &e2);
        const float r = du1 * dv2 - du2 * dv1;
        const float areaSq = D3DXVec3LengthSq(&area);
        if (!(std::fabs(r) > 1e-20f) || !std::isfinite(r) || !(areaSq > 1e-30f) || !std::isfinite(areaSq))
            continue; // zero area in space or in texture: no direction to give
        // Solve e1 = du1 T + dv1 B, e2 = du2 T + dv2 B for the directions of growing u and v.
        if (tangent) {
            D3DXVECTOR3 faceTangent = (e1 * dv2 - e2 * dv1) / r;
            if (Finite(faceTangent) && Direction(faceTangent))
                for (DWORD v : {i0, i1, i2})
                    tangents[v] += faceTangent;
        }
        if (binormal) {
            D3DXVECTOR3 faceBinormal = (e2 * du1 - e1 * du2) / r;
            if (Finite(faceBinormal) && Direction(faceBinormal))
                for (DWORD v : {i0, i1, i2})
                    binormals[v] += faceBinormal;
        }
    }

    for (DWORD v = 0; v < vertices; ++v) {
        D3DXVECTOR3 n;
        const bool hasNormal = normal && Finite(n = vector(v, normal)) && Direction(n);
        for (auto [sums, element] : {std::pair{&tangents, tangent}, std::pair{&binormals, binormal}}) {
            if (element == nullptr)
                continue;
            D3DXVECTOR3 out = (*sums)[v];
            if (hasNormal)
                out -= n * D3DXVec3Dot(&n, &out);
            if (!Direction(out))
                out = D3DXVECTOR3(0, 0, 0);
            std::memcpy(data + size_t(v) * stride + element->Offset, &out, sizeof out);
        }
    }
    return D3D_OK;
}

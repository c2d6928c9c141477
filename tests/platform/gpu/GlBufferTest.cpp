// Vertex and index buffers and D3DX meshes on the OpenGL device: what each lock flag means for
// the bytes a caller sees and for the uploads the device makes, static buffers held once after
// their upload, and meshes and every resource kind over a device loss, read back from a 64 x 64
// target.
#include "platform/gpu/D3dxMesh.h"
#include "tests/platform/gpu/GpuTestDevice.h"

namespace Kestrivane::Platform::Test {
namespace {

using GlBuffer = GpuDeviceTest;

// Vertices in clip space, drawn with the identity transforms of a reset device (screen-space
// vertices would be drawn from the buffer's system-memory copy, not from the GPU's).
struct ClipVertex {
    float x, y, z;
    D3DCOLOR color;
};
constexpr DWORD ClipFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;

// A quad over the whole height from pixel column c0 to c1 of the 64-pixel target.
void QuadVertices(ClipVertex out[4], float c0, float c1, D3DCOLOR color)
{
    const float x0 = c0 / 32 - 1, x1 = c1 / 32 - 1;
    const ClipVertex v[4] = {{x0, 1, 0.5f, color}, {x1, 1, 0.5f, color}, {x0, -1, 0.5f, color}, {x1, -1, 0.5f, color}};
    std::copy(v, v + 4, out);
}

// Writes such a quad at the start of the buffer and draws it as a strip over the cleared target;
// the draw's result.
HRESULT DrawQuadStrip(IDirect3DDevice9* device, IDirect3DVertexBuffer9* vb, float c0, float c1, D3DCOLOR color)
{
    ClipVertex quad[4];
    QuadVertices(quad, c0, c1, color);
    void* p = nullptr;
    if (vb->Lock(0, sizeof quad, &p, 0) != D3D_OK)
        return E_FAIL;
    std::memcpy(p, quad, sizeof quad);
    vb->Unlock();
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->SetFVF(ClipFvf);
    device->SetStreamSource(0, vb, 0, sizeof(ClipVertex));
    return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
}

// A mesh of two surfaces in one static vertex and index buffer, as the LightWave and Q3D importers
// lay them out: the second is drawn with a base vertex, and the base vertex plus the buffer's
// largest index passes the vertices, so its draw checks its own range. Steady frames check it
// without reading the index buffer back from the GPU; a write makes the next draw scan again.
TEST_F(GlBuffer, BaseVertexDrawsOfAStaticMeshReadNothingBackInSteadyFrames)
{
    ClipVertex vertices[10];
    QuadVertices(vertices, 0, 16, 0xFFFF0000); // surface 1: vertices 0 ... 5, two triangles
    vertices[4] = vertices[2];
    vertices[5] = vertices[1];
    QuadVertices(vertices + 6, 32, 48, 0xFF00FF00); // surface 2: vertices 6 ... 9
    const uint16_t indices[12] = {0, 1, 2, 4, 5, 3, /* from base vertex 6: */ 0, 1, 2, 2, 1, 3};
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(mDevice->CreateVertexBuffer(sizeof vertices, D3DUSAGE_WRITEONLY, ClipFvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateIndexBuffer(sizeof indices, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
              D3D_OK);
    GpuResetCounters(mDevice);
    WriteBuffer(vb, vertices, sizeof vertices);
    WriteBuffer(ib, indices, sizeof indices);
    EXPECT_EQ(GpuGetCounters(mDevice).BufferMaps, 2u) << "both buffers are written once, into their GL storage";
    auto frame = [&](HRESULT second) {
        PlainStates();
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        mDevice->SetFVF(ClipFvf);
        mDevice->SetStreamSource(0, vb, 0, sizeof(ClipVertex));
        mDevice->SetIndices(ib);
        EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 6, 0, 2), D3D_OK);
        EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 6, 0, 4, 6, 2), second);
    };
    frame(D3D_OK);
    const auto first = GpuGetCounters(mDevice).BufferReadBacks;
    EXPECT_LE(first, 1u);
    for (int i = 0; i < 100; ++i)
        frame(D3D_OK);
    EXPECT_EQ(GpuGetCounters(mDevice).BufferReadBacks, first) << "no read-back after the first frame";
    EXPECT_EQ(GpuGetCounters(mDevice).BufferUploads, 0u) << "nothing is uploaded again: the GL storage holds the bytes";
    EXPECT_EQ(GpuGetCounters(mDevice).BufferMaps, 2u) << "the draws map nothing";
    EXPECT_EQ(GpuGetCounters(mDevice).BufferCopiesDropped, first) << "a copy read back for a scan goes again";
    const auto pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 8, 32), 0xFFFF0000u);
    EXPECT_EQ(Pixel(pixels, 40, 32), 0xFF00FF00u);
    // The second surface rewritten with an index past the vertices: its draw is refused.
    uint16_t damaged[12];
    std::copy(indices, indices + 12, damaged);
    damaged[11] = 4;
    WriteBuffer(ib, damaged, sizeof damaged);
    frame(D3DERR_INVALIDCALL);
    WriteBuffer(ib, indices, sizeof indices);
    frame(D3D_OK);
    ib->Release();
    vb->Release();
}

TEST_F(GlBuffer, DiscardGivesFreshStorageAndNoOverwriteDoesNotWait)
{
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(mDevice->CreateVertexBuffer(8 * sizeof(ClipVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, ClipFvf,
                                          D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
    auto draw = [&](UINT first, float x0, float x1, D3DCOLOR color, DWORD flags) {
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(first * sizeof(ClipVertex), 4 * sizeof(ClipVertex), &p, flags), D3D_OK);
        QuadVertices(static_cast<ClipVertex*>(p), x0, x1, color);
        vb->Unlock();
        ASSERT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, first, 2), D3D_OK);
    };
    PlainStates();
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    mDevice->SetFVF(ClipFvf);
    mDevice->SetStreamSource(0, vb, 0, sizeof(ClipVertex));
    GpuResetCounters(mDevice);
    // A ring of two quads: DISCARD at its start, NOOVERWRITE behind, DISCARD again over the
    // first quad's bytes while its draw may still read them.
    draw(0, 0, 16, 0xFFFF0000, D3DLOCK_DISCARD);
    draw(4, 16, 32, 0xFF00FF00, D3DLOCK_NOOVERWRITE);
    draw(0, 32, 48, 0xFF0000FF, D3DLOCK_DISCARD);
    EXPECT_EQ(GpuGetCounters(mDevice).BufferUploads, 3u);
    EXPECT_EQ(GpuGetCounters(mDevice).OrderedBufferUploads, 0u); // none waited for the GPU
    // A plain lock keeps the order of draws: it is the one kind of upload that may wait.
    draw(4, 48, 64, 0xFFFFFF00, 0);
    EXPECT_EQ(GpuGetCounters(mDevice).OrderedBufferUploads, 1u);
    const auto pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 8, 32), 0xFFFF0000u);
    EXPECT_EQ(Pixel(pixels, 24, 32), 0xFF00FF00u);
    EXPECT_EQ(Pixel(pixels, 40, 32), 0xFF0000FFu);
    EXPECT_EQ(Pixel(pixels, 56, 32), 0xFFFFFF00u);
    mDevice->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
}

TEST_F(GlBuffer, LocksOfStaticBuffersKeepTheirBytes)
{
    // A managed buffer: a lock with flags 0 returns the current bytes, and DISCARD (meaningful
    // for dynamic buffers only) keeps them too, as a skinning pass that rewrites positions only
    // needs. The quad's colour is written once, its positions twice.
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(mDevice->CreateVertexBuffer(4 * sizeof(ClipVertex), 0, ClipFvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    PlainStates();
    ASSERT_EQ(DrawQuadStrip(mDevice, vb, 0, 32, 0xFF00FFFF), D3D_OK);
    ClipVertex quad[4];
    QuadVertices(quad, 0, 32, 0xFF00FFFF);
    void* p = nullptr;

    for (DWORD flags : {DWORD(0), D3DLOCK_DISCARD}) {
        ASSERT_EQ(vb->Lock(0, 0, &p, flags), D3D_OK);
        EXPECT_EQ(std::memcmp(p, quad, sizeof quad), 0) << "flags " << flags;
        vb->Unlock();
    }
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
    for (int i = 0; i < 4; ++i) // move the quad to the right half, positions only
        static_cast<ClipVertex*>(p)[i].x += 1;
    vb->Unlock();
    ASSERT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    const auto pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 10, 10), 0xFF00FFFFu);
    EXPECT_EQ(Pixel(pixels, 50, 10), 0xFF00FFFFu); // the colour stayed
    mDevice->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
}

// A new static buffer lives in the GL storage alone: its locks map that storage (nested ones
// share the outermost's mapping), it reads as zeros before it is written, a draw reads what the
// locks wrote with no upload and no read-back (the largest index is known from the lock), an
// index past the vertices is refused and so is a draw while the buffer is locked.
TEST_F(GlBuffer, NewStaticBuffersAreWrittenInTheGpuStorage)
{
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    IDirect3DIndexBuffer9* past = nullptr;
    ASSERT_EQ(mDevice->CreateVertexBuffer(4 * sizeof(ClipVertex), 0, ClipFvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &past, nullptr), D3D_OK);
    GpuResetCounters(mDevice);
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
    const std::vector<BYTE> zeros(4 * sizeof(ClipVertex), 0);
    EXPECT_EQ(std::memcmp(p, zeros.data(), zeros.size()), 0) << "a new buffer starts zeroed";
    vb->Unlock();

    ClipVertex quad[4];
    QuadVertices(quad, 16, 48, 0xFF20C040);
    void* second = nullptr;
    ASSERT_EQ(vb->Lock(0, 2 * sizeof(ClipVertex), &p, 0), D3D_OK);
    ASSERT_EQ(vb->Lock(2 * sizeof(ClipVertex), 2 * sizeof(ClipVertex), &second, 0), D3D_OK);
    EXPECT_EQ(static_cast<BYTE*>(second), static_cast<BYTE*>(p) + 2 * sizeof(ClipVertex));
    std::memcpy(p, quad, 2 * sizeof(ClipVertex));
    vb->Unlock();
    std::memcpy(second, quad + 2, 2 * sizeof(ClipVertex)); // still locked once
    vb->Unlock();
    auto writeIndices = [](IDirect3DIndexBuffer9* buffer, std::initializer_list<uint16_t> indices) {
        void* at = nullptr;
        ASSERT_EQ(buffer->Lock(0, 0, &at, 0), D3D_OK);
        std::copy(indices.begin(), indices.end(), static_cast<uint16_t*>(at));
        buffer->Unlock();
    };
    writeIndices(ib, {0, 1, 2, 2, 1, 3});
    writeIndices(past, {0, 1, 2, 2, 1, 4});
    EXPECT_EQ(GpuGetCounters(mDevice).BufferMaps, 4u) << "one mapping for each outermost lock";

    PlainStates();
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    mDevice->SetFVF(ClipFvf);
    mDevice->SetStreamSource(0, vb, 0, sizeof(ClipVertex));
    mDevice->SetIndices(past);
    EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL)
        << "index 4 of 4 vertices";
    mDevice->SetIndices(ib);
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL)
        << "a draw reads a locked buffer";
    vb->Unlock();
    GpuResetCounters(mDevice);
    EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    const auto pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 8, 32), 0xFF000000u);
    EXPECT_EQ(Pixel(pixels, 32, 32), 0xFF20C040u);
    EXPECT_EQ(Pixel(pixels, 56, 32), 0xFF000000u);
    const GpuDeviceCounters counters = GpuGetCounters(mDevice);
    EXPECT_EQ(counters.BufferUploads, 0u);
    EXPECT_EQ(counters.BufferReadBacks, 0u);
    mDevice->SetStreamSource(0, nullptr, 0, 0);
    mDevice->SetIndices(nullptr);
    EXPECT_EQ(past->Release(), 0u);
    EXPECT_EQ(ib->Release(), 0u);
    EXPECT_EQ(vb->Release(), 0u);
}

// A released static buffer's storage is kept for the next static buffer that fits in it (one at
// most twice its size), which reads zeros and draws as new storage does; dynamic and small
// buffers are not kept, and nothing is once the kept storage has been given back.
TEST_F(GlBuffer, ReleasedStaticStorageGoesToTheNextBufferThatFitsUntilGivenBack)
{
    constexpr UINT Large = 2500000, Smaller = 2250000; // kept from 2 MiB up
    auto create = [&](UINT bytes, DWORD usage) {
        IDirect3DVertexBuffer9* vb = nullptr;
        EXPECT_EQ(mDevice->CreateVertexBuffer(bytes, usage, ClipFvf, usage ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &vb, nullptr),
                  D3D_OK);
        return vb;
    };
    auto fill = [](IDirect3DVertexBuffer9* vb, UINT bytes, BYTE value) {
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
        std::memset(p, value, bytes);
        vb->Unlock();
    };
    auto reused = [&] { return GpuGetCounters(mDevice).BufferStorageReused; };
    GpuResetCounters(mDevice);
    IDirect3DVertexBuffer9* first = create(Large, 0);
    fill(first, Large, 0xAB);
    EXPECT_EQ(first->Release(), 0u);

    IDirect3DVertexBuffer9* second = create(Smaller, 0);
    EXPECT_EQ(reused(), 1u);
    void* p = nullptr;
    ASSERT_EQ(second->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
    const std::vector<BYTE> zeros(Smaller, 0);
    EXPECT_EQ(std::memcmp(p, zeros.data(), Smaller), 0) << "kept storage reads as new storage";
    second->Unlock();
    PlainStates();
    EXPECT_EQ(DrawQuadStrip(mDevice, second, 16, 48, 0xFF20C040), D3D_OK);
    EXPECT_EQ(Pixel(ReadBack(), 32, 32), 0xFF20C040u);
    mDevice->SetStreamSource(0, nullptr, 0, 0);
    EXPECT_EQ(second->Release(), 0u);

    // The storage kept again is the first buffer's, of its size.
    IDirect3DVertexBuffer9* dynamic = create(Smaller, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
    IDirect3DVertexBuffer9* halfAsLarge = create(Large / 2 - 4, 0);
    EXPECT_EQ(reused(), 1u) << "a dynamic buffer, or one less than half the storage, is made anew";
    // Neither is kept: the one under 2 MiB is made anew too.
    EXPECT_EQ(dynamic->Release(), 0u);
    EXPECT_EQ(halfAsLarge->Release(), 0u);
    IDirect3DVertexBuffer9* again = create(Large / 2 - 4, 0);
    EXPECT_EQ(reused(), 1u) << "small buffers are not kept";
    EXPECT_EQ(again->Release(), 0u);

    GpuReleaseKeptStorage(mDevice);
    IDirect3DVertexBuffer9* fresh = create(Large, 0);
    EXPECT_EQ(reused(), 1u) << "nothing is kept once given back";
    EXPECT_EQ(fresh->Release(), 0u);
}

void DrawMesh(IDirect3DDevice9* device, ID3DXMesh* mesh)
{
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(mesh->GetVertexBuffer(&vb), D3D_OK);
    ASSERT_EQ(mesh->GetIndexBuffer(&ib), D3D_OK);
    device->SetFVF(mesh->GetFVF());
    device->SetStreamSource(0, vb, 0, mesh->GetNumBytesPerVertex());
    device->SetIndices(ib);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, mesh->GetNumVertices(), 0, mesh->GetNumFaces()),
              D3D_OK);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    vb->Release();
    ib->Release();
}

TEST_F(GlBuffer, ManagedMeshesDrawBeforeAndAfterADeviceLoss)
{
    // Left half red with 16-bit indices, right half green with 32-bit indices.
    struct Case {
        DWORD Options;
        float X0, X1;
        D3DCOLOR Color;
    } cases[] = {{D3DXMESH_MANAGED, -1, 0, 0xFFFF0000}, {D3DXMESH_MANAGED | D3DXMESH_32BIT, 0, 1, 0xFF00FF00}};
    std::vector<ID3DXMesh*> meshes;
    for (const Case& c : cases) {
        ID3DXMesh* mesh = nullptr;
        ASSERT_EQ(D3DXCreateMeshFVF(2, 4, c.Options, ClipFvf, mDevice, &mesh), D3D_OK);
        void* p = nullptr;
        ASSERT_EQ(mesh->LockVertexBuffer(0, &p), D3D_OK);
        const ClipVertex v[4] = {{c.X0, 1, 0.5f, c.Color}, {c.X1, 1, 0.5f, c.Color}, {c.X0, -1, 0.5f, c.Color},
                                 {c.X1, -1, 0.5f, c.Color}};
        std::memcpy(p, v, sizeof v);
        mesh->UnlockVertexBuffer();
        ASSERT_EQ(mesh->LockIndexBuffer(0, &p), D3D_OK);
        const DWORD quad[6] = {0, 1, 2, 2, 1, 3};
        for (int i = 0; i < 6; ++i) {
            if (c.Options & D3DXMESH_32BIT)
                static_cast<uint32_t*>(p)[i] = quad[i];
            else
                static_cast<uint16_t*>(p)[i] = uint16_t(quad[i]);
        }
        mesh->UnlockIndexBuffer();
        meshes.push_back(mesh);
    }
    auto frame = [&]() {
        PlainStates();
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        for (ID3DXMesh* mesh : meshes)
            DrawMesh(mDevice, mesh);
        const auto pixels = ReadBack();
        EXPECT_EQ(Pixel(pixels, 10, 32), 0xFFFF0000u);
        EXPECT_EQ(Pixel(pixels, 54, 32), 0xFF00FF00u);
    };
    frame();
    // Reading a mesh back (as bounding volumes are computed) sends nothing to the GPU again.
    GpuResetCounters(mDevice);
    void* p = nullptr;
    ASSERT_EQ(meshes[0]->LockVertexBuffer(D3DLOCK_READONLY, &p), D3D_OK);
    meshes[0]->UnlockVertexBuffer();
    frame();
    EXPECT_EQ(GpuGetCounters(mDevice).BufferUploads, 0u);
    GpuLoseDevice(mDevice);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = Params();
    ASSERT_EQ(mDevice->Reset(&pp), D3D_OK); // managed meshes do not hold the reset back
    frame();
    for (ID3DXMesh* mesh : meshes)
        EXPECT_EQ(mesh->Release(), 0u);
}

// A static buffer is held once: its locks write into the GL storage itself, so that the draws
// upload nothing and no CPU copy exists; a read lock maps that storage too; one written again
// once drawn takes a copy (read back once) and keeps it from then on. Then a
// reset with one of every resource kind: the managed ones (vertex buffer, 16- and 32-bit index
// buffers, texture, cube and volume texture) keep their contents over it, and the default-pool
// ones (a dynamic vertex buffer, a render-target texture) are released before it and made again
// after it, as their owners do.
TEST_F(GlBuffer, StaticBuffersAreHeldOnceAndEveryResourceKindOutlivesAReset)
{
    struct TexturedVertex {
        float x, y, z, u, v;
    };
    constexpr DWORD TexturedFvf = D3DFVF_XYZ | D3DFVF_TEX1;
    const TexturedVertex quad[4] = {{-1, 1, 0.5f, 0, 0}, {0, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {0, -1, 0.5f, 1, 1}};
    const uint16_t indices16[6] = {0, 1, 2, 2, 1, 3};
    const uint32_t indices32[6] = {0, 1, 2, 2, 1, 3};
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib16 = nullptr;
    IDirect3DIndexBuffer9* ib32 = nullptr;
    ASSERT_EQ(mDevice->CreateVertexBuffer(sizeof quad, 0, TexturedFvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateIndexBuffer(sizeof indices16, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib16, nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateIndexBuffer(sizeof indices32, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib32, nullptr), D3D_OK);
    auto write = [](auto* buffer, const void* bytes, size_t size) {
        void* p = nullptr;
        ASSERT_EQ(buffer->Lock(0, 0, &p, 0), D3D_OK);
        std::memcpy(p, bytes, size);
        buffer->Unlock();
    };
    GpuResetCounters(mDevice);
    write(vb, quad, sizeof quad);
    write(ib16, indices16, sizeof indices16);
    write(ib32, indices32, sizeof indices32);
    EXPECT_EQ(GpuGetCounters(mDevice).BufferMaps, 3u) << "each written in the GPU's storage";
    IDirect3DTexture9* texture = MakeTexture(1, 1, {0xFF3366CCu});
    IDirect3DCubeTexture9* cube = nullptr;
    IDirect3DVolumeTexture9* volume = nullptr;
    ASSERT_EQ(mDevice->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateVolumeTexture(1, 1, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &lr, nullptr, 0), D3D_OK);
    *static_cast<uint32_t*>(lr.pBits) = 0xFF112233u;
    cube->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 0);
    D3DLOCKED_BOX lb;
    ASSERT_EQ(volume->LockBox(0, &lb, nullptr, 0), D3D_OK);
    static_cast<uint32_t*>(lb.pBits)[1] = 0xFF445566u; // the second slice
    volume->UnlockBox(0);
    IDirect3DVertexBuffer9* dynamic = nullptr;
    IDirect3DTexture9* target = nullptr;
    auto makeDefaultPool = [&]() {
        ASSERT_EQ(mDevice->CreateVertexBuffer(sizeof quad, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, TexturedFvf,
                                              D3DPOOL_DEFAULT, &dynamic, nullptr), D3D_OK);
        ASSERT_EQ(mDevice->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
                  D3D_OK);
    };
    makeDefaultPool();

    // The left half from the managed buffers and texture, with either index buffer.
    auto frame = [&](IDirect3DIndexBuffer9* ib) {
        PlainStates();
        mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        mDevice->SetTexture(0, texture);
        mDevice->SetFVF(TexturedFvf);
        mDevice->SetStreamSource(0, vb, 0, sizeof(TexturedVertex));
        mDevice->SetIndices(ib);
        EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
        mDevice->SetTexture(0, nullptr);
        mDevice->SetStreamSource(0, nullptr, 0, 0);
        mDevice->SetIndices(nullptr);
        const auto pixels = ReadBack();
        EXPECT_EQ(Pixel(pixels, 10, 32) & 0xFFFFFF, 0x3366CCu);
        EXPECT_EQ(Pixel(pixels, 54, 32) & 0xFFFFFF, 0u);
    };
    auto sameBytes = [](auto* buffer, const void* bytes, size_t size) {
        void* p = nullptr;
        ASSERT_EQ(buffer->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(std::memcmp(p, bytes, size), 0);
        buffer->Unlock();
    };
    GpuResetCounters(mDevice);
    frame(ib16);
    frame(ib32);
    EXPECT_EQ(GpuGetCounters(mDevice).BufferUploads, 0u) << "nothing to send: the bytes are there";
    EXPECT_EQ(GpuGetCounters(mDevice).BufferReadBacks, 0u) << "the index checks read no copy back";
    sameBytes(vb, quad, sizeof quad);
    EXPECT_EQ(GpuGetCounters(mDevice).BufferMaps, 1u) << "the lock's bytes are the GPU's storage";
    frame(ib16);
    EXPECT_EQ(GpuGetCounters(mDevice).BufferUploads, 0u) << "a read lock sends nothing";
    // Written again once drawn (as a skinned mesh is every frame): read back once, then kept.
    write(vb, quad, sizeof quad);
    frame(ib16);
    write(vb, quad, sizeof quad);
    frame(ib16);
    EXPECT_EQ(GpuGetCounters(mDevice).BufferReadBacks, 1u);
    EXPECT_EQ(GpuGetCounters(mDevice).BufferMaps, 1u);
    EXPECT_EQ(GpuGetCounters(mDevice).BufferUploads, 2u);
    EXPECT_EQ(GpuGetCounters(mDevice).BufferCopiesDropped, 0u) << "the copy of a rewritten buffer stays";

    GpuLoseDevice(mDevice);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = Params();
    EXPECT_EQ(mDevice->Reset(&pp), D3DERR_INVALIDCALL) << "the default-pool objects still exist";
    dynamic->Release();
    target->Release();
    ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
    makeDefaultPool();
    sameBytes(vb, quad, sizeof quad);
    sameBytes(ib16, indices16, sizeof indices16);
    sameBytes(ib32, indices32, sizeof indices32);
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(*static_cast<const uint32_t*>(lr.pBits), 0xFF112233u);
    cube->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 0);
    ASSERT_EQ(volume->LockBox(0, &lb, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<const uint32_t*>(lb.pBits)[1], 0xFF445566u);
    volume->UnlockBox(0);
    frame(ib16);
    frame(ib32);
    dynamic->Release();
    target->Release();
    volume->Release();
    cube->Release();
    texture->Release();
    EXPECT_EQ(ib32->Release(), 0u);
    EXPECT_EQ(ib16->Release(), 0u);
    EXPECT_EQ(vb->Release(), 0u);
}

} // namespace
} // namespace Kestrivane::Platform::Test

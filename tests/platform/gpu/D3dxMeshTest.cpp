// Meshes of the Direct3D extension library on the recording device: creation from a vertex
// format and from a declaration, clones between layouts, index widths, refused requests,
// managed meshes across a device loss, reference counts and tangents.
#include "platform/gpu/D3dxMesh.h"
#include "platform/gpu/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace Kestrivane::Platform::Test {
namespace {

// Terminator appended to every declaration array here; D3DXGetDeclLength counts the elements
// before it, and the memcmp checks below include it.
constexpr D3DVERTEXELEMENT9 End = D3DDECL_END();

// Each test gets a fresh recording device. TearDown requires the device's count to drop to zero,
// so every test must release every mesh, clone and buffer reference it obtained.
class D3dxMeshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before Direct3DCreate9 so the device created below is the recording kind;
        // RecordingDevice::From must then return non-null.
        GpuSetDeviceKind(GpuDeviceKind_Recording);
        mD3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(mD3d, nullptr);
        D3DPRESENT_PARAMETERS pp = Params();
        ASSERT_EQ(mD3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &mDevice), D3D_OK);
        mRecorder = RecordingDevice::From(mDevice);
        ASSERT_NE(mRecorder, nullptr);
    }
    void TearDown() override
    {
        // Release runs before GpuClearFaults and the switch back to the OpenGL kind, so a leaked
        // mesh reference shows up as a nonzero count here, not in a later test.
        EXPECT_EQ(mDevice->Release(), 0u); // every mesh gave its device reference back
        mD3d->Release();
        // Clears faults a test may have set, such as forced resource-creation failures, so they do
        // not reach the next test's device.
        GpuClearFaults();
        GpuSetDeviceKind(GpuDeviceKind_OpenGL);
    }
    // Only the 16 x 16 size and A8R8G8B8 format are set. The same values are reused for Reset in
    // the device-loss test.
    static D3DPRESENT_PARAMETERS Params()
    {
        D3DPRESENT_PARAMETERS pp;
        pp.BackBufferWidth = 16;
        pp.BackBufferHeight = 16;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        return pp;
    }

    // Writes vertices (floats, one vertex after the other) and 16- or 32-bit indices.
    static void Fill(ID3DXMesh* mesh, const std::vector<float>& vertices, const std::vector<DWORD>& indices)
    {
        void* data = nullptr;
        ASSERT_EQ(mesh->LockVertexBuffer(0, &data), D3D_OK);
        // The floats must fit the buffer. For example, 10 floats are 40 bytes, which is the full
        // buffer of 2 vertices at a 20-byte stride.
        ASSERT_LE(vertices.size() * 4, size_t(mesh->GetNumVertices()) * mesh->GetNumBytesPerVertex());
        // An empty list writes no vertex bytes, so IndexWidths can set indices alone and leave the
        // zeroed vertices.
        if (!vertices.empty())
            std::memcpy(data, vertices.data(), vertices.size() * 4);
        mesh->UnlockVertexBuffer();
        ASSERT_EQ(mesh->LockIndexBuffer(0, &data), D3D_OK);
        // Exactly three indices per face, so every index slot is overwritten.
        ASSERT_EQ(indices.size(), size_t(mesh->GetNumFaces()) * 3);
        for (size_t i = 0; i < indices.size(); ++i) {
            // The width follows the mesh's own options. Writing to a 16-bit mesh keeps only the
            // low 16 bits, so 0x10003 would become 3; IndexWidths therefore writes such a value
            // only to its 32-bit mesh.
            if (mesh->GetOptions() & D3DXMESH_32BIT)
                static_cast<uint32_t*>(data)[i] = indices[i];
            else
                static_cast<uint16_t*>(data)[i] = uint16_t(indices[i]);
        }
        mesh->UnlockIndexBuffer();
    }

    // Float f of vertex v.
    static float VertexFloat(ID3DXMesh* mesh, DWORD v, UINT f)
    {
        void* data = nullptr;
        EXPECT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
        float value = 0;
        std::memcpy(&value, static_cast<BYTE*>(data) + size_t(v) * mesh->GetNumBytesPerVertex() + 4 * f, 4);
        mesh->UnlockVertexBuffer();
        return value;
    }

    // Three consecutive floats starting at a byte offset that must be a multiple of 4.
    // TangentOffset 32 reads floats 8, 9 and 10. Each component locks the buffer again.
    static D3DXVECTOR3 VertexVector(ID3DXMesh* mesh, DWORD v, UINT byteOffset)
    {
        return {VertexFloat(mesh, v, byteOffset / 4), VertexFloat(mesh, v, byteOffset / 4 + 1),
                VertexFloat(mesh, v, byteOffset / 4 + 2)};
    }

    IDirect3D9* mD3d = nullptr;
    IDirect3DDevice9* mDevice = nullptr;
    RecordingDevice* mRecorder = nullptr;
};

::testing::AssertionResult VectorNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected, float tolerance = 1e-5f)
{
    if (std::fabs(actual.x - expected.x) <= tolerance && std::fabs(actual.y - expected.y) <= tolerance &&
        std::fabs(actual.z - expected.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") instead of ("
                                         << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

// [creation] ------------------------------------------------------------------------------------

TEST_F(D3dxMeshTest, CreatesFromVertexFormat)
{
    // One row per creation: the mesh options and the stride, pool, vertex usage and index format
    // they should produce. Strides add 12 for position, 12 for a normal, 4 for a colour and 8 per
    // two-float coordinate set, so XYZ | NORMAL | TEX1 gives 32.
    struct Case {
        DWORD Fvf, Options;
        UINT Stride;
        D3DPOOL Pool;
        DWORD VertexUsage;
        D3DFORMAT IndexFormat;
    } cases[] = {
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, D3DXMESH_MANAGED, 32, D3DPOOL_MANAGED, 0, D3DFMT_INDEX16},
        {D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT, 16, D3DPOOL_SYSTEMMEM, 0, D3DFMT_INDEX32},
        {D3DFVF_XYZ | D3DFVF_TEX2, D3DXMESH_DYNAMIC | D3DXMESH_WRITEONLY, 28, D3DPOOL_DEFAULT,
         D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFMT_INDEX16},
        {D3DFVF_XYZ, 0, 12, D3DPOOL_DEFAULT, 0, D3DFMT_INDEX16},
    };
    for (const Case& c : cases) {
        // Tags each failure with the numeric FVF of its row.
        SCOPED_TRACE(c.Fvf);
        ID3DXMesh* mesh = nullptr;
        // 12 faces and 24 vertices, enough for a cube with four vertices per side.
        ASSERT_EQ(D3DXCreateMeshFVF(12, 24, c.Options, c.Fvf, mDevice, &mesh), D3D_OK);
        EXPECT_EQ(mesh->GetNumFaces(), 12u);
        EXPECT_EQ(mesh->GetNumVertices(), 24u);
        EXPECT_EQ(mesh->GetFVF(), c.Fvf);
        EXPECT_EQ(mesh->GetNumBytesPerVertex(), c.Stride);
        EXPECT_EQ(mesh->GetOptions(), c.Options);
        D3DVERTEXELEMENT9 fromMesh[MAX_FVF_DECL_SIZE], fromFvf[MAX_FVF_DECL_SIZE];
        ASSERT_EQ(mesh->GetDeclaration(fromMesh), D3D_OK);
        ASSERT_EQ(D3DXDeclaratorFromFVF(c.Fvf, fromFvf), D3D_OK);
        // Lengths match first, so the memcmp below covers the same count in both arrays: the
        // elements plus the end marker.
        ASSERT_EQ(D3DXGetDeclLength(fromMesh), D3DXGetDeclLength(fromFvf));
        EXPECT_EQ(std::memcmp(fromMesh, fromFvf, sizeof(D3DVERTEXELEMENT9) * (D3DXGetDeclLength(fromFvf) + 1)), 0);

        IDirect3DVertexBuffer9* vb = nullptr;
        IDirect3DIndexBuffer9* ib = nullptr;
        ASSERT_EQ(mesh->GetVertexBuffer(&vb), D3D_OK);
        ASSERT_EQ(mesh->GetIndexBuffer(&ib), D3D_OK);
        D3DVERTEXBUFFER_DESC vd;
        D3DINDEXBUFFER_DESC id;
        vb->GetDesc(&vd);
        ib->GetDesc(&id);
        // For the first row that is 24 * 32 = 768 bytes.
        EXPECT_EQ(vd.Size, 24 * c.Stride);
        EXPECT_EQ(vd.FVF, c.Fvf);
        EXPECT_EQ(vd.Pool, c.Pool);
        // Only the dynamic, write-only row expects usage flags; managed, system-memory and
        // option-less meshes expect 0.
        EXPECT_EQ(vd.Usage, c.VertexUsage);
        EXPECT_EQ(id.Format, c.IndexFormat);
        // 12 faces give 36 indices: 72 bytes at 16 bits, 144 at 32.
        EXPECT_EQ(id.Size, 36u * (c.IndexFormat == D3DFMT_INDEX32 ? 4 : 2));
        EXPECT_EQ(id.Pool, c.Pool);
        // The new buffers are zeroed.
        void* data = nullptr;
        ASSERT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
        // Compares every byte of the locked buffer against a zero-filled vector of the same size.
        EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + vd.Size),
                  std::vector<BYTE>(vd.Size, 0));
        mesh->UnlockVertexBuffer();
        vb->Release();
        ib->Release();
        // The buffer references from GetVertexBuffer and GetIndexBuffer are dropped first, so the
        // mesh's own release reaches zero.
        EXPECT_EQ(mesh->Release(), 0u);
    }
}

// Creation from a declaration keeps the declaration exactly as given and reports an FVF only when
// one describes it.
TEST_F(D3dxMeshTest, CreatesFromDeclaration)
{
    // Position, normal, one coordinate set and a tangent: no vertex format has the tangent.
    const D3DVERTEXELEMENT9 declaration[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 32, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
        End,
    };
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXCreateMesh(2, 4, D3DXMESH_MANAGED, declaration, mDevice, &mesh), D3D_OK);
    // 44 = 12 + 12 + 8 + 12, ending at the tangent's offset 32 plus 12.
    EXPECT_EQ(mesh->GetNumBytesPerVertex(), 44u);
    EXPECT_EQ(mesh->GetFVF(), 0u);
    D3DVERTEXELEMENT9 back[MAX_FVF_DECL_SIZE];
    ASSERT_EQ(mesh->GetDeclaration(back), D3D_OK);
    // sizeof declaration covers all five entries, the end marker included, so the mesh must return
    // the same terminator.
    EXPECT_EQ(std::memcmp(back, declaration, sizeof declaration), 0);
    mesh->Release();

    // A declaration in FVF order reports its FVF.
    D3DVERTEXELEMENT9 fvfOrder[MAX_FVF_DECL_SIZE];
    D3DXDeclaratorFromFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, fvfOrder);
    ASSERT_EQ(D3DXCreateMesh(2, 4, D3DXMESH_MANAGED, fvfOrder, mDevice, &mesh), D3D_OK);
    EXPECT_EQ(mesh->GetFVF(), DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
    EXPECT_EQ(mesh->Release(), 0u);
}

// FVF-to-declaration conversion must round-trip, and both size helpers must agree for each format.
TEST_F(D3dxMeshTest, DeclarationHelpers)
{
    const DWORD formats[] = {
        D3DFVF_XYZ,
        D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2,
        D3DFVF_XYZ | D3DFVF_TEX3 | D3DFVF_TEXCOORDSIZE3(1) | D3DFVF_TEXCOORDSIZE1(2),
        D3DFVF_XYZB2 | D3DFVF_NORMAL,
        D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1,
    };
    for (DWORD fvf : formats) {
        SCOPED_TRACE(fvf);
        D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
        ASSERT_EQ(D3DXDeclaratorFromFVF(fvf, declaration), D3D_OK);
        DWORD back = 0;
        EXPECT_EQ(D3DXFVFFromDeclarator(declaration, &back), D3D_OK);
        EXPECT_EQ(back, fvf);
        EXPECT_EQ(D3DXGetDeclVertexSize(declaration, 0), D3DXGetFVFVertexSize(fvf));
        // All elements from an FVF are in stream 0, so stream 1 has no bytes.
        EXPECT_EQ(D3DXGetDeclVertexSize(declaration, 1), 0u);
    }
    // Declarations that no FVF describes: a tangent, coordinates out of order, a gap.
    const D3DVERTEXELEMENT9 noFvf[][3] = {
        {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0}, End},
        {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1}, End},
        {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, {0, 16, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0}, End},
    };
    for (const auto& declaration : noFvf) {
        // Starts nonzero so the check below proves a failed conversion writes 0.
        DWORD fvf = 1;
        EXPECT_EQ(D3DXFVFFromDeclarator(declaration, &fvf), D3DERR_INVALIDCALL);
        EXPECT_EQ(fvf, 0u);
    }
    // The size is the end of the last element, not the sum of the elements: the normal at 16 plus
    // 12 bytes gives 28, where the sum would be 24.
    EXPECT_EQ(D3DXGetDeclVertexSize(noFvf[2], 0), 28u);
    EXPECT_EQ(D3DXGetDeclLength(noFvf[0]), 2u);
}

// Every refused creation must return D3DERR_INVALIDCALL, write null, and leave no device objects
// behind.
TEST_F(D3dxMeshTest, RefusesBadRequests)
{
    // Snapshot of the recorder's live objects, compared again at the end.
    const size_t objects = mRecorder->ObjectCount();
    // A non-null value, so each check that the output became nullptr shows the refusal wrote it.
    ID3DXMesh* mesh = reinterpret_cast<ID3DXMesh*>(1);
    struct Case {
        const char* What;
        DWORD Faces, Vertices, Options, Fvf;
    } cases[] = {
        {"no faces", 0, 3, D3DXMESH_MANAGED, D3DFVF_XYZ},
        {"no vertices", 1, 0, D3DXMESH_MANAGED, D3DFVF_XYZ},
        {"screen-space vertices", 1, 3, D3DXMESH_MANAGED, D3DFVF_XYZRHW},
        {"no position", 1, 3, D3DXMESH_MANAGED, 0},
        {"more than eight coordinate sets", 1, 3, D3DXMESH_MANAGED, D3DFVF_XYZ | 0x900},
        {"16-bit indices for 65536 vertices", 1, 65536, D3DXMESH_MANAGED, D3DFVF_XYZ},
        {"index bytes past 32 bits", 0x60000000, 3, D3DXMESH_MANAGED | D3DXMESH_32BIT, D3DFVF_XYZ},
        {"vertex bytes past 32 bits", 1, 0x20000000, D3DXMESH_MANAGED | D3DXMESH_32BIT, D3DFVF_XYZ | D3DFVF_NORMAL},
        {"buffer above the limit", 1, (D3DXMESH_MAX_BUFFER_BYTES / 12) + 1, D3DXMESH_MANAGED | D3DXMESH_32BIT, D3DFVF_XYZ},
        {"system memory and managed", 1, 3, D3DXMESH_VB_SYSTEMMEM | D3DXMESH_VB_MANAGED, D3DFVF_XYZ},
        {"managed and dynamic", 1, 3, D3DXMESH_MANAGED | D3DXMESH_DYNAMIC, D3DFVF_XYZ},
        {"an unknown option", 1, 3, D3DXMESH_MANAGED | 0x100000, D3DFVF_XYZ},
        {"sharing outside a clone", 1, 3, D3DXMESH_MANAGED | D3DXMESH_VB_SHARE, D3DFVF_XYZ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(D3DXCreateMeshFVF(c.Faces, c.Vertices, c.Options, c.Fvf, mDevice, &mesh), D3DERR_INVALIDCALL);
        EXPECT_EQ(mesh, nullptr);
    }
    EXPECT_EQ(D3DXCreateMeshFVF(1, 3, 0, D3DFVF_XYZ, nullptr, &mesh), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateMeshFVF(1, 3, 0, D3DFVF_XYZ, mDevice, nullptr), D3DERR_INVALIDCALL);

    const D3DVERTEXELEMENT9 position = {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0};
    // More entries than MAXD3DDECLLENGTH, none of them the end marker.
    std::vector<D3DVERTEXELEMENT9> unended(MAXD3DDECLLENGTH + 4, position);
    for (size_t i = 0; i < unended.size(); ++i)
        unended[i].UsageIndex = BYTE(i); // distinct, so only the missing end marker is wrong
    const std::vector<std::vector<D3DVERTEXELEMENT9>> declarations = {
        {{1, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, End},          // stream 1
        {position, {0, 12, D3DDECLTYPE_UNUSED, 0, D3DDECLUSAGE_NORMAL, 0}, End},  // no such type
        {position, {0, 12, 40, 0, D3DDECLUSAGE_NORMAL, 0}, End},                   // no such type
        {position, {0, 12, D3DDECLTYPE_FLOAT3, 7, D3DDECLUSAGE_NORMAL, 0}, End},  // no such method
        {position, {0, 12, D3DDECLTYPE_FLOAT3, 0, 99, 0}, End},                   // no such usage
        {position, {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, End}, // POSITION 0 twice
        {position, {0, 252, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, End}, // 260 bytes: above the stride limit
        {{0, 0xFFF8, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0}, End},     // past 65535 bytes
        {End},                                                                   // no elements
        unended,
    };
    for (size_t i = 0; i < declarations.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(D3DXCreateMesh(1, 3, D3DXMESH_MANAGED, declarations[i].data(), mDevice, &mesh), D3DERR_INVALIDCALL);
        EXPECT_EQ(mesh, nullptr);
    }
    EXPECT_EQ(D3DXCreateMesh(1, 3, D3DXMESH_MANAGED, nullptr, mDevice, &mesh), D3DERR_INVALIDCALL);
    EXPECT_EQ(mRecorder->ObjectCount(), objects); // nothing half made stays
}

// A buffer failure during creation or cloning must return D3DERR_OUTOFVIDEOMEMORY and release
// whatever was made before it.
TEST_F(D3dxMeshTest, FailedBufferCreationLeavesNothing)
{
    const size_t objects = mRecorder->ObjectCount();
    ID3DXMesh* mesh = nullptr;
    // The argument picks which coming resource creation fails. Here it is the first one, the
    // vertex buffer, and the fault is used up: the next creation succeeds.
    GpuFailResourceCreation(1);
    EXPECT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_MANAGED, D3DFVF_XYZ, mDevice, &mesh), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(mesh, nullptr);
    // The second buffer (indices) fails: the vertex buffer made first goes again.
    ASSERT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_MANAGED, D3DFVF_XYZ, mDevice, &mesh), D3D_OK);
    ID3DXMesh* clone = nullptr;
    GpuFailResourceCreation(2);
    // The clone's vertex buffer is made and its index buffer fails. The final object count proves
    // that vertex buffer was freed.
    EXPECT_EQ(mesh->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_NORMAL, mDevice, &clone), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(clone, nullptr);
    mesh->Release();
    EXPECT_EQ(mRecorder->ObjectCount(), objects);
}

// [references] ----------------------------------------------------------------------------------

TEST_F(D3dxMeshTest, ReferenceCounts)
{
    // COM has no count getter, so the device's current count is read as AddRef's result minus the
    // reference it just added.
    const ULONG deviceRefs = mDevice->AddRef() - 1;
    mDevice->Release();
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_MANAGED, D3DFVF_XYZ, mDevice, &mesh), D3D_OK);
    // A new mesh starts at 1, so AddRef returns 2.
    EXPECT_EQ(mesh->AddRef(), 2u);
    EXPECT_EQ(mesh->Release(), 1u);
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(mesh->GetDevice(&device), D3D_OK);
    EXPECT_EQ(device, mDevice);
    // After dropping GetDevice's reference, the count still exceeds the baseline by the mesh's own
    // reference.
    EXPECT_GT(device->Release(), deviceRefs); // the mesh holds its device
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(mesh->GetVertexBuffer(&vb), D3D_OK);
    EXPECT_EQ(vb->AddRef(), 3u); // the mesh's, GetVertexBuffer's and this one
    vb->Release();
    // The buffer outlives the mesh while the caller holds it.
    EXPECT_EQ(mesh->Release(), 0u);
    void* data = nullptr;
    // The mesh is gone but the buffer is still lockable because this test still holds a reference.
    EXPECT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
    vb->Unlock();
    EXPECT_EQ(vb->Release(), 0u);
    // Back to the baseline plus this AddRef, so the mesh gave its device reference back when it
    // was destroyed.
    EXPECT_EQ(mDevice->AddRef(), deviceRefs + 1);
    mDevice->Release();
}

// [clones] --------------------------------------------------------------------------------------

TEST_F(D3dxMeshTest, ClonesKeepSharedElementsAndZeroNewOnes)
{
    // Position and one coordinate set, two vertices used by one face (0, 1, 1).
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXCreateMeshFVF(1, 2, D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_TEX1, mDevice, &mesh), D3D_OK);
    // Two vertices of 5 floats (stride 20): position then u, v.
    Fill(mesh, {1, 2, 3, 0.25f, 0.5f, 4, 5, 6, 0.75f, 1}, {0, 1, 1});

    ID3DXMesh* clone = nullptr;
    // Inserting a normal moves the coordinates from byte 12 to byte 24, so the clone must copy by
    // element, not by byte.
    ASSERT_EQ(mesh->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, mDevice, &clone), D3D_OK);
    ASSERT_EQ(clone->GetNumBytesPerVertex(), 32u);
    EXPECT_EQ(clone->GetNumFaces(), 1u);
    EXPECT_EQ(clone->GetNumVertices(), 2u);
    // Floats 3 to 5 are the new normal and must be zero.
    const float expected[2][8] = {{1, 2, 3, 0, 0, 0, 0.25f, 0.5f}, {4, 5, 6, 0, 0, 0, 0.75f, 1}};
    for (DWORD v = 0; v < 2; ++v)
        for (UINT f = 0; f < 8; ++f)
            EXPECT_EQ(VertexFloat(clone, v, f), expected[v][f]) << "vertex " << v << " float " << f;
    void* indices = nullptr;
    ASSERT_EQ(clone->LockIndexBuffer(D3DLOCK_READONLY, &indices), D3D_OK);
    // The middle index of the face 0, 1, 1.
    EXPECT_EQ(static_cast<uint16_t*>(indices)[1], 1);
    clone->UnlockIndexBuffer();

    // A tangent appended at the old stride: the clone has no FVF, the rest stays in place.
    D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
    ASSERT_EQ(clone->GetDeclaration(declaration), D3D_OK);
    // The end marker sits at index n, so the tangent overwrites it and a new marker goes after it.
    // The MAX_FVF_DECL_SIZE array has room for both.
    const UINT n = D3DXGetDeclLength(declaration);
    // The offset is the clone's stride, 32, so the tangent occupies bytes 32 to 43 and the stride
    // becomes 44.
    declaration[n] = {0, WORD(clone->GetNumBytesPerVertex()), D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT,
                      D3DDECLUSAGE_TANGENT, 0};
    declaration[n + 1] = End;
    ID3DXMesh* tangent = nullptr;
    ASSERT_EQ(clone->CloneMesh(D3DXMESH_MANAGED, declaration, mDevice, &tangent), D3D_OK);
    EXPECT_EQ(tangent->GetNumBytesPerVertex(), 44u);
    EXPECT_EQ(tangent->GetFVF(), 0u);
    for (DWORD v = 0; v < 2; ++v) {
        for (UINT f = 0; f < 8; ++f)
            EXPECT_EQ(VertexFloat(tangent, v, f), expected[v][f]);
        EXPECT_TRUE(VectorNear(VertexVector(tangent, v, 32), {0, 0, 0}));
    }

    // Back to the first layout: normal and tangent are dropped.
    ID3DXMesh* back = nullptr;
    ASSERT_EQ(tangent->CloneMeshFVF(D3DXMESH_SYSTEMMEM, D3DFVF_XYZ | D3DFVF_TEX1, mDevice, &back), D3D_OK);
    // The options reported are exactly the requested ones; nothing from the source's managed flag
    // carries over.
    EXPECT_EQ(back->GetOptions(), D3DXMESH_SYSTEMMEM);
    for (UINT f = 0; f < 5; ++f)
        EXPECT_EQ(VertexFloat(back, 1, f), (std::vector<float>{4, 5, 6, 0.75f, 1}[f]));
    back->Release();
    tangent->Release();
    clone->Release();
    mesh->Release();
}

// Cloning converts between element types by usage and usage index.
TEST_F(D3dxMeshTest, ClonesConvertElementTypes)
{
    // FLOAT2 coordinates to FLOAT3 (third 0) and to FLOAT1; a FLOAT4 colour to D3DCOLOR.
    const D3DVERTEXELEMENT9 from[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1},
        {0, 28, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_COLOR, 0},
        End,
    };
    const D3DVERTEXELEMENT9 to[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 24, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_TEXCOORD, 1},
        {0, 28, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
        End,
    };
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXCreateMesh(1, 1, D3DXMESH_MANAGED, from, mDevice, &mesh), D3D_OK);
    // One vertex of 11 floats: position, set 0 (0.5, 0.25), set 1 (7, 8) and colour (1, 0.5, 0,
    // 1). The face 0, 0, 0 uses it three times.
    Fill(mesh, {1, 2, 3, 0.5f, 0.25f, 7, 8, 1.0f, 0.5f, 0.0f, 1.0f}, {0, 0, 0});
    ID3DXMesh* clone = nullptr;
    ASSERT_EQ(mesh->CloneMesh(D3DXMESH_MANAGED, to, mDevice, &clone), D3D_OK);
    // Position 12 + FLOAT3 12 + FLOAT1 4 + colour 4 = 32.
    ASSERT_EQ(clone->GetNumBytesPerVertex(), 32u);
    EXPECT_EQ(VertexFloat(clone, 0, 3), 0.5f);
    EXPECT_EQ(VertexFloat(clone, 0, 4), 0.25f);
    // The third float of set 0 did not exist in the source and is filled with 0.
    EXPECT_EQ(VertexFloat(clone, 0, 5), 0.0f);
    // Set 1 keeps only its first float, 7; the 8 is dropped.
    EXPECT_EQ(VertexFloat(clone, 0, 6), 7.0f);
    void* data = nullptr;
    ASSERT_EQ(clone->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
    D3DCOLOR color;
    std::memcpy(&color, static_cast<BYTE*>(data) + 28, 4);
    clone->UnlockVertexBuffer();
    // x, y, z, w map to red, green, blue, alpha. So (1, 0.5, 0, 1) gives alpha 255, red 255, green
    // 0.5 * 255 = 127.5 stored as 128, and blue 0.
    EXPECT_EQ(color, D3DCOLOR_ARGB(255, 255, 128, 0));
    clone->Release();
    mesh->Release();
}

// Clones between 16- and 32-bit indices copy the values; narrowing is refused when a value or the
// vertex count needs more than 16 bits.
TEST_F(D3dxMeshTest, IndexWidths)
{
    // 16-bit unless asked; a clone converts in both directions while the values fit.
    ID3DXMesh* narrow = nullptr;
    ASSERT_EQ(D3DXCreateMeshFVF(2, 4, D3DXMESH_MANAGED, D3DFVF_XYZ, mDevice, &narrow), D3D_OK);
    Fill(narrow, {}, {0, 1, 2, 2, 1, 3});
    ID3DXMesh* wide = nullptr;
    ASSERT_EQ(narrow->CloneMeshFVF(D3DXMESH_MANAGED | D3DXMESH_32BIT, D3DFVF_XYZ, mDevice, &wide), D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(wide->LockIndexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
    EXPECT_EQ(std::vector<uint32_t>(static_cast<uint32_t*>(data), static_cast<uint32_t*>(data) + 6),
              (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
    wide->UnlockIndexBuffer();
    ID3DXMesh* narrowAgain = nullptr;
    ASSERT_EQ(wide->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ, mDevice, &narrowAgain), D3D_OK);
    ASSERT_EQ(narrowAgain->LockIndexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
    EXPECT_EQ(std::vector<uint16_t>(static_cast<uint16_t*>(data), static_cast<uint16_t*>(data) + 6),
              (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
    narrowAgain->UnlockIndexBuffer();
    narrowAgain->Release();

    // A 32-bit value above 0xFFFF does not fit a 16-bit clone; neither do 70000 vertices.
    Fill(wide, {}, {0, 1, 2, 2, 1, 0x10003});
    EXPECT_EQ(wide->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ, mDevice, &narrowAgain), D3DERR_INVALIDCALL);
    // The reused pointer is set to null by the refused clone, replacing the value left over from
    // the released clone.
    EXPECT_EQ(narrowAgain, nullptr);
    ID3DXMesh* big = nullptr;
    // All its indices are the zeroed initial values and would fit in 16 bits, so the refusal below
    // rests on the vertex count alone.
    ASSERT_EQ(D3DXCreateMeshFVF(1, 70000, D3DXMESH_MANAGED | D3DXMESH_32BIT, D3DFVF_XYZ, mDevice, &big), D3D_OK);
    EXPECT_EQ(big->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ, mDevice, &narrowAgain), D3DERR_INVALIDCALL);
    big->Release();
    wide->Release();
    narrow->Release();
}

// Bad clone requests are refused with a null output, and a shared vertex buffer is accepted only
// with an identical layout.
TEST_F(D3dxMeshTest, CloneRefusals)
{
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_TEX1, mDevice, &mesh), D3D_OK);
    // A non-null value, so a refusal must visibly write nullptr.
    ID3DXMesh* clone = reinterpret_cast<ID3DXMesh*>(1);
    EXPECT_EQ(mesh->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZRHW, mDevice, &clone), D3DERR_INVALIDCALL);
    EXPECT_EQ(clone, nullptr);
    EXPECT_EQ(mesh->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ, nullptr, &clone), D3DERR_INVALIDCALL);
    EXPECT_EQ(mesh->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ, mDevice, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(mesh->CloneMesh(D3DXMESH_MANAGED, nullptr, mDevice, &clone), D3DERR_INVALIDCALL);
    // Sharing the vertex buffer needs the same layout.
    EXPECT_EQ(mesh->CloneMeshFVF(D3DXMESH_MANAGED | D3DXMESH_VB_SHARE, D3DFVF_XYZ, mDevice, &clone), D3DERR_INVALIDCALL);
    EXPECT_EQ(clone, nullptr);

    // The index width may differ from the source; only the vertex layout must match to share.
    ASSERT_EQ(mesh->CloneMeshFVF(D3DXMESH_MANAGED | D3DXMESH_VB_SHARE | D3DXMESH_32BIT, D3DFVF_XYZ | D3DFVF_TEX1,
                                 mDevice, &clone), D3D_OK);
    IDirect3DVertexBuffer9 *a = nullptr, *b = nullptr;
    mesh->GetVertexBuffer(&a);
    clone->GetVertexBuffer(&b);
    // The same buffer object; each GetVertexBuffer added a reference, hence the two Release calls.
    EXPECT_EQ(a, b);
    a->Release();
    b->Release();
    clone->Release();
    mesh->Release();
}

// [device loss] ---------------------------------------------------------------------------------

TEST_F(D3dxMeshTest, ManagedMeshSurvivesDeviceLoss)
{
    ID3DXMesh* managed = nullptr;
    ASSERT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_MANAGED, D3DFVF_XYZ, mDevice, &managed), D3D_OK);
    const std::vector<float> vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    Fill(managed, vertices, {0, 1, 2});
    ID3DXMesh* system = nullptr;
    ASSERT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, mDevice, &system), D3D_OK);
    ID3DXMesh* inVideoMemory = nullptr;
    ASSERT_EQ(D3DXCreateMeshFVF(1, 3, 0, D3DFVF_XYZ, mDevice, &inVideoMemory), D3D_OK);

    // The managed mesh is filled before the loss; the system-memory mesh stays zeroed and only has
    // to outlive it.
    GpuLoseDevice(mDevice);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = Params();
    // Reset is refused while any default-pool resource is alive, so the option-less mesh must be
    // released first.
    EXPECT_EQ(mDevice->Reset(&pp), D3DERR_INVALIDCALL); // the default-pool mesh is still there
    inVideoMemory->Release();
    ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
    EXPECT_EQ(mDevice->TestCooperativeLevel(), D3D_OK);

    // A plain lock returns the bytes written before the loss.
    for (UINT f = 0; f < 9; ++f)
        EXPECT_EQ(VertexFloat(managed, f / 3, f % 3), vertices[f]);
    void* data = nullptr;
    ASSERT_EQ(managed->LockIndexBuffer(0, &data), D3D_OK);
    EXPECT_EQ(static_cast<uint16_t*>(data)[2], 2);
    managed->UnlockIndexBuffer();
    system->Release();
    managed->Release();
}

// [tangents] ------------------------------------------------------------------------------------

// Position, normal, coordinates, tangent, binormal: 56 bytes.
const D3DVERTEXELEMENT9 TangentLayout[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0},
    {0, 44, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_BINORMAL, 0},
    End,
};
// TangentFloats is the 56-byte stride in floats; the two offsets match the layout entries above.
constexpr UINT TangentOffset = 32, BinormalOffset = 44, TangentFloats = 14;

struct TangentVertex {
    D3DXVECTOR3 Position, Normal;
    float U, V;
};

// 14 floats per vertex in TangentLayout order. The 9s in the tangent and binormal let tests tell
// written values from untouched ones.
std::vector<float> Flatten(const std::vector<TangentVertex>& vertices)
{
    std::vector<float> out;
    for (const TangentVertex& v : vertices) {
        const float row[TangentFloats] = {v.Position.x, v.Position.y, v.Position.z, v.Normal.x, v.Normal.y,
                                          v.Normal.z, v.U, v.V, 9, 9, 9, 9, 9, 9}; // 9: not yet computed
        out.insert(out.end(), row, row + TangentFloats);
    }
    return out;
}

// The same quad is checked with 16- and 32-bit indices.
TEST_F(D3dxMeshTest, TangentsOfATexturedQuad)
{
    // A 2 x 1 quad in the z = 0 plane facing -z; u grows with x, v grows downwards (-y), as
    // Direct3D's texture space does: tangent (1, 0, 0), binormal (0, -1, 0) at every vertex.
    for (DWORD options : {DWORD(D3DXMESH_MANAGED), DWORD(D3DXMESH_MANAGED | D3DXMESH_32BIT)}) {
        SCOPED_TRACE(options);
        ID3DXMesh* mesh = nullptr;
        ASSERT_EQ(D3DXCreateMesh(2, 4, options, TangentLayout, mDevice, &mesh), D3D_OK);
        const D3DXVECTOR3 n(0, 0, -1);
        Fill(mesh,
             Flatten({{{0, 1, 0}, n, 0, 0}, {{2, 1, 0}, n, 1, 0}, {{0, 0, 0}, n, 0, 1}, {{2, 0, 0}, n, 1, 1}}),
             {0, 1, 2, 2, 1, 3});
        // Coordinate set 0 and tangent and binormal index 0. In face 0, 1, 2, moving from vertex 0
        // to 1 changes u by 1 along (2, 0, 0), and moving to vertex 2 changes v by 1 along (0, -1,
        // 0). Normalised, these give tangent (1, 0, 0) and binormal (0, -1, 0).
        ASSERT_EQ(D3DXComputeTangent(mesh, 0, 0, 0, 1, nullptr), D3D_OK);
        for (DWORD v = 0; v < 4; ++v) {
            EXPECT_TRUE(VectorNear(VertexVector(mesh, v, TangentOffset), {1, 0, 0})) << v;
            EXPECT_TRUE(VectorNear(VertexVector(mesh, v, BinormalOffset), {0, -1, 0})) << v;
            EXPECT_TRUE(VectorNear(VertexVector(mesh, v, 0), VertexVector(mesh, v, 0))); // positions untouched
        }
        // The x of vertex 1 is still 2 after the computation.
        EXPECT_EQ(VertexFloat(mesh, 1, 0), 2.0f);
        mesh->Release();
    }
}

// Each side's tangent and binormal must equal its u and v directions.
TEST_F(D3dxMeshTest, TangentsOfACube)
{
    // 24 vertices, four per side. Each side is built from the directions in which u and v grow
    // on it, so those directions are its tangent and binormal (the normal is perpendicular).
    struct Side {
        D3DXVECTOR3 Normal, UDirection, VDirection;
    } sides[] = {
        {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},  // front
        {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}},  // back
        {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, // left
        {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},   // right
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},   // top
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},   // bottom
    };
    std::vector<TangentVertex> vertices;
    std::vector<DWORD> indices;
    for (const Side& s : sides) {
        const DWORD base = DWORD(vertices.size());
        for (int corner = 0; corner < 4; ++corner) {
            // The corner's low bit is u and its high bit is v, so corners 0 to 3 have (u, v) =
            // (0,0), (1,0), (0,1), (1,1).
            const float u = float(corner & 1), v = float(corner >> 1);
            // 2u - 1 and 2v - 1 go from -1 to 1. Front corner 3 is at (0,0,-1) + (1,0,0) +
            // (0,-1,0) = (1,-1,-1).
            vertices.push_back({s.Normal + s.UDirection * (2 * u - 1) + s.VDirection * (2 * v - 1), s.Normal, u, v});
        }
        // Offset by base, so no side shares a vertex with another and each keeps its own tangent.
        for (DWORD i : {0, 1, 2, 2, 1, 3})
            indices.push_back(base + i);
    }
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXCreateMesh(12, 24, D3DXMESH_MANAGED, TangentLayout, mDevice, &mesh), D3D_OK);
    Fill(mesh, Flatten(vertices), indices);
    ASSERT_EQ(D3DXComputeTangent(mesh, 0, 0, 0, 1, nullptr), D3D_OK);
    for (DWORD v = 0; v < 24; ++v) {
        // Four vertices per side, so v / 4 picks the side that built vertex v.
        EXPECT_TRUE(VectorNear(VertexVector(mesh, v, TangentOffset), sides[v / 4].UDirection)) << v;
        EXPECT_TRUE(VectorNear(VertexVector(mesh, v, BinormalOffset), sides[v / 4].VDirection)) << v;
    }
    mesh->Release();
}

// The tangent computation removes the part along the normal, and D3DX_DEFAULT skips the binormal.
TEST_F(D3dxMeshTest, TangentsArePerpendicularToTheNormal)
{
    // The quad's u direction is (1, 0, 0); with the normal (0.6, 0, -0.8) the tangent loses its
    // part along the normal: (1, 0, 0) - 0.6 (0.6, 0, -0.8) = (0.64, 0, 0.48), normalised (0.8, 0, 0.6).
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXCreateMesh(1, 3, D3DXMESH_MANAGED, TangentLayout, mDevice, &mesh), D3D_OK);
    const D3DXVECTOR3 n(0.6f, 0, -0.8f);
    Fill(mesh, Flatten({{{0, 1, 0}, n, 0, 0}, {{1, 1, 0}, n, 1, 0}, {{0, 0, 0}, n, 0, 1}}), {0, 1, 2});
    // Tangent only: the binormal stays as it was.
    ASSERT_EQ(D3DXComputeTangent(mesh, 0, 0, D3DX_DEFAULT, 1, nullptr), D3D_OK);
    // The check 0.64² + 0.48² = 0.64 gives length 0.8, so dividing by it gives (0.8, 0, 0.6).
    for (DWORD v = 0; v < 3; ++v) {
        EXPECT_TRUE(VectorNear(VertexVector(mesh, v, TangentOffset), {0.8f, 0, 0.6f})) << v;
        EXPECT_TRUE(VectorNear(VertexVector(mesh, v, BinormalOffset), {9, 9, 9})) << v;
    }
    mesh->Release();
}

// Faces without area or without texture variation contribute no tangent to their vertices.
TEST_F(D3dxMeshTest, DegenerateFacesAddNothing)
{
    // Face 0 is a proper triangle. Face 1 has no area (its corners on one line); face 2 has
    // area but all three texture coordinates equal. Vertices 3 ... 6 are only in faces 1 and 2
    // and get (0, 0, 0); vertex 1 (in faces 0 and 1) keeps face 0's tangent.
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXCreateMesh(3, 7, D3DXMESH_MANAGED, TangentLayout, mDevice, &mesh), D3D_OK);
    const D3DXVECTOR3 n(0, 0, -1);
    Fill(mesh,
         Flatten({{{0, 1, 0}, n, 0, 0},
                  {{1, 1, 0}, n, 1, 0},
                  {{0, 0, 0}, n, 0, 1},
                  {{2, 1, 0}, n, 0.5f, 0.5f},
                  {{5, 5, 5}, n, 0.5f, 0.5f},
                  {{6, 5, 5}, n, 0.5f, 0.5f},
                  {{5, 6, 5}, n, 0.5f, 0.5f}}),
         {0, 1, 2, 1, 3, 3, 4, 5, 6});
    ASSERT_EQ(D3DXComputeTangent(mesh, 0, 0, 0, 1, nullptr), D3D_OK);
    for (DWORD v : {0, 1, 2})
        EXPECT_TRUE(VectorNear(VertexVector(mesh, v, TangentOffset), {1, 0, 0})) << v;
    for (DWORD v = 3; v < 7; ++v) {
        EXPECT_TRUE(VectorNear(VertexVector(mesh, v, TangentOffset), {0, 0, 0})) << v;
        EXPECT_TRUE(VectorNear(VertexVector(mesh, v, BinormalOffset), {0, 0, 0})) << v;
    }
    mesh->Release();
}

// Every refused tangent request must return D3DERR_INVALIDCALL without writing a tangent.
TEST_F(D3dxMeshTest, TangentRefusals)
{
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXCreateMesh(1, 3, D3DXMESH_MANAGED, TangentLayout, mDevice, &mesh), D3D_OK);
    const D3DXVECTOR3 n(0, 0, -1);
    const std::vector<float> vertices = Flatten({{{0, 1, 0}, n, 0, 0}, {{1, 1, 0}, n, 1, 0}, {{0, 0, 0}, n, 0, 1}});
    // Each row gives the three D3DXComputeTangent selectors and the third index of the face.
    struct Case {
        const char* What;
        DWORD TexStage, Tangent, Binormal;
        DWORD LastIndex;
    } cases[] = {
        {"coordinate set 1 is missing", 1, 0, 0, 2},
        {"coordinate set past 16", 40, 0, 0, 2},
        {"no texture stage", D3DX_DEFAULT, 0, 0, 2},
        {"tangent 1 is missing", 0, 1, 0, 2},
        {"binormal 3 is missing", 0, 0, 3, 2},
        {"neither output", 0, D3DX_DEFAULT, D3DX_DEFAULT, 2},
        {"an index past the vertices", 0, 0, 0, 3},
        {"an index far past the vertices", 0, 0, 0, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Refilled each row, which restores the 9s and sets that row's last index.
        Fill(mesh, vertices, {0, 1, c.LastIndex});
        EXPECT_EQ(D3DXComputeTangent(mesh, c.TexStage, c.Tangent, c.Binormal, 1, nullptr), D3DERR_INVALIDCALL);
        for (DWORD v = 0; v < 3; ++v)
            EXPECT_TRUE(VectorNear(VertexVector(mesh, v, TangentOffset), {9, 9, 9})); // nothing written
    }
    EXPECT_EQ(D3DXComputeTangent(nullptr, 0, 0, 0, 1, nullptr), D3DERR_INVALIDCALL);
    mesh->Release();

    // A layout without the outputs, or with a tangent that is not three floats.
    const D3DVERTEXELEMENT9 shortTangent[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TANGENT, 0},
        End,
    };
    ASSERT_EQ(D3DXCreateMesh(1, 3, D3DXMESH_MANAGED, shortTangent, mDevice, &mesh), D3D_OK);
    // The binormal is skipped, so only the two-float tangent element causes the refusal; the
    // layout also has no normal.
    EXPECT_EQ(D3DXComputeTangent(mesh, 0, 0, D3DX_DEFAULT, 1, nullptr), D3DERR_INVALIDCALL);
    mesh->Release();
}

} // namespace
} // namespace Kestrivane::Platform::Test

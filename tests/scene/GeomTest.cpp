// Geometry and meshes on the recording device: creation and clones, tangents, bounds and
// culling (a turned cube at the frustum's edge), the draw paths per pass, fragments and their
// shaders, and the mesh node.
#include "core/device/IndexBuffer.h"
#include "scene/Frustum.h"
#include "scene/Geom.h"
#include "scene/Helper.h"
#include "scene/Mesh.h"
#include "scene/MeshModifier.h"
#include "scene/OctreeGeom.h"
#include "scene/Shader.h"
#include "tests/scene/SceneDeviceFixture.h"
#include "tests/scene/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace Kestrivane::Vaskelorn::Test {
namespace {

constexpr DWORD PositionNormalUv = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

struct Vertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};

// A fixed-function effect drawing in pass solid, or in the pass given.
Shader* MakeShader(const char* renderPass = nullptr, bool tangent = false)
{
    std::string text;
    if (renderPass)
        text += std::string("string RENDERPASS = \"") + renderPass + "\";\n";
    if (tangent)
        text += "float4x4 wvp : WORLDVIEWPROJECTION;\n"
                "float4 VS(float4 p : POSITION, float3 t : TANGENT) : POSITION { return mul(p + float4(t, 0), wvp); }\n"
                "technique T { pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = NULL; } }\n";
    else
        text += "technique T { pass P0 { VertexShader = NULL; PixelShader = NULL; } }\n";
    Shader* shader = new Shader;
    EXPECT_TRUE(shader->Create(text.c_str(), unsigned(text.size())));
    return shader;
}

class GeomTest : public RecordingSceneTest {
protected:
    void TearDown() override
    {
        if (mGeom)
            mGeom->Release();
        RecordingSceneTest::TearDown();
    }

    // A unit quad in the xy plane at z = 0 (u along x, v down y), two triangles, one fragment.
    Geom* MakeQuad(unsigned fragments = 1)
    {
        Geom* geom = new Geom;
        EXPECT_TRUE(geom->Create(4, 2, fragments, PositionNormalUv, Geom::ManagedOptions));
        const Vertex quad[4] = {
            {-1, 1, 0, 0, 0, -1, 0, 0}, {1, 1, 0, 0, 0, -1, 1, 0}, {-1, -1, 0, 0, 0, -1, 0, 1}, {1, -1, 0, 0, 0, -1, 1, 1}};
        void* data = nullptr;
        EXPECT_TRUE(geom->LockVertexBuffer(0, &data));
        std::memcpy(data, quad, sizeof quad);
        geom->UnlockVertexBuffer();
        const WORD indices[6] = {0, 1, 2, 2, 1, 3};
        EXPECT_TRUE(geom->LockIndexBuffer(0, &data));
        std::memcpy(data, indices, sizeof indices);
        geom->UnlockIndexBuffer();
        for (unsigned i = 0; i < fragments; ++i) {
            GeomFragment* f = geom->GetFragment(i);
            f->NumVertices = 4;
            f->PrimitiveCount = 2;
        }
        geom->UpdateBoundingVolume();
        return geom;
    }

    // A cube from -1 to 1 (eight corners, twelve triangles).
    Geom* MakeCube()
    {
        Geom* geom = new Geom;
        EXPECT_TRUE(geom->Create(8, 12, 1, D3DFVF_XYZ, Geom::ManagedOptions));
        void* data = nullptr;
        EXPECT_TRUE(geom->LockVertexBuffer(0, &data));
        float* p = static_cast<float*>(data);
        for (int i = 0; i < 8; ++i) {
            p[i * 3 + 0] = (i & 1) ? 1.0f : -1.0f;
            p[i * 3 + 1] = (i & 2) ? 1.0f : -1.0f;
            p[i * 3 + 2] = (i & 4) ? 1.0f : -1.0f;
        }
        geom->UnlockVertexBuffer();
        geom->GetFragment(0)->NumVertices = 8;
        geom->GetFragment(0)->PrimitiveCount = 12;
        geom->UpdateBoundingVolume();
        return geom;
    }

    // That many floats of the vertex from byte offset on, into a record whose rest stays zero.
    Vertex ReadVertex(Geom* geom, unsigned index, unsigned offset = 0, unsigned floats = 3)
    {
        Vertex v = {};
        void* data = nullptr;
        EXPECT_TRUE(geom->LockVertexBuffer(D3DLOCK_READONLY, &data));
        std::memcpy(&v, static_cast<const char*>(data) + index * geom->GetBytesPerVertex() + offset, sizeof(float) * floats);
        geom->UnlockVertexBuffer();
        return v;
    }

    // A context of the scene drawing its mirrors: each shader draws in its own pass.
    RenderContext Context(unsigned pass = RenderPass_Solid)
    {
        RenderContext context;
        context.pass = pass;
        context.mirrors = true;
        D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
        D3DXMatrixLookAtLH(&context.view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&context.projection, 1.0f, 1.0f, 1.0f, 100.0f);
        return context;
    }

    Geom* mGeom = nullptr;
};

TEST_F(GeomTest, NewFragmentAndGeometry)
{
    GeomFragment fragment;
    EXPECT_EQ(fragment.PrimitiveType, D3DPT_TRIANGLELIST);
    EXPECT_EQ(fragment.BaseVertexIndex, 0);
    EXPECT_EQ(fragment.MinVertexIndex, 0u);
    EXPECT_EQ(fragment.NumVertices, 0u);
    EXPECT_EQ(fragment.StartIndex, 0u);
    EXPECT_EQ(fragment.PrimitiveCount, 0u);
    EXPECT_EQ(fragment.GetShader(), nullptr);

    mGeom = new Geom;
    EXPECT_EQ(mGeom->GetMesh(), nullptr);
    EXPECT_EQ(mGeom->GetVertexCount(), 0u);
    EXPECT_FALSE(mGeom->GetBoundingBox()->IsValid());
    void* data = nullptr;
    EXPECT_FALSE(mGeom->LockVertexBuffer(0, &data));
    // Without a mesh nothing reaches the device, nothing is made and every query says so.
    Recorder()->ClearCalls();
    mGeom->Render(Context(), nullptr);
    EXPECT_TRUE(Calls().empty()) << Calls().front();
    mGeom->ComputeTangent(0);
    EXPECT_EQ(mGeom->GetMesh(), nullptr);
    mGeom->UpdateBoundingVolume();
    EXPECT_FALSE(mGeom->GetBoundingBox()->IsValid());
    EXPECT_FALSE(mGeom->SetFvf(D3DFVF_XYZ, 0));
    const D3DVERTEXELEMENT9 position[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    EXPECT_FALSE(mGeom->SetDeclaration(position, 0));
    EXPECT_EQ(mGeom->GetVertexDeclaration(), nullptr);
    EXPECT_FALSE(mGeom->LockIndexBuffer(0, &data));
    unsigned char* vertices = reinterpret_cast<unsigned char*>(&fragment);
    void* indices = &fragment;
    EXPECT_FALSE(mGeom->LockBuffers(&vertices, &indices));
    EXPECT_EQ(vertices, nullptr);
    EXPECT_EQ(indices, nullptr);
    IDirect3DVertexBuffer9* vertexBuffer = nullptr;
    IDirect3DIndexBuffer9* indexBuffer = nullptr;
    EXPECT_FALSE(mGeom->GetVertexBuffer(&vertexBuffer));
    EXPECT_FALSE(mGeom->GetIndexBuffer(&indexBuffer));
    EXPECT_EQ(vertexBuffer, nullptr);
    EXPECT_EQ(indexBuffer, nullptr);
    EXPECT_EQ(mGeom->GetFaceCount(), 0u);
    EXPECT_EQ(mGeom->GetBytesPerVertex(), 0u);
    EXPECT_EQ(mGeom->GetFragmentCount(), 0u);
    mGeom->UnlockVertexBuffer(); // no lock to give back: nothing happens
    mGeom->UnlockIndexBuffer();
    EXPECT_TRUE(Calls().empty());
}

TEST_F(GeomTest, FailedCreateLeavesNothing)
{
    mGeom = new Geom;
    EXPECT_FALSE(mGeom->Create(0, 0, 3, D3DFVF_XYZ, Geom::ManagedOptions));
    EXPECT_FALSE(mGeom->Create(4, 2, 3, D3DFVF_XYZRHW, Geom::ManagedOptions));
    const D3DVERTEXELEMENT9 twice[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                       {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                       D3DDECL_END()};
    EXPECT_FALSE(mGeom->Create(4, 2, 3, twice, Geom::ManagedOptions));
    EXPECT_EQ(mGeom->GetMesh(), nullptr);
    EXPECT_EQ(mGeom->GetVertexDeclaration(), nullptr);
    EXPECT_EQ(mGeom->GetFragmentCount(), 0u);
    ASSERT_TRUE(mGeom->Create(4, 2, 3, D3DFVF_XYZ, Geom::ManagedOptions));
    EXPECT_EQ(mGeom->GetFragmentCount(), 3u);
    // A second Create keeps the first mesh.
    ID3DXMesh* first = mGeom->GetMesh();
    EXPECT_FALSE(mGeom->Create(8, 4, 1, D3DFVF_XYZ, Geom::ManagedOptions));
    EXPECT_EQ(mGeom->GetMesh(), first);
    EXPECT_EQ(mGeom->GetFragmentCount(), 3u);
}

// Clones to another format and to a declaration keep the positions and texture coordinates;
// the declaration object follows the layout.
TEST_F(GeomTest, ClonesKeepPositions)
{
    mGeom = MakeQuad();
    EXPECT_EQ(mGeom->GetVertexDeclaration(), nullptr);
    ASSERT_TRUE(mGeom->SetFvf(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1, Geom::ManagedOptions));
    EXPECT_EQ(mGeom->GetBytesPerVertex(), 24u);
    EXPECT_EQ(mGeom->GetVertexCount(), 4u);
    EXPECT_EQ(mGeom->GetFaceCount(), 2u);
    Vertex v = ReadVertex(mGeom, 3);
    EXPECT_EQ(v.x, 1);
    EXPECT_EQ(v.y, -1);
    EXPECT_EQ(v.z, 0);
    Vertex uv = ReadVertex(mGeom, 3, 16, 2);
    EXPECT_EQ(uv.x, 1);
    EXPECT_EQ(uv.y, 1);

    const D3DVERTEXELEMENT9 declaration[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                             {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                             {0, 20, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                             D3DDECL_END()};
    ASSERT_TRUE(mGeom->SetDeclaration(declaration, Geom::ManagedOptions));
    ASSERT_NE(mGeom->GetVertexDeclaration(), nullptr);
    EXPECT_EQ(mGeom->GetBytesPerVertex(), 32u);
    for (unsigned i = 0; i < 4; ++i) {
        const Vertex p = ReadVertex(mGeom, i);
        EXPECT_EQ(std::fabs(p.x), 1.0f);
        EXPECT_EQ(std::fabs(p.y), 1.0f);
        const Vertex n = ReadVertex(mGeom, i, 20);
        EXPECT_EQ(n.x, 0); // new element: zero
        EXPECT_EQ(n.z, 0);
    }
    EXPECT_EQ(ReadVertex(mGeom, 1, 12, 2).x, 1.0f); // u of vertex 1
    // Back to a format: the declaration object goes.
    ASSERT_TRUE(mGeom->SetFvf(D3DFVF_XYZ, Geom::ManagedOptions));
    EXPECT_EQ(mGeom->GetVertexDeclaration(), nullptr);
    EXPECT_EQ(ReadVertex(mGeom, 2).y, -1.0f);
    // A failed clone changes nothing.
    ID3DXMesh* mesh = mGeom->GetMesh();
    EXPECT_FALSE(mGeom->SetFvf(D3DFVF_XYZRHW, Geom::ManagedOptions));
    EXPECT_EQ(mGeom->GetMesh(), mesh);
}

// A shader that reads a tangent makes the geometry append one float3 tangent at the old
// stride, computed from the texture coordinates: (1, 0, 0) for u along x.
TEST_F(GeomTest, TangentAppendedAtTheOldStride)
{
    mGeom = MakeQuad();
    Shader* plain = MakeShader();
    mGeom->GetFragment(0)->SetShader(plain);
    mGeom->ComputeTangent(Geom::ManagedOptions);
    EXPECT_EQ(mGeom->GetBytesPerVertex(), 32u); // untouched
    EXPECT_EQ(mGeom->GetVertexDeclaration(), nullptr);

    Shader* tangent = MakeShader(nullptr, true);
    ASSERT_TRUE(tangent->UsesTangent());
    mGeom->GetFragment(0)->SetShader(tangent);
    mGeom->ComputeTangent(Geom::ManagedOptions);
    ASSERT_EQ(mGeom->GetBytesPerVertex(), 44u);
    ASSERT_NE(mGeom->GetVertexDeclaration(), nullptr);
    D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
    ASSERT_EQ(mGeom->GetMesh()->GetDeclaration(declaration), D3D_OK);
    ASSERT_EQ(D3DXGetDeclLength(declaration), 4u);
    EXPECT_EQ(declaration[3].Usage, D3DDECLUSAGE_TANGENT);
    EXPECT_EQ(declaration[3].Offset, 32u);
    EXPECT_EQ(declaration[3].Type, D3DDECLTYPE_FLOAT3);
    for (unsigned i = 0; i < 4; ++i) {
        const Vertex t = ReadVertex(mGeom, i, 32);
        EXPECT_NEAR(t.x, 1.0f, 1e-5f) << i;
        EXPECT_NEAR(t.y, 0.0f, 1e-5f) << i;
        EXPECT_NEAR(t.z, 0.0f, 1e-5f) << i;
        EXPECT_EQ(ReadVertex(mGeom, i).z, 0.0f); // positions kept
    }

    // With a tangent already there the tangents are only recomputed: mirror u and run again.
    void* data = nullptr;
    ASSERT_TRUE(mGeom->LockVertexBuffer(0, &data));
    for (unsigned i = 0; i < 4; ++i) {
        float* u = reinterpret_cast<float*>(static_cast<char*>(data) + i * 44 + 24);
        *u = 1.0f - *u;
    }
    mGeom->UnlockVertexBuffer();
    mGeom->ComputeTangent(Geom::ManagedOptions);
    EXPECT_EQ(mGeom->GetBytesPerVertex(), 44u);
    EXPECT_NEAR(ReadVertex(mGeom, 0, 32).x, -1.0f, 1e-5f);
    plain->Release();
    tangent->Release();
}

// Above 65,535 vertices the indices are 32-bit; adding the tangent keeps them so, also when the
// options name only the pools.
TEST_F(GeomTest, TangentKeeps32BitIndices)
{
    mGeom = new Geom;
    const unsigned vertexCount = 65538;
    ASSERT_TRUE(mGeom->Create(vertexCount, 1, 1, PositionNormalUv, Geom::ManagedOptions | D3DXMESH_32BIT));
    void* data = nullptr;
    ASSERT_TRUE(mGeom->LockVertexBuffer(0, &data));
    Vertex* vertices = static_cast<Vertex*>(data);
    vertices[0] = {0, 0, 0, 0, 0, -1, 0, 0};
    vertices[65536] = {1, 0, 0, 0, 0, -1, 1, 0};
    vertices[65537] = {0, 1, 0, 0, 0, -1, 0, 1};
    mGeom->UnlockVertexBuffer();
    ASSERT_TRUE(mGeom->LockIndexBuffer(0, &data));
    const uint32_t indices[3] = {0, 65536, 65537};
    std::memcpy(data, indices, sizeof indices);
    mGeom->UnlockIndexBuffer();
    mGeom->GetFragment(0)->NumVertices = vertexCount;
    mGeom->GetFragment(0)->PrimitiveCount = 1;
    Shader* tangent = MakeShader(nullptr, true);
    mGeom->GetFragment(0)->SetShader(tangent);
    mGeom->ComputeTangent(Geom::ManagedOptions);
    ASSERT_EQ(mGeom->GetBytesPerVertex(), 44u) << "the tangent was added";
    EXPECT_TRUE(mGeom->GetMesh()->GetOptions() & D3DXMESH_32BIT);
    ASSERT_TRUE(mGeom->LockIndexBuffer(D3DLOCK_READONLY, &data));
    EXPECT_EQ(static_cast<const uint32_t*>(data)[1], 65536u);
    EXPECT_EQ(static_cast<const uint32_t*>(data)[2], 65537u);
    mGeom->UnlockIndexBuffer();
    EXPECT_NEAR(ReadVertex(mGeom, 65536, 32).x, 1.0f, 1e-5f) << "tangent along u";
    tangent->Release();
}

TEST_F(GeomTest, BoundsAndTheirTransform)
{
    mGeom = MakeCube();
    const BoundingBox* box = mGeom->GetBoundingBox();
    ASSERT_TRUE(box->IsValid());
    EXPECT_EQ(box->GetMin(), D3DXVECTOR3(-1, -1, -1));
    EXPECT_EQ(box->GetMax(), D3DXVECTOR3(1, 1, 1));
    // Turned 45 degrees about y the box grows to +-sqrt(2) in x and z (two corners alone would
    // give it no depth at all).
    D3DXMATRIX turn;
    D3DXMatrixRotationY(&turn, float(M_PI / 4));
    mGeom->OnTransformationUpdate(&turn);
    const float r = std::sqrt(2.0f);
    EXPECT_NEAR(box->GetMin().x, -r, 1e-5f);
    EXPECT_NEAR(box->GetMax().x, r, 1e-5f);
    EXPECT_NEAR(box->GetMin().z, -r, 1e-5f);
    EXPECT_NEAR(box->GetMax().z, r, 1e-5f);
    EXPECT_NEAR(box->GetMax().y, 1, 1e-5f);
    // An invalid box stays invalid.
    EXPECT_FALSE(Geom::TransformBox(BoundingBox(), turn).IsValid());
}

// The box is std::fmin / std::fmax folded over the positions from the first one: a NaN component
// is passed over (one in the first position is replaced by the next number), and of two equal
// zeros the later one is kept, sign included.
TEST_F(GeomTest, BoundsPassOverNaNsAsFminAndFmaxDo)
{
    const float nan = std::nanf("");
    const float positions[][3] = {{nan, 0.0f, 2.0f}, {1.0f, -0.0f, -3.0f}, {-2.0f, 0.0f, nan}, {0.5f, 5.0f, 1.0f}, {nan, nan, nan}};
    const unsigned count = sizeof positions / sizeof positions[0];
    mGeom = new Geom;
    ASSERT_TRUE(mGeom->Create(count, 1, 1, D3DFVF_XYZ | D3DFVF_NORMAL, Geom::ManagedOptions));
    void* data = nullptr;
    ASSERT_TRUE(mGeom->LockVertexBuffer(0, &data));
    for (unsigned i = 0; i < count; ++i)
        std::memcpy(static_cast<char*>(data) + i * mGeom->GetBytesPerVertex(), positions[i], 12);
    mGeom->UnlockVertexBuffer();
    mGeom->UpdateBoundingVolume();
    float low[3], high[3];
    for (int c = 0; c < 3; ++c) {
        low[c] = high[c] = positions[0][c];
        for (unsigned i = 1; i < count; ++i) {
            low[c] = std::fmin(low[c], positions[i][c]);
            high[c] = std::fmax(high[c], positions[i][c]);
        }
    }
    const BoundingBox* box = mGeom->GetBoundingBox();
    ASSERT_TRUE(box->IsValid());
    const D3DXVECTOR3 min = box->GetMin(), max = box->GetMax();
    EXPECT_EQ(std::memcmp(&min, low, 12), 0) << min.x << " " << min.y << " " << min.z;
    EXPECT_EQ(std::memcmp(&max, high, 12), 0) << max.x << " " << max.y << " " << max.z;
}

// The camera looks along +z from z = -5 with its near plane at z = -4. The cube, turned 45
// degrees about y, has its centre 0.5 behind the near plane, and its front edge reaches 0.91
// past the plane: it is drawn. Its two moved extreme corners alone would bound it by a box of
// no depth at z = -4.5, wholly behind the plane. A cube behind the camera is not drawn, not even
// with an override shader.
TEST_F(GeomTest, TurnedCubeAtTheFrustumEdgeIsDrawn)
{
    mGeom = MakeCube();
    Shader* shader = MakeShader();
    mGeom->GetFragment(0)->SetShader(shader);
    RenderContext context = Context();
    Frustum frustum;
    ASSERT_TRUE(frustum.Update(&context.view, &context.projection));
    context.frustum = &frustum;

    D3DXMATRIX world, turn, move;
    D3DXMatrixRotationY(&turn, float(M_PI / 4));
    D3DXMatrixTranslation(&move, 0, 0, -4.5f);
    D3DXMatrixMultiply(&world, &turn, &move);
    Recorder()->ClearCalls();
    mGeom->Render(context, &world);
    EXPECT_EQ(Count("DrawIndexedPrimitive("), 1u);

    D3DXMatrixTranslation(&world, 0, 0, -10);
    context.overrideShader = shader;
    Recorder()->ClearCalls();
    mGeom->Render(context, &world);
    EXPECT_EQ(Count("DrawIndexedPrimitive("), 0u);
    EXPECT_EQ(Count("SetIndices("), 0u);
    shader->Release();
}

// Pass by pass: own shader, override, a fragment without shader, the mask pass, the mirrored
// scene's cull mode.
TEST_F(GeomTest, DrawPathsPerPass)
{
    mGeom = MakeQuad(3);
    Shader* solid = MakeShader();
    Shader* reflective = MakeShader("Reflective");
    mGeom->GetFragment(0)->SetShader(solid);
    mGeom->GetFragment(1)->SetShader(reflective);
    mGeom->GetFragment(1)->StartIndex = 3;
    mGeom->GetFragment(1)->PrimitiveCount = 1;
    // Fragment 2 has no shader: skipped.

    Recorder()->ClearCalls();
    mGeom->Render(Context(RenderPass_Solid), nullptr);
    EXPECT_EQ(Count("DrawIndexedPrimitive("), 1u);
    EXPECT_TRUE(Recorder()->Contains("DrawIndexedPrimitive(4, 0, 0, 4, 0, 2)"));
    EXPECT_EQ(Count("SetStreamSource(0, #"), 1u);
    for (const std::string& call : Calls()) {
        if (call.rfind("SetStreamSource(0, #", 0) == 0) {
            EXPECT_NE(call.find(", 0, 32)"), std::string::npos) << call; // offset 0, the mesh's stride
        }
    }
    EXPECT_EQ(Count("SetRenderState(22,"), 0u); // no cull mode outside the mirror

    // The mask pass draws reflective fragments fixed-function without pixel shader; others
    // get no passes from their shader.
    Recorder()->ClearCalls();
    mGeom->Render(Context(RenderPass_ReflectionMask), nullptr);
    EXPECT_EQ(Count("DrawIndexedPrimitive("), 1u);
    const long pixel = Find("SetPixelShader(#0)");
    const long draw = Find("DrawIndexedPrimitive(4, 0, 0, 4, 3, 1)");
    ASSERT_GE(pixel, 0);
    ASSERT_GT(draw, pixel);
    EXPECT_GE(Find("SetFVF(0x112)", size_t(pixel)), pixel);

    // The reflective pass, mirrored: clockwise culling around the draw, counter-clockwise after.
    RenderContext mirrored = Context(RenderPass_Reflective);
    mirrored.reflection = 1;
    Recorder()->ClearCalls();
    mGeom->Render(mirrored, nullptr);
    EXPECT_EQ(Count("DrawIndexedPrimitive("), 1u);
    const long cw = Find("SetRenderState(22, 2)");
    const long drawn = Find("DrawIndexedPrimitive(4, 0, 0, 4, 3, 1)");
    const long ccw = Find("SetRenderState(22, 3)");
    ASSERT_GE(cw, 0);
    EXPECT_LT(cw, drawn);
    EXPECT_LT(drawn, ccw);

    // An override shader draws every fragment, the one without shader too.
    RenderContext context = Context(RenderPass_Solid);
    context.overrideShader = solid;
    Recorder()->ClearCalls();
    mGeom->Render(context, nullptr);
    EXPECT_EQ(Count("DrawIndexedPrimitive("), 3u);
    solid->Release();
    reflective->Release();
}

TEST_F(GeomTest, FragmentHoldsOneReferenceToItsShader)
{
    Shader* a = MakeShader();
    Shader* b = MakeShader();
    {
        GeomFragment fragment;
        fragment.SetShader(a);
        EXPECT_EQ(a->GetRefCount(), 2u);
        fragment.SetShader(a); // the same again: still one reference, never freed on the way
        EXPECT_EQ(a->GetRefCount(), 2u);
        fragment.SetShader(b);
        EXPECT_EQ(a->GetRefCount(), 1u);
        EXPECT_EQ(b->GetRefCount(), 2u);
        // A shader whose only reference is the fragment's survives being set again.
        b->Release();
        fragment.SetShader(b);
        EXPECT_EQ(fragment.GetShader(), b);
        EXPECT_EQ(b->GetRefCount(), 1u);
        b->AddRef();
    }
    EXPECT_EQ(b->GetRefCount(), 1u);
    a->Release();
    b->Release();
}

// The mesh node: world transform then the geometry; unseen meshes and meshes without geometry
// still render their children; a render callback replaces the mesh and its children.
int gMeshCallbacks = 0;
void CountMeshCallback(const RenderContext&)
{
    ++gMeshCallbacks;
}

TEST_F(GeomTest, MeshNodeRendering)
{
    mGeom = MakeQuad();
    Shader* shader = MakeShader();
    mGeom->GetFragment(0)->SetShader(shader);
    Mesh* parent = new Mesh;
    Mesh* child = new Mesh;
    child->SetGeom(mGeom);
    EXPECT_EQ(mGeom->GetRefCount(), 2u);
    child->SetParent(parent);
    child->GetPosition()->value = D3DXVECTOR3(2, 0, 0);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    parent->UpdateTransformation(&identity);
    child->GetPosition()->SetChannel(2, Curve({{0.0f, 4.0f}, {1.0f, 4.0f}}));
    parent->Eval(0, 0); // a mesh without geometry evaluates its children
    EXPECT_FLOAT_EQ(child->GetPosition()->value.z, 4.0f);

    Recorder()->ClearCalls();
    parent->Render(Context());
    EXPECT_EQ(Count("DrawIndexedPrimitive("), 1u);
    const long world = Find("SetTransform(256, [1 0 0 0 | 0 1 0 0 | 0 0 1 0 | 2 0 0 1])");
    ASSERT_GE(world, 0);
    EXPECT_LT(world, Find("DrawIndexedPrimitive(4, 0, 0, 4, 0, 2)"));

    child->UnseenByCamera(true);
    Recorder()->ClearCalls();
    parent->Render(Context());
    EXPECT_EQ(Count("DrawIndexedPrimitive("), 0u);
    child->UnseenByCamera(false);

    gMeshCallbacks = 0;
    parent->SetRenderCallback(CountMeshCallback);
    Recorder()->ClearCalls();
    parent->Render(Context());
    EXPECT_EQ(gMeshCallbacks, 1);
    EXPECT_EQ(Count("DrawIndexedPrimitive("), 0u);

    child->SetParent(nullptr);
    child->Release();
    parent->Release();
    EXPECT_EQ(mGeom->GetRefCount(), 1u);
    shader->Release();
}

// An unseen mesh draws nothing of its own, but its children still draw.
TEST_F(GeomTest, UnseenMeshStillDrawsItsChild)
{
    mGeom = MakeQuad();
    Shader* shader = MakeShader();
    mGeom->GetFragment(0)->SetShader(shader);
    Mesh* parent = new Mesh;
    Mesh* child = new Mesh;
    parent->SetGeom(mGeom);
    child->SetGeom(mGeom);
    ASSERT_TRUE(child->SetParent(parent));
    parent->GetPosition()->value = D3DXVECTOR3(0, 1, 0);
    child->GetPosition()->value = D3DXVECTOR3(2, 0, 0);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    parent->UpdateTransformation(&identity);
    parent->UnseenByCamera(true);
    Recorder()->ClearCalls();
    parent->Render(Context());
    EXPECT_EQ(Count("DrawIndexedPrimitive("), 1u);
    EXPECT_EQ(Count("SetTransform(256, [1 0 0 0 | 0 1 0 0 | 0 0 1 0 | 0 1 0 1])"), 0u) << "the parent's world";
    const long world = Find("SetTransform(256, [1 0 0 0 | 0 1 0 0 | 0 0 1 0 | 2 1 0 1])");
    ASSERT_GE(world, 0) << "the child's world";
    EXPECT_LT(world, Find("DrawIndexedPrimitive(4, 0, 0, 4, 0, 2)"));
    child->SetParent(nullptr);
    child->Release();
    parent->Release();
    shader->Release();
}

// A geometry's render callback replaces its whole draw and gets the context and world it was
// given; without one the draw goes on as before.
struct GeomCallbackRecord {
    int calls = 0;
    unsigned pass = 99;
    const D3DXMATRIX* world = nullptr;
} gGeomCallback;
void RecordGeomCallback(const RenderContext& context, const D3DXMATRIX* world)
{
    ++gGeomCallback.calls;
    gGeomCallback.pass = context.pass;
    gGeomCallback.world = world;
}

TEST_F(GeomTest, RenderCallbackReplacesTheDraw)
{
    mGeom = MakeQuad();
    Shader* shader = MakeShader();
    mGeom->GetFragment(0)->SetShader(shader);
    gGeomCallback = {};
    mGeom->SetRenderCallback(RecordGeomCallback);
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 1, 2, 3);
    Recorder()->ClearCalls();
    mGeom->Render(Context(RenderPass_Transparent), &world);
    EXPECT_EQ(gGeomCallback.calls, 1);
    EXPECT_EQ(gGeomCallback.pass, unsigned(RenderPass_Transparent));
    EXPECT_EQ(gGeomCallback.world, &world);
    EXPECT_TRUE(Calls().empty()) << "nothing reaches the device";
    mGeom->SetRenderCallback(nullptr);
    Recorder()->ClearCalls();
    mGeom->Render(Context(), &world);
    EXPECT_EQ(gGeomCallback.calls, 1);
    EXPECT_EQ(Count("DrawIndexedPrimitive("), 1u);
    shader->Release();
}

// A geometry made from a vertex declaration binds that declaration after the vertex format,
// before every draw; one made from a format binds none.
TEST_F(GeomTest, DeclarationGeometryBindsItsDeclaration)
{
    const D3DVERTEXELEMENT9 declaration[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END(),
    };
    Geom* geom = new Geom;
    ASSERT_TRUE(geom->Create(4, 2, 1, declaration, Geom::ManagedOptions));
    ASSERT_NE(geom->GetVertexDeclaration(), nullptr);
    const WORD indices[6] = {0, 1, 2, 2, 1, 3};
    void* data = nullptr;
    ASSERT_TRUE(geom->LockIndexBuffer(0, &data));
    std::memcpy(data, indices, sizeof indices);
    geom->UnlockIndexBuffer();
    geom->GetFragment(0)->NumVertices = 4;
    geom->GetFragment(0)->PrimitiveCount = 2;
    Shader* shader = MakeShader();
    geom->GetFragment(0)->SetShader(shader);
    Recorder()->ClearCalls();
    geom->Render(Context(), nullptr);
    // The last vertex format and the last declaration (not #0) set before the draw.
    long fvf = -1, bound = -1;
    auto lastBefore = [&](long draw) {
        fvf = bound = -1;
        for (long i = 0; i < draw; ++i) {
            if (Calls()[size_t(i)].rfind("SetFVF(", 0) == 0)
                fvf = i;
            if (Calls()[size_t(i)].rfind("SetVertexDeclaration(#", 0) == 0 &&
                Calls()[size_t(i)] != "SetVertexDeclaration(#0)")
                bound = i;
        }
    };
    const long draw = Find("DrawIndexedPrimitive(4, 0, 0, 4, 0, 2)");
    ASSERT_GE(draw, 0);
    lastBefore(draw);
    EXPECT_GE(fvf, 0);
    EXPECT_GT(bound, fvf) << "the declaration is bound last";
    EXPECT_EQ(Calls()[size_t(bound)].find("#0)"), std::string::npos);

    // The mask pass draws a reflective fragment fixed-function, with the declaration bound
    // after the vertex format as well.
    shader->SetRenderPass(RenderPass_Reflective);
    Recorder()->ClearCalls();
    geom->Render(Context(RenderPass_ReflectionMask), nullptr);
    const long masked = Find("DrawIndexedPrimitive(4, 0, 0, 4, 0, 2)");
    ASSERT_GE(masked, 0);
    lastBefore(masked);
    EXPECT_GE(fvf, 0);
    EXPECT_GT(bound, fvf) << "the mask pass binds the declaration last too";
    shader->SetRenderPass(RenderPass_Solid);

    mGeom = MakeQuad();
    mGeom->GetFragment(0)->SetShader(shader);
    EXPECT_EQ(mGeom->GetVertexDeclaration(), nullptr);
    Recorder()->ClearCalls();
    mGeom->Render(Context(), nullptr);
    EXPECT_EQ(Count("SetVertexDeclaration("), 0u);
    geom->Release();
    shader->Release();
}

// A modifier the geometry holds: counted while held, released with the geometry, never run by
// the geometry's own deformer step.
class CountingModifier : public MeshModifier {
public:
    void Apply(float, float) override { ++mApplied; }
    static inline int sLive = 0;
    int mApplied = 0;
    CountingModifier() { ++sLive; }

protected:
    ~CountingModifier() override { --sLive; }
};

TEST_F(GeomTest, StoredModifiersAreHeldButNotRun)
{
    mGeom = MakeQuad();
    auto* modifier = new CountingModifier;
    mGeom->AddMeshModifier(modifier);
    mGeom->AddMeshModifier(nullptr);
    ASSERT_EQ(mGeom->GetMeshModifierCount(), 1u);
    EXPECT_EQ(mGeom->GetMeshModifier(0), modifier);
    EXPECT_EQ(modifier->GetRefCount(), 2u);
    mGeom->ApplyModifiers(1.0f, 0.1f);
    EXPECT_EQ(modifier->mApplied, 0);
    modifier->Release();
    EXPECT_EQ(CountingModifier::sLive, 1);
    mGeom->Release();
    mGeom = nullptr;
    EXPECT_EQ(CountingModifier::sLive, 0);
}

// The octree geometry holds its geometry (one reference) and owns its index buffer: a new Init
// drops the old pair, the end drops the last; drawing draws nothing.
TEST_F(GeomTest, OctreeGeometryHoldsItsGeometryAndIndexBuffer)
{
    mGeom = MakeQuad();
    Geom* other = MakeQuad();
    const size_t objects = Recorder()->ObjectCount();
    {
        OctreeGeom octree;
        auto* first = new Core::StaticIndexBuffer(6, D3DPOOL_MANAGED, false);
        ASSERT_TRUE(octree.Init(mGeom, 2, first));
        EXPECT_EQ(mGeom->GetRefCount(), 2u);
        EXPECT_EQ(octree.GetIndexBuffer(), first);
        EXPECT_EQ(octree.GetNumTriangles(), 2u);
        EXPECT_EQ(Recorder()->ObjectCount(), objects + 1);
        ASSERT_TRUE(octree.Init(mGeom, 2, first)); // the same pair again: kept
        EXPECT_EQ(mGeom->GetRefCount(), 2u);
        EXPECT_EQ(Recorder()->ObjectCount(), objects + 1);

        auto* second = new Core::StaticIndexBuffer(3, D3DPOOL_MANAGED, false);
        ASSERT_TRUE(octree.Init(other, 1, second));
        EXPECT_EQ(mGeom->GetRefCount(), 1u);
        EXPECT_EQ(other->GetRefCount(), 2u);
        EXPECT_EQ(octree.GetGeom(), other);
        EXPECT_EQ(Recorder()->ObjectCount(), objects + 1) << "the first index buffer is gone";
        Recorder()->ClearCalls();
        octree.Draw(RenderContext());
        EXPECT_TRUE(Calls().empty());
    }
    EXPECT_EQ(other->GetRefCount(), 1u);
    EXPECT_EQ(Recorder()->ObjectCount(), objects);
    other->Release();
}

} // namespace
} // namespace Kestrivane::Vaskelorn::Test

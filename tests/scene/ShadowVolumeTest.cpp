// Shadow volumes: the face test and the extrusion read back from the volume, the two stencil
// passes and the scene's shadow step on the recording device.
#include "SceneDeviceFixture.h"
#include "SceneTestSupport.h"

#include "scene/Bone.h"
#include "scene/Camera.h"
#include "scene/Geom.h"
#include "scene/Helper.h"
#include "scene/Light.h"
#include "scene/Mesh.h"
#include "scene/MorphMap.h"
#include "scene/Scene.h"
#include "scene/Shader.h"
#include "scene/ShadowVolume.h"
#include "scene/Skeleton.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Kestrivane::Vaskelorn::Test {
namespace {

std::string State(D3DRENDERSTATETYPE state, DWORD value)
{
    char text[64];
    std::snprintf(text, sizeof text, "SetRenderState(%u, %u)", unsigned(state), unsigned(value));
    return text;
}

class ShadowVolumeTest : public RecordingSceneTest {
protected:
    void TearDown() override
    {
        for (Node* node : mNodes) {
            node->SetParent(nullptr);
            node->Release();
        }
        for (Geom* geom : mGeoms)
            geom->Release();
        RecordingSceneTest::TearDown();
    }

    Geom* MakeGeom(const std::vector<D3DXVECTOR3>& positions, const std::vector<unsigned>& indices,
                   DWORD options = Geom::ManagedOptions)
    {
        Geom* geom = new Geom;
        mGeoms.push_back(geom);
        EXPECT_TRUE(geom->Create(unsigned(positions.size()), unsigned(indices.size() / 3), 1, D3DFVF_XYZ, options));
        void* data = nullptr;
        EXPECT_TRUE(geom->LockVertexBuffer(0, &data));
        std::memcpy(data, positions.data(), positions.size() * sizeof(D3DXVECTOR3));
        geom->UnlockVertexBuffer();
        EXPECT_TRUE(geom->LockIndexBuffer(0, &data));
        for (size_t i = 0; i < indices.size(); ++i) {
            if (options & D3DXMESH_32BIT)
                static_cast<uint32_t*>(data)[i] = indices[i];
            else
                static_cast<uint16_t*>(data)[i] = static_cast<uint16_t>(indices[i]);
        }
        geom->UnlockIndexBuffer();
        GeomFragment* fragment = geom->GetFragment(0);
        fragment->NumVertices = unsigned(positions.size());
        fragment->PrimitiveCount = unsigned(indices.size() / 3);
        geom->UpdateBoundingVolume();
        return geom;
    }
    // One face in the y = 0 plane whose test normal ((R - Q) x (Q - P)) is +y.
    Geom* MakeFace() { return MakeGeom({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 2}); }

    Light* MakeLight(const D3DXVECTOR3& position, Node* parent = nullptr)
    {
        Light* light = new Light;
        mNodes.push_back(light);
        light->GetPosition()->value = position;
        if (parent) {
            EXPECT_TRUE(light->SetParent(parent));
        }
        const D3DXMATRIX identity = Identity();
        (parent ? parent : light)->UpdateTransformation(&identity);
        return light;
    }

    // The first recorded call at or after from that starts with prefix; -1 when none does.
    long FindPrefix(const std::string& prefix, size_t from = 0) const
    {
        for (size_t i = from; i < Calls().size(); ++i)
            if (Calls()[i].compare(0, prefix.size(), prefix) == 0)
                return long(i);
        return -1;
    }

    RenderContext Context(Light* light)
    {
        RenderContext context;
        if (light)
            context.lights.push_back(light);
        return context;
    }

    std::vector<Node*> mNodes;
    std::vector<Geom*> mGeoms;
};

// ---------------------------------------------------------------------------------------------
// Building the volume
// ---------------------------------------------------------------------------------------------

TEST_F(ShadowVolumeTest, FaceTestAgainstTheLight)
{
    struct Case {
        D3DXVECTOR3 light;
        unsigned edges;
    } cases[] = {
        {{0, 1, 0}, 3},  // above: facing it
        {{0, -1, 0}, 0}, // below
        {{1, 0, 0}, 3},  // in the plane: the product is 0, which counts as facing
        {{1, -1, 0}, 0},
        {{1, 1, 0}, 3},
    };
    ShadowVolume volume;
    ASSERT_TRUE(volume.Create(MakeFace(), true, 0.01f));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.light.x << ", " << c.light.y << ", " << c.light.z);
        Light* light = MakeLight(c.light);
        volume.Build(Context(light), nullptr);
        EXPECT_EQ(volume.GetEdgeCount(), c.edges);
        EXPECT_EQ(volume.GetOutputCount(), c.edges * 6);
    }
}

TEST_F(ShadowVolumeTest, AnEdgeBecomesSixVerticesPulledByTenTimesTheLight)
{
    ShadowVolume volume;
    ASSERT_TRUE(volume.Create(MakeFace(), true, 0.01f));
    volume.Build(Context(MakeLight(D3DXVECTOR3(0, 2, 0))), nullptr);
    ASSERT_EQ(volume.GetOutputCount(), 18u);
    const D3DXVECTOR3 a(0, 0, 0), b(1, 0, 0), e(0, 20, 0); // first edge (0, 1); E = 10 L
    const D3DXVECTOR3 expected[6] = {a, b, a - e, b, b - e, a - e};
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(VectorNear(volume.GetOutput()[i], expected[i])) << "vertex " << i;
    // The third edge runs from the last corner back to the first.
    EXPECT_TRUE(VectorNear(volume.GetOutput()[12], D3DXVECTOR3(0, 0, 1)));
    EXPECT_TRUE(VectorNear(volume.GetOutput()[13], D3DXVECTOR3(0, 0, 0)));
}

TEST_F(ShadowVolumeTest, SharedEdgeIsExtrudedTwice)
{
    // Two faces of a quad sharing the edge 1-2, both facing up.
    Geom* quad = MakeGeom({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}}, {0, 1, 2, 2, 1, 3});
    ShadowVolume volume;
    ASSERT_TRUE(volume.Create(quad, true, 0.01f));
    volume.Build(Context(MakeLight(D3DXVECTOR3(0, 1, 0))), nullptr);
    EXPECT_EQ(volume.GetEdgeCount(), 6u);
    EXPECT_EQ(volume.GetOutputCount(), 36u);
    // Edge (1, 2) of the first face and (2, 1) of the second.
    EXPECT_TRUE(VectorNear(volume.GetOutput()[6], D3DXVECTOR3(1, 0, 0)));
    EXPECT_TRUE(VectorNear(volume.GetOutput()[7], D3DXVECTOR3(0, 0, 1)));
    EXPECT_TRUE(VectorNear(volume.GetOutput()[18], D3DXVECTOR3(0, 0, 1)));
    EXPECT_TRUE(VectorNear(volume.GetOutput()[19], D3DXVECTOR3(1, 0, 0)));
}

// The light is taken where the world has it: a light 1 above a parent 5 below the origin sits
// below the face, though its own position says "up".
TEST_F(ShadowVolumeTest, LightIsCastFromItsWorldPosition)
{
    Helper* parent = new Helper;
    mNodes.push_back(parent);
    parent->GetPosition()->value = D3DXVECTOR3(0, -5, 0);
    Light* light = MakeLight(D3DXVECTOR3(0, 1, 0), parent);
    ShadowVolume volume;
    ASSERT_TRUE(volume.Create(MakeFace(), true, 0.01f));
    volume.Build(Context(light), nullptr);
    EXPECT_EQ(volume.GetEdgeCount(), 0u);

    // And it is seen from the object: a face moved 10 up has a light at y = 5 below it.
    Light* root = MakeLight(D3DXVECTOR3(0, 5, 0));
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 0, 10, 0);
    volume.Build(Context(root), &world);
    EXPECT_EQ(volume.GetEdgeCount(), 0u);
    volume.Build(Context(root), nullptr);
    ASSERT_EQ(volume.GetEdgeCount(), 3u);
    EXPECT_TRUE(VectorNear(volume.GetOutput()[2], D3DXVECTOR3(0, -50, 0)));
}

// Geometry of more than 65,535 vertices has 32-bit indices: its faces cast the same volume.
TEST_F(ShadowVolumeTest, ThirtyTwoBitIndicesBuildTheSameVolume)
{
    Light* light = MakeLight(D3DXVECTOR3(0, 1, 0));
    std::vector<D3DXVECTOR3> positions(70000, D3DXVECTOR3(5, 5, 5));
    positions[0] = D3DXVECTOR3(0, 0, 0);
    positions[66000] = D3DXVECTOR3(1, 0, 0);
    positions[69999] = D3DXVECTOR3(0, 0, 1);
    ShadowVolume wide;
    ASSERT_TRUE(wide.Create(MakeGeom(positions, {0, 66000, 69999}, Geom::ManagedOptions | D3DXMESH_32BIT), true, 0.01f));
    wide.Build(Context(light), nullptr);
    ShadowVolume narrow;
    ASSERT_TRUE(narrow.Create(MakeFace(), true, 0.01f));
    narrow.Build(Context(light), nullptr);
    ASSERT_EQ(wide.GetOutputCount(), 18u);
    ASSERT_EQ(narrow.GetOutputCount(), 18u);
    for (unsigned i = 0; i < 18; ++i)
        EXPECT_EQ(wide.GetOutput()[i], narrow.GetOutput()[i]) << i;
}

TEST_F(ShadowVolumeTest, NothingIsBuiltWithoutWhatItNeeds)
{
    ShadowVolume volume;
    Light* light = MakeLight(D3DXVECTOR3(0, 1, 0));
    volume.Build(Context(light), nullptr); // never created
    EXPECT_EQ(volume.GetOutputCount(), 0u);

    EXPECT_FALSE(volume.Create(nullptr, true, 0.01f));
    Geom* empty = new Geom; // no mesh
    mGeoms.push_back(empty);
    EXPECT_FALSE(volume.Create(empty, true, 0.01f));
    EXPECT_FALSE(volume.Create(MakeGeom({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 3}), true, 0.01f)); // index 3 of 3
    EXPECT_FALSE(volume.Create(MakeGeom({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 65536},
                                        Geom::ManagedOptions | D3DXMESH_32BIT),
                               true, 0.01f)); // a 32-bit index is read whole, not cut to 0
    EXPECT_EQ(volume.GetSourceMesh(), nullptr);

    Geom* face = MakeFace();
    ASSERT_TRUE(volume.Create(face, true, 0.01f));
    EXPECT_EQ(volume.GetSourceMesh(), face->GetMesh());
    volume.Build(Context(nullptr), nullptr); // no light
    EXPECT_EQ(volume.GetOutputCount(), 0u);
    const D3DXMATRIX singular;
    volume.Build(Context(light), &singular); // a world without an inverse
    EXPECT_EQ(volume.GetOutputCount(), 0u);
    volume.Build(Context(light), nullptr);
    EXPECT_EQ(volume.GetOutputCount(), 18u);
}

// ---------------------------------------------------------------------------------------------
// The stencil passes
// ---------------------------------------------------------------------------------------------

TEST_F(ShadowVolumeTest, FrontAndBackPassesCountInTheStencil)
{
    struct Case {
        bool front;
        D3DCULL cull;
        D3DSTENCILOP op;
    } cases[] = {{true, D3DCULL_CCW, D3DSTENCILOP_INCR}, {false, D3DCULL_CW, D3DSTENCILOP_DECR}};
    ShadowVolume volume;
    ASSERT_TRUE(volume.Create(MakeFace(), true, 0.01f));
    const RenderContext context = Context(MakeLight(D3DXVECTOR3(0, 1, 0)));
    volume.Build(context, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.front ? "front" : "back");
        Recorder()->ClearCalls();
        c.front ? volume.RenderFrontFace(context) : volume.RenderBackFace(context);
        const long draw = Find("DrawPrimitiveUP(4, 6, 12)");
        ASSERT_GE(draw, 0);
        const char* before[] = {"SetPixelShader(#0)", "SetFVF(0x2)"};
        for (const char* call : before)
            EXPECT_GE(Find(call), 0) << call;
        const std::string states[] = {
            State(D3DRS_ZWRITEENABLE, FALSE),           State(D3DRS_STENCILENABLE, TRUE),
            State(D3DRS_SHADEMODE, D3DSHADE_FLAT),      State(D3DRS_STENCILFUNC, D3DCMP_ALWAYS),
            State(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP), State(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP),
            State(D3DRS_STENCILREF, 1),                 State(D3DRS_STENCILMASK, 0xFFFFFFFF),
            State(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF),  State(D3DRS_ALPHABLENDENABLE, TRUE),
            State(D3DRS_SRCBLEND, D3DBLEND_ZERO),       State(D3DRS_DESTBLEND, D3DBLEND_ONE),
            State(D3DRS_COLORWRITEENABLE, 0),           State(D3DRS_CULLMODE, c.cull),
            State(D3DRS_STENCILPASS, c.op),
        };
        for (const std::string& state : states) {
            const long at = Find(state);
            EXPECT_GE(at, 0) << state;
            EXPECT_LT(at, draw) << state;
        }
        EXPECT_GT(Find(State(D3DRS_STENCILENABLE, FALSE), size_t(draw)), draw);
        EXPECT_GT(Find(State(D3DRS_COLORWRITEENABLE, 15), size_t(draw)), draw);
        EXPECT_EQ(RenderState(D3DRS_COLORWRITEENABLE), 15u);
    }
}

TEST_F(ShadowVolumeTest, NoEdgeNoDraw)
{
    ShadowVolume volume;
    ASSERT_TRUE(volume.Create(MakeFace(), true, 0.01f));
    const RenderContext context = Context(MakeLight(D3DXVECTOR3(0, -1, 0)));
    volume.Build(context, nullptr);
    Recorder()->ClearCalls();
    volume.RenderFrontFace(context);
    volume.RenderBackFace(context);
    EXPECT_EQ(Count("DrawPrimitiveUP"), 0u);
}

TEST_F(ShadowVolumeTest, MeshMakesAndDropsItsVolume)
{
    Mesh* mesh = new Mesh;
    mNodes.push_back(mesh);
    mesh->CastShadow(true); // no geometry yet: casts nothing
    EXPECT_TRUE(mesh->CastShadow());
    EXPECT_EQ(mesh->GetShadowVolume(), nullptr);
    mesh->SetGeom(MakeFace());
    ASSERT_NE(mesh->GetShadowVolume(), nullptr);
    mesh->CastShadow(false);
    EXPECT_EQ(mesh->GetShadowVolume(), nullptr);
    mesh->CastShadow(true);
    ASSERT_NE(mesh->GetShadowVolume(), nullptr);

    mesh->GetPosition()->value = D3DXVECTOR3(0, 0, 3);
    const D3DXMATRIX identity = Identity();
    mesh->UpdateTransformation(&identity);
    const RenderContext context = Context(MakeLight(D3DXVECTOR3(0, 1, 0)));
    mesh->UpdateShadowVolume(context);
    EXPECT_EQ(mesh->GetShadowVolume()->GetOutputCount(), 18u);
    Recorder()->ClearCalls();
    mesh->RenderShadowVolumeFrontFace(context);
    mesh->RenderShadowVolumeBackFace(context);
    EXPECT_EQ(Count("DrawPrimitiveUP(4, 6, 12)"), 2u);
    D3DMATRIX world{};
    mDevice->GetTransform(D3DTS_WORLD, &world);
    EXPECT_FLOAT_EQ(world._43, 3.0f);

    mesh->CastShadow(false);
    Recorder()->ClearCalls();
    mesh->UpdateShadowVolume(context);
    mesh->RenderShadowVolumeFrontFace(context);
    EXPECT_EQ(Count("DrawPrimitiveUP"), 0u);
}

// ---------------------------------------------------------------------------------------------
// The scene's shadow step
// ---------------------------------------------------------------------------------------------

class SceneShadowTest : public ShadowVolumeTest {
protected:
    void SetUp() override
    {
        ShadowVolumeTest::SetUp();
        mScene = new Scene;
        Camera* camera = new Camera;
        mScene->AddNode(camera);
        camera->Release();
        Light* light = new Light;
        light->GetPosition()->value = D3DXVECTOR3(0, 10, 0);
        mScene->AddNode(light);
        light->Release();
        const char text[] = "technique T { pass P0 { VertexShader = NULL; PixelShader = NULL; } }";
        mShader = new Shader;
        ASSERT_TRUE(mShader->Create(text, sizeof text - 1));
        Geom* face = MakeFace();
        face->GetFragment(0)->SetShader(mShader);
        mMesh = new Mesh;
        mMesh->GetPosition()->value = D3DXVECTOR3(0, 0, 5);
        mMesh->SetGeom(face);
        mScene->AddNode(mMesh);
        mMesh->Release();
        mScene->RebuildRootNodes();
        mScene->EnableShadowVolume(true);
    }
    void TearDown() override
    {
        delete mScene;
        if (mShader)
            mShader->Release();
        ShadowVolumeTest::TearDown();
    }

    // A mesh of the floor triangle geom added to the scene with shadows on, drawn at each time:
    // its volume's first edge runs from the first corner to the second, which the deformer moves
    // from (1, 0, 0) to (6, 0, 0) as the time goes from 0 to 1.
    void ExpectTheSecondCornerCastAt(Geom* geom, std::initializer_list<float> times)
    {
        Mesh* mesh = new Mesh;
        mesh->SetGeom(geom);
        mScene->AddNode(mesh);
        mesh->Release();
        mScene->RebuildRootNodes();
        mScene->EnableShadowVolume(true);
        ASSERT_NE(mesh->GetShadowVolume(), nullptr);
        for (float time : times) {
            SCOPED_TRACE(time);
            mScene->Render(time, 0.0f);
            const ShadowVolume* volume = mesh->GetShadowVolume();
            ASSERT_EQ(volume->GetOutputCount(), 18u); // the light above: the face's three edges
            EXPECT_TRUE(VectorNear(volume->GetOutput()[0], D3DXVECTOR3(0, 0, 0)));
            EXPECT_TRUE(VectorNear(volume->GetOutput()[1], D3DXVECTOR3(1 + 5 * time, 0, 0)));
        }
    }

    Scene* mScene = nullptr;
    Shader* mShader = nullptr;
    Mesh* mMesh = nullptr;
};

TEST_F(SceneShadowTest, VolumesThenTheShadowQuad)
{
    ASSERT_NE(mMesh->GetShadowVolume(), nullptr);
    Recorder()->ClearCalls();
    mScene->Render(0.0f, 0.0f);
    const long geometry = FindPrefix("DrawIndexedPrimitive(");
    const long front = Find("DrawPrimitiveUP(4, 6, 12)");
    ASSERT_GE(geometry, 0);
    ASSERT_GT(front, geometry);
    const long back = Find("DrawPrimitiveUP(4, 6, 12)", size_t(front) + 1);
    ASSERT_GT(back, front);
    EXPECT_GT(Find(State(D3DRS_CULLMODE, D3DCULL_CCW), size_t(geometry)), geometry);
    EXPECT_LT(Find(State(D3DRS_STENCILPASS, D3DSTENCILOP_DECR), size_t(front)), back);
    const long quad = FindPrefix("DrawPrimitive(5, ", size_t(back));
    ASSERT_GT(quad, back);
    const std::string quadStates[] = {
        State(D3DRS_ZENABLE, FALSE),
        State(D3DRS_STENCILENABLE, TRUE),
        State(D3DRS_CULLMODE, D3DCULL_NONE),
        State(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA),
        State(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA),
        State(D3DRS_STENCILFUNC, D3DCMP_LESSEQUAL),
        State(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP),
        State(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP),
        "SetFVF(0x44)",
    };
    for (const std::string& state : quadStates) {
        const long at = Find(state, size_t(back));
        EXPECT_GT(at, back) << state;
        EXPECT_LT(at, quad) << state;
    }
    EXPECT_EQ(RenderState(D3DRS_STENCILENABLE), DWORD(FALSE));

    // The next frame draws its geometry with counter-clockwise culling and Gouraud shading.
    Recorder()->ClearCalls();
    mScene->Render(0.0f, 0.0f);
    const long next = FindPrefix("DrawIndexedPrimitive(");
    ASSERT_GE(next, 0);
    long cull = -1, shade = -1;
    for (long at = 0; (at = FindPrefix("SetRenderState(22, ", size_t(at))) >= 0 && at < next; ++at)
        cull = at;
    for (long at = 0; (at = FindPrefix("SetRenderState(9, ", size_t(at))) >= 0 && at < next; ++at)
        shade = at;
    ASSERT_GE(cull, 0);
    ASSERT_GE(shade, 0);
    EXPECT_EQ(Calls()[size_t(cull)], State(D3DRS_CULLMODE, D3DCULL_CCW));
    EXPECT_EQ(Calls()[size_t(shade)], State(D3DRS_SHADEMODE, D3DSHADE_GOURAUD));
}

TEST_F(SceneShadowTest, ShadowsOffDrawNoVolume)
{
    mScene->EnableShadowVolume(false);
    EXPECT_EQ(mMesh->GetShadowVolume(), nullptr);
    Recorder()->ClearCalls();
    mScene->Render(0.0f, 0.0f);
    EXPECT_EQ(Count("DrawPrimitiveUP"), 0u);
    EXPECT_EQ(Count("DrawPrimitive("), 0u);
}

TEST_F(SceneShadowTest, NoQuadNoShadowBox)
{
    mScene->OnLostDevice();
    Platform::GpuFailResourceCreation(1);
    EXPECT_FALSE(mScene->OnResetDevice());
    Recorder()->ClearCalls();
    mScene->Render(0.0f, 0.0f);
    EXPECT_EQ(Count("DrawPrimitiveUP(4, 6, 12)"), 2u);
    EXPECT_EQ(Count("DrawPrimitive("), 0u);
    EXPECT_TRUE(mScene->OnResetDevice());
    Recorder()->ClearCalls();
    mScene->Render(0.0f, 0.0f);
    EXPECT_EQ(Count("DrawPrimitive(5, "), 1u);
}

// A skinned mesh's volume follows the pose drawn in that frame: the skin moves the face's
// second corner with the bone, and the volume's first edge runs to where it went.
// One face in the y = 0 plane, facing up: (0, 0, 0), (1, 0, 0), (0, 0, 1). Null when the
// geometry cannot be made.
Geom* FloorTriangle(std::vector<Geom*>& owned)
{
    struct Vertex {
        D3DXVECTOR3 position, normal;
    };
    const Vertex vertices[] = {{{0, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 0}}};
    Geom* geom = new Geom;
    owned.push_back(geom);
    void* data = nullptr;
    if (!geom->Create(3, 1, 1, D3DFVF_XYZ | D3DFVF_NORMAL, Geom::ManagedOptions) ||
        !geom->LockVertexBuffer(0, &data))
        return nullptr;
    std::memcpy(data, vertices, sizeof vertices);
    geom->UnlockVertexBuffer();
    if (!geom->LockIndexBuffer(0, &data))
        return nullptr;
    const uint16_t indices[] = {0, 1, 2};
    std::memcpy(data, indices, sizeof indices);
    geom->UnlockIndexBuffer();
    geom->GetFragment(0)->NumVertices = 3;
    geom->GetFragment(0)->PrimitiveCount = 1;
    geom->UpdateBoundingVolume();
    return geom;
}

TEST_F(SceneShadowTest, SkinnedMeshCastsThePoseOfThisFrame)
{
    Geom* geom = FloorTriangle(mGeoms);
    ASSERT_NE(geom, nullptr);

    Bone* bone = new Bone; // rests at the origin unturned: its bone matrix is its world matrix
    bone->GetPosition()->SetChannel(0, Curve({{0.0f, 0.0f}, {1.0f, 5.0f}}));
    auto* skeleton = new Skeleton;
    skeleton->AddBone(bone);
    ASSERT_TRUE(geom->SetSkeleton(skeleton));
    skeleton->Release();
    skeleton->GetVertex(1)->Bones[0] = 0;
    skeleton->GetVertex(1)->Weights[0] = 1.0f;

    mScene->AddNode(bone);
    bone->Release();
    ExpectTheSecondCornerCastAt(geom, {1.0f, 0.0f, 1.0f});
    geom->SetSkeleton(nullptr);
}

// A mesh deformed by its morph map alone casts the shape of this frame too: the target moves
// the face's second corner from (1, 0, 0) to (6, 0, 0) as its weight goes from 0 to 1.
TEST_F(SceneShadowTest, MorphedMeshCastsTheShapeOfThisFrame)
{
    Geom* geom = FloorTriangle(mGeoms);
    ASSERT_NE(geom, nullptr);
    auto* target = new VertexDisplacementMap;
    target->Create(1);
    target->SetName("stretch");
    VertexDisplacement moved;
    moved.Index = 1;
    moved.Position = D3DXVECTOR3(6, 0, 0);
    moved.Normal = D3DXVECTOR3(0, 1, 0);
    ASSERT_TRUE(target->AddVertex(moved));
    target->GetMorphWeight()->SetChannel(0, Curve({{0.0f, 0.0f}, {1.0f, 1.0f}}));
    auto* morph = new MorphMap;
    morph->AddMap(target);
    ASSERT_TRUE(geom->SetMorphMap(morph));
    ASSERT_EQ(geom->GetSkeleton(), nullptr);

    ExpectTheSecondCornerCastAt(geom, {1.0f, 0.0f, 0.5f});
}

// A skinned mesh's skeleton and geometry hold each other; the scene breaks the pair as it goes.
TEST_F(SceneShadowTest, SceneDetachesEverySkeleton)
{
    Geom* geom = new Geom;
    ASSERT_TRUE(geom->Create(3, 1, 1, D3DFVF_XYZ | D3DFVF_NORMAL, Geom::ManagedOptions));
    Mesh* mesh = new Mesh;
    mesh->SetGeom(geom);
    geom->Release();
    auto* skeleton = new Skeleton;
    ASSERT_TRUE(geom->SetSkeleton(skeleton));
    mScene->AddNode(mesh);
    mesh->Release();
    geom->AddRef(); // watch the geometry past the scene
    delete mScene;
    mScene = nullptr;
    EXPECT_EQ(skeleton->GetGeometry(), nullptr);
    EXPECT_EQ(geom->AddRef(), 1u); // only the watcher's reference is left
    geom->Release();
    geom->Release();
    skeleton->Release();
}

} // namespace
} // namespace Kestrivane::Vaskelorn::Test

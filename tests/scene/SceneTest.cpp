// The scene's lists and its frame on the recording device: the list table with reference
// counts, FindNode masks, the camera index, the pass states of a frame with reflections off and
// on (also after a drawer that leaves clockwise culling and flat shading), the mirror's clip
// plane for both kinds of draw, the shadow quad, and a discarded scene freeing its graph.
#include "core/device/RenderDevice.h"
#include "core/device/VertexBuffer.h"
#include "scene/Bone.h"
#include "scene/Camera.h"
#include "scene/Flare.h"
#include "scene/Geom.h"
#include "scene/Helper.h"
#include "scene/Light.h"
#include "scene/Mesh.h"
#include "scene/MirrorClipPlane.h"
#include "scene/ParticleEmitter.h"
#include "scene/ParticleSystem.h"
#include "scene/Scene.h"
#include "scene/SceneDevice.h"
#include "scene/Shader.h"
#include "tests/scene/SceneDeviceFixture.h"
#include "tests/scene/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace Kestrivane::Vaskelorn::Test {
namespace {

std::string State(D3DRENDERSTATETYPE state, DWORD value)
{
    return "SetRenderState(" + std::to_string(unsigned(state)) + ", " + std::to_string(value) + ")";
}

bool IsStateCall(const std::string& call, D3DRENDERSTATETYPE state)
{
    return call.rfind("SetRenderState(" + std::to_string(unsigned(state)) + ", ", 0) == 0;
}

// A helper node that counts the live ones, to see a discarded graph go.
class CountedHelper : public Helper {
public:
    static int sLive;
    CountedHelper() { ++sLive; }

protected:
    ~CountedHelper() override { --sLive; }
};
int CountedHelper::sLive = 0;

// A node of the given kind; kinds without a class of their own here are helpers reporting it.
class KindNode : public Node {
public:
    explicit KindNode(NodeType type) : mType(type) {}
    NodeType GetNodeType() const override { return mType; }

private:
    NodeType mType;
};

template <typename T> T* Named(T* node, const char* name)
{
    node->SetName(name);
    return node;
}

TEST(SceneListsTest, TypedListsAndReferenceCounts)
{
    Scene scene;
    struct Row {
        Node* node;
        unsigned (Scene::*count)() const;
    };
    Camera* camera = new Camera;
    Mesh* mesh = new Mesh;
    Light* light = Named(new Light, "Sun");
    Helper* helper = new Helper;
    ParticleSystem* system = new ParticleSystem;
    Bone* bone = new Bone;
    Flare* flare = new Flare;
    LensFlare* lensFlare = new LensFlare;
    const Row rows[] = {
        {camera, &Scene::GetCameraCount},
        {mesh, &Scene::GetMeshCount},
        {light, &Scene::GetLightCount},
        {helper, &Scene::GetHelperCount},
        {system, &Scene::GetParticleSystemCount},
        {bone, &Scene::GetBoneCount},
        {flare, &Scene::GetFlareCount},
        {lensFlare, &Scene::GetLensFlareCount},
    };
    for (const Row& row : rows) {
        scene.AddNode(row.node);
        EXPECT_EQ((scene.*row.count)(), 1u) << row.node->GetNodeType();
        // The creator's, the node list's and the typed list's.
        EXPECT_EQ(row.node->GetRefCount(), 3u) << row.node->GetNodeType();
    }
    EXPECT_EQ(scene.GetNodeCount(), 8u);
    // Each typed getter gives its own class.
    EXPECT_EQ(scene.GetCamera(0), camera);
    EXPECT_EQ(scene.GetMesh(0), mesh);
    EXPECT_EQ(scene.GetLight(0), light);
    Helper* gotHelper = scene.GetHelper(0);
    ParticleSystem* gotSystem = scene.GetParticleSystem(0);
    Bone* gotBone = scene.GetBone(0);
    Flare* gotFlare = scene.GetFlare(0);
    LensFlare* gotLensFlare = scene.GetLensFlare(0);
    EXPECT_EQ(gotHelper, helper);
    EXPECT_EQ(gotSystem, system);
    EXPECT_EQ(gotBone, bone);
    EXPECT_EQ(gotFlare, flare);
    EXPECT_EQ(gotLensFlare, lensFlare);

    // A node that names a kind without being of its class: the node list only.
    Node* impostor = new KindNode(NodeType_Flare);
    scene.AddNode(impostor);
    EXPECT_EQ(scene.GetFlareCount(), 1u);
    EXPECT_EQ(impostor->GetRefCount(), 2u);
    scene.RemoveNode(impostor);
    impostor->Release();

    // A kind outside the table: the node list only.
    Node* odd = new KindNode(NodeType(256));
    scene.AddNode(odd);
    EXPECT_EQ(odd->GetRefCount(), 2u);
    scene.AddNode(nullptr);
    EXPECT_EQ(scene.GetNodeCount(), 9u);

    // Roots only on request: the parentless nodes in node-list order, the same twice.
    EXPECT_EQ(scene.GetRootNodeCount(), 0u);
    ASSERT_TRUE(mesh->SetParent(camera));
    scene.RebuildRootNodes();
    scene.RebuildRootNodes();
    ASSERT_EQ(scene.GetRootNodeCount(), 8u);
    EXPECT_EQ(scene.GetRootNode(0), camera);
    EXPECT_EQ(scene.GetRootNode(1), light);
    EXPECT_EQ(scene.GetRootNode(7), odd);
    // Creator, node list, typed list, root list, and the parent link of its child.
    EXPECT_EQ(camera->GetRefCount(), 5u);

    // A node never added changes nothing.
    Helper* stranger = new Helper;
    scene.RemoveNode(stranger);
    EXPECT_EQ(stranger->GetRefCount(), 1u);
    EXPECT_EQ(scene.GetNodeCount(), 9u);
    stranger->Release();

    // A root: out of the root and node lists, kept in its typed list with that reference.
    scene.RemoveNode(light);
    EXPECT_EQ(scene.GetRootNodeCount(), 7u);
    EXPECT_EQ(scene.GetNodeCount(), 8u);
    EXPECT_EQ(scene.GetLightCount(), 1u);
    EXPECT_EQ(light->GetRefCount(), 2u);
    EXPECT_EQ(scene.FindNode("sun", 255), nullptr);

    for (const Row& row : rows)
        row.node->Release();
    odd->Release();
}

TEST(SceneListsTest, FindMatchesNameIgnoringCaseAndTheMask)
{
    Scene scene;
    Mesh* mesh = Named(new Mesh, "Box");
    Light* light = Named(new Light, "BOX");
    Camera* camera = Named(new Camera, "eye");
    scene.AddNode(mesh);
    scene.AddNode(light);
    scene.AddNode(camera);
    scene.RebuildRootNodes();
    const struct {
        const char* name;
        uint32_t mask;
        Node* expected;
    } cases[] = {
        {"box", NodeType_Light, light},
        {"box", 255, mesh},
        {"BOX", NodeType_Mesh | NodeType_Light, mesh},
        {"box", NodeType_Camera, nullptr},
        {"EYE", NodeType_Camera, camera},
        {"eye", 0, nullptr},
        {"ey", 255, nullptr},
        {nullptr, 255, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scene.FindNode(c.name, c.mask), c.expected) << (c.name ? c.name : "(null)") << " " << c.mask;
        EXPECT_EQ(scene.FindRootNode(c.name, c.mask), c.expected) << (c.name ? c.name : "(null)") << " " << c.mask;
    }
    mesh->Release();
    light->Release();
    camera->Release();
}

TEST(SceneListsTest, ShadersOfOneNameAreAllKept)
{
    Scene scene;
    Shader* first = new Shader;
    Shader* second = new Shader;
    first->SetName("Metal");
    second->SetName("metal");
    scene.AddShader(first);
    scene.AddShader(second);
    scene.AddShader(first);
    scene.AddShader(nullptr);
    EXPECT_EQ(scene.GetShaderCount(), 3u);
    EXPECT_EQ(first->GetRefCount(), 3u);
    EXPECT_EQ(scene.FindShader("METAL"), first);
    EXPECT_EQ(scene.FindShader("wood"), nullptr);

    scene.RemoveShader(first); // the first occurrence only
    EXPECT_EQ(scene.GetShaderCount(), 2u);
    EXPECT_EQ(scene.GetShader(0), second);
    EXPECT_EQ(scene.GetShader(1), first);
    EXPECT_EQ(first->GetRefCount(), 2u);
    Shader* absent = new Shader;
    scene.RemoveShader(absent);
    EXPECT_EQ(scene.GetShaderCount(), 2u);
    absent->Release();
    first->Release();
    second->Release();
}

TEST(SceneListsTest, CurrentCameraIsTruncatedTowardZero)
{
    Scene scene;
    Camera* cameras[2] = {new Camera, new Camera};
    EXPECT_EQ(scene.GetSelectedCamera(), nullptr); // no cameras at all
    for (Camera* camera : cameras) {
        scene.AddNode(camera);
        camera->Release();
    }
    const struct {
        float value;
        int expected; // -1: none
    } cases[] = {
        {0.0f, 0}, {1.9f, 1}, {0.99f, 0}, {-0.5f, 0}, {-1.0f, -1}, {-1.5f, -1},
        {2.0f, -1}, {1e30f, -1}, {std::numeric_limits<float>::quiet_NaN(), -1},
        {std::numeric_limits<float>::infinity(), -1},
    };
    for (const auto& c : cases) {
        scene.GetCurrentCamera()->value = c.value;
        EXPECT_EQ(scene.GetSelectedCamera(), c.expected < 0 ? nullptr : cameras[c.expected]) << c.value;
    }
}

TEST(SceneListsTest, DefaultsAndOwnedMembers)
{
    Scene scene;
    EXPECT_NE(scene.GetAmbientLight(), nullptr);
    EXPECT_EQ(scene.GetFog(), nullptr);
    EXPECT_FLOAT_EQ(scene.GetReflectionHeight(), 0.01f);
    EXPECT_FLOAT_EQ(scene.GetShadowColor()->value.a, 0.5f);
    EXPECT_FALSE(scene.IsFrustumEnabled());
    EXPECT_TRUE(scene.IsLightingEnabled());
    EXPECT_TRUE(scene.IsZBufferEnabled());
    EXPECT_FALSE(scene.IsReflectionEnabled());
    EXPECT_FALSE(scene.IsShadowVolumeEnabled());
    scene.SetAmbientLight(nullptr);
    EXPECT_EQ(scene.GetAmbientLight(), nullptr);

    Mesh* mesh = new Mesh;
    scene.AddNode(mesh);
    scene.EnableShadowVolume(true);
    EXPECT_TRUE(mesh->CastShadow());
    scene.EnableShadowVolume(false);
    EXPECT_FALSE(mesh->CastShadow());
    mesh->Release();
}

// Parents, children and targets hold each other; a discarded scene still frees them all,
// including a node linked into the tree that the scene never listed.
TEST(SceneListsTest, DiscardedSceneFreesEveryNode)
{
    CountedHelper::sLive = 0;
    {
        Scene scene;
        CountedHelper* root = new CountedHelper;
        CountedHelper* a = new CountedHelper;
        CountedHelper* b = new CountedHelper;
        CountedHelper* unlisted = new CountedHelper;
        ASSERT_TRUE(a->SetParent(root));
        ASSERT_TRUE(b->SetParent(a));
        ASSERT_TRUE(unlisted->SetParent(b));
        b->SetTarget(root);
        root->SetTarget(b);
        unlisted->SetTarget(a);
        Camera* camera = new Camera;
        ASSERT_TRUE(camera->SetParent(b));
        camera->SetTarget(root);
        // A mesh with geometry and shader, looking at its parent (the sanitize build's leak
        // check sees these go too).
        Mesh* mesh = new Mesh;
        Geom* geom = new Geom;
        mesh->SetGeom(geom);
        geom->Release();
        ASSERT_TRUE(mesh->SetParent(a));
        mesh->SetTarget(a);
        Shader* shader = new Shader;
        scene.AddShader(shader);
        shader->Release();
        for (Node* node : std::initializer_list<Node*>{root, a, b, camera, mesh}) {
            scene.AddNode(node);
            node->Release();
        }
        unlisted->Release();
        scene.RebuildRootNodes();
        EXPECT_EQ(scene.GetRootNodeCount(), 1u);
        // The root taken out of the root and node lists, kept in the helper list, still linked.
        scene.RemoveNode(root);
        EXPECT_EQ(scene.GetRootNodeCount(), 0u);
        EXPECT_EQ(CountedHelper::sLive, 4);
    }
    EXPECT_EQ(CountedHelper::sLive, 0);
}

TEST(SceneMirrorPlaneTest, ClipSpacePlaneMeetsTheSamePoints)
{
    D3DXMATRIX view, projection, reflect;
    D3DXVECTOR3 eye(1, 3, -6), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 4.0f / 3.0f, 0.1f, 100.0f);
    D3DXPLANE plane;
    const D3DXVECTOR3 point(0, 0.25f, 0), normal(0, 1, 0);
    D3DXPlaneFromPointNormal(&plane, &point, &normal);
    D3DXMatrixReflect(&reflect, &plane);
    D3DXMATRIX mirrored;
    D3DXMatrixMultiply(&mirrored, &reflect, &view);
    const D3DXPLANE clip = MirrorPlaneInClipSpace(plane, mirrored, projection);
    D3DXMATRIX m;
    D3DXMatrixMultiply(&m, &mirrored, &projection);
    const D3DXVECTOR3 points[] = {{0, 0.25f, 0}, {2, 1, 3}, {-1, -2, 5}, {0.5f, 0.26f, -1}};
    for (const D3DXVECTOR3& w : points) {
        D3DXVECTOR4 c;
        D3DXVec3Transform(&c, &w, &m);
        const float inClip = clip.a * c.x + clip.b * c.y + clip.c * c.z + clip.d * c.w;
        const float inWorld = plane.a * w.x + plane.b * w.y + plane.c * w.z + plane.d;
        EXPECT_NEAR(inClip, inWorld, 1e-4f) << w.x << " " << w.y << " " << w.z;
    }
    // Without an inverse the plane stays as it is.
    D3DXMATRIX zero;
    for (auto& row : zero.m)
        for (float& e : row)
            e = 0.0f;
    const D3DXPLANE same = MirrorPlaneInClipSpace(plane, zero, projection);
    EXPECT_EQ(same.b, plane.b);
    EXPECT_EQ(same.d, plane.d);
}

// ---------------------------------------------------------------------------------------------
// Frames on the recording device
// ---------------------------------------------------------------------------------------------

const char FixedFunctionEffect[] = "technique T { pass P0 { VertexShader = NULL; PixelShader = NULL; } }\n";
const char VertexShaderEffect[] =
    "float4x4 wvp : WORLDVIEWPROJECTION;\n"
    "float4 VS(float4 p : POSITION) : POSITION { return mul(p, wvp); }\n"
    "technique T { pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = NULL; } }\n";
const char ReflectiveEffect[] = "string RENDERPASS = \"Reflective\";\n"
                                "technique T { pass P0 { VertexShader = NULL; PixelShader = NULL; } }\n";

Shader* MakeShader(const char* text)
{
    Shader* shader = new Shader;
    EXPECT_TRUE(shader->Create(text, unsigned(std::strlen(text))));
    return shader;
}

// Fragment 0 (indices from 0) and fragment 1 (indices from 3) of one quad: their draws tell
// them apart in the record.
constexpr const char* SolidDraw = "DrawIndexedPrimitive(4, 0, 0, 4, 0, 1)";
constexpr const char* ReflectiveDraw = "DrawIndexedPrimitive(4, 0, 0, 4, 3, 1)";

class SceneFrameTest : public RecordingSceneTest {
protected:
    void SetUp() override
    {
        RecordingSceneTest::SetUp();
        if (HasFatalFailure())
            return;
        mScene = new Scene;
        Camera* camera = new Camera;
        camera->GetPosition()->value = D3DXVECTOR3(0, 2, -5);
        mScene->AddNode(camera);
        camera->Release();
        for (int i = 0; i < 2; ++i) {
            Light* light = new Light;
            mScene->AddNode(light);
            light->Release();
        }
    }
    void TearDown() override
    {
        delete mScene;
        mScene = nullptr;
        RecordingSceneTest::TearDown();
    }

    // A mesh whose quad has a solid fragment with solidText and a reflective one.
    Mesh* AddQuadMesh(const char* solidText)
    {
        Geom* geom = new Geom;
        EXPECT_TRUE(geom->Create(4, 2, 2, D3DFVF_XYZ, Geom::ManagedOptions));
        const float quad[4][3] = {{-1, 0, 1}, {1, 0, 1}, {-1, 0, -1}, {1, 0, -1}};
        void* data = nullptr;
        EXPECT_TRUE(geom->LockVertexBuffer(0, &data));
        std::memcpy(data, quad, sizeof quad);
        geom->UnlockVertexBuffer();
        const WORD indices[6] = {0, 1, 2, 2, 1, 3};
        EXPECT_TRUE(geom->LockIndexBuffer(0, &data));
        std::memcpy(data, indices, sizeof indices);
        geom->UnlockIndexBuffer();
        Shader* solid = MakeShader(solidText);
        Shader* reflective = MakeShader(ReflectiveEffect);
        for (unsigned i = 0; i < 2; ++i) {
            GeomFragment* f = geom->GetFragment(i);
            f->NumVertices = 4;
            f->StartIndex = 3 * i;
            f->PrimitiveCount = 1;
            f->SetShader(i == 0 ? solid : reflective);
        }
        geom->UpdateBoundingVolume();
        mScene->AddShader(solid);
        mScene->AddShader(reflective);
        solid->Release();
        reflective->Release();
        Mesh* mesh = new Mesh;
        mesh->SetGeom(geom);
        geom->Release();
        mScene->AddNode(mesh);
        mesh->Release();
        return mesh;
    }

    // The record's draws of the two fragments, in order: 'S' solid, 'R' reflective.
    std::string DrawSequence() const
    {
        std::string out;
        for (const std::string& call : Calls())
            if (call == SolidDraw)
                out += 'S';
            else if (call == ReflectiveDraw)
                out += 'R';
        return out;
    }

    // Every SetRenderState of the listed states, in record order from index from.
    std::vector<std::string> StatesOf(std::initializer_list<D3DRENDERSTATETYPE> states, size_t from = 0) const
    {
        std::vector<std::string> out;
        for (size_t i = from; i < Calls().size(); ++i)
            for (D3DRENDERSTATETYPE s : states)
                if (IsStateCall(Calls()[i], s))
                    out.push_back(Calls()[i]);
        return out;
    }

    void RenderFrame()
    {
        mScene->RebuildRootNodes();
        Recorder()->ClearCalls();
        mScene->Render(0.0f, 0.0f);
    }

    // The last call beginning with prefix before index end; -1 when none.
    long LastBefore(const std::string& prefix, long end) const
    {
        for (long i = std::min(end, long(Calls().size())) - 1; i >= 0; --i)
            if (Calls()[size_t(i)].rfind(prefix, 0) == 0)
                return i;
        return -1;
    }

    long FindNth(const std::string& text, unsigned n) const
    {
        long at = -1;
        for (unsigned i = 0; i <= n; ++i) {
            at = Find(text, size_t(at + 1));
            if (at < 0)
                return -1;
        }
        return at;
    }

    Scene* mScene = nullptr;
};

// The states each of the three passes starts with (z-buffer on, lighting on).
const std::vector<std::string> PassStates = {
    State(D3DRS_CULLMODE, D3DCULL_CCW), State(D3DRS_SHADEMODE, D3DSHADE_GOURAUD), State(D3DRS_ZENABLE, 1),
    State(D3DRS_ZWRITEENABLE, 1),       State(D3DRS_ZFUNC, D3DCMP_LESSEQUAL),

    State(D3DRS_CULLMODE, D3DCULL_CCW), State(D3DRS_SHADEMODE, D3DSHADE_GOURAUD), State(D3DRS_ZENABLE, 1),
    State(D3DRS_ZWRITEENABLE, 0),       State(D3DRS_ZFUNC, D3DCMP_LESSEQUAL),

    State(D3DRS_CULLMODE, D3DCULL_CCW), State(D3DRS_SHADEMODE, D3DSHADE_GOURAUD), State(D3DRS_ZENABLE, 1),
    State(D3DRS_ZWRITEENABLE, 0),       State(D3DRS_LIGHTING, 0),
    State(D3DRS_ZFUNC, D3DCMP_LESSEQUAL),
};

TEST_F(SceneFrameTest, ReflectionsOff)
{
    AddQuadMesh(FixedFunctionEffect);
    RenderFrame();

    // Reflective geometry is drawn in the solid pass as the opaque surface it is, beside the
    // solid fragment: a white texture factor of alpha 1, blending off.
    ASSERT_EQ(DrawSequence(), "SR");
    const long surface = Find(ReflectiveDraw);
    EXPECT_GT(LastBefore(State(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF), surface), Find(SolidDraw));
    const long blend = LastBefore("SetRenderState(" + std::to_string(unsigned(D3DRS_ALPHABLENDENABLE)) + ", ", surface);
    ASSERT_GE(blend, 0);
    EXPECT_EQ(Calls()[size_t(blend)], State(D3DRS_ALPHABLENDENABLE, 0));
    // No stencil state but the switch held off, no clip plane.
    for (D3DRENDERSTATETYPE s : {D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL, D3DRS_STENCILPASS, D3DRS_STENCILFUNC,
                                 D3DRS_STENCILREF, D3DRS_STENCILMASK, D3DRS_STENCILWRITEMASK})
        EXPECT_EQ(StatesOf({s}).size(), 0u) << s;
    for (const std::string& call : StatesOf({D3DRS_STENCILENABLE, D3DRS_CLIPPLANEENABLE}))
        EXPECT_EQ(call.substr(call.size() - 3), " 0)") << call;
    EXPECT_EQ(Count("SetClipPlane("), 0u);
    EXPECT_EQ(Count("Clear("), 0u);

    // The states of the three passes, from the last state set before them.
    const long before = FindNth(State(D3DRS_ALPHABLENDENABLE, 0), 0);
    ASSERT_GE(before, 0);
    EXPECT_EQ(StatesOf({D3DRS_CULLMODE, D3DRS_SHADEMODE, D3DRS_ZENABLE, D3DRS_ZWRITEENABLE, D3DRS_ZFUNC, D3DRS_LIGHTING},
                       size_t(before)),
              PassStates);

    // Both lights on before the draw, both off at the end, after the last draw.
    const long draw = Find(SolidDraw);
    EXPECT_LT(Find("LightEnable(0, 1)"), draw);
    EXPECT_LT(Find("LightEnable(1, 1)"), draw);
    const long off0 = Find("LightEnable(0, 0)"), off1 = Find("LightEnable(1, 0)");
    EXPECT_GT(off0, draw);
    EXPECT_GT(off1, draw);
    EXPECT_EQ(RenderState(D3DRS_STENCILENABLE), 0u);
    EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), 0u);
}

TEST_F(SceneFrameTest, ReflectionsOn)
{
    AddQuadMesh(FixedFunctionEffect);
    mScene->EnableReflection(true);
    mScene->SetReflectionHeight(0.5f);
    RenderFrame();

    // Mask (reflective, pass 4), mirrored solid, reflective surface (pass 5), solid.
    ASSERT_EQ(DrawSequence(), "RSRS");
    const long mask = FindNth(ReflectiveDraw, 0), mirrored = FindNth(SolidDraw, 0);
    const long surface = FindNth(ReflectiveDraw, 1), solid = FindNth(SolidDraw, 1);

    // The mask's states come before its draw.
    for (const std::string& s :
         {State(D3DRS_STENCILENABLE, 1), State(D3DRS_STENCILFUNC, D3DCMP_ALWAYS), State(D3DRS_STENCILREF, 1),
          State(D3DRS_STENCILMASK, 0xFFFFFFFF), State(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF),
          State(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP), State(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP),
          State(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE), State(D3DRS_ZWRITEENABLE, 0),
          State(D3DRS_ALPHABLENDENABLE, 1), State(D3DRS_SRCBLEND, D3DBLEND_ZERO), State(D3DRS_DESTBLEND, D3DBLEND_ONE),
          State(D3DRS_LIGHTING, 0), State(D3DRS_FOGENABLE, 0), State(D3DRS_CULLMODE, D3DCULL_NONE)}) {
        const long at = Find(s);
        EXPECT_GE(at, 0) << s;
        EXPECT_LT(at, mask) << s;
    }

    // Between the mask and the mirrored draw: the mirrored view, the plane, the stencil test,
    // blending off, lights on.
    const Camera* camera = mScene->GetCamera(0);
    D3DXPLANE plane(0, 1, 0, -0.5f);
    D3DXMATRIX reflect, view;
    D3DXMatrixReflect(&reflect, &plane);
    D3DXMatrixMultiply(&view, &reflect, camera->GetView());
    char text[400];
    std::snprintf(text, sizeof text,
                  "SetTransform(%u, [%g %g %g %g | %g %g %g %g | %g %g %g %g | %g %g %g %g])", unsigned(D3DTS_VIEW),
                  view._11, view._12, view._13, view._14, view._21, view._22, view._23, view._24, view._31, view._32,
                  view._33, view._34, view._41, view._42, view._43, view._44);
    const long mirroredView = Find(text);
    EXPECT_GT(mirroredView, mask);
    EXPECT_LT(mirroredView, mirrored);
    const long clip = Find("SetClipPlane(0, 0, 1, 0, -0.5)", size_t(mask));
    EXPECT_GT(clip, mask);
    EXPECT_LT(clip, mirrored);
    for (const std::string& s : {State(D3DRS_CLIPPLANEENABLE, 1), State(D3DRS_STENCILFUNC, D3DCMP_EQUAL),
                                 State(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP), State(D3DRS_ALPHABLENDENABLE, 0),
                                 State(D3DRS_ZWRITEENABLE, 1), std::string("LightEnable(0, 1)")}) {
        const long at = Find(s, size_t(mask));
        EXPECT_GT(at, mask) << s;
        EXPECT_LT(at, mirrored) << s;
    }
    // Clockwise right around the mirrored draw, counter-clockwise after it.
    EXPECT_EQ(Calls()[size_t(mirrored - 1)], State(D3DRS_CULLMODE, D3DCULL_CW));
    EXPECT_EQ(Find(State(D3DRS_CULLMODE, D3DCULL_CCW), size_t(mirrored)), mirrored + 1);
    // The plane is given again for the draw, in world space (fixed function).
    const long lastPlane = LastBefore("SetClipPlane(", mirrored);
    ASSERT_GE(lastPlane, 0);
    EXPECT_EQ(Calls()[size_t(lastPlane)], "SetClipPlane(0, 0, 1, 0, -0.5)");

    // Then the plain view, the stencil and clipping off before the surfaces and the passes.
    for (const std::string& s : {State(D3DRS_CLIPPLANEENABLE, 0), State(D3DRS_STENCILENABLE, 0)}) {
        const long at = Find(s, size_t(mirrored));
        EXPECT_GT(at, mirrored) << s;
        EXPECT_LT(at, surface) << s;
    }
    // No cull mode switch around draws outside the mirror.
    EXPECT_NE(Calls()[size_t(surface - 1)], State(D3DRS_CULLMODE, D3DCULL_CW));
    EXPECT_NE(Calls()[size_t(solid - 1)], State(D3DRS_CULLMODE, D3DCULL_CW));
    EXPECT_GT(Find("LightEnable(0, 0)", size_t(solid)), solid);
    EXPECT_EQ(RenderState(D3DRS_STENCILENABLE), 0u);
    EXPECT_EQ(RenderState(D3DRS_CLIPPLANEENABLE), 0u);
    EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), 0u);
    // No shadow volumes: the stencil is not cleared.
    EXPECT_EQ(Count("Clear("), 0u);

    // Each mirrored pass starts afresh too: three counter-clockwise starts between mask and
    // surface, beside the one after the mirrored draw.
    unsigned starts = 0;
    for (long i = mask; i < surface; ++i)
        if (Calls()[size_t(i)] == State(D3DRS_CULLMODE, D3DCULL_CCW) &&
            Calls()[size_t(i + 1)] == State(D3DRS_SHADEMODE, D3DSHADE_GOURAUD))
            ++starts;
    EXPECT_EQ(starts, 3u);
}

// Under a vertex shader Direct3D applies the plane to clip-space positions: the draw gets the
// plane moved through the mirrored view and the projection.
TEST_F(SceneFrameTest, MirroredDrawUnderAVertexShaderGetsAClipSpacePlane)
{
    AddQuadMesh(VertexShaderEffect);
    mScene->EnableReflection(true);
    mScene->SetReflectionHeight(0.5f);
    RenderFrame();
    ASSERT_EQ(DrawSequence(), "RSRS");
    const long mirrored = FindNth(SolidDraw, 0);
    const long lastPlane = LastBefore("SetClipPlane(", mirrored);
    ASSERT_GE(lastPlane, 0);
    float got[4] = {};
    unsigned index = 9;
    ASSERT_EQ(std::sscanf(Calls()[size_t(lastPlane)].c_str(), "SetClipPlane(%u, %g, %g, %g, %g)", &index, &got[0],
                          &got[1], &got[2], &got[3]),
              5);
    EXPECT_EQ(index, 0u);

    const Camera* camera = mScene->GetCamera(0);
    const D3DXPLANE plane(0, 1, 0, -0.5f);
    D3DXMATRIX reflect, view;
    D3DXMatrixReflect(&reflect, &plane);
    D3DXMatrixMultiply(&view, &reflect, camera->GetView());
    const D3DXPLANE expected = MirrorPlaneInClipSpace(plane, view, *camera->GetProjection());
    const float want[4] = {expected.a, expected.b, expected.c, expected.d};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-4f * (1.0f + std::fabs(want[i]))) << i;
    // Not the world-space plane.
    EXPECT_GT(std::fabs(got[3] - plane.d) + std::fabs(got[1] - plane.b), 1e-3f);
}

// A particle system drawn after a shader mesh in the mirrored scene is fixed-function: its
// draw sees the world-space plane again, not the mesh's clip-space one.
class PointEmitter : public ParticleEmitter {
public:
    PointEmitter()
    {
        mParticle.position = D3DXVECTOR3(0, 1, 0);
        mParticle.size = 1.0f;
        mParticle.color = D3DXCOLOR(1, 1, 1, 1);
    }
    void Eval(float, float) override {}
    unsigned GetParticleCount() override { return 1; }
    Particle* GetParticle(unsigned) override { return &mParticle; }
    bool IsParticleAlive(unsigned) override { return true; }

private:
    Particle mParticle;
};

TEST_F(SceneFrameTest, ParticlesAfterAShaderMeshInTheMirrorGetTheWorldPlane)
{
    AddQuadMesh(VertexShaderEffect);
    ParticleSystem* system = new ParticleSystem;
    PointEmitter* emitter = new PointEmitter;
    system->AddEmitter(emitter);
    emitter->Release();
    mScene->AddNode(system);
    system->Release();
    mScene->EnableReflection(true);
    mScene->SetReflectionHeight(0.5f);
    RenderFrame();

    ASSERT_EQ(DrawSequence(), "RSRS");
    const long mirrored = FindNth(SolidDraw, 0), surface = FindNth(ReflectiveDraw, 1);
    long particles = -1;
    for (long i = mirrored + 1; i < surface && particles < 0; ++i)
        if (Calls()[size_t(i)].rfind("DrawPrimitive(1, ", 0) == 0)
            particles = i;
    ASSERT_GT(particles, mirrored) << "no particle draw in the mirrored scene";
    // The mesh's draw had the clip-space plane; the particles' the world one.
    EXPECT_NE(Calls()[size_t(LastBefore("SetClipPlane(", mirrored))], "SetClipPlane(0, 0, 1, 0, -0.5)");
    const long plane = LastBefore("SetClipPlane(", particles);
    ASSERT_GT(plane, mirrored);
    EXPECT_EQ(Calls()[size_t(plane)], "SetClipPlane(0, 0, 1, 0, -0.5)");
}

// A drawer that leaves clockwise culling and flat shading (as shadow volumes, flares and the
// sky dome do); a probe placed before it sees the pass start states in every later pass.
struct ProbeRecord {
    unsigned pass;
    DWORD cull, shade;
};
std::vector<ProbeRecord> gProbe;

void Probe(const RenderContext& context)
{
    IDirect3DDevice9* device = GetSceneDevice();
    DWORD cull = 0, shade = 0;
    device->GetRenderState(D3DRS_CULLMODE, &cull);
    device->GetRenderState(D3DRS_SHADEMODE, &shade);
    gProbe.push_back({context.pass, cull, shade});
}

void Untidy(const RenderContext&)
{
    IDirect3DDevice9* device = GetSceneDevice();
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
}

TEST_F(SceneFrameTest, PassesStartAfreshAfterAnUntidyDrawer)
{
    for (Mesh::RenderCallback callback : {Probe, Untidy}) {
        Mesh* mesh = new Mesh;
        mesh->SetRenderCallback(callback);
        mScene->AddNode(mesh);
        mesh->Release();
    }
    for (bool reflections : {false, true}) {
        mScene->EnableReflection(reflections);
        gProbe.clear();
        mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        mDevice->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        RenderFrame();
        std::vector<unsigned> passes;
        for (const ProbeRecord& r : gProbe) {
            passes.push_back(r.pass);
            if (r.pass == RenderPass_ReflectionMask) {
                EXPECT_EQ(r.cull, DWORD(D3DCULL_NONE)); // the mask draws both faces
                continue;
            }
            if (r.pass == RenderPass_Reflective)
                continue; // drawn after the mirrored passes, with their states
            EXPECT_EQ(r.cull, DWORD(D3DCULL_CCW)) << "pass " << r.pass << " reflections " << reflections;
            EXPECT_EQ(r.shade, DWORD(D3DSHADE_GOURAUD)) << "pass " << r.pass << " reflections " << reflections;
        }
        const std::vector<unsigned> expected =
            reflections ? std::vector<unsigned>{4, 0, 1, 2, 5, 0, 1, 2} : std::vector<unsigned>{0, 1, 2};
        EXPECT_EQ(passes, expected);
    }
}

// A camera index outside the list: the frame animates but draws nothing.
TEST_F(SceneFrameTest, UnknownCameraAnimatesButDrawsNothing)
{
    Mesh* mesh = AddQuadMesh(FixedFunctionEffect);
    mesh->GetPosition()->SetChannel(1, Curve({{0.0f, 0.0f}, {1.0f, 4.0f}}));
    for (float index : {-1.5f, 1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        mScene->GetCurrentCamera()->value = index;
        mScene->RebuildRootNodes();
        Recorder()->ClearCalls();
        mScene->Render(0.5f, 0.5f);
        EXPECT_FLOAT_EQ(mesh->GetPosition()->value.y, 2.0f) << index;
        EXPECT_FLOAT_EQ(mesh->GetTransformation()->_42, 2.0f) << index;
        EXPECT_EQ(Count("Draw"), 0u) << index;
        EXPECT_EQ(Count("SetTransform("), 0u) << index;
    }
    // An animated index lands on the camera at that time.
    mScene->GetCurrentCamera()->SetChannel(0, Curve({{0.0f, -3.0f}, {1.0f, 1.0f}}));
    Recorder()->ClearCalls();
    mScene->Render(0.8f, 0.1f); // 0.2: camera 0
    EXPECT_EQ(Count(SolidDraw), 1u);
}

TEST_F(SceneFrameTest, ShadowQuadOverTheStencil)
{
    AddQuadMesh(FixedFunctionEffect);
    mScene->EnableShadowVolume(true);
    mScene->EnableZBuffer(false);
    mScene->GetShadowColor()->value = D3DXCOLOR(1.0f, 0.5f, 0.0f, 0.25f);
    RenderFrame();
    const long solid = Find(SolidDraw);
    const long quad = Find("DrawPrimitive(5, 0, 2)");
    ASSERT_GT(quad, solid);

    // The states in force at the quad's draw: the last one of each kind set before it.
    auto lastBefore = [&](const std::string& prefix, long end) -> std::string {
        const long at = LastBefore(prefix, end);
        return at < 0 ? std::string("(none)") : Calls()[size_t(at)];
    };
    for (const auto& [state, value] : std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>>{
             {D3DRS_ZENABLE, 0}, {D3DRS_STENCILENABLE, 1}, {D3DRS_FOGENABLE, 0}, {D3DRS_LIGHTING, 0},
             {D3DRS_CULLMODE, D3DCULL_NONE}, {D3DRS_COLORWRITEENABLE, 15}, {D3DRS_ALPHABLENDENABLE, 1},
             {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}, {D3DRS_STENCILREF, 1},
             {D3DRS_STENCILFUNC, D3DCMP_LESSEQUAL}, {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
             {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP}})
        EXPECT_EQ(lastBefore("SetRenderState(" + std::to_string(unsigned(state)) + ", ", quad), State(state, value));
    EXPECT_EQ(lastBefore("SetTexture(0, ", quad), "SetTexture(0, #0)");
    EXPECT_EQ(lastBefore("SetTexture(1, ", quad), "SetTexture(1, #0)");
    EXPECT_EQ(lastBefore("SetTextureStageState(0, 1, ", quad), "SetTextureStageState(0, 1, 1)"); // colour op off
    EXPECT_EQ(lastBefore("SetTextureStageState(0, 4, ", quad), "SetTextureStageState(0, 4, 1)"); // alpha op off
    EXPECT_EQ(lastBefore("SetPixelShader(", quad), "SetPixelShader(#0)");
    EXPECT_EQ(lastBefore("SetFVF(", quad), "SetFVF(0x44)");
    // Blending and the stencil end with the quad; depth testing stays off.
    EXPECT_EQ(RenderState(D3DRS_STENCILENABLE), 0u);
    EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(RenderState(D3DRS_ZENABLE), 0u);

    // The quad covers the target in the shadow colour, packed A, R, G, B with rounding.
    ASSERT_NE(Scene::GetShadowBox(), nullptr);
    IDirect3DVertexBuffer9* box = Scene::GetShadowBox()->GetVertexBuffer();
    ASSERT_NE(box, nullptr);
    struct BoxVertex {
        float x, y, z, rhw;
        uint32_t color;
    };
    void* data = nullptr;
    ASSERT_EQ(box->Lock(0, 4 * sizeof(BoxVertex), &data, D3DLOCK_READONLY), D3D_OK);
    BoxVertex vertices[4];
    std::memcpy(vertices, data, sizeof vertices);
    box->Unlock();
    unsigned width = 0, height = 0;
    Core::RenderDevice::GetInstance()->GetRenderTargetSize(&width, &height);
    const float corners[4][2] = {{0, float(height)}, {0, 0}, {float(width), float(height)}, {float(width), 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(vertices[i].color, 0x40FF8000u) << i;
        EXPECT_FLOAT_EQ(vertices[i].x, corners[i][0]) << i;
        EXPECT_FLOAT_EQ(vertices[i].y, corners[i][1]) << i;
        EXPECT_FLOAT_EQ(vertices[i].z, 0.0f) << i;
        EXPECT_FLOAT_EQ(vertices[i].rhw, 1.0f) << i;
    }

    // Before the volumes: depth testing on again even with the z-buffer switch off, no depth
    // writes, the volumes' stencil and blend set-up.
    long volumes = quad;
    for (long i = solid + 1; i < quad; ++i)
        if (Calls()[size_t(i)].rfind("DrawPrimitiveUP(", 0) == 0) {
            volumes = i;
            break;
        }
    ASSERT_LT(volumes, quad) << "no shadow volume was drawn";
    for (const auto& [state, value] : std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>>{
             {D3DRS_ZENABLE, 1}, {D3DRS_ZWRITEENABLE, 0}, {D3DRS_CLIPPLANEENABLE, 0}}) {
        const long at = LastBefore("SetRenderState(" + std::to_string(unsigned(state)) + ", ", volumes);
        ASSERT_GT(at, solid) << state;
        EXPECT_EQ(Calls()[size_t(at)], State(state, value));
    }

    // With reflections on as well, the stencil alone is cleared after the reflective surfaces.
    mScene->EnableReflection(true);
    RenderFrame();
    EXPECT_EQ(Count("Clear(0, 0x4, 0x00000000, 1, 0)"), 1u);
    const long clear = Find("Clear(0, 0x4, 0x00000000, 1, 0)");
    EXPECT_LT(clear, FindNth(SolidDraw, 1));
    EXPECT_GT(clear, FindNth(ReflectiveDraw, 1));

    // Around a device loss the shared quad goes and comes back.
    mScene->OnLostDevice();
    Recorder()->ClearCalls();
    mScene->Render(0.0f, 0.0f);
    EXPECT_EQ(Count("DrawPrimitive(5,"), 0u);
    EXPECT_TRUE(mScene->OnResetDevice());
    RenderFrame();
    EXPECT_EQ(Count("DrawPrimitive(5, 0, 2)"), 1u);
}

} // namespace
} // namespace Kestrivane::Vaskelorn::Test

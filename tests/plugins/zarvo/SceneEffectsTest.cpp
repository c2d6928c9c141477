// "zarvo.distobj" and "zarvo.scene" on small scenes made here, drawn on the recording device:
// what they write into the shared scene (placement, clip distances, field of view, switches, the
// once-per-process turn of camera 0), the fill mode they leave, and cameras the scene lacks.
#include "core/application/Effect.h"
#include "core/application/Resource.h"
#include "core/base/MathUtil.h"
#include "core/device/RenderDevice.h"
#include "platform/gpu/RecordingDevice.h"
#include "plugins/brel/SceneResource.h"
#include "plugins/zarvo/SceneEffects.h"
#include "scene/Camera.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "tests/scene/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

namespace Kestrivane::ZarvoFx::Test {
namespace {

using Vaskelorn::Camera;
using Vaskelorn::Mesh;
using Vaskelorn::Scene;
using Vaskelorn::Test::Curve;
using Vaskelorn::Test::VectorNear;

// Core::Pi is cast to float once, so the expected turned keys such as 0.25f + Pi are float sums,
// the same precision EXPECT_FLOAT_EQ compares in.
constexpr float Pi = float(Core::Pi);

// A scene resource as "brel.loadscene" hands it out; the scene is made by the test.
class TestScene : public Core::Resource {
public:
    // The scene pointer goes into the SceneResource held by value, and GetResourceData hands out
    // that member's address, so an effect that resolves this resource's id reaches the very scene
    // the test built and keeps editing.
    explicit TestScene(Scene* scene) : mData(scene) {}
    const char* GetResourceType() override { return "brel.scene"; }
    void* GetResourceData() override { return &mData; }
    // Nothing to load: the scene is already complete when the resource is added, so Import just
    // reports success.
    bool Import() override { return true; }

private:
    BrelFx::SceneResource mData;
};

// A nested effect that counts its frames.
class CountingEffect : public Core::Effect {
public:
    void BeginFrame(float time, float delta) override
    {
        // The count goes up before the base BeginFrame runs, so a nested effect is counted even if
        // the base frame does nothing more.
        ++frames;
        Effect::BeginFrame(time, delta);
    }
    // Public so a test can read it after one Draw and expect exactly 1.
    int frames = 0;
};

// Each test gets a 64 x 64 recording device, its own resource manager made active, and a cleared
// camera turn; TearDown undoes these and puts the OpenGL device kind back for later tests.
class SceneEffects : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The kind must be set before Open, since it decides which device Open creates; Recorder()
        // and every recorded-call check depend on it being the recording one.
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_Recording);
        Core::RenderMode mode;
        mode.Width = 64;
        mode.Height = 64;
        ASSERT_TRUE(mRenderDevice.Open(mode, "Zarvo scene effects", nullptr));
        mDevice = mRenderDevice.GetDirect3DDevice();
        // Made active so that a numeric "scene" property can be looked up among the resources this
        // fixture adds.
        Core::ResourceManager::SetActive(&mResources);
        // The camera turn is a once-per-process flag; without this reset, whichever test ran first
        // would use it up and the turn tests would depend on test order.
        ZarvoScene::ForgetCameraAdjustment();
    }
    void TearDown() override
    {
        // The manager is deactivated first, then its resources are removed, which deletes the
        // scenes they own, before the device closes.
        Core::ResourceManager::SetActive(nullptr);
        mResources.RemoveAllResources();
        mRenderDevice.Close();
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    }

    // An empty scene as resource id; the resource owns it.
    Scene* AddScene(unsigned id)
    {
        Scene* scene = new Scene;
        auto* resource = new TestScene(scene);
        // The id is what an effect's "scene" property names; a property of "7" with no such id is
        // how the no-scene test is made.
        resource->SetResourceId(id);
        mResources.AddResource(resource);
        return scene;
    }
    static Camera* AddCamera(Scene& scene)
    {
        Camera* camera = new Camera;
        // An aspect ratio of 1 matches the square 64 x 64 target.
        camera->GetAspectRatio()->value = 1.0f;
        scene.AddNode(camera);
        // The test's own reference is dropped right after AddNode; the returned pointer stays
        // usable while the scene keeps the node.
        camera->Release();
        // Rebuilt after every added node so the scene's root list matches the nodes it now holds.
        scene.RebuildRootNodes();
        return camera;
    }
    // A mesh with no geometry (it draws nothing) whose rotation, position and scale are keyed.
    static Mesh* AddKeyedMesh(Scene& scene, Mesh* parent = nullptr)
    {
        Mesh* mesh = new Mesh;
        // All nine channels run from 3 at 0 s to 4 at 1 s, so at 1 s the position evaluates to (4,
        // 4, 4), as the camera-less scene test expects, and at 0.5 s to 3.5.
        for (auto* envelope : {mesh->GetRotation(), mesh->GetPosition(), mesh->GetScale()})
            for (unsigned i = 0; i < 3; ++i)
                envelope->SetChannel(i, Curve({{0.0f, 3.0f}, {1.0f, 4.0f}}));
        // The parent is set before AddNode, so the following rebuild sees the child under its
        // parent rather than as a root.
        if (parent != nullptr)
            mesh->SetParent(parent);
        scene.AddNode(mesh);
        mesh->Release();
        scene.RebuildRootNodes();
        return mesh;
    }

    static void Set(Core::Effect& effect, const char* property, const char* value)
    {
        Core::Property* p = effect.GetProperties()->FindProperty(property);
        // ASSERT in a void helper only returns from Set; the calling test carries on, but the
        // failure names the missing property.
        ASSERT_NE(p, nullptr) << property;
        // The value is text parsed by the property, e.g. "1,2,3" for a vector or "0.1,0.2,0.3,0.4"
        // for a colour.
        p->SetValues(value);
    }

    // One frame of effect at its local time.
    void Draw(Core::Effect& effect, float time = 0.5f, float delta = 0.02f)
    {
        // Eval runs before BeginFrame so keyed properties, like the keyed rotation in the first
        // DistObj test, hold their values at time before the frame draws.
        effect.Eval(time, delta);
        effect.BeginFrame(time, delta);
        effect.EndFrame(time, delta);
    }

    Platform::RecordingDevice* Recorder() const { return Platform::RecordingDevice::From(mDevice); }
    DWORD RenderState(D3DRENDERSTATETYPE state) const
    {
        // Starts at 0, so a failed GetRenderState reads as 0 instead of garbage.
        DWORD value = 0;
        mDevice->GetRenderState(state, &value);
        return value;
    }

    Core::RenderDevice mRenderDevice;
    IDirect3DDevice9* mDevice = nullptr;
    Core::ResourceManager mResources;
};

// Reports whether any channel of the envelope still carries a curve; the DistObj test expects
// false for every mesh envelope after one frame.
bool AnyCurve(Core::Envelope<D3DXVECTOR3, 3>& envelope)
{
    return envelope.IsAnimated();
}

// [SECTION] zarvo.distobj ------------------------------------------------------------------------

TEST_F(SceneEffects, DistObjPlacesTheRootMeshesAndDeletesEveryMeshCurve)
{
    Scene& scene = *AddScene(1);
    AddCamera(scene);
    Mesh* root = AddKeyedMesh(scene);
    Mesh* child = AddKeyedMesh(scene, root);
    // A constant position given to the child, to show that the effect leaves non-root values alone
    // even after deleting their curves.
    child->GetPosition()->value = D3DXVECTOR3(5, 6, 7);
    DistObj effect;
    Set(effect, "scene", "1");
    Set(effect, "position", "1,2,3");
    Set(effect, "scale", "2,2,2");
    // The rotation's second channel keyed: 0 at 0 s, 1 at 1 s.
    effect.GetProperties()->FindProperty("rotation")->SetKeyframe(1, Curve({{0.0f, 0.0f}, {1.0f, 1.0f}}));

    // Both meshes start with every channel keyed; one frame must leave only constant values
    // behind.
    Draw(effect, 0.5f);
    for (Mesh* mesh : {root, child}) {
        EXPECT_FALSE(AnyCurve(*mesh->GetRotation()));
        EXPECT_FALSE(AnyCurve(*mesh->GetPosition()));
        EXPECT_FALSE(AnyCurve(*mesh->GetScale()));
    }
    EXPECT_TRUE(VectorNear(root->GetRotation()->value, D3DXVECTOR3(0, 0.5f, 0)));
    EXPECT_TRUE(VectorNear(root->GetPosition()->value, D3DXVECTOR3(1, 2, 3)));
    EXPECT_TRUE(VectorNear(root->GetScale()->value, D3DXVECTOR3(2, 2, 2)));
    // The child keeps the values it had; its world matrix follows the placed root.
    EXPECT_TRUE(VectorNear(child->GetPosition()->value, D3DXVECTOR3(5, 6, 7)));

    // A second frame at 1 s proves the rotation property is still evaluated per frame: y is now 1,
    // while the child's constant position is still (5, 6, 7).
    Draw(effect, 1.0f);
    EXPECT_TRUE(VectorNear(root->GetRotation()->value, D3DXVECTOR3(0, 1, 0)));
    EXPECT_TRUE(VectorNear(child->GetPosition()->value, D3DXVECTOR3(5, 6, 7)));
}

TEST_F(SceneEffects, DistObjGivesItsCameraFixedClipDistancesAndDrawsAtScaledTime)
{
    Scene& scene = *AddScene(1);
    // Two cameras, so "camera" = "1" picks the second one and the first shows what an unselected
    // camera keeps.
    Camera* first = AddCamera(scene);
    Camera* second = AddCamera(scene);
    // The second camera moves along x by one unit per second of scene time.
    second->GetPosition()->SetChannel(0, Curve({{0.0f, 0.0f}, {10.0f, 10.0f}}));
    first->GetNearClip()->value = 0.5f;
    first->GetFarClip()->value = 50.0f;
    DistObj effect;
    Set(effect, "scene", "1");
    Set(effect, "camera", "1");
    Set(effect, "speed", "2");
    Set(effect, "timeoffset", "5");
    // Scene time is local time times speed plus offset: 1 * 2 + 5 = 7, and the x curve from (0, 0)
    // to (10, 10) gives 7 there.
    Draw(effect, 1.0f);
    EXPECT_FLOAT_EQ(scene.GetCurrentCamera()->value, 1.0f);
    // The fixed distances 0.01 and 2048 go only to the selected camera; the first keeps its 0.5
    // and 50.
    EXPECT_FLOAT_EQ(second->GetNearClip()->value, 0.01f);
    EXPECT_FLOAT_EQ(second->GetFarClip()->value, 2048.0f);
    EXPECT_FLOAT_EQ(first->GetNearClip()->value, 0.5f);
    EXPECT_FLOAT_EQ(first->GetFarClip()->value, 50.0f);
    EXPECT_NEAR(second->GetPosition()->value.x, 7.0f, 1e-4f); // 1 s * 2 + 5
}

// [SECTION] zarvo.scene --------------------------------------------------------------------------

TEST_F(SceneEffects, SceneSetsItsCameraClipDistancesAndDrawsAtScaledTime)
{
    Scene& scene = *AddScene(1);
    Camera* camera = AddCamera(scene);
    camera->GetPosition()->SetChannel(0, Curve({{0.0f, 0.0f}, {10.0f, 10.0f}}));
    ZarvoScene effect;
    Set(effect, "scene", "1");
    Set(effect, "clipnear", "0.5");
    Set(effect, "clipfar", "300");
    Set(effect, "speed", "2");
    Set(effect, "timeoffset", "5");
    Draw(effect, 1.0f);
    // No "camera" is set here, so the current camera stays 0, the only camera in the scene.
    EXPECT_FLOAT_EQ(scene.GetCurrentCamera()->value, 0.0f);
    // Unlike DistObj, this effect takes its clip distances from "clipnear" and "clipfar".
    EXPECT_FLOAT_EQ(camera->GetNearClip()->value, 0.5f);
    EXPECT_FLOAT_EQ(camera->GetFarClip()->value, 300.0f);
    EXPECT_NEAR(camera->GetPosition()->value.x, 7.0f, 1e-4f);
}

// Camera 0's third rotation channel turned by pi: once per process, on the first scene drawn.
TEST_F(SceneEffects, OnlyTheSceneDrawnFirstHasItsCameraTurnedAndOnlyOnce)
{
    // Two scenes, each with one camera keyed alike, so only the order of drawing tells them apart.
    Scene* scenes[2] = {AddScene(1), AddScene(2)};
    Camera* cameras[2];
    for (int i = 0; i < 2; ++i) {
        cameras[i] = AddCamera(*scenes[i]);
        cameras[i]->GetRotation()->SetChannel(2, Curve({{0.0f, 0.25f}, {1.0f, 0.5f}}));
        // A one-key curve on channel 0, to show the turn touches channel 2 only.
        cameras[i]->GetRotation()->SetChannel(0, Curve({{0.0f, 0.1f}}));
    }
    ZarvoScene first, second;
    // Scene 2 is drawn first, so its camera, cameras[1], is the one expected to turn.
    Set(first, "scene", "2"); // the second scene is drawn first
    Set(second, "scene", "1");
    // False here because SetUp forgot any earlier turn.
    EXPECT_FALSE(ZarvoScene::IsCameraAdjusted());
    // Three rounds of both effects: had the turn repeated, the keys would carry 3 Pi instead of
    // one, and scene 1 would have turned too.
    for (int frame = 0; frame < 3; ++frame) {
        Draw(first);
        Draw(second);
    }
    EXPECT_TRUE(ZarvoScene::IsCameraAdjusted());
    const Core::Keyframe* turned = cameras[1]->GetRotation()->GetChannel(2);
    EXPECT_FLOAT_EQ(turned->GetKey(0)->GetChannel(), 0.25f + Pi);
    EXPECT_FLOAT_EQ(turned->GetKey(1)->GetChannel(), 0.5f + Pi);
    const Core::Keyframe* kept = cameras[0]->GetRotation()->GetChannel(2);
    EXPECT_FLOAT_EQ(kept->GetKey(0)->GetChannel(), 0.25f);
    EXPECT_FLOAT_EQ(kept->GetKey(1)->GetChannel(), 0.5f);
    // The other channels are not touched.
    EXPECT_FLOAT_EQ(cameras[1]->GetRotation()->GetChannel(0)->GetKey(0)->GetChannel(), 0.1f);
}

TEST_F(SceneEffects, ACameraWithoutThatCurveUsesUpTheTurn)
{
    Scene* plain = AddScene(1);
    // This camera has no channel-2 curve; drawing it first still sets the flag, so the turn is
    // spent without changing anything.
    AddCamera(*plain);
    Scene* keyed = AddScene(2);
    Camera* camera = AddCamera(*keyed);
    camera->GetRotation()->SetChannel(2, Curve({{0.0f, 0.25f}}));
    ZarvoScene first, second;
    Set(first, "scene", "1");
    Set(second, "scene", "2");
    Draw(first);
    EXPECT_TRUE(ZarvoScene::IsCameraAdjusted());
    Draw(second);
    // The keyed camera drawn afterwards keeps 0.25, as the turn is already used up.
    EXPECT_FLOAT_EQ(camera->GetRotation()->GetChannel(2)->GetKey(0)->GetChannel(), 0.25f);
}

TEST_F(SceneEffects, CameraFovMinusOneKeepsTheCamerasAndSixtyRewritesEveryKey)
{
    Scene& scene = *AddScene(1);
    Camera* keyed = AddCamera(scene);
    Camera* plain = AddCamera(scene);
    keyed->GetFieldOfView()->SetChannel(0, Curve({{0.0f, 0.5f}, {1.0f, 0.7f}, {2.0f, 0.9f}}));
    plain->GetFieldOfView()->value = 0.8f;
    ZarvoScene effect;
    Set(effect, "scene", "1");
    // Both cameras are selected in turn with "camerafov" left at its default, which must leave the
    // keyed curve and the plain value untouched.
    for (const char* camera : {"0", "1"}) {
        Set(effect, "camera", camera);
        Draw(effect);
    }
    const Core::Keyframe* keys = keyed->GetFieldOfView()->GetChannel(0);
    EXPECT_FLOAT_EQ(keys->GetKey(0)->GetChannel(), 0.5f);
    EXPECT_FLOAT_EQ(keys->GetKey(2)->GetChannel(), 0.9f);
    EXPECT_FLOAT_EQ(plain->GetFieldOfView()->value, 0.8f);

    const float sixty = Core::DegreesToRadians(60.0f);
    // Now 60 degrees is set, and each selected camera gets DegreesToRadians(60) in every key and
    // in its plain value.
    Set(effect, "camerafov", "60");
    for (const char* camera : {"0", "1"}) {
        Set(effect, "camera", camera);
        Draw(effect);
    }
    // Still three keys: the values are rewritten in place, not replaced by a single key.
    ASSERT_EQ(keys->GetKeyCount(), 3u);
    for (unsigned k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(keys->GetKey(k)->GetChannel(), sixty) << k;
    EXPECT_FLOAT_EQ(plain->GetFieldOfView()->value, sixty);
    // At 1.5 s, between keys 1 and 2, the curve gives sixty, since every key now holds the same
    // value.
    EXPECT_NEAR(keyed->GetFieldOfView()->Eval(1.5f), sixty, 1e-6f);

    // It stays in the scene for the next effect that leaves the field of view alone.
    ZarvoScene later;
    Set(later, "scene", "1");
    Draw(later);
    EXPECT_FLOAT_EQ(keys->GetKey(1)->GetChannel(), sixty);
}

TEST_F(SceneEffects, SceneSwitchesReachTheScene)
{
    Scene& scene = *AddScene(1);
    AddCamera(scene);
    ZarvoScene effect;
    Set(effect, "scene", "1");
    Set(effect, "lighting", "0");
    Set(effect, "frustum", "0");
    Set(effect, "zbuffer", "0");
    Set(effect, "shadows", "1");
    Set(effect, "shadowcolor", "0.1,0.2,0.3,0.4");
    Set(effect, "reflections", "1");
    Set(effect, "reflectionheight", "2.5");
    Draw(effect);
    EXPECT_FALSE(scene.IsLightingEnabled());
    EXPECT_FALSE(scene.IsFrustumEnabled());
    EXPECT_FALSE(scene.IsZBufferEnabled());
    EXPECT_TRUE(scene.IsShadowVolumeEnabled());
    EXPECT_TRUE(scene.IsReflectionEnabled());
    EXPECT_FLOAT_EQ(scene.GetReflectionHeight(), 2.5f);
    const D3DXCOLOR shadow = scene.GetShadowColor()->value;
    EXPECT_FLOAT_EQ(shadow.r, 0.1f);
    EXPECT_FLOAT_EQ(shadow.g, 0.2f);
    EXPECT_FLOAT_EQ(shadow.b, 0.3f);
    EXPECT_FLOAT_EQ(shadow.a, 0.4f);

    // Shadows off leave the colour as it was.
    Set(effect, "lighting", "1");
    Set(effect, "frustum", "1");
    Set(effect, "zbuffer", "1");
    Set(effect, "shadows", "0");
    Set(effect, "shadowcolor", "1,1,1,1");
    Set(effect, "reflections", "0");
    Draw(effect);
    EXPECT_TRUE(scene.IsLightingEnabled());
    EXPECT_TRUE(scene.IsFrustumEnabled());
    EXPECT_TRUE(scene.IsZBufferEnabled());
    EXPECT_FALSE(scene.IsShadowVolumeEnabled());
    EXPECT_FALSE(scene.IsReflectionEnabled());
    EXPECT_FLOAT_EQ(scene.GetShadowColor()->value.r, 0.1f);
}

// [SECTION] Both ---------------------------------------------------------------------------------

// "wireframed" draws the scene as wire frame and leaves the fill mode solid; blending and the
// stencil are off while the scene draws.
TEST_F(SceneEffects, BothDrawWireFrameOnRequestAndLeaveTheFillModeSolid)
{
    Scene& scene = *AddScene(1);
    AddCamera(scene);
    DistObj distObj;
    ZarvoScene zarvoScene;
    // Both effects go through one loop as Core::Effect pointers; SCOPED_TRACE names the one under
    // test in any failure.
    for (Core::Effect* effect : {static_cast<Core::Effect*>(&distObj), static_cast<Core::Effect*>(&zarvoScene)}) {
        SCOPED_TRACE(effect->GetDesc());
        Set(*effect, "scene", "1");
        Set(*effect, "wireframed", "1");
        // Blending and stencil are turned on beforehand, so the recorder has to show the effect
        // switching them off itself.
        mDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        mDevice->SetRenderState(D3DRS_STENCILENABLE, TRUE);
        Recorder()->ClearCalls();
        Draw(*effect);
        // Render state 8 is the fill mode; 2 is wire frame and 3 solid, and the solid call is
        // searched for only after the wire call.
        const long wire = Recorder()->Find("SetRenderState(8, 2)");
        const long solid = Recorder()->Find("SetRenderState(8, 3)", size_t(wire + 1));
        ASSERT_GE(wire, 0);
        EXPECT_GT(solid, wire);
        // States 27 (alpha blending) and 52 (stencil) must both be set to 0 between the wire and
        // solid calls.
        for (const char* call : {"SetRenderState(27, 0)", "SetRenderState(52, 0)"}) {
            const long at = Recorder()->Find(call, size_t(wire));
            EXPECT_GT(at, wire) << call;
            EXPECT_LT(at, solid) << call;
        }
        // Read back from the device: whatever was recorded, the mode left behind is solid.
        EXPECT_EQ(RenderState(D3DRS_FILLMODE), DWORD(D3DFILL_SOLID));

        Set(*effect, "wireframed", "0");
        Recorder()->ClearCalls();
        Draw(*effect);
        // With "wireframed" off no wire-frame call is made at all, and the fill mode is still
        // solid.
        EXPECT_EQ(Recorder()->Count("SetRenderState(8, 2)"), 0u);
        EXPECT_EQ(RenderState(D3DRS_FILLMODE), DWORD(D3DFILL_SOLID));
    }
}

TEST_F(SceneEffects, WithoutASceneOnlyTheNestedEffectsRun)
{
    DistObj distObj;
    ZarvoScene zarvoScene;
    for (Core::Effect* effect : {static_cast<Core::Effect*>(&distObj), static_cast<Core::Effect*>(&zarvoScene)}) {
        SCOPED_TRACE(effect->GetDesc());
        auto* nested = new CountingEffect;
        // Each effect gets its own nested counter, checked after one frame of its parent.
        effect->AddEffect(nested);
        // No resource has id 7; the effect then only runs its nested effects, making no
        // render-state calls.
        Set(*effect, "scene", "7"); // no resource has that id
        Recorder()->ClearCalls();
        Draw(*effect);
        EXPECT_EQ(nested->frames, 1);
        EXPECT_EQ(Recorder()->Count("SetRenderState"), 0u);
    }
    // Drawing without a scene does not use up the camera turn.
    EXPECT_FALSE(ZarvoScene::IsCameraAdjusted());
}

// A camera index the scene lacks: the current camera is still set (the scene then draws
// nothing), but no camera's clip distances or field of view change.
TEST_F(SceneEffects, CamerasTheSceneLacksAreSelectedButNotTouched)
{
    Scene& scene = *AddScene(1);
    // Only indices 0 and 1 exist; every case below names a camera past them.
    Camera* cameras[2] = {AddCamera(scene), AddCamera(scene)};
    for (Camera* camera : cameras) {
        camera->GetNearClip()->value = 0.25f;
        camera->GetFarClip()->value = 25.0f;
        camera->GetFieldOfView()->value = 0.75f;
    }
    // Rows: "camera", the current-camera value it gives (as an unsigned number).
    const struct {
        const char* camera;
        float current;
    } cases[] = {
        {"2", 2.0f},
        {"1000", 1000.0f},
        {"-1", float(UINT_MAX)},
        {"-2147483648", 2147483648.0f},
        {"2147483647", float(INT_MAX)},
    };
    DistObj distObj;
    ZarvoScene zarvoScene;
    // Set only on ZarvoScene, so a field of view that changed despite the missing camera would
    // show as something other than 0.75.
    Set(zarvoScene, "camerafov", "90");
    for (Core::Effect* effect : {static_cast<Core::Effect*>(&distObj), static_cast<Core::Effect*>(&zarvoScene)}) {
        Set(*effect, "scene", "1");
        for (const auto& row : cases) {
            SCOPED_TRACE(::testing::Message() << effect->GetDesc() << " camera " << row.camera);
            Set(*effect, "camera", row.camera);
            Recorder()->ClearCalls();
            Draw(*effect);
            EXPECT_FLOAT_EQ(scene.GetCurrentCamera()->value, row.current);
            // The index is stored as the current camera, yet no camera is selected, so nothing is
            // drawn through one and no SetTransform is recorded.
            EXPECT_EQ(scene.GetSelectedCamera(), nullptr);
            EXPECT_EQ(Recorder()->Count("SetTransform"), 0u); // nothing drawn through a camera
            for (Camera* camera : cameras) {
                EXPECT_FLOAT_EQ(camera->GetNearClip()->value, 0.25f);
                EXPECT_FLOAT_EQ(camera->GetFarClip()->value, 25.0f);
                EXPECT_FLOAT_EQ(camera->GetFieldOfView()->value, 0.75f);
            }
            EXPECT_EQ(RenderState(D3DRS_FILLMODE), DWORD(D3DFILL_SOLID));
        }
    }
}

TEST_F(SceneEffects, ASceneWithoutCamerasIsAnimatedAndTurnsNothing)
{
    Scene& scene = *AddScene(1);
    // Only a keyed mesh, no camera at all.
    Mesh* mesh = AddKeyedMesh(scene);
    ZarvoScene zarvoScene;
    Set(zarvoScene, "scene", "1");
    Set(zarvoScene, "camerafov", "45");
    // The turn is still used up, and at 1 s the mesh's position curve gives (4, 4, 4): the scene
    // animates without a camera.
    Draw(zarvoScene, 1.0f);
    EXPECT_TRUE(ZarvoScene::IsCameraAdjusted());
    EXPECT_TRUE(VectorNear(mesh->GetPosition()->value, D3DXVECTOR3(4, 4, 4))); // animated to 1 s
    EXPECT_FLOAT_EQ(scene.GetCurrentCamera()->value, 0.0f);

    // DistObj then places the same root mesh at (9, 9, 9), also without a camera, at its default
    // time of 0.5 s.
    DistObj distObj;
    Set(distObj, "scene", "1");
    Set(distObj, "position", "9,9,9");
    Draw(distObj);
    EXPECT_TRUE(VectorNear(mesh->GetPosition()->value, D3DXVECTOR3(9, 9, 9)));
}

} // namespace
} // namespace Kestrivane::ZarvoFx::Test

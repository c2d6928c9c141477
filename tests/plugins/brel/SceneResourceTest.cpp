// The scene, sky box and sky dome resources on llvmpipe (offscreen, 64 x 64): what each file kind
// loads into, the failures that leave a resource without data (one log line naming the file),
// device loss, and frames of "brel.renderscene"
// through the loaded scenes and skies, read back.
#include "tests/plugins/brel/BrelTestSupport.h"

#include "core/base/Log.h"
#include "plugins/brel/ImageResource.h"
#include "plugins/brel/RenderScene.h"
#include "plugins/brel/SceneResource.h"
#include "scene/Camera.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "scene/SkyBox.h"
#include "scene/SkyDome.h"
#include "tests/core/base/TempFolder.h"
#include "tests/core/device/DeviceTestSupport.h"
#include "tools/scenefixtures/SceneFixtures.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace Kestrivane::BrelFx::Test {
namespace {

namespace Fixtures = SceneFixtures;
constexpr float Pi = 3.14159265f;

void SetProperty(Core::Plugin& plugin, const char* name, const std::string& value)
{
    Core::Property* property = plugin.GetProperties()->FindProperty(name);
    ASSERT_NE(property, nullptr) << name;
    property->SetValues(value.c_str());
}

unsigned RefCount(IDirect3DBaseTexture9* object)
{
    object->AddRef();
    return object->Release();
}

class SceneResources : public BrelRenderTest {
protected:
    void SetUp() override
    {
        BrelRenderTest::SetUp();
        ASSERT_TRUE(Fixtures::WriteAll(mFolder.Path("")));
    }

    // A resource of the given class with its properties set, imported; the import's result in ok.
    template <class T>
    T* Make(std::initializer_list<std::pair<const char*, std::string>> properties, unsigned id, bool* ok)
    {
        auto* resource = new T;
        for (const auto& [name, value] : properties)
            SetProperty(*resource, name, value);
        resource->SetResourceId(id);
        mResources.AddResource(resource);
        *ok = resource->Import();
        return resource;
    }

    LoadSkyBox* MakeSkyBox(unsigned id, bool* ok, const std::string& missing = "")
    {
        auto* box = new LoadSkyBox;
        const char* faces[6] = {"left", "right", "up", "down", "front", "back"};
        for (unsigned i = 0; i < 6; ++i)
            SetProperty(*box, faces[i], faces[i] == missing ? mFolder.Path("none.tga") : mFolder.Path(Fixtures::SkyFaceFiles[i]));
        SetProperty(*box, "quality", "1");
        box->SetResourceId(id);
        mResources.AddResource(box);
        *ok = box->Import();
        return box;
    }

    // The lines logged while fn runs.
    template <class Fn>
    std::string Logged(Fn fn)
    {
        Core::Test::CapturedLog captured;
        fn();
        return captured.Body();
    }

    // One frame cleared to background (colour and depth), each effect drawn at time t.
    std::vector<uint32_t> SceneFrame(std::initializer_list<Core::Effect*> effects, uint32_t background, float time = 0.0f)
    {
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, background, 1.0f, 0);
        mDevice->BeginScene();
        for (Core::Effect* effect : effects) {
            effect->Eval(time, 0.0f);
            effect->BeginFrame(time, 0.0f);
            effect->EndFrame(time, 0.0f);
        }
        mDevice->EndScene();
        return ReadBack();
    }

    TempFolder mFolder;
};

TEST_F(SceneResources, SceneFilesLoadByTheirExtensionInAnyCase)
{
    std::filesystem::copy_file(mFolder.Path("tri.q3d"), mFolder.Path("upper.Q3D"));
    std::filesystem::copy_file(mFolder.Path("tri.lws"), mFolder.Path("upper.LWS"));
    for (const char* name : {"tri.q3d", "upper.Q3D", "tri.lws", "upper.LWS"}) {
        bool ok = false;
        LoadScene* resource = Make<LoadScene>({{"filename", mFolder.Path(name)}, {"quality", "1"}}, 1, &ok);
        ASSERT_TRUE(ok) << name;
        auto* data = static_cast<SceneResource*>(resource->GetResourceData());
        ASSERT_NE(data, nullptr) << name;
        ASSERT_NE(data->GetScene(), nullptr);
        EXPECT_EQ(data->GetScene()->GetCameraCount(), 1u) << name;
        EXPECT_EQ(data->GetScene()->GetMeshCount(), 1u) << name;
        mResources.RemoveAllResources();
    }
}

// Another extension, a file that does not open or no converted scene: the import succeeds
// (start-up goes on), the resource has no data, and the log names the file and the reason.
TEST_F(SceneResources, SceneFailuresLeaveNoDataWithTheFileNamedInTheLog)
{
    mFolder.Write("scene.obj", "o cube\n");
    mFolder.Write("garbage.q3d", "this is no compressed block");
    mFolder.Write("empty.q3d", "");
    mFolder.Write("garbage.lws", "LWSC\n1\nno scene of a version read here\n");
    mFolder.Write("lwsc.lws", "LWSC\n");
    mFolder.Write("notlws.lws", "hello\n3\n");
    mFolder.Write("empty.lws", "");
    std::filesystem::create_directory(mFolder.Path("folder.q3d"));
    std::filesystem::create_directory(mFolder.Path("folder.lws"));
    // Rows: file, what the log line says besides its name: which part of the file failed.
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"scene.obj", "neither .lws nor .q3d"},
        {"noext", "neither .lws nor .q3d"},
        {"missing.q3d", "Unable to open scene '%s': the file does not open: No such file or directory"},
        {"folder.q3d", "Unable to open scene '%s': the file does not open: Is a directory"},
        {"garbage.q3d", "Unable to open scene '%s': its compressed block does not unpack (damaged or cut short)"},
        {"empty.q3d", "Unable to open scene '%s': the file is shorter than the 12-byte header of its compressed block"},
        {"missing.lws", "Unable to open scene '%s': the file does not open: No such file or directory"},
        {"folder.lws", "Unable to open scene '%s': the file does not open: Is a directory"},
        {"empty.lws", "Unable to open scene '%s': the file is empty"},
        {"garbage.lws", "Unable to open scene '%s': version '1' is not supported (versions 3 to 5 are)"},
        {"lwsc.lws", "Unable to open scene '%s': it has no version line after \"LWSC\""},
        {"notlws.lws", "Unable to open scene '%s': its first line is not \"LWSC\": no LightWave scene"},
    };
    for (const auto& c : cases) {
        bool ok = false;
        LoadScene* resource = nullptr;
        const std::string log = Logged([&] { resource = Make<LoadScene>({{"filename", mFolder.Path(c.file)}}, 1, &ok); });
        EXPECT_TRUE(ok) << c.file;
        EXPECT_EQ(resource->GetResourceData(), nullptr) << c.file;
        EXPECT_NE(log.find(mFolder.Path(c.file)), std::string::npos) << c.file << ": " << log;
        char line[1024];
        std::snprintf(line, sizeof line, c.reason, mFolder.Path(c.file).c_str());
        EXPECT_NE(log.find(line), std::string::npos) << c.file << ": " << log;
        mResources.RemoveAllResources();
    }
    // A failed import after a good one leaves no data behind.
    bool ok = false;
    LoadScene* resource = Make<LoadScene>({{"filename", mFolder.Path("tri.q3d")}}, 1, &ok);
    ASSERT_TRUE(ok);
    SetProperty(*resource, "filename", mFolder.Path("scene.obj"));
    EXPECT_TRUE(resource->Import());
    EXPECT_EQ(resource->GetResourceData(), nullptr);
}

TEST_F(SceneResources, SkyBoxHoldsTheSixFacesInTheirPlanes)
{
    bool ok = false;
    LoadSkyBox* resource = MakeSkyBox(1, &ok);
    ASSERT_TRUE(ok);
    auto* data = static_cast<SkyBoxResource*>(resource->GetResourceData());
    ASSERT_NE(data, nullptr);
    for (unsigned i = 0; i < 6; ++i) {
        IDirect3DBaseTexture9* cached = Core::TextureManager::FindTexture(mFolder.Path(Fixtures::SkyFaceFiles[i]).c_str());
        ASSERT_NE(cached, nullptr) << i;
        EXPECT_EQ(data->GetSkyBox()->GetTexture(Vaskelorn::SkyPlane(i)), cached) << i;
        // The texture cache's reference and the sky box's.
        EXPECT_EQ(RefCount(cached), 2u) << i;
    }
}

TEST_F(SceneResources, AMissingDownFaceLeavesNoDataAndReleasesTheFacesLoadedBeforeIt)
{
    bool ok = false;
    LoadSkyBox* resource = nullptr;
    const std::string log = Logged([&] { resource = MakeSkyBox(1, &ok, "down"); });
    EXPECT_TRUE(ok) << "start-up goes on";
    EXPECT_EQ(resource->GetResourceData(), nullptr);
    EXPECT_NE(log.find(mFolder.Path("none.tga")), std::string::npos) << log;
    EXPECT_NE(log.find("down"), std::string::npos) << log;
    // Left, right and up were loaded: only the texture cache holds them now.
    for (unsigned i = 0; i < 3; ++i) {
        IDirect3DBaseTexture9* cached = Core::TextureManager::FindTexture(mFolder.Path(Fixtures::SkyFaceFiles[i]).c_str());
        ASSERT_NE(cached, nullptr) << i;
        EXPECT_EQ(RefCount(cached), 1u) << i;
    }
    EXPECT_EQ(Core::TextureManager::FindTexture(mFolder.Path(Fixtures::SkyFaceFiles[4]).c_str()), nullptr)
        << "no face is loaded after the failed one";
}

TEST_F(SceneResources, SkyDomeBuildsItsDomeWithTheImage)
{
    bool ok = false;
    LoadSkyDome* resource = Make<LoadSkyDome>({{"image", mFolder.Path("skydome.tga")}, {"radius", "50"}}, 1, &ok);
    ASSERT_TRUE(ok);
    auto* data = static_cast<SkyDomeResource*>(resource->GetResourceData());
    ASSERT_NE(data, nullptr);
    Vaskelorn::SkyDome* dome = data->GetSkyDome();
    EXPECT_GT(dome->GetVertexCount(), 0u);
    EXPECT_NE(dome->GetTexture(), nullptr);
    EXPECT_EQ(dome->GetTexture(), Core::TextureManager::FindTexture(mFolder.Path("skydome.tga").c_str()));

    const std::string log = Logged([&] {
        SetProperty(*resource, "image", mFolder.Path("nodome.tga"));
        ok = resource->Import();
    });
    EXPECT_TRUE(ok) << "start-up goes on";
    EXPECT_EQ(resource->GetResourceData(), nullptr);
    EXPECT_NE(log.find(mFolder.Path("nodome.tga")), std::string::npos) << log;
}

// Default-pool buffers (the scene's shadow quad, the shared sky-box cube, the dome) must go
// before a reset can succeed and come back after it.
TEST_F(SceneResources, DeviceLossReachesSceneSkyBoxAndSkyDome)
{
    bool ok = false;
    Make<LoadScene>({{"filename", mFolder.Path("tri.q3d")}}, 1, &ok);
    ASSERT_TRUE(ok);
    MakeSkyBox(2, &ok);
    ASSERT_TRUE(ok);
    LoadSkyDome* dome = Make<LoadSkyDome>({{"image", mFolder.Path("skydome.tga")}}, 3, &ok);
    ASSERT_TRUE(ok);
    // Resources without data pass loss and reset on without failing.
    LoadScene empty;
    LoadSkyBox emptyBox;
    LoadSkyDome emptyDome;

    mResources.OnLostDeviceBegin();
    empty.OnLostDeviceBegin();
    emptyBox.OnLostDeviceBegin();
    emptyDome.OnLostDeviceBegin();
    EXPECT_EQ(Vaskelorn::SkyBox::GetSharedVertexBuffer(), nullptr);
    D3DPRESENT_PARAMETERS params = spRenderDevice->GetPresentParams();
    ASSERT_TRUE(spRenderDevice->Reset(&params)) << "a default-pool buffer was left alive";
    EXPECT_TRUE(mResources.OnLostDeviceEnd());
    EXPECT_TRUE(empty.OnLostDeviceEnd());
    EXPECT_TRUE(emptyBox.OnLostDeviceEnd());
    EXPECT_TRUE(emptyDome.OnLostDeviceEnd());
    EXPECT_NE(Vaskelorn::SkyBox::GetSharedVertexBuffer(), nullptr);
    EXPECT_NE(static_cast<SkyDomeResource*>(dome->GetResourceData())->GetSkyDome()->GetVertexBuffer(), nullptr);
}

// A scene whose shadow quad cannot be made again fails its reset; the image resource after it
// is still rebuilt.
TEST_F(SceneResources, AFailingSceneResetDoesNotStopTheResourcesAfterIt)
{
    bool ok = false;
    Make<LoadScene>({{"filename", mFolder.Path("tri.q3d")}}, 1, &ok);
    ASSERT_TRUE(ok);
    CreateScreen* screen = Make<CreateScreen>({{"width", "32"}, {"height", "16"}}, 2, &ok);
    ASSERT_TRUE(ok);

    mResources.OnLostDeviceBegin();
    ASSERT_EQ(screen->GetResourceData(), nullptr);
    D3DPRESENT_PARAMETERS params = spRenderDevice->GetPresentParams();
    ASSERT_TRUE(spRenderDevice->Reset(&params));
    Platform::GpuFailResourceCreation(1); // the scene's shadow quad, the first thing made
    EXPECT_FALSE(mResources.OnLostDeviceEnd());
    Platform::GpuClearFaults();
    auto* data = static_cast<ImageResource*>(screen->GetResourceData());
    ASSERT_NE(data, nullptr) << "the screen after the failing scene was not rebuilt";
    EXPECT_EQ(data->GetWidth(), 32u);
    EXPECT_EQ(data->GetHeight(), 16u);
}

// Frames ------------------------------------------------------------------------------------------

class SceneFrames : public SceneResources {
protected:
    void SetUp() override
    {
        SceneResources::SetUp();
        bool ok = false;
        Make<LoadScene>({{"filename", mFolder.Path("tri.q3d")}, {"quality", "1"}}, 1, &ok);
        ASSERT_TRUE(ok);
        SetProperty(mEffect, "scene", "1");
        SetProperty(mEffect, "lighting", "0");
    }

    Vaskelorn::Scene* GetScene()
    {
        return static_cast<SceneResource*>(mResources.FindResourceA(1)->GetResourceData())->GetScene();
    }

    RenderScene mEffect;
};

TEST_F(SceneFrames, TheTriangleCoversTheCentreAndWireFrameShowsTheBackground)
{
    const uint32_t background = Argb(0, 0, 80);
    std::vector<uint32_t> pixels = SceneFrame({&mEffect}, background);
    EXPECT_TRUE(RgbNear(At(pixels, 32, 32), Fixtures::TriangleColour, 8));
    EXPECT_TRUE(RgbNear(At(pixels, 2, 2), background)) << "above the triangle's left edge";

    SetProperty(mEffect, "wireframed", "1");
    pixels = SceneFrame({&mEffect}, background);
    EXPECT_TRUE(RgbNear(At(pixels, 32, 32), background)) << "inside the outline";
    DWORD fill = 0;
    mDevice->GetRenderState(D3DRS_FILLMODE, &fill);
    EXPECT_EQ(fill, DWORD(D3DFILL_SOLID)) << "solid again for the next effect";
    // Some pixels of the outline are drawn.
    unsigned drawn = 0;
    for (uint32_t pixel : pixels)
        drawn += RgbNear(pixel, Fixtures::TriangleColour, 24) ? 1 : 0;
    EXPECT_GT(drawn, 20u);
    EXPECT_LT(drawn, 64u * 64u / 4u);
}

// The camera's keyed field of view widens from 0.6 to 1.2 radians over 2 s; "camerafov" 90
// rewrites its keys, so this frame and a later one of an effect with "camerafov" -1 both look
// through 90 degrees.
TEST_F(SceneFrames, CameraFovWidensTheViewAndTheSceneKeepsIt)
{
    const uint32_t background = Argb(0, 0, 0);
    // The apex at y = 3 is outside the frame at 0.6 radians (tan 0.3 x 5 = 1.55 high) and inside
    // at 90 degrees (5 high): the pixel just below the apex is lit only with the wide view.
    const unsigned apexX = 32, apexY = unsigned(32 - 32 * (2.9f / 5.0f));
    std::vector<uint32_t> pixels = SceneFrame({&mEffect}, background);
    EXPECT_TRUE(RgbNear(At(pixels, apexX, 1), Fixtures::TriangleColour, 8)) << "the narrow view is filled to the top";
    SetProperty(mEffect, "camerafov", "90");
    pixels = SceneFrame({&mEffect}, background);
    EXPECT_TRUE(RgbNear(At(pixels, apexX, apexY), Fixtures::TriangleColour, 8));
    EXPECT_TRUE(RgbNear(At(pixels, apexX, 2), background)) << "above the apex";
    Core::Keyframe* keys = GetScene()->GetCamera(0)->GetFieldOfView()->GetChannel(0);
    ASSERT_NE(keys, nullptr);
    EXPECT_FLOAT_EQ(keys->GetKey(0)->GetChannel(), Pi / 2);
    EXPECT_FLOAT_EQ(keys->GetKey(1)->GetChannel(), Pi / 2);

    RenderScene later;
    SetProperty(later, "scene", "1");
    SetProperty(later, "lighting", "0");
    pixels = SceneFrame({&later}, background, 1.0f);
    EXPECT_TRUE(RgbNear(At(pixels, apexX, apexY), Fixtures::TriangleColour, 8)) << "still the wide view";
    EXPECT_TRUE(RgbNear(At(pixels, apexX, 2), background)) << "above the apex, still the wide view";
}

// Looking through a camera that turns to each of the six directions, the sky box shows the face
// of that direction: its colour left and right of the letter in the middle (90 degrees show the
// whole face).
TEST_F(SceneFrames, EachSkyBoxFaceLiesInItsDirection)
{
    bool ok = false;
    MakeSkyBox(2, &ok);
    ASSERT_TRUE(ok);
    SetProperty(mEffect, "skybox", "2");
    SetProperty(mEffect, "skyboxfov", "90");
    SetProperty(mEffect, "skyboxaspectratio", "1");
    SetProperty(mEffect, "skyboxposition", "0,0,0");
    // Rows: the face, the camera's rotation (x, y) that looks that way.
    const struct {
        unsigned face;
        float x, y;
    } cases[] = {
        {0, 0, -Pi / 2}, {1, 0, Pi / 2}, {2, -Pi / 2, 0}, {3, Pi / 2, 0}, {4, 0, 0}, {5, 0, Pi},
    };
    Vaskelorn::Camera* camera = GetScene()->GetCamera(0);
    // The camera's own target would turn it back to the triangle; the scene is turned away from
    // it by moving the triangle far behind the eye.
    camera->SetTarget(nullptr);
    camera->GetPosition()->value = D3DXVECTOR3(0, 0, 0);
    GetScene()->GetMesh(0)->GetPosition()->value = D3DXVECTOR3(0, 0, -1000);
    for (const auto& c : cases) {
        camera->GetRotation()->value = D3DXVECTOR3(c.x, c.y, 0);
        const std::vector<uint32_t> pixels = SceneFrame({&mEffect}, Argb(0, 0, 0));
        for (unsigned x : {6u, 57u})
            EXPECT_TRUE(RgbNear(At(pixels, x, 32), Fixtures::SkyFaceColours[c.face], 12))
                << Fixtures::SkyFaceFiles[c.face] << " at " << x;
    }
    EXPECT_EQ(GetScene()->GetSkyBox(), nullptr) << "detached after drawing";
}

TEST_F(SceneFrames, SkyDomeIsDrawnAroundTheCameraAndDetachedAfterwards)
{
    bool ok = false;
    Make<LoadSkyDome>({{"image", mFolder.Path("skydome.tga")}, {"radius", "100"}, {"quality", "1"}}, 3, &ok);
    ASSERT_TRUE(ok);
    SetProperty(mEffect, "skydome", "3");
    Vaskelorn::Camera* camera = GetScene()->GetCamera(0);
    camera->SetTarget(nullptr);
    camera->GetRotation()->value = D3DXVECTOR3(-0.6f, 0, 0); // upwards, away from the triangle
    const std::vector<uint32_t> pixels = SceneFrame({&mEffect}, Argb(0, 0, 0));
    const Rgba sky = Unpack(At(pixels, 32, 10));
    EXPECT_GT(sky.r + sky.g + sky.b, 150) << std::hex << At(pixels, 32, 10);
    EXPECT_EQ(GetScene()->GetSkyDome(), nullptr);
}

// The LightWave triangle through its camera, whose zoom factor is keyed: the triangle covers the
// centre and, through the keyed zoom's narrow view, the middle of the top row; "camerafov" 120
// rewrites the keys and widens the view until the apex lies inside the frame.
TEST_F(SceneResources, LightWaveSceneDrawsThroughItsKeyedCamera)
{
    bool ok = false;
    LoadScene* resource = Make<LoadScene>({{"filename", mFolder.Path("tri.lws")}, {"quality", "1"}}, 1, &ok);
    ASSERT_TRUE(ok);
    Vaskelorn::Scene* scene = static_cast<SceneResource*>(resource->GetResourceData())->GetScene();
    ASSERT_EQ(scene->GetCameraCount(), 1u);
    ASSERT_EQ(scene->GetMeshCount(), 1u) << "tri.lwo is found beside the scene";
    Core::Keyframe* keys = scene->GetCamera(0)->GetFieldOfView()->GetChannel(0);
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(keys->GetKeyCount(), 2u);
    const float fov0 = 2.0f * std::atan(1.0f / Fixtures::ZoomKeys[0]);
    EXPECT_NEAR(keys->GetKey(0)->GetChannel(), fov0, 1e-4f);

    RenderScene effect;
    SetProperty(effect, "scene", "1");
    SetProperty(effect, "lighting", "0");
    const uint32_t background = Argb(0, 0, 80);
    std::vector<uint32_t> pixels = SceneFrame({&effect}, background);
    // Unlit, the object's surface shows the vertex colour; the triangle covers the centre and
    // leaves the corners to the background.
    const uint32_t triangle = At(pixels, 32, 32);
    EXPECT_FALSE(RgbNear(triangle, background, 24)) << std::hex << triangle;
    EXPECT_TRUE(RgbNear(At(pixels, 1, 1), background)) << std::hex << At(pixels, 1, 1);
    EXPECT_TRUE(RgbNear(At(pixels, 32, 1), triangle, 8)) << "the narrow view is filled to the top";

    // Lit, the surface shows its colour: the luminosity (1) under the ambient light (0.25) and
    // the diffuse (1) under the light shining straight at it, clamped at full red.
    SetProperty(effect, "lighting", "1");
    pixels = SceneFrame({&effect}, background);
    auto lit = [](unsigned shift) {
        const float c = float((Fixtures::TriangleColour >> shift) & 0xFF) / 255.0f;
        return unsigned(std::fmin(1.0f, c * 1.25f) * 255.0f + 0.5f);
    };
    EXPECT_TRUE(RgbNear(At(pixels, 32, 32), Argb(int(lit(16)), int(lit(8)), int(lit(0))), 8)) << std::hex << At(pixels, 32, 32);
    SetProperty(effect, "lighting", "0");

    // At 120 degrees the frame is 5 tan 60 = 8.66 units high: the apex (y 3) lies about 11 pixels
    // above the centre, and the top row shows the background.
    SetProperty(effect, "camerafov", "120");
    pixels = SceneFrame({&effect}, background);
    EXPECT_TRUE(RgbNear(At(pixels, 32, 32), triangle, 8));
    EXPECT_TRUE(RgbNear(At(pixels, 32, 2), background)) << std::hex << At(pixels, 32, 2);
    EXPECT_NEAR(keys->GetKey(0)->GetChannel(), 120.0f * Pi / 180.0f, 1e-4f);
    EXPECT_NEAR(keys->GetKey(1)->GetChannel(), 120.0f * Pi / 180.0f, 1e-4f);
}

// The LightWave scenes of assimp's test models, read in place: each of the versions read (3 to
// 5) loads and draws its cube, the older syntax leaves the resource without data (the sanitizer
// build runs them too).
TEST_F(SceneResources, AssimpTestModelScenesLoadAndDraw)
{
    const std::filesystem::path models = "/usr/share/assimp/models/LWS";
    if (!std::filesystem::is_directory(models))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    unsigned scenes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(models)) {
        if (entry.path().extension() != ".lws")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path());
        std::string magic, version;
        std::getline(in, magic);
        std::getline(in, version);
        const bool readable = std::atoi(version.c_str()) >= 3;
        bool ok = false;
        LoadScene* resource = Make<LoadScene>({{"filename", entry.path().string()}}, 1, &ok);
        ASSERT_TRUE(ok) << "version " << version;
        auto* data = static_cast<SceneResource*>(resource->GetResourceData());
        ASSERT_EQ(data != nullptr, readable) << "version " << version;
        if (data != nullptr) {
            EXPECT_GE(data->GetScene()->GetMeshCount(), 1u) << "simple_cube.lwo is found beside the scene";
            // The cube shows in a frame: some pixel of one of the two differs from the background.
            RenderScene effect;
            SetProperty(effect, "scene", "1");
            unsigned drawn = 0;
            for (float time : {0.5f, 1.5f})
                for (uint32_t pixel : SceneFrame({&effect}, Argb(0, 0, 0), time))
                    drawn += RgbNear(pixel, Argb(0, 0, 0), 8) ? 0 : 1;
            EXPECT_GT(drawn, 0u);
        }
        mResources.RemoveAllResources();
        ++scenes;
    }
    EXPECT_GT(scenes, 0u) << "no .lws file in " << models;
}

} // namespace
} // namespace Kestrivane::BrelFx::Test

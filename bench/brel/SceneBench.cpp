// The demo's scene (tools/scenefixtures: a lit, textured, turning cube over a floor) at 640 x 480
// offscreen on llvmpipe, drawn through "brel.renderscene" and, beside it, by the minimal loop
// that calls Scene::Render directly on the same scene (switches and camera set once). With and
// without the demo's sky box. Every frame is cleared, drawn and presented; the effect's time over
// its loop's is its overhead. Half a second of warm-up first, so that llvmpipe's program compiles
// are not counted in either. Files are written into a fresh temporary folder.
#include "core/application/Resource.h"
#include "core/device/RenderDevice.h"
#include "core/device/TextureManager.h"
#include "plugins/brel/RenderScene.h"
#include "plugins/brel/SceneResource.h"
#include "scene/Scene.h"
#include "scene/SkyBox.h"
#include "tests/core/base/TempFolder.h"
#include "tools/scenefixtures/SceneFixtures.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace Kestrivane;
using namespace Kestrivane::BrelFx;

constexpr unsigned Width = 640, Height = 480;
constexpr float Step = 1.0f / 60.0f;

void Set(Core::Plugin& plugin, const char* property, const std::string& value)
{
    plugin.GetProperties()->FindProperty(property)->SetValues(value.c_str());
}

// The device and the demo's scene (id 1) and sky box (id 2), loaded by their resources.
class Stage {
public:
    bool Open()
    {
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
        Core::RenderMode mode;
        mode.Width = Width;
        mode.Height = Height;
        if (!mRenderDevice.Open(mode, "Scene bench", nullptr) || !SceneFixtures::WriteAll(mFolder.Path("")))
            return false;
        mDevice = mRenderDevice.GetDirect3DDevice();
        Core::ResourceManager::SetActive(&mResources);

        auto* scene = new LoadScene;
        Set(*scene, "filename", mFolder.Path("demo.q3d"));
        Set(*scene, "quality", "1");
        scene->SetResourceId(1);
        mResources.AddResource(scene);
        auto* sky = new LoadSkyBox;
        const char* faces[6] = {"left", "right", "up", "down", "front", "back"};
        for (unsigned i = 0; i < 6; ++i)
            Set(*sky, faces[i], mFolder.Path(SceneFixtures::SkyFaceFiles[i]));
        Set(*sky, "quality", "1");
        sky->SetResourceId(2);
        mResources.AddResource(sky);
        return scene->Import() && sky->Import();
    }
    ~Stage()
    {
        Core::ResourceManager::SetActive(nullptr);
        mResources.RemoveAllResources();
        Core::TextureManager::ReleaseAllTextures();
    }

    Vaskelorn::Scene* GetScene()
    {
        return static_cast<SceneResource*>(mResources.FindResourceA(1)->GetResourceData())->GetScene();
    }
    Vaskelorn::SkyBox* GetSkyBox()
    {
        return static_cast<SkyBoxResource*>(mResources.FindResourceA(2)->GetResourceData())->GetSkyBox();
    }
    IDirect3DDevice9* Device() const { return mDevice; }

    void BeginFrame()
    {
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        mDevice->BeginScene();
    }
    void EndFrame()
    {
        mDevice->EndScene();
        mDevice->Present(nullptr, nullptr, nullptr, nullptr);
    }

private:
    Core::RenderDevice mRenderDevice;
    IDirect3DDevice9* mDevice = nullptr;
    Core::ResourceManager mResources;
    TempFolder mFolder;
};

void RunEffect(benchmark::State& state, bool sky)
{
    Stage stage;
    if (!stage.Open())
        return state.SkipWithError("the device or the scene does not open");
    RenderScene effect;
    Set(effect, "scene", "1");
    if (sky) {
        Set(effect, "skybox", "2");
        Set(effect, "skyboxposition", "0,0,0");
    }
    float time = 0;
    for (auto _ : state) {
        stage.BeginFrame();
        effect.Eval(time, Step);
        effect.BeginFrame(time, Step);
        effect.EndFrame(time, Step);
        stage.EndFrame();
        time += Step;
    }
}

void RunLoop(benchmark::State& state, bool sky)
{
    Stage stage;
    if (!stage.Open())
        return state.SkipWithError("the device or the scene does not open");
    Vaskelorn::Scene* scene = stage.GetScene();
    // What the effect's defaults write, once.
    scene->EnableLighting(true);
    scene->EnableFrustum(true);
    scene->EnableZBuffer(true);
    scene->GetCurrentCamera()->value = 0.0f;
    if (sky) {
        stage.GetSkyBox()->FieldOfView()->value = 60.0f * 3.14159265f / 180.0f;
        stage.GetSkyBox()->AspectRatio()->value = 1.33f;
        scene->SetSkyBox(stage.GetSkyBox());
    }
    IDirect3DDevice9* device = stage.Device();
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    float time = 0;
    for (auto _ : state) {
        stage.BeginFrame();
        scene->Render(time, Step);
        stage.EndFrame();
        time += Step;
    }
    scene->SetSkyBox(nullptr);
}

void BM_RenderSceneEffect(benchmark::State& state)
{
    RunEffect(state, false);
}
BENCHMARK(BM_RenderSceneEffect)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5)->MinTime(2.0)->UseRealTime();

void BM_RenderSceneLoop(benchmark::State& state)
{
    RunLoop(state, false);
}
BENCHMARK(BM_RenderSceneLoop)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5)->MinTime(2.0)->UseRealTime();

void BM_RenderSceneEffectWithSkyBox(benchmark::State& state)
{
    RunEffect(state, true);
}
BENCHMARK(BM_RenderSceneEffectWithSkyBox)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5)->MinTime(2.0)->UseRealTime();

void BM_RenderSceneLoopWithSkyBox(benchmark::State& state)
{
    RunLoop(state, true);
}
BENCHMARK(BM_RenderSceneLoopWithSkyBox)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5)->MinTime(2.0)->UseRealTime();

} // namespace

// The sine scroller at 640 x 480 offscreen on llvmpipe: 50 letters of 20 boxes each (240 triangles
// a letter) on y and z waves with lighting and fog, beside a minimal loop that issues the same
// draws straight through the device: the same geometry, the same world matrices, the letters'
// shader begun once per frame instead of once per letter and pass. Every frame is cleared, drawn
// and presented; the scroller's time over the loop's is its overhead. The letters are written
// into a fresh temporary folder.
#include "core/base/MathUtil.h"
#include "core/device/RenderDevice.h"
#include "plugins/brel/Scroller.h"
#include "scene/Geom.h"
#include "scene/GeomFragment.h"
#include "scene/RenderContext.h"
#include "scene/Shader.h"
#include "tools/scrollerletters/LetterObjects.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace Kestrivane;
using namespace Kestrivane::BrelFx;

constexpr unsigned Width = 640, Height = 480;
constexpr int Letters = 50;
constexpr float Pi = 3.14159265f;

// A letter of 20 pixel boxes: the outline of a 5 x 7 block (pixel 0.1), like a bitmap "O".
std::string LetterObject()
{
    ScrollerLetters::Bitmap bitmap;
    bitmap.width = 5;
    bitmap.height = 7;
    bitmap.pixels.assign(35, 0);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 5; ++x)
            bitmap.pixels[size_t(y * 5 + x)] = (x == 0 || x == 4 || y == 0 || y == 6) ? 1 : 0;
    return ScrollerLetters::BoxObject(ScrollerLetters::BitmapBoxes(bitmap, 0.1f, 0.1f), 1.0f, 0.8f, 0.3f);
}

class Stage {
public:
    bool Open()
    {
        char pattern[] = "/tmp/kestrivane-scroller-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr)
            return false;
        mFolder = made;
        std::ofstream(mFolder + "/O.lwo", std::ios::binary) << LetterObject();
        std::ofstream(mFolder + "/scroller.xml") << "<d><char ascii=\"79\" file=\"" << mFolder << "/O.lwo\"/></d>";

        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
        Core::RenderMode mode;
        mode.Width = Width;
        mode.Height = Height;
        if (!mRenderDevice.Open(mode, "Scroller bench", nullptr))
            return false;
        mDevice = mRenderDevice.GetDirect3DDevice();
        return true;
    }
    ~Stage()
    {
        std::error_code ignored;
        if (!mFolder.empty())
            std::filesystem::remove_all(mFolder, ignored);
    }

    // 50 "O"s from x = -3.5 (pitch 0.6) on waves of y, z, rotation and scale, lit and fogged.
    void Configure(Scroller& scroller) const
    {
        const std::pair<const char*, std::string> values[] = {
            {"ScrollDescFile", mFolder + "/scroller.xml"},
            {"Text", "O"},
            {"NumItems", std::to_string(Letters)},
            {"StartX", "-3.5"},
            {"EndX", "-100"},
            {"Speed", "0"},
            {"YRange", "0.8"},
            {"YDiff", "0.3"},
            {"YSpeed", "2"},
            {"ZRange", "0.5"},
            {"ZDiff", "0.2"},
            {"ZSpeed", "1"},
            {"RotDiff", "5,10,0"},
            {"RotSpeed", "40,60,0"},
            {"Lighting", "1"},
            {"LightType", "1"},
            {"LightDiffuse", "1,1,1,1"},
            {"LightAmbient", "0.2,0.2,0.2,1"},
            {"Fog", "1"},
            {"FogNear", "4"},
            {"FogFar", "9"},
            {"FogColor", "0,0,0.3,1"},
        };
        for (const auto& value : values)
            scroller.GetProperties()->FindProperty(value.first)->SetValues(value.second.c_str());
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
    std::string mFolder;
    Core::RenderDevice mRenderDevice;
    IDirect3DDevice9* mDevice = nullptr;
};

void BM_ScrollerEffect(benchmark::State& state)
{
    Stage stage;
    if (!stage.Open()) {
        state.SkipWithError("no device");
        return;
    }
    Scroller scroller;
    stage.Configure(scroller);
    if (!scroller.Initialise() || scroller.GetItems().size() != size_t(Letters) ||
        scroller.GetGlyph('O').geom == nullptr) {
        state.SkipWithError("the scroller has no letters");
        return;
    }
    float time = 0;
    for (auto _ : state) {
        stage.BeginFrame();
        scroller.Eval(time, 0.016f);
        scroller.BeginFrame(time, 0.016f);
        scroller.EndFrame(time, 0.016f);
        stage.EndFrame();
        time += 0.016f;
    }
    state.counters["letters"] = Letters;
}
BENCHMARK(BM_ScrollerEffect)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5)->MinTime(1.0)->UseRealTime();

// The same geometry drawn by hand: states, light, fog and camera once per frame, the letters'
// shader begun once, then per letter its world matrix and one indexed draw. The waves are
// computed as the scroller computes them.
void BM_ScrollerLoop(benchmark::State& state)
{
    Stage stage;
    if (!stage.Open()) {
        state.SkipWithError("no device");
        return;
    }
    // The scroller only loads the geometry and its shader; it never draws here.
    Scroller source;
    stage.Configure(source);
    source.Initialise();
    Vaskelorn::Geom* geom = source.GetGlyph('O').geom;
    if (geom == nullptr || geom->GetFragmentCount() != 1 || geom->GetFragment(0)->GetShader() == nullptr) {
        state.SkipWithError("the letter did not convert");
        return;
    }
    const Vaskelorn::GeomFragment& fragment = *geom->GetFragment(0);
    Vaskelorn::Shader* shader = fragment.GetShader();
    IDirect3DDevice9* device = stage.Device();
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    geom->GetVertexBuffer(&vertices);
    geom->GetIndexBuffer(&indices);

    D3DXMATRIX view, projection;
    D3DXMatrixTranslation(&view, 0, 0, 5);
    D3DXMatrixPerspectiveFovLH(&projection, 60.0f * Pi / 180.0f, 1.33f, 0.1f, 1024.0f);
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = D3DCOLORVALUE(1, 1, 1, 0);
    light.Ambient = D3DCOLORVALUE(0.2f, 0.2f, 0.2f, 0);
    light.Direction = D3DVECTOR(0, 0, 1);
    light.Range = 1000;
    light.Attenuation0 = 1;
    const float fogStart = 4, fogEnd = 9;
    DWORD startBits, endBits;
    std::memcpy(&startBits, &fogStart, 4);
    std::memcpy(&endBits, &fogEnd, 4);

    Vaskelorn::RenderContext context;
    context.view = view;
    context.projection = projection;
    float time = 0;
    for (auto _ : state) {
        stage.BeginFrame();
        device->SetRenderState(D3DRS_ZENABLE, TRUE);
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        device->SetLight(0, &light);
        device->LightEnable(0, TRUE);
        device->SetRenderState(D3DRS_LIGHTING, TRUE);
        device->SetRenderState(D3DRS_AMBIENT, 0);
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        device->SetRenderState(D3DRS_FOGCOLOR, 0xFF00004C);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        device->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
        device->SetRenderState(D3DRS_FOGSTART, startBits);
        device->SetRenderState(D3DRS_FOGEND, endBits);
        device->SetTransform(D3DTS_VIEW, &view);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        device->SetIndices(indices);
        device->SetStreamSource(0, vertices, 0, geom->GetBytesPerVertex());
        context.time = time;
        const unsigned passes = shader->Begin(context, nullptr);
        device->SetFVF(geom->GetMesh()->GetFVF());
        shader->BeginPass(context, 0);
        for (int k = 0; k < Letters && passes > 0; ++k) {
            const float t = time + 0.016f;
            D3DXMATRIX placement;
            Core::MatrixRotationAngles(&placement, (5.0f * k + 40.0f * t) * Pi / 180.0f,
                                       (10.0f * k + 60.0f * t) * Pi / 180.0f, 0);
            placement._41 = -3.5f + 0.6f * float(k);
            placement._42 = std::sin(0.3f * k + 2.0f * t) * 0.8f;
            placement._43 = std::sin(0.2f * k + 1.0f * t) * 0.5f;
            device->SetTransform(D3DTS_WORLD, &placement);
            device->DrawIndexedPrimitive(D3DPRIMITIVETYPE(fragment.PrimitiveType), fragment.BaseVertexIndex,
                                         fragment.MinVertexIndex, fragment.NumVertices, fragment.StartIndex,
                                         fragment.PrimitiveCount);
        }
        shader->End();
        device->LightEnable(0, FALSE);
        stage.EndFrame();
        time += 0.016f;
    }
    vertices->Release();
    indices->Release();
    state.counters["letters"] = Letters;
}
BENCHMARK(BM_ScrollerLoop)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5)->MinTime(1.0)->UseRealTime();

} // namespace

// The text effect at 640 x 480 offscreen on llvmpipe: a 500-letter text in motion pattern 0 with
// shadows (1,000 letter quads a frame, in the middle of their fly-in), beside a minimal loop that
// issues the same draws straight through the device: the vertices the effect drew, captured
// once on the recording device, with the states set once per frame. Every frame is cleared,
// drawn and presented; the effect's time over its loop's is its overhead (letter motion, layout
// and per-letter transforms). Half a second of warm-up first. The same pair on the quiet
// recording device (no GL driver behind it) gives the engine's own share of those frames, and
// the "resting" pair the same in the hold between fly-in and fly-out, where every letter is at
// its place. The effect places its letters with the widest code the processor runs (AVX2 with
// FMA on most); its "quiet_sse2" row places them with the SSE2 code every x86-64 processor runs,
// beside the same quiet loop.
#include "core/application/Resource.h"
#include "core/base/Randomizer.h"
#include "core/device/RenderDevice.h"
#include "plugins/brel/FontResource.h"
#include "plugins/brel/ImageDrawing.h"
#include "plugins/brel/ImageResource.h"
#include "plugins/brel/RenderText.h"
#include "platform/gpu/RecordingDevice.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Kestrivane;
using namespace Kestrivane::BrelFx;

constexpr unsigned Width = 640, Height = 480;
constexpr unsigned LetterCount = 500;
// Local time of every frame: with 0 ... 10 s and a delay of 2 the fly-in lasts 4 s, and at 3 s
// every letter is still on its way; the hold lasts from 4 s to 6 s.
constexpr float FrameTime = 3.0f;
constexpr float RestingTime = 5.0f;

template <class Data>
class Held : public Core::Resource {
public:
    Held(Data* data, const char* type) : mpData(data), mType(type) {}
    ~Held() override { delete mpData; }
    const char* GetResourceType() override { return mType; }
    void* GetResourceData() override { return mpData; }
    bool Import() override { return true; }

private:
    Data* mpData;
    const char* mType;
};

// A device with a 512 x 32 sheet of 26 glyph blocks (8 x 32 texels each) as image 1 and its font
// as resource 2.
class Stage {
public:
    bool Open(Platform::GpuDeviceKind kind)
    {
        Platform::GpuSetDeviceKind(kind);
        Core::RenderMode mode;
        mode.Width = Width;
        mode.Height = Height;
        if (!mRenderDevice.Open(mode, "Text bench", nullptr))
            return false;
        mDevice = mRenderDevice.GetDirect3DDevice();
        IDirect3DTexture9* texture = nullptr;
        mDevice->CreateTexture(512, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
        D3DLOCKED_RECT locked;
        texture->LockRect(0, &locked, nullptr, 0);
        for (unsigned y = 0; y < 32; ++y)
            for (unsigned x = 0; x < 512; ++x)
                static_cast<uint32_t*>(locked.pBits)[size_t(y) * locked.Pitch / 4 + x] =
                    (x % 10 < 8 && y > 4 && y < 28) ? 0xFFFFFFFF : 0x00000000;
        texture->UnlockRect(0);
        auto* map = new FontMap;
        map->SetSize(512, 32, 10);
        for (unsigned c = 0; c < 26; ++c)
            *map->GetChar('A' + c) = {float(c * 10), 0, 8, 32, true};
        Add(1, new Held<ImageResource>(new ImageResource(texture, 512, 32), "brel.image"));
        Add(2, new Held<FontResource>(new FontResource(map), "brel.font"));
        Core::ResourceManager::SetActive(&mResources);
        return true;
    }
    ~Stage()
    {
        Core::ResourceManager::SetActive(nullptr);
        mResources.RemoveAllResources();
        mRenderDevice.Close();
    }

    IDirect3DDevice9* Device() const { return mDevice; }
    IDirect3DTexture9* Texture() { return static_cast<ImageResource*>(mResources.FindResourceA(1)->GetResourceData())->GetTexture(); }

    void BeginFrame()
    {
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        mDevice->BeginScene();
    }
    void EndFrame()
    {
        mDevice->EndScene();
        mDevice->Present(nullptr, nullptr, nullptr, nullptr);
    }

private:
    void Add(unsigned id, Core::Resource* resource)
    {
        resource->SetResourceId(id);
        mResources.AddResource(resource);
    }

    Core::RenderDevice mRenderDevice;
    IDirect3DDevice9* mDevice = nullptr;
    Core::ResourceManager mResources;
};

void Set(Core::Plugin& plugin, const char* property, const char* value)
{
    plugin.GetProperties()->FindProperty(property)->SetValues(value);
}

// The text: 500 letters centred, far enough away (z -3000, about a sixth of a pixel per unit)
// that the whole line lies across the target.
void Configure(RenderText& text)
{
    std::string letters;
    for (unsigned i = 0; i < LetterCount; ++i)
        letters += char('A' + i % 26);
    Set(text, "image", "1");
    Set(text, "font", "2");
    Set(text, "text", letters.c_str());
    Set(text, "mode", "0");
    Set(text, "delay", "2");
    Set(text, "shadow", "1");
    Set(text, "centertext", "1");
    Set(text, "basecolor", "1,0.9,0.6,0");
    Set(text, "position", "0,0,-3000");
    text.GetTimeSegment()->SetStart(0);
    text.GetTimeSegment()->SetEnd(10);
    Core::Randomizer::Seed(1);
    text.Initialise();
}

void BM_TextEffect(benchmark::State& state, Platform::GpuDeviceKind kind, float time = FrameTime,
                   bool baseline = false)
{
    Stage stage;
    if (!stage.Open(kind))
        return state.SkipWithError("no device");
    // Restores the placing of the other rows when the row ends.
    struct Placing {
        LetterPlacing before = GetLetterPlacing();
        ~Placing() { SetLetterPlacing(before); }
    } placing;
    if (baseline)
        SetLetterPlacing(LetterPlacing::Sse2);
    RenderText text;
    Configure(text);
    for (auto _ : state) {
        stage.BeginFrame();
        text.Eval(time, 0.016f);
        text.BeginFrame(time, 0.016f);
        text.EndFrame(time, 0.016f);
        stage.EndFrame();
    }
    state.counters["letters"] = LetterCount;
}
BENCHMARK_CAPTURE(BM_TextEffect, llvmpipe, Platform::GpuDeviceKind_OpenGL)
    ->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_TextEffect, quiet, Platform::GpuDeviceKind_Null)
    ->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_TextEffect, quiet_resting, Platform::GpuDeviceKind_Null, RestingTime)
    ->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_TextEffect, quiet_sse2, Platform::GpuDeviceKind_Null, FrameTime, true)
    ->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5)->MinTime(1.0)->UseRealTime();

// The quads the effect draws in one frame, and its world, view and projection, from the
// recording device.
struct CapturedFrame {
    std::vector<std::vector<BYTE>> quads;
    D3DMATRIX world, view, projection;
};
bool Capture(CapturedFrame* frame, float time)
{
    Stage stage;
    if (!stage.Open(Platform::GpuDeviceKind_Recording))
        return false;
    RenderText text;
    Configure(text);
    text.Eval(time, 0.016f);
    text.BeginFrame(time, 0.016f);
    frame->quads = Platform::RecordingDevice::From(stage.Device())->DrawnVertices();
    stage.Device()->GetTransform(D3DTS_WORLD, &frame->world);
    stage.Device()->GetTransform(D3DTS_VIEW, &frame->view);
    stage.Device()->GetTransform(D3DTS_PROJECTION, &frame->projection);
    text.EndFrame(time, 0.016f);
    return frame->quads.size() == 2 * LetterCount;
}

void BM_TextLoop(benchmark::State& state, Platform::GpuDeviceKind kind, float time = FrameTime)
{
    CapturedFrame frame;
    if (!Capture(&frame, time))
        return state.SkipWithError("the effect's draws were not captured");
    Stage stage;
    if (!stage.Open(kind))
        return state.SkipWithError("no device");
    IDirect3DDevice9* device = stage.Device();
    for (auto _ : state) {
        stage.BeginFrame();
        device->SetTransform(D3DTS_WORLD, &frame.world);
        device->SetTransform(D3DTS_VIEW, &frame.view);
        device->SetTransform(D3DTS_PROJECTION, &frame.projection);
        device->SetFVF(LitVertexFvf);
        SetTextureStates(device, stage.Texture(), D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE);
        SetQuadRenderStates(device, false);
        ApplyBlendMode(device, BlendMode_Alpha, BlendVariant_Standard);
        for (const std::vector<BYTE>& quad : frame.quads)
            device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad.data(), sizeof(LitVertex));
        device->SetTexture(0, nullptr);
        stage.EndFrame();
    }
    state.counters["letters"] = LetterCount;
}
BENCHMARK_CAPTURE(BM_TextLoop, llvmpipe, Platform::GpuDeviceKind_OpenGL)
    ->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_TextLoop, quiet, Platform::GpuDeviceKind_Null)
    ->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_TextLoop, quiet_resting, Platform::GpuDeviceKind_Null, RestingTime)
    ->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5)->MinTime(1.0)->UseRealTime();

} // namespace

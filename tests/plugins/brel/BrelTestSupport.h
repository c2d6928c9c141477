// Shared pieces of the Brel tests: a real 64 x 64 render device on llvmpipe (offscreen), a
// resource list that hands procedural images to effects, frames drawn through effects and read
// back, and a colour comparison with a tolerance.
#pragma once

#include "core/application/Effect.h"
#include "core/application/Resource.h"
#include "core/device/RenderDevice.h"
#include "core/device/TextureManager.h"
#include "plugins/brel/ImageResource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace Kestrivane::BrelFx::Test {

// A resource of the "brel.image" kind whose image the test makes in memory.
class TestImage : public Core::Resource {
public:
    explicit TestImage(ImageResource* data) : mpData(data) {}
    ~TestImage() override { delete mpData; }
    const char* GetResourceType() override { return "brel.image"; }
    void* GetResourceData() override { return mpData; }
    bool Import() override { return true; }

private:
    ImageResource* mpData;
};

// Unpacked colour channels 0 ... 255.
struct Rgba {
    int r, g, b, a;
};
inline Rgba Unpack(uint32_t argb)
{
    return {int((argb >> 16) & 0xff), int((argb >> 8) & 0xff), int(argb & 0xff), int(argb >> 24)};
}
inline uint32_t Argb(int r, int g, int b, int a = 255)
{
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// Red, green and blue within tolerance (alpha of the target is not compared).
inline ::testing::AssertionResult RgbNear(uint32_t actual, uint32_t expected, int tolerance = 3)
{
    const Rgba a = Unpack(actual), e = Unpack(expected);
    if (std::abs(a.r - e.r) <= tolerance && std::abs(a.g - e.g) <= tolerance && std::abs(a.b - e.b) <= tolerance)
        return ::testing::AssertionSuccess();
    char text[96];
    std::snprintf(text, sizeof(text), "got %08X, expected %08X (tolerance %d)", unsigned(actual), unsigned(expected),
                  tolerance);
    return ::testing::AssertionFailure() << text;
}

class BrelRenderTest : public ::testing::Test {
protected:
    static constexpr unsigned Width = 64, Height = 64;

    static void SetUpTestSuite()
    {
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
        spRenderDevice = new Core::RenderDevice;
        Core::RenderMode mode;
        mode.Width = Width;
        mode.Height = Height;
        ASSERT_TRUE(spRenderDevice->Open(mode, "Brel test", nullptr));
    }

    static void TearDownTestSuite()
    {
        delete spRenderDevice;
        spRenderDevice = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(spRenderDevice->GetDirect3DDevice(), nullptr);
        mDevice = spRenderDevice->GetDirect3DDevice();
        // A reset gives every test the default states of a new device.
        D3DPRESENT_PARAMETERS params = spRenderDevice->GetPresentParams();
        ASSERT_TRUE(spRenderDevice->Reset(&params));
        Core::ResourceManager::SetActive(&mResources);
    }

    void TearDown() override
    {
        Core::ResourceManager::SetActive(nullptr);
        mResources.RemoveAllResources();
        Core::TextureManager::ReleaseAllTextures();
        Platform::GpuClearFaults();
    }

    // A managed A8R8G8B8 texture of the given pixels (rows top first).
    IDirect3DTexture9* MakeTexture(unsigned width, unsigned height, const std::vector<uint32_t>& argb)
    {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(mDevice->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT locked;
        texture->LockRect(0, &locked, nullptr, 0);
        for (unsigned y = 0; y < height; ++y)
            std::memcpy(static_cast<BYTE*>(locked.pBits) + size_t(y) * locked.Pitch, &argb[size_t(y) * width], width * 4);
        texture->UnlockRect(0);
        return texture;
    }

    // Adds an image resource with the given id; effects name that id in their "image" property.
    void AddImage(unsigned id, unsigned width, unsigned height, const std::vector<uint32_t>& argb)
    {
        auto* resource = new TestImage(new ImageResource(MakeTexture(width, height, argb), width, height));
        resource->SetResourceId(id);
        mResources.AddResource(resource);
    }

    // An 8 x 8 texture of four 4 x 4 blocks: red top-left, green top-right, blue bottom-left,
    // white bottom-right.
    void AddQuadrantImage(unsigned id)
    {
        std::vector<uint32_t> pixels(64);
        for (unsigned y = 0; y < 8; ++y)
            for (unsigned x = 0; x < 8; ++x)
                pixels[y * 8 + x] = y < 4 ? (x < 4 ? 0xFFFF0000 : 0xFF00FF00) : (x < 4 ? 0xFF0000FF : 0xFFFFFFFF);
        AddImage(id, 8, 8, pixels);
    }

    static void Set(Core::Effect& effect, const char* property, const char* value)
    {
        Core::Property* p = effect.GetProperties()->FindProperty(property);
        ASSERT_NE(p, nullptr) << property;
        p->SetValues(value);
    }

    // One frame: clear to background, then each effect evaluated and drawn at time t.
    std::vector<uint32_t> Frame(std::initializer_list<Core::Effect*> effects, uint32_t background = 0xFF000000,
                                float time = 0.0f, float delta = 0.0f)
    {
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
        mDevice->BeginScene();
        for (Core::Effect* effect : effects) {
            effect->Eval(time, delta);
            effect->BeginFrame(time, delta);
            effect->EndFrame(time, delta);
        }
        mDevice->EndScene();
        return ReadBack();
    }

    // The back buffer as ARGB, row 0 at the top.
    std::vector<uint32_t> ReadBack()
    {
        IDirect3DSurface9* target = nullptr;
        mDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &target);
        D3DSURFACE_DESC desc;
        target->GetDesc(&desc);
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(mDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                       nullptr),
                  D3D_OK);
        EXPECT_EQ(mDevice->GetRenderTargetData(target, copy), D3D_OK);
        D3DLOCKED_RECT locked;
        copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
        std::vector<uint32_t> pixels(size_t(desc.Width) * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y)
            std::memcpy(&pixels[size_t(y) * desc.Width], static_cast<BYTE*>(locked.pBits) + size_t(y) * locked.Pitch,
                        desc.Width * 4);
        copy->UnlockRect();
        copy->Release();
        target->Release();
        return pixels;
    }

    static uint32_t At(const std::vector<uint32_t>& pixels, unsigned x, unsigned y) { return pixels[y * Width + x]; }

    static inline Core::RenderDevice* spRenderDevice = nullptr;
    IDirect3DDevice9* mDevice = nullptr;
    Core::ResourceManager mResources;
};

} // namespace Kestrivane::BrelFx::Test

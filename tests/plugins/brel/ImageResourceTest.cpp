// The image resources: files loaded as textures in the formats their properties ask for, alpha
// from a second image, render-target screens with their depth surfaces, device loss and the
// failure paths.
#include "tests/plugins/brel/BrelTestSupport.h"

#include "tests/core/device/DeviceTestSupport.h"

#include <string>

namespace Kestrivane::BrelFx::Test {
namespace {

class ImageResources : public BrelRenderTest {
protected:
    void SetUp() override
    {
        BrelRenderTest::SetUp();
        ASSERT_TRUE(Core::Test::WriteImage(mFolder.Path("image.png"), 20, 12, Core::Test::Solid(20, 12, 200, 100, 50), IL_PNG));
        ASSERT_TRUE(Core::Test::WriteImage(mFolder.Path("alpha.tga"), 20, 12, Core::Test::Solid(20, 12, 51, 51, 51), IL_TGA));
    }

    D3DSURFACE_DESC LevelDesc(const ImageResource* data)
    {
        D3DSURFACE_DESC desc;
        EXPECT_EQ(data->GetTexture()->GetLevelDesc(0, &desc), D3D_OK);
        return desc;
    }

    TempFolder mFolder;
};

TEST_F(ImageResources, LoadImageFormatFollowsQualityAndAlphaFile)
{
    // Rows: "quality", whether an alpha file is named, the texture format.
    const struct {
        const char* quality;
        bool alpha;
        D3DFORMAT format;
    } cases[] = {
        {"0", false, D3DFMT_DXT2},
        {"0", true, D3DFMT_DXT5},
        {"1", false, D3DFMT_X8R8G8B8},
        {"1", true, D3DFMT_A8R8G8B8},
    };
    for (const auto& c : cases) {
        LoadImage image;
        image.GetProperties()->FindProperty("filename")->SetValues(mFolder.Path("image.png").c_str());
        if (c.alpha)
            image.GetProperties()->FindProperty("alphafilename")->SetValues(mFolder.Path("alpha.tga").c_str());
        image.GetProperties()->FindProperty("quality")->SetValues(c.quality);
        ASSERT_TRUE(image.Import()) << c.quality << " " << c.alpha;
        const auto* data = static_cast<ImageResource*>(image.GetResourceData());
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(LevelDesc(data).Format, c.format) << c.quality << " " << c.alpha;
        EXPECT_EQ(LevelDesc(data).Pool, D3DPOOL_MANAGED);
        // The size of the source image, not of the texture.
        EXPECT_EQ(data->GetWidth(), 20u);
        EXPECT_EQ(data->GetHeight(), 12u);
        EXPECT_EQ(data->GetRenderTargetSurface(), nullptr);
        EXPECT_EQ(data->GetDepthSurface(), nullptr);
    }
}

TEST_F(ImageResources, AlphaComesFromTheBrightnessOfTheSecondImage)
{
    LoadImage image;
    image.GetProperties()->FindProperty("filename")->SetValues(mFolder.Path("image.png").c_str());
    image.GetProperties()->FindProperty("alphafilename")->SetValues(mFolder.Path("alpha.tga").c_str());
    image.GetProperties()->FindProperty("quality")->SetValues("1");
    ASSERT_TRUE(image.Import());
    IDirect3DTexture9* texture = static_cast<ImageResource*>(image.GetResourceData())->GetTexture();
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const uint32_t texel = *static_cast<const uint32_t*>(locked.pBits);
    texture->UnlockRect(0);
    // (0.2 + 0.2 + 0.2) * 0.34 = 0.204 -> 52.
    EXPECT_NEAR(int(texel >> 24), 52, 1);
    EXPECT_TRUE(RgbNear(texel, Argb(200, 100, 50), 1));
}

TEST_F(ImageResources, FailedImportLeavesNoData)
{
    LoadImage image;
    image.GetProperties()->FindProperty("filename")->SetValues(mFolder.Path("image.png").c_str());
    ASSERT_TRUE(image.Import());
    ASSERT_NE(image.GetResourceData(), nullptr);
    image.GetProperties()->FindProperty("filename")->SetValues(mFolder.Path("missing.png").c_str());
    EXPECT_FALSE(image.Import());
    EXPECT_EQ(image.GetResourceData(), nullptr);
    // A file that is not an image.
    mFolder.Write("garbage.jpg", std::string("\xFF\xD8 not really a JPEG", 21));
    image.GetProperties()->FindProperty("filename")->SetValues(mFolder.Path("garbage.jpg").c_str());
    EXPECT_FALSE(image.Import());
    EXPECT_EQ(image.GetResourceData(), nullptr);
}

TEST_F(ImageResources, ScreenIsARenderTargetWithADepthSurfaceOfItsSize)
{
    // Rows: width, height, mip levels, whether levels are generated.
    const struct {
        const char* width;
        const char* height;
        const char* mips;
        bool autoGen;
    } cases[] = {{"128", "64", "1", false}, {"256", "256", "0", true}, {"64", "32", "3", true}};
    for (const auto& c : cases) {
        CreateScreen screen;
        screen.GetProperties()->FindProperty("width")->SetValues(c.width);
        screen.GetProperties()->FindProperty("height")->SetValues(c.height);
        screen.GetProperties()->FindProperty("nummipmaps")->SetValues(c.mips);
        ASSERT_TRUE(screen.Import());
        const auto* data = static_cast<ImageResource*>(screen.GetResourceData());
        ASSERT_NE(data, nullptr);
        const D3DSURFACE_DESC desc = LevelDesc(data);
        EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
        EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
        EXPECT_TRUE(desc.Usage & D3DUSAGE_RENDERTARGET);
        EXPECT_EQ((desc.Usage & D3DUSAGE_AUTOGENMIPMAP) != 0, c.autoGen) << c.mips;
        EXPECT_EQ(data->GetWidth(), desc.Width);
        EXPECT_EQ(data->GetHeight(), desc.Height);
        EXPECT_EQ(data->GetWidth(), unsigned(std::stoi(c.width)));
        ASSERT_NE(data->GetRenderTargetSurface(), nullptr);
        ASSERT_NE(data->GetDepthSurface(), nullptr);
        D3DSURFACE_DESC depth;
        data->GetDepthSurface()->GetDesc(&depth);
        EXPECT_EQ(depth.Format, D3DFMT_D24S8);
        EXPECT_EQ(depth.Width, desc.Width);
        EXPECT_EQ(depth.Height, desc.Height);
    }
}

TEST_F(ImageResources, ScreenIsRebuiltAroundADeviceReset)
{
    CreateScreen screen;
    screen.GetProperties()->FindProperty("width")->SetValues("32");
    screen.GetProperties()->FindProperty("height")->SetValues("16");
    ASSERT_TRUE(screen.Import());
    ASSERT_NE(screen.GetResourceData(), nullptr);
    // A render target can be drawn into and read from.
    auto* data = static_cast<ImageResource*>(screen.GetResourceData());
    ASSERT_EQ(mDevice->ColorFill(data->GetRenderTargetSurface(), nullptr, 0xFF336699), D3D_OK);

    // While the screen holds default-pool objects the device cannot be reset.
    D3DPRESENT_PARAMETERS params = spRenderDevice->GetPresentParams();
    Platform::GpuLoseDevice(mDevice);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_FALSE(spRenderDevice->Reset(&params));
    screen.OnLostDeviceBegin();
    EXPECT_EQ(screen.GetResourceData(), nullptr);
    ASSERT_TRUE(spRenderDevice->Reset(&params));
    ASSERT_TRUE(screen.OnLostDeviceEnd());
    data = static_cast<ImageResource*>(screen.GetResourceData());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetWidth(), 32u);
    EXPECT_EQ(data->GetHeight(), 16u);
}

TEST_F(ImageResources, ScreenThatCannotBeMadeFailsWithoutData)
{
    // Rows: resource creations that fail (texture, then depth surface), width.
    const struct {
        unsigned failures;
        const char* width;
    } cases[] = {{1, "64"}, {0, "100000"}, {0, "-5"}};
    for (const auto& c : cases) {
        CreateScreen screen;
        screen.GetProperties()->FindProperty("width")->SetValues(c.width);
        Platform::GpuFailResourceCreation(c.failures);
        EXPECT_FALSE(screen.Import()) << c.width;
        EXPECT_EQ(screen.GetResourceData(), nullptr);
        Platform::GpuClearFaults();
    }
    EXPECT_EQ(Platform::GpuGetCounters(mDevice).DefaultPoolObjects, 0u);
}

TEST_F(ImageResources, ImageResourceReleasesWhatItHolds)
{
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(mDevice->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
              D3D_OK);
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(mDevice->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr), D3D_OK);
    const unsigned before = Platform::GpuGetCounters(mDevice).DefaultPoolObjects;
    delete new ImageResource(texture, depth, 16, 16);
    EXPECT_EQ(Platform::GpuGetCounters(mDevice).DefaultPoolObjects, before - 2);
}

} // namespace
} // namespace Kestrivane::BrelFx::Test

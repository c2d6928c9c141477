// The loading bar drawn on the real device into a 320 x 240 target and read back.
#include "player/ClientApplication.h"
#include "player/LoadingBar.h"
#include "platform/gpu/RecordingDevice.h"
#include "platform/os/OsProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Kestrivane;

namespace {

struct Pixel {
    int r, g, b;
};

// The player with a clock for the bar that moves only when the test moves it.
class SteppedClockApplication : public Client::ClientApplication {
public:
    int64_t now = 1;

protected:
    int64_t ProgressClock() const override { return now; }
};

class LoadingBar : public testing::Test {
protected:
    void SetUp() override
    {
        Core::RenderMode mode;
        mode.Width = 320;
        mode.Height = 240;
        ASSERT_TRUE(mApplication.Open(mode, "bar", nullptr));
        mpDevice = mApplication.GetDirect3DDevice();
    }

    // Draws the bar for fraction and reads the target back (BGRA bytes).
    void Draw(float fraction)
    {
        mpDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        mpDevice->BeginScene();
        Client::DrawLoadingBar(mpDevice, 320, 240, fraction, mApplication.GetBarColor(0), mApplication.GetBarColor(1));
        mpDevice->EndScene();
        IDirect3DSurface9* target = nullptr;
        IDirect3DSurface9* copy = nullptr;
        ASSERT_EQ(mpDevice->GetRenderTarget(0, &target), D3D_OK);
        ASSERT_EQ(mpDevice->CreateOffscreenPlainSurface(320, 240, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
        ASSERT_EQ(mpDevice->GetRenderTargetData(target, copy), D3D_OK);
        D3DLOCKED_RECT locked;
        ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        mPixels.assign(320 * 240 * 4, 0);
        for (int y = 0; y < 240; ++y)
            std::memcpy(&mPixels[y * 320 * 4], static_cast<const char*>(locked.pBits) + y * locked.Pitch, 320 * 4);
        copy->UnlockRect();
        copy->Release();
        target->Release();
    }

    Pixel At(int x, int y) const
    {
        const unsigned char* p = &mPixels[(y * 320 + x) * 4];
        return {p[2], p[1], p[0]};
    }
    bool White(int x, int y) const
    {
        const Pixel p = At(x, y);
        return p.r > 240 && p.g > 240 && p.b > 240;
    }
    bool Black(int x, int y) const
    {
        const Pixel p = At(x, y);
        return p.r < 15 && p.g < 15 && p.b < 15;
    }

    SteppedClockApplication mApplication;
    IDirect3DDevice9* mpDevice = nullptr;
    std::vector<unsigned char> mPixels;
};

} // namespace

TEST_F(LoadingBar, HalfFullFrameAndFill)
{
    Draw(0.5f);
    // c = 120: the fill spans x 80 ... 160, y 116 ... 124. The frame's lines, each from a
    // rectangle one pixel high or wide moved to pixel centres, light rows 115 and 126 and
    // columns 79 and 242.
    EXPECT_TRUE(White(81, 120));
    EXPECT_TRUE(White(158, 120));
    EXPECT_TRUE(Black(170, 120));
    EXPECT_TRUE(Black(238, 120));
    EXPECT_TRUE(White(150, 115)); // top edge
    EXPECT_TRUE(White(150, 126)); // bottom edge
    EXPECT_TRUE(White(79, 120));  // left edge
    EXPECT_TRUE(White(242, 120)); // right edge
    EXPECT_TRUE(Black(150, 114));
    EXPECT_TRUE(Black(150, 127));
    EXPECT_TRUE(Black(78, 120));
    EXPECT_TRUE(Black(243, 120));
    EXPECT_TRUE(Black(150, 110));
    EXPECT_TRUE(Black(150, 130));
    EXPECT_TRUE(Black(60, 120));
    EXPECT_TRUE(Black(260, 120));
}

TEST_F(LoadingBar, EmptyAndFull)
{
    Draw(0.0f);
    EXPECT_TRUE(Black(100, 120));
    EXPECT_TRUE(White(150, 115));
    Draw(1.0f);
    EXPECT_TRUE(White(100, 120));
    EXPECT_TRUE(White(238, 120)); // the fill reaches W - 80
}

TEST_F(LoadingBar, FillRunsFromTheFirstColourToTheSecond)
{
    mApplication.GetSettings()->FindProperty("BarColor1")->SetValues("1,0,0,1");
    mApplication.GetSettings()->FindProperty("BarColor2")->SetValues("0,0,1,1");
    Draw(1.0f);
    const Pixel left = At(82, 120), right = At(236, 120), middle = At(160, 120);
    EXPECT_GT(left.r, 200);
    EXPECT_LT(left.b, 40);
    EXPECT_GT(right.b, 200);
    EXPECT_LT(right.r, 40);
    EXPECT_NEAR(middle.r, 128, 25);
    EXPECT_NEAR(middle.b, 128, 25);
}

// Thousands of progress reports do not wait for thousands of presents: the first report draws at
// once, later ones at most once per refresh of the display, and completion always draws.
TEST_F(LoadingBar, RedrawsAtMostOncePerDisplayRefresh)
{
    D3DDISPLAYMODE mode = {};
    ASSERT_EQ(mpDevice->GetDisplayMode(0, &mode), D3D_OK);
    const unsigned refresh = mode.RefreshRate > 0 ? mode.RefreshRate : 60;
    const int64_t frequency = Platform::OsQueryPerformanceFrequency();
    const int64_t period = frequency / refresh;
    mApplication.OnProgress(0.0f);
    EXPECT_EQ(mApplication.GetProgressDrawings(), 1u);
    // A hundred reports in each refresh: the clock moves a hundredth of a refresh between reports.
    constexpr int Reports = 5000;
    const int64_t step = period / 100;
    ASSERT_GT(step, 0);
    for (int i = 1; i < Reports; ++i) {
        mApplication.now += step;
        mApplication.OnProgress(float(i) / Reports);
    }
    const double seconds = double(mApplication.now - 1) / double(frequency);
    const unsigned drawn = mApplication.GetProgressDrawings();
    EXPECT_LE(drawn, 2u + unsigned(seconds * refresh)) << seconds << " s";
    EXPECT_LT(drawn, unsigned(Reports / 10));
    // Exactly: one more drawing each time a whole refresh has passed since the last one.
    const int64_t reportsPerDrawing = (period + step - 1) / step;
    EXPECT_EQ(drawn, 1u + unsigned((Reports - 1) / reportsPerDrawing));
    mApplication.OnProgressDone();
    EXPECT_EQ(mApplication.GetProgressDrawings(), drawn + 1);
}

// DrawQuad on the recording device, from states that are all the opposite of its own: every
// state it relies on is set (and left so), and its four vertices sit at the truncated corners
// plus half a pixel, colour 1 on the left and colour 2 (or colour 1) on the right, drawn as one
// fan of two triangles with the 20-byte screen-space format.
TEST(LoadingBarQuad, SetsItsStatesAndDrawsOneFanAtPixelCentres)
{
    Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_Recording);
    Client::ClientApplication application;
    Core::RenderMode mode;
    mode.Width = 64;
    mode.Height = 48;
    const bool opened = application.Open(mode, "quad", nullptr);
    Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    ASSERT_TRUE(opened);
    IDirect3DDevice9* device = application.GetDirect3DDevice();
    Platform::RecordingDevice* recording = Platform::RecordingDevice::From(device);
    ASSERT_NE(recording, nullptr);

    const struct {
        D3DRENDERSTATETYPE state;
        DWORD before, expected;
    } states[] = {
        {D3DRS_CLIPPING, FALSE, TRUE},
        {D3DRS_LIGHTING, TRUE, FALSE},
        {D3DRS_FOGENABLE, TRUE, FALSE},
        {D3DRS_CULLMODE, D3DCULL_CW, D3DCULL_NONE},
        {D3DRS_ZENABLE, D3DZB_TRUE, D3DZB_FALSE},
        {D3DRS_ZFUNC, D3DCMP_LESS, D3DCMP_ALWAYS},
        {D3DRS_ZWRITEENABLE, TRUE, FALSE},
        {D3DRS_ALPHABLENDENABLE, TRUE, FALSE},
        {D3DRS_STENCILENABLE, TRUE, FALSE},
    };
    const D3DXCOLOR red(1, 0, 0, 1), blue(0, 0, 1, 0.5f);
    for (const D3DXCOLOR* right : {&blue, static_cast<const D3DXCOLOR*>(nullptr)}) {
        SCOPED_TRACE(right != nullptr ? "two colours" : "one colour");
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        device->SetTexture(0, texture);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetRenderState(D3DRS_SHADEMODE, right != nullptr ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
        for (const auto& s : states)
            device->SetRenderState(s.state, s.before);
        device->SetFVF(D3DFVF_XYZ);
        recording->ClearCalls();

        Client::DrawQuad(device, 10.7f, 20.2f, -3.9f, 30.99f, &red, right);

        DWORD value = 0;
        for (const auto& s : states) {
            device->GetRenderState(s.state, &value);
            EXPECT_EQ(value, s.expected) << "render state " << s.state;
        }
        device->GetRenderState(D3DRS_SHADEMODE, &value);
        EXPECT_EQ(value, DWORD(right != nullptr ? D3DSHADE_GOURAUD : D3DSHADE_FLAT));
        device->GetTextureStageState(0, D3DTSS_COLOROP, &value);
        EXPECT_EQ(value, DWORD(D3DTOP_DISABLE));
        device->GetTextureStageState(0, D3DTSS_ALPHAOP, &value);
        EXPECT_EQ(value, DWORD(D3DTOP_DISABLE));
        IDirect3DBaseTexture9* bound = texture;
        device->GetTexture(0, &bound);
        EXPECT_EQ(bound, nullptr);
        IDirect3DPixelShader9* shader = nullptr;
        device->GetPixelShader(&shader);
        EXPECT_EQ(shader, nullptr);
        device->GetFVF(&value);
        EXPECT_EQ(value, DWORD(0x44));
        texture->Release();

        EXPECT_TRUE(recording->Contains("DrawPrimitiveUP(6, 2, 20)")) << "one triangle fan of two triangles";
        ASSERT_EQ(recording->DrawnVertices().size(), 1u);
        const std::vector<BYTE>& bytes = recording->DrawnVertices()[0];
        ASSERT_EQ(bytes.size(), 4 * sizeof(Client::BarVertex));
        Client::BarVertex v[4];
        std::memcpy(v, bytes.data(), bytes.size());
        const D3DCOLOR left = 0xFFFF0000, second = right != nullptr ? 0x800000FF : left;
        const struct {
            float x, y;
            D3DCOLOR colour;
        } corners[] = {{10.5f, 20.5f, left}, {-2.5f, 20.5f, second}, {-2.5f, 30.5f, second}, {10.5f, 30.5f, left}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(v[i].x, corners[i].x) << i;
            EXPECT_EQ(v[i].y, corners[i].y) << i;
            EXPECT_EQ(v[i].z, 0.0f) << i;
            EXPECT_EQ(v[i].rhw, 1.0f) << i;
            EXPECT_EQ(v[i].color, corners[i].colour) << i;
        }
    }
}

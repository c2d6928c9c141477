// The render device on the recording device: opening with its fallbacks, present parameters,
// default states, window messages, reset, error texts, the object registry; and a screenshot of
// a real frame on the OpenGL device.
#include "core/base/Message.h"
#include "core/device/RenderDevice.h"
#include "core/device/TextureManager.h"
#include "platform/gpu/RecordingDevice.h"
#include "platform/window/MessageBox.h"
#include "platform/window/Window.h"
#include "tests/core/device/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <IL/il.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Kestrivane::Core::Test {
namespace {

using namespace Kestrivane::Platform;

class RenderDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { GpuSetDeviceKind(GpuDeviceKind_Recording); }
    void TearDown() override
    {
        GpuClearFaults();
        GpuSetDeviceKind(GpuDeviceKind_OpenGL);
    }
    RecordingDevice* Recorder() { return RecordingDevice::From(mDevice.GetDirect3DDevice()); }

    CapturedLog mLog;
    RenderDevice mDevice;
};

TEST_F(RenderDeviceTest, WindowedOpenMakesACentredCaptionedWindowAndOneBackBuffer)
{
    RenderMode mode;
    ASSERT_TRUE(mDevice.Open(mode, "Test", nullptr));
    EXPECT_EQ(RenderDevice::GetInstance(), &mDevice);
    HWND window = mDevice.GetRenderWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(DWORD(GetWindowLongA(window, GWL_STYLE)), 0x90CA0000u);
    int width = 0, height = 0;
    GetWindowClientSize(window, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    const D3DPRESENT_PARAMETERS& pp = mDevice.GetPresentParams();
    EXPECT_TRUE(mDevice.IsWindowed());
    EXPECT_EQ(pp.BackBufferCount, 1u);
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8); // the display's format
    EXPECT_EQ(pp.AutoDepthStencilFormat, D3DFMT_D24S8);
    EXPECT_EQ(pp.PresentationInterval, 0u);
    EXPECT_EQ(mDevice.GetDeviceWidth(), 640u);
    EXPECT_TRUE(mDevice.IsActive());
    unsigned w = 0, h = 0;
    mDevice.GetRenderTargetSize(&w, &h);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    EXPECT_EQ(mLog.Count("Creating renderdevice, width: 640, height: 480\n"), 1u);
    EXPECT_EQ(mLog.Count("Direct-3D device created, vertexprocessing: Hardware\n"), 1u);
    EXPECT_EQ(mLog.Count("Renderdevice created\n"), 1u);
    mDevice.Close();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(mDevice.IsActive());
    EXPECT_EQ(mLog.Count("Closing renderdevice...\n"), 1u);
}

// Message boxes: the caption "Kestrivane", the error icon for type 2, the exclamation icon for
// type 1 and no icon for any other value; owned by the render window while a render device is
// open, by nobody before and after.
TEST_F(RenderDeviceTest, MessageBoxesTakeTheirIconFromTheTypeAndTheRenderWindowAsOwner)
{
    struct Shown {
        void* owner;
        std::string text, caption;
        OsMessageStyle style;
    };
    static std::vector<Shown> shown;
    shown.clear();
    OsSetMessageBoxSink([](void* owner, const char* text, const char* caption, OsMessageStyle style) {
        shown.push_back({owner, text, caption, style});
    });
    const struct {
        int type;
        OsMessageStyle style;
        unsigned flags;
    } rows[] = {
        {MessageType_Info, OsMessageStyle_Plain, 0u},      {MessageType_Warning, OsMessageStyle_Warning, 0x20u},
        {MessageType_Error, OsMessageStyle_Error, 0x10u},  {3, OsMessageStyle_Plain, 0u},
        {-1, OsMessageStyle_Plain, 0u},
    };
    for (const auto& row : rows)
        Message("before", MessageType(row.type));
    ASSERT_TRUE(mDevice.Open(RenderMode(), "Test", nullptr));
    Message("while open", MessageType_Error);
    void* window = GetSdlWindow(mDevice.GetRenderWindow());
    mDevice.Close();
    Message("after", MessageType_Warning);
    OsSetMessageBoxSink(nullptr);

    ASSERT_EQ(shown.size(), 5u + 2u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(rows[i].type);
        EXPECT_EQ(shown[i].style, rows[i].style);
        EXPECT_EQ(OsMessageBoxFlags(shown[i].style), rows[i].flags);
        EXPECT_EQ(shown[i].caption, "Kestrivane");
        EXPECT_EQ(shown[i].text, "before");
        EXPECT_EQ(shown[i].owner, nullptr);
    }
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(shown[5].owner, window);
    EXPECT_EQ(shown[5].style, OsMessageStyle_Error);
    EXPECT_EQ(shown[6].owner, nullptr);
}

// The window's corner is where a window of the client size would be centred on the screen; a
// window larger than the screen starts at the screen's edge on that axis.
TEST_F(RenderDeviceTest, TheWindowIsCentredOnTheScreenAndKeptOnItWhenLarger)
{
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GT(screenWidth, 320);
    ASSERT_GT(screenHeight, 240);
    const struct {
        int width, height, x, y;
    } rows[] = {
        {320, 240, (screenWidth - 320) / 2, (screenHeight - 240) / 2},
        {screenWidth + 64, 240, 0, (screenHeight - 240) / 2},
        {320, screenHeight + 64, (screenWidth - 320) / 2, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << " x " << row.height);
        RenderMode mode;
        mode.Width = row.width;
        mode.Height = row.height;
        ASSERT_TRUE(mDevice.Open(mode, "Test", nullptr));
        RECT rect{};
        ASSERT_TRUE(GetWindowRect(mDevice.GetRenderWindow(), &rect));
        EXPECT_EQ(rect.left, row.x);
        EXPECT_EQ(rect.top, row.y);
        mDevice.Close();
    }
}

// A multisample type the device does not offer is logged with both error texts and dropped:
// the device opens without multisampling.
TEST_F(RenderDeviceTest, AnUnsupportedMultisampleTypeFallsBackToNone)
{
    RenderMode mode;
    mode.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
    ASSERT_TRUE(mDevice.Open(mode, "Test", nullptr));
    EXPECT_EQ(mLog.Count("The device doesn't support the specified multisample type, target: device does not support "
                         "the queried technique, depth: device does not support the queried technique\n"),
              1u);
    EXPECT_EQ(mDevice.GetPresentParams().MultiSampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(mDevice.GetPresentParams().MultiSampleQuality, 0u);
    mDevice.Close();
}

TEST_F(RenderDeviceTest, FullscreenTakesThreeBackBuffersAndTheIntervalFromVerticalSync)
{
    for (bool sync : {true, false}) {
        RenderMode mode;
        mode.Fullscreen = true;
        mode.VerticalSync = sync;
        mode.Width = 320;
        mode.Height = 240;
        ASSERT_TRUE(mDevice.Open(mode, "Test", nullptr));
        EXPECT_EQ(DWORD(GetWindowLongA(mDevice.GetRenderWindow(), GWL_STYLE)), 0x90000000u);
        const D3DPRESENT_PARAMETERS& pp = mDevice.GetPresentParams();
        EXPECT_FALSE(mDevice.IsWindowed());
        EXPECT_EQ(pp.BackBufferCount, 3u);
        EXPECT_EQ(pp.BackBufferFormat, D3DFMT_A8R8G8B8);
        EXPECT_EQ(pp.PresentationInterval, sync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE);
        mDevice.Close();
    }
}

TEST_F(RenderDeviceTest, VertexProcessingFallsBackFromHardwareToMixedToSoftware)
{
    RenderMode mode;
    GpuFailCreateDevice(D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DERR_NOTAVAILABLE);
    ASSERT_TRUE(mDevice.Open(mode, "Test", nullptr));
    EXPECT_EQ(mLog.Count("Unable to create Direct-3D device: 'device does not support the queried technique', "
                         "vertexprocessing: Hardware\n"), 1u);
    EXPECT_EQ(mLog.Count("Direct-3D device created, vertexprocessing: Mixed\n"), 1u);
    D3DDEVICE_CREATION_PARAMETERS creation;
    mDevice.GetDirect3DDevice()->GetCreationParameters(&creation);
    EXPECT_EQ(creation.BehaviorFlags, D3DCREATE_MIXED_VERTEXPROCESSING);
    mDevice.Close();

    GpuFailCreateDevice(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                        D3DERR_INVALIDCALL);
    EXPECT_FALSE(mDevice.Open(mode, "Test", nullptr));
    EXPECT_EQ(mLog.Count("Unable to create Direct-3D device: 'invalid call', vertexprocessing: Software\n"), 1u);
    mDevice.Close();
}

TEST_F(RenderDeviceTest, ReferenceDriverTriesOnlyTheReferenceDeviceWithSoftwareProcessing)
{
    RenderMode mode;
    mode.ReferenceDriver = true;
    ASSERT_TRUE(mDevice.Open(mode, "Test", nullptr));
    D3DDEVICE_CREATION_PARAMETERS creation;
    mDevice.GetDirect3DDevice()->GetCreationParameters(&creation);
    EXPECT_EQ(creation.DeviceType, D3DDEVTYPE_REF);
    EXPECT_EQ(creation.BehaviorFlags, D3DCREATE_SOFTWARE_VERTEXPROCESSING);
    EXPECT_EQ(mLog.Count("Direct-3D device created, devtype: REF, vertexprocessing: Software\n"), 1u);
    mDevice.Close();
    GpuFailCreateDevice(D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DERR_NOTAVAILABLE);
    EXPECT_FALSE(mDevice.Open(mode, "Test", nullptr));
    EXPECT_EQ(mLog.Count("devtype: REF, vertexprocessing: Software\n"), 2u); // the failure line, nothing else tried
    EXPECT_EQ(mLog.Count("vertexprocessing: Hardware"), 0u);
}

TEST_F(RenderDeviceTest, MissingDirect3DFailsTheOpen)
{
    GpuFailDirect3DCreate(true);
    RenderMode mode;
    EXPECT_FALSE(mDevice.Open(mode, "Test", nullptr));
    EXPECT_EQ(mLog.Count("Unable to create Direct-3D object\n"), 1u);
    mDevice.Close(); // the window that Open made goes with Close
}

// Every call of SetDefaultStates, in order, with Direct3D's numbers: per stage 0 to 6 no
// texture, linear filters, coordinate set 0, no texture transform (identity matrix), both
// operations disabled with their arguments, mirrored addressing; then the render states.
TEST_F(RenderDeviceTest, DefaultStatesAreSetOnSevenStagesInOrder)
{
    RenderMode mode;
    ASSERT_TRUE(mDevice.Open(mode, "Test", nullptr));
    Recorder()->ClearCalls();
    mDevice.SetDefaultStates();

    const char* const stageCalls[] = {
        "SetTexture(%u, #0)",
        "SetSamplerState(%u, 5, 2)",           // D3DSAMP_MAGFILTER, D3DTEXF_LINEAR
        "SetSamplerState(%u, 6, 2)",           // D3DSAMP_MINFILTER
        "SetSamplerState(%u, 7, 2)",           // D3DSAMP_MIPFILTER
        "SetTextureStageState(%u, 11, 0)",     // D3DTSS_TEXCOORDINDEX
        "SetTextureStageState(%u, 24, 0)",     // D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE
        "SetTransform",                        // D3DTS_TEXTURE0 (16) + stage, the identity
        "SetTextureStageState(%u, 1, 1)",      // D3DTSS_COLOROP, D3DTOP_DISABLE
        "SetTextureStageState(%u, 2, 2)",      // D3DTSS_COLORARG1, D3DTA_TEXTURE
        "SetTextureStageState(%u, 3, 0)",      // D3DTSS_COLORARG2, D3DTA_DIFFUSE
        "SetTextureStageState(%u, 4, 1)",      // D3DTSS_ALPHAOP, D3DTOP_DISABLE
        "SetTextureStageState(%u, 5, 0)",      // D3DTSS_ALPHAARG1, D3DTA_DIFFUSE
        "SetTextureStageState(%u, 6, 0)",      // D3DTSS_ALPHAARG2, D3DTA_DIFFUSE
        "SetSamplerState(%u, 1, 2)",           // D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR
        "SetSamplerState(%u, 2, 2)",           // D3DSAMP_ADDRESSV
    };
    const char* const renderStates[] = {
        "SetRenderState(27, 0)",  // D3DRS_ALPHABLENDENABLE
        "SetRenderState(15, 0)",  // D3DRS_ALPHATESTENABLE
        "SetRenderState(22, 3)",  // D3DRS_CULLMODE, D3DCULL_CCW
        "SetRenderState(8, 3)",   // D3DRS_FILLMODE, D3DFILL_SOLID
        "SetRenderState(28, 0)",  // D3DRS_FOGENABLE
        "SetRenderState(7, 1)",   // D3DRS_ZENABLE, D3DZB_TRUE
        "SetRenderState(23, 4)",  // D3DRS_ZFUNC, D3DCMP_LESSEQUAL
        "SetRenderState(14, 1)",  // D3DRS_ZWRITEENABLE
        "SetRenderState(9, 2)",   // D3DRS_SHADEMODE, D3DSHADE_GOURAUD
        "SetRenderState(136, 1)", // D3DRS_CLIPPING
        "SetRenderState(137, 0)", // D3DRS_LIGHTING
        "SetRenderState(26, 1)",  // D3DRS_DITHERENABLE
        "SetRenderState(141, 1)", // D3DRS_COLORVERTEX
        "SetRenderState(143, 0)", // D3DRS_NORMALIZENORMALS
        "SetRenderState(142, 0)", // D3DRS_LOCALVIEWER
        "SetRenderState(145, 1)", // D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1
        "SetRenderState(146, 0)", // D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL
        "SetRenderState(147, 0)", // D3DRS_AMBIENTMATERIALSOURCE
        "SetRenderState(148, 0)", // D3DRS_EMISSIVEMATERIALSOURCE
        "SetRenderState(29, 0)",  // D3DRS_SPECULARENABLE
    };
    std::vector<std::string> expected;
    char line[96];
    for (unsigned stage = 0; stage < 7; ++stage)
        for (const char* call : stageCalls) {
            if (std::strcmp(call, "SetTransform") == 0)
                std::snprintf(line, sizeof line, "SetTransform(%u, [1 0 0 0 | 0 1 0 0 | 0 0 1 0 | 0 0 0 1])", 16 + stage);
            else
                std::snprintf(line, sizeof line, call, stage);
            expected.push_back(line);
        }
    expected.insert(expected.end(), std::begin(renderStates), std::end(renderStates));
    EXPECT_EQ(Recorder()->Calls(), expected);

    // Stage 7 keeps the device's own defaults.
    IDirect3DDevice9* d = mDevice.GetDirect3DDevice();
    DWORD value = 0;
    d->GetTextureStageState(7, D3DTSS_TEXCOORDINDEX, &value);
    EXPECT_EQ(value, 7u);
    d->GetSamplerState(7, D3DSAMP_ADDRESSU, &value);
    EXPECT_EQ(value, DWORD(D3DTADDRESS_WRAP));
    mDevice.Close();
}

TEST_F(RenderDeviceTest, MessageHandlerAnswersForWindowAndFullscreen)
{
    RenderMode mode;
    ASSERT_TRUE(mDevice.Open(mode, "Test", nullptr));
    HWND w = mDevice.GetRenderWindow();
    EXPECT_EQ(mDevice.MessageHandler(w, WM_NCHITTEST, 0, 0), 0);
    EXPECT_EQ(mDevice.MessageHandler(w, WM_SYSCOMMAND, SC_MAXIMIZE, 0), 0);
    EXPECT_EQ(mDevice.MessageHandler(w, WM_SYSCOMMAND, SC_KEYMENU, 0), 1);
    EXPECT_EQ(mDevice.MessageHandler(w, WM_SYSCOMMAND, SC_CLOSE, 0), 0);
    mDevice.MessageHandler(w, WM_SIZE, SIZE_MINIMIZED, 0);
    EXPECT_FALSE(mDevice.IsActive());
    mDevice.MessageHandler(w, WM_SIZE, SIZE_RESTORED, 0);
    EXPECT_TRUE(mDevice.IsActive());
    mDevice.MessageHandler(w, WM_ACTIVATEAPP, 1, 0);
    EXPECT_TRUE(mDevice.HasFocus());
    MINMAXINFO info;
    mDevice.MessageHandler(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 640);
    EXPECT_EQ(info.ptMinTrackSize.y, 480);
    Recorder()->ClearCalls();
    EXPECT_EQ(mDevice.MessageHandler(w, WM_SETCURSOR, 0, 0), 1);
    EXPECT_TRUE(Recorder()->Contains("ShowCursor(0)"));
    mDevice.Close();

    mode.Fullscreen = true;
    ASSERT_TRUE(mDevice.Open(mode, "Test", nullptr));
    w = mDevice.GetRenderWindow();
    EXPECT_EQ(mDevice.MessageHandler(w, WM_NCHITTEST, 0, 0), 1);
    for (WPARAM command : {SC_SIZE, SC_MOVE, SC_MAXIMIZE, SC_MONITORPOWER, SC_KEYMENU})
        EXPECT_EQ(mDevice.MessageHandler(w, WM_SYSCOMMAND, command, 0), 1) << command;
    mDevice.Close();
}

TEST_F(RenderDeviceTest, ResetKeepsTheOldParametersWhenTheDeviceRefuses)
{
    RenderMode mode;
    ASSERT_TRUE(mDevice.Open(mode, "Test", nullptr));
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(mDevice.GetDirect3DDevice()->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                                         &target, nullptr), D3D_OK);
    D3DPRESENT_PARAMETERS pp = mDevice.GetPresentParams();
    pp.BackBufferWidth = 320;
    pp.BackBufferHeight = 240;
    EXPECT_FALSE(mDevice.Reset(&pp)); // a default-pool texture still exists
    EXPECT_EQ(mDevice.GetDeviceWidth(), 640u);
    target->Release();
    EXPECT_TRUE(mDevice.Reset(&pp));
    EXPECT_EQ(mDevice.GetDeviceWidth(), 320u);
    EXPECT_EQ(mDevice.GetDeviceHeight(), 240u);
    mDevice.Close();
}

TEST_F(RenderDeviceTest, ErrorTextsComeFromOneTable)
{
    String text;
    EXPECT_FALSE(mDevice.TranslateErrorMsg(0, text));
    EXPECT_EQ(text, "no error occured");
    EXPECT_FALSE(mDevice.TranslateErrorMsg(0x1234, text));
    EXPECT_EQ(text, "Ambigious Error");
    EXPECT_TRUE(mDevice.TranslateErrorMsg(D3DERR_INVALIDCALL, text));
    EXPECT_EQ(text, "invalid call");
    EXPECT_TRUE(mDevice.TranslateErrorMsg(long(0x8876086CL), text)); // the same code not sign-extended
    EXPECT_EQ(text, "invalid call");
    EXPECT_TRUE(mDevice.TranslateErrorMsg(E_OUTOFMEMORY, text));
    EXPECT_EQ(text, "Direct3D could not allocate sufficient memory to complete the call");
    EXPECT_TRUE(mDevice.TranslateErrorMsg(D3DERR_DEVICELOST, text));
    EXPECT_EQ(text, "device has been lost but cannot be reset at this time and therefore, rendering is not possible");
}

TEST_F(RenderDeviceTest, AdaptersAreListedAsDescriptionAndDriver)
{
    std::vector<String> adapters{String("stale")};
    ASSERT_TRUE(mDevice.EnumAdapters(adapters));
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0], "Recording device (Kestrivane) (OpenGL 1.0)");
    GpuFailDirect3DCreate(true);
    EXPECT_FALSE(mDevice.EnumAdapters(adapters));
    EXPECT_TRUE(adapters.empty());
}

// The registry of device objects.
class Counted : public D3DObject {
public:
    explicit Counted(std::vector<int>& calls, int id, bool result = true) : mCalls(calls), mId(id), mResult(result) {}
    bool OnLostDevice() override
    {
        mCalls.push_back(-mId);
        return mResult;
    }
    bool OnResetDevice() override
    {
        mCalls.push_back(mId);
        return mResult;
    }

private:
    std::vector<int>& mCalls;
    int mId;
    bool mResult;
};

TEST(D3DObjectManagerTest, CallsObjectsInRegistrationOrderAndStopsAtTheFirstFailure)
{
    EXPECT_TRUE(D3DObjectManager::OnLostDevice()); // empty registry
    std::vector<int> calls;
    {
        Counted a(calls, 1), b(calls, 2, false), c(calls, 3);
        EXPECT_TRUE(D3DObjectManager::Find(&a));
        EXPECT_FALSE(D3DObjectManager::Register(&a)); // already registered
        EXPECT_FALSE(D3DObjectManager::OnResetDevice());
        EXPECT_EQ(calls, (std::vector<int>{1, 2}));
        EXPECT_TRUE(D3DObjectManager::Unregister(&b));
        EXPECT_FALSE(D3DObjectManager::Unregister(&b));
        calls.clear();
        EXPECT_TRUE(D3DObjectManager::OnLostDevice());
        EXPECT_EQ(calls, (std::vector<int>{-1, -3}));
    }
    EXPECT_TRUE(D3DObjectManager::OnResetDevice());
}

// A real frame: the screenshot holds the engine's own image, upright, red-green-blue.
TEST(RenderDeviceScreenshotTest, SavesThePresentedFrameUprightInRgbOrder)
{
    GpuSetDeviceKind(GpuDeviceKind_OpenGL);
    CapturedLog log;
    RenderDevice device;
    RenderMode mode;
    mode.Width = 64;
    mode.Height = 48;
    ASSERT_TRUE(device.Open(mode, "Screenshot", nullptr));
    IDirect3DDevice9* d = device.GetDirect3DDevice();
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    D3DRECT top{0, 0, 64, 8};
    d->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    d->Present(nullptr, nullptr, nullptr, nullptr);
    const std::string path = log.Folder().Path("shot.png");
    device.Screenshot(path.c_str(), true);
    device.Close();

    ilInit();
    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    ilEnable(IL_ORIGIN_SET);
    ilOriginFunc(IL_ORIGIN_UPPER_LEFT);
    ASSERT_EQ(ilLoadImage(path.c_str()), IL_TRUE);
    EXPECT_EQ(ilGetInteger(IL_IMAGE_WIDTH), 64);
    EXPECT_EQ(ilGetInteger(IL_IMAGE_HEIGHT), 48);
    unsigned char first[3], last[3];
    ilCopyPixels(0, 0, 0, 1, 1, 1, IL_RGB, IL_UNSIGNED_BYTE, first);
    ilCopyPixels(0, 47, 0, 1, 1, 1, IL_RGB, IL_UNSIGNED_BYTE, last);
    ilDeleteImages(1, &image);
    EXPECT_EQ(first[0], 255); // the red band is the top row
    EXPECT_EQ(first[2], 0);
    EXPECT_EQ(last[0], 0);
    EXPECT_EQ(last[2], 255);
}

} // namespace
} // namespace Kestrivane::Core::Test

namespace Kestrivane::Core::Test {
namespace {

// The window-mode switch on the OpenGL device: a Reset with Windowed flipped, and back, with
// the frame still drawn and read back at the back-buffer size.
TEST(RenderDeviceModeSwitchTest, SwitchingToFullscreenAndBackIsAReset)
{
    Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    CapturedLog log;
    RenderDevice device;
    RenderMode mode;
    mode.Width = 64;
    mode.Height = 48;
    ASSERT_TRUE(device.Open(mode, "Switch", nullptr));
    for (BOOL windowed : {FALSE, TRUE}) {
        D3DPRESENT_PARAMETERS pp = device.GetPresentParams();
        pp.Windowed = windowed;
        pp.BackBufferCount = windowed ? 1 : 3;
        pp.PresentationInterval = windowed ? 0 : D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_TRUE(device.Reset(&pp)) << "windowed " << windowed;
        EXPECT_EQ(device.IsWindowed(), windowed != FALSE);
        IDirect3DDevice9* d = device.GetDirect3DDevice();
        EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699, 1.0f, 0), D3D_OK);
        EXPECT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        unsigned width = 0, height = 0;
        device.GetRenderTargetSize(&width, &height);
        EXPECT_EQ(width, 64u);
        EXPECT_EQ(height, 48u);
    }
    device.Close();
}

} // namespace
} // namespace Kestrivane::Core::Test

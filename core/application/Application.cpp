// [SECTION] Settings table
// [SECTION] Lifetime and hooks
// [SECTION] Start-up
// [SECTION] Shutdown
// [SECTION] Frame loop and show clock
// [SECTION] Keys and messages
// [SECTION] Seeking and pausing
// [SECTION] Device loss and the window-mode switch
#include "core/application/Application.h"

#include "core/application/ScriptReader.h"
#include "core/base/Log.h"
#include "core/device/SoundDevice.h"
#include "core/device/SoundDeviceLite.h"
#include "platform/gpu/effect/D3dxEffect.h"
#include "platform/gpu/font/D3dxFont.h"
#include "platform/os/OsFile.h"
#include "platform/os/OsProcess.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Kestrivane::Core {

using namespace Kestrivane::Platform;

Application* Application::mpApplication = nullptr;

namespace {

constexpr int WindowStyleFullscreen = int(WS_POPUP | WS_VISIBLE);
constexpr int WindowStyleWindowed = int(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
constexpr UINT Direct3DSdkVersion = 31;

} // namespace

// [SECTION] Settings table -----------------------------------------------------------------------

void Application::RegisterSettings()
{
    // Every setting can come from a script's Settings section and from the player's dialog.
    // Settings that change nothing here ("MinRenderTargetBits" ...) are kept for scripts that
    // name them.
    const struct {
        const char* Name;
        const char* Default;
        PropertyType Type;
        void* Target;
    } Table[] = {
        {"title", "Kestrivane Application", PropertyType_String, &mTitle},
        {"mainfactory", "", PropertyType_String, &mMainFactoryName},
        {"usesound", "1", PropertyType_Int, &mUseSound},                      // 0: no sound device
        {"sounddevicetype", "1", PropertyType_Int, &mSoundDeviceType},        // 1 audio library, 2 built-in
        {"sounddeviceadapterindex", "-1", PropertyType_Int, &mSoundDeviceAdapterIndex},
        {"fullscreen", "0", PropertyType_Int, &mFullscreen},
        {"MinRenderTargetBits", "32", PropertyType_Int, &mMinRenderTargetBits},
        {"MinZBufferBits", "24", PropertyType_Int, &mMinZBufferBits},
        {"MinStencilBufferBits", "8", PropertyType_Int, &mMinStencilBufferBits},
        {"AdapterIndex", "-1", PropertyType_Int, &mAdapterIndex},             // when AutoDetectDisplay is 0
        {"AutoDetectDisplay", "1", PropertyType_Int, &mAutoDetectDisplay},    // non-zero: adapter 0
        {"AutoDetectSound", "1", PropertyType_Int, &mAutoDetectSound},        // non-zero: the default device
        {"VerticalSync", "0", PropertyType_Int, &mVerticalSync},
        {"RefDriver", "0", PropertyType_Int, &mRefDriver},
        {"UseSetupDialog", "1", PropertyType_Int, &mUseSetupDialog},
        {"Resolution", "640,480", PropertyType_Float, mResolution},
        {"ConsoleFont", "", PropertyType_String, &mConsoleFontFace},          // empty: no overlay
        {"EnableLog", "1", PropertyType_Int, &mEnableLog},
        {"EndTime", "999999", PropertyType_Float, &mEndTime},                 // the show ends here
        {"BarColor1", "1,1,1,1", PropertyType_Float, mBarColor1},
        {"BarColor2", "1,1,1,1", PropertyType_Float, mBarColor2},
        {"Requirements", "0,0,0,0", PropertyType_Int, mRequirements},         // vertex, pixel shader major.minor
    };
    for (const auto& row : Table)
        mSettings.AddProperty(row.Name, row.Default, row.Type, row.Target, "");
}

// [SECTION] Lifetime and hooks -------------------------------------------------------------------

namespace {

// The effect framework's messages (compile errors with file and line) go to the log.
void LogEffectMessage(const char* text)
{
    Log::Output("%s", text);
}

} // namespace

Application::Application()
{
    mEndTime = FLT_MAX;
    RegisterSettings();
    mpApplication = this;
    ResourceManager::SetActive(&mResources);
    Platform::EffectSetLogSink(&LogEffectMessage);
}

Application::~Application()
{
    Close();
    Platform::EffectSetLogSink(nullptr);
    if (ResourceManager::GetActive() == &mResources)
        ResourceManager::SetActive(nullptr);
    if (mpApplication == this)
        mpApplication = nullptr;
}

void Application::OnPreCreateWindow(int&, int&)
{
}

void Application::OnPostCreateWindow()
{
}

void Application::OnProgress(float)
{
}

void Application::OnProgressDone()
{
}

bool Application::LoadPlugins()
{
    mPlugins.Reload(mPluginDirectory.c_str());
    mpMainFactory = mMainFactoryName.IsNull() ? nullptr : mPlugins.FindFactory(mMainFactoryName.c_str());
    // A main library that is not there only costs its start-up, dialog and progress exports: the
    // show goes on with the application's own, so say which library was missing.
    if (!mMainFactoryName.IsNull() && mpMainFactory == nullptr)
        Log::Output("Unable to find the main fx library '%s'; going on without one\n", mMainFactoryName.c_str());
    return true;
}

bool Application::SetupDialog(HWND)
{
    return true;
}

bool Application::ParseSettings()
{
    return true;
}

bool Application::ParseResources()
{
    return true;
}

bool Application::ParseLayers()
{
    return true;
}

// [SECTION] Start-up ------------------------------------------------------------------------------

bool Application::ReportProgress(unsigned done, unsigned total)
{
    const float fraction = total == 0 ? 0.0f : float(done) / float(total);
    if (mpMainFactory != nullptr) {
        if (PluginProgressFunction progress = mpMainFactory->GetOnProgress())
            progress(fraction);
    } else {
        OnProgress(fraction);
    }
    if (!HandleLoadingMessages())
        return false;
    // The device's warm-up draws go along with the loading, spread over the items still to
    // come, after the bar is shown and the messages are seen.
    IDirect3DDevice9* device = GetDirect3DDevice();
    if (device == nullptr)
        return true;
    const unsigned pending = Platform::GpuWarmUpStep(device, 0);
    const unsigned left = total > done ? total - done : 1;
    return WarmUp((pending + left - 1) / left);
}

bool Application::WarmUp(unsigned rows)
{
    // About one refresh of a 60 Hz display: the window's messages are seen this often however
    // many rows an item's share holds (one row costs 10 to 80 ms of compilation on a software
    // rasteriser, so there a slice is a single row).
    constexpr unsigned SliceMicroseconds = 16000;
    IDirect3DDevice9* device = GetDirect3DDevice();
    if (device == nullptr)
        return true;
    unsigned pending = Platform::GpuWarmUpStep(device, 0);
    while (rows > 0 && pending > 0) {
        const unsigned after = Platform::GpuWarmUpStep(device, rows, SliceMicroseconds);
        if (after >= pending)
            break; // nothing was drawn (a lost device drops its rows): no use in waiting
        rows -= std::min(rows, pending - after);
        pending = after;
        if (!HandleLoadingMessages())
            return false;
    }
    return true;
}

bool Application::HandleLoadingMessages()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            Log::Output("Loading stopped: the show was closed\n");
            return false;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return true;
}

void Application::CheckResolution()
{
    // Larger than any back buffer a device offers, and far above every display.
    constexpr float Largest = 16384.0f;
    auto usable = [](float v) { return std::isfinite(v) && v >= 1.0f && v <= Largest; };
    if (usable(mResolution[0]) && usable(mResolution[1]))
        return;
    Log::Output("Resolution %g,%g is not a window size: using 640,480\n", double(mResolution[0]), double(mResolution[1]));
    mSettings.FindProperty("Resolution")->SetValues("640,480");
}

void Application::CheckEndTime()
{
    // NaN would never be reached and ends nothing; a time up to the first drawn one ends the
    // show before its first frame.
    if (std::isfinite(mEndTime) && double(mEndTime) > FirstDrawnTime)
        return;
    Log::Output("EndTime %g is not a time the show can end at: using 999999\n", double(mEndTime));
    mSettings.FindProperty("EndTime")->SetValues("999999");
}

void Application::ReportProgressDone()
{
    if (mpMainFactory != nullptr) {
        if (PluginProgressDoneFunction done = mpMainFactory->GetOnProgressDone())
            done();
        return;
    }
    OnProgressDone();
}

bool Application::CheckRequirements()
{
    IDirect3D9* direct3d = Direct3DCreate9(Direct3DSdkVersion);
    if (direct3d == nullptr) {
        Log::Output("Unable to create D3D object...\n");
        return false;
    }
    D3DCAPS9 caps;
    const bool reference = mRefDriver != 0;
    // The capabilities of adapter 0 decide, whichever adapter the device opens on.
    const HRESULT hr = direct3d->GetDeviceCaps(0, reference ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL, &caps);
    direct3d->Release();
    if (FAILED(hr)) {
        Log::Output(reference ? "Unable to find D3D ref support\n" : "Unable to find D3D hardware support\n");
        return false;
    }
    // Versions are Direct3D version tokens: 0xFFFE (vertex) or 0xFFFF (pixel) in the top half,
    // major and minor in the two low bytes; a token compares as one unsigned number. The required
    // token is built as the version macros' arithmetic builds it, in unsigned 32-bit numbers that
    // wrap: values outside a byte are not cut to it, so -1,-1 asks for a token below every
    // device's and 0,256 for version 1.0.
    const auto requiredToken = [](uint32_t base, int32_t major, int32_t minor) {
        return base + uint32_t(major) * 256u + uint32_t(minor);
    };
    Log::Output("Device vertex shader version: %d.%d\n", int((caps.VertexShaderVersion >> 8) & 0xFF),
                int(caps.VertexShaderVersion & 0xFF));
    if (caps.VertexShaderVersion < requiredToken(0xFFFE0000u, mRequirements[0], mRequirements[1])) {
        Log::Output("Required vertex shader version: %d.%d\n", mRequirements[0], mRequirements[1]);
        Log::Output("Vertex shader version does not match the requirements...\n");
        return false;
    }
    Log::Output("Device pixel shader version: %d.%d\n", int((caps.PixelShaderVersion >> 8) & 0xFF),
                int(caps.PixelShaderVersion & 0xFF));
    if (caps.PixelShaderVersion < requiredToken(0xFFFF0000u, mRequirements[2], mRequirements[3])) {
        Log::Output("Required pixel shader version: %d.%d\n", mRequirements[2], mRequirements[3]);
        Log::Output("Pixel shader version does not match the requirements...\n");
        return false;
    }
    return true;
}

bool Application::OpenSoundDevice()
{
    if (mUseSound == 0)
        return true;
    if (mSoundDeviceType == SoundDeviceType_Bass)
        mpSoundDevice = new SoundDevice;
    else if (mSoundDeviceType == SoundDeviceType_Lite)
        mpSoundDevice = new SoundDeviceLite;
    else
        return true; // no such kind: the show runs silent
    const int device = mAutoDetectSound != 0 ? -1 : mSoundDeviceAdapterIndex;
    // The built-in device has one output and takes no number. The audio library's list starts
    // with its default device (-1), followed by its n outputs, numbered 0 to n - 1.
    if (mSoundDeviceType == SoundDeviceType_Bass) {
        std::vector<String> devices;
        SoundDevice::EnumAdapters(devices);
        const int outputs = std::max(0, int(devices.size()) - 1);
        if (device < -1 || device >= outputs) {
            if (outputs == 0)
                Log::Output("Setting sounddeviceadapterindex %d names no sound device: the only device is -1 (the default)\n",
                            device);
            else
                Log::Output("Setting sounddeviceadapterindex %d names no sound device: the devices are -1 (the default) and 0 "
                            "to %d\n",
                            device, outputs - 1);
            return false;
        }
    }
    return mpSoundDevice->Open(device, 44100, 0);
}

bool Application::Init(XmlDocument& document, HWND window)
{
    // The XML library keeps what it read up to an error: a damaged script is not played in part.
    XmlElement* root = ScriptReader::GetRoot(document);
    if (document.NestedTooDeep())
        Log::Output("Script elements nest deeper than %d levels\n", XmlDocument::MaxDepth);
    else if (document.Error() && document.ErrorId() != TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY)
        Log::Output("Script is not valid XML: %s (line %d, column %d)\n", document.ErrorDesc(), document.ErrorRow(),
                    document.ErrorCol());
    if (root == nullptr)
        Log::Output("Unable to find xml root node\n");
    if (root == nullptr || document.Error())
        return false;
    ScriptReader reader(mPlugins, mResources, mLayers);
    // Damaged settings are logged by the reader; the rest of them still apply.
    reader.ReadSettings(document, mSettings);
    if (!ParseSettings() || !LoadPlugins())
        return false;

    if (mUseSetupDialog != 0) {
        PluginSetupDialogFunction dialog = mpMainFactory != nullptr ? mpMainFactory->GetOnSetupDialog() : nullptr;
        if (!(dialog != nullptr ? dialog() : SetupDialog(nullptr)))
            return false;
    }

    if (!CheckRequirements())
        return false;

    Log::Output("Initialising application...\n");
    CheckResolution();
    CheckEndTime();
    RenderMode mode;
    mode.Adapter = mAutoDetectDisplay != 0 ? 0 : mAdapterIndex;
    std::vector<String> adapters;
    if (mAutoDetectDisplay == 0 && RenderDevice::EnumAdapters(adapters) &&
        (mAdapterIndex < 0 || mAdapterIndex >= int(adapters.size()))) {
        Log::Output("Setting AdapterIndex %d names no display adapter: the adapters are 0 to %d\n", mAdapterIndex,
                    int(adapters.size()) - 1);
        return false;
    }
    mode.DeviceType = D3DDEVTYPE_HAL;
    // Truncated toward zero; sizes no float channel can sensibly hold are refused by the device.
    auto toSize = [](float v) { return std::isfinite(v) && v > -1e6f && v < 1e6f ? int(v) : 0; };
    mode.Width = toSize(mResolution[0]);
    mode.Height = toSize(mResolution[1]);
    mode.Fullscreen = mFullscreen != 0;
    mode.VerticalSync = mVerticalSync != 0;
    mode.MultiSampleType = 0;
    mode.PresentFlags = 0;
    mode.ReferenceDriver = mRefDriver != 0;
    if (!Open(mode, mTitle.c_str(), window))
        return false;

    mHotKeyRegistered = RegisterHotKey(mpWindow, ToggleHotKeyId, MOD_ALT, UINT(VK_RETURN)) != FALSE;
    if (!mHotKeyRegistered)
        Log::Output("Unable to register Alt-Enter hotkey\n");
    SetCursor(nullptr);
    UpdateWindow(mpWindow);

    // Without a font the overlay draws nothing; that is no reason to stop.
    if (!mConsoleFontFace.IsNull()) {
        if (!Platform::FontFaceInstalled(mConsoleFontFace.c_str()))
            Log::Output("ConsoleFont '%s' is not an installed font face: the overlay is drawn in another face\n",
                        mConsoleFontFace.c_str());
        mConsoleFont.Create(mConsoleFontFace.c_str());
    }

    if (!OpenSoundDevice())
        return false;

    if (mpMainFactory != nullptr)
        if (PluginStartupFunction startup = mpMainFactory->GetOnStartup())
            if (!startup(this))
                return false;

    reader.ReadContent(document);
    if (!ParseResources() || !ParseLayers())
        return false;

    mLoading = true;
    const bool loaded = LoadContent();
    mLoading = false;
    return loaded && HandleLoadingMessages();
}

void Application::ReportResourceKinds(const std::vector<Effect*>& effects)
{
    // A resource property whose id names no resource, or a resource of another kind, receives
    // null (the effect would cast data it does not read); say so once, while the show loads, for
    // the ids that the script gives. An untouched default (an optional sky box left at 0) is no
    // mistake of the script's. A keyframe or an expression on channel 0 replaces the static id in
    // every frame: the id the effect really asks for is named by the animation's own line, the
    // first time it plays.
    for (Effect* effect : effects) {
        const PropertyContainer* properties = effect->GetProperties();
        for (unsigned p = 0; p < properties->GetPropertyCount(); ++p) {
            Property* property = properties->GetProperty(p);
            if (property->IsSetByScript() && !property->IsChannelAnimated(0))
                ReportResourceId(effect->GetId(), *property, false);
        }
    }
}

bool Application::LoadContent()
{
    std::vector<Effect*> effects;
    for (unsigned l = 0; l < mLayers.GetLayerCount(); ++l)
        mLayers.GetLayer(l)->GetEffectList(effects);
    const unsigned total = unsigned(effects.size()) + mResources.GetResourceCount();
    unsigned done = 0;
    // The warm-up draws only in the states that this show's effects, and the main library's
    // loading screen, draw with.
    if (IDirect3DDevice9* device = GetDirect3DDevice()) {
        std::vector<const char*> ids;
        if (mpMainFactory != nullptr && mpMainFactory->GetOnProgress() != nullptr)
            ids.push_back(mpMainFactory->GetDllFilename().c_str());
        for (Effect* effect : effects)
            if (effect->GetId() != nullptr &&
                std::none_of(ids.begin(), ids.end(), [&](const char* id) { return std::strcmp(id, effect->GetId()) == 0; }))
                ids.push_back(effect->GetId());
        Platform::GpuSelectWarmUp(device, ids.data(), unsigned(ids.size()));
    }
    Log::Output("Initialising resources\n");
    for (unsigned i = 0; i < mResources.GetResourceCount(); ++i, ++done) {
        if (!ReportProgress(done, total))
            return false;
        Resource* resource = mResources.GetResource(i);
        if (!resource->Import()) {
            Log::Output("Unable to load resource %u (%s)\n", resource->GetResourceId(), resource->GetId());
            return false;
        }
    }
    ReportResourceKinds(effects);
    Log::Output("Initialising effects\n");
    for (Effect* effect : effects) {
        if (!ReportProgress(done, total))
            return false;
        if (!effect->Initialise()) {
            Log::Output("Unable to initialise effect %s\n", effect->GetId());
            return false;
        }
        ++done;
    }
    // What the warm-up has left: draws with the pixel shaders of effects made by the last items.
    if (!WarmUp(UINT_MAX))
        return false;
    // The pictures go to the GPU now, not in the first frame that shows each.
    Platform::GpuUploadTextures(GetDirect3DDevice());
    Log::Output("Loading done...\n");
    // The loads' freed blocks (file buffers, conversion scratch, copies the device dropped, the
    // storage of released buffers) are kept for the next load while loading; the show makes no
    // more loads of that size.
    Platform::GpuReleaseKeptStorage(GetDirect3DDevice());
    Platform::OsReturnFreedMemory();
    ReportProgressDone();
    return true;
}

// [SECTION] Shutdown ------------------------------------------------------------------------------

void Application::Close()
{
    // Effects and resources first: resources own the sounds, which must go while the sound
    // device is still open. Then the sound device, and the plug-in libraries only when nothing
    // their code made is left.
    mPluginDirectory = "";
    mLayers.RemoveAllLayers();
    mResources.RemoveAllResources();
    delete mpSoundDevice;
    mpSoundDevice = nullptr;
    mPlugins.RemoveAllFactories();
    mpMainFactory = nullptr;
    // Through the settings, so that their channels and the fields agree.
    mSettings.FindProperty("mainfactory")->SetValues("");
    mSettings.FindProperty("EndTime")->Set(FLT_MAX, 0);
    if (mHotKeyRegistered) {
        UnregisterHotKey(mpWindow, ToggleHotKeyId);
        mHotKeyRegistered = false;
    }
    Log::Output("Shutting down application...\n");
}

// [SECTION] Frame loop and show clock ------------------------------------------------------------

void Application::SetFixedTimeStep(float seconds)
{
    const bool fixed = std::isfinite(seconds) && seconds > 0.0f;
    mFixedStep = fixed ? seconds : 0.0f;
    mFixedTicks = fixed ? std::max<int64_t>(1, std::llround(double(seconds) * double(mTimer.GetFrequency()))) : 0;
}

void Application::UpdateTimer()
{
    if (mFixedTicks == 0) {
        mTimer.Update();
        return;
    }
    if (!mTimer.IsRunning())
        return;
    mFixedCounter += mFixedTicks;
    mTimer.UpdateAt(mFixedCounter);
}

void Application::TimerStart()
{
    mTime = 0;
    if (mFixedTicks == 0) {
        mTimer.Start(true);
        return;
    }
    mFixedCounter = 0;
    mTimer.StartAt(mFixedCounter);
}

void Application::Quit()
{
    // Win32 keeps one pending quit, however often it is posted; the loop takes it once every
    // other message is handled.
    PostQuitMessage(0);
    if (mpWindow != nullptr && IsWindow(mpWindow))
        SendMessageA(mpWindow, WM_QUIT, 0, 0);
    PostQuitMessage(0);
}

void Application::Run()
{
    mSwitching = false;
    mToggleRequested = false;
    SetCursor(nullptr);
    UpdateWindow(mpWindow);
    TimerStart();
    // The first reads settle the frame rate window.
    for (int i = 0; i < 100; ++i)
        UpdateTimer();

    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    while (message.message != WM_QUIT) {
        // Minimised, the loop waits for messages instead of drawing.
        const BOOL taken = IsActive() ? PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)
                                      : (GetMessageA(&message, nullptr, 0, 0), TRUE);
        if (taken) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
            continue;
        }
        if (mToggleRequested)
            ToggleFullscreen();
        if (IsActive() && !IsPaused() && !mSwitching) {
            Render(mTime, mTimer.GetDelta());
            UpdateTimer();
            mTime += mTimer.GetDelta();
        }
        // Also while paused: a seek past the end ends the show too.
        if (double(mTime) >= double(mEndTime))
            Quit();
        // Windowed, leave the processor to other programs for a moment.
        if (IsWindowed())
            OsSleep(1);
    }
}

void Application::Render(float time, float delta)
{
    if (double(time) < FirstDrawnTime || mSwitching || mpDevice == nullptr)
        return;
    if (mDeviceLost) {
        TryRecoverDevice();
        return;
    }
    if (double(time) >= double(mEndTime))
        Quit(); // the last frame is still drawn
    mLayers.EvalFrame(time, delta);
    mpDevice->BeginScene();
    mLayers.RenderFrame(time, delta);
    mConsoleFont.Print(0.01f, 0.01f, D3DXCOLOR(1, 1, 1, 1), "KESTRIVANE-ENGINE\nTIME: %f, DELTA: %f, FPS: %f", double(time),
                       double(delta), double(mTimer.GetFps()));
    mpDevice->EndScene();
    if (mpDevice->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST)
        mDeviceLost = true;
}

// [SECTION] Keys and messages --------------------------------------------------------------------

bool Application::SaveScreenshot()
{
    char name[32];
    for (int n = 0; n < ScreenshotLimit; ++n) {
        std::snprintf(name, sizeof name, "screen_%d.jpg", n);
        if (!OsFileExists(name)) {
            Screenshot(name, false);
            if (OsFileExists(name))
                return true;
            Log::Output("Unable to write the screenshot %s\n", name);
            return false;
        }
    }
    Log::Output("Unable to save a screenshot: screen_0.jpg to screen_%d.jpg exist already\n", ScreenshotLimit - 1);
    return false;
}

LRESULT Application::MessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        if (IsActive() && IsWindowed()) {
            Render(mTime, mTimer.GetDelta());
            OsSleep(1);
        }
        break;
    case WM_KEYDOWN:
        // While loading, the clock, seeking and screenshots wait for the show.
        if (mLoading && wParam != VK_ESCAPE)
            break;
        switch (wParam) {
        case VK_ESCAPE:
            PostMessageA(window, WM_CLOSE, 0, 0);
            return 1;
        case VK_F1:
            SetTime(mTime - 1.0f);
            return 1;
        case VK_F2:
            SetTime(mTime + 1.0f);
            return 1;
        case VK_F3:
            TimerTogglePause();
            return 1;
        case VK_F4:
            SaveScreenshot();
            return 1;
        default:
            break;
        }
        break;
    case WM_HOTKEY:
        if (wParam == WPARAM(ToggleHotKeyId) && !mLoading)
            mToggleRequested = true;
        break;
    default:
        break;
    }
    return RenderDevice::MessageHandler(window, message, wParam, lParam);
}

// [SECTION] Seeking and pausing ------------------------------------------------------------------

void Application::SetTime(float t)
{
    // The show starts at 0: a seek back before it (or to a time that is no number) starts it again.
    if (!(t > 0.0f))
        t = 0.0f;
    mTime = t;
    mLayers.SendEvent(EventType_Seek, t);
}

void Application::TimerTogglePause()
{
    if (mFixedTicks == 0) {
        mTimer.TogglePause();
    } else if (mTimer.IsRunning()) {
        mTimer.Stop();
    } else {
        mTimer.StartAt(mFixedCounter); // resumes where the fixed clock stood
    }
    if (mFixedTicks == 0)
        mTimer.Update();
    else
        mTimer.UpdateAt(mFixedCounter); // a zero-length first frame, as after a real restart
    // Every layer hears the events with its own local time.
    mLayers.SendEvent(mTimer.IsRunning() ? EventType_Resume : EventType_Pause, mTime);
    mLayers.SendEvent(EventType_Seek, mTime);
}

// [SECTION] Device loss and the window-mode switch -----------------------------------------------

void Application::CleanupDevice()
{
    Log::Output("Cleaning up device\n");
    D3DObjectManager::OnLostDevice();
    mResources.OnLostDeviceBegin();
    mLayers.OnLostDeviceBegin();
    if (!mConsoleFontFace.IsNull())
        mConsoleFont.OnLostDeviceBegin();
    mDeviceReleased = true;
}

void Application::ResetDevice()
{
    Log::Output("Resetting device\n");
    // A failing object keeps its resources released; the others still rebuild theirs.
    D3DObjectManager::OnResetDevice();
    mResources.OnLostDeviceEnd();
    mLayers.OnLostDeviceEnd();
    if (!mConsoleFontFace.IsNull())
        mConsoleFont.OnLostDeviceEnd();
    mDeviceReleased = false;
}

bool Application::ResetAndRebuild(const D3DPRESENT_PARAMETERS& params, bool switched)
{
    if (!Reset(&params))
        return false;
    if (switched && IsWindowed()) {
        // A window of the back buffer's size, centred on the screen (its corner when larger).
        RECT rect{0, 0, long(mPresentParams.BackBufferWidth), long(mPresentParams.BackBufferHeight)};
        AdjustWindowRect(&rect, DWORD(GetWindowLongA(mpWindow, GWL_STYLE)), FALSE);
        const int width = int(rect.right - rect.left), height = int(rect.bottom - rect.top);
        const int x = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
        const int y = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
        SetWindowPos(mpWindow, HWND_NOTOPMOST, x, y, width, height, SWP_SHOWWINDOW);
    }
    ResetDevice();
    mDeviceLost = false;
    mResetPending = false;
    if (switched) {
        SetFocus(mpWindow);
        UpdateWindow(mpWindow);
    }
    return true;
}

void Application::TryRecoverDevice()
{
    // D3DERR_DEVICELOST: the device cannot be reset yet. D3DERR_DEVICENOTRESET: it can. D3D_OK
    // with the flag set: a reset of a window-mode switch failed, and the device waits for it.
    const HRESULT state = mpDevice->TestCooperativeLevel();
    if (state != D3DERR_DEVICENOTRESET && state != D3D_OK)
        return;
    // Released once per loss: a reset that fails leaves them released for the next attempt.
    if (!mDeviceReleased)
        CleanupDevice();
    const bool switched = mResetPending;
    const D3DPRESENT_PARAMETERS params = switched ? mPendingParams : mPresentParams;
    ResetAndRebuild(params, switched);
}

void Application::ToggleFullscreen()
{
    mToggleRequested = false;
    if (mpDevice == nullptr || mpWindow == nullptr)
        return;
    mSwitching = true;
    if (!mDeviceReleased)
        CleanupDevice();
    // From the mode in use, or from the mode of a switch that still waits for its reset.
    D3DPRESENT_PARAMETERS params = mResetPending ? mPendingParams : mPresentParams;
    params.Windowed = params.Windowed ? FALSE : TRUE;
    int style = params.Windowed ? WindowStyleWindowed : WindowStyleFullscreen;
    int exStyle = 0;
    params.hDeviceWindow = mpWindow;
    params.FullScreen_RefreshRateInHz = 0;
    if (params.Windowed) {
        params.BackBufferCount = 1;
        params.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    } else {
        params.BackBufferCount = 3;
        params.PresentationInterval = mVerticalSync != 0 ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    }
    OnPreCreateWindow(style, exStyle);
    SetWindowLongA(mpWindow, GWL_STYLE, style);
    SetWindowLongA(mpWindow, GWL_EXSTYLE, exStyle);
    if (!ResetAndRebuild(params, true)) {
        // The device cannot take the new mode now: it is treated as lost, and every frame tries
        // the switch's reset again until it succeeds (another Alt+Enter switches back).
        Log::Output("Unable to reset the device for the %s mode, retrying\n", params.Windowed ? "windowed" : "fullscreen");
        mDeviceLost = true;
        mResetPending = true;
        mPendingParams = params;
    }
    mSwitching = false;
    mToggleRequested = false;
}

} // namespace Kestrivane::Core

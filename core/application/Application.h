// The application: the one object of a running show. It owns the settings, the layers, the
// plug-in libraries, the resources, the sound device, the console font and the show clock; Init
// turns a parsed script into a running show, Run plays it (the message loop and frame loop),
// and Close and the destructor shut it down.
//
// Sections of Application.cpp: settings table; start-up (Init); shutdown (Close); frame loop
// (Run, Render, the show clock); keys and messages; seeking and pausing; device loss and the
// window-mode switch.
#pragma once

#include "core/application/Layer.h"
#include "core/application/PluginFactory.h"
#include "core/application/Property.h"
#include "core/application/Resource.h"
#include "core/base/String.h"
#include "core/base/Timer.h"
#include "core/base/XmlDocument.h"
#include "core/device/ConsoleFont.h"
#include "core/device/RenderDevice.h"

#include <cstdint>

namespace Kestrivane::Core {

class SoundDevice;

class Application : public RenderDevice {
public:
    // Id of the Alt+Enter hot key of the render window (a key of that window, not system-wide).
    static constexpr int ToggleHotKeyId = 0xD000;
    // Frames are drawn only from this show time on.
    static constexpr double FirstDrawnTime = 0.001;
    // Screenshots are "screen_<n>.jpg" in the working directory, n the lowest number not taken;
    // numbers are tried up to this limit.
    static constexpr int ScreenshotLimit = 100000;

    // Registers the settings (their defaults reach the fields at once); no sound device, no main
    // library, every flag false. Becomes the application instance and makes its resources the
    // ones that resource properties read.
    Application();
    // Close(), then the members go (the console font before the render device).
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Virtual operations, in slot order after the destructor.
    // Keys (Esc, F1 ... F4), painting and the Alt+Enter hot key; the rest goes to RenderDevice.
    LRESULT MessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    // The message loop with the frame loop inside; returns when the quit message arrives.
    void Run() override;
    // One frame at show time time (seconds) with the frame length delta.
    void Render(float time, float delta) override;
    // Before the render window is made or restyled: a subclass may change the styles.
    void OnPreCreateWindow(int& style, int& exStyle) override;
    void OnPostCreateWindow() override;
    // Loading progress when no main library takes it over: fraction of the resources and effects
    // done before the next one is loaded (0 for the first, never 1) ...
    virtual void OnProgress(float fraction);
    // ... and the end of loading.
    virtual void OnProgressDone();
    // Loads every "*.fx" library of the working directory and finds the main library named by
    // "mainfactory". A named library that did not load gets a log line and the show goes on
    // without a main library (its dialog, start-up and progress exports); the base returns true.
    virtual bool LoadPlugins();
    // The setup dialog (owner window or null); false means the user cancelled. The base shows
    // nothing and returns true.
    virtual bool SetupDialog(HWND owner);
    // Hooks for subclasses, called after the matching sections are read; false fails start-up.
    virtual bool ParseSettings();
    virtual bool ParseResources();
    virtual bool ParseLayers();

    // Start-up, in this order: settings, plug-in libraries, setup dialog, the device's shader
    // versions against "Requirements", the render device (window given, or one of its own), the
    // Alt+Enter hot key, the console font, the sound device, the main library's OnStartup,
    // resources and layers, then every resource's Import and every effect's Initialise with
    // progress reports. False at the first failure, with its log line; what was made stays for
    // the destructor.
    bool Init(XmlDocument& document, HWND window);
    // Shutdown: layers (their effects), resources (they own the sounds), the sound device, then
    // the plug-in libraries whose code made them. The render device stays open for the
    // RenderDevice destructor. A second call does nothing harmful.
    void Close();

    // The one application, or null. Set by the constructor, cleared by the destructor; main
    // thread only.
    static Application* GetApplicationInstance() { return mpApplication; }

    LayerManager* GetLayerManager() { return &mLayers; }
    PluginFactoryManager* GetPluginFactoryManager() { return &mPlugins; }
    ResourceManager* GetResourceManager() { return &mResources; }
    SoundDevice* GetSoundDevice() const { return mpSoundDevice; }
    Timer* GetTimer() { return &mTimer; }
    ConsoleFont* GetConsoleFont() { return &mConsoleFont; }
    PropertyContainer* GetSettings() { return &mSettings; }
    // The library named by "mainfactory", or null.
    PluginFactory* GetMainFactory() const { return mpMainFactory; }

    // The show time in seconds.
    float GetTime() const { return mTime; }
    // The timer's last frame length and frames per second.
    float GetDelta() const { return mTimer.GetDelta(); }
    float GetFps() const { return mTimer.GetFps(); }
    // The "EnableLog" setting.
    int EnableLog() const { return mEnableLog; }
    // "BarColor1" for i = 0, "BarColor2" otherwise: red, green, blue, alpha.
    D3DXCOLOR GetBarColor(unsigned int i) const
    {
        const float* c = i == 0 ? mBarColor1 : mBarColor2;
        return D3DXCOLOR(c[0], c[1], c[2], c[3]);
    }
    // The show ends when its time reaches this ("EndTime").
    float GetEndTime() const { return mEndTime; }

    // Sets the show time and sends every layer the seek event. The timer is not touched.
    void SetTime(float t);
    // Show time 0 and the timer started.
    void TimerStart();
    // Pauses or resumes the timer; every layer hears pause or resume, then seek.
    void TimerTogglePause();
    bool IsPaused() const { return !mTimer.IsRunning(); }

    // Device state of the frame loop.
    bool IsDeviceLost() const { return mDeviceLost; }
    bool IsSwitching() const { return mSwitching; }

    // Frame-by-frame rendering (video capture, tests): with a step above 0 every timer update
    // advances the show clock by exactly that many seconds instead of following the performance
    // counter; 0 goes back to the counter. Set it before Run (Run starts the clock on it).
    void SetFixedTimeStep(float seconds);
    float GetFixedTimeStep() const { return mFixedStep; }

protected:
    // Reading the timer: the performance counter, or the fixed step.
    void UpdateTimer();
    // Ends the message loop: the quit message is posted.
    void Quit();
    // F4: the frame to the first free "screen_<n>.jpg"; false when every number is taken.
    bool SaveScreenshot();

    PropertyContainer mSettings;
    String mPluginDirectory; // always empty: libraries come from the working directory
    LayerManager mLayers;
    PluginFactoryManager mPlugins;
    ResourceManager mResources;
    PluginFactory* mpMainFactory = nullptr;
    String mMainFactoryName;
    SoundDevice* mpSoundDevice = nullptr; // owned; null while sound is off

    // Setting fields (see the settings table in Application.cpp).
    int32_t mUseSound = 0;
    int32_t mSoundDeviceType = 0;
    int32_t mSoundDeviceAdapterIndex = 0;
    int32_t mFullscreen = 0;
    int32_t mMinRenderTargetBits = 0;
    int32_t mMinZBufferBits = 0;
    int32_t mMinStencilBufferBits = 0;
    int32_t mAdapterIndex = 0;
    int32_t mRefDriver = 0;
    int32_t mAutoDetectDisplay = 0;
    int32_t mAutoDetectSound = 0;
    int32_t mVerticalSync = 0;
    int32_t mUseSetupDialog = 0;
    float mResolution[2] = {};

    ConsoleFont mConsoleFont;
    String mConsoleFontFace;
    int32_t mEnableLog = 0;
    int32_t mRequirements[4] = {};
    float mBarColor1[4] = {};
    float mBarColor2[4] = {};
    float mEndTime = 0;
    String mTitle;

    // The show clock and time.
    Timer mTimer{false};
    float mTime = 0;

    // Flags of the frame loop, main thread only. mDeviceLost: a Present reported the device
    // lost, or a reset failed; nothing is drawn until a reset succeeds. mDeviceReleased: the
    // device objects, resources, effects and console font have released their device resources
    // (between CleanupDevice and ResetDevice). mSwitching: inside ToggleFullscreen.
    // mToggleRequested: Alt+Enter was pressed; the switch happens in the next idle pass.
    // mResetPending: a window-mode switch whose reset failed; mPendingParams are its parameters,
    // and the retries of the lost-device path use them.
    bool mDeviceLost = false;
    bool mDeviceReleased = false;
    bool mSwitching = false;
    bool mToggleRequested = false;
    bool mResetPending = false;
    D3DPRESENT_PARAMETERS mPendingParams;
    bool mHotKeyRegistered = false;
    // Resources and effects are being loaded: only Esc and the close box act on the window.
    bool mLoading = false;

private:
    void RegisterSettings();
    // Reports loading progress to the main library or to OnProgress, then handles the window's
    // messages; false when the user closed the show meanwhile.
    bool ReportProgress(unsigned done, unsigned total);
    bool HandleLoadingMessages();
    // Draws up to rows of the device's warm-up in slices of about one display refresh, with the
    // window's messages handled after each; false when the user closed the show meanwhile.
    bool WarmUp(unsigned rows);
    // Imports every resource and initialises every effect, reporting progress.
    bool LoadContent();
    // One log line for every resource property whose id, given by the script, names no resource
    // or a resource of another kind. A property whose channel 0 is animated is left to the
    // animation's line (Effect::Eval), which names the id the effect reaches.
    void ReportResourceKinds(const std::vector<Effect*>& effects);
    // A "Resolution" that no window can have falls back to the default.
    void CheckResolution();
    // An "EndTime" that the show cannot end at (not a finite number, or at or below
    // FirstDrawnTime, before the first frame) falls back to the default 999999 with a log line.
    void CheckEndTime();
    void ReportProgressDone();
    bool CheckRequirements();
    bool OpenSoundDevice();
    // Device loss and the window-mode switch.
    void ToggleFullscreen();
    void CleanupDevice();
    void ResetDevice();
    // A reset with params; on success the switch's window placement (when switched) and
    // ResetDevice follow and the loss is over.
    bool ResetAndRebuild(const D3DPRESENT_PARAMETERS& params, bool switched);
    // The lost-device path of Render: one reset attempt when the device allows it.
    void TryRecoverDevice();

    // Fixed-step clock: the counter value the timer last read, and the step in counter ticks.
    float mFixedStep = 0;
    int64_t mFixedTicks = 0;
    int64_t mFixedCounter = 0;

    static Application* mpApplication;
};

} // namespace Kestrivane::Core

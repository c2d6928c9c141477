// Shared pieces of the application tests: a test application that notes its hooks and drives
// frames, show scripts written as text, and a log captured in a temporary file.
#pragma once

#include "core/application/Application.h"
#include "core/base/Log.h"
#include "core/base/XmlDocument.h"
#include "platform/gpu/D3d9.h"
#include "platform/gpu/DeviceBase.h"
#include "tests/core/app/journal/AppJournal.h"
#include "tests/core/base/TempFolder.h"
#include "tests/core/device/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Kestrivane::Core::AppTests {

using AppTest::Note;
using Settings = std::vector<std::pair<std::string, std::string>>;

// Every test show is small and quick: a 64 x 64 back buffer, no sound unless asked for.
inline Settings BaseSettings()
{
    return {{"Resolution", "64,64"}, {"usesound", "0"}};
}

// A script: the settings (later pairs override earlier ones of the same name), then the text of
// its Resources and Layers elements.
inline std::string Script(const Settings& settings, const std::string& content)
{
    std::string text = "<?xml version=\"1.0\"?>\n<KestrivaneDoc>\n  <Settings>\n";
    for (const auto& [name, value] : settings)
        text += "    <Property name=\"" + name + "\" value=\"" + value + "\"/>\n";
    return text + "  </Settings>\n" + content + "</KestrivaneDoc>\n";
}

// One frame the loop asked for.
struct Frame {
    float time;
    float delta;
    bool paused;
};

class TestApplication : public Application {
public:
    bool LoadPlugins() override
    {
        Note("hook LoadPlugins");
        return Application::LoadPlugins();
    }
    bool SetupDialog(HWND owner) override
    {
        Note("hook SetupDialog %d", owner == nullptr ? 0 : 1);
        return setupResult;
    }
    bool ParseSettings() override
    {
        Note("hook ParseSettings");
        return parseSettingsResult;
    }
    bool ParseResources() override
    {
        Note("hook ParseResources resources=%u", GetResourceManager()->GetResourceCount());
        return parseResourcesResult;
    }
    bool ParseLayers() override
    {
        Note("hook ParseLayers layers=%u", GetLayerManager()->GetLayerCount());
        return true;
    }
    void OnProgress(float fraction) override
    {
        Note("app progress %g", double(fraction));
        if (onProgress)
            onProgress(*this, fraction);
    }
    void OnProgressDone() override
    {
        Note("app progress done");
        if (onProgressDone)
            onProgressDone(*this);
    }
    void OnPreCreateWindow(int& style, int& exStyle) override
    {
        Note("hook OnPreCreateWindow 0x%08X %d", unsigned(style), exStyle);
    }
    void OnPostCreateWindow() override { Note("hook OnPostCreateWindow"); }
    void Render(float time, float delta) override
    {
        frames.push_back({time, delta, IsPaused()});
        if (onFrame)
            onFrame(*this, time);
        Application::Render(time, delta);
    }

    using Application::Quit;

    bool setupResult = true;
    bool parseSettingsResult = true;
    bool parseResourcesResult = true;
    std::vector<Frame> frames;
    // Runs before each frame (tests press keys and cause faults here).
    std::function<void(TestApplication&, float time)> onFrame;
    // Runs at each progress report while the show loads.
    std::function<void(TestApplication&, float fraction)> onProgress;
    // Runs when the show has loaded (after "Loading done...").
    std::function<void(TestApplication&)> onProgressDone;
};

// The log of one test in a file of a temporary folder.
using Test::CapturedLog;

// Offset of text in the captured log, or npos.
inline size_t LogPosition(const CapturedLog& log, const std::string& text)
{
    return log.Text().find(text);
}

// Applications on the recording device, started in the folder of the test plug-in libraries
// (AppTest.fx, AppSilent.fx) so that LoadPlugins finds them there.
class ApplicationFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_Recording);
        mStartFolder = std::filesystem::current_path();
        std::filesystem::current_path(APP_TEST_PLUGIN_DIR);
        AppTest::ClearJournal();
        app = std::make_unique<TestApplication>();
    }
    void TearDown() override
    {
        app.reset();
        std::filesystem::current_path(mStartFolder);
        Platform::GpuClearFaults();
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    }
    // Parses text and runs Init with a window of the application's own.
    bool Start(const std::string& text)
    {
        mDocument.Clear();
        if (!mDocument.Parse(text.c_str())) {
            ADD_FAILURE() << "the test script does not parse: " << text;
            return false;
        }
        return app->Init(mDocument, nullptr);
    }
    IDirect3DDevice9* Device() const { return app->GetDirect3DDevice(); }

    CapturedLog log;
    XmlDocument mDocument;
    std::unique_ptr<TestApplication> app;

private:
    std::filesystem::path mStartFolder;
};

// The last presented frame as grey levels (the brightest of red, green and blue), rows top
// first; black where it cannot be read.
inline std::vector<uint8_t> PresentedGrey(IDirect3DDevice9* device, unsigned width, unsigned height)
{
    std::vector<uint8_t> grey(size_t(width) * height, 0);
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(device->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr)))
        return grey;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(device->GetFrontBufferData(0, surface)) && SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        for (unsigned y = 0; y < height; ++y) {
            const auto* row = static_cast<const uint8_t*>(locked.pBits) + size_t(y) * unsigned(locked.Pitch);
            for (unsigned x = 0; x < width; ++x)
                grey[size_t(y) * width + x] = std::max({row[x * 4], row[x * 4 + 1], row[x * 4 + 2]});
        }
        surface->UnlockRect();
    }
    surface->Release();
    return grey;
}

// The numbers after the first n words of a journal line ("eval fx 0.5 1" with n 2: 0.5, 1).
inline std::vector<double> Numbers(const std::string& line, size_t words)
{
    std::vector<double> out;
    size_t word = 0;
    for (size_t at = 0; at < line.size();) {
        const size_t next = line.find(' ', at);
        const size_t end = next == std::string::npos ? line.size() : next;
        if (word++ >= words)
            out.push_back(std::strtod(line.substr(at, end - at).c_str(), nullptr));
        at = end + 1;
    }
    return out;
}

// Queues the warm-up's rows of every effect that draws in them, as a show of every effect would.
inline void QueueEveryDrawingEffect(IDirect3DDevice9* device)
{
    std::vector<std::string> ids;
    for (const Platform::EngineDrawState& row : Platform::EngineDrawStates())
        for (std::string users = row.Users; !users.empty();) {
            const size_t space = users.find(' ');
            const std::string id = users.substr(0, space);
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
            users = space == std::string::npos ? "" : users.substr(space + 1);
        }
    std::vector<const char*> names;
    for (const std::string& id : ids)
        names.push_back(id.c_str());
    Platform::GpuSelectWarmUp(device, names.data(), unsigned(names.size()));
}

} // namespace Kestrivane::Core::AppTests

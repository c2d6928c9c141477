// Plays the bundled demo show (demo.script and its images in the output folder) offscreen,
// frame by frame with a fixed step, and reads the presented frames back. Shared by the
// end-to-end test and by DemoReferences, which writes the reference frames that test compares
// against.
#pragma once

#include "core/application/Application.h"
#include "core/base/Randomizer.h"
#include "core/base/XmlDocument.h"
#include "core/device/TextureManager.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Kestrivane::BrelFx::Test {

// The application of the show, at a size of the caller's choice and without a setup dialog;
// silent unless asked for its sound.
class DemoApplication : public Core::Application {
public:
    DemoApplication(unsigned width, unsigned height, bool sound = false)
        : mWidth(width), mHeight(height), mSound(sound)
    {
    }

    bool ParseSettings() override
    {
        const std::string resolution = std::to_string(mWidth) + "," + std::to_string(mHeight);
        GetSettings()->FindProperty("Resolution")->SetValues(resolution.c_str());
        GetSettings()->FindProperty("UseSetupDialog")->SetValues("0");
        if (!mSound)
            GetSettings()->FindProperty("usesound")->SetValues("0");
        return true;
    }

private:
    unsigned mWidth, mHeight;
    bool mSound;
};

// The last frame the application presented as ARGB, row 0 at the top; empty when it cannot be
// read.
inline std::vector<uint32_t> ReadPresentedFrame(Core::Application& application, unsigned* width, unsigned* height)
{
    IDirect3DDevice9* device = application.GetDirect3DDevice();
    *width = application.GetDeviceWidth();
    *height = application.GetDeviceHeight();
    std::vector<uint32_t> pixels(size_t(*width) * *height);
    IDirect3DSurface9* copy = nullptr;
    if (FAILED(device->CreateOffscreenPlainSurface(*width, *height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr)))
        return {};
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(device->GetFrontBufferData(0, copy)) && SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        for (unsigned y = 0; y < *height; ++y)
            std::memcpy(&pixels[size_t(y) * *width], static_cast<const BYTE*>(locked.pBits) + size_t(y) * locked.Pitch,
                        size_t(*width) * 4);
        copy->UnlockRect();
    }
    copy->Release();
    return pixels;
}

class DemoPlayback {
public:
    // Frames are drawn every Step seconds of show time.
    static constexpr float Step = 1.0f / 30.0f;

    // Starts the show from the output folder (where the player finds its plug-in libraries).
    // The random numbers restart from one seed, so the bars are the same in every run.
    bool Start(unsigned width, unsigned height, const char* folder = KESTRIVANE_OUTPUT_DIR)
    {
        mStartFolder = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        std::ifstream in("demo.script", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.empty() || !mDocument.ParseText(text.data(), static_cast<unsigned>(text.size())))
            return false;
        Core::Randomizer::Seed(1);
        mApplication = new DemoApplication(width, height, mSound);
        return mApplication->Init(mDocument, nullptr);
    }

    ~DemoPlayback()
    {
        delete mApplication;
        if (!mStartFolder.empty())
            std::filesystem::current_path(mStartFolder);
    }

    // Draws the frames up to show time (each Step after the last one drawn).
    void PlayTo(float time)
    {
        while (mTime + Step <= time + 1e-4f) {
            mTime += Step;
            mApplication->Render(mTime, Step);
        }
    }

    // The last presented frame as ARGB, row 0 at the top.
    std::vector<uint32_t> ReadFrame(unsigned* width, unsigned* height)
    {
        return ReadPresentedFrame(*mApplication, width, height);
    }

    // The show's own sound settings (its tune loaded and played) for the next Start.
    void PlayWithSound(bool on) { mSound = on; }

    Core::Application* GetApplication() const { return mApplication; }
    float GetTime() const { return mTime; }

    // The frames the end-to-end test compares: one in each part of the show.
    static constexpr float CheckTimes[] = {1.0f, 5.0f, 9.0f, 13.0f, 17.0f, 21.0f, 28.0f, 34.0f, 39.0f, 43.0f, 47.0f, 53.0f};
    static constexpr unsigned Width = 160, Height = 120;

    static std::string ReferenceName(float time)
    {
        return "demo_" + std::to_string(int(time * 1000.0f + 0.5f)) + "ms.png";
    }

private:
    std::filesystem::path mStartFolder;
    Core::XmlDocument mDocument;
    DemoApplication* mApplication = nullptr;
    float mTime = 0;
    bool mSound = false;
};

} // namespace Kestrivane::BrelFx::Test

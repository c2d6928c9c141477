// Shared by the sound tests of the core: a log captured in a file, and an audio-library device
// opened offline so that the tests pull the mixed output themselves.
#pragma once

#include "core/base/Log.h"
#include "core/device/SoundDevice.h"
#include "platform/audio/AudioOutput.h"
#include "tests/platform/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Kestrivane::AudioTest {

// Everything the log received since the capture began (CR LF line ends as written).
class LogCapture {
public:
    LogCapture() : mPath(Scratch("capture-" + std::to_string(++mCount) + ".log")) {
        Core::Log::Create(mPath.c_str());
    }
    ~LogCapture() { Core::Log::Close(); }
    std::string Text() const {
        const auto bytes = ReadFile(mPath);
        return std::string(bytes.begin(), bytes.end());
    }
    bool Holds(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    std::string mPath;
    static inline int mCount = 0;
};

class OfflineSoundDevice : public ::testing::Test {
protected:
    static constexpr uint32_t Rate = 44100;

    void SetUp() override {
        ASSERT_FALSE(FixtureFolder().empty());
        Platform::AudioSetOfflineInit(true);
        mLog = std::make_unique<LogCapture>();
        mDevice = std::make_unique<Core::SoundDevice>();
        ASSERT_TRUE(mDevice->Open(-1, Rate, 0));
    }
    void TearDown() override {
        mDevice.reset();
        mLog.reset();
        Platform::AudioSetOfflineInit(false);
    }
    static std::vector<int16_t> Render(double seconds) {
        const uint32_t frames = Frames(seconds);
        std::vector<int16_t> out(2 * size_t(frames));
        EXPECT_EQ(Platform::AudioRenderOffline(out.data(), frames), frames);
        return out;
    }
    static uint32_t Frames(double seconds) { return uint32_t(seconds * Rate + 0.5); }
    std::unique_ptr<Core::Sound> Load(const char* name) {
        return std::unique_ptr<Core::Sound>(mDevice->Load(Fixture(name).c_str(), 0));
    }

    std::unique_ptr<LogCapture> mLog;
    std::unique_ptr<Core::SoundDevice> mDevice;
};

} // namespace Kestrivane::AudioTest

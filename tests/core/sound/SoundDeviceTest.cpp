// The sound device on the audio library: opening and closing, the closed state, volume, pause,
// loads by extension, refused files and the device list.
#include "core/device/SoundDevice.h"
#include "platform/audio/Bass.h"
#include "tests/core/sound/SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Kestrivane;
using namespace Kestrivane::AudioTest;
using Core::Sound;
using Core::SoundDevice;
using Core::SoundType;
using Core::String;

namespace {

TEST(SoundDeviceLifecycle, OpenAndCloseLogTheirLinesAndHoldTheBuffer) {
    ASSERT_FALSE(FixtureFolder().empty());
    Platform::AudioSetOfflineInit(true);
    LogCapture log;
    {
        SoundDevice device;
        EXPECT_EQ(SoundDevice::GetInstance(), &device);
        EXPECT_EQ(device.GetFFT(), nullptr);
        ASSERT_TRUE(device.Open(-1, 44100, 0));
        EXPECT_TRUE(log.Holds("Initialising sounddevice...\r\n"));
        EXPECT_TRUE(device.IsOpened());
        EXPECT_FALSE(device.IsPaused());
        EXPECT_FLOAT_EQ(device.GetVolume(), 1.0f);
        ASSERT_NE(device.GetFFT(), nullptr);
        for (unsigned i = 0; i < 512; ++i)
            ASSERT_EQ(device.GetFFT()[i], 0.0f);
        float distance = 0, roll = 0, doppler = 0;
        device.Get3DFactors(&distance, &roll, &doppler);
        EXPECT_FLOAT_EQ(distance, 1.0f);
        EXPECT_FLOAT_EQ(roll, 1.0f);
        EXPECT_FLOAT_EQ(doppler, 1.0f);
        // The audio library's output is one per process: a second device cannot open it.
        {
            SoundDevice second;
            EXPECT_FALSE(second.Open(-1, 44100, 0));
            EXPECT_TRUE(log.Holds("Unable to initialise sounddevice\r\n"));
            EXPECT_EQ(SoundDevice::GetInstance(), &second);
            // Destroying it frees the library too (every device ends that way).
        }
        EXPECT_EQ(SoundDevice::GetInstance(), nullptr);
        device.Close();
        EXPECT_FALSE(device.IsOpened());
        EXPECT_EQ(device.GetFFT(), nullptr);
    }
    EXPECT_NE(log.Text().find("Shutting down sounddevice...\r\n"), std::string::npos);
    Platform::AudioSetOfflineInit(false);
}

TEST(SoundDeviceLifecycle, ClosedDeviceAnswersNothingButLoadsTunes) {
    ASSERT_FALSE(FixtureFolder().empty());
    LogCapture log;
    SoundDevice device;
    EXPECT_FLOAT_EQ(device.GetVolume(), 0.0f);
    EXPECT_EQ(device.GetDeviceDescCount(), 0u);
    EXPECT_FALSE(device.IsPaused());
    EXPECT_FALSE(device.Start());
    EXPECT_FALSE(device.Stop());
    EXPECT_FALSE(device.TogglePause());
    EXPECT_EQ(device.LoadStream(Fixture("tone.wav").c_str(), 0), nullptr);
    EXPECT_EQ(device.LoadSample(Fixture("tone.wav").c_str(), 0), nullptr);
    EXPECT_EQ(device.LoadMusic(Fixture("levels.xm").c_str(), 0), nullptr);
    EXPECT_EQ(device.LoadStreamUrl("http://example.invalid/x.mp3", 0, nullptr), nullptr);
    String description("unchanged");
    device.GetDeviceDesc(0, description);
    EXPECT_EQ(description, "unchanged");
    std::unique_ptr<Sound> tune(device.LoadSid(Fixture("tone.sid").c_str(), 0));
    ASSERT_NE(tune, nullptr);
    EXPECT_EQ(tune->GetSoundType(), Core::SoundType_Sid);
    EXPECT_TRUE(static_cast<Core::SidSound*>(tune.get())->IsReady());
}

TEST_F(OfflineSoundDevice, VolumeIsClampedToTheLibrarysRange) {
    const struct {
        float volume;
        uint32_t expected;
    } cases[] = {
        {1.5f, 100}, {1.0f, 100}, {0.5f, 50}, {0.255f, 25}, {0.0f, 0},
        {-0.5f, 0}, // a negative volume is silence, not full volume
    };
    for (const auto& c : cases) {
        mDevice->SetVolume(c.volume);
        EXPECT_EQ(BASS_GetVolume(), c.expected) << c.volume;
        EXPECT_FLOAT_EQ(mDevice->GetVolume(), c.expected * 0.01f) << c.volume;
    }
}

TEST_F(OfflineSoundDevice, PauseHoldsTheOutputAndTogglingTwicePlaysAgain) {
    auto stream = Load("steps.wav");
    ASSERT_NE(stream, nullptr);
    stream->Play(false);
    Render(0.2);
    ASSERT_TRUE(mDevice->TogglePause());
    EXPECT_TRUE(mDevice->IsPaused());
    const uint64_t held = stream->GetPosition();
    EXPECT_EQ(Rms(Render(0.1), 0, Frames(0.1)), 0.0);
    EXPECT_EQ(stream->GetPosition(), held);
    ASSERT_TRUE(mDevice->TogglePause());
    EXPECT_FALSE(mDevice->IsPaused());
    EXPECT_GT(Rms(Render(0.1), 0, Frames(0.1)), 0.05);
    // Stop stops the sounds as well; Start runs the output but leaves them stopped.
    ASSERT_TRUE(mDevice->Stop());
    EXPECT_TRUE(mDevice->IsPaused());
    ASSERT_TRUE(mDevice->Start());
    EXPECT_EQ(Rms(Render(0.1), 0, Frames(0.1)), 0.0);
}

TEST_F(OfflineSoundDevice, LoadChoosesTheKindByExtension) {
    // A copy of the module without an extension, and a folder with a dot in its name.
    const auto module = ReadFile(Fixture("levels.xm"));
    ASSERT_TRUE(Tools::WriteBytes(Scratch("levels"), module));
    ASSERT_EQ(system(("mkdir -p '" + Scratch("music.v2") + "'").c_str()), 0);
    ASSERT_TRUE(Tools::WriteBytes(Scratch("music.v2/levels"), module));
    const struct {
        std::string path;
        SoundType type;
    } cases[] = {
        {Fixture("TONE.MP3"), Core::SoundType_Stream}, // file names are found ignoring case
        {Fixture("tone.wav"), Core::SoundType_Stream},
        {Fixture("tone.Ogg"), Core::SoundType_Stream},
        {Fixture("tone.SID"), Core::SoundType_Sid},
        {Fixture("levels.xm"), Core::SoundType_Music},
        {Fixture("demo.xm"), Core::SoundType_Music},
        {Scratch("levels"), Core::SoundType_Music},
        {Scratch("music.v2/levels"), Core::SoundType_Music},
    };
    for (const auto& c : cases) {
        const std::string& path = c.path;
        std::unique_ptr<Sound> sound(mDevice->Load(path.c_str(), 0));
        ASSERT_NE(sound, nullptr) << path;
        EXPECT_EQ(sound->GetSoundType(), c.type) << path;
        EXPECT_STREQ(sound->GetFileName(), path.c_str());
        if (c.type != Core::SoundType_Sid) {
            EXPECT_NE(sound->GetHandle(), 0u) << path;
        }
        // No load registers its sound.
        EXPECT_EQ(mDevice->FindSound(unsigned(c.type), path.c_str()), nullptr);
    }
    std::unique_ptr<Sound> sample(mDevice->LoadSample(Fixture("tone.ogg").c_str(), 0));
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->GetSoundType(), Core::SoundType_Sample);
}

// Data the audio library refuses gives a silent sound of handle 0 and a log line, so a show
// goes on without it; only a file that does not open, and a file that is not a PSID tune, give
// no sound.
TEST_F(OfflineSoundDevice, RefusedDataGivesASilentSoundAndALogLine) {
    ASSERT_TRUE(Tools::WriteBytes(Scratch("empty.wav"), {}));
    const struct {
        std::string path;
        SoundType type;
        const char* logged;
    } refused[] = {
        {Fixture("junk.mp3"), Core::SoundType_Stream, "Unable to load sound"},
        {Fixture("junk.ogg"), Core::SoundType_Stream, "Unable to load sound"},
        {Fixture("junk.xm"), Core::SoundType_Music, "Unable to load sound"},
        {Scratch("empty.wav"), Core::SoundType_Stream, "Unable to load sound"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        std::unique_ptr<Sound> sound(mDevice->Load(c.path.c_str(), 0));
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->GetSoundType(), c.type);
        EXPECT_EQ(sound->GetHandle(), 0u);
        EXPECT_STREQ(sound->GetFileName(), c.path.c_str());
        EXPECT_TRUE(mLog->Holds(std::string(c.logged) + " \"" + c.path + "\""));
        EXPECT_TRUE(mLog->Holds("it plays silently"));
        // Everything a sound effect does with it is harmless and silent.
        sound->Play(true);
        sound->SetAttributes(-1, 100, -101);
        sound->SetPositionTime(1.0f);
        sound->UpdateFFT();
        EXPECT_EQ(Rms(Render(0.05), 0, Frames(0.05)), 0.0);
        sound->TogglePause();
        sound->Stop();
    }
    std::unique_ptr<Sound> sample(mDevice->LoadSample(Fixture("junk.mp3").c_str(), 0));
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->GetHandle(), 0u);
    sample->Play(false);
    EXPECT_EQ(Rms(Render(0.05), 0, Frames(0.05)), 0.0);
    std::unique_ptr<Sound> url(mDevice->LoadStreamUrl("http://example.invalid/live.mp3", 0, nullptr));
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->GetHandle(), 0u);
    EXPECT_TRUE(mLog->Holds("\"http://example.invalid/live.mp3\": there is no network access here"));

    const struct {
        const char* name;
        const char* logged;
        const char* reason;
    } missing[] = {
        {"junk.sid", "Unable to load tune", ": not a PSID file"},
        {"missing.wav", "Unable to open sound file", ": No such file or directory"},
        {"missing.sid", "Unable to open sound file", ": No such file or directory"},
        {"", "Unable to open sound file", ": Is a directory"}, // the fixture folder itself
        {nullptr, "Unable to open sound file", ": no file is named"}, // a sound resource with no file name
    };
    for (const auto& c : missing) {
        const std::string path = c.name != nullptr ? Fixture(c.name) : "";
        EXPECT_EQ(mDevice->Load(path.c_str(), 0), nullptr) << path;
        EXPECT_TRUE(mLog->Holds(std::string(c.logged) + " \"" + path + "\"" + c.reason)) << path;
    }
}

TEST_F(OfflineSoundDevice, DeviceListStartsWithTheDefaultDevice) {
    EXPECT_GE(mDevice->GetDeviceDescCount(), 1u);
    String name;
    mDevice->GetDeviceDesc(0, name);
    EXPECT_EQ(name, "Default Sound Device");
    std::vector<String> adapters;
    ASSERT_TRUE(SoundDevice::EnumAdapters(adapters));
    ASSERT_FALSE(adapters.empty());
    EXPECT_EQ(adapters[0], "Default Sound Device");
    const size_t once = adapters.size();
    ASSERT_TRUE(SoundDevice::EnumAdapters(adapters)); // appends, does not clear
    EXPECT_EQ(adapters.size(), 2 * once);
}

} // namespace

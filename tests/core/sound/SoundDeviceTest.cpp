// The sound device on the audio library: opening and closing, the closed state, volume, pause,
// loads by extension, refused files and the device list.
#include "core/device/SoundDevice.h"
#include "platform/audio/Bass.h"
#include "tests/core/sound/SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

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

// A RIFF WAVE file: a 16-byte fmt chunk (format code, channels, rate, byte rate, block size,
// bits per sample) and a data chunk.
std::vector<uint8_t> Wave(uint16_t format, uint16_t channels, uint16_t bits, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    out.reserve(44 + data.size());
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    const uint32_t rate = 44100, block = channels * bits / 8;
    tag("RIFF");
    put(uint32_t(36 + data.size()), 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(format, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * block, 4);
    put(block, 2);
    put(bits, 2);
    tag("data");
    put(uint32_t(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Float file data can hold samples that are not numbers. Each such sound logs one line and plays
// them as silence, while a tone mixed with it plays on untouched: no jump in the mixed output
// larger than the tone's own steepest step.
TEST_F(OfflineSoundDevice, SamplesThatAreNotNumbersPlayAsSilence) {
    // 0.2 s of stereo 32-bit float silence with one NaN sample.
    std::vector<float> floats(2 * 8820, 0.0f);
    floats[2 * 100] = std::numeric_limits<float>::quiet_NaN();
    std::vector<uint8_t> bytes(floats.size() * 4);
    std::memcpy(bytes.data(), floats.data(), bytes.size());
    ASSERT_TRUE(Tools::WriteBytes(Scratch("nan.wav"), Wave(3, 2, 32, bytes)));
    // 16-bit stereo samples whose header says 32-bit float mono (the same 4 bytes a frame): each
    // pair of samples is read as one float, and 0xFFFF, 0x7FFF is the NaN pattern 0x7FFFFFFF.
    std::vector<uint8_t> pairs;
    for (int i = 0; i < 8820; ++i)
        pairs.insert(pairs.end(), {uint8_t(i % 7 == 0 ? 0xFF : 0), uint8_t(i % 7 == 0 ? 0xFF : 0),
                                   uint8_t(i % 7 == 0 ? 0xFF : 0), uint8_t(i % 7 == 0 ? 0x7F : 0)});
    ASSERT_TRUE(Tools::WriteBytes(Scratch("mislabelled.wav"), Wave(3, 1, 32, pairs)));
    // The tone at amplitude 0.5 and 440 Hz moves at most 0.5 * 2 pi * 440 / 44100 of full scale
    // from one frame to the next.
    const int steepest = int(0.5 * 2 * M_PI * 440 / 44100 * 32768) + 2;
    for (const char* name : {"nan.wav", "mislabelled.wav"}) {
        for (const bool sample : {false, true}) {
            SCOPED_TRACE(std::string(name) + (sample ? " as a sample" : " as a stream"));
            const std::string path = Scratch(name);
            const std::string line = "Sound \"" + path + "\" holds samples that are not numbers; they play as silence";
            const std::string before = mLog->Text();
            std::unique_ptr<Sound> tone(Load("tone.wav"));
            std::unique_ptr<Sound> damaged(sample ? mDevice->LoadSample(path.c_str(), 0) : mDevice->LoadStream(path.c_str(), 0));
            ASSERT_NE(damaged, nullptr);
            ASSERT_NE(damaged->GetHandle(), 0u);
            const std::string added = mLog->Text().substr(before.size());
            EXPECT_EQ(added, line + "\r\n");
            tone->Play(false);
            damaged->Play(false);
            const std::vector<int16_t> out = Render(0.2);
            EXPECT_NEAR(Rms(out, 0, Frames(0.2)), SineRms(0.5), 0.02);
            int largest = 0;
            for (size_t i = 2; i < out.size(); ++i)
                largest = std::max(largest, std::abs(int(out[i]) - int(out[i - 2])));
            EXPECT_LE(largest, steepest);
            EXPECT_EQ(mLog->Text().substr(before.size()), added); // still the one line
        }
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

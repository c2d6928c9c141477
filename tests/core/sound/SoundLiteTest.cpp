// The built-in sound device: its fixed answers, XM modules on the built-in player, and the file
// callbacks it gives that player.
#include "core/device/SoundDeviceLite.h"
#include "core/music/XmPlayer.h"
#include "tests/core/sound/SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Kestrivane;
using namespace Kestrivane::AudioTest;
using Core::Sound;
using Core::SoundDeviceLite;
using Core::String;

namespace {

TEST(LiteFileCallbacks, ReadAndSeekStayInsideTheFile) {
    ASSERT_FALSE(FixtureFolder().empty());
    EXPECT_EQ(Core::LiteFileOpen(Fixture("missing.xm").c_str()), nullptr);
    void* file = Core::LiteFileOpen(Fixture("tone.sid").c_str());
    ASSERT_NE(file, nullptr);
    const long size = static_cast<Core::LiteFile*>(file)->size;
    ASSERT_EQ(size, 157);
    char magic[4];
    EXPECT_EQ(Core::LiteFileRead(magic, 4, file), 4u);
    EXPECT_EQ(std::memcmp(magic, "PSID", 4), 0);
    const struct {
        long offset;
        int origin;
        long expected;
    } seeks[] = {
        {10, 0, 10},          // from the start
        {5, 1, 15},           // from the position
        {-7, 2, size - 7},    // from the end
        {10, 2, size},        // past the end: the end
        {1000, 1, size},      // past the end from the position: the end
        {-1000, 1, 0},        // before the start: the start
        {3, 7, 0},            // an unknown origin leaves the position
    };
    for (const auto& s : seeks) {
        Core::LiteFileSeek(file, s.offset, s.origin);
        EXPECT_EQ(Core::LiteFileTell(file), s.expected) << s.offset << "/" << s.origin;
    }
    Core::LiteFileSeek(file, 0, 2);
    char buffer[16];
    EXPECT_EQ(Core::LiteFileRead(buffer, sizeof(buffer), file), 0u);
    Core::LiteFileSeek(file, size - 3, 0);
    EXPECT_EQ(Core::LiteFileRead(buffer, sizeof(buffer), file), 3u);
    EXPECT_EQ(Core::LiteFileTell(file), size);
    Core::LiteFileClose(file);
}

class LiteDevice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(FixtureFolder().empty());
        mDevice = std::make_unique<SoundDeviceLite>();
        ASSERT_TRUE(mDevice->Open(-1, 44100, 0));
    }
    void TearDown() override { mDevice.reset(); }
    LogCapture mLog;
    std::unique_ptr<SoundDeviceLite> mDevice;
};

TEST_F(LiteDevice, AnswersAsOneFixedDevice) {
    EXPECT_EQ(mDevice->GetSoundDeviceType(), Core::SoundDeviceType_Lite);
    EXPECT_EQ(mDevice->GetDeviceDescCount(), 1u);
    for (unsigned index : {0u, 5u}) {
        String name;
        mDevice->GetDeviceDesc(index, name);
        EXPECT_EQ(name, "Default Sound Device");
    }
    EXPECT_FLOAT_EQ(mDevice->GetVolume(), 1.0f);
    EXPECT_FALSE(mDevice->IsPaused());
    EXPECT_TRUE(mDevice->TogglePause());
    EXPECT_FALSE(mDevice->IsPaused());
    EXPECT_EQ(mDevice->GetFFT(), nullptr);
    EXPECT_FALSE(mLog.Holds("Initialising sounddevice"));
    // Only modules load.
    for (const char* name : {"tone.mp3", "tone.wav", "tone.ogg", "tone.sid"}) {
        EXPECT_EQ(mDevice->Load(Fixture(name).c_str(), 0), nullptr) << name;
        EXPECT_TRUE(mLog.Holds("Unable to load sound \"" + Fixture(name) +
                               "\": the built-in sound device (sounddevicetype 2) plays XM modules only"))
            << name;
    }
    EXPECT_EQ(mDevice->Load(Fixture("junk.xm").c_str(), 0), nullptr);
    // The generated modules are valid XM for the built-in player too.
    for (const char* name : {"levels.xm", "demo.xm"})
        EXPECT_NE(std::unique_ptr<Sound>(mDevice->Load(Fixture(name).c_str(), 0)), nullptr) << name;
    EXPECT_TRUE(mLog.Holds("Unable to load module \"" + Fixture("junk.xm") +
                           "\": the file is no valid XM module: it does not begin with \"Extended Module: \""));
    // No name, null or empty: one reason.
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(mDevice->LoadMusic(none, 0), nullptr);
        EXPECT_TRUE(mLog.Holds("Unable to load module \"\": the file does not open: no file is named"));
    }
    // A module cut inside its patterns loads and says where it ends.
    auto cut = ReadFile(Fixture("levels.xm"));
    cut.resize(400);
    const std::string cutPath = Scratch("cut-levels.xm");
    ASSERT_TRUE(Tools::WriteBytes(cutPath, cut));
    EXPECT_NE(std::unique_ptr<Sound>(mDevice->Load(cutPath.c_str(), 0)), nullptr);
    EXPECT_TRUE(mLog.Holds("Module \"" + cutPath + "\" ends inside "));
    EXPECT_EQ(mDevice->Load(Fixture("missing.xm").c_str(), 0), nullptr);
    EXPECT_TRUE(mLog.Holds("Unable to load module \"" + Fixture("missing.xm") + "\": the file does not open: No such file or directory"));
}

TEST_F(LiteDevice, ModuleSoundStartsStopsAndRestarts) {
    std::unique_ptr<Sound> sound(mDevice->Load(Fixture("levels.xm").c_str(), 0));
    ASSERT_NE(sound, nullptr);
    auto* lite = static_cast<Core::LiteMusicSound*>(sound.get());
    EXPECT_EQ(sound->GetSoundType(), Core::SoundType_LiteMusic);
    EXPECT_STREQ(sound->GetFileName(), "");
    EXPECT_EQ(sound->GetHandle(), 0u); // the module is kept as a pointer of its own
    ASSERT_NE(lite->GetModule(), nullptr);
    EXPECT_TRUE(sound->IsPaused()); // idle until the first Play
    sound->Play(false);
    EXPECT_FALSE(sound->IsPaused());
    EXPECT_EQ(Core::XmPlayer::GetCurrentModule(), lite->GetModule());
    sound->Play(false); // a second Play changes nothing
    EXPECT_EQ(Core::XmPlayer::GetCurrentModule(), lite->GetModule());
    // Pause, seeks, attributes and positions do nothing on the built-in player.
    sound->TogglePause();
    sound->SetPositionTime(5.0f);
    EXPECT_EQ(sound->GetPosition(), 0u);
    EXPECT_EQ(Core::XmPlayer::GetCurrentModule(), lite->GetModule());
    // Stop silences the module.
    sound->Stop();
    EXPECT_TRUE(sound->IsPaused());
    EXPECT_EQ(Core::XmPlayer::GetCurrentModule(), nullptr);
    sound->Play(false);
    EXPECT_EQ(Core::XmPlayer::GetCurrentModule(), lite->GetModule());
    sound.reset(); // freeing the module ends its playback
    EXPECT_EQ(Core::XmPlayer::GetCurrentModule(), nullptr);
}

} // namespace

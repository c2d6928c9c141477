// The sound resource and the sound effect with an offline sound device: loading with and without
// sound, the volume, starting at the matching position, events, and a nested effect's end.
#include "core/application/Application.h"
#include "core/device/SoundDevice.h"
#include "platform/audio/Bass.h"
#include "plugins/brel/SoundResource.h"
#include "tests/core/sound/SoundTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace Kestrivane::BrelFx::Test {
namespace {

using namespace Kestrivane::AudioTest;

// An application whose sound device the test chooses (the application owns and deletes it).
class SoundApplication : public Core::Application {
public:
    void UseSoundDevice(Core::SoundDevice* device) { mpSoundDevice = device; }
};

class BrelSound : public ::testing::Test {
protected:
    static constexpr uint32_t Rate = 44100;

    void SetUp() override {
        ASSERT_FALSE(FixtureFolder().empty());
        Platform::AudioSetOfflineInit(true);
        mApplication = std::make_unique<SoundApplication>();
        auto* device = new Core::SoundDevice;
        ASSERT_TRUE(device->Open(-1, Rate, 0));
        mApplication->UseSoundDevice(device);
    }
    void TearDown() override {
        mApplication.reset();
        Platform::AudioSetOfflineInit(false);
    }

    // A "brel.loadsound" resource of a fixture, imported, as resource id.
    LoadSound* AddSound(unsigned id, const char* name) {
        auto* resource = new LoadSound;
        resource->GetProperties()->FindProperty("filename")->SetValues(Fixture(name).c_str());
        EXPECT_TRUE(resource->Import()) << name;
        resource->SetResourceId(id);
        mApplication->GetResourceManager()->AddResource(resource);
        return resource;
    }
    static Core::Sound* SoundOf(LoadSound* resource) {
        auto* data = static_cast<SoundResource*>(resource->GetResourceData());
        return data ? data->GetSound() : nullptr;
    }
    static void Set(Core::Plugin& plugin, const char* property, const char* value) {
        plugin.GetProperties()->FindProperty(property)->SetValues(value);
    }
    // One frame of an effect at its local time, as the layer runs it.
    static void Frame(Core::Effect& effect, float time, float delta = 0.02f) {
        effect.Eval(time, delta);
        effect.BeginFrame(time, delta);
        effect.EndFrame(time, delta);
    }
    static std::vector<int16_t> Render(double seconds) {
        std::vector<int16_t> out(2 * size_t(seconds * Rate));
        Platform::AudioRenderOffline(out.data(), uint32_t(out.size() / 2));
        return out;
    }
    static double Level(double seconds = 0.1) { return Rms(Render(seconds), 0, size_t(seconds * Rate)); }
    // The RMS of the level steps' step k.
    static double StepLevel(int k) { return SineRms((k + 1) * Tools::StepAmplitude); }

    std::unique_ptr<SoundApplication> mApplication;
};

TEST_F(BrelSound, LoadedSoundIsSilentUntilAnEffectSetsItsVolume) {
    LoadSound* resource = AddSound(1, "tone.wav");
    Core::Sound* sound = SoundOf(resource);
    ASSERT_NE(sound, nullptr);
    EXPECT_STREQ(resource->GetResourceType(), "{7A3E51C2-8D40-4b6e-9F21-3C8B0A5E7D14}");
    unsigned volume = 99;
    sound->GetAttributes(nullptr, &volume, nullptr);
    EXPECT_EQ(volume, 0u);
    sound->Play(false);
    EXPECT_EQ(Level(), 0.0);
    // Data the audio library refuses imports as a silent sound; a file that does not open fails.
    LoadSound* junk = AddSound(2, "junk.mp3");
    ASSERT_NE(SoundOf(junk), nullptr);
    EXPECT_EQ(SoundOf(junk)->GetHandle(), 0u);
    PlaySound play;
    Set(play, "sound", "2");
    play.GetTimeSegment()->SetEnd(10);
    Frame(play, 0.5f);
    EXPECT_TRUE(play.IsStarted());
    EXPECT_EQ(Level(), 0.0);
    LoadSound missing;
    Set(missing, "filename", Fixture("missing.mp3").c_str());
    EXPECT_FALSE(missing.Import());
    EXPECT_EQ(missing.GetResourceData(), nullptr);
}

TEST(BrelSoundOff, WithoutASoundDeviceEveryLoadSucceedsWithoutData) {
    ASSERT_FALSE(FixtureFolder().empty());
    LoadSound withoutApplication;
    withoutApplication.GetProperties()->FindProperty("filename")->SetValues(Fixture("tone.wav").c_str());
    EXPECT_TRUE(withoutApplication.Import());
    EXPECT_EQ(withoutApplication.GetResourceData(), nullptr);
    Core::Application application; // sound switched off: no device
    LoadSound resource;
    resource.GetProperties()->FindProperty("filename")->SetValues(Fixture("missing.wav").c_str());
    EXPECT_TRUE(resource.Import());
    EXPECT_EQ(resource.GetResourceData(), nullptr);
    // The effect then only runs its nested effects.
    PlaySound play;
    play.GetProperties()->FindProperty("sound")->SetValues("1");
    play.Eval(0.5f, 0.02f);
    play.BeginFrame(0.5f, 0.02f);
    EXPECT_FALSE(play.IsStarted());
}

TEST_F(BrelSound, VolumeIsClampedToTheSoundsRange) {
    LoadSound* resource = AddSound(1, "tone.wav");
    PlaySound play;
    Set(play, "sound", "1");
    const struct {
        const char* volume;
        unsigned expected;
    } cases[] = {{"1", 100}, {"1.3", 100}, {"0.5", 50}, {"0.257", 25}, {"-0.2", 0}, {"1e30", 100}, {"-1e30", 0}};
    for (const auto& c : cases) {
        Set(play, "volume", c.volume);
        Frame(play, 0.1f);
        unsigned volume = 999;
        SoundOf(resource)->GetAttributes(nullptr, &volume, nullptr);
        EXPECT_EQ(volume, c.expected) << c.volume;
    }
}

TEST_F(BrelSound, StartsAtTheMatchingPositionAndFollowsEvents) {
    AddSound(1, "steps.wav");
    PlaySound play;
    Set(play, "sound", "1");
    play.GetTimeSegment()->SetEnd(100);
    // A window entered late starts at the matching position: 2.2 s lies in step 4.
    Frame(play, 2.2f);
    ASSERT_TRUE(play.IsStarted());
    EXPECT_NEAR(Level(), StepLevel(4), 0.01);
    // Seek (b is the effect's local time).
    play.OnEvent(Core::Event(Core::EventType_Seek, 10.0f, 0.6f));
    EXPECT_NEAR(Level(), StepLevel(1), 0.01);
    // Pause and resume toggle.
    play.OnEvent(Core::Event(Core::EventType_Pause, 10.0f, 0.8f));
    EXPECT_EQ(Level(), 0.0);
    play.OnEvent(Core::Event(Core::EventType_Resume, 10.0f, 0.8f));
    EXPECT_GT(Level(), 0.05);
    // Inactive stops it; the next active frame plays from its own time (3.6 s: step 7).
    play.OnEvent(Core::Event(Core::EventType_Inactive, 20.0f, 20.0f));
    EXPECT_FALSE(play.IsStarted());
    EXPECT_EQ(Level(), 0.0);
    Frame(play, 3.6f);
    EXPECT_NEAR(Level(0.05), StepLevel(7), 0.01);
}

TEST_F(BrelSound, ModuleStartsAtTheTimeNotAtItsFirstOrder) {
    AddSound(1, "levels.xm");
    PlaySound play;
    Set(play, "sound", "1");
    play.GetTimeSegment()->SetEnd(100);
    Frame(play, 29.0f); // order 15: the loudest
    const auto out = Render(0.5);
    const double late = Rms(out, size_t(0.1 * Rate), size_t(0.3 * Rate));
    play.OnEvent(Core::Event(Core::EventType_Seek, 0.5f, 0.5f)); // order 0: a sixteenth of it
    const auto early = Render(0.5);
    EXPECT_NEAR(Rms(early, size_t(0.1 * Rate), size_t(0.3 * Rate)) / late, 1 / 16.0, 0.02);
}

// A nested sound stops on the first frame past its window's end whatever the frame lengths
// were, and after a seek past the end; it starts again when the show comes back into its window.
TEST_F(BrelSound, NestedEffectStopsWhenItsWindowEnds) {
    AddSound(1, "tone.wav");
    const struct {
        const char* what;
        std::vector<std::pair<float, float>> inside; // parent time and delta of frames in the window
        float after, afterDelta;                     // the first frame past the end
        bool seek;                                   // reach it by a seek event rather than a frame
    } cases[] = {
        {"short frames, then one long one", {{0.3f, 0.01f}, {0.4f, 0.01f}, {0.5f, 0.01f}}, 0.9f, 0.4f, false},
        {"long frames, then short ones", {{0.3f, 0.2f}, {0.6f, 0.3f}, {0.7f, 0.05f}}, 0.76f, 0.06f, false},
        {"the last frame just before the end", {{0.3f, 0.02f}, {0.7499f, 0.02f}}, 0.75f, 0.0001f, false},
        {"a seek past the end", {{0.3f, 0.02f}}, 5.0f, 0.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Core::Effect parent;
        parent.GetTimeSegment()->SetEnd(100);
        auto* play = new PlaySound;
        Set(*play, "sound", "1");
        play->GetTimeSegment()->SetStart(0.25f);
        play->GetTimeSegment()->SetEnd(0.5f); // local 0 ... 0.5, parent time 0.25 ... 0.75
        parent.AddEffect(play);
        for (auto [time, delta] : c.inside) {
            Frame(parent, time, delta);
            ASSERT_TRUE(play->IsStarted()) << time;
        }
        EXPECT_GT(Level(0.02), 0.1);
        if (c.seek)
            parent.OnEvent(Core::Event(Core::EventType_Seek, c.after, c.after));
        Frame(parent, c.after, c.afterDelta);
        EXPECT_FALSE(play->IsStarted());
        EXPECT_EQ(Level(0.02), 0.0);
        // Outside the window it stays silent.
        Frame(parent, c.after + 0.1f, 0.1f);
        EXPECT_EQ(Level(0.02), 0.0);
        // Back in the window it plays again.
        parent.OnEvent(Core::Event(Core::EventType_Seek, 0.4f, 0.4f));
        Frame(parent, 0.4f);
        EXPECT_TRUE(play->IsStarted());
        EXPECT_GT(Level(0.02), 0.1);
        parent.OnEvent(Core::Event(Core::EventType_Inactive, 0.0f, 0.0f));
    }
}

// Every module of the public XM test set, played by the sound effect on the default device from
// its first frame (a frame's time after Play), then moved by an F2 seek one second on and an F1
// seek back: each stretch sounds as the same module played straight through from its start, so
// a move never silences a module (silent stretches of the playback itself, such as the notes
// below the audible range that open note-limits.xm, stay silent in both). No module logs a line.
TEST_F(BrelSound, PublicModulesSoundAtTheirStartAndAfterSeeks) {
    const std::string folder = std::string(KESTRIVANE_SHARED_TESTDATA) + "/xm";
    std::vector<std::string> modules;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".xm")
            modules.push_back(entry.path().string());
    std::sort(modules.begin(), modules.end());
    ASSERT_EQ(modules.size(), 31u);
    // The modules that a move past 0 used to silence: each sounds in every stretch.
    const std::vector<std::string> once = {"arpeggio.xm", "key-off.xm", "pattern-delay.xm", "sample-ping-pong.xm"};
    constexpr float first = 0.02f; // the first frame's local time
    // RMS over one second from a time, of the module played straight through from its start.
    auto straight = [&](const std::string& path, double from) {
        LoadSound resource;
        resource.GetProperties()->FindProperty("filename")->SetValues(path.c_str());
        EXPECT_TRUE(resource.Import());
        Core::Sound* sound = SoundOf(&resource);
        sound->SetAttributes(-1, 100, -101);
        sound->Play(false);
        Render(from);
        return Level(1.0);
    };
    unsigned id = 1;
    for (const std::string& path : modules) {
        const std::string name = std::filesystem::path(path).filename().string();
        SCOPED_TRACE(name);
        // From the start (the first frame does not move it), after an F1 seek back from 1 s to
        // 0.25 s, and after an F2 seek on from 1.25 s to 2.25 s.
        const double reference[] = {straight(path, 0.0), straight(path, 0.25), straight(path, 2.25)};
        LogCapture log;
        const std::string header = log.Text();
        auto* resource = new LoadSound;
        resource->GetProperties()->FindProperty("filename")->SetValues(path.c_str());
        ASSERT_TRUE(resource->Import());
        resource->SetResourceId(id);
        mApplication->GetResourceManager()->AddResource(resource);
        PlaySound play;
        Set(play, "sound", std::to_string(id++).c_str());
        play.GetTimeSegment()->SetEnd(1000);
        Frame(play, first);
        const double start = Level(1.0);
        play.OnEvent(Core::Event(Core::EventType_Seek, 0.25f, 0.25f));
        const double back = Level(1.0);
        play.OnEvent(Core::Event(Core::EventType_Seek, 2.25f, 2.25f));
        const double forward = Level(1.0);
        const double measured[] = {start, back, forward};
        // A seek past a module's end fails, as the library's own does, and leaves the module where
        // it was: the F2 stretch is compared only where the module reaches that far.
        Core::Sound* sound = SoundOf(resource);
        const bool reaches = sound->Bytes2Seconds(sound->GetLength()) >= 2.25f;
        for (int i = 0; i < (reaches ? 3 : 2); ++i) {
            EXPECT_NEAR(measured[i], reference[i], 0.1 * reference[i] + 0.005) << "stretch " << i;
            if (std::find(once.begin(), once.end(), name) != once.end()) {
                EXPECT_GT(measured[i], 0.02) << "stretch " << i;
            }
        }
        EXPECT_EQ(log.Text(), header);
        play.OnEvent(Core::Event(Core::EventType_Inactive, 0.0f, 0.0f)); // stops it
    }
}

} // namespace
} // namespace Kestrivane::BrelFx::Test

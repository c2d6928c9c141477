// Sounds of the audio library's kinds, heard through the offline mix: streams, module music,
// samples, and the spectrum they hand to the device.
#include "core/device/Sound.h"
#include "platform/audio/Bass.h"
#include "tests/core/sound/SoundTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Kestrivane;
using namespace Kestrivane::AudioTest;
using Core::Sound;

namespace {

using SoundKinds = OfflineSoundDevice;

TEST_F(SoundKinds, StreamSeeksByTimeAndReportsItsLength) {
    auto stream = Load("steps.ogg");
    ASSERT_NE(stream, nullptr);
    EXPECT_NEAR(stream->Bytes2Seconds(stream->GetLength()), 4.0, 1e-4);
    stream->Play(false);
    stream->SetPositionTime(2.2f);
    EXPECT_EQ(stream->GetPosition(), stream->Seconds2Bytes(2.2f));
    const auto out = Render(0.2);
    EXPECT_NEAR(Rms(out, Frames(0.05), Frames(0.1)), SineRms(5 * Tools::StepAmplitude), 0.02);
}

TEST_F(SoundKinds, StreamStopsPausesAndTakesAttributes) {
    auto stream = Load("tone.wav");
    stream->Play(true);
    EXPECT_NEAR(Rms(Render(0.1), 0, Frames(0.1)), SineRms(0.5), 0.005);
    stream->SetAttributes(-1, 50, -101);
    unsigned frequency = 0, volume = 0;
    int pan = 99;
    stream->GetAttributes(&frequency, &volume, &pan);
    EXPECT_EQ(frequency, 44100u);
    EXPECT_EQ(volume, 50u);
    EXPECT_EQ(pan, 0);
    EXPECT_NEAR(Rms(Render(0.1), 0, Frames(0.1)), SineRms(0.25), 0.005);
    stream->TogglePause();
    EXPECT_TRUE(stream->IsPaused());
    EXPECT_EQ(Rms(Render(0.1), 0, Frames(0.1)), 0.0);
    stream->TogglePause();
    EXPECT_FALSE(stream->IsPaused());
    stream->Stop();
    EXPECT_EQ(Rms(Render(0.1), 0, Frames(0.1)), 0.0);
    // A looping stream goes on past its end.
    stream->SetAttributes(-1, 100, -101);
    stream->Play(true);
    Render(1.5);
    EXPECT_NEAR(Rms(Render(0.1), 0, Frames(0.1)), SineRms(0.5), 0.005);
    // Deleting the sound frees its stream.
    const uint32_t handle = stream->GetHandle();
    stream.reset();
    EXPECT_FALSE(BASS_ChannelStop(handle));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

class SoundMusic : public OfflineSoundDevice {
protected:
    double LevelHere() {
        const auto out = Render(0.6);
        return Rms(out, Frames(0.1), Frames(0.4));
    }
};

TEST_F(SoundMusic, MusicSeeksByTimeAndByOrder) {
    auto music = Load("levels.xm");
    ASSERT_NE(music, nullptr);
    EXPECT_NEAR(music->Bytes2Seconds(music->GetLength()),
                Tools::LevelModuleOrders * Tools::LevelModuleOrderSeconds, 0.01);
    music->Play(false);
    music->SetPositionBytes(15);
    const double top = LevelHere();
    ASSERT_GT(top, 0.01);
    // Order k sounds at (k + 1) / 16 of the top.
    // 12.7 s lies in order 6 (1.92 s an order); read as an order number it would be order 12.
    music->SetPositionTime(12.7f);
    EXPECT_NEAR(LevelHere() / top, 7 / 16.0, 0.03);
    EXPECT_NEAR(music->Bytes2Seconds(music->GetPosition()), 12.7 + 0.6, 0.13);
    // A byte position on module music is an order number.
    music->SetPositionBytes(12);
    EXPECT_NEAR(LevelHere() / top, 13 / 16.0, 0.03);
    // Play starts again from the first order.
    music->Play(false);
    EXPECT_NEAR(LevelHere() / top, 1 / 16.0, 0.03);
    music->Stop();
    EXPECT_EQ(LevelHere(), 0.0);
}

TEST_F(SoundKinds, SampleIsControlledThroughItsPlayingChannel) {
    std::unique_ptr<Sound> sample(mDevice->LoadSample(Fixture("steps.wav").c_str(), 0));
    ASSERT_NE(sample, nullptr);
    auto* kind = static_cast<Core::SampleSound*>(sample.get());
    // The sound resource silences a sound right after loading: a sample then plays silently.
    sample->SetAttributes(-1, 0, -101);
    EXPECT_EQ(kind->GetChannel(), 0u);
    sample->Play(true);
    ASSERT_NE(kind->GetChannel(), 0u);
    EXPECT_NE(kind->GetChannel(), sample->GetHandle());
    EXPECT_EQ(Rms(Render(0.1), 0, Frames(0.1)), 0.0);
    // Volume and position reach the playing channel.
    sample->SetAttributes(-1, 100, -101);
    sample->SetPositionTime(3.6f);
    EXPECT_NEAR(sample->Bytes2Seconds(sample->GetPosition()), 3.6, 1e-4);
    EXPECT_NEAR(Rms(Render(0.1), 0, Frames(0.1)), SineRms(8 * Tools::StepAmplitude), 0.01);
    sample->TogglePause();
    EXPECT_TRUE(sample->IsPaused());
    EXPECT_EQ(Rms(Render(0.1), 0, Frames(0.1)), 0.0);
    sample->TogglePause();
    // Played once although loop was asked for: silent after its end.
    Render(0.5);
    EXPECT_EQ(Rms(Render(0.1), 0, Frames(0.1)), 0.0);
    // Stop silences every channel of the sample.
    sample->Play(false);
    sample->Play(false);
    EXPECT_GT(Rms(Render(0.1), 0, Frames(0.1)), 0.05);
    sample->Stop();
    EXPECT_EQ(Rms(Render(0.1), 0, Frames(0.1)), 0.0);
}

TEST_F(SoundKinds, UpdateFFTFillsTheDevicesBuffer) {
    auto stream = Load("tone.wav");
    stream->Play(false);
    Render(0.1);
    stream->UpdateFFT();
    const float* fft = mDevice->GetFFT();
    ASSERT_NE(fft, nullptr);
    const size_t peak = std::max_element(fft, fft + 256) - fft;
    EXPECT_EQ(peak, 5u); // 440 Hz in a 512-sample FFT at 44,100 Hz: bin 5.1
    EXPECT_GT(fft[peak], 0.3f);
    EXPECT_EQ(fft[256], 0.0f); // 256 values written, the rest untouched
}

} // namespace

// The audio stand-in's mixer: 32 playing channels (file streams in all three formats, sample
// channels, a module) mixed offline for 60 seconds of output. Reports the speed as a multiple of
// real time and how the time splits between the decoders and the mixer itself; the decoders
// alone, over the same sources, are the baseline. Each row first runs its work untimed for a few
// seconds of output (the decoders' tables, the mixer's blocks and the code paged in).
#include "platform/audio/AudioDecoder.h"
#include "platform/audio/AudioOutput.h"
#include "platform/audio/Bass.h"
#include "tools/audiofixtures/AudioFixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Kestrivane;

namespace {

constexpr uint32_t Rate = 44100;
constexpr double Seconds = 60.0;

struct Sources {
    std::vector<uint8_t> wav, ogg, mp3, module;
    Sources() {
        char pattern[] = "/tmp/kestrivane-audio-bench-XXXXXX";
        const std::string folder = std::string(mkdtemp(pattern)) + "/";
        Tools::MakeAll(folder);
        wav = Tools::ReadBytes(folder + "steps.wav");
        ogg = Tools::ReadBytes(folder + "steps.ogg");
        mp3 = Tools::ReadBytes(folder + "steps.mp3");
        module = Tools::ReadBytes(folder + "levels.xm");
        std::system(("rm -rf '" + folder + "'").c_str());
    }
};

const Sources& GetSources() {
    static Sources sources;
    return sources;
}

// 32 channels: 4 WAV, 3 OGG and 2 MP3 streams (two of them resampled), one module, and 22
// channels of a looping sample at rates from 0.5x to 1.5x.
void StartChannels(const Sources& s) {
    const struct {
        const std::vector<uint8_t>* bytes;
        int count;
    } streams[] = {{&s.wav, 4}, {&s.ogg, 3}, {&s.mp3, 2}};
    int resampled = 0;
    for (const auto& kind : streams) {
        for (int i = 0; i < kind.count; ++i) {
            const HSTREAM stream = BASS_StreamCreateFile(true, kind.bytes->data(), 0, kind.bytes->size(), 0);
            if (resampled < 2 && kind.bytes == &s.wav)
                BASS_ChannelSetAttributes(stream, 48000 + 1000 * resampled++, 10, -101);
            else
                BASS_ChannelSetAttributes(stream, -1, 10, -101);
            BASS_StreamPlay(stream, true, BASS_SAMPLE_LOOP);
        }
    }
    const HMUSIC music = BASS_MusicLoad(true, s.module.data(), 0, uint32_t(s.module.size()), BASS_MUSIC_RAMP, 0);
    BASS_MusicPlayEx(music, 0, BASS_MUSIC_LOOP, true);
    const HSAMPLE sample = BASS_SampleLoad(true, s.wav.data(), 0, uint32_t(s.wav.size()), 32, BASS_SAMPLE_LOOP);
    for (int i = 0; i < 22; ++i) {
        const HCHANNEL channel = BASS_SamplePlay(sample);
        BASS_ChannelSetAttributes(channel, 22050 + i * 2000, 5, (i % 9) * 20 - 80);
    }
}

// Untimed output of a row's warm-up.
constexpr double WarmUpSeconds = 5.0;

void StartMix(const Sources& sources) {
    Platform::AudioInitOffline(Rate);
    StartChannels(sources);
}

void RenderMix(double seconds, std::vector<int16_t>& block) {
    for (uint32_t done = 0; done < uint32_t(seconds * Rate); done += 4096)
        Platform::AudioRenderOffline(block.data(), 4096);
}

// The mixer's statistics since StartMix; frees the channels.
Platform::AudioMixStats StopMix() {
    const Platform::AudioMixStats stats = Platform::AudioGetMixStats();
    BASS_Free();
    return stats;
}

void BM_Mix32Channels60Seconds(benchmark::State& state) {
    const Sources& sources = GetSources();
    std::vector<int16_t> block(2 * 4096);
    StartMix(sources);
    RenderMix(WarmUpSeconds, block);
    StopMix();
    double mixSeconds = 0, decodeSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        StartMix(sources);
        state.ResumeTiming();
        RenderMix(Seconds, block);
        state.PauseTiming();
        const Platform::AudioMixStats stats = StopMix();
        mixSeconds += stats.mixNanoseconds * 1e-9;
        decodeSeconds += stats.decodeNanoseconds * 1e-9;
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    if (mixSeconds <= 0) {
        state.SkipWithError("the mixer measured no time");
        return;
    }
    state.counters["realtime_x"] = Seconds * runs / mixSeconds;
    state.counters["decoder_share_%"] = 100.0 * decodeSeconds / mixSeconds;
    state.counters["mixer_share_%"] = 100.0 * (mixSeconds - decodeSeconds) / mixSeconds;
}
BENCHMARK(BM_Mix32Channels60Seconds)->Unit(benchmark::kMillisecond)->Iterations(3);

// The file sources and the module decoded for the given seconds each, with no mixing at all.
void DecodeOnly(const Sources& s, double seconds, std::vector<float>& out) {
    const struct {
        const std::vector<uint8_t>* bytes;
        int count;
    } streams[] = {{&s.wav, 4}, {&s.ogg, 3}, {&s.mp3, 2}};
    for (const auto& kind : streams) {
        for (int i = 0; i < kind.count; ++i) {
            auto decoder = Platform::AudioCreateDecoder(kind.bytes->data(), kind.bytes->size(), false);
            for (uint32_t done = 0; done < uint32_t(seconds * Rate);) {
                const uint32_t n = decoder->Read(out.data(), 4096);
                if (n == 0)
                    decoder->Seek(0);
                done += n;
            }
        }
    }
    auto module = Platform::AudioCreateModuleDecoder(s.module.data(), s.module.size(), Rate, false);
    module->SetLoop(true);
    for (uint32_t done = 0; done < uint32_t(seconds * Rate); done += 4096)
        module->Read(out.data(), 4096);
}

// Baseline: the same sources decoded for 60 s each.
void BM_DecodeOnly60Seconds(benchmark::State& state) {
    const Sources& s = GetSources();
    std::vector<float> out(2 * 4096);
    DecodeOnly(s, WarmUpSeconds, out);
    for (auto _ : state)
        DecodeOnly(s, Seconds, out);
    state.counters["realtime_x"] = benchmark::Counter(Seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeOnly60Seconds)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

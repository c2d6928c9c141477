// Seeks of module music by time on the audio stand-in with a running output (SDL's dummy driver
// mixing at real-time pace on its own thread), as a show's F1 sends them: one second back, late in
// the song. For each of the public XM test modules and a generated module that claims hours:
//   BM_ModuleSeek/<module>: the time BASS_ChannelSetPosition takes on the calling thread (the
//     show's), as the benchmark's time; counters: worker_ms, the time until the seek worker had
//     swapped the moved module in; mix_max_ms, the longest mix of one output buffer meanwhile (a
//     buffer is 1,024 frames, 23 ms); peer_ms, libopenmpt's own seek by time to the same target on
//     a module of its own, in the same run.
// Each module is loaded and moved late once before the timing (a warm-up seek of the same kind).
//   BM_ModuleSeekCheckpointed/<module>: the worker's work for that F1 when the module has played
//     up to there and its trailing decoder stands behind it (offline, where seeks run in the call).
#include "platform/audio/AudioDecoder.h"
#include "platform/audio/AudioOutput.h"
#include "platform/audio/Bass.h"
#include "tools/audiofixtures/AudioFixtures.h"

#include <benchmark/benchmark.h>
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace Kestrivane;

namespace {

constexpr uint32_t Rate = 44100;
using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// libopenmpt's own seek to seconds on a fresh module of the same bytes, in milliseconds.
double PeerSeek(const std::vector<uint8_t>& bytes, double seconds) {
    openmpt_module* module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent,
                                                                nullptr, openmpt_error_func_ignore, nullptr, nullptr,
                                                                nullptr, nullptr);
    if (module == nullptr)
        return -1;
    openmpt_module_set_position_seconds(module, seconds + 1.0); // about where the show stood
    const auto start = Clock::now();
    openmpt_module_set_position_seconds(module, seconds);
    const double ms = Milliseconds(Clock::now() - start);
    openmpt_module_destroy(module);
    return ms;
}

// A module loaded on the open library and playing from its start, with the late point of the song
// (10 s before its end, half-way in a song shorter than 20 s, at most latest) and the F1 step back
// from there (a second; a quarter of the way back in a song shorter than 8 s). music is 0 (the
// library closed, the row skipped) when the module does not load.
struct LateModule {
    HMUSIC music = 0;
    double length = 0, late = 0, step = 0;
};
LateModule StartLate(benchmark::State& state, const std::vector<uint8_t>& bytes, double latest) {
    LateModule m;
    m.music = BASS_MusicLoad(true, bytes.data(), 0, uint32_t(bytes.size()), BASS_MUSIC_RAMP, 0);
    if (m.music == 0) {
        BASS_Free();
        state.SkipWithError("the module does not load");
        return m;
    }
    m.length = BASS_ChannelBytes2Seconds(m.music, BASS_MusicGetLength(m.music, true));
    m.late = std::max(m.length / 2, std::min(m.length, latest) - 10.0);
    m.step = std::min(1.0, m.late / 2);
    BASS_MusicPlayEx(m.music, 0, uint32_t(-1), true);
    return m;
}

void BM_ModuleSeek(benchmark::State& state, std::vector<uint8_t> bytes) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!BASS_Init(-1, Rate, 0, nullptr)) {
        state.SkipWithError("no output");
        return;
    }
    // A module that claims hours is taken late at 40 minutes.
    const LateModule m = StartLate(state, bytes, 2400.0);
    if (m.music == 0)
        return;
    const HMUSIC music = m.music;
    const double length = m.length, late = m.late, step = m.step;
    auto seek = [&](double seconds) {
        const auto start = Clock::now();
        BASS_ChannelSetPosition(music, BASS_ChannelSeconds2Bytes(music, float(seconds)));
        return Clock::now() - start;
    };
    // Warm-up: the module moved late and stepped back once.
    seek(late);
    Platform::AudioWaitForSeeks(600000);
    seek(late - step);
    Platform::AudioWaitForSeeks(600000);
    double worker = 0, mixMax = 0, peer = 0;
    int64_t measured = 0;
    for (auto _ : state) {
        state.PauseTiming();
        seek(late);
        Platform::AudioWaitForSeeks(600000);
        const uint64_t before = Platform::AudioGetMixStats().seeksDone;
        Platform::AudioResetMixMax();
        state.ResumeTiming();
        const auto start = Clock::now();
        const auto call = seek(late - step);
        state.PauseTiming();
        const bool done = Platform::AudioWaitForSeeks(600000);
        worker += Milliseconds(Clock::now() - start);
        const Platform::AudioMixStats stats = Platform::AudioGetMixStats();
        mixMax = std::max(mixMax, stats.mixMaxNanoseconds * 1e-6);
        measured += done && stats.seeksDone == before + 1 ? 1 : 0;
        peer += PeerSeek(bytes, late - step);
        benchmark::DoNotOptimize(call);
        state.ResumeTiming();
    }
    BASS_Free();
    if (measured != int64_t(state.iterations())) {
        state.SkipWithError("a seek did not reach its module");
        return;
    }
    const double runs = double(state.iterations());
    state.counters["worker_ms"] = worker / runs;
    state.counters["mix_max_ms"] = mixMax;
    state.counters["peer_ms"] = peer / runs;
    state.counters["song_s"] = length;
}

// The worker's work for the same F1 once the module has played up to the late point (rendered
// offline, where the seek and the trailers run in the calling thread): the time of the seek's
// rendering from the trailing decoder, and rendered_s, the seconds of song it rendered.
void BM_ModuleSeekCheckpointed(benchmark::State& state, std::vector<uint8_t> bytes) {
    if (!Platform::AudioInitOffline(Rate)) {
        state.SkipWithError("no offline output");
        return;
    }
    const LateModule m = StartLate(state, bytes, 600.0);
    if (m.music == 0)
        return;
    const HMUSIC music = m.music;
    const double late = m.late, step = m.step;
    std::vector<int16_t> block(2 * 4096);
    for (double played = 0; played < late; played += 4096.0 / Rate)
        Platform::AudioRenderOffline(block.data(), 4096);
    const double at = BASS_ChannelBytes2Seconds(music, BASS_ChannelGetPosition(music));
    uint64_t rendered = 0;
    for (auto _ : state) {
        const uint64_t before = Platform::AudioGetMixStats().seekFrames;
        BASS_ChannelSetPosition(music, BASS_ChannelSeconds2Bytes(music, float(at - step)));
        state.PauseTiming();
        rendered += Platform::AudioGetMixStats().seekFrames - before;
        // Back where the show stood, by the same way, for the next step.
        BASS_ChannelSetPosition(music, BASS_ChannelSeconds2Bytes(music, float(at)));
        state.ResumeTiming();
    }
    BASS_Free();
    state.counters["rendered_s"] = double(rendered) / Rate / double(state.iterations());
}

int Register() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> modules;
    const std::string folder = std::string(KESTRIVANE_SHARED_TESTDATA) + "/xm";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".xm")
            modules.emplace_back(entry.path().filename().string(), Tools::ReadBytes(entry.path().string()));
    std::sort(modules.begin(), modules.end());
    modules.emplace_back("generated-long.xm", Tools::MakeLongModule());
    for (auto& [name, bytes] : modules)
        benchmark::RegisterBenchmark(("BM_ModuleSeek/" + name).c_str(), BM_ModuleSeek, bytes)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    for (auto& [name, bytes] : modules)
        benchmark::RegisterBenchmark(("BM_ModuleSeekCheckpointed/" + name).c_str(), BM_ModuleSeekCheckpointed, bytes)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    return 0;
}
const int registered = Register();

} // namespace

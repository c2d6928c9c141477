// Renders 60 seconds of the project's three-voice fixture song offline:
//   BuiltIn:     the engine's player with the second chip on and detuned (the SID sound's set-up);
//   BuiltInNtsc: the same with the tune flagged NTSC (the NTSC clock's tables, 60 Hz frames);
//   Peer:        libsidplayfp (reSIDfp, stereo) with a second SID declared in the tune's header.
// The "realtime" counter is audio seconds rendered per second of wall time.
#include "core/music/SidPlayer.h"
#include "tools/psidfixtures/PsidFixtures.h"

#include "bench/ColdRun.h"

#include <benchmark/benchmark.h>
#include <sidplayfp/SidConfig.h>
#include <sidplayfp/SidInfo.h>
#include <sidplayfp/SidTune.h>
#include <sidplayfp/builders/residfp.h>
#include <sidplayfp/sidplayfp.h>

#include <vector>

using namespace Kestrivane::Core;
using namespace Kestrivane::PsidFixtures;

namespace {

constexpr double Seconds = 60.0;
constexpr uint32_t Pairs = uint32_t(Seconds * 44100);

void RenderBuiltIn(benchmark::State& state, uint16_t flags)
{
    PsidFixture song = SongFixture();
    song.flags = flags;
    std::vector<uint8_t> tune = Build(song);
    std::vector<int16_t> buffer(4410 * 2);
    // The synthesis tables are built once per process, before the timing starts.
    if (!SidPlayer::BuildTables()) {
        state.SkipWithError("no memory for the tables");
        return;
    }
    for (auto _ : state) {
        SidPlayer* player = SidPlayer::Create();
        if (!player || SidPlayer::Load(player, tune.data(), uint32_t(tune.size())) != PsidLoad_Ok) {
            state.SkipWithError("tune did not load");
            SidPlayer::Free(player);
            return;
        }
        SidPlayer::StartSong(player, 0);
        SidPlayer::EnableStereo(player);
        for (uint32_t done = 0; done < Pairs; done += 4410)
            SidPlayer::Render(player, buffer.data(), 4410);
        benchmark::DoNotOptimize(buffer.data());
        SidPlayer::Free(player);
    }
    state.counters["realtime"] = benchmark::Counter(Seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BuiltIn(benchmark::State& state)
{
    RenderBuiltIn(state, 0);
}

void BuiltInNtsc(benchmark::State& state)
{
    RenderBuiltIn(state, NtscFlags);
}

void Peer(benchmark::State& state)
{
    std::vector<uint8_t> tune = Build(SongFixture());
    // Version 3 header: a second SID at $D420 (byte $7A = $42).
    tune[5] = 3;
    tune[0x7A] = 0x42;
    std::vector<int16_t> buffer(4410 * 2);
    for (auto _ : state) {
        sidplayfp engine;
        ReSIDfpBuilder builder("BenchSid");
        builder.create(engine.info().maxsids());
        SidTune sidTune(tune.data(), uint_least32_t(tune.size()));
        sidTune.selectSong(1);
        SidConfig config = engine.config();
        config.frequency = 44100;
        config.playback = SidConfig::STEREO;
        config.sidEmulation = &builder;
        if (!builder.getStatus() || !sidTune.getStatus() || !engine.config(config) || !engine.load(&sidTune)) {
            state.SkipWithError("libsidplayfp did not load the tune");
            return;
        }
        for (uint32_t done = 0; done < Pairs; done += 4410)
            engine.play(buffer.data(), uint_least32_t(buffer.size()));
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["realtime"] = benchmark::Counter(Seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BuiltIn)->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(BuiltInNtsc)->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(Peer)->Apply(Kestrivane::Bench::SteadyRowSettings);

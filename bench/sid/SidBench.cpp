// Renders 60 seconds of the project's three-voice fixture song offline:
//   BuiltIn:     the engine's player with the second chip on and detuned (the SID sound's set-up);
//   BuiltInNtsc: the same with the tune flagged NTSC (the NTSC clock's tables, 60 Hz frames);
//   Peer:        libsidplayfp (reSIDfp, stereo) with a second SID declared in the tune's header.
// The "realtime" counter is audio seconds rendered per second of wall time. The cold rows ("Cold"
// in the name) time the same render as the first of a fresh process (bench/ColdRun.h), the
// engine's synthesis tables and the peer's filter tables built inside the timed stretch, as a
// player builds them when its first tune starts.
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

std::vector<uint8_t> BuiltInTune(uint16_t flags)
{
    PsidFixture song = SongFixture();
    song.flags = flags;
    return Build(song);
}

// One render of the tune by the engine's player; false when the tune does not load.
bool RenderBuiltInOnce(const std::vector<uint8_t>& tune, std::vector<int16_t>& buffer)
{
    SidPlayer* player = SidPlayer::Create();
    if (!player || SidPlayer::Load(player, tune.data(), uint32_t(tune.size())) != PsidLoad_Ok) {
        SidPlayer::Free(player);
        return false;
    }
    SidPlayer::StartSong(player, 0);
    SidPlayer::EnableStereo(player);
    for (uint32_t done = 0; done < Pairs; done += 4410)
        SidPlayer::Render(player, buffer.data(), 4410);
    benchmark::DoNotOptimize(buffer.data());
    SidPlayer::Free(player);
    return true;
}

void RenderBuiltIn(benchmark::State& state, uint16_t flags)
{
    const std::vector<uint8_t> tune = BuiltInTune(flags);
    std::vector<int16_t> buffer(4410 * 2);
    // The synthesis tables are built once per process, before the timing starts.
    if (!SidPlayer::BuildTables()) {
        state.SkipWithError("no memory for the tables");
        return;
    }
    for (auto _ : state) {
        if (!RenderBuiltInOnce(tune, buffer)) {
            state.SkipWithError("tune did not load");
            return;
        }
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

std::vector<uint8_t> PeerTune()
{
    std::vector<uint8_t> tune = Build(SongFixture());
    // Version 3 header: a second SID at $D420 (byte $7A = $42).
    tune[5] = 3;
    tune[0x7A] = 0x42;
    return tune;
}

// One render of the tune by libsidplayfp; false when it does not load the tune.
bool RenderPeerOnce(const std::vector<uint8_t>& tune, std::vector<int16_t>& buffer)
{
    sidplayfp engine;
    ReSIDfpBuilder builder("BenchSid");
    builder.create(engine.info().maxsids());
    SidTune sidTune(tune.data(), uint_least32_t(tune.size()));
    sidTune.selectSong(1);
    SidConfig config = engine.config();
    config.frequency = 44100;
    config.playback = SidConfig::STEREO;
    config.sidEmulation = &builder;
    if (!builder.getStatus() || !sidTune.getStatus() || !engine.config(config) || !engine.load(&sidTune))
        return false;
    for (uint32_t done = 0; done < Pairs; done += 4410)
        engine.play(buffer.data(), uint_least32_t(buffer.size()));
    benchmark::DoNotOptimize(buffer.data());
    return true;
}

void Peer(benchmark::State& state)
{
    const std::vector<uint8_t> tune = PeerTune();
    std::vector<int16_t> buffer(4410 * 2);
    for (auto _ : state) {
        if (!RenderPeerOnce(tune, buffer)) {
            state.SkipWithError("libsidplayfp did not load the tune");
            return;
        }
    }
    state.counters["realtime"] = benchmark::Counter(Seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

// [cold rows] -----------------------------------------------------------------------------------

// The child side: the tune is built untimed; the tables, the player and the render are timed.
// Argument: "pal" or "ntsc" for the engine's player.
const Kestrivane::Bench::ColdCase BuiltInColdCase("sid-builtin", [](const Kestrivane::Bench::ColdArgs& args, Kestrivane::Bench::ColdTimer& timer) {
    const std::vector<uint8_t> tune = BuiltInTune(!args.empty() && args[0] == "ntsc" ? NtscFlags : 0);
    std::vector<int16_t> buffer(4410 * 2);
    timer.Start();
    const bool ok = SidPlayer::BuildTables() && RenderBuiltInOnce(tune, buffer);
    timer.Stop();
    return ok;
});

const Kestrivane::Bench::ColdCase PeerColdCase("sid-peer", [](const Kestrivane::Bench::ColdArgs&, Kestrivane::Bench::ColdTimer& timer) {
    const std::vector<uint8_t> tune = PeerTune();
    std::vector<int16_t> buffer(4410 * 2);
    timer.Start();
    const bool ok = RenderPeerOnce(tune, buffer);
    timer.Stop();
    return ok;
});

// The parent side. "realtime" is taken from the children's median time: the row's own clock is
// the parent's, which only waits.
void ColdRealtime(benchmark::State& state)
{
    const auto median = state.counters.find("median ms");
    if (median != state.counters.end() && median->second.value > 0.0)
        state.counters["realtime"] = Seconds * 1000.0 / median->second.value;
}

void BuiltInCold(benchmark::State& state)
{
    Kestrivane::Bench::RunColdRow(state, "sid-builtin", {"pal"});
    ColdRealtime(state);
}

void BuiltInNtscCold(benchmark::State& state)
{
    Kestrivane::Bench::RunColdRow(state, "sid-builtin", {"ntsc"});
    ColdRealtime(state);
}

void PeerCold(benchmark::State& state)
{
    Kestrivane::Bench::RunColdRow(state, "sid-peer");
    ColdRealtime(state);
}

} // namespace

BENCHMARK(BuiltIn)->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(BuiltInNtsc)->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(Peer)->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(BuiltInCold)->Apply(Kestrivane::Bench::ColdRowSettings);
BENCHMARK(BuiltInNtscCold)->Apply(Kestrivane::Bench::ColdRowSettings);
BENCHMARK(PeerCold)->Apply(Kestrivane::Bench::ColdRowSettings);

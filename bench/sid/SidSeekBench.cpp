// A PSID tune's seek to 10 minutes, as the SID sound does it:
//   BM_SidSeek10Minutes: the time SidSound::SetPositionTime takes on the calling thread (the
//     show's), as the benchmark's time; worker_ms, the time until the sound's seek thread has the
//     tune at its target.
//   BM_SidSeek10MinutesInline: the same seek's work done in one call (SidPlayer::Seek), the
//     baseline of what the seek thread carries.
// For the project's three-voice fixture song, and for a tune whose play routine never returns
// (cut off at its cycle budget every frame), the case that used to take seconds.
#include "core/device/Sound.h"
#include "core/music/SidPlayer.h"
#include "tools/psidfixtures/PsidFixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

using namespace Kestrivane::Core;
using namespace Kestrivane::PsidFixtures;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> Tune(bool stuck)
{
    if (!stuck)
        return Build(SongFixture());
    const std::vector<uint8_t> loop = {0x4C, 0x00, 0x10, 0x60}; // $1000: JMP $1000; $1003: RTS
    return WrapCode(loop, 0x1000, 0x1003, 0x1000);
}

// A player with the tune started, as the SID sound sets it up; null (the row skipped) when the
// tune does not load. The tune's bytes stay with the caller.
SidPlayer* Started(benchmark::State& state, const std::vector<uint8_t>& tune)
{
    SidPlayer* player = SidPlayer::Create();
    if (!player || SidPlayer::Load(player, tune.data(), uint32_t(tune.size())) != PsidLoad_Ok) {
        SidPlayer::Free(player);
        state.SkipWithError("the tune does not load");
        return nullptr;
    }
    SidPlayer::StartSong(player, 0);
    SidPlayer::EnableStereo(player);
    return player;
}

void BM_SidSeek10Minutes(benchmark::State& state, bool stuck)
{
    const std::vector<uint8_t> tune = Tune(stuck);
    SidPlayer* player = Started(state, tune);
    if (player == nullptr)
        return;
    SidSound sound(player);
    sound.SetReady();
    sound.SetPositionTime(600.0f); // warm-up
    sound.WaitForSeek(600000);
    double worker = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sound.SetPositionTime(0.0f);
        sound.WaitForSeek(600000);
        state.ResumeTiming();
        const auto start = Clock::now();
        sound.SetPositionTime(600.0f);
        state.PauseTiming();
        if (!sound.WaitForSeek(600000))
            state.SkipWithError("the seek did not finish");
        worker += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.ResumeTiming();
    }
    state.counters["worker_ms"] = worker / double(state.iterations());
}
BENCHMARK_CAPTURE(BM_SidSeek10Minutes, Song, false)->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_SidSeek10Minutes, PlayNeverReturns, true)->Unit(benchmark::kMicrosecond)->Iterations(5);

void BM_SidSeek10MinutesInline(benchmark::State& state, bool stuck)
{
    const std::vector<uint8_t> tune = Tune(stuck);
    SidPlayer* player = Started(state, tune);
    if (player == nullptr)
        return;
    SidPlayer::Seek(player, 600); // warm-up
    for (auto _ : state) {
        state.PauseTiming();
        SidPlayer::Seek(player, 0);
        state.ResumeTiming();
        SidPlayer::Seek(player, 600);
    }
    SidPlayer::Free(player);
}
BENCHMARK_CAPTURE(BM_SidSeek10MinutesInline, Song, false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_SidSeek10MinutesInline, PlayNeverReturns, true)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

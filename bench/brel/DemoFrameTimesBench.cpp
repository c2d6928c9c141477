// The demo show played once from the start on llvmpipe at 640 x 480, a fixed step of 1/60 s,
// no vertical-blank wait (offscreen) and Mesa's on-disk shader cache off, every frame timed:
// loading (Application::Init, the loading screen included), then the median, the 99th
// percentile and the longest frame, in real time and in the main thread's processor time.
// Two ways in the same run: with the programs made, and the pictures uploaded, while the show
// loads (the device's default) and with every program made and every picture uploaded at the
// first draw that needs it, as before that preparation existed ("first_draw"). Each play is cold on purpose: the first frames of each effect are
// what is measured, so the show is never drawn before; every play is a new process-wide GL
// context and so starts with no compiled program. Only the process's own set-up is done before
// timing, by one load of the show.
//
// The show's parts cost very different amounts to draw (every frame of the busiest part takes
// three to four times the median frame of the show: "busiest_second_median_ms"), so the
// longest frame over the median mixes a part's own cost with the cost of its first frame.
// What a first frame costs is therefore also set against its neighbours: the frames after an
// effect's first frame draw the same effects, the frames before the last frame of an effect
// too. For each frame, its time (the shortest of the iterations' plays, so that a hiccup of the
// machine that hits one play only does not count) over the larger of two medians, of the
// Neighbours frames before it and of those after it. "first_frame_ratio" is the largest
// quotient, "first_frame_at_s" the show time of that frame and "first_frame_excess_ms" the
// largest difference. The show's first frames have only the frames after them. The same
// quotient of each frame's processor time, of every thread of the process (the rasteriser's
// threads too), is "first_frame_cpu_ratio": the work a frame does over its neighbours', which a
// busy machine does not change, beside the real time, which it does.
#include "bench/ColdRun.h"
#include "tests/plugins/brel/DemoPlayback.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Kestrivane::BrelFx::Test::DemoPlayback;
namespace Platform = Kestrivane::Platform;

// Before the first GL context of the process exists.
const bool gShaderCacheOff = [] { return setenv("MESA_SHADER_CACHE_DISABLE", "true", 1) == 0; }();

constexpr float Step = 1.0f / 60.0f;
constexpr float ShowEnd = 56.5f;
// The frames on each side of a frame whose medians it is set against.
constexpr size_t Neighbours = 4;

double Milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double ClockMilliseconds(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double ThreadMilliseconds()
{
    return ClockMilliseconds(CLOCK_THREAD_CPUTIME_ID);
}

double ProcessMilliseconds()
{
    return ClockMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
}

// One play of the show: its loading, and every frame in real and in the main thread's processor
// time (the driver compiles on this thread; llvmpipe's rasteriser threads are not counted, nor
// is other work of a busy machine), and in the whole process's processor time.
struct Play {
    double Load = 0, LoadCpu = 0;
    std::vector<double> Frames, FramesCpu, FramesProcessCpu;
};

bool PlayShow(bool prepareAhead, Play& play)
{
    Platform::GpuSetPrepareAhead(prepareAhead);
    DemoPlayback playback;
    const auto loadStart = std::chrono::steady_clock::now();
    const double loadCpuStart = ThreadMilliseconds();
    const bool started = playback.Start(640, 480);
    play.LoadCpu = ThreadMilliseconds() - loadCpuStart;
    play.Load = Milliseconds(std::chrono::steady_clock::now() - loadStart);
    Platform::GpuSetPrepareAhead(true);
    if (!started)
        return false;
    Kestrivane::Core::Application* application = playback.GetApplication();
    play.Frames.reserve(size_t(ShowEnd / Step) + 1);
    play.FramesCpu.reserve(play.Frames.capacity());
    play.FramesProcessCpu.reserve(play.Frames.capacity());
    for (int frame = 1; float(frame) * Step < ShowEnd; ++frame) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadMilliseconds();
        const double processStart = ProcessMilliseconds();
        application->Render(float(frame) * Step, Step);
        play.FramesProcessCpu.push_back(ProcessMilliseconds() - processStart);
        play.FramesCpu.push_back(ThreadMilliseconds() - cpuStart);
        play.Frames.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
    }
    return play.Frames.size() > 2 * Neighbours;
}

struct Spread {
    double Median = 0, P99 = 0, Longest = 0;
};

Spread SpreadOf(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)], times.back()};
}

// The largest median of the frames of one second of the show: what its busiest part costs to
// draw, every frame.
double BusiestSecondMedian(const std::vector<double>& frames)
{
    const size_t perSecond = size_t(1.0f / Step + 0.5f);
    double busiest = 0;
    for (size_t from = 0; from + perSecond <= frames.size(); from += perSecond) {
        std::vector<double> second(frames.begin() + long(from), frames.begin() + long(from + perSecond));
        std::nth_element(second.begin(), second.begin() + long(perSecond / 2), second.end());
        busiest = std::max(busiest, second[perSecond / 2]);
    }
    return busiest;
}

struct FirstFrames {
    double Ratio = 0, ExcessMs = 0, AtSeconds = 0;
};

// Each frame against its neighbours (see the top of the file), in real time or in another of a
// play's per-frame times.
FirstFrames FirstFramesOf(const std::vector<Play>& plays, std::vector<double> Play::*times = &Play::Frames)
{
    const size_t frames = (plays.front().*times).size();
    std::vector<double> shortest(frames, 1e300);
    for (const Play& play : plays)
        for (size_t i = 0; i < frames; ++i)
            shortest[i] = std::min(shortest[i], (play.*times)[i]);
    FirstFrames result;
    auto medianOf = [&](size_t from) {
        double times[Neighbours];
        std::copy_n(shortest.begin() + long(from), Neighbours, times);
        std::sort(times, times + Neighbours);
        return (times[(Neighbours - 1) / 2] + times[Neighbours / 2]) / 2;
    };
    for (size_t i = 0; i + Neighbours < frames; ++i) {
        const double after = medianOf(i + 1);
        const double reference = i >= Neighbours ? std::max(medianOf(i - Neighbours), after) : after;
        if (shortest[i] / reference > result.Ratio) {
            result.Ratio = shortest[i] / reference;
            result.AtSeconds = double(i + 1) * double(Step);
        }
        result.ExcessMs = std::max(result.ExcessMs, shortest[i] - reference);
    }
    return result;
}

// Each iteration plays the show both ways, in turns (first-draw first in even iterations,
// prepared first in odd ones), so that a change of the machine's load touches both alike.
void BM_DemoFrameTimes(benchmark::State& state)
{
    if (!gShaderCacheOff) {
        state.SkipWithError("MESA_SHADER_CACHE_DISABLE cannot be set");
        return;
    }
    Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    // What the process does once, whichever play comes first (the driver's libraries loaded,
    // LLVM set up): one load of the show before the plays that are timed. It compiles nothing
    // that a later play could use: each play has a GL context of its own.
    {
        DemoPlayback once;
        if (!once.Start(640, 480)) {
            state.SkipWithError("the demo show does not start");
            return;
        }
    }
    std::vector<Play> ways[2]; // 0: programs made at their first draw, 1: while the show loads
    int iteration = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const int way = (turn + iteration) % 2;
            Play play;
            if (!PlayShow(way == 1, play)) {
                state.SkipWithError("the demo show does not start");
                return;
            }
            ways[way].push_back(std::move(play));
        }
        ++iteration;
    }
    const char* names[2] = {"first_draw_", "prepared_"};
    double load[2] = {};
    for (int way = 0; way < 2; ++way) {
        const double plays = double(ways[way].size());
        Spread mean, cpu;
        double loadCpu = 0, longestOfAll = 0, busiest = 0;
        for (const Play& play : ways[way]) {
            const Spread real = SpreadOf(play.Frames), processor = SpreadOf(play.FramesCpu);
            load[way] += play.Load / plays;
            loadCpu += play.LoadCpu / plays;
            mean.Median += real.Median / plays;
            mean.P99 += real.P99 / plays;
            mean.Longest += real.Longest / plays;
            cpu.Median += processor.Median / plays;
            cpu.P99 += processor.P99 / plays;
            cpu.Longest += processor.Longest / plays;
            longestOfAll = std::max(longestOfAll, real.Longest);
            busiest += BusiestSecondMedian(play.Frames) / plays;
        }
        const FirstFrames first = FirstFramesOf(ways[way]);
        const FirstFrames firstCpu = FirstFramesOf(ways[way], &Play::FramesProcessCpu);
        const std::string n = names[way];
        state.counters[n + "load_ms"] = load[way];
        state.counters[n + "load_cpu_ms"] = loadCpu;
        state.counters[n + "median_ms"] = mean.Median;
        state.counters[n + "p99_ms"] = mean.P99;
        state.counters[n + "longest_ms"] = mean.Longest;
        state.counters[n + "longest_of_all_ms"] = longestOfAll;
        state.counters[n + "longest_over_median"] = mean.Longest / mean.Median;
        state.counters[n + "busiest_second_median_ms"] = busiest;
        state.counters[n + "cpu_median_ms"] = cpu.Median;
        state.counters[n + "cpu_p99_ms"] = cpu.P99;
        state.counters[n + "cpu_longest_ms"] = cpu.Longest;
        state.counters[n + "first_frame_ratio"] = first.Ratio;
        state.counters[n + "first_frame_excess_ms"] = first.ExcessMs;
        state.counters[n + "first_frame_at_s"] = first.AtSeconds;
        state.counters[n + "first_frame_cpu_ratio"] = firstCpu.Ratio;
        state.counters[n + "first_frame_cpu_at_s"] = firstCpu.AtSeconds;
        state.counters["frames"] = double(ways[way].front().Frames.size());
    }
    // What preparing the programs adds to loading.
    state.counters["prepared_load_extra_ms"] = load[1] - load[0];
}
BENCHMARK(BM_DemoFrameTimes)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// The demo show's time to its first frame: Application::Init (loading screen, files and the
// device's warm-up) and the show's first frame, in real time and in the main thread's
// processor time, with the programs made while the show loads and, in turns with it, at their
// first draw. Each play is a new GL context with no compiled program; the process's own
// set-up is done by one load before timing.
bool FirstFrame(bool prepareAhead, double& milliseconds, double& cpuMilliseconds)
{
    Platform::GpuSetPrepareAhead(prepareAhead);
    DemoPlayback playback;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadMilliseconds();
    bool started = playback.Start(640, 480);
    if (started)
        playback.GetApplication()->Render(Step, Step);
    cpuMilliseconds = ThreadMilliseconds() - cpuStart;
    milliseconds = Milliseconds(std::chrono::steady_clock::now() - start);
    Platform::GpuSetPrepareAhead(true);
    return started;
}

void BM_DemoFirstFrame(benchmark::State& state)
{
    if (!gShaderCacheOff) {
        state.SkipWithError("MESA_SHADER_CACHE_DISABLE cannot be set");
        return;
    }
    Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    double once = 0, onceCpu = 0;
    if (!FirstFrame(true, once, onceCpu)) {
        state.SkipWithError("the demo show does not start");
        return;
    }
    double total[2] = {}, cpu[2] = {}; // 0: programs made at their first draw, 1: while the show loads
    int iteration = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const int way = (turn + iteration) % 2;
            double ms = 0, cpuMs = 0;
            if (!FirstFrame(way == 1, ms, cpuMs)) {
                state.SkipWithError("the demo show does not start");
                return;
            }
            total[way] += ms;
            cpu[way] += cpuMs;
        }
        ++iteration;
    }
    const double plays = double(std::max(iteration, 1));
    state.counters["first_draw_first_frame_ms"] = total[0] / plays;
    state.counters["first_draw_first_frame_cpu_ms"] = cpu[0] / plays;
    state.counters["prepared_first_frame_ms"] = total[1] / plays;
    state.counters["prepared_first_frame_cpu_ms"] = cpu[1] / plays;
}
BENCHMARK(BM_DemoFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The demo's first frame as a user's first play meets it: each iteration a fresh process
// (bench/ColdRun.h), with Mesa's shader cache off ("off") or on in a new, empty folder
// ("empty"), the programs made while the show loads; silent, or with the show's sound ("sound":
// the sound device opened and the tune loaded, on SDL's dummy audio output unless
// SDL_AUDIODRIVER names another). Timed from the show's start (files, loading screen, warm-up)
// to its first frame; "cpu ms" counts every thread of the process.
const Kestrivane::Bench::ColdCase FirstFrameCold("demo-first-frame", [](const Kestrivane::Bench::ColdArgs& args,
                                                                        Kestrivane::Bench::ColdTimer& timer) {
    const bool empty = !args.empty() && args[0] == "empty";
    const bool sound = args.size() > 1 && args[1] == "sound";
    if (sound)
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::string folder;
    if (empty) {
        char pattern[] = "/tmp/kestrivane-shader-cache-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return false;
        folder = pattern;
        setenv("MESA_SHADER_CACHE_DIR", folder.c_str(), 1);
        setenv("MESA_SHADER_CACHE_DISABLE", "false", 1);
    }
    Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    bool started = false;
    {
        DemoPlayback playback;
        playback.PlayWithSound(sound);
        timer.Start();
        started = playback.Start(640, 480);
        if (started)
            playback.GetApplication()->Render(Step, Step);
        timer.Stop();
    }
    if (!folder.empty())
        std::filesystem::remove_all(folder);
    return started;
});

void BM_DemoFirstFrameCold(benchmark::State& state)
{
    Kestrivane::Bench::RunColdRow(state, "demo-first-frame",
                                  {state.range(0) ? "empty" : "off", state.range(1) ? "sound" : "silent"});
}
BENCHMARK(BM_DemoFirstFrameCold)
    ->Apply(Kestrivane::Bench::ColdRowSettings)
    ->ArgNames({"empty_cache", "sound"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1});

// A show that only clears the screen, loaded (Application::Init up to "Loading done...") with
// the programs made while it loads and, beside it, with every program made at its first draw:
// the warm-up replays only the draw states of the show's own effects, so the two should be
// close. Each load is a new GL context with no compiled program ("cold_load"); the process's
// own set-up is done by one load before timing.
const char* const ClearShow = R"(<?xml version="1.0"?>
<KestrivaneDoc>
  <Layers><Layer start="0" end="10">
    <Effect pluginid="brel.clearscreen" start="0" end="10"/>
  </Layer></Layers>
</KestrivaneDoc>
)";

bool LoadClearShow(bool prepareAhead, double& milliseconds)
{
    Platform::GpuSetPrepareAhead(prepareAhead);
    const std::filesystem::path start = std::filesystem::current_path();
    std::filesystem::current_path(KESTRIVANE_OUTPUT_DIR);
    Kestrivane::Core::XmlDocument document;
    bool loaded = document.ParseText(ClearShow, unsigned(std::strlen(ClearShow)));
    const auto begin = std::chrono::steady_clock::now();
    {
        Kestrivane::BrelFx::Test::DemoApplication application(640, 480);
        loaded = loaded && application.Init(document, nullptr);
        milliseconds = Milliseconds(std::chrono::steady_clock::now() - begin);
    }
    std::filesystem::current_path(start);
    Platform::GpuSetPrepareAhead(true);
    return loaded;
}

void BM_ClearShowLoad(benchmark::State& state)
{
    if (!gShaderCacheOff) {
        state.SkipWithError("MESA_SHADER_CACHE_DISABLE cannot be set");
        return;
    }
    Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    double once = 0;
    if (!LoadClearShow(true, once)) {
        state.SkipWithError("the clear-only show does not load");
        return;
    }
    double total[2] = {}; // 0: programs made at their first draw, 1: while the show loads
    int iteration = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const int way = (turn + iteration) % 2;
            double ms = 0;
            if (!LoadClearShow(way == 1, ms)) {
                state.SkipWithError("the clear-only show does not load");
                return;
            }
            total[way] += ms;
        }
        ++iteration;
    }
    const double plays = double(std::max(iteration, 1));
    state.counters["first_draw_cold_load_ms"] = total[0] / plays;
    state.counters["prepared_cold_load_ms"] = total[1] / plays;
    state.counters["prepared_load_extra_ms"] = (total[1] - total[0]) / plays;
}
BENCHMARK(BM_ClearShowLoad)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

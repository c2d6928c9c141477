// Cold rows: a load timed as the first one in a fresh process, the way a player meets it.
//
// A steady-state row repeats a load in one process, so every iteration after the first finds the
// allocator's pages, the page cache and the driver already warm. A cold row instead starts the
// benchmark program again for every iteration: the child runs one registered case once (its
// set-up untimed), and reports the load's time, its processor time (every thread of the child),
// the pages it touched first (minor faults) and the process's peak resident memory on its
// standard output, which the row reads back.
//
//   Bench::ColdCase lwo("lwo-import", [](const Bench::ColdArgs& args, Bench::ColdTimer& timer) {
//       ... set up ...; timer.Start(); ... load ...; timer.Stop(); return loaded;
//   });
//   void BM_LwoImportCold(benchmark::State& state) { Bench::RunColdRow(state, "lwo-import", {path}); }
//   BENCHMARK(BM_LwoImportCold)->Apply(Bench::ColdRowSettings);
//
// The program's main (bench/BenchMain.cpp) runs the child side when its first argument is
// "--kestrivane-cold=<case>".
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Kestrivane::Bench {

using ColdArgs = std::vector<std::string>;

// Times one stretch of a child's case: wall time, processor time of all the child's threads,
// first-touch page faults and, at the end, the process's peak resident set.
class ColdTimer {
public:
    void Start();
    void Stop();
    double Seconds() const { return mSeconds; }
    double ProcessorSeconds() const { return mProcessorSeconds; }
    long Pages() const { return mPages; }

private:
    std::chrono::steady_clock::time_point mStart;
    double mProcessorStart = 0.0;
    long mFaults = 0;
    double mSeconds = 0.0;
    double mProcessorSeconds = 0.0;
    long mPages = 0;
};

using ColdFunction = std::function<bool(const ColdArgs& args, ColdTimer& timer)>;

// Every registered case by name.
std::map<std::string, ColdFunction>& ColdCases();

// Registers a case at start-up (a namespace-scope object in the benchmark's file).
struct ColdCase {
    ColdCase(const char* name, ColdFunction function) { ColdCases()[name] = std::move(function); }
};

// Iterations of a cold row: each is a process start, and one process is one sample.
constexpr int ColdIterations = 7;

// Runs the case in a new child process per iteration; the row's time is the children's load
// times (manual time, their mean), its counters their median ("median ms"), the mean processor
// time of the load in the children ("cpu ms": the row's CPU column is the parent's, which only
// waits), the mean pages touched by the load ("pages") and the mean peak resident memory of the
// children ("peak MB"). A child that fails skips the row.
void RunColdRow(benchmark::State& state, const char* name, const ColdArgs& args = {});

inline void ColdRowSettings(benchmark::internal::Benchmark* b)
{
    b->UseManualTime()->Iterations(ColdIterations)->Unit(benchmark::kMillisecond);
}

// A steady-state row of a slow load: warmed up first, then enough iterations that the figure is
// a mean and not one sample, whatever --benchmark_min_time the run gives.
inline void SteadyRowSettings(benchmark::internal::Benchmark* b)
{
    b->MinWarmUpTime(0.5)->MinTime(2.0)->Unit(benchmark::kMillisecond);
}

// The child side, called by main: runs the case named after "--kestrivane-cold=" with the
// remaining arguments and prints "<seconds> <pages> <peak kB> <processor seconds>". Returns the
// exit code.
int RunColdChild(const char* name, const ColdArgs& args);

// Work for after every row has run (before the process's static objects go), such as freeing a
// fixture that needs its device: a namespace-scope object in the benchmark's file.
std::vector<std::function<void()>>& AfterRunsList();
struct AfterRuns {
    explicit AfterRuns(std::function<void()> work) { AfterRunsList().push_back(std::move(work)); }
};

// A cold child's input: the file read whole into a block of its exact size (one allocation, as a
// player reads a file), so that the set-up leaves no freed pages behind for the timed load to
// reuse. False when the file cannot be read.
bool ReadColdInput(const std::string& path, std::vector<unsigned char>* bytes);

// Pages first touched by this process so far (minor faults), the processor time of all its
// threads so far and its peak resident set in kB.
long MinorFaults();
double ProcessorSeconds();
long PeakResidentKb();

} // namespace Kestrivane::Bench

// The main of every benchmark program: the player's allocator settings, the engine's log out of
// the terminal, the child side of cold rows (bench/ColdRun.h), then Google Benchmark.
#include "bench/ColdRun.h"
#include "platform/os/OsProcess.h"

#ifdef KESTRIVANE_BENCH_ENGINE_LOG
#include "core/base/Log.h"
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Kestrivane::Bench {

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double ProcessorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

long PeakResidentKb()
{
    // The high-water mark of this process image: getrusage's ru_maxrss would carry the
    // parent's peak over the exec that started a cold child.
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    std::fclose(status);
    return kb;
}

bool ReadColdInput(const std::string& path, std::vector<unsigned char>* bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = size > 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        bytes->resize(size_t(size));
        ok = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
    }
    std::fclose(file);
    return ok;
}

void ColdTimer::Start()
{
    mFaults = MinorFaults();
    mProcessorStart = Bench::ProcessorSeconds();
    mStart = std::chrono::steady_clock::now();
}

void ColdTimer::Stop()
{
    mSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
    mProcessorSeconds = Bench::ProcessorSeconds() - mProcessorStart;
    mPages = MinorFaults() - mFaults;
}

std::vector<std::function<void()>>& AfterRunsList()
{
    static std::vector<std::function<void()>> list;
    return list;
}

std::map<std::string, ColdFunction>& ColdCases()
{
    static std::map<std::string, ColdFunction> cases;
    return cases;
}

int RunColdChild(const char* name, const ColdArgs& args)
{
    const auto found = ColdCases().find(name);
    if (found == ColdCases().end()) {
        std::fprintf(stderr, "no cold case '%s'\n", name);
        return 2;
    }
    ColdTimer timer;
    if (!found->second(args, timer))
        return 1;
    std::printf("%.9f %ld %ld %.9f\n", timer.Seconds(), timer.Pages(), PeakResidentKb(), timer.ProcessorSeconds());
    return 0;
}

namespace {

// Runs this program as a child for one case; its report line in *line.
bool SpawnChild(const char* name, const ColdArgs& args, std::string* line)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    std::vector<std::string> words{"/proc/self/exe", std::string("--kestrivane-cold=") + name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    self[length] = '\0';
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return false;
    }
    char buffer[256];
    ssize_t got = 0;
    line->clear();
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        line->append(buffer, size_t(got));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

void RunColdRow(benchmark::State& state, const char* name, const ColdArgs& args)
{
    double pages = 0.0, peakKb = 0.0, processorSeconds = 0.0;
    std::vector<double> times;
    int runs = 0;
    for (auto _ : state) {
        std::string line;
        double seconds = 0.0, childProcessor = 0.0;
        long childPages = 0, childPeak = 0;
        // The report is the child's last line: the engine or a driver may print before it.
        const bool ran = SpawnChild(name, args, &line);
        const size_t last = line.find_last_of('\n', line.size() >= 2 ? line.size() - 2 : 0);
        const std::string report = last == std::string::npos ? line : line.substr(last + 1);
        if (!ran || std::sscanf(report.c_str(), "%lf %ld %ld %lf", &seconds, &childPages, &childPeak, &childProcessor) != 4) {
            state.SkipWithError(("the cold child of '" + std::string(name) + "' failed").c_str());
            return;
        }
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        pages += double(childPages);
        peakKb += double(childPeak);
        processorSeconds += childProcessor;
        ++runs;
    }
    if (runs > 0) {
        // On a busy machine one slow process moves the mean (the row's time); the median does not.
        std::sort(times.begin(), times.end());
        state.counters["median ms"] = 1000.0 * (times.size() % 2 ? times[times.size() / 2]
                                                                  : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2);
        state.counters["cpu ms"] = 1000.0 * processorSeconds / runs;
        state.counters["pages"] = pages / runs;
        state.counters["peak MB"] = peakKb / runs / 1024.0;
    }
}

} // namespace Kestrivane::Bench

int main(int argc, char** argv)
{
    // The heap as the player sets it at its start, for the engine's rows and the peers' alike.
    Kestrivane::Platform::OsKeepFreedMemory();
    // The engine's log goes to the file KESTRIVANE_BENCH_LOG names, else nowhere: a load logs a
    // line per texture it cannot find and the Q3D importer writes its shaders' effect text to the
    // debugger output (standard error), thousands of lines over a run, and the terminal is for
    // the figures. Standard error goes with it (a driver's notes too); a row that fails says so
    // in its own line of the results.
    // A cold child writes nowhere, so that it does not start the parent's log file again.
    constexpr const char ColdFlag[] = "--kestrivane-cold=";
    const bool coldChild = argc >= 2 && std::strncmp(argv[1], ColdFlag, sizeof ColdFlag - 1) == 0;
    const char* logFile = std::getenv("KESTRIVANE_BENCH_LOG");
    const char* logTarget = !coldChild && logFile != nullptr && logFile[0] != '\0' ? logFile : "/dev/null";
#ifdef KESTRIVANE_BENCH_ENGINE_LOG
    Kestrivane::Core::Log::Create(logTarget);
#endif
    if (FILE* debug = std::fopen(logTarget, "a")) {
        std::fflush(stderr);
        dup2(fileno(debug), 2);
        std::fclose(debug);
    }
    if (coldChild)
        return Kestrivane::Bench::RunColdChild(argv[1] + sizeof ColdFlag - 1, Kestrivane::Bench::ColdArgs(argv + 2, argv + argc));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const std::function<void()>& work : Kestrivane::Bench::AfterRunsList())
        work();
    benchmark::Shutdown();
    return 0;
}

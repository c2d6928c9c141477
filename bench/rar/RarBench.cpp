// Extracting every member of the packed test archives and of a generated 80 MB archive (stored
// members, as rartool writes them): whole-process time of our rartool side by side with unar's
// on the same archives into the same kind of folder, each with the child's own CPU time and
// peak memory as counters, plus the reader alone in this process (Rar::OpenFile for every
// member), which shows what the process start costs. Every process row starts a fresh process
// per iteration (the files themselves stay in the page cache); they warm up and run at least
// 2 s, so that each figure is a mean over many processes.
//
// The player's side of archives, beside lsar -t (unar's lister, which unpacks every member and
// checks its CRC) on the same archives in the same run: "Client -c" (which checks every member
// of the archive before it builds a player) on archives of 100, 1,000 and 10,000 small members
// and on the 80 MB archive encrypted with the player's password; and the stand-alone player's
// start on its archive (open it and unpack the first member) as a cold row, a fresh process per
// sample with its pages and peak memory.
#include "core/base/Rar.h"
#include "core/base/Stream.h"
#include "bench/ColdRun.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <vector>

extern char** environ;

using namespace Kestrivane::Core;

namespace {

struct TestArchive {
    const char* file;
    const char* password; // null: none
};

// The test archives with packed members (stored-only and RAR 1.5/3 ones are left out).
const TestArchive Archives[] = {
    {"test_v2.rar", nullptr},
    {"test_v2solid5.rar", nullptr},
    {"rar202-comment-psw.rar", "password"},
    {"rar2-unix-owner.rar", nullptr},
};

// Row indices of the generated archive, after the test archives, plain and with the player's
// password.
constexpr int GeneratedArchive = static_cast<int>(std::size(Archives));
constexpr int GeneratedEncrypted = GeneratedArchive + 1;
constexpr size_t GeneratedBytes = 80u << 20;
// The stand-alone players' password (the build's default).
constexpr const char* PlayerPassword = "quillmarbe52lotusvex";

// A fresh folder of its own under the system's temporary folder for one benchmark's output,
// removed with everything in it afterwards.
class OutputFolder {
public:
    explicit OutputFolder(const char* tool)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string("kestrivane-benchrar-") + tool + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) != nullptr)
            mPath = pattern;
    }
    ~OutputFolder()
    {
        if (!mPath.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(mPath, ignored);
        }
    }
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

// What a finished child used: user + system CPU seconds and its peak resident memory (which, for
// a child started from this process, cannot read below this process's own size at the start).
struct ChildUsage {
    double cpuSeconds = 0.0;
    double peakMb = 0.0;
    int runs = 0;
    void Add(const rusage& r)
    {
        cpuSeconds += double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
        peakMb += double(r.ru_maxrss) / 1024.0;
        ++runs;
    }
    void Report(benchmark::State& state) const
    {
        if (runs == 0)
            return;
        state.counters["child CPU ms"] = cpuSeconds * 1000.0 / runs;
        state.counters["child peak MB"] = peakMb / runs;
    }
};

// Runs a program to its end with its output discarded; false when it failed.
bool Run(std::vector<std::string> arguments, ChildUsage* usage = nullptr)
{
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0x1 /* O_WRONLY */, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0x1, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage used{};
    wait4(pid, &status, 0, &used);
    if (usage != nullptr)
        usage->Add(used);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Stores the folder "files" below folder in folder/<archive> with rartool (which keeps paths as
// given, below its working folder); false when it failed.
bool StoreFiles(const std::string& folder, const char* archive, const char* password)
{
    std::error_code error;
    const std::filesystem::path start = std::filesystem::current_path(error);
    std::filesystem::current_path(folder, error);
    std::vector<std::string> command = {RARTOOL_PATH, "create", archive};
    if (password != nullptr) {
        command.push_back("-p");
        command.push_back(password);
    }
    command.push_back("files");
    const bool ok = !error && Run(command);
    std::filesystem::current_path(start, error);
    return ok;
}

// The generated archive: 80 MB of files (one of 64 MB, sixteen of 1 MB) written in a fresh folder
// and stored in an archive by rartool itself (plain, and encrypted with the player's password),
// made at the first use and removed at exit.
class Generated {
public:
    Generated() : mFolder("generated")
    {
        if (mFolder.Path().empty())
            return;
        const std::string files = mFolder.Path() + "/files";
        std::filesystem::create_directories(files);
        std::vector<char> block(1 << 20);
        uint32_t seed = 7;
        for (char& c : block) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
        auto write = [&](const std::string& name, size_t megabytes) {
            std::ofstream out(files + "/" + name, std::ios::binary);
            for (size_t i = 0; i < megabytes; ++i)
                out.write(block.data(), std::streamsize(block.size()));
            return bool(out);
        };
        bool ok = write("large.bin", 64);
        for (int i = 0; i < 16 && ok; ++i)
            ok = write("part" + std::to_string(i) + ".bin", 1);
        if (ok && StoreFiles(mFolder.Path(), "generated.rar", nullptr))
            mPath = mFolder.Path() + "/generated.rar";
        if (ok && StoreFiles(mFolder.Path(), "encrypted.rar", PlayerPassword))
            mEncrypted = mFolder.Path() + "/encrypted.rar";
    }
    const std::string& Path(bool encrypted) const { return encrypted ? mEncrypted : mPath; }

private:
    OutputFolder mFolder;
    std::string mPath;
    std::string mEncrypted;
};

const std::string& GeneratedPath(bool encrypted = false)
{
    static Generated generated;
    return generated.Path(encrypted);
}

std::string ArchivePath(int row)
{
    if (row >= GeneratedArchive)
        return GeneratedPath(row == GeneratedEncrypted);
    return std::string(KESTRIVANE_SHARED_TESTDATA) + "/rar/" + Archives[row].file;
}

const char* ArchivePassword(int row)
{
    return row == GeneratedEncrypted ? PlayerPassword : row == GeneratedArchive ? nullptr : Archives[row].password;
}

const char* ArchiveLabel(int row)
{
    return row == GeneratedEncrypted ? "generated 80 MB, stored, encrypted" : row == GeneratedArchive ? "generated 80 MB, stored" : Archives[row].file;
}

// The bytes of every file member, from the archive's listing (0 when it does not open).
int64_t UnpackedBytes(int row)
{
    Rar rar;
    if (!rar.Open(ArchivePath(row).c_str(), ArchivePassword(row), 0))
        return 0;
    int64_t bytes = 0;
    for (const RarMember* m = rar.GetMembers(); m != nullptr; m = m->next)
        if (!m->IsDirectory())
            bytes += m->unpackedSize;
    return bytes;
}

// One process row: the command run to its end in every iteration, each a fresh process.
void ProcessRow(benchmark::State& state, const std::vector<std::string>& command, const char* tool)
{
    const int row = int(state.range(0));
    ChildUsage usage;
    for (auto _ : state)
        if (!Run(command, &usage)) {
            state.SkipWithError((std::string(tool) + " failed").c_str());
            return;
        }
    usage.Report(state);
    state.SetBytesProcessed(int64_t(state.iterations()) * UnpackedBytes(row));
    state.SetLabel(ArchiveLabel(row));
}

void RartoolProcess(benchmark::State& state)
{
    const int row = int(state.range(0));
    const OutputFolder out("rartool");
    if (out.Path().empty() || ArchivePath(row).empty()) {
        state.SkipWithError("no temporary folder or no archive");
        return;
    }
    std::vector<std::string> command = {RARTOOL_PATH, "extract", ArchivePath(row), out.Path()};
    if (ArchivePassword(row)) {
        command.push_back("-p");
        command.push_back(ArchivePassword(row));
    }
    ProcessRow(state, command, "rartool");
}

void UnarProcess(benchmark::State& state)
{
    const int row = int(state.range(0));
    if (std::system("command -v unar > /dev/null 2>&1") != 0) {
        state.SkipWithError("unar is not installed");
        return;
    }
    const OutputFolder out("unar");
    if (out.Path().empty() || ArchivePath(row).empty()) {
        state.SkipWithError("no temporary folder or no archive");
        return;
    }
    std::vector<std::string> command = {"unar", "-q", "-f", "-D", "-o", out.Path()};
    if (ArchivePassword(row)) {
        command.push_back("-p");
        command.push_back(ArchivePassword(row));
    }
    command.push_back(ArchivePath(row));
    ProcessRow(state, command, "unar");
}

// The reader without a process around it: open the archive, extract every file member.
void ReaderInProcess(benchmark::State& state)
{
    const int row = int(state.range(0));
    const std::string path = ArchivePath(row);
    int64_t bytes = 0;
    for (auto _ : state) {
        Rar rar;
        if (!rar.Open(path.c_str(), ArchivePassword(row), 0)) {
            state.SkipWithError("not an archive");
            break;
        }
        String name;
        for (unsigned i = 0; rar.GetFileName(i, name); ++i) {
            std::unique_ptr<Stream> member(rar.OpenFile(name));
            if (!member) {
                state.SkipWithError("member failed");
                return;
            }
            bytes += member->GetSize();
        }
    }
    state.SetBytesProcessed(bytes);
    state.SetLabel(ArchiveLabel(row));
}

void EveryArchive(benchmark::internal::Benchmark* b)
{
    for (int i = 0; i <= GeneratedEncrypted; ++i)
        b->Arg(i);
}

// ---------------------------------------------------------------------------------------------
// The player's side: archives of many small members, encrypted with the player's password.

// The archive of count members of 64 bytes or so each ("files\\<i>.txt"), made at the first use.
class ManyMembers {
public:
    explicit ManyMembers(int count) : mFolder("members")
    {
        if (mFolder.Path().empty())
            return;
        std::filesystem::create_directories(mFolder.Path() + "/files");
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            std::ofstream out(mFolder.Path() + "/files/" + std::to_string(i) + ".txt", std::ios::binary);
            out << "member " << i << " of " << count << ": a few bytes of text, as a small file holds\n";
            ok = bool(out);
        }
        if (ok && StoreFiles(mFolder.Path(), "members.rar", PlayerPassword))
            mPath = mFolder.Path() + "/members.rar";
        std::ofstream script(mFolder.Path() + "/show.script");
        script << "<KestrivaneDoc><Settings/></KestrivaneDoc>\n";
    }
    const std::string& Path() const { return mPath; }
    std::string Script() const { return mFolder.Path() + "/show.script"; }

private:
    OutputFolder mFolder;
    std::string mPath;
};

// Row argument: the member count, or 0 for the 80 MB encrypted archive.
const ManyMembers& MembersArchive(int count)
{
    static std::map<int, std::unique_ptr<ManyMembers>> made;
    auto& slot = made[count];
    if (!slot)
        slot = std::make_unique<ManyMembers>(count == 0 ? 1 : count);
    return *slot;
}

std::string PlayerArchive(int count)
{
    return count == 0 ? GeneratedPath(true) : MembersArchive(count).Path();
}

void PlayerRowLabel(benchmark::State& state, int count)
{
    state.SetLabel(count == 0 ? "generated 80 MB, encrypted" : std::to_string(count) + " members");
}

// Client -c: the whole compile, which checks every member before it writes the player.
void ClientCompile(benchmark::State& state)
{
    const int count = int(state.range(0));
    const OutputFolder out("compile");
    if (out.Path().empty() || PlayerArchive(count).empty()) {
        state.SkipWithError("no temporary folder or no archive");
        return;
    }
    ChildUsage usage;
    for (auto _ : state)
        if (!Run({CLIENT_PATH, "-c", MembersArchive(count).Script(), out.Path() + "/Show", PlayerArchive(count)}, &usage)) {
            state.SkipWithError("Client -c failed");
            return;
        }
    usage.Report(state);
    PlayerRowLabel(state, count);
}

// lsar -t: unar's test of every member (unpacked, CRC checked) on the same archive.
void LsarTest(benchmark::State& state)
{
    const int count = int(state.range(0));
    if (std::system("command -v lsar > /dev/null 2>&1") != 0) {
        state.SkipWithError("lsar (unar) is not installed");
        return;
    }
    if (PlayerArchive(count).empty()) {
        state.SkipWithError("no archive");
        return;
    }
    ChildUsage usage;
    for (auto _ : state)
        if (!Run({"lsar", "-t", "-p", PlayerPassword, PlayerArchive(count)}, &usage)) {
            state.SkipWithError("lsar -t failed");
            return;
        }
    usage.Report(state);
    PlayerRowLabel(state, count);
}

// A stand-alone player's start on its archive: open it (the listing) and unpack the first member.
const Kestrivane::Bench::ColdCase PlayerStartCase("player-archive-start", [](const Kestrivane::Bench::ColdArgs& args,
                                                                             Kestrivane::Bench::ColdTimer& timer) {
    if (args.empty())
        return false;
    timer.Start();
    Rar rar;
    String first;
    const bool opened = rar.Open(args[0].c_str(), PlayerPassword, 0) && rar.GetFileName(0, first);
    std::unique_ptr<Stream> member(opened ? rar.OpenFile(first) : nullptr);
    timer.Stop();
    return member != nullptr;
});

void PlayerStartCold(benchmark::State& state)
{
    const int count = int(state.range(0));
    if (PlayerArchive(count).empty()) {
        state.SkipWithError("no archive");
        return;
    }
    Kestrivane::Bench::RunColdRow(state, "player-archive-start", {PlayerArchive(count)});
    PlayerRowLabel(state, count);
}

void PlayerArchives(benchmark::internal::Benchmark* b)
{
    for (int count : {100, 1000, 10000, 0})
        b->Arg(count);
}

} // namespace

BENCHMARK(RartoolProcess)->Apply(EveryArchive)->UseRealTime()->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(UnarProcess)->Apply(EveryArchive)->UseRealTime()->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(ReaderInProcess)->Apply(EveryArchive)->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(ClientCompile)->Apply(PlayerArchives)->UseRealTime()->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(LsarTest)->Apply(PlayerArchives)->UseRealTime()->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(PlayerStartCold)->Apply(PlayerArchives)->Apply(Kestrivane::Bench::ColdRowSettings);

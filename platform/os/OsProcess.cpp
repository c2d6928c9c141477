#include "platform/os/OsProcess.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <malloc.h>
#include <mutex>
#include <system_error>
#include <fcntl.h>
#include <unistd.h>

namespace Kestrivane::Platform {

namespace {

std::string gCommandLine;
bool gCommandLineSet = false;
volatile std::sig_atomic_t gQuitRequested = 0;

void OnQuitSignal(int)
{
    gQuitRequested = 1;
}

void AppendArgument(std::string& line, const char* argument)
{
    if (!line.empty())
        line += ' ';
    bool quote = *argument == '\0';
    for (const char* c = argument; *c; ++c) {
        if (std::isspace(static_cast<unsigned char>(*c)))
            quote = true;
    }
    if (quote)
        line += '"';
    line += argument;
    if (quote)
        line += '"';
}

// Reads /proc/self/cmdline: the arguments separated by NULs.
void ReadProcCommandLine()
{
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::string raw;
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
        raw.append(chunk, static_cast<size_t>(got));
    ::close(fd);
    size_t at = 0;
    while (at < raw.size()) {
        size_t end = raw.find('\0', at);
        if (end == std::string::npos)
            end = raw.size();
        AppendArgument(gCommandLine, raw.substr(at, end - at).c_str());
        at = end + 1;
    }
}

} // namespace

const char* OsGetCommandLine()
{
    if (!gCommandLineSet) {
        ReadProcCommandLine();
        gCommandLineSet = true;
    }
    return gCommandLine.c_str();
}

void OsSetCommandLine(int argc, const char* const* argv)
{
    gCommandLine.clear();
    for (int i = 0; i < argc; ++i)
        AppendArgument(gCommandLine, argv[i] ? argv[i] : "");
    gCommandLineSet = true;
}

int64_t OsQueryPerformanceCounter()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t OsQueryPerformanceFrequency()
{
    return 1000000000;
}

void OsSleep(uint32_t milliseconds)
{
    timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

void OsKeepFreedMemory()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

namespace {
struct FreedMemoryHandlers {
    std::mutex lock;
    void (*handlers[8])() = {};
    int count = 0;
};

FreedMemoryHandlers& Handlers()
{
    static FreedMemoryHandlers handlers;
    return handlers;
}
} // namespace

void OsOnReturnFreedMemory(void (*handler)())
{
    FreedMemoryHandlers& h = Handlers();
    std::lock_guard<std::mutex> hold(h.lock);
    for (int i = 0; i < h.count; ++i)
        if (h.handlers[i] == handler)
            return;
    if (handler != nullptr && h.count < 8)
        h.handlers[h.count++] = handler;
}

void OsReturnFreedMemory()
{
    FreedMemoryHandlers& h = Handlers();
    void (*handlers[8])() = {};
    int count = 0;
    {
        std::lock_guard<std::mutex> hold(h.lock);
        count = h.count;
        for (int i = 0; i < count; ++i)
            handlers[i] = h.handlers[i];
    }
    for (int i = 0; i < count; ++i)
        handlers[i]();
    malloc_trim(0);
}

void OsDebugOutput(const char* text)
{
    if (text == nullptr)
        return;
    std::fputs(text, stderr);
}

bool OsDebuggerAttached()
{
    // The kernel names the tracing process in the "TracerPid:" line; 0 when there is none.
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            tracer = std::strtol(line + 10, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return tracer != 0;
}

void OsDebuggerOnlyOutput(const char* text)
{
    if (text == nullptr)
        return;
    const char* asked = std::getenv(DebuggerOutputVariable);
    const bool wanted = asked != nullptr && asked[0] != '\0' && std::strcmp(asked, "0") != 0;
    if (wanted || OsDebuggerAttached())
        std::fputs(text, stderr);
}

uint64_t OsGetExecutableImageSize(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return 0;
    auto readAt = [file](uint64_t at, unsigned char* bytes, size_t count) {
        return at <= uint64_t(LONG_MAX) && std::fseek(file, long(at), SEEK_SET) == 0 && std::fread(bytes, 1, count, file) == count;
    };
    auto get = [](const unsigned char* p, int bytes) {
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | p[i];
        return v;
    };
    uint64_t end = 0;
    unsigned char header[64];
    if (readAt(0, header, sizeof header) && std::memcmp(header, "\x7f" "ELF", 4) == 0 && header[4] == 2 && header[5] == 1) {
        const uint64_t programTable = get(header + 0x20, 8), sectionTable = get(header + 0x28, 8);
        const uint64_t programEntry = get(header + 0x36, 2), programCount = get(header + 0x38, 2);
        const uint64_t sectionEntry = get(header + 0x3A, 2), sectionCount = get(header + 0x3C, 2);
        end = std::max<uint64_t>(sizeof header, programTable + programEntry * programCount);
        end = std::max(end, sectionTable + sectionEntry * sectionCount);
        unsigned char entry[56];
        for (uint64_t i = 0; programEntry >= sizeof entry && i < programCount; ++i) {
            if (!readAt(programTable + i * programEntry, entry, sizeof entry))
                break;
            end = std::max(end, get(entry + 0x08, 8) + get(entry + 0x20, 8)); // offset + size in the file
        }
    }
    std::fclose(file);
    return end;
}

bool OsWorkAhead::Start(void (*work)())
{
    std::lock_guard<std::mutex> guard(mLock);
    if (mStarted)
        return true;
    mStarted = true;
    try {
        mThread = std::thread(work);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void OsWorkAhead::Join()
{
    std::lock_guard<std::mutex> guard(mLock);
    if (mThread.joinable())
        mThread.join();
}

std::string OsGetExecutablePath()
{
    char path[PATH_MAX];
    ssize_t got = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (got <= 0)
        return {};
    path[got] = '\0';
    return path;
}

std::string OsGetExecutableFolder()
{
    const std::string folder = OsGetExecutablePath();
    size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string("./") : folder.substr(0, slash + 1);
}

bool OsSetWorkingDirectory(const char* folder)
{
    return folder != nullptr && ::chdir(folder) == 0;
}

std::string OsGetWorkingDirectory()
{
    char folder[PATH_MAX];
    if (::getcwd(folder, sizeof folder) == nullptr)
        return {};
    std::string result = folder;
    if (result.empty() || result.back() != '/')
        result += '/';
    return result;
}

void OsInstallQuitSignals()
{
    // SDL would turn the signals into its own quit event and hide them from a dialog's loop;
    // ours reach every loop through OsQuitRequested.
    ::setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART; // a second Ctrl+C or SIGTERM takes the default action
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal hangs up twice: the shell passes its own SIGHUP on to its jobs, and the
    // kernel sends one to the foreground group when the session leader exits. Every one asks for
    // the same quit, so the handler stays installed for all of them.
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
}

bool OsQuitRequested()
{
    return gQuitRequested != 0;
}

void OsRequestQuit()
{
    gQuitRequested = 1;
}

} // namespace Kestrivane::Platform

// Process services: command line, performance counter, sleep, debugger output, threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace Kestrivane::Platform {

// The process command line as one text in the Win32 form: the arguments separated by spaces,
// each one that holds whitespace or is empty enclosed in double quotes.
const char* OsGetCommandLine();
// Tests and the player may set the command line explicitly (argv as main received it).
void OsSetCommandLine(int argc, const char* const* argv);

// The performance counter: a monotonic tick count and its ticks per second.
int64_t OsQueryPerformanceCounter();
int64_t OsQueryPerformanceFrequency();

void OsSleep(uint32_t milliseconds);

// The debugger output: standard error here. The text is written as it is.
void OsDebugOutput(const char* text);
// True while a debugger traces the process (a tracer in /proc/self/status).
bool OsDebuggerAttached();
// Text that only a debugger sees, with no log behind it, as Win32's OutputDebugString shows it
// only to an attached debugger: written to standard error while a debugger traces the process or
// the environment variable DebuggerOutputVariable is set to anything but "" or "0"; otherwise
// dropped.
void OsDebuggerOnlyOutput(const char* text);
constexpr const char* DebuggerOutputVariable = "KESTRIVANE_DEBUGGER_OUTPUT";

// Keeps the heap's large blocks in the process once they are freed, so that the next load
// takes pages already touched instead of fresh ones from the kernel. By default glibc maps a
// block of 128 KB and more (a threshold that grows with the blocks freed, up to 32 MB) straight
// from the kernel and unmaps it at free, and gives the top of the heap back above 128 KB free;
// this takes blocks up to 32 MB from the heap and keeps up to 64 MB free at its top. Measured on
// a 200,000-triangle LightWave object: the second and third loads in one process 54 and 40 ms
// instead of 87 and 83 ms, the first unchanged, for about 21 MB more peak memory. Call it once,
// at the start of the process.
void OsKeepFreedMemory();
// Gives the heap's free pages back to the system (those OsKeepFreedMemory keeps, and free pages
// inside the heap): for when the loads are over and what they freed will not be needed again.
void OsReturnFreedMemory();
// Adds work to OsReturnFreedMemory, done before the heap is trimmed: a part of the engine that
// keeps freed memory of its own for the next load gives it back there. At most 8 handlers; one
// added again is not added twice. Handlers must not add handlers.
void OsOnReturnFreedMemory(void (*handler)());

// One-time work that a process starts ahead of its first use, on a thread of its own (a table
// build, a library's set-up). Kept as a static: its destruction joins the thread, so the work
// must use no static made after the one that holds it.
class OsWorkAhead {
public:
    OsWorkAhead() = default;
    OsWorkAhead(const OsWorkAhead&) = delete;
    OsWorkAhead& operator=(const OsWorkAhead&) = delete;
    ~OsWorkAhead() { Join(); }

    // Starts work on a thread; only the first call does anything. False when that call could
    // get no thread: the work is then the caller's (later calls start nothing either).
    bool Start(void (*work)());
    // Waits until the work has ended (at once when none runs).
    void Join();

private:
    std::mutex mLock;
    std::thread mThread;
    bool mStarted = false;
};

// The path of the running executable.
std::string OsGetExecutablePath();
// The bytes that an executable file's program takes (ELF header, segments and section table);
// 0 when the file is no 64-bit little-endian ELF file. Data appended to the program lies behind.
uint64_t OsGetExecutableImageSize(const char* path);
// The folder of the running executable, with a trailing "/".
std::string OsGetExecutableFolder();
bool OsSetWorkingDirectory(const char* folder);
// The current working directory with a trailing "/"; empty when it cannot be read.
std::string OsGetWorkingDirectory();

// Ctrl+C (SIGINT), SIGTERM and SIGHUP (a closed terminal) ask the program to end instead of ending it at once: the window
// stand-in turns the request into WM_CLOSE for every window (as Esc does), open dialogs close as
// cancelled, and the normal shutdown runs. A second Ctrl+C or SIGTERM ends the process at once;
// further SIGHUPs count as the first (a closed terminal sends more than one).
void OsInstallQuitSignals();
// True once a quit was asked for: by a signal, or by the system (SDL's quit event).
bool OsQuitRequested();
void OsRequestQuit();

} // namespace Kestrivane::Platform

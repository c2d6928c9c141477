// Process services: command line, performance counter, sleep, debugger output, threads.
#pragma once

#include <cstdint>
#include <string>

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

// The path of the running executable.
std::string OsGetExecutablePath();
// The folder of the running executable, with a trailing "/".
std::string OsGetExecutableFolder();
bool OsSetWorkingDirectory(const char* folder);

} // namespace Kestrivane::Platform

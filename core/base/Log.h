// The log: lines of text to the log file when one is open, else to the debugger output.
#pragma once

namespace Kestrivane::Platform {
class OsFile;
}

namespace Kestrivane::Core {

class Log {
public:
    // Longest message, counted after every LF has become CR LF; longer ones are cut there.
    static constexpr unsigned MessageLimit = 2047;

    // Replaces fileName with a new log holding the header "Kestrivane-Engine Log", a line of 21
    // '-' and an empty line. False when the file cannot be created (an open log stays open).
    static bool Create(const char* fileName);
    static void Close();
    static bool IsOpen();

    // Formats printf-style. To the log file with every LF written as CR LF (an empty text writes
    // nothing); without a log file, the text unchanged to the debugger output. Main thread only.
    static void Output(const char* format, ...) __attribute__((format(printf, 1, 2)));

private:
    static void WriteToLog(const char* text);

    // The open log file; null when none is open. Main thread only.
    static Platform::OsFile* mpLogHandle;
};

} // namespace Kestrivane::Core

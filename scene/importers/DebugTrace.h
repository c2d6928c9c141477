// The scene library's debug trace. Its texts (loading steps of the importers, generated shader
// text) are kept in the code as the record of what each step does, but they reach neither the
// log nor the user: DebugTrace writes nothing. DebuggerOutput is the other kind: texts the Q3D
// importer reports on purpose for a debugger (Platform::OsDebuggerOnlyOutput: standard error
// while a debugger is attached or the environment asks for it).
#pragma once

namespace Kestrivane::Vaskelorn {

inline void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void DebugTrace(const char*, ...) {}

// Formats the whole text (no length limit: a generated effect goes out in one piece).
void DebuggerOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Kestrivane::Vaskelorn

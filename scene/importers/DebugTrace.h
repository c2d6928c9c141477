// The scene library's debug trace. Its texts (loading steps of the importers, generated shader
// text) are kept in the code as the record of what each step does, but they reach neither the
// log nor the user: DebugTrace writes nothing.
#pragma once

namespace Kestrivane::Vaskelorn {

inline void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void DebugTrace(const char*, ...) {}

} // namespace Kestrivane::Vaskelorn

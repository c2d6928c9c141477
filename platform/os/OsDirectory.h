// Directory listing: the stand-in for FindFirstFileA, FindNextFileA and FindClose.
#pragma once

#include <string>
#include <vector>

namespace Kestrivane::Platform {

// The names (no folder part) of the regular files in folder (empty: the current directory)
// that match pattern ("*" any run of characters, "?" one character), compared ignoring case as
// Windows does. Names starting with "." (this system's hidden files) match only a pattern that
// starts with "." too. Sorted by name (byte order), so that listings are the same on every run: a file
// system's own order is not stable. Empty when the folder cannot be read.
std::vector<std::string> OsListFiles(const char* folder, const char* pattern);

} // namespace Kestrivane::Platform

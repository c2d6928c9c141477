// Dynamic libraries: the stand-in for LoadLibraryA, GetProcAddress and FreeLibrary.
#pragma once

#include <string>

namespace Kestrivane::Platform {

// An open shared library; null when nothing is loaded.
using OsLibraryHandle = void*;

// Opens a shared library with every symbol bound at once, as Windows binds a DLL's imports at
// load time. A name without a "/" is looked up in the current directory ("./" + name), where
// LoadLibraryA would find a library beside the program; a path is opened as given. Null on
// failure; OsGetLibraryError then tells why.
OsLibraryHandle OsLoadLibrary(const char* name);
// The address of an exported symbol, or null.
void* OsGetLibraryFunction(OsLibraryHandle library, const char* name);
// Closes the library (null is ignored).
void OsFreeLibrary(OsLibraryHandle library);
// The dynamic loader's message about the last failed OsLoadLibrary or OsGetLibraryFunction of
// this thread ("" when the last call succeeded).
std::string OsGetLibraryError();

} // namespace Kestrivane::Platform

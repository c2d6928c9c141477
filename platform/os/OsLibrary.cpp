#include "platform/os/OsLibrary.h"

#include <dlfcn.h>

#include <cstring>

namespace Kestrivane::Platform {

namespace {

thread_local std::string LastError;

void KeepError()
{
    const char* text = ::dlerror();
    LastError = text != nullptr ? text : "";
}

} // namespace

OsLibraryHandle OsLoadLibrary(const char* name)
{
    if (name == nullptr || *name == '\0') {
        LastError = "no library name";
        return nullptr;
    }
    const std::string path = std::strchr(name, '/') != nullptr ? std::string(name) : std::string("./") + name;
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        KeepError();
    else
        LastError.clear();
    return library;
}

void* OsGetLibraryFunction(OsLibraryHandle library, const char* name)
{
    if (library == nullptr || name == nullptr) {
        LastError = "no library or no symbol name";
        return nullptr;
    }
    ::dlerror(); // clear an older message
    void* address = ::dlsym(library, name);
    if (address == nullptr)
        KeepError();
    else
        LastError.clear();
    return address;
}

void OsFreeLibrary(OsLibraryHandle library)
{
    if (library != nullptr)
        ::dlclose(library);
}

std::string OsGetLibraryError()
{
    return LastError;
}

} // namespace Kestrivane::Platform

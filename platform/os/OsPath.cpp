#include "platform/os/OsFile.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace Kestrivane::Platform {

namespace {

bool PathExists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// The entry of folder whose name equals part ignoring case; empty when there is none. An exact
// match is checked by the caller first, so any hit here differs in case only.
std::string FindIgnoringCase(const std::string& folder, const std::string& part)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return {};
    std::string found;
    while (dirent* entry = ::readdir(dir)) {
        if (strcasecmp(entry->d_name, part.c_str()) == 0) {
            // Several entries may differ in case only; take the first in name order so the choice
            // does not depend on the directory's listing order.
            if (found.empty() || found > entry->d_name)
                found = entry->d_name;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

std::string OsResolvePath(const char* name)
{
    if (name == nullptr)
        return {};
    std::string mapped(name);
    for (char& c : mapped) {
        if (c == '\\')
            c = '/';
    }
    if (mapped.empty() || PathExists(mapped))
        return mapped;

    // Walk the path one component at a time, keeping the case-corrected prefix.
    std::string resolved;
    size_t at = 0;
    if (mapped[0] == '/') {
        resolved = "/";
        at = 1;
    }
    while (at <= mapped.size()) {
        size_t slash = mapped.find('/', at);
        if (slash == std::string::npos)
            slash = mapped.size();
        const size_t partStart = at;
        std::string part = mapped.substr(at, slash - at);
        at = slash + 1;
        if (part.empty())
            continue;
        std::string candidate = resolved + part;
        if (part != "." && part != ".." && !PathExists(candidate)) {
            std::string folder = resolved.empty() ? std::string() : resolved;
            std::string match = FindIgnoringCase(folder, part);
            if (match.empty())
                return resolved + mapped.substr(partStart); // the rest stays as given
            candidate = resolved + match;
        }
        resolved = candidate;
        if (slash < mapped.size())
            resolved += '/';
    }
    return resolved;
}

} // namespace Kestrivane::Platform

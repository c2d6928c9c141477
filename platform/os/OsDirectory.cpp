#include "platform/os/OsDirectory.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>

namespace Kestrivane::Platform {

std::vector<std::string> OsListFiles(const char* folder, const char* pattern)
{
    std::vector<std::string> names;
    const std::string base = folder != nullptr && *folder != '\0' ? std::string(folder) : std::string(".");
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        if (::fnmatch(pattern != nullptr ? pattern : "*", entry->d_name, FNM_CASEFOLD | FNM_PERIOD) != 0)
            continue;
        struct stat info;
        const std::string path = base + "/" + entry->d_name;
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            names.push_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace Kestrivane::Platform

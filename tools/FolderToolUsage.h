// Command lines of the fixture makers: the output folder first, options after it.
#pragma once

#include <cstdio>
#include <cstring>

namespace Kestrivane::Tools {

// Checks a fixture maker's command line against its usage text. "-h" or "--help" as any argument
// prints the usage to standard output and gives exit code 0; fewer than least or more than most
// arguments (argv[0] not counted) print it to standard error and give exit code 2. Otherwise -1:
// go on. A help request is never taken for a folder name.
inline int CheckFolderToolUsage(int argc, char** argv, int least, int most, const char* usage)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    if (argc - 1 < least || argc - 1 > most) {
        std::fputs(usage, stderr);
        return 2;
    }
    return -1;
}

} // namespace Kestrivane::Tools

// Writes the image fixtures into a folder: ImageFixtureMaker <folder>. The image fuzz target's
// seeds (tests/platform/gpu/seeds) hold its output.
#include "tools/FolderToolUsage.h"
#include "tools/imagefixtures/ImageFixtures.h"

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace Kestrivane::Tools;
    static const char Usage[] = "usage: ImageFixtureMaker FOLDER\n"
                                "Writes the small TGA, PNG and JPEG files of the image tests into FOLDER.\n";
    const int usage = CheckFolderToolUsage(argc, argv, 1, 1, Usage);
    if (usage >= 0)
        return usage;
    if (!WriteImageFixtures(argv[1])) {
        std::fprintf(stderr, "could not write the fixtures into %s\n", argv[1]);
        return 1;
    }
    return 0;
}

// scenefixtures FOLDER: writes the scenes, objects and sky images of SceneFixtures.h into FOLDER.
#include "tools/scenefixtures/SceneFixtures.h"
#include "tools/FolderToolUsage.h"

#include <cstdio>

int main(int argc, char** argv)
{
    const int usage = Kestrivane::Tools::CheckFolderToolUsage(argc, argv, 1, 1,
        "usage: scenefixtures FOLDER\n"
        "Writes the scene resources' Q3D and LightWave scenes, their object and the sky images into FOLDER.\n");
    if (usage >= 0)
        return usage;
    if (!Kestrivane::SceneFixtures::WriteAll(argv[1])) {
        std::fprintf(stderr, "scenefixtures: unable to write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}

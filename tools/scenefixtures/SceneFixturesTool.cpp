// scenefixtures FOLDER: writes the scenes, objects and sky images of SceneFixtures.h into FOLDER.
#include "tools/scenefixtures/SceneFixtures.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: scenefixtures FOLDER\n");
        return 2;
    }
    if (!Kestrivane::SceneFixtures::WriteAll(argv[1])) {
        std::fprintf(stderr, "scenefixtures: unable to write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}

// Writes the reference frames of the demo show's end-to-end test: plays the show as the test
// does and saves each compared frame as PNG into the folder given (the test's references live
// in tests/plugins/brel/demo). Run it when a change of the show or of an effect is intended:
//   DemoReferences <folder>
#include "tests/plugins/brel/DemoPlayback.h"

#include <cstdio>

using Kestrivane::BrelFx::Test::DemoPlayback;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: DemoReferences <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
    DemoPlayback playback;
    if (!playback.Start(DemoPlayback::Width, DemoPlayback::Height)) {
        std::fprintf(stderr, "DemoReferences: the demo show does not start\n");
        return 1;
    }
    for (float time : DemoPlayback::CheckTimes) {
        playback.PlayTo(time);
        const std::string path = (folder / DemoPlayback::ReferenceName(time)).string();
        playback.GetApplication()->Screenshot(path.c_str(), true);
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

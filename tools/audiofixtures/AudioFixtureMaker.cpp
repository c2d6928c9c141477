// Writes the audio fixtures into a folder: AudioFixtureMaker <folder> [--seeds | --demo]; with
// --seeds, the small seed files of the decoders' fuzz target instead; with --demo, only the demo
// show's tune as music.xm.
#include "tools/audiofixtures/AudioFixtures.h"
#include "tools/FolderToolUsage.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    using namespace Kestrivane::Tools;
    static const char Usage[] =
        "usage: AudioFixtureMaker FOLDER [--seeds | --demo]\n"
        "Writes the sound tests' fixtures into FOLDER; with --seeds the decoders' fuzz seeds instead,\n"
        "with --demo only the demo show's tune as music.xm.\n";
    const int usage = CheckFolderToolUsage(argc, argv, 1, 2, Usage);
    if (usage >= 0)
        return usage;
    const bool seeds = argc == 3 && std::strcmp(argv[2], "--seeds") == 0;
    const bool demo = argc == 3 && std::strcmp(argv[2], "--demo") == 0;
    if (argc == 3 && !seeds && !demo) {
        std::fputs(Usage, stderr);
        return 2;
    }
    const bool ok = seeds  ? MakeSeeds(argv[1])
                    : demo ? WriteBytes(std::string(argv[1]) + "/music.xm", MakeDemoTune())
                           : MakeAll(argv[1]);
    if (!ok) {
        std::fprintf(stderr, "could not write the fixtures into %s\n", argv[1]);
        return 1;
    }
    return 0;
}

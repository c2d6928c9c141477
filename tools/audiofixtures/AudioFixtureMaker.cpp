// Writes the audio fixtures into a folder: AudioFixtureMaker <folder> [--seeds]; with --seeds,
// the small seed files of the decoders' fuzz target instead.
#include "tools/audiofixtures/AudioFixtures.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const bool seeds = argc == 3 && std::strcmp(argv[2], "--seeds") == 0;
    if (argc != 2 && !seeds) {
        std::fprintf(stderr, "usage: %s <folder> [--seeds]\n", argv[0]);
        return 2;
    }
    if (!(seeds ? Kestrivane::Tools::MakeSeeds(argv[1]) : Kestrivane::Tools::MakeAll(argv[1]))) {
        std::fprintf(stderr, "could not write the fixtures into %s\n", argv[1]);
        return 1;
    }
    return 0;
}

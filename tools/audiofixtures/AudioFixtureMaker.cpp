// Writes the audio fixtures into a folder: AudioFixtureMaker <folder>.
#include "tools/audiofixtures/AudioFixtures.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    if (!Kestrivane::Tools::MakeAll(argv[1])) {
        std::fprintf(stderr, "could not write the fixtures into %s\n", argv[1]);
        return 1;
    }
    return 0;
}

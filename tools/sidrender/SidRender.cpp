// Renders a PSID tune offline to a 16-bit stereo WAV file at 44,100 Hz with the built-in player,
// the second chip on and detuned as the SID sound plays it.
//   sidrender TUNE.sid OUT.wav [SONG] [SECONDS]
// SONG counts from 1 up to the header's song count (0: the tune's start song; default 1),
// SECONDS defaults to 30.
#include "core/music/SidPlayer.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Kestrivane::Core;

static bool ReadFile(const char* path, std::vector<uint8_t>& data)
{
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    std::fclose(file);
    return true;
}

static void Put32(FILE* file, uint32_t v)
{
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, file);
}

static void Put16(FILE* file, uint16_t v)
{
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, file);
}

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: sidrender TUNE.sid OUT.wav [SONG] [SECONDS]\n");
        return 2;
    }
    long song = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 1;
    double seconds = argc > 4 ? std::strtod(argv[4], nullptr) : 30.0;
    if (song < 0 || !(seconds > 0 && seconds <= 3600)) {
        std::fprintf(stderr, "song must be 0 or more and seconds 0..3600\n");
        return 2;
    }
    std::vector<uint8_t> tune;
    if (!ReadFile(argv[1], tune) || tune.size() > 0xFFFFFFFFu) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    SidPlayer* player = SidPlayer::Create();
    if (!player) {
        std::fprintf(stderr, "out of memory\n");
        return 1;
    }
    PsidLoad result = SidPlayer::Load(player, tune.data(), uint32_t(tune.size()));
    if (result != PsidLoad_Ok) {
        std::fprintf(stderr, "%s: %s\n", argv[1], result == PsidLoad_NotPsid ? "not a PSID tune" : "damaged PSID tune");
        SidPlayer::Free(player);
        return 1;
    }
    // The header's count is a byte, so a song above 255 cannot be named (and 256 would wrap to
    // the start song's 0xFF).
    if (song > player->header.songs) {
        std::fprintf(stderr, "%s: song %ld is not one of the tune's songs 1 to %u\n", argv[1], song,
                     unsigned(player->header.songs));
        SidPlayer::Free(player);
        return 2;
    }
    uint16_t version = player->header.version;
    if (version < 1 || version > 4)
        std::fprintf(stderr, "%s: unknown PSID version %u, its header read as version %d's\n", argv[1],
                     unsigned(version), version < 1 ? 1 : 2);
    SidPlayer::StartSong(player, song == 0 ? 0xFF : uint8_t(song - 1));
    // The SID sound's stereo set-up: chip 1 slightly detuned on the right.
    SidPlayer::EnableStereo(player);

    uint32_t pairs = uint32_t(seconds * SidPlayer::GetSampleRate());
    std::vector<int16_t> samples(size_t(pairs) * 2);
    SidPlayer::Render(player, samples.data(), pairs);
    if (player->cutOff & SidRoutine_Init)
        std::fprintf(stderr, "%s: the init routine did not return within %d cycles and was cut off\n", argv[1],
                     int(player->initBudget));
    if (player->cutOff & SidRoutine_Play)
        std::fprintf(stderr, "%s: the play routine did not return within %d cycles and was cut off\n", argv[1],
                     int(player->playBudget));
    SidPlayer::Free(player);

    FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    uint32_t bytes = pairs * 4;
    std::fwrite("RIFF", 1, 4, out);
    Put32(out, 36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, out);
    Put32(out, 16);
    Put16(out, 1);      // PCM
    Put16(out, 2);      // channels
    Put32(out, 44100);  // rate
    Put32(out, 44100 * 4);
    Put16(out, 4);      // block align
    Put16(out, 16);     // bits
    std::fwrite("data", 1, 4, out);
    Put32(out, bytes);
    // The samples as little-endian bytes, written in blocks of 64 KiB rather than a call per sample.
    uint8_t block[65536];
    size_t filled = 0;
    bool written = true;
    for (int16_t s : samples) {
        block[filled++] = uint8_t(uint16_t(s));
        block[filled++] = uint8_t(uint16_t(s) >> 8);
        if (filled == sizeof block) {
            written = written && std::fwrite(block, 1, filled, out) == filled;
            filled = 0;
        }
    }
    written = written && std::fwrite(block, 1, filled, out) == filled;
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

// xmrender: renders an XM module to a WAV file with the built-in player, without a sound device.
//
//   xmrender <module.xm> <output.wav> [seconds [rate]]
//
// Renders the given number of seconds (60 unless given) at the given rate (44,100 Hz unless
// given) as 16-bit stereo PCM. Exit code 0 on success, 1 on bad arguments, 2 when the module
// does not load, 3 when the WAV file cannot be written.
#include "core/music/XmPlayer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

using namespace Kestrivane::Core;

namespace {

bool ReadFile(const char* path, std::vector<unsigned char>& bytes)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    unsigned char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return true;
}

void Put32(std::vector<unsigned char>& out, unsigned value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void Put16(std::vector<unsigned char>& out, unsigned value)
{
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

// The canonical 44-byte header of a PCM WAV file: RIFF, "fmt " and "data" chunks.
std::vector<unsigned char> WavHeader(unsigned rate, unsigned frames)
{
    std::vector<unsigned char> header;
    const unsigned dataBytes = frames * 4;
    for (char c : {'R', 'I', 'F', 'F'})
        header.push_back(static_cast<unsigned char>(c));
    Put32(header, 36 + dataBytes);
    for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '})
        header.push_back(static_cast<unsigned char>(c));
    Put32(header, 16);
    Put16(header, 1); // PCM
    Put16(header, 2); // stereo
    Put32(header, rate);
    Put32(header, rate * 4);
    Put16(header, 4);
    Put16(header, 16);
    for (char c : {'d', 'a', 't', 'a'})
        header.push_back(static_cast<unsigned char>(c));
    Put32(header, dataBytes);
    return header;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: xmrender <module.xm> <output.wav> [seconds [rate]]\n");
        return 1;
    }
    double seconds = argc > 3 ? std::atof(argv[3]) : 60.0;
    long rate = argc > 4 ? std::atol(argv[4]) : 44100;
    if (seconds <= 0 || seconds > 3600 || rate < 1000 || rate > 192000) {
        std::fprintf(stderr, "xmrender: seconds must be in (0, 3600] and the rate in [1000, 192000]\n");
        return 1;
    }
    std::vector<unsigned char> bytes;
    if (!ReadFile(argv[1], bytes)) {
        std::fprintf(stderr, "xmrender: cannot read %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    XmPlayer::XmLoadReport report = {};
    XmModule* module = XmPlayer::LoadModuleFromMemory(bytes.data(), bytes.size(), &report);
    if (module == nullptr) {
        std::fprintf(stderr, "xmrender: %s is not a valid XM module: %s\n", argv[1], report.refusal);
        return 2;
    }
    if (report.ending[0] != 0)
        std::fprintf(stderr, "xmrender: module %s %s\n", argv[1], report.ending);
    const unsigned frames = static_cast<unsigned>(seconds * static_cast<double>(rate));
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        XmPlayer::FreeModule(module);
        std::fprintf(stderr, "xmrender: cannot create %s: %s\n", argv[2], std::strerror(errno));
        return 3;
    }
    std::vector<unsigned char> header = WavHeader(static_cast<unsigned>(rate), frames);
    bool written = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    // Rendered and written a piece at a time: the buffer stays in the cache and the process small.
    // The samples are written little-endian, as the host stores them on x86-64.
    constexpr unsigned Piece = 16384;
    std::vector<int16_t> pcm(size_t(Piece) * 2);
    XmPlayer::BeginRender(module, static_cast<unsigned>(rate), 0);
    for (unsigned done = 0; done < frames && written; done += Piece) {
        const unsigned n = std::min(Piece, frames - done);
        XmPlayer::Render(module, pcm.data(), n);
        written = std::fwrite(pcm.data(), sizeof(int16_t), size_t(n) * 2, out) == size_t(n) * 2;
    }
    XmPlayer::FreeModule(module);
    written = std::fclose(out) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "xmrender: cannot write %s\n", argv[2]);
        return 3;
    }
    return 0;
}

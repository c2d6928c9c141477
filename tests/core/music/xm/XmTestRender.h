// Rendering helpers for the XM player's tests: offline renders with the built-in player and with
// libxmp (the peer), per tick or as a whole, and a pitch estimate of a rendered stretch.
#pragma once

#include "core/music/XmPlayer.h"

#include <xmp.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace XmTest {

using namespace Kestrivane::Core;

inline std::string ReadTestFile(const std::string& name)
{
    std::ifstream in(std::string(KESTRIVANE_SHARED_TESTDATA) + "/xm/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One module loaded from bytes, freed at the end of the scope.
struct Module {
    XmModule* module;
    explicit Module(const std::string& bytes) : module(XmPlayer::LoadModuleFromMemory(bytes.data(), bytes.size())) {}
    ~Module() { XmPlayer::FreeModule(module); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    XmModule* operator->() const { return module; }
    explicit operator bool() const { return module != nullptr; }
};

// The next tick of an offline render (after BeginRender), as float stereo pairs.
inline std::vector<float> RenderTick(XmModule* module)
{
    std::vector<float> out(2);
    XmPlayer::MixFloat(module, out.data(), 1); // runs the tick
    unsigned rest = module->samplesLeft;
    out.resize(2 + size_t(2) * rest);
    XmPlayer::MixFloat(module, out.data() + 2, rest);
    return out;
}

inline std::vector<std::vector<float>> RenderTicks(XmModule* module, unsigned rate, int ticks)
{
    XmPlayer::BeginRender(module, rate, 0);
    std::vector<std::vector<float>> out;
    for (int t = 0; t < ticks; ++t)
        out.push_back(RenderTick(module));
    return out;
}

inline std::vector<float> RenderFloat(XmModule* module, unsigned rate, unsigned frames, unsigned startOrder = 0,
    uint32_t channelMask = ~0u)
{
    XmPlayer::BeginRender(module, rate, startOrder);
    module->channelMask = channelMask;
    std::vector<float> out(size_t(2) * frames);
    XmPlayer::MixFloat(module, out.data(), frames);
    return out;
}

// libxmp with linear interpolation and full stereo separation.
struct Peer {
    xmp_context context = xmp_create_context();
    bool loaded = false;
    Peer(const std::string& bytes, unsigned rate)
    {
        loaded = xmp_load_module_from_memory(context, bytes.data(), static_cast<long>(bytes.size())) == 0 &&
            xmp_start_player(context, static_cast<int>(rate), 0) == 0;
        if (loaded) {
            xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
            xmp_set_player(context, XMP_PLAYER_MIX, 100);
        }
    }
    ~Peer()
    {
        if (loaded) {
            xmp_end_player(context);
            xmp_release_module(context);
        }
        xmp_free_context(context);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // One tick as float stereo pairs.
    std::vector<float> Tick()
    {
        xmp_play_frame(context);
        xmp_frame_info info;
        xmp_get_frame_info(context, &info);
        const auto* pcm = static_cast<const int16_t*>(info.buffer);
        std::vector<float> out(static_cast<size_t>(info.buffer_size) / 2);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = pcm[i];
        return out;
    }
    std::vector<std::vector<float>> Ticks(int ticks)
    {
        std::vector<std::vector<float>> out;
        for (int t = 0; t < ticks; ++t)
            out.push_back(Tick());
        return out;
    }
};

// Frequency in Hz of the signal on one side (0 left, 1 right) of stereo pairs, from the mean
// distance of rising zero crossings (linearly interpolated) between frame first and frame last;
// 0 when fewer than two crossings lie there.
inline double Pitch(const std::vector<float>& stereo, int side, unsigned rate, size_t first = 0, size_t last = ~size_t(0))
{
    size_t frames = stereo.size() / 2;
    last = std::min(last, frames);
    double firstCrossing = -1, lastCrossing = -1;
    int crossings = 0;
    for (size_t i = first + 1; i < last; ++i) {
        float a = stereo[2 * (i - 1) + side], b = stereo[2 * i + side];
        if (a < 0 && b >= 0) {
            double at = double(i - 1) + a / (a - b);
            if (firstCrossing < 0)
                firstCrossing = at;
            lastCrossing = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return rate * (crossings - 1) / (lastCrossing - firstCrossing);
}

// Root mean square of one side between two frames.
inline double Level(const std::vector<float>& stereo, int side, size_t first = 0, size_t last = ~size_t(0))
{
    size_t frames = stereo.size() / 2;
    last = std::min(last, frames);
    double sum = 0;
    for (size_t i = first; i < last; ++i)
        sum += double(stereo[2 * i + side]) * stereo[2 * i + side];
    return last > first ? std::sqrt(sum / double(last - first)) : 0;
}

} // namespace XmTest

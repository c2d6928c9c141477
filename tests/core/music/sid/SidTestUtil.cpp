// Helpers of the SID tests.
#include "tests/core/music/sid/SidTestUtil.h"

#include <sidplayfp/SidConfig.h>
#include <sidplayfp/SidInfo.h>
#include <sidplayfp/SidTune.h>
#include <sidplayfp/builders/residfp.h>
#include <sidplayfp/sidplayfp.h>

#include <cmath>

namespace Kestrivane::Core::SidTest {

std::vector<int16_t> RenderTune(const std::vector<uint8_t>& tune, double seconds, bool secondChip, uint8_t song)
{
    SidPlayer* player = SidPlayer::Create();
    if (!player)
        return {};
    std::vector<int16_t> out;
    if (SidPlayer::Load(player, tune.data(), uint32_t(tune.size())) == PsidLoad_Ok) {
        SidPlayer::StartSong(player, song);
        if (secondChip)
            SidPlayer::EnableStereo(player);
        uint32_t pairs = uint32_t(seconds * 44100);
        out.resize(size_t(pairs) * 2);
        SidPlayer::Render(player, out.data(), pairs);
    }
    SidPlayer::Free(player);
    return out;
}

std::vector<int16_t> RenderPeer(const std::vector<uint8_t>& tune, double seconds)
{
    sidplayfp engine;
    ReSIDfpBuilder builder("KestrivaneTest");
    builder.create(engine.info().maxsids());
    if (!builder.getStatus())
        return {};
    SidTune sidTune(tune.data(), uint_least32_t(tune.size()));
    if (!sidTune.getStatus())
        return {};
    sidTune.selectSong(1);
    SidConfig config = engine.config();
    config.frequency = 44100;
    config.playback = SidConfig::MONO;
    config.sidEmulation = &builder;
    if (!engine.config(config) || !engine.load(&sidTune))
        return {};
    std::vector<int16_t> out(size_t(seconds * 44100));
    size_t done = 0;
    while (done < out.size()) {
        uint_least32_t chunk = uint_least32_t(std::min<size_t>(4410, out.size() - done));
        if (engine.play(out.data() + done, chunk) == 0)
            break;
        done += chunk;
    }
    return out;
}

std::vector<double> Channel(const std::vector<int16_t>& samples, int stride, int c)
{
    std::vector<double> out;
    out.reserve(samples.size() / stride);
    for (size_t i = c; i < samples.size(); i += stride)
        out.push_back(samples[i]);
    return out;
}

// Energy of a Hann-windowed block at one frequency; the phasor turns by a rotation per sample.
static double Magnitude(const std::vector<double>& s, const std::vector<double>& window, size_t start, double hz)
{
    double w = 2 * M_PI * hz / 44100.0;
    double c = std::cos(w), sn = std::sin(w);
    double pr = 1, pi = 0, re = 0, im = 0;
    for (size_t i = 0; i < window.size(); i++) {
        double v = s[start + i] * window[i];
        re += v * pr;
        im += v * pi;
        double r = pr * c - pi * sn;
        pi = pr * sn + pi * c;
        pr = r;
    }
    return re * re + im * im;
}

double PeakFrequency(const std::vector<double>& samples, size_t start, size_t count, double lowHz, double highHz)
{
    if (start + count > samples.size())
        return 0;
    // A Hann window keeps neighbouring harmonics out of the peak.
    std::vector<double> window(count);
    for (size_t i = 0; i < count; i++)
        window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(count));
    double best = -1, bestHz = 0;
    for (double hz = lowHz; hz <= highHz; hz += 2.0) {
        double m = Magnitude(samples, window, start, hz);
        if (m > best) {
            best = m;
            bestHz = hz;
        }
    }
    double centre = bestHz;
    for (double hz = centre - 2; hz <= centre + 2; hz += 0.1) {
        double m = Magnitude(samples, window, start, hz);
        if (m > best) {
            best = m;
            bestHz = hz;
        }
    }
    return bestHz;
}

double Rms(const std::vector<double>& samples, size_t start, size_t count)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = start; i < start + count && i < samples.size(); i++, n++)
        sum += samples[i] * samples[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

long FirstQuietWindow(const std::vector<double>& samples, size_t start, size_t window, double level)
{
    for (size_t at = start; at + window <= samples.size(); at += window) {
        if (Rms(samples, at, window) < level)
            return long(at);
    }
    return -1;
}

} // namespace Kestrivane::Core::SidTest

// SID synthesis tables.
//
// Sections:
//   [Envelope]   rate periods, the exponential decay positions
//   [Clock]      per clock: envelope and oscillator steps, cycle-to-sample, band choice
//   [Waveforms]  naive and band-limited sawtooth, triangle, pulse and triangle
//   [Filter]     cutoff curve and filter coefficients
#include "core/music/SidTables.h"

#include <cmath>
#include <new>

namespace Kestrivane::Core {

// The series' first four coefficients shape the combined waveform; the later terms are left at
// zero, which keeps the waveform smooth and quiet as the chip's combined waveforms are.
const float PulseTriangleCoefficients[512] = {-810.6145f, -263978.06f, 1202.2047f, 176643.13f};

// ---------------------------------------------------------------------------------------------
// [Envelope]

// Rate counter periods in cycles per ADSR rate nibble.
static const uint32_t RatePeriods[16] = {9, 32, 63, 95, 149, 220, 267, 313, 392, 977, 1954, 3126, 3907, 11720, 19532, 31251};

static void BuildEnvelope(SidTables* t)
{
    for (int r = 0; r < 16; r++)
        t->ratePeriod[r] = RatePeriods[r];
    for (int l = 0; l < 256; l++) {
        uint32_t count = 1;
        if (l >= 1 && l <= 6) count = 30;
        else if (l >= 7 && l <= 14) count = 16;
        else if (l >= 15 && l <= 26) count = 8;
        else if (l >= 27 && l <= 54) count = 4;
        else if (l >= 55 && l <= 93) count = 2;
        t->expCount[l] = count;
    }
    uint32_t position = 0;
    for (int l = 255; l >= 0; l--) {
        t->expStart[l] = position;
        for (uint32_t i = 0; i < t->expCount[l] * 256; i++)
            t->exp[position++] = uint16_t(l * 256);
    }
    while (position < SidExpTableSize)
        t->exp[position++] = 0;
}

// ---------------------------------------------------------------------------------------------
// [Clock]

// Everything that turns cycles into samples: envelope steps, oscillator steps, the stamps of
// register writes, the band choice, the noise step and the longest frame.
static void BuildClock(SidClockTables* t, uint32_t clock)
{
    const double c = clock;
    t->hz = clock;
    for (int r = 0; r < 16; r++)
        t->envelopeStep[r] = uint32_t(std::ceil(c * 1073725440.0 / (44100.0 * RatePeriods[r] * 255.0)));
    const float hzPerStep = float(clock) / 16777216.0f;
    for (uint32_t f = 0; f < 65536; f++) {
        t->freqStep[f] = uint32_t(std::floor(f * c * 256.0 / 44100.0 + 0.5));
        t->cycleToSample[f] = uint16_t(std::floor(f * 44100.0 / c + 0.5));
        if (f == 0) {
            t->band[f] = 255;
            continue;
        }
        double hz = std::ceil(double(float(f) * hzPerStep));
        int r = int(std::floor(44100.0 / (2.0 * hz)));
        if (r < 0) r = 0;
        if (r > 256) r = 256;
        t->band[f] = uint8_t((r - 1) & 0xFF);
    }
    t->cyclesPerSample = clock / SidSampleRate;
    t->noiseStep = uint32_t(uint64_t(clock) * 1024 / SidSampleRate);
    t->maxFramePeriod = clock / 20;
}

// ---------------------------------------------------------------------------------------------
// [Waveforms]

// Band j holds harmonics 1 to j + 1. Its sawtooth is the naive sawtooth plus a correction: the
// integral of a Hann-windowed Dirichlet kernel (the band-limited impulse) turns the naive jump
// at k = 2048 into a band-limited step. The triangle is the running sum of that sawtooth; the
// voice takes the difference of two points half a period apart, which integrates a square wave.
static void BuildBandLimited(SidTables* t)
{
    static double window[SidWavePoints];
    for (int x = -2048; x < 2048; x++)
        window[x & 0xFFF] = 0.5 * std::cos(x * M_PI / 2048.0) + 0.5;
    static double step[SidWavePoints];
    for (uint32_t j = 0; j < SidBands; j++) {
        double h = 2.0 * j + 3.0;
        double sum = 0;
        for (uint32_t k = 0; k < SidWavePoints; k++) {
            double s = k == 0 ? 1.0 : window[k] * std::sin(M_PI * h * k / 4096.0) / (h * std::sin(M_PI * k / 4096.0));
            sum += s;
            step[(k - 2048) & 0xFFF] = -sum;
        }
        double half = sum / 2.0;
        double mean = 0;
        for (uint32_t k = 0; k < SidWavePoints; k++) {
            step[k] = (step[k] / half + 1.0) * 16380.0;
            mean += step[k];
        }
        mean /= SidWavePoints;
        double running = 0;
        int16_t* saw = t->sawCorrection + j * SidWavePoints;
        int16_t* tri = t->triangle + j * SidWavePoints;
        for (uint32_t k = 0; k < SidWavePoints; k++) {
            double v = step[k] - mean;
            saw[k] = int16_t(v);
            running += v + t->naiveSaw[k];
            tri[k] = int16_t((int64_t(running) >> 9) - 0x4000);
        }
    }
    // The top band (notes below about 86 Hz) plays the plain sawtooth, smoothed by the voice.
    for (uint32_t k = 0; k < SidWavePoints; k++)
        t->sawCorrection[255 * SidWavePoints + k] = 0;
}

// PulseTriangle[j][k] = sum(n = 1 .. 2j + 1) c[n - 1] * 0.03 * cos(2 pi n (k + 0.5) / 8192)
// - 10000. The sums of successive bands share their terms, so each band extends the last one.
static void BuildPulseTriangle(SidTables* t)
{
    static float cosine[32768];
    for (int i = 0; i < 32768; i++)
        cosine[i] = float(std::cos(i * M_PI / 16384.0) * 0.03);
    static double sum[SidWavePoints];
    for (uint32_t k = 0; k < SidWavePoints; k++)
        sum[k] = 0;
    uint32_t terms = 0;
    for (uint32_t j = 0; j < SidBands; j++) {
        uint32_t count = 2 * j + 1;
        for (uint32_t n = terms + 1; n <= count; n++) {
            float c = PulseTriangleCoefficients[n - 1];
            if (c == 0.0f)
                continue;
            for (uint32_t k = 0; k < SidWavePoints; k++)
                sum[k] += double(c) * cosine[(2 * n * (2 * k + 1)) & 0x7FFF];
        }
        terms = count;
        int16_t* out = t->pulseTriangle + j * SidWavePoints;
        for (uint32_t k = 0; k < SidWavePoints; k++) {
            double v = sum[k] - 10000.0;
            if (v > 32767) v = 32767;
            if (v < -32768) v = -32768;
            out[k] = int16_t(v);
        }
    }
}

static void BuildWaveforms(SidTables* t)
{
    for (uint32_t k = 0; k < SidWavePoints; k++)
        t->naiveSaw[k] = int16_t(((k + 2048) & 0xFFF) * 8 - 0x4000);
    BuildBandLimited(t);
    BuildPulseTriangle(t);
}

// ---------------------------------------------------------------------------------------------
// [Filter]

// Measured cutoff register values (0-2047) against filter frequency in Hz; the first and last
// points are doubled as the spline's outer neighbours.
static const float CutoffPoints[32][2] = {
    {0, 247}, {0, 247}, {50, 264}, {100, 326}, {150, 388}, {200, 511}, {250, 776}, {300, 899},
    {350, 1288}, {400, 1817}, {450, 2531}, {500, 3368}, {550, 3634}, {600, 4534}, {650, 5310}, {700, 6413},
    {750, 7189}, {800, 7903}, {850, 8680}, {900, 9720}, {950, 10558}, {1000, 11273}, {1050, 11273}, {1100, 11661},
    {1200, 13214}, {1300, 14643}, {1400, 16000}, {1500, 16583}, {1600, 16910}, {1700, 17298}, {2047, 18100}, {2047, 18100},
};

// Catmull-Rom spans between points i and i + 1 with neighbours i - 1 and i + 2; each span fills
// its entries from start to end and the next span overwrites the shared end.
static void BuildCutoffCurve(SidTables* t)
{
    for (int i = 1; i + 2 < 32; i++) {
        int x1 = int(CutoffPoints[i][0]);
        int x2 = int(CutoffPoints[i + 1][0]);
        if (x2 <= x1)
            continue;
        float y0 = CutoffPoints[i - 1][1], y1 = CutoffPoints[i][1];
        float y2 = CutoffPoints[i + 1][1], y3 = CutoffPoints[i + 2][1];
        float m1 = (y2 - y0) / 2, m2 = (y3 - y1) / 2, d = y2 - y1;
        float dt = 1.0f / float(x2 - x1);
        float tt = 0;
        for (int x = x1; x <= x2 && x < int(SidCutoffSteps); x++, tt += dt)
            t->cutoffCurve[x] = y1 + tt * (m1 + tt * (tt * (m1 + m2 - 2 * d) - (2 * m1 + m2 - 3 * d)));
        if (x2 >= int(SidCutoffSteps) - 1)
            break;
    }
}

static int16_t Coefficient(double v)
{
    return int16_t(int32_t(v));
}

// Two-pole sections: low-pass and high-pass with pole radius 0.85 (E = 0.7225 * 16384), the
// low-pass for noise input with 0.78 (E = 0.6084 * 16384), band-pass with 0.83 (0.6889 * 16384).
// D makes the low-pass gain 1 at zero frequency; G normalises the band-pass peak.
static void BuildFilter(SidTables* t)
{
    BuildCutoffCurve(t);
    const float w = 6.2831855f / 44100.0f;
    for (uint32_t c = 0; c < SidCutoffSteps; c++) {
        float f = t->cutoffCurve[c];
        double c2 = 0.85 * std::cos((f - 240) * w * 0.4);
        double c3 = 0.85 * std::cos((f + 1240) * w * 0.75);
        double c4 = 0.78 * std::cos((f + 240) * w * 0.7);
        t->lowPassC[c] = Coefficient(32768 * c2);
        t->lowPassD[c] = Coefficient(8192 * (1.7225 - 2 * c2));
        t->lowPassNoiseC[c] = Coefficient(32768 * c4);
        t->lowPassNoiseD[c] = Coefficient(8192 * (1.6084 - 2 * c4));
        t->highPassC[c] = Coefficient(32768 * c3);
        t->highPassD[c] = Coefficient(8192 * (1.7225 - 2 * c3));
        double a = (f - 240) * w * 0.9;
        t->bandPassB[c] = Coefficient(27197.44 * std::cos(a));
        double numerator = 0.83 * (2.83 - 4 * std::cos(a)) + 1;
        double re = 0.6889 * std::cos(2 * a) - 1;
        double im = std::sin(2 * a);
        t->bandPassG[c] = Coefficient(5570.5605 * std::sqrt(numerator / (re * re + im * im)));
    }
}

// ---------------------------------------------------------------------------------------------

static SidTables* BuildTables()
{
    SidTables* t = new (std::nothrow) SidTables{};
    if (!t)
        return nullptr;
    size_t points = size_t(SidBands) * SidWavePoints;
    t->sawCorrection = new (std::nothrow) int16_t[points];
    t->triangle = new (std::nothrow) int16_t[points];
    t->pulseTriangle = new (std::nothrow) int16_t[points];
    if (!t->sawCorrection || !t->triangle || !t->pulseTriangle) {
        delete[] t->sawCorrection;
        delete[] t->triangle;
        delete[] t->pulseTriangle;
        delete t;
        return nullptr;
    }
    BuildEnvelope(t);
    for (uint32_t c = 0; c < SidClockCount; c++)
        BuildClock(&t->clocks[c], SidClockHz[c]);
    BuildWaveforms(t);
    BuildFilter(t);
    return t;
}

const SidTables* SidTables::Get()
{
    // Built once and kept for the life of the process: every player reads them, on any thread.
    static const SidTables* tables = BuildTables();
    return tables;
}

} // namespace Kestrivane::Core

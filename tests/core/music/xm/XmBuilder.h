// Writes small XM modules in memory, field by field, for tests, fuzz seeds and benchmarks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct XmBuilderCell {
    uint8_t note = 0; // 1-96, 97 key-off
    uint8_t instrument = 0;
    uint8_t volume = 0;
    uint8_t effect = 0;
    uint8_t parameter = 0;
};

struct XmBuilderSample {
    std::vector<int16_t> data; // values as played; stored delta-coded
    bool sixteenBits = true;
    uint8_t loop = 0; // 0 none, 1 forward, 2 ping-pong
    uint32_t loopStart = 0, loopLength = 0; // in samples
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relativeNote = 0;
};

struct XmBuilderEnvelope {
    std::vector<std::pair<uint16_t, uint16_t>> points; // tick, value
    uint8_t sustain = 0, loopStart = 0, loopEnd = 0;
    uint8_t type = 0; // bit 0 on, bit 1 sustain, bit 2 loop
};

struct XmBuilderInstrument {
    std::vector<XmBuilderSample> samples;
    uint8_t noteSample[96] = {};
    XmBuilderEnvelope volume, panning;
    uint8_t vibratoType = 0, vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
    uint16_t fadeOut = 0; // as stored (the player doubles it)
};

struct XmBuilderPattern {
    uint16_t rows = 64;
    std::vector<XmBuilderCell> cells; // rows * channels
};

class XmBuilder {
public:
    uint16_t channels = 2;
    uint16_t speed = 6, tempo = 125;
    uint16_t flags = 1; // linear frequency table
    uint16_t restart = 0;
    std::vector<uint8_t> orders = {0};
    std::vector<XmBuilderPattern> patterns;
    std::vector<XmBuilderInstrument> instruments;

    // A new pattern of rows empty rows; returns its number.
    int AddPattern(uint16_t rows = 64)
    {
        XmBuilderPattern pattern;
        pattern.rows = rows;
        pattern.cells.resize(size_t(rows) * channels);
        patterns.push_back(pattern);
        return static_cast<int>(patterns.size()) - 1;
    }
    XmBuilderCell& Cell(int pattern, int row, int channel)
    {
        return patterns[pattern].cells[size_t(row) * channels + channel];
    }
    // An instrument with one sample used for every note; returns its number (1-based).
    int AddInstrument(const XmBuilderSample& sample)
    {
        XmBuilderInstrument instrument;
        instrument.samples.push_back(sample);
        instruments.push_back(instrument);
        return static_cast<int>(instruments.size());
    }

    std::string Build() const
    {
        std::string out = "Extended Module: ";
        out += Padded("test", 20);
        out += '\x1a';
        out += Padded("XmBuilder", 20);
        Put16(out, 0x0104);
        Put32(out, 276);
        Put16(out, static_cast<uint16_t>(orders.size()));
        Put16(out, restart);
        Put16(out, channels);
        Put16(out, static_cast<uint16_t>(patterns.size()));
        Put16(out, static_cast<uint16_t>(instruments.size()));
        Put16(out, flags);
        Put16(out, speed);
        Put16(out, tempo);
        std::string orderTable(256, '\0');
        for (size_t i = 0; i < orders.size() && i < 256; ++i)
            orderTable[i] = static_cast<char>(orders[i]);
        out += orderTable;
        for (const XmBuilderPattern& pattern : patterns)
            PutPattern(out, pattern);
        for (const XmBuilderInstrument& instrument : instruments)
            PutInstrument(out, instrument);
        return out;
    }

    static void Put16(std::string& out, uint16_t v)
    {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    }
    static void Put32(std::string& out, uint32_t v)
    {
        Put16(out, static_cast<uint16_t>(v));
        Put16(out, static_cast<uint16_t>(v >> 16));
    }

private:
    static std::string Padded(const char* text, size_t n)
    {
        std::string s(text);
        s.resize(n, '\0');
        return s;
    }

    static void PutPattern(std::string& out, const XmBuilderPattern& pattern)
    {
        std::string packed;
        for (const XmBuilderCell& cell : pattern.cells) {
            uint8_t fields[5] = {cell.note, cell.instrument, cell.volume, cell.effect, cell.parameter};
            uint8_t mask = 0;
            for (int f = 0; f < 5; ++f)
                mask |= fields[f] ? (1 << f) : 0;
            packed += static_cast<char>(0x80 | mask);
            for (int f = 0; f < 5; ++f)
                if (fields[f])
                    packed += static_cast<char>(fields[f]);
        }
        Put32(out, 9);
        out += '\0';
        Put16(out, pattern.rows);
        Put16(out, static_cast<uint16_t>(packed.size()));
        out += packed;
    }

    static void PutEnvelope(std::string& out, const XmBuilderEnvelope& envelope)
    {
        for (size_t i = 0; i < 12; ++i) {
            auto point = i < envelope.points.size() ? envelope.points[i] : std::pair<uint16_t, uint16_t>{0, 0};
            Put16(out, point.first);
            Put16(out, point.second);
        }
    }

    static void PutInstrument(std::string& out, const XmBuilderInstrument& instrument)
    {
        const bool hasSamples = !instrument.samples.empty();
        Put32(out, hasSamples ? 263 : 29);
        out += Padded("instrument", 22);
        out += '\0';
        Put16(out, static_cast<uint16_t>(instrument.samples.size()));
        if (!hasSamples)
            return;
        Put32(out, 40);
        out.append(reinterpret_cast<const char*>(instrument.noteSample), 96);
        PutEnvelope(out, instrument.volume);
        PutEnvelope(out, instrument.panning);
        out += static_cast<char>(instrument.volume.points.size());
        out += static_cast<char>(instrument.panning.points.size());
        out += static_cast<char>(instrument.volume.sustain);
        out += static_cast<char>(instrument.volume.loopStart);
        out += static_cast<char>(instrument.volume.loopEnd);
        out += static_cast<char>(instrument.panning.sustain);
        out += static_cast<char>(instrument.panning.loopStart);
        out += static_cast<char>(instrument.panning.loopEnd);
        out += static_cast<char>(instrument.volume.type);
        out += static_cast<char>(instrument.panning.type);
        out += static_cast<char>(instrument.vibratoType);
        out += static_cast<char>(instrument.vibratoSweep);
        out += static_cast<char>(instrument.vibratoDepth);
        out += static_cast<char>(instrument.vibratoRate);
        Put16(out, instrument.fadeOut);
        out += std::string(22, '\0');
        for (const XmBuilderSample& sample : instrument.samples) {
            const uint32_t width = sample.sixteenBits ? 2 : 1;
            Put32(out, static_cast<uint32_t>(sample.data.size()) * width);
            Put32(out, sample.loopStart * width);
            Put32(out, sample.loopLength * width);
            out += static_cast<char>(sample.volume);
            out += static_cast<char>(sample.finetune);
            out += static_cast<char>(sample.loop | (sample.sixteenBits ? 0x10 : 0));
            out += static_cast<char>(sample.panning);
            out += static_cast<char>(sample.relativeNote);
            out += '\0';
            out += Padded("sample", 22);
        }
        for (const XmBuilderSample& sample : instrument.samples) {
            int previous = 0;
            for (int16_t value : sample.data) {
                if (sample.sixteenBits) {
                    Put16(out, static_cast<uint16_t>(value - previous));
                    previous = value;
                } else {
                    int8_t v8 = static_cast<int8_t>(value >> 8);
                    out += static_cast<char>(static_cast<uint8_t>(v8 - previous));
                    previous = v8;
                }
            }
        }
    }
};

// A square wave of period samples (half +amplitude, half -amplitude) repeated count times.
inline std::vector<int16_t> SquareWave(int period, int count, int16_t amplitude = 16000)
{
    std::vector<int16_t> data;
    for (int c = 0; c < count; ++c)
        for (int i = 0; i < period; ++i)
            data.push_back(i < period / 2 ? amplitude : static_cast<int16_t>(-amplitude));
    return data;
}

// A looping square-wave sample: plays at 8,363 / period cycles per second at C-4.
inline XmBuilderSample LoopedSquare(int period = 16, int16_t amplitude = 16000)
{
    XmBuilderSample sample;
    sample.data = SquareWave(period, 4, amplitude);
    sample.loop = 1;
    sample.loopStart = 0;
    sample.loopLength = static_cast<uint32_t>(sample.data.size());
    return sample;
}

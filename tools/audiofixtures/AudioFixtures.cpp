// Audio fixtures: the generated sounds, module and tune.
#include "tools/audiofixtures/AudioFixtures.h"

#include "platform/audio/AudioEncoder.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Kestrivane::Tools {

std::vector<int16_t> RenderTones(const std::vector<ToneSegment>& segments, uint32_t rate,
                                 uint32_t channels) {
    std::vector<int16_t> out;
    double phase = 0;
    for (const ToneSegment& segment : segments) {
        const uint64_t frames = uint64_t(std::llround(segment.seconds * rate));
        for (uint64_t i = 0; i < frames; ++i) {
            const double v = segment.amplitude * std::sin(phase) * 32767.0;
            phase += 2.0 * M_PI * segment.frequency / rate;
            for (uint32_t c = 0; c < channels; ++c)
                out.push_back(int16_t(std::lround(v)));
        }
        phase = std::fmod(phase, 2.0 * M_PI);
    }
    return out;
}

std::vector<ToneSegment> LevelSteps() {
    std::vector<ToneSegment> steps;
    for (int k = 0; k < StepCount; ++k)
        steps.push_back({StepSeconds, 1000.0, (k + 1) * StepAmplitude});
    return steps;
}

namespace {

void Put8(std::vector<uint8_t>& out, uint32_t v) { out.push_back(uint8_t(v)); }
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    Put8(out, v & 0xFF);
    Put8(out, (v >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void PutText(std::vector<uint8_t>& out, const char* text, size_t width) {
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < width; ++i)
        out.push_back(i < n ? uint8_t(text[i]) : 0);
}

} // namespace

namespace {

// A small writer of XM modules (FastTracker 2's format, little-endian): every instrument holds one
// looped 8-bit sample on every note, without envelopes.
struct XmCell {
    uint8_t note = 0;       // 1 = C-0 ... 96; 0 none
    uint8_t instrument = 0; // from 1; 0 none
    uint8_t volume = 0;     // volume column: 0x10 + 0..64 sets the volume; 0 none
    uint8_t effect = 0;     // effect and its parameter; 0 0 none
    uint8_t parameter = 0;
};

struct XmInstrument {
    const char* name;
    std::vector<int8_t> wave; // one loop of the waveform
    int8_t relativeNote;      // semitones from C-4 = 8363 Hz (one wave period a sample)
};

struct XmSong {
    const char* name;
    uint16_t channels;
    uint16_t rows;                            // rows of every pattern
    std::vector<std::vector<XmCell>> patterns; // rows * channels cells each, row after row
    std::vector<uint8_t> orders;
    std::vector<XmInstrument> instruments;
};

std::vector<uint8_t> WriteXm(const XmSong& song) {
    std::vector<uint8_t> x;
    PutText(x, "Extended Module: ", 17);
    PutText(x, song.name, 20);
    Put8(x, 0x1A);
    PutText(x, "AudioFixtureMaker", 20);
    Put16(x, 0x0104);                         // format version
    Put32(x, 276);                            // header size from this field on
    Put16(x, uint32_t(song.orders.size()));   // song length
    Put16(x, 0);                              // restart position
    Put16(x, song.channels);
    Put16(x, uint32_t(song.patterns.size()));
    Put16(x, uint32_t(song.instruments.size()));
    Put16(x, 1);                              // flags: linear frequency table
    Put16(x, 6);                              // default speed (ticks a row)
    Put16(x, 125);                            // default tempo (BPM): 0.12 s a row
    for (size_t i = 0; i < 256; ++i)
        Put8(x, i < song.orders.size() ? song.orders[i] : 0);
    for (const auto& pattern : song.patterns) {
        // Packed cells: a byte with bit 7 set says which fields follow (bit 0 note, 1
        // instrument, 2 volume, 3 and 4 effect and parameter); 0x80 alone is an empty cell.
        std::vector<uint8_t> data;
        for (const XmCell& cell : pattern) {
            const bool effect = cell.effect != 0 || cell.parameter != 0;
            const uint8_t fields = (cell.note ? 1 : 0) | (cell.instrument ? 2 : 0) | (cell.volume ? 4 : 0) |
                                   (effect ? 8 | 16 : 0);
            data.push_back(uint8_t(0x80 | fields));
            if (cell.note)
                data.push_back(cell.note);
            if (cell.instrument)
                data.push_back(cell.instrument);
            if (cell.volume)
                data.push_back(cell.volume);
            if (effect) {
                data.push_back(cell.effect);
                data.push_back(cell.parameter);
            }
        }
        Put32(x, 9); // pattern header size
        Put8(x, 0);  // packing type
        Put16(x, song.rows);
        Put16(x, uint32_t(data.size()));
        x.insert(x.end(), data.begin(), data.end());
    }
    for (const XmInstrument& instrument : song.instruments) {
        const size_t start = x.size();
        Put32(x, 263); // instrument header size
        PutText(x, instrument.name, 22);
        Put8(x, 0);    // type
        Put16(x, 1);   // samples
        Put32(x, 40);  // sample header size
        for (int i = 0; i < 96 + 96 + 14; ++i)
            Put8(x, 0); // note map, envelope points, point counts, sustain and loops, types, vibrato
        Put16(x, 0);    // fade-out
        while (x.size() < start + 263)
            Put8(x, 0); // reserved
        const uint32_t length = uint32_t(instrument.wave.size());
        Put32(x, length);
        Put32(x, 0);      // loop start
        Put32(x, length); // loop length
        Put8(x, 64);      // volume
        Put8(x, 0);       // finetune
        Put8(x, 1);       // type: forward loop, 8-bit
        Put8(x, 128);     // panning: centre
        Put8(x, uint8_t(instrument.relativeNote));
        Put8(x, 0);       // reserved
        PutText(x, instrument.name, 22);
        // Sample data is stored as differences from the previous value.
        int8_t previous = 0;
        for (int8_t value : instrument.wave) {
            Put8(x, uint8_t(int8_t(value - previous)));
            previous = value;
        }
    }
    return x;
}

std::vector<int8_t> SineWave(uint32_t length, double amplitude) {
    std::vector<int8_t> wave;
    for (uint32_t i = 0; i < length; ++i)
        wave.push_back(int8_t(std::lround(amplitude * std::sin(2.0 * M_PI * i / length))));
    return wave;
}

} // namespace

std::vector<uint8_t> MakeLevelModule() {
    XmSong song{"level steps", 1, LevelModuleRows, {}, {}, {{"sine", SineWave(64, 100.0), 0}}};
    for (int k = 0; k < LevelModuleOrders; ++k) {
        std::vector<XmCell> pattern(LevelModuleRows);
        pattern[0] = {61 /* C-5 */, 1, uint8_t(0x10 + 4 * (k + 1))};
        song.patterns.push_back(pattern);
        song.orders.push_back(uint8_t(k));
    }
    return WriteXm(song);
}

std::vector<uint8_t> MakeLongModule() {
    // Row 0 sets speed 31 and 32 BPM: 31 * 2.5 / 32 s a row. A note every 16 rows.
    XmSong song{"long", 2, 256, {}, std::vector<uint8_t>(256, 0), {{"sine", SineWave(64, 100.0), 0}}};
    std::vector<XmCell> cells(256 * 2);
    cells[0].effect = cells[1].effect = 0x0F;
    cells[0].parameter = 31;
    cells[1].parameter = 32;
    for (int row = 0; row < 256; row += 16)
        cells[row * 2].note = 49 + row / 16, cells[row * 2].instrument = 1, cells[row * 2].volume = 0x10 + 48;
    song.patterns.push_back(cells);
    return WriteXm(song);
}

std::vector<uint8_t> MakeDemoTune() {
    // Three voices over the chords A minor, F, C and G, 16 rows (1.92 s) each: a square bass on
    // the root, a sine arpeggio of the chord and, from the second pattern on, a triangle melody.
    std::vector<int8_t> square(32), triangle(32);
    for (int i = 0; i < 32; ++i) {
        square[i] = int8_t(i < 16 ? 60 : -60);
        triangle[i] = int8_t(i < 16 ? -90 + 12 * i : 90 - 12 * (i - 16));
    }
    XmSong song{"demo", 3, 64, {}, {0, 1, 2, 1, 2, 3}, {
        {"bass", square, 0}, {"arpeggio", SineWave(32, 90.0), 12}, {"melody", triangle, 12}}};
    auto note = [](int octave, int semitone) { return uint8_t(1 + 12 * octave + semitone); };
    // Chord tones in semitones from C: A minor, F, C, G.
    const int chords[4][3] = {{9, 12, 16}, {5, 9, 12}, {0, 4, 7}, {7, 11, 14}};
    // Melodies: a chord-tone index per beat (4 rows), -1 resting.
    const int melodies[3][16] = {{0, -1, 1, 2, 2, -1, 1, 0, 1, -1, 2, 1, 0, 1, 2, -1},
                                 {2, 1, 0, -1, 1, 2, -1, 2, 0, -1, 1, 2, 2, 1, 0, 0},
                                 {0, 0, 2, -1, 1, -1, 2, 2, 1, 0, -1, 1, 2, -1, 0, -1}};
    for (int p = 0; p < 4; ++p) {
        std::vector<XmCell> cells(64 * 3);
        for (int row = 0; row < 64; ++row) {
            const int* chord = chords[row / 16];
            XmCell* line = &cells[row * 3];
            if (row % 8 == 0)
                line[0] = {note(2, chord[0] % 12), 1, 0x10 + 40};
            if (row % 2 == 0)
                line[1] = {uint8_t(note(4, 0) + chord[(row / 2) % 3]), 2, 0x10 + 18};
            if (p > 0 && row % 4 == 0) {
                const int index = melodies[p - 1][row / 4];
                if (index >= 0)
                    line[2] = {uint8_t(note(5, 0) + chord[index]), 3, 0x10 + 34};
            }
        }
        song.patterns.push_back(cells);
    }
    return WriteXm(song);
}

std::vector<uint8_t> MakeToneTune() {
    std::vector<uint8_t> t;
    // PSID version 2 header, 0x7C bytes, 16-bit fields big-endian.
    auto put16be = [&t](uint32_t v) {
        t.push_back(uint8_t(v >> 8));
        t.push_back(uint8_t(v));
    };
    PutText(t, "PSID", 4);
    put16be(2);      // version
    put16be(0x7C);   // data offset
    put16be(0);      // load address: in the first two data bytes
    put16be(0x1000); // init address
    put16be(0x101E); // play address: the init routine's RTS
    put16be(1);      // songs
    put16be(1);      // start song
    put16be(0);
    put16be(0); // speed: every song on the 50 Hz frame
    PutText(t, "tone", 32);
    PutText(t, "AudioFixtureMaker", 32);
    PutText(t, "generated", 32);
    put16be(0);  // flags
    t.push_back(0); // start page
    t.push_back(0); // page length
    put16be(0);  // reserved
    // Data: load address $1000, little-endian, then the init routine.
    t.push_back(0x00);
    t.push_back(0x10);
    const uint8_t code[] = {
        0xA9, 0x0F, 0x8D, 0x18, 0xD4, // LDA #$0F, STA $D418: volume 15
        0xA9, 0x00, 0x8D, 0x05, 0xD4, // attack 0, decay 0
        0xA9, 0xF0, 0x8D, 0x06, 0xD4, // sustain 15, release 0
        0xA9, 0x00, 0x8D, 0x00, 0xD4, // frequency low byte
        0xA9, 0x1C, 0x8D, 0x01, 0xD4, // frequency high byte: $1C00, about 420 Hz
        0xA9, 0x21, 0x8D, 0x04, 0xD4, // sawtooth with the gate on
        0x60,                         // RTS at $101E (also the play routine)
    };
    t.insert(t.end(), code, code + sizeof(code));
    return t;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return bytes;
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof(block), f)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    return bytes;
}

bool MakeAll(const std::string& folder) {
    constexpr uint32_t Rate = 44100;
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    const std::vector<int16_t> tone = RenderTones({{1.0, 440.0, 0.5}}, Rate, 2);
    const std::vector<int16_t> steps = RenderTones(LevelSteps(), Rate, 2);
    using Platform::AudioWriteFile;
    bool ok = true;
    const struct {
        const char* extension;
        Platform::AudioFileFormat format;
    } formats[] = {{"wav", Platform::AudioFileFormat_Wav},
                   {"ogg", Platform::AudioFileFormat_Ogg},
                   {"mp3", Platform::AudioFileFormat_Mp3}};
    for (const auto& f : formats) {
        ok = ok && AudioWriteFile((base + "tone." + f.extension).c_str(), f.format, tone.data(),
                                  tone.size() / 2, Rate, 2, 0.6);
        ok = ok && AudioWriteFile((base + "steps." + f.extension).c_str(), f.format, steps.data(),
                                  steps.size() / 2, Rate, 2, 0.6);
    }
    ok = ok && WriteBytes(base + "levels.xm", MakeLevelModule());
    ok = ok && WriteBytes(base + "demo.xm", MakeDemoTune());
    ok = ok && WriteBytes(base + "long.xm", MakeLongModule());
    ok = ok && WriteBytes(base + "tone.sid", MakeToneTune());
    std::vector<uint8_t> junk;
    for (int i = 0; i < 4096; ++i)
        junk.push_back(uint8_t((i * 7919 + 13) >> 3)); // no magic, no frame sync
    for (const char* name : {"junk.mp3", "junk.ogg", "junk.xm", "junk.sid"})
        ok = ok && WriteBytes(base + name, junk);
    return ok;
}

bool MakeSeeds(const std::string& folder) {
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    const std::vector<int16_t> tone8k = RenderTones({{0.05, 440.0, 0.5}}, 8000, 1);
    const std::vector<int16_t> tone16k = RenderTones({{0.05, 440.0, 0.5}}, 16000, 1);
    using namespace Platform;
    return AudioWriteFile((base + "tone8k.wav").c_str(), AudioFileFormat_Wav, tone8k.data(), tone8k.size(), 8000, 1, 0) &&
           AudioWriteFile((base + "tone8k.ogg").c_str(), AudioFileFormat_Ogg, tone8k.data(), tone8k.size(), 8000, 1, 0) &&
           AudioWriteFile((base + "tone16k.mp3").c_str(), AudioFileFormat_Mp3, tone16k.data(), tone16k.size(), 16000, 1, 0) &&
           WriteBytes(base + "levels.xm", MakeLevelModule()) && WriteBytes(base + "long.xm", MakeLongModule());
}

} // namespace Kestrivane::Tools

// Loading XM modules: the record built from a valid file, the file callbacks, and damaged files.
#include "tests/core/music/xm/XmBuilder.h"
#include "tests/core/music/xm/XmTestRender.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace XmTest;

namespace {

// Two channels, pattern 0 of 8 rows, one instrument with a 16-bit forward-looped sample.
XmBuilder Base()
{
    XmBuilder b;
    b.AddPattern(8);
    b.AddInstrument(LoopedSquare(16));
    b.Cell(0, 0, 0) = {49, 1, 0x40, 0, 0};
    return b;
}

// Offsets of the fixed header fields.
constexpr size_t HeaderSize = 60, SongLength = 64, Channels = 68, Patterns = 70;
constexpr size_t FirstPattern = 60 + 276; // the builder writes a 276-byte header

void Poke16(std::string& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void Poke32(std::string& bytes, size_t at, uint32_t value)
{
    Poke16(bytes, at, static_cast<uint16_t>(value));
    Poke16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

// Where the first instrument starts in a module the builder wrote.
size_t FirstInstrument(const std::string& bytes)
{
    size_t at = FirstPattern;
    uint16_t patterns = static_cast<uint8_t>(bytes[Patterns]) | static_cast<uint8_t>(bytes[Patterns + 1]) << 8;
    for (unsigned p = 0; p < patterns; ++p) {
        uint16_t packed = static_cast<uint8_t>(bytes[at + 7]) | static_cast<uint8_t>(bytes[at + 8]) << 8;
        at += 9 + packed;
    }
    return at;
}

TEST(XmLoader, ReadsTheHeaderPatternsAndInstruments)
{
    XmBuilder b = Base();
    b.speed = 5;
    b.tempo = 140;
    b.flags = 0;
    b.orders = {0, 1, 0};
    b.restart = 1;
    b.AddPattern(4);
    b.Cell(1, 1, 1) = {97, 200, 0, 0xF, 3}; // key-off; instrument bytes above 128 mean none
    Module module(b.Build());
    ASSERT_TRUE(module);
    EXPECT_EQ(module->songLength, 3);
    EXPECT_EQ(module->restartPosition, 1);
    EXPECT_EQ(module->channels, 2);
    EXPECT_EQ(module->instrumentCount, 1);
    EXPECT_EQ(module->flags, 0);
    EXPECT_EQ(module->defaultSpeed, 5);
    EXPECT_EQ(module->defaultTempo, 140);
    EXPECT_EQ(module->defaultGlobalVolume, 64);
    EXPECT_EQ(module->patternSlots, 2u);
    ASSERT_EQ(module->patterns[0].rows, 8u);
    const XmCell& first = module->patterns[0].cells[0];
    EXPECT_EQ(first.note, 49);
    EXPECT_EQ(first.instrument, 1);
    EXPECT_EQ(first.volume, 0x40);
    const XmCell& keyOff = module->patterns[1].cells[1 * 2 + 1];
    EXPECT_EQ(keyOff.note, XmNote_KeyOff);
    EXPECT_EQ(keyOff.instrument, 0);
    EXPECT_EQ(keyOff.effect, 0xF);
    EXPECT_EQ(keyOff.parameter, 3);

    const XmSample* sample = module->instruments[0]->samples[0];
    EXPECT_EQ(sample->length, 64u);
    EXPECT_EQ(sample->loopMode, XmLoopMode_Forward);
    EXPECT_EQ(sample->bits, 16);
    EXPECT_EQ(sample->data[0], 16000);
    EXPECT_EQ(sample->data[8], -16000);
    // Behind the loop end the loop's first value continues the interpolation.
    EXPECT_EQ(sample->data[64], sample->data[0]);
    // Slots past the sample count hold the shared empty sample.
    EXPECT_EQ(module->instruments[0]->samples[1]->data, nullptr);
}

TEST(XmLoader, DecodesDeltaCodedSamples)
{
    XmBuilder b = Base();
    XmBuilderSample eight;
    eight.sixteenBits = false;
    eight.data = {0, 0x7F00, -0x8000, 0x1200, 0x1200, -0x0100};
    eight.loop = 2; // ping-pong over the whole sample
    eight.loopLength = 6;
    b.AddInstrument(eight);
    Module module(b.Build());
    ASSERT_TRUE(module);
    const XmSample* sample = module->instruments[1]->samples[0];
    ASSERT_EQ(sample->length, 6u);
    EXPECT_EQ(sample->bits, 16);
    EXPECT_EQ(sample->loopMode, XmLoopMode_PingPong);
    const int16_t expected[] = {0, 0x7F00, -0x8000, 0x1200, 0x1200, -0x0100};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sample->data[i], expected[i]) << i;
    // A ping-pong loop repeats its last value behind the end.
    EXPECT_EQ(sample->data[6], -0x0100);
}

// Edge cases that the format allows.
TEST(XmLoader, KeepsWhatTheFormatAllows)
{
    XmBuilder b = Base();
    b.orders = {0, 3};              // pattern 3 is not stored
    b.AddPattern(16);               // pattern 1: empty, packed size 0 after the patch below
    XmBuilderSample once = LoopedSquare(16);
    once.loopLength = 0;            // a loop of length 0 plays once
    b.instruments[0].samples[0] = once;
    b.instruments[0].volume.points = {{0, 64}}; // one point: off
    b.instruments[0].volume.type = 1;
    b.instruments.push_back(XmBuilderInstrument{}); // an instrument without samples
    std::string bytes = b.Build();
    // Pattern 1's header: no packed data.
    size_t pattern1 = FirstPattern + 9 + (static_cast<uint8_t>(bytes[FirstPattern + 7]) | static_cast<uint8_t>(bytes[FirstPattern + 8]) << 8);
    uint16_t packed = static_cast<uint8_t>(bytes[pattern1 + 7]) | static_cast<uint8_t>(bytes[pattern1 + 8]) << 8;
    bytes.erase(pattern1 + 9, packed);
    Poke16(bytes, pattern1 + 7, 0);

    Module module(bytes);
    ASSERT_TRUE(module);
    ASSERT_EQ(module->patternSlots, 4u);
    EXPECT_EQ(module->patterns[1].rows, 16u);
    EXPECT_EQ(module->patterns[3].rows, 64u);
    for (unsigned i = 0; i < 64 * 2; ++i)
        EXPECT_EQ(module->patterns[3].cells[i].note, 0);
    const XmSample* sample = module->instruments[0]->samples[0];
    EXPECT_EQ(sample->loopMode, XmLoopMode_None);
    EXPECT_EQ(sample->loopStart, 0u);
    EXPECT_EQ(sample->loopLength, sample->length);
    EXPECT_EQ(module->instruments[0]->volumeType, 0);
    EXPECT_EQ(module->instruments[1]->sampleCount, 0);
}

TEST(XmLoader, AnInstrumentWithoutSamplesIsSilent)
{
    XmBuilder b = Base();
    b.instruments[0].samples.clear();
    Module module(b.Build());
    ASSERT_TRUE(module);
    std::vector<float> out = RenderFloat(module.module, 44100, 4410);
    EXPECT_EQ(Level(out, 0) + Level(out, 1), 0.0);
}

// Damaged files: each case changes a valid module and states the result.
struct DamageCase {
    const char* what;
    std::function<void(std::string&)> damage;
    bool loads;
};

class XmDamaged : public testing::TestWithParam<DamageCase> {};

TEST_P(XmDamaged, FailsOrKeepsWhatIsValid)
{
    const DamageCase& c = GetParam();
    std::string bytes = Base().Build();
    c.damage(bytes);
    Module module(bytes);
    EXPECT_EQ(static_cast<bool>(module), c.loads) << c.what;
    // A refusal names its reason; a module that loads has none.
    XmPlayer::XmLoadReport report;
    XmModule* again = XmPlayer::LoadModuleFromMemory(bytes.data(), bytes.size(), &report);
    EXPECT_EQ(report.refusal[0] != 0, again == nullptr) << c.what << ": " << report.refusal;
    XmPlayer::FreeModule(again);
    if (module) {
        // What loads must play: a second of it, inside its buffers (the sanitizer build checks).
        std::vector<float> out = RenderFloat(module.module, 44100, 44100);
        EXPECT_EQ(out.size(), 2u * 44100);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, XmDamaged,
    testing::Values(
        DamageCase{"wrong magic", [](std::string& b) { b[9] = 'x'; }, false},
        DamageCase{"shorter than the header", [](std::string& b) { b.resize(70); }, false},
        DamageCase{"empty", [](std::string& b) { b.clear(); }, false},
        DamageCase{"song length 257", [](std::string& b) { Poke16(b, SongLength, 257); }, false},
        DamageCase{"no channels", [](std::string& b) { Poke16(b, Channels, 0); }, false},
        DamageCase{"33 channels", [](std::string& b) { Poke16(b, Channels, 33); }, false},
        DamageCase{"257 patterns", [](std::string& b) { Poke16(b, Patterns, 257); }, false},
        DamageCase{"header size beyond the file", [](std::string& b) { Poke32(b, HeaderSize, 0x7FFFFFF0); }, false},
        DamageCase{"header size below the fields", [](std::string& b) { Poke32(b, HeaderSize, 8); }, false},
        DamageCase{"pattern of 0 rows", [](std::string& b) { Poke16(b, FirstPattern + 5, 0); }, true},
        DamageCase{"pattern of 257 rows", [](std::string& b) { Poke16(b, FirstPattern + 5, 257); }, false},
        DamageCase{"pattern data beyond the file", [](std::string& b) { Poke16(b, FirstPattern + 7, 0xFFFF); }, true},
        DamageCase{"pattern header length beyond the file", [](std::string& b) { Poke32(b, FirstPattern, 0x10000000); }, false},
        DamageCase{"17 samples", [](std::string& b) { Poke16(b, FirstInstrument(b) + 27, 17); }, false},
        DamageCase{"instrument header beyond the file", [](std::string& b) { Poke32(b, FirstInstrument(b), 0x40000000); }, false},
        DamageCase{"sample longer than the file",
            [](std::string& b) { Poke32(b, FirstInstrument(b) + 263, 0x7FFFFFFE); }, true},
        DamageCase{"loop beyond the sample",
            [](std::string& b) { Poke32(b, FirstInstrument(b) + 263 + 4, 100); Poke32(b, FirstInstrument(b) + 263 + 8, 0x40000000); }, true},
        DamageCase{"loop starting past the end", [](std::string& b) { Poke32(b, FirstInstrument(b) + 263 + 4, 0xFFFFFFF0); }, true},
        DamageCase{"200 envelope points, loop and sustain past them",
            [](std::string& b) {
                size_t i = FirstInstrument(b);
                b[i + 225] = static_cast<char>(200);
                b[i + 227] = b[i + 228] = b[i + 229] = static_cast<char>(250);
                b[i + 233] = 7;
            }, true},
        DamageCase{"cut inside the sample data", [](std::string& b) { b.resize(b.size() - 40); }, true},
        DamageCase{"cut inside the sample headers", [](std::string& b) { b.resize(FirstInstrument(b) + 263 + 20); }, false},
        DamageCase{"cut before the instruments", [](std::string& b) { b.resize(FirstInstrument(b)); }, true},
        DamageCase{"tempo and speed 0", [](std::string& b) { Poke16(b, 76, 0); Poke16(b, 78, 0); }, true},
        DamageCase{"restart past the song", [](std::string& b) { Poke16(b, 66, 9); }, true},
        DamageCase{"order naming pattern 255", [](std::string& b) { b[80] = static_cast<char>(255); }, true}),
    [](const testing::TestParamInfo<DamageCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// A real module cut short, at the two places where the file ends early: one byte inside its last
// pattern (the patterns keep what is there, every instrument is missing) and one byte before its
// end, inside the header of its last instrument, which has no samples (the header's missing byte
// reads as 0 and the module plays whole, as in FastTracker 2 and libopenmpt). The report says
// where each ends; the whole file ends nowhere.
TEST(XmLoader, CutModulesLoadAndSayWhereTheyEnd)
{
    const std::string path = std::string(KESTRIVANE_SHARED_TESTDATA) + "/xm/trigger-empty-sample.xm";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string whole(765, '\0');
    ASSERT_EQ(std::fread(whole.data(), 1, whole.size() + 1, file), 765u);
    std::fclose(file);
    const size_t patternsEnd = 369; // the first instrument's header starts here
    struct Cut {
        size_t size;
        const char* ending;
        bool samples; // instrument 1 keeps its sample
    } cuts[] = {
        {whole.size(), "", true},
        {patternsEnd - 1, "ends inside pattern 0: its 2 instruments are missing and play silently", false},
        {patternsEnd, "ends after its patterns: its 2 instruments are missing and play silently", false},
        {whole.size() - 1, "ends inside instrument 2, its last, which keeps what is there", true},
    };
    for (const Cut& cut : cuts) {
        XmPlayer::XmLoadReport report;
        XmModule* module = XmPlayer::LoadModuleFromMemory(whole.data(), cut.size, &report);
        ASSERT_NE(module, nullptr) << cut.size << ": " << report.refusal;
        EXPECT_STREQ(report.refusal, "") << cut.size;
        EXPECT_STREQ(report.ending, cut.ending) << cut.size;
        ASSERT_EQ(module->instrumentCount, 2);
        EXPECT_EQ(module->instruments[0]->samples[0]->length != 0, cut.samples) << cut.size;
        EXPECT_EQ(module->instruments[1]->sampleCount, 0) << cut.size;
        std::vector<float> out = RenderFloat(module, 44100, 44100);
        EXPECT_EQ(out.size(), 2u * 44100);
        XmPlayer::FreeModule(module);
    }
}

// Files that FastTracker 2 reads although they bend the format.
TEST(XmLoader, SongLengthZeroPlaysOrderZero)
{
    XmBuilder b = Base();
    b.AddPattern(8);
    b.orders = {1, 0}; // the order table still names two patterns
    std::string bytes = b.Build();
    Poke16(bytes, SongLength, 0);
    Module module(bytes);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->songLength, 1);
    EXPECT_EQ(module->patternsUsed, 2u) << "order 0 names pattern 1";
    XmPlayer::BeginRender(module.module, 44100, 0, XmPlayer::Render_NoRamp);
    // Two passes through the 8 rows of order 0 at speed 6, then one tick more.
    for (int t = 0; t < 2 * 8 * 6 + 1; ++t) {
        RenderTick(module.module);
        ASSERT_EQ(module->orderPosition, 0) << "tick " << t;
    }
    EXPECT_EQ(module->row, 0);
}

// Values past the format's ranges: note bytes 98-255 mean no note, a sample volume above 64
// is 64.
TEST(XmLoader, NotesPast97AndVolumesPast64)
{
    XmBuilder b = Base();
    b.instruments[0].samples[0].volume = 200;
    b.Cell(0, 1, 0) = {98, 1, 0, 0, 0};
    b.Cell(0, 2, 0) = {255, 1, 0, 0, 0};
    Module module(b.Build());
    ASSERT_TRUE(module);
    EXPECT_EQ(module->patterns[0].cells[2].note, 0);
    EXPECT_EQ(module->patterns[0].cells[4].note, 0);
    EXPECT_EQ(module->patterns[0].cells[4].instrument, 1);
    EXPECT_EQ(module->instruments[0]->samples[0]->volume, 64);
}

// Instruments past 128 cannot be named by a pattern byte: the first 128 load, the rest stay
// unread.
TEST(XmLoader, MoreThan128InstrumentsKeepTheFirst128)
{
    XmBuilder b = Base();
    for (int i = 1; i < 130; ++i)
        b.AddInstrument(LoopedSquare(i == 127 ? 20 : 16));
    b.Cell(0, 1, 0) = {49, 128, 0, 0, 0};
    Module module(b.Build());
    ASSERT_TRUE(module);
    EXPECT_EQ(module->instrumentCount, 128);
    EXPECT_EQ(module->instruments[127]->samples[0]->length, LoopedSquare(20).data.size());
    EXPECT_EQ(module->patterns[0].cells[2].instrument, 128);
    std::vector<float> out = RenderFloat(module.module, 44100, 44100);
    EXPECT_EQ(out.size(), 2u * 44100);
}

// Envelope point values load as stored; the sequencer reads their low byte, signed.
TEST(XmLoader, EnvelopePointValuesLoadAsStored)
{
    XmBuilder b = Base();
    b.instruments[0].volume.points = {{0, 0x120}, {4, 100}, {8, 0xC0}};
    b.instruments[0].volume.type = 1;
    Module module(b.Build());
    ASSERT_TRUE(module);
    const XmEnvelopePoint* points = module->instruments[0]->volumeEnvelope;
    EXPECT_EQ(points[0].value, 0x120);
    EXPECT_EQ(points[1].value, 100);
    EXPECT_EQ(points[2].value, 0xC0);
}

TEST(XmLoader, PatternOfNoRowsPlaysAsAnEmptyOneAndTheRestStays)
{
    XmBuilder b = Base();
    b.AddPattern(4);
    b.Cell(1, 2, 1) = {61, 1, 0, 0, 0};
    b.orders = {0, 1};
    std::string bytes = b.Build();
    Poke16(bytes, FirstPattern + 5, 0); // pattern 0 declares no rows (its data stays in the file)
    Module module(bytes);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->patterns[0].rows, 64u);
    ASSERT_EQ(module->patterns[1].rows, 4u);
    EXPECT_EQ(module->patterns[1].cells[2 * 2 + 1].note, 61);
    EXPECT_EQ(module->instrumentCount, 1);
    EXPECT_EQ(module->instruments[0]->samples[0]->length, LoopedSquare(16).data.size());
}

// An odd byte count of a 16-bit sample: its last byte is skipped, and the next sample starts
// where the file has it.
TEST(XmLoader, OddLengthOfASixteenBitSampleKeepsTheNextSampleInPlace)
{
    XmBuilder b = Base();
    XmBuilderSample second;
    for (int i = 0; i < 40; ++i)
        second.data.push_back(static_cast<int16_t>(i * 300 - 6000));
    b.instruments[0].samples.push_back(second);
    b.instruments[0].noteSample[60] = 1;
    std::string bytes = b.Build();
    const size_t headers = FirstInstrument(bytes) + 263;
    const uint32_t firstBytes = static_cast<uint32_t>(LoopedSquare(16).data.size() * 2);
    Poke32(bytes, headers, firstBytes + 1);
    bytes.insert(headers + 2 * 40 + firstBytes, 1, '\x7F');
    Module module(bytes);
    ASSERT_TRUE(module);
    const XmSample* first = module->instruments[0]->samples[0];
    const XmSample* loaded = module->instruments[0]->samples[1];
    EXPECT_EQ(first->length, firstBytes / 2);
    ASSERT_EQ(loaded->length, 40u);
    for (unsigned i = 0; i < 40; ++i)
        EXPECT_EQ(loaded->data[i], second.data[i]) << i;
}

// An instrument header shorter than FastTracker 2's 263 bytes: the fields past its end are 0
// (no envelopes, every note on sample 0), and the sample headers follow where it ends.
TEST(XmLoader, ShortInstrumentHeaderLeavesTheMissingFieldsZero)
{
    XmBuilder b = Base();
    b.instruments[0].volume.points = {{0, 64}, {10, 0}};
    b.instruments[0].volume.type = 1;
    b.instruments[0].fadeOut = 0x200;
    std::string bytes = b.Build();
    const size_t start = FirstInstrument(bytes);
    constexpr uint32_t Short = 129; // up to the end of the note map
    Poke32(bytes, start, Short);
    bytes.erase(start + Short, 263 - Short);
    Module module(bytes);
    ASSERT_TRUE(module);
    const XmInstrument* instrument = module->instruments[0];
    EXPECT_EQ(instrument->volumeType, 0);
    EXPECT_EQ(instrument->volumePoints, 0);
    EXPECT_EQ(instrument->fadeOut, 0);
    const XmSample* sample = instrument->samples[0];
    EXPECT_EQ(sample->length, LoopedSquare(16).data.size());
    EXPECT_EQ(sample->loopMode, XmLoopMode_Forward);
    EXPECT_EQ(sample->volume, 64);
    EXPECT_GT(Level(RenderFloat(module.module, 44100, 8000), 0), 1000.0);
}

TEST(XmLoader, RestartPositionPastTheSongBecomesZero)
{
    std::string bytes = Base().Build();
    Poke16(bytes, 66, 9);
    Module module(bytes);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->restartPosition, 0);
}

// The file callbacks: stdio-backed, counting opens and closes.
int gOpens = 0, gCloses = 0;

void* OpenFile(const char* name)
{
    std::FILE* file = std::fopen(name, "rb");
    gOpens += file != nullptr;
    return file;
}
void CloseFile(void* handle)
{
    ++gCloses;
    std::fclose(static_cast<std::FILE*>(handle));
}
unsigned ReadFile(void* buffer, unsigned count, void* handle)
{
    return static_cast<unsigned>(std::fread(buffer, 1, count, static_cast<std::FILE*>(handle)));
}
void SeekFile(void* handle, long offset, int origin)
{
    std::fseek(static_cast<std::FILE*>(handle), offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
}
long TellFile(void* handle)
{
    return std::ftell(static_cast<std::FILE*>(handle));
}

TEST(XmLoader, LoadsThroughTheInstalledCallbacks)
{
    const std::string path = std::string(KESTRIVANE_SHARED_TESTDATA) + "/xm/arpeggio.xm";
    XmPlayer::SetFileCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(XmPlayer::HasFileCallbacks());
    EXPECT_EQ(XmPlayer::LoadModule(path.c_str(), nullptr), nullptr);

    // One missing callback installs none.
    XmPlayer::SetFileCallbacks(OpenFile, CloseFile, ReadFile, SeekFile, nullptr);
    EXPECT_FALSE(XmPlayer::HasFileCallbacks());

    XmPlayer::SetFileCallbacks(OpenFile, CloseFile, ReadFile, SeekFile, TellFile);
    ASSERT_TRUE(XmPlayer::HasFileCallbacks());
    gOpens = gCloses = 0;
    XmModule* module = XmPlayer::LoadModule(path.c_str(), nullptr);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->channels, 4);
    EXPECT_EQ(gOpens, 1);
    EXPECT_EQ(gCloses, 1);
    EXPECT_TRUE(XmPlayer::FreeModule(module));
    EXPECT_EQ(XmPlayer::LoadModule("/nonexistent/file.xm", nullptr), nullptr);
    EXPECT_FALSE(XmPlayer::FreeModule(nullptr));
    XmPlayer::SetFileCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Every module of the shared test data loads.
TEST(XmLoader, LoadsTheSharedModules)
{
    for (const char* name : {"arpeggio.xm", "key-off.xm", "pattern-loop-quirk.xm", "sample-ping-pong.xm",
             "volume-envelope.xm", "waveform-control-autovibrato.xm", "pos_jump.xm"}) {
        Module module(ReadTestFile(name));
        EXPECT_TRUE(module) << name;
    }
}

} // namespace

// FastTracker 2's behaviour tick by tick, on small modules made for each rule: every case lists
// what channel 0 (or 1) shows after each tick of its first rows. The expectations follow
// FastTracker 2's replayer; the shared self-checking modules cover the rest.
#include "tests/core/music/xm/XmBuilder.h"
#include "tests/core/music/xm/XmTestRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace XmTest;

namespace {

constexpr unsigned Rate = 44100;

enum Probe {
    Probe_Volume,     // the volume heard before envelopes (tremolo and tremor included), 0-64
    Probe_Level,      // what the mixer voice was last given: 0-64 at full volume (before amplification)
    Probe_Envelope,   // the volume envelope's value, 0-64
    Probe_FadeOut,    // 65,536 down to 0
    Probe_Period,     // the period heard
    Probe_Sample,     // which instrument's sample the voice plays (1-based), 0 none
    Probe_Triggers,   // notes started so far
    Probe_Panning,    // 0-255
    Probe_Global,     // the global volume
    Probe_Offset,     // where the voice started in its sample
    Probe_FinalPanning,    // 0-255, with the panning envelope
    Probe_PanningEnvelope, // the panning envelope's value, 0-64
};

struct Expectation {
    Probe probe;
    std::vector<int> values; // one per tick from the song's start
    int channel = 0;
};

struct TickCase {
    const char* name;
    std::function<void(XmBuilder&)> build;
    std::vector<Expectation> expected;
};

int Read(const XmModule* module, const Expectation& e)
{
    const XmChannel& channel = module->channel[e.channel];
    const XmVoice& voice = module->voice[channel.voice];
    switch (e.probe) {
    case Probe_Volume: return channel.outVolume;
    case Probe_Level: return static_cast<int>(std::lround(voice.level / XmPlayer::MixAmplification * 64));
    case Probe_Envelope: return channel.volumeEnvelope.value;
    case Probe_FadeOut: return channel.fadeOutVolume;
    case Probe_Period: return channel.finalPeriod;
    case Probe_Sample:
        for (unsigned i = 0; i < module->instrumentCount; ++i)
            if (voice.sample != nullptr && voice.sample == module->instruments[i]->samples[0])
                return static_cast<int>(i) + 1;
        return 0;
    case Probe_Triggers: return static_cast<int>(channel.triggers);
    case Probe_Panning: return channel.panning;
    case Probe_Global: return module->globalVolume;
    case Probe_Offset: return static_cast<int>(voice.startOffset);
    case Probe_FinalPanning: return channel.finalPanning;
    case Probe_PanningEnvelope: return channel.panningEnvelope.value;
    }
    return -1;
}

// An instrument whose volume envelope falls from 64 to its sustain point (32 at tick 4) and on
// to 0 at tick 8 once the key is released; fade-out 0x100 (512 a tick).
XmBuilderInstrument SustainedInstrument()
{
    XmBuilderInstrument instrument;
    instrument.samples.push_back(LoopedSquare(16));
    instrument.volume.points = {{0, 64}, {4, 32}, {8, 0}};
    instrument.volume.type = 1 | 2;
    instrument.volume.sustain = 1;
    instrument.fadeOut = 0x100;
    return instrument;
}

// A looped square at a volume and panning of its own.
XmBuilderSample SquareAt(uint8_t volume, uint8_t panning)
{
    XmBuilderSample sample = LoopedSquare(16);
    sample.volume = volume;
    sample.panning = panning;
    return sample;
}

XmBuilder Song(int channels = 1, int rows = 16)
{
    XmBuilder b;
    b.channels = static_cast<uint16_t>(channels);
    b.AddPattern(static_cast<uint16_t>(rows));
    return b;
}

const std::vector<TickCase> Cases = {
    {"NoteDelayPlaysTheNewInstrumentsSample",
        [](XmBuilder& b) {
            b.AddInstrument(LoopedSquare(16));
            b.AddInstrument(LoopedSquare(32));
            b.Cell(0, 0, 0) = {49, 1, 0, 0, 0};
            b.Cell(0, 1, 0) = {49, 2, 0, 0xE, 0xD3};
        },
        {{Probe_Sample, {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2}}}},
    {"EnvelopeOffMeansFullLevelAfterAnInstrumentOnlyRow",
        [](XmBuilder& b) {
            XmBuilderInstrument falling;
            falling.samples.push_back(LoopedSquare(16));
            falling.volume.points = {{0, 64}, {2, 0}};
            falling.volume.type = 1;
            b.instruments.push_back(falling);
            b.AddInstrument(LoopedSquare(16));
            b.Cell(0, 0, 0) = {49, 1, 0, 0, 0};
            b.Cell(0, 1, 0) = {0, 2, 0, 0, 0}; // restarts the playing instrument's envelope
            b.Cell(0, 2, 0) = {49, 0, 0, 0, 0}; // instrument 2 plays: no envelope
        },
        {{Probe_Level, {64, 32, 0, 0, 0, 0, 64, 32, 0, 0, 0, 0, 64, 64, 64, 64, 64, 64}}}},
    {"K00BesideANoteReleasesAndRestoresButDoesNotTrigger",
        [](XmBuilder& b) {
            b.AddInstrument(LoopedSquare(16));
            b.instruments[0].fadeOut = 0x400;
            b.Cell(0, 0, 0) = {49, 1, 0x20, 0, 0};
            b.Cell(0, 1, 0) = {51, 1, 0, 20, 0x00};
        },
        {{Probe_Volume, {16, 16, 16, 16, 16, 16, 64, 64, 64, 64, 64, 64}},
            {Probe_Triggers, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
            {Probe_Period, {4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608}},
            {Probe_FadeOut, {65536, 65536, 65536, 65536, 65536, 65536, 63488, 61440, 59392, 57344, 55296, 53248}}}},
    {"InstrumentBytesRestartEnvelopesExceptWithKeyOff",
        [](XmBuilder& b) {
            b.instruments.push_back(SustainedInstrument());
            b.Cell(0, 0, 0) = {49, 1, 0, 0, 0};
            b.Cell(0, 1, 0) = {97, 1, 0, 0, 0};  // releases; volume and panning only
            b.Cell(0, 2, 0) = {0, 1, 0, 0, 0};   // restarts
            b.Cell(0, 3, 0) = {51, 1, 0, 3, 0};  // restarts under tone portamento too
        },
        {{Probe_Envelope, {64, 56, 48, 40, 32, 32, 32, 24, 16, 8, 0, 0, 64, 56, 48, 40, 32, 32, 64, 56, 48, 40, 32, 32}},
            {Probe_FadeOut,
                {65536, 65536, 65536, 65536, 65536, 65536, 65024, 64512, 64000, 63488, 62976, 62464, 65536, 65536,
                    65536, 65536, 65536, 65536}}}},
    {"KeyOffWithAnInstrumentFadesAnInstrumentWithoutEnvelope",
        [](XmBuilder& b) {
            b.AddInstrument(LoopedSquare(16));
            b.instruments[0].fadeOut = 0x400;
            b.Cell(0, 0, 0) = {49, 1, 0, 0, 0};
            b.Cell(0, 1, 0) = {97, 1, 0, 0, 0};
        },
        {{Probe_Level, {64, 64, 64, 64, 64, 64, 62, 60, 58, 56, 54, 52}}}},
    {"AMissingInstrumentFadesOutAtThePlaceholdersRate",
        [](XmBuilder& b) {
            b.AddInstrument(LoopedSquare(16));
            b.Cell(0, 0, 0) = {49, 5, 0, 0, 0}; // instrument 5 does not exist: FastTracker 2's placeholder
            b.Cell(0, 1, 0) = {0, 5, 0, 0, 0};  // instrument only
            b.Cell(0, 2, 0) = {51, 0, 0, 0, 0}; // a note without instrument keeps the placeholder
            b.Cell(0, 3, 0) = {97, 0, 0, 0, 0}; // key-off: the placeholder's fade-out 0x80 (256 a tick here)
        },
        {{Probe_FadeOut,
             {65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536,
                 65536, 65536, 65536, 65536, 65280, 65024, 64768, 64512, 64256, 64000}},
            {Probe_Level, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}},
    {"KxxActsOnItsTickAndNotAtOrPastTheSpeed",
        [](XmBuilder& b) {
            b = Song(2);
            b.instruments.push_back(SustainedInstrument());
            b.Cell(0, 0, 0) = {49, 1, 0, 20, 2};
            b.Cell(0, 1, 0) = {49, 1, 0, 20, 6};
            b.Cell(0, 2, 0) = {49, 1, 0, 20, 7};
            b.Cell(0, 2, 1) = {0, 0, 0, 0xE, 0xE1}; // the row plays twice
        },
        {{Probe_FadeOut,
            {65536, 65536, 65024, 64512, 64000, 63488, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536,
                65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536}}}},
    {"KeyOffUnderANoteDelay",
        [](XmBuilder& b) {
            b.AddInstrument(LoopedSquare(16));
            b.instruments[0].fadeOut = 0x400;
            b.Cell(0, 0, 0) = {49, 1, 0, 20, 1};
            b.Cell(0, 1, 0) = {97, 1, 0x30, 0xE, 0xD2};
        },
        {{Probe_Volume, {64, 0, 0, 0, 0, 0, 0, 0, 32, 32, 32, 32}},
            {Probe_FadeOut, {65536, 63488, 61440, 59392, 57344, 55296, 53248, 51200, 65536, 65536, 65536, 65536}}}},
    {"SustainPointAtTheLoopEndDoesNotLoopOnceReleased",
        [](XmBuilder& b) {
            XmBuilderInstrument instrument;
            instrument.samples.push_back(LoopedSquare(16));
            instrument.volume.points = {{0, 64}, {2, 32}, {4, 48}};
            instrument.volume.type = 1 | 2 | 4;
            instrument.volume.sustain = 2;
            instrument.volume.loopStart = 1;
            instrument.volume.loopEnd = 2;
            b.instruments.push_back(instrument);
            b.Cell(0, 0, 0) = {49, 1, 0, 0, 0};
            b.Cell(0, 1, 0) = {97, 0, 0, 0, 0};
        },
        {{Probe_Envelope, {64, 48, 32, 40, 32, 40, 48, 48, 48, 48, 48, 48}}}},
    {"TonePortamentoTargetsDirectionAndTheVolumeColumnsRate",
        [](XmBuilder& b) {
            b.AddInstrument(LoopedSquare(16));
            b.Cell(0, 0, 0) = {49, 1, 0, 0, 0};
            b.Cell(0, 1, 0) = {0, 0, 0, 3, 0x10};       // no target ever given: no move
            b.Cell(0, 2, 0) = {61, 0, 0xF2, 3, 0x01};   // twice a tick at M2's rate
            b.Cell(0, 3, 0) = {49, 0, 0, 3, 0x04};      // back down by 16 a tick
        },
        {{Probe_Period,
            {4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608, 4352, 4096, 3840, 3840,
                3840, 3840, 3856, 3872, 3888, 3904, 3920}}}},
    {"TonePortamentoNoteOutOfRangeKeepsTheTarget",
        [](XmBuilder& b) {
            b.AddInstrument(LoopedSquare(16));
            b.instruments[0].samples[0].relativeNote = 30;
            b.Cell(0, 0, 0) = {19, 1, 0, 0, 0};      // F#1 + 30: C-4
            b.Cell(0, 1, 0) = {25, 0, 0, 3, 0x08};   // C-2 + 30: F#4, 32 a tick
            b.Cell(0, 2, 0) = {96, 0, 0, 3, 0x00};   // B-7 + 30: past the table, on to F#4
        },
        {{Probe_Period,
            {4608, 4608, 4608, 4608, 4608, 4608, 4608, 4576, 4544, 4512, 4480, 4448, 4448, 4416, 4384, 4352, 4320,
                4288}}}},
    {"ArpeggioFollowsFastTrackersTickTableAtSpeed18",
        [](XmBuilder& b) {
            b.speed = 18;
            b.AddInstrument(LoopedSquare(16));
            b.Cell(0, 0, 0) = {49, 1, 0, 0, 0x47};
        },
        {{Probe_Period,
            {4608, 4160, 4608, 4608, 4160, 4352, 4608, 4160, 4352, 4608, 4160, 4352, 4608, 4160, 4352, 4608, 4160,
                4352}}}},
    {"ArpeggioStopsAtTheTopOfThePeriodTable",
        [](XmBuilder& b) {
            b.speed = 3;
            b.AddInstrument(LoopedSquare(16));
            b.Cell(0, 0, 0) = {96, 1, 0, 0, 0xF0};
        },
        {{Probe_Period, {1600, 1600, 1540}}}},
    {"ArpeggioOnTheFirstTickOfADelayedRow",
        [](XmBuilder& b) {
            b = Song(2);
            b.speed = 5;
            b.AddInstrument(LoopedSquare(16));
            b.Cell(0, 0, 0) = {49, 1, 0, 0, 0x47};
            b.Cell(0, 0, 1) = {0, 0, 0, 0xE, 0xE1};
        },
        {{Probe_Period, {4608, 4352, 4608, 4160, 4352, 4160, 4352, 4608, 4160, 4352}}}},
    {"EC0CutsOnTheFirstTick",
        [](XmBuilder& b) {
            b.AddInstrument(LoopedSquare(16));
            b.Cell(0, 0, 0) = {49, 1, 0, 0xE, 0xC0};
        },
        {{Probe_Volume, {0, 0, 0, 0, 0, 0}}, {Probe_Level, {0, 0, 0, 0, 0, 0}}}},
    {"GlobalVolumeReachesAChannelAtItsNextVolumeUpdate",
        [](XmBuilder& b) {
            b = Song(2);
            b.AddInstrument(LoopedSquare(16));
            b.Cell(0, 0, 0) = {49, 1, 0, 0, 0};
            b.Cell(0, 0, 1) = {49, 1, 0, 0, 0};
            b.Cell(0, 1, 1) = {0, 0, 0, 16, 0x20};      // G20 after channel 0
            b.Cell(0, 2, 0) = {0, 0, 0x60, 0, 0};       // a slide by 0 updates the volume
            b.Cell(0, 3, 0) = {0, 0, 0, 17, 0x01};      // H01
            b.Cell(0, 3, 1) = {0, 0, 0, 17, 0x00};      // H00: channel 1's own memory is empty
        },
        {{Probe_Level, {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 32, 32, 32, 32, 32, 32, 31, 30, 29, 28, 27}},
            {Probe_Level, {64, 64, 64, 64, 64, 64, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 31, 30, 29, 28, 27}, 1},
            {Probe_Global, {64, 64, 64, 64, 64, 64, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 31, 30, 29, 28, 27}}}},
    {"MultiRetriggerCountsEveryTickAndKeepsEachNibble",
        [](XmBuilder& b) {
            b.instruments.push_back(SustainedInstrument());
            b.Cell(0, 0, 0) = {49, 1, 0, 27, 0x13};
            b.Cell(0, 1, 0) = {0, 0, 0, 27, 0x10};  // keeps the interval
            b.Cell(0, 2, 0) = {0, 0, 0, 27, 0x05};  // keeps the volume change
            b.Cell(0, 3, 0) = {49, 1, 0, 27, 0x03}; // a note restarts the count
        },
        {{Probe_Triggers, {1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 5, 6, 6, 7, 7, 8, 8, 8, 9}},
            {Probe_Volume, {64, 64, 63, 63, 63, 62, 62, 62, 61, 61, 61, 60, 60, 60, 60, 60, 59, 59, 64, 64, 63, 63, 63, 62}},
            {Probe_Envelope, {64, 56, 48, 40, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 64, 56, 48, 40, 32, 32}}}},
    {"TremorStateAcrossRows",
        [](XmBuilder& b) {
            b.AddInstrument(LoopedSquare(16));
            b.Cell(0, 0, 0) = {49, 1, 0, 29, 0x00};   // no parameter yet: one tick on, one off
            b.Cell(0, 1, 0) = {0, 0, 0, 29, 0x00};
            b.Cell(0, 2, 0) = {0, 0, 0, 29, 0x31};    // four on, two off
            b.Cell(0, 3, 0) = {0, 0, 0x30, 29, 0x00}; // a volume holds until the tremor acts
            b.Cell(0, 4, 0) = {0, 1, 0, 29, 0x00};    // an instrument restarts the tremor
            b.Cell(0, 5, 0) = {97, 1, 0, 29, 0x00};   // ... not with a key-off
            b.Cell(0, 6, 0) = {49, 1, 0, 0xE, 0xD1};  // a note delay restarts it
            b.Cell(0, 7, 0) = {0, 0, 0, 29, 0x00};
        },
        {{Probe_Volume, {64, 64, 0, 64, 0, 64, 64, 0, 64, 0, 64, 0, 0, 64, 64, 64, 64, 0, 32, 0, 32, 32, 32, 32, 64, 64,
                            64, 64, 64, 0, 64, 0, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 0}}}},
    {"MissingInstrumentKeepsThePanning",
        [](XmBuilder& b) {
            b.AddInstrument(LoopedSquare(16));
            b.instruments[0].samples[0].panning = 200;
            b.Cell(0, 0, 0) = {49, 1, 0, 0, 0};
            b.Cell(0, 1, 0) = {51, 5, 0, 0, 0};
        },
        {{Probe_Panning, {200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200}},
            {Probe_Sample, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}}}},
    {"LowestInvalidNoteRepeatsThePeriodAndTakesTheOffset",
        [](XmBuilder& b) {
            b.speed = 2;
            XmBuilderSample sample;
            sample.data.assign(4096, 1000);
            sample.relativeNote = -1;
            b.AddInstrument(sample);
            b.Cell(0, 0, 0) = {51, 1, 0, 0, 0};     // D-4 - 1: C#4
            b.Cell(0, 1, 0) = {1, 1, 0, 9, 0x04};   // C-0 - 1: repeats C#4 from 1024
            b.Cell(0, 2, 0) = {51, 0, 0, 9, 0x00};  // the offset memory holds 4
        },
        {{Probe_Period, {4544, 4544, 4544, 4544, 4544, 4544}}, {Probe_Triggers, {1, 1, 2, 2, 3, 3}},
            {Probe_Offset, {0, 0, 1024, 1024, 1024, 1024}}}},
    {"AmigaSlidesInSixteenBitPeriods",
        [](XmBuilder& b) {
            b.flags = 0;
            b.AddInstrument(LoopedSquare(16));
            b.Cell(0, 0, 0) = {1, 1, 0, 2, 0xFF};  // C-0 and down: stops at 31999
            b.Cell(0, 1, 0) = {0, 0, 0, 2, 0xFF};  // from 31999 past 32767: no longer limited
            b.Cell(0, 2, 0) = {0, 0, 0, 1, 0xFF};  // up from there: negative in 16 bits, so 1
        },
        {{Probe_Period, {27392, 28412, 29432, 30452, 31472, 31999, 31999, 33019, 34039, 35059, 36079, 37099, 37099, 1, 1,
                            1, 1, 1}}}},
    {"EnvelopePointValuesAreTheirLowByteSigned",
        [](XmBuilder& b) {
            XmBuilderInstrument instrument;
            instrument.samples.push_back(LoopedSquare(16));
            // 0x120 reads 32; 0xC0 reads -64, which holds the envelope at 0.
            instrument.volume.points = {{0, 0x120}, {4, 0x130}, {8, 0xC0}};
            instrument.volume.type = 1;
            b.instruments.push_back(instrument);
            b.Cell(0, 0, 0) = {49, 1, 0, 0, 0};
        },
        {{Probe_Envelope, {32, 36, 40, 44, 48, 20, 0, 0, 0, 0, 0, 0}}}},
    // What follows are FastTracker 2's readings of effects whose plain description says more or
    // otherwise; modules were written and heard in FastTracker 2, so its reading is kept.
    {"E8xDoesNothing",
        [](XmBuilder& b) {
            b.AddInstrument(SquareAt(64, 200));
            b.Cell(0, 0, 0) = {49, 1, 0, 0, 0};
            b.Cell(0, 1, 0) = {0, 0, 0, 0xE, 0x8F}; // would be panning 240
        },
        {{Probe_Panning, {200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200}}}},
    {"VolumeColumnBxSetsNothingOnTheRowAndTheDepthOnLaterTicks",
        [](XmBuilder& b) {
            b = Song(2);
            b.AddInstrument(LoopedSquare(16));
            b.Cell(0, 0, 0) = {49, 1, 0, 4, 0x82};   // vibrato: speed 8, depth 2
            b.Cell(0, 1, 0) = {0, 0, 0xB8, 0, 0};    // a row of one tick: B8 never reaches a tick
            b.Cell(0, 1, 1) = {0, 0, 0, 15, 1};
            b.Cell(0, 2, 0) = {0, 0, 0, 4, 0x00};    // so the depth is still 2
            b.Cell(0, 2, 1) = {0, 0, 0, 15, 6};
            b.Cell(0, 3, 0) = {0, 0, 0xBF, 4, 0x00}; // on the row nothing; on later ticks depth 15
        },
        // Row 0: ticks 0-5; row 1: tick 6; row 2: ticks 7-12; row 3: ticks 13-18. Both Bx and 4xy
        // run the vibrato on a tick, so it moves twice as fast under both.
        {{Probe_Period, {4608, 4608, 4619, 4623, 4619, 4608, 4608, 4608, 4597, 4593, 4597, 4608, 4619, 4619, 4692, 4524,
                            4524, 4692, 4692}}}},
    {"VolumeColumnAxKeepsTheSpeedAtZeroOnTheEffectsScale",
        [](XmBuilder& b) {
            b.AddInstrument(LoopedSquare(16));
            b.Cell(0, 0, 0) = {49, 1, 0, 4, 0x88};    // vibrato: speed 8, depth 8
            b.Cell(0, 1, 0) = {0, 0, 0xA0, 4, 0x00};  // speed 0: the old speed goes on
            b.Cell(0, 2, 0) = {0, 0, 0xA2, 4, 0x00};  // speed 2, as 42x would set it
        },
        {{Probe_Period, {4608, 4608, 4653, 4671, 4653, 4608, 4608, 4563, 4545, 4563, 4608, 4653, 4653, 4671, 4670, 4666,
                            4661, 4653}}}},
    {"VolumeColumn51To5FSetsVolume64",
        [](XmBuilder& b) {
            b.AddInstrument(SquareAt(32, 128));
            b.Cell(0, 0, 0) = {49, 1, 0x50, 0, 0};
            b.Cell(0, 1, 0) = {49, 1, 0, 0, 0};
            b.Cell(0, 2, 0) = {49, 1, 0x5F, 0, 0};
            b.Cell(0, 3, 0) = {0, 0, 0x3F, 0, 0};
            b.Cell(0, 4, 0) = {0, 0, 0x51, 0, 0};
        },
        {{Probe_Volume, {64, 64, 64, 64, 64, 64, 32, 32, 32, 32, 32, 32, 64, 64, 64, 64, 64, 64, 47, 47, 47, 47, 47, 47,
                            64}}}},
    {"VolumeColumnD0SetsPanningZero",
        [](XmBuilder& b) {
            b.AddInstrument(SquareAt(64, 200));
            b.Cell(0, 0, 0) = {49, 1, 0, 0, 0};
            b.Cell(0, 1, 0) = {0, 0, 0xD0, 0, 0};
            b.Cell(0, 2, 0) = {0, 0, 0xE3, 0, 0};
        },
        // Like every panning and volume slide of the volume column, D0 and E3 act on the later
        // ticks of their row only.
        {{Probe_Panning, {200, 200, 200, 200, 200, 200, 200, 0, 0, 0, 0, 0, 0, 3, 6, 9, 12, 15}}}},
    {"LxxMovesThePanningEnvelopeWhenTheVolumeEnvelopeHasASustain",
        [](XmBuilder& b) {
            XmBuilderInstrument sustained;
            sustained.samples.push_back(LoopedSquare(16));
            sustained.volume.points = {{0, 64}, {32, 0}};
            sustained.volume.type = 1 | 2;
            sustained.volume.sustain = 1;
            sustained.panning.points = {{0, 0}, {32, 64}};
            sustained.panning.type = 1;
            XmBuilderInstrument plain = sustained;
            plain.volume.type = 1;
            b.instruments = {sustained, plain};
            b.Cell(0, 0, 0) = {49, 1, 0, 0, 0};
            b.Cell(0, 1, 0) = {0, 0, 0, 21, 0x10}; // both envelopes to tick 16
            b.Cell(0, 2, 0) = {49, 2, 0, 0, 0};
            b.Cell(0, 3, 0) = {0, 0, 0, 21, 0x10}; // the volume envelope only
        },
        {{Probe_Envelope, {64, 62, 60, 58, 56, 54, 32, 30, 28, 26, 24, 22, 64, 62, 60, 58, 56, 54, 32, 30, 28, 26, 24, 22}},
            {Probe_PanningEnvelope, {0, 2, 4, 6, 8, 10, 32, 34, 36, 38, 40, 42, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}}}},
    {"PanningEnvelopeMultipliesBeforeItDivides",
        [](XmBuilder& b) {
            XmBuilderInstrument instrument;
            instrument.samples.push_back(SquareAt(64, 100));
            instrument.panning.points = {{0, 40}, {8, 40}};
            instrument.panning.type = 1;
            b.instruments.push_back(instrument);
            b.Cell(0, 0, 0) = {49, 1, 0, 0, 0}; // 100 + 8 * 100 / 32; 100 + (100 / 32) * 8 would be 124
        },
        {{Probe_FinalPanning, {125, 125, 125, 125, 125, 125}}}},
    {"TremoloRampTakesItsDirectionFromTheVibratoPosition",
        [](XmBuilder& b) {
            b.AddInstrument(SquareAt(32, 128));
            b.Cell(0, 0, 0) = {49, 1, 0, 0xE, 0x71}; // tremolo ramp
            b.Cell(0, 1, 0) = {0, 0, 0, 7, 0xF8};    // the vibrato position stays 0
            b.Cell(0, 2, 0) = {0, 0, 0, 7, 0x00};
            b.Cell(0, 3, 0) = {0, 0, 0, 4, 0x80};    // vibrato at speed 8, depth 0: its position moves
            b.Cell(0, 4, 0) = {0, 0, 0, 7, 0x00};
        },
        // Tick 10: tremolo position 180 (negative), ramp value 104 not turned round: 32 - 13,
        // where a ramp that followed its own position would give 32 - 18.
        {{Probe_Volume, {32, 32, 32, 32, 32, 32, 32, 32, 47, 62, 19, 4, 4, 43, 58, 23, 8, 39, 39, 39, 39, 39, 39, 39, 39,
                            41, 6, 21, 60, 45}}}},
    {"VolumeColumnSlidesActOnLaterTicksOnly",
        [](XmBuilder& b) {
            b.AddInstrument(SquareAt(32, 128));
            b.Cell(0, 0, 0) = {49, 1, 0, 0, 0};
            b.Cell(0, 1, 0) = {0, 0, 0x62, 0, 0};
            b.Cell(0, 2, 0) = {0, 0, 0x74, 0, 0};
        },
        {{Probe_Volume, {32, 32, 32, 32, 32, 32, 32, 30, 28, 26, 24, 22, 22, 26, 30, 34, 38, 42}}}},
    {"TremoloWaveform3IsTheSquare",
        [](XmBuilder& b) {
            b.AddInstrument(SquareAt(32, 128));
            b.Cell(0, 0, 0) = {49, 1, 0, 0xE, 0x73};
            b.Cell(0, 1, 0) = {0, 0, 0, 7, 0x48}; // 255 * 8 >> 6 = 31 either way of 32
            b.Cell(0, 2, 0) = {0, 0, 0, 7, 0x00};
        },
        {{Probe_Volume, {32, 32, 32, 32, 32, 32, 32, 63, 63, 63, 63, 63, 63, 63, 63, 63, 1, 1}}}},
};

class XmTickTable : public testing::TestWithParam<TickCase> {};

TEST_P(XmTickTable, ChannelFollowsFastTracker2)
{
    const TickCase& c = GetParam();
    XmBuilder b = Song();
    c.build(b);
    Module module(b.Build());
    ASSERT_TRUE(module) << c.name;
    size_t ticks = 0;
    for (const Expectation& e : c.expected)
        ticks = std::max(ticks, e.values.size());
    ASSERT_GT(ticks, 0u);
    XmPlayer::BeginRender(module.module, Rate, 0, XmPlayer::Render_NoRamp);
    for (size_t t = 0; t < ticks; ++t) {
        RenderTick(module.module);
        for (const Expectation& e : c.expected) {
            if (t < e.values.size()) {
                EXPECT_EQ(Read(module.module, e), e.values[t])
                    << c.name << ": probe " << e.probe << " channel " << e.channel << " tick " << t;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, XmTickTable, testing::ValuesIn(Cases),
    [](const testing::TestParamInfo<TickCase>& info) { return std::string(info.param.name); });

// The Amiga period of a note n (0-based) and finetune f: p(n) = truncate(13.375 * 2^((132 - n) /
// 12)), moved by |f| / 128 of the way to p(n - 1) for f < 0 (n not 0), else by f / 128 of the way
// to p(n + 1), the divisions truncated toward 0. The values are worked out by hand from that.
TEST(XmAmigaPeriod, FollowsTheFormula)
{
    struct Case {
        int note, finetune, period;
    };
    const Case cases[] = {
        {48, 0, 1712},      // C-4: 13.375 * 128
        {48, 64, 1664},     // p(49) = 1615: 1712 - 64 * 97 / 128 (48.5)
        {48, -64, 1762},    // p(47) = 1813: 1712 + 64 * 101 / 128 (50.5)
        {48, 127, 1616},    // 1712 - 127 * 97 / 128 (96.2)
        {48, -128, 1813},   // the whole way to p(47)
        {12, -1, 13702},    // p(11) = 14510, p(12) = 13696: 13696 + 814 / 128 (6.4)
        {0, 0, 27392},      // 13.375 * 2048
        {0, -10, 27512},    // n = 0 moves toward p(1) = 25854 even for f < 0: 27392 + 10 * 1538 / 128
        {95, 0, 113},       // B-7: 13.375 * 2^(37 / 12) = 113.3
        {95, 127, 108},     // p(96) = 107: 113 - 127 * 6 / 128 (5.95)
    };
    for (const Case& c : cases)
        EXPECT_EQ(XmPlayer::AmigaPeriod(c.note, c.finetune), c.period) << c.note << " " << c.finetune;
}

} // namespace

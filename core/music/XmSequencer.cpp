// XM module player: the sequencer, tick by tick.
//
// Sections:
//   [Periods]    note periods on the linear and the Amiga table, frequencies
//   [Channel]    instrument and sample lookup, channel reset, envelopes, waveforms
//   [Row]        the volume column and the effects on a row's first tick
//   [Ticks]      the running effects on the other ticks
//   [Voice]      handing pitch, volume and panning to the mixer voice
//   [Song]       OnTick, ProcessRow, ProcessTickEffects, SetTempo, ResetPlayback
//
// A row lasts speed ticks (plus the pattern delay). On its first tick every channel reads its
// cell; on the others the running effects advance. The sequencer only sets voice targets (step,
// gains, trigger); the mixer alone touches sample data.
//
// Periods: with the linear table a semitone is 64 period units and C-4 (note 48) of a sample
// with relative note 0 and finetune 0 has period 4608, which plays at 8,363 Hz. The Amiga table
// gives 1712 there, and 14,317,056 / 1712 is again 8,363 Hz. A channel's period offset (arpeggio,
// vibrato, auto-vibrato) raises the pitch: the effective period is period - period offset.
#include "core/music/XmInternal.h"
#include "core/music/XmPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>

namespace Kestrivane::Core::XmPlayer {

namespace {

// Effect numbers: 0-9 and A-Z as FastTracker 2 shows them (A = 10 ... Z = 35).
enum : uint8_t {
    Effect_Arpeggio = 0,
    Effect_PortamentoUp = 1,
    Effect_PortamentoDown = 2,
    Effect_TonePortamento = 3,
    Effect_Vibrato = 4,
    Effect_TonePortamentoVolumeSlide = 5,
    Effect_VibratoVolumeSlide = 6,
    Effect_Tremolo = 7,
    Effect_SetPanning = 8,
    Effect_SampleOffset = 9,
    Effect_VolumeSlide = 10,    // A
    Effect_PositionJump = 11,   // B
    Effect_SetVolume = 12,      // C
    Effect_PatternBreak = 13,   // D
    Effect_Extended = 14,       // E
    Effect_SpeedTempo = 15,     // F
    Effect_GlobalVolume = 16,   // G
    Effect_GlobalVolumeSlide = 17, // H
    Effect_KeyOff = 20,         // K
    Effect_EnvelopePosition = 21, // L
    Effect_PanningSlide = 25,   // P
    Effect_MultiRetrigger = 27, // R
    Effect_Tremor = 29,         // T
    Effect_ExtraFine = 33,      // X
};

// E sub-commands (high nibble of the parameter).
enum : uint8_t {
    Extended_FinePortamentoUp = 1,
    Extended_FinePortamentoDown = 2,
    Extended_Glissando = 3,
    Extended_VibratoWaveform = 4,
    Extended_Finetune = 5,
    Extended_PatternLoop = 6,
    Extended_TremoloWaveform = 7,
    Extended_SetPanning = 8,
    Extended_Retrigger = 9,
    Extended_FineVolumeUp = 10,
    Extended_FineVolumeDown = 11,
    Extended_NoteCut = 12,
    Extended_NoteDelay = 13,
    Extended_PatternDelay = 14,
};

constexpr int MinPortamentoPeriod = 1; // portamento up stops here, as in FastTracker 2
constexpr int MaxRealNote = 118;       // note + relative note, 0-based
constexpr double MaxFrequency = 1 << 25; // Hz: keeps the step far inside 32.32 fixed point
constexpr double MinFrequency = 100;

// [Periods] ---------------------------------------------------------------------------------

bool IsLinear(const XmModule* module)
{
    return (module->flags & 1) != 0;
}

// 13.375 * 2^((132 - n) / 12): 1712 for C-4 (n = 48).
int AmigaBase(int note)
{
    return static_cast<int>(13.375 * std::pow(2.0, (132 - note) / 12.0));
}

// FastTracker 2 keeps only the top five bits of the finetune: 1/8 semitone steps.
int NotePeriod(const XmModule* module, int realNote, int finetune)
{
    finetune = (finetune >> 3) * 8;
    if (IsLinear(module))
        return 7680 - realNote * 64 - finetune / 2;
    return AmigaPeriod(realNote, finetune);
}

// Sine tables of the vibrato (|sin(p * pi / 32) * 256|, p = -32 ... 31) and of the auto-vibrato
// (sin(a * pi / 128) * 64, a = 0 ... 255), truncated toward 0.
struct SineTables {
    uint8_t vibrato[64];
    int8_t autoVibrato[256];
    SineTables()
    {
        for (int p = -32; p < 32; ++p)
            vibrato[p + 32] = static_cast<uint8_t>(std::min(255.0, std::fabs(std::sin(p * M_PI / 32) * 256)));
        for (int a = 0; a < 256; ++a)
            autoVibrato[a] = static_cast<int8_t>(std::sin(a * M_PI / 128) * 64);
    }
};

const SineTables& Sines()
{
    static const SineTables tables;
    return tables;
}

// PanningLaw().gain[i] = sqrt(i / 256), i = 0 ... 256.
struct PanningTable {
    float gain[257];
    PanningTable()
    {
        for (int i = 0; i <= 256; ++i)
            gain[i] = std::sqrt(static_cast<float>(i) / 256.0f);
    }
};

const PanningTable& PanningLaw()
{
    static const PanningTable table;
    return table;
}

// [Channel] ---------------------------------------------------------------------------------

const XmInstrument* InstrumentOf(const XmModule* module, const XmChannel& channel)
{
    if (channel.instrument < 0 || channel.instrument >= module->instrumentCount)
        return EmptyInstrument();
    return module->instruments[channel.instrument];
}

// The instrument of the note that sounds: its envelopes, fade-out and vibrato apply. An
// instrument byte without a note changes only what the next note plays.
const XmInstrument* PlayingInstrument(const XmModule* module, const XmChannel& channel)
{
    if (channel.playingInstrument < 0 || channel.playingInstrument >= module->instrumentCount)
        return EmptyInstrument();
    return module->instruments[channel.playingInstrument];
}

const XmSample* SampleOf(const XmModule* module, const XmChannel& channel)
{
    const XmInstrument* instrument = InstrumentOf(module, channel);
    unsigned note = static_cast<unsigned>(std::clamp(channel.note, 0, int(XmNoteCount) - 1));
    uint8_t index = instrument->noteSample[note];
    return index >= XmMaxSamples ? EmptySample() : instrument->samples[index];
}

void ResetEnvelope(XmEnvelopeState& envelope, int value)
{
    envelope = {};
    envelope.value = value;
    envelope.fixed = value << 16;
}

// The vibrato and the tremolo start from the top again, unless wave control bit 2 keeps their
// positions: with an instrument byte, and when a delayed note starts.
void ResetWaveforms(XmChannel& channel)
{
    if (!(channel.waveControl & 0x04))
        channel.vibratoPosition = 0;
    if (!(channel.waveControl & 0x40))
        channel.tremoloPosition = 0;
}

// sample: the sample whose volume and panning the channel takes; null keeps them.
void ResetChannel(XmChannel& channel, const XmSample* sample)
{
    if (sample != nullptr) {
        channel.volume = sample->volume;
        channel.panning = sample->panning;
    }
    channel.volumeOffset = 0;
    ResetEnvelope(channel.volumeEnvelope, 64);
    ResetEnvelope(channel.panningEnvelope, 32);
    channel.keyOff = 0;
    channel.fadeOutVolume = 65536;
    channel.autoVibratoPosition = 0;
    channel.autoVibratoSweep = 0;
    ResetWaveforms(channel);
    channel.tremorCounter = 0;
    channel.flags |= XmUpdate_Volume | XmUpdate_Panning;
}

// One envelope's points and settings, as the instrument holds them.
struct EnvelopeShape {
    const XmEnvelopePoint* points;
    int count, type, sustain, loopStart, loopEnd;
};

EnvelopeShape VolumeShape(const XmInstrument* instrument)
{
    return {instrument->volumeEnvelope, instrument->volumePoints, instrument->volumeType,
        instrument->volumeSustain, instrument->volumeLoopStart, instrument->volumeLoopEnd};
}

EnvelopeShape PanningShape(const XmInstrument* instrument)
{
    return {instrument->panningEnvelope, instrument->panningPoints, instrument->panningType,
        instrument->panningSustain, instrument->panningLoopStart, instrument->panningLoopEnd};
}

// 16.16 change per tick from point i to point i + 1; 0 when the ticks do not increase.
int32_t EnvelopeDelta(const EnvelopeShape& shape, int i)
{
    int ticks = shape.points[i + 1].tick - shape.points[i].tick;
    if (ticks <= 0)
        return 0;
    return (shape.points[i + 1].value - shape.points[i].value) * 65536 / ticks;
}

// Advances an envelope by one tick. Reaching a point: the loop end jumps back to the loop start,
// the last point stops the envelope, the sustain point holds it while the key is down; otherwise
// the value runs in a straight line to the next point.
void StepEnvelope(XmChannel& channel, XmEnvelopeState& envelope, const EnvelopeShape& shape, uint8_t flag)
{
    channel.flags |= flag;
    if (envelope.point < shape.count && envelope.tick == shape.points[envelope.point].tick) {
        if ((shape.type & XmEnvelope_Loop) && envelope.point == shape.loopEnd) {
            envelope.point = shape.loopStart;
            envelope.tick = shape.points[envelope.point].tick;
        }
        const XmEnvelopePoint& point = shape.points[envelope.point];
        if (envelope.point >= shape.count - 1) {
            envelope.value = point.value;
            envelope.stopped = 1;
            return;
        }
        if ((shape.type & XmEnvelope_Sustain) && envelope.point == shape.sustain && !channel.keyOff) {
            envelope.value = point.value;
            return;
        }
        envelope.delta = EnvelopeDelta(shape, envelope.point);
        envelope.fixed = point.value << 16;
        envelope.point += 1;
    } else {
        envelope.fixed = std::clamp(envelope.fixed + envelope.delta, 0, 64 << 16);
    }
    envelope.value = envelope.fixed >> 16;
    envelope.tick += 1;
}

// The envelopes and the fade-out, once per tick.
void StepEnvelopes(XmModule* module, XmChannel& channel)
{
    const XmInstrument* instrument = PlayingInstrument(module, channel);
    if ((instrument->volumeType & XmEnvelope_On) && !channel.volumeEnvelope.stopped)
        StepEnvelope(channel, channel.volumeEnvelope, VolumeShape(instrument), XmUpdate_Volume);
    if ((instrument->panningType & XmEnvelope_On) && !channel.panningEnvelope.stopped)
        StepEnvelope(channel, channel.panningEnvelope, PanningShape(instrument), XmUpdate_Panning);
    if (channel.keyOff) {
        channel.fadeOutVolume = std::max(0, channel.fadeOutVolume - instrument->fadeOut);
        channel.flags |= XmUpdate_Volume;
    }
}

// Lxx: puts the volume envelope at tick t.
void SetEnvelopePosition(XmModule* module, XmChannel& channel, int t)
{
    const XmInstrument* instrument = PlayingInstrument(module, channel);
    if (!(instrument->volumeType & XmEnvelope_On))
        return;
    EnvelopeShape shape = VolumeShape(instrument);
    XmEnvelopeState& envelope = channel.volumeEnvelope;
    int i = 0;
    while (i < shape.count - 1 && shape.points[i + 1].tick < t)
        ++i;
    if (i >= shape.count - 1) {
        envelope.point = shape.count - 1;
        envelope.value = shape.points[shape.count - 1].value;
        envelope.fixed = envelope.value << 16;
        envelope.stopped = 1;
    } else {
        envelope.tick = t;
        envelope.delta = EnvelopeDelta(shape, i);
        envelope.point = i + 1;
        envelope.fixed = std::clamp((shape.points[i].value << 16) + (t - shape.points[i].tick) * envelope.delta, 0, 64 << 16);
        envelope.value = envelope.fixed >> 16;
        envelope.stopped = 0;
    }
    channel.flags |= XmUpdate_Volume;
}

// Waveform value at position p (-32 ... 31): 0 sine, 1 ramp, 2 square; 3 is a square for the
// vibrato and a sine for the tremolo.
int Waveform(int waveform, int p, bool tremolo)
{
    switch (waveform & 3) {
    case 1:
        return p >= 0 ? (p * 8) & 255 : 255 - ((p * 8) & 255);
    case 2:
        return 255;
    case 3:
        if (!tremolo)
            return 255;
        [[fallthrough]];
    default:
        return Sines().vibrato[p + 32];
    }
}

int AdvancePosition(int position, int speed)
{
    return ((position + 32 + speed) & 63) - 32;
}

void Vibrato(XmChannel& channel)
{
    int p = channel.vibratoPosition;
    int v = Waveform(channel.waveControl & 3, p, false);
    int offset = (channel.vibratoDepth * v >> 5) & ~3;
    channel.periodOffset = p >= 0 ? -offset : offset;
    channel.flags |= XmUpdate_Frequency;
}

void Tremolo(XmChannel& channel)
{
    int q = channel.tremoloPosition;
    int offset = channel.tremoloDepth * Waveform((channel.waveControl >> 4) & 3, q, true) >> 6;
    if (q >= 0)
        channel.volumeOffset = std::min(offset, 64 - channel.volume);
    else
        channel.volumeOffset = -std::min(offset, channel.volume);
    channel.tremoloPosition = AdvancePosition(q, channel.tremoloSpeed);
    channel.flags |= XmUpdate_Volume;
}

void Tremor(XmChannel& channel)
{
    channel.volumeOffset = channel.tremorCounter >= channel.tremorOn ? -channel.volume : 0;
    channel.tremorCounter += 1;
    if (channel.tremorCounter >= channel.tremorOn + channel.tremorOff)
        channel.tremorCounter = 0;
    channel.flags |= XmUpdate_Volume;
}

void AutoVibrato(XmModule* module, XmChannel& channel)
{
    const XmInstrument* instrument = PlayingInstrument(module, channel);
    channel.autoVibratoOffset = 0;
    if (instrument->vibratoDepth == 0)
        return;
    int a = channel.autoVibratoPosition;
    int v;
    switch (instrument->vibratoType) {
    case 0: v = Sines().autoVibrato[a]; break;
    case 1: v = a < 128 ? 64 : -64; break;
    case 2: v = (128 - ((a + 128) & 255)) >> 1; break;
    case 3: v = (128 - ((384 - a) & 255)) >> 1; break;
    default: v = 0; break; // not defined by the format: no vibrato
    }
    int d = instrument->vibratoDepth * v;
    if (instrument->vibratoSweep != 0) {
        d = d * channel.autoVibratoSweep / instrument->vibratoSweep;
        channel.autoVibratoSweep = std::min<int>(channel.autoVibratoSweep + 1, instrument->vibratoSweep);
    }
    channel.autoVibratoOffset = d >> 6;
    channel.autoVibratoPosition = (a + instrument->vibratoRate) & 255;
    channel.flags |= XmUpdate_Frequency;
}

// A tone portamento's target is the period of its row's note; without a note the slide goes on
// to the target it had.
void SetPortamentoTarget(XmChannel& channel)
{
    if (channel.cell.note != XmNote_None && channel.cell.note != XmNote_KeyOff)
        channel.tonePortamentoTarget = channel.notePeriod;
}

// The period of the semitone nearest to period, for the channel's finetune; a period exactly
// between two semitones keeps the lower one.
int SemitoneNote(const XmModule* module, const XmChannel& channel, int period)
{
    int best = 0, bestPeriod = period, distance = 1 << 30;
    for (int note = 0; note <= MaxRealNote; ++note) {
        int candidate = NotePeriod(module, note, channel.finetune);
        int d = std::abs(candidate - period);
        if (d < distance || (d == distance && candidate > bestPeriod))
            best = note, bestPeriod = candidate, distance = d;
    }
    return best;
}

int SemitonePeriod(const XmModule* module, const XmChannel& channel, int period)
{
    return NotePeriod(module, SemitoneNote(module, channel, period), channel.finetune);
}

void TonePortamento(XmModule* module, XmChannel& channel)
{
    int speed = channel.tonePortamentoSpeed * 4;
    if (channel.period < channel.tonePortamentoTarget)
        channel.period = std::min(channel.period + speed, channel.tonePortamentoTarget);
    else if (channel.period > channel.tonePortamentoTarget)
        channel.period = std::max(channel.period - speed, channel.tonePortamentoTarget);
    // With glissando the pitch heard moves in semitones while the slide goes on underneath.
    if (channel.glissando)
        channel.periodOffset = channel.period - SemitonePeriod(module, channel, channel.period);
    channel.flags |= XmUpdate_Frequency;
}

// Every volume command also ends what a tremolo or tremor left on the volume.
void SetVolume(XmChannel& channel, int volume)
{
    channel.volume = std::clamp(volume, 0, 64);
    channel.volumeOffset = 0;
    channel.flags |= XmUpdate_Volume;
}

void SetPanning(XmChannel& channel, int panning)
{
    channel.panning = std::clamp(panning, 0, 255);
    channel.flags |= XmUpdate_Panning;
}

void SetPeriod(XmChannel& channel, int period)
{
    channel.period = period;
    channel.periodOffset = 0;
    channel.flags |= XmUpdate_Frequency;
}

// 5xy, 6xy and Axy share one memory: x slides up, else y slides down.
void VolumeSlide(XmChannel& channel)
{
    int x = channel.volumeSlide >> 4, y = channel.volumeSlide & 15;
    SetVolume(channel, x ? channel.volume + x : channel.volume - y);
}

void Remember(uint8_t& memory, uint8_t parameter)
{
    if (parameter != 0)
        memory = parameter;
}

// [Row] -------------------------------------------------------------------------------------

bool IsTonePortamento(const XmCell& cell)
{
    return cell.effect == Effect_TonePortamento || cell.effect == Effect_TonePortamentoVolumeSlide ||
        cell.volume >= 0xF0;
}

void VolumeColumnRow(XmChannel& channel)
{
    uint8_t byte = channel.cell.volume;
    int lo = byte & 15;
    switch (byte >> 4) {
    case 1: case 2: case 3: case 4:
        SetVolume(channel, byte - 0x10);
        break;
    case 5:
        if (byte == 0x50)
            SetVolume(channel, 64);
        break;
    // 6x, 7x, Dx and Ex slide on the other ticks only.
    case 8: SetVolume(channel, channel.volume - lo); break;
    case 9: SetVolume(channel, channel.volume + lo); break;
    case 0xA:
        if (lo != 0)
            channel.vibratoSpeed = static_cast<uint8_t>(lo);
        break;
    case 0xC: SetPanning(channel, lo << 4); break;
    case 0xF:
        if (lo != 0)
            channel.tonePortamentoSpeed = static_cast<uint8_t>(lo << 4);
        SetPortamentoTarget(channel);
        channel.flags &= ~XmUpdate_Trigger;
        break;
    default:
        break;
    }
}

void VolumeColumnTick(XmModule* module, XmChannel& channel)
{
    uint8_t byte = channel.cell.volume;
    int lo = byte & 15;
    switch (byte >> 4) {
    case 6: SetVolume(channel, channel.volume - lo); break;
    case 7: SetVolume(channel, channel.volume + lo); break;
    case 0xB:
        if (lo != 0)
            channel.vibratoDepth = static_cast<uint8_t>(lo);
        Vibrato(channel);
        channel.vibratoPosition = AdvancePosition(channel.vibratoPosition, channel.vibratoSpeed);
        break;
    case 0xD: SetPanning(channel, channel.panning - lo); break;
    case 0xE: SetPanning(channel, channel.panning + lo); break;
    case 0xF: TonePortamento(module, channel); break;
    default: break;
    }
}

// Key-off: the envelopes leave their sustain and the fade-out starts. Without a volume envelope
// the volume drops to 0 at once; a later volume command is heard again unless the fade-out has
// run down.
void ReleaseKey(XmModule* module, XmChannel& channel)
{
    channel.keyOff = 1;
    if (!(PlayingInstrument(module, channel)->volumeType & XmEnvelope_On))
        SetVolume(channel, 0);
    channel.flags |= XmUpdate_Volume;
}

bool IsNoteDelay(const XmCell& cell)
{
    return cell.effect == Effect_Extended && (cell.parameter >> 4) == Extended_NoteDelay && (cell.parameter & 15) != 0;
}

// The note, instrument and volume column of the channel's cell: on the row's first tick, or on
// the tick a note delay names.
void StartCell(XmModule* module, XmChannel& channel)
{
    const XmCell& cell = channel.cell;
    const bool tonePortamento = IsTonePortamento(cell);
    // K00 beside a note cancels the note, its instrument and the key-off: FastTracker 2 plays on
    // what was sounding.
    const bool keyOffEffect = cell.effect == Effect_KeyOff && cell.parameter == 0;
    const bool noteByte = cell.note != XmNote_None && cell.note != XmNote_KeyOff;
    const bool hasNote = noteByte && !keyOffEffect;
    const bool hasInstrument = cell.instrument != 0 && !(noteByte && keyOffEffect);
    if (hasInstrument && !tonePortamento)
        channel.instrument = cell.instrument - 1;
    if (hasNote && !tonePortamento)
        channel.note = cell.note - 1;
    const XmSample* sample = SampleOf(module, channel);

    // FastTracker 2 plays no note whose real note falls outside C-0 ... A#9 (0 ... 118).
    const int realNote = cell.note - 1 + sample->relativeNote;
    if (hasNote && realNote >= 0 && realNote <= MaxRealNote) {
        // Each note that starts takes the sample's finetune, or E5x's on its own row; a tone
        // portamento's target keeps the finetune of the note that plays.
        if (!tonePortamento) {
            channel.finetune = sample->finetune;
            if (cell.effect == Effect_Extended && (cell.parameter >> 4) == Extended_Finetune)
                channel.finetune = static_cast<int8_t>(((cell.parameter & 15) << 4) - 128); // (x - 8) * 16
        }
        channel.notePeriod = NotePeriod(module, realNote, channel.finetune);
        if (!tonePortamento) {
            channel.realNote = realNote;
            channel.period = channel.notePeriod;
            channel.periodOffset = 0;
        }
        channel.flags |= XmUpdate_Trigger;
        if (!tonePortamento) {
            channel.currentSample = sample;
            channel.playingInstrument = channel.instrument;
        }
    }
    // An instrument byte takes the volume and panning of the sample that plays: the new note's,
    // or without one the sample already sounding (none before the channel's first note).
    if (hasInstrument)
        ResetChannel(channel, channel.currentSample);
    // Kxx releases the key on tick xx; K00 on the row, as the key-off note does, before the
    // volume column acts.
    if (cell.note == XmNote_KeyOff || (keyOffEffect && !noteByte))
        ReleaseKey(module, channel);
    if (cell.volume != 0)
        VolumeColumnRow(channel);
}

// The tick of EDx: the held-back cell starts. Without a note the channel's last note starts
// again; a key-off only restarts the envelopes. Of the volume column only a set volume counts.
void StartDelayedCell(XmModule* module, XmChannel& channel)
{
    const XmCell& cell = channel.cell;
    if (cell.note == XmNote_KeyOff) {
        SetEnvelopePosition(module, channel, 0);
        return;
    }
    if (cell.instrument != 0)
        channel.instrument = cell.instrument - 1;
    if (cell.note != XmNote_None)
        channel.note = cell.note - 1;
    const XmSample* sample = SampleOf(module, channel);
    if (cell.note != XmNote_None) {
        const int realNote = cell.note - 1 + sample->relativeNote;
        if (realNote < 0 || realNote > MaxRealNote)
            return;
        channel.finetune = sample->finetune;
        channel.realNote = realNote;
    }
    channel.notePeriod = NotePeriod(module, channel.realNote, channel.finetune);
    channel.period = channel.notePeriod;
    channel.periodOffset = 0;
    channel.currentSample = sample;
    channel.playingInstrument = channel.instrument;
    ResetWaveforms(channel);
    if (cell.instrument != 0) {
        // As on a row: the fresh envelopes take their first step on the tick the note starts.
        ResetChannel(channel, sample);
        StepEnvelopes(module, channel);
    } else {
        SetEnvelopePosition(module, channel, 0);
    }
    if (cell.volume >= 0x10 && cell.volume <= 0x50)
        SetVolume(channel, cell.volume - 0x10);
    channel.flags |= XmUpdate_Frequency | XmUpdate_Trigger | XmUpdate_Volume;
}

// 0xy on the ticks after the first: FastTracker 2 counts the ticks of a row down, so the step is
// (speed - tick) mod 3: 0 the period itself, 1 the note + x, 2 the note + y.
void Arpeggio(XmModule* module, XmChannel& channel)
{
    const uint8_t parameter = channel.cell.parameter;
    if (parameter == 0)
        return;
    // The first tick of a row repeated by a pattern delay plays the period itself too.
    const int phase = module->tick == 0 ? 0 : ((module->speed - module->tick) % 3 + 3) % 3;
    const int semitones = phase == 1 ? parameter >> 4 : phase == 2 ? parameter & 15 : 0;
    // The added semitones count from the note nearest to the period (a slide may have left it
    // between two notes), as FastTracker 2 looks the note up again.
    if (phase == 0) {
        channel.periodOffset = 0;
    } else {
        const int note = std::min(SemitoneNote(module, channel, channel.period) + semitones, MaxRealNote + 1);
        channel.periodOffset = channel.period - NotePeriod(module, note, channel.finetune);
    }
    channel.flags |= XmUpdate_Frequency;
}

// E9x and Rxy: the sample starts again and so do the envelopes and the fade-out (the key is
// down again). The volume stays what it is, unless the row names an instrument: then its sample
// starts with its volume and panning, and the volume column acts again as on the row.
void Retrigger(XmModule* module, XmChannel& channel)
{
    if (channel.currentSample == nullptr)
        return; // no note has played on the channel yet
    const XmSample* sample = SampleOf(module, channel);
    const bool instrument = channel.cell.instrument != 0;
    ResetChannel(channel, instrument ? sample : nullptr);
    if (instrument && channel.cell.volume != 0)
        VolumeColumnRow(channel);
    channel.currentSample = sample;
    channel.playingInstrument = channel.instrument;
    StepEnvelopes(module, channel);
    channel.flags |= XmUpdate_Trigger | XmUpdate_Volume | XmUpdate_Frequency;
}

void EffectRow(XmModule* module, XmChannel& channel, bool continued)
{
    const uint8_t parameter = channel.cell.parameter;
    const int x = parameter >> 4, y = parameter & 15;
    switch (channel.cell.effect) {
    case Effect_Arpeggio:
        // A running arpeggio plays the note itself on the row's first tick.
        if (channel.cell.parameter != 0 && continued) {
            channel.periodOffset = 0;
            channel.flags |= XmUpdate_Frequency;
        }
        break;
    case Effect_TonePortamento:
        Remember(channel.tonePortamentoSpeed, parameter);
        SetPortamentoTarget(channel);
        channel.flags &= ~(XmUpdate_Trigger | XmUpdate_Frequency);
        break;
    case Effect_TonePortamentoVolumeSlide:
        SetPortamentoTarget(channel);
        channel.flags &= ~(XmUpdate_Trigger | XmUpdate_Frequency);
        break;
    case Effect_SetPanning: SetPanning(channel, parameter); break;
    case Effect_SampleOffset:
        // The offset belongs to this row's note only (and without a note the memory stays as it
        // is); one at or past the playing end plays nothing.
        if (channel.flags & XmUpdate_Trigger) {
            Remember(channel.sampleOffset, parameter);
            channel.pendingOffset = static_cast<uint32_t>(channel.sampleOffset) << 8;
        }
        break;
    case Effect_PositionJump:
        module->nextOrder = parameter >= module->songLength ? 0 : parameter;
        module->nextRow = 0;
        break;
    case Effect_SetVolume: SetVolume(channel, parameter); break;
    case Effect_PatternBreak: {
        int row = x * 10 + y;
        module->nextRow = row > 63 ? 0 : row;
        if (module->nextOrder < 0) {
            int order = module->orderPosition + 1;
            module->nextOrder = order >= module->songLength ? 0 : order;
        }
        break;
    }
    case Effect_Extended:
        switch (x) {
        case Extended_FinePortamentoUp:
            Remember(channel.finePortamentoUp, static_cast<uint8_t>(y));
            SetPeriod(channel, channel.period - channel.finePortamentoUp * 4);
            break;
        case Extended_FinePortamentoDown:
            Remember(channel.finePortamentoDown, static_cast<uint8_t>(y));
            SetPeriod(channel, channel.period + channel.finePortamentoDown * 4);
            break;
        case Extended_Glissando: channel.glissando = y != 0; break;
        case Extended_Retrigger:
            // E90 on a row without a note starts the channel's note again.
            if (y == 0 && channel.cell.note == XmNote_None && channel.currentSample != nullptr) {
                channel.period = NotePeriod(module, channel.realNote, channel.finetune);
                channel.periodOffset = 0;
                channel.flags |= XmUpdate_Trigger | XmUpdate_Frequency;
            }
            break;
        case Extended_VibratoWaveform:
            channel.waveControl = static_cast<uint8_t>((channel.waveControl & 0xF0) | y);
            break;
        case Extended_PatternLoop:
            if (y == 0) {
                channel.loopRow = module->row;
            } else {
                channel.loopCount = channel.loopCount == 0 ? y : channel.loopCount - 1;
                if (channel.loopCount != 0)
                    module->nextRow = channel.loopRow;
            }
            break;
        case Extended_TremoloWaveform:
            channel.waveControl = static_cast<uint8_t>((channel.waveControl & 0x0F) | y << 4);
            break;
        case Extended_SetPanning: SetPanning(channel, y << 4); break;
        case Extended_FineVolumeUp:
            Remember(channel.fineVolumeUp, static_cast<uint8_t>(y));
            SetVolume(channel, channel.volume + channel.fineVolumeUp);
            break;
        case Extended_FineVolumeDown:
            Remember(channel.fineVolumeDown, static_cast<uint8_t>(y));
            SetVolume(channel, channel.volume - channel.fineVolumeDown);
            break;
        case Extended_PatternDelay:
            // Rows to repeat; a delay already running is not started again.
            if (!module->repeatingRow)
                module->patternDelay = y;
            break;
        default: break;
        }
        break;
    case Effect_SpeedTempo:
        if (parameter < 0x20)
            module->speed = parameter;
        else
            SetTempo(module, parameter);
        break;
    case Effect_GlobalVolume:
        module->globalVolume = std::min<int>(parameter, 64);
        channel.flags |= XmUpdate_Volume;
        break;
    case Effect_GlobalVolumeSlide: Remember(module->globalVolumeSlide, parameter); break;
    case Effect_EnvelopePosition: SetEnvelopePosition(module, channel, parameter); break;
    case Effect_PanningSlide: Remember(channel.panningSlide, parameter); break;
    case Effect_MultiRetrigger:
        if (parameter != 0) {
            channel.retriggerInterval = static_cast<uint8_t>(y);
            channel.retriggerVolume = static_cast<uint8_t>(x);
        }
        // Without a note and a volume column byte the first tick retriggers too.
        if (channel.retriggerInterval != 0 && channel.cell.note == XmNote_None && channel.cell.volume == 0 &&
            channel.currentSample != nullptr)
            Retrigger(module, channel);
        break;
    case Effect_Tremor:
        if (parameter != 0) {
            channel.tremorOn = static_cast<uint8_t>(x + 1);
            channel.tremorOff = static_cast<uint8_t>(y + 1);
        }
        Tremor(channel);
        break;
    case Effect_ExtraFine:
        if (x == 1) {
            Remember(channel.extraFineUp, static_cast<uint8_t>(y));
            SetPeriod(channel, channel.period - channel.extraFineUp);
        } else if (x == 2) {
            Remember(channel.extraFineDown, static_cast<uint8_t>(y));
            SetPeriod(channel, channel.period + channel.extraFineDown);
        }
        break;
    default:
        break;
    }
}

// [Ticks] -----------------------------------------------------------------------------------

// Rxy volume changes: 1-5 subtract 1, 2, 4, 8, 16; 6 times 2/3; 7 halves; 9-13 add 1, 2, 4, 8,
// 16; 14 times 3/2; 15 doubles; 0 and 8 change nothing.
int RetriggerVolume(int volume, int change)
{
    switch (change) {
    case 1: case 2: case 3: case 4: case 5: return volume - (1 << (change - 1));
    case 6: return volume * 2 / 3;
    case 7: return volume / 2;
    case 9: case 10: case 11: case 12: case 13: return volume + (1 << (change - 9));
    case 14: return volume * 3 / 2;
    case 15: return volume * 2;
    default: return volume;
    }
}

void EffectTick(XmModule* module, XmChannel& channel)
{
    const uint8_t parameter = channel.cell.parameter;
    const int x = parameter >> 4, y = parameter & 15;
    const int tick = module->tick;
    switch (channel.cell.effect) {
    case Effect_Arpeggio: Arpeggio(module, channel); break;
    case Effect_PortamentoUp:
        Remember(channel.portamentoUp, parameter);
        SetPeriod(channel, std::max(channel.period - channel.portamentoUp * 4, MinPortamentoPeriod));
        channel.periodOffset = 0;
        break;
    case Effect_PortamentoDown:
        Remember(channel.portamentoDown, parameter);
        SetPeriod(channel, channel.period + channel.portamentoDown * 4);
        channel.periodOffset = 0;
        break;
    case Effect_TonePortamento:
        channel.periodOffset = 0;
        TonePortamento(module, channel);
        break;
    case Effect_Vibrato:
        if (x)
            channel.vibratoSpeed = static_cast<uint8_t>(x);
        if (y)
            channel.vibratoDepth = static_cast<uint8_t>(y);
        Vibrato(channel);
        channel.vibratoPosition = AdvancePosition(channel.vibratoPosition, channel.vibratoSpeed);
        break;
    case Effect_TonePortamentoVolumeSlide:
        channel.periodOffset = 0;
        TonePortamento(module, channel);
        Remember(channel.volumeSlide, parameter);
        VolumeSlide(channel);
        break;
    case Effect_VibratoVolumeSlide:
        Vibrato(channel);
        channel.vibratoPosition = AdvancePosition(channel.vibratoPosition, channel.vibratoSpeed);
        Remember(channel.volumeSlide, parameter);
        VolumeSlide(channel);
        break;
    case Effect_Tremolo:
        if (x)
            channel.tremoloSpeed = static_cast<uint8_t>(x);
        if (y)
            channel.tremoloDepth = static_cast<uint8_t>(y);
        Tremolo(channel);
        break;
    case Effect_VolumeSlide:
        Remember(channel.volumeSlide, parameter);
        VolumeSlide(channel);
        break;
    case Effect_Extended:
        switch (x) {
        case Extended_Retrigger:
            if (y != 0 && tick % y == 0)
                Retrigger(module, channel);
            break;
        case Extended_NoteCut:
            if (tick == y)
                SetVolume(channel, 0);
            break;
        case Extended_NoteDelay:
            if (tick == y)
                StartDelayedCell(module, channel);
            break;
        default: break;
        }
        break;
    case Effect_GlobalVolumeSlide: {
        int gx = (module->globalVolumeSlide >> 4) & 15, gy = module->globalVolumeSlide & 15;
        module->globalVolume = gx ? std::min(module->globalVolume + gx, 64) : std::max(module->globalVolume - gy, 0);
        break;
    }
    case Effect_PanningSlide: {
        int px = channel.panningSlide >> 4, py = channel.panningSlide & 15;
        SetPanning(channel, px == 0 ? channel.panning - py : channel.panning + px);
        break;
    }
    case Effect_MultiRetrigger:
        if (channel.retriggerInterval != 0 && tick % channel.retriggerInterval == 0) {
            int change = channel.retriggerVolume;
            if (change != 0)
                SetVolume(channel, RetriggerVolume(channel.volume, change));
            Retrigger(module, channel);
        }
        break;
    case Effect_Tremor: Tremor(channel); break;
    case Effect_KeyOff:
        if (tick == parameter)
            ReleaseKey(module, channel);
        break;
    default:
        break;
    }
}

} // namespace

// [Voice] ---------------------------------------------------------------------------------------

int AmigaPeriod(int note, int finetune)
{
    int p = AmigaBase(note);
    if (finetune < 0 && note != 0)
        return p + (-finetune) * (AmigaBase(note - 1) - p) / 128;
    return p - finetune * (p - AmigaBase(note + 1)) / 128;
}

void UpdateVoice(XmModule* module, XmChannel& channel, const XmSample* sample)
{
    const int period = channel.period - channel.periodOffset - channel.autoVibratoOffset;
    if (period == 0)
        channel.flags &= ~XmUpdate_Frequency;

    if (channel.flags & XmUpdate_Trigger) {
        int index = channel.voice;
        if (module->voice[index].sample != nullptr) {
            // The old note fades out over the ramp on this slot while the new one starts on the
            // partner slot.
            int partner = index < static_cast<int>(XmMaxChannels) ? index + XmMaxChannels : index - XmMaxChannels;
            module->voice[partner] = module->voice[index];
            module->voice[index].targetLeft = 0;
            module->voice[index].targetRight = 0;
            index = partner;
            channel.voice = index;
        }
        XmVoice& voice = module->voice[index];
        // An empty sample, or an offset at or beyond the playing end, leaves the voice silent.
        bool plays = sample->data != nullptr && channel.pendingOffset < sample->loopStart + sample->loopLength;
        voice.sample = plays ? sample : nullptr;
        voice.startOffset = plays ? channel.pendingOffset : 0;
        voice.position = static_cast<int64_t>(voice.startOffset) << 32;
        voice.gainLeft = voice.gainRight = 0;
        voice.rampLeftover = 0;
        voice.rampToLeft = voice.rampToRight = 0;
        voice.channel = static_cast<uint8_t>(&channel - module->channel);
        channel.pendingOffset = 0;
    }
    XmVoice& voice = module->voice[channel.voice];

    // Volume: the product of volume, envelope, fade-out and global volume, 0.5 at full scale
    // (the byte form, 127 at full scale, is kept for inspection). The gains are computed every
    // tick, so that a global volume change reaches every channel at once.
    const int volume = std::clamp(channel.volume + channel.volumeOffset, 0, 64);
    const float level = static_cast<float>(volume) * static_cast<float>(channel.volumeEnvelope.value) *
        static_cast<float>(channel.fadeOutVolume) * static_cast<float>(module->globalVolume) *
        (0.5f / (64.0f * 64.0f * 65536.0f * 64.0f));
    voice.volume = static_cast<uint8_t>(std::min(255.0f, level * 255.0f));
    // Panning: the envelope swings the panning around its own value, as far as the nearer side
    // allows.
    int pan = channel.panning;
    pan += (channel.panningEnvelope.value - 32) * (128 - std::abs(pan - 128)) / 32;
    voice.panning = static_cast<uint8_t>(std::clamp(pan, 0, 255));
    // FastTracker 2's panning law: 0 is left, 255 right, and the two sides keep constant power,
    // sqrt((256 - p) / 256) on the left and sqrt(p / 256) on the right.
    voice.targetLeft = level * PanningLaw().gain[256 - voice.panning];
    voice.targetRight = level * PanningLaw().gain[voice.panning];

    if (channel.flags & XmUpdate_Frequency) {
        double frequency;
        if (IsLinear(module))
            frequency = 8363.0 * std::exp2((4608 - period) / 768.0);
        else
            frequency = period > 0 ? 14317056.0 / period : MaxFrequency;
        frequency = std::clamp(frequency, MinFrequency, MaxFrequency);
        voice.step = std::max<int64_t>(1, static_cast<int64_t>(frequency * 4294967296.0 / module->outputRate));
    }
}

// [Song] ----------------------------------------------------------------------------------------

void SetTempo(XmModule* module, int bpm)
{
    module->tempo = std::max(bpm, 1);
    float samples = 1000.0f / (static_cast<float>(module->tempo) * 0.4f) * static_cast<float>(module->outputRate) * 0.001f;
    module->samplesPerTick = std::max(1u, static_cast<uint32_t>(samples));
}

void ProcessRow(XmModule* module)
{
    module->nextRow = -1;
    module->nextOrder = -1;
    const XmPattern& pattern = module->patterns[module->orders[module->orderPosition]];
    const XmCell* row = pattern.cells + static_cast<size_t>(module->row) * module->channels;
    for (unsigned c = 0; c < module->channels; ++c) {
        XmChannel& channel = module->channel[c];
        channel.cell = row[c];
        const XmCell& cell = channel.cell;
        // The volume a tremolo or tremor left stays until a volume command or an instrument
        // sets the volume again.
        // The pitch of a vibrato or an arpeggio that has ended falls back to the period; other
        // offsets (glissando) stay until an effect or a note changes them.
        const bool wasVibrato = channel.previousEffect == Effect_Vibrato || channel.previousEffect == Effect_VibratoVolumeSlide ||
            (channel.previousEffect == Effect_Arpeggio && channel.previousParameter != 0);
        const bool isVibrato = cell.effect == Effect_Vibrato || cell.effect == Effect_VibratoVolumeSlide ||
            (cell.effect == Effect_Arpeggio && cell.parameter != 0);
        if (wasVibrato && !isVibrato)
            channel.periodOffset = 0;
        const bool wasArpeggio = channel.previousEffect == Effect_Arpeggio && channel.previousParameter != 0;
        channel.previousEffect = cell.effect;
        channel.previousParameter = cell.parameter;
        channel.flags = XmUpdate_Frequency | XmUpdate_Volume;

        // EDx (x > 0) holds the whole cell (note, instrument, volume column) back to tick x;
        // until then the old note plays on.
        if (!IsNoteDelay(cell))
            StartCell(module, channel);
        StepEnvelopes(module, channel);
        EffectRow(module, channel, wasArpeggio);
        AutoVibrato(module, channel);
        UpdateVoice(module, channel, SampleOf(module, channel));
    }
}

void ProcessTickEffects(XmModule* module)
{
    for (unsigned c = 0; c < module->channels; ++c) {
        XmChannel& channel = module->channel[c];
        channel.flags = 0;
        const XmSample* sample = SampleOf(module, channel);
        StepEnvelopes(module, channel);
        VolumeColumnTick(module, channel);
        EffectTick(module, channel);
        AutoVibrato(module, channel);
        UpdateVoice(module, channel, sample);
    }
}

void OnTick(XmModule* module)
{
    if (module->tick == 0 && !module->repeatingRow) {
        if (module->nextOrder >= 0) {
            if (module->nextOrder <= module->orderPosition)
                module->songLoops += 1;
            module->orderPosition = module->nextOrder;
        }
        if (module->nextRow >= 0)
            module->row = module->nextRow;
        if (module->orderPosition >= module->songLength)
            module->orderPosition = 0;
        // A break into a shorter pattern starts it at its first row.
        const XmPattern& pattern = module->patterns[module->orders[module->orderPosition]];
        if (module->row >= static_cast<int>(pattern.rows))
            module->row = 0;
        ProcessRow(module);
        if (module->nextRow < 0) {
            module->nextRow = module->row + 1;
            if (module->nextRow >= static_cast<int>(pattern.rows)) {
                int order = module->orderPosition + 1;
                if (module->nextOrder < 0)
                    module->nextOrder = order >= module->songLength ? module->restartPosition : order;
                module->nextRow = 0;
            }
        }
    } else {
        ProcessTickEffects(module);
    }
    // A pattern delay plays the row's ticks again, the first one as a running tick.
    module->tick += 1;
    if (module->tick >= module->speed) {
        module->tick = 0;
        module->repeatingRow = module->patternDelay > 0;
        if (module->patternDelay > 0)
            module->patternDelay -= 1;
    }
}

void ResetPlayback(XmModule* module, unsigned rate, unsigned startOrder)
{
    module->outputRate = rate;
    module->rampLength = std::max(1u, rate * 128 / 44100);
    module->speed = module->defaultSpeed;
    module->globalVolume = module->defaultGlobalVolume;
    module->globalVolumeSlide = 0;
    module->nextOrder = -1;
    module->nextRow = -1;
    module->row = 0;
    module->orderPosition = startOrder < module->songLength ? static_cast<int>(startOrder) : 0;
    module->samplesLeft = 0;
    module->tick = 0;
    module->patternDelay = 0;
    module->repeatingRow = 0;
    module->songLoops = 0;
    SetTempo(module, module->defaultTempo);
    std::memset(module->channel, 0, sizeof module->channel);
    std::memset(module->voice, 0, sizeof module->voice);
    for (unsigned c = 0; c < XmMaxChannels; ++c) {
        module->channel[c].voice = static_cast<int32_t>(c);
        module->channel[c].instrument = -1; // none until an instrument byte names one
        module->channel[c].playingInstrument = -1;
        module->voice[c].channel = static_cast<uint8_t>(c);
        module->voice[c + XmMaxChannels].channel = static_cast<uint8_t>(c);
    }
}

} // namespace Kestrivane::Core::XmPlayer

// XM module player: the plain records of a loaded module and of its playback.
//
// Every record here is allocated zero-filled and freed by the function that owns it
// (XmPlayer::FreeModule for a module and everything it holds). The records hold no classes:
// zero bytes are a valid, silent state for all of them.
//
// Threads: while a module plays on the output (XmPlayer::StartModule), its playback state, its
// channels and its voices belong to the mixer thread; the caller's thread touches the module
// again only after XmPlayer::StopModule. An offline render (XmPlayer::BeginRender and
// XmPlayer::Render) runs on the caller's thread alone.
#pragma once

#include <cstdint>

namespace Kestrivane::Core {

// Limits of the format and of this player, in one place.
enum : unsigned {
    XmMaxChannels = 32,        // FastTracker 2's limit; channel i mixes on voice i or i + 32
    XmMaxVoices = 64,          // two voices per channel: a new note fades the old one out
    XmMaxOrders = 256,         // entries of the order table
    XmMaxPatterns = 256,       // pattern numbers are bytes
    XmMaxPatternRows = 256,    // FastTracker 2 edits 1 to 256 rows
    XmMaxInstruments = 128,    // instrument bytes 1 to 128
    XmMaxSamples = 16,         // samples per instrument
    XmNoteCount = 96,          // C-0 to B-7: the note-to-sample map has one entry per note
    XmEnvelopePoints = 12,     // points per envelope
    XmSamplePadding = 8,       // values kept behind a sample's end for the interpolation
    XmMaxSampleLength = 1u << 28, // samples; longer ones are cut (no module needs 256 M samples)
};

// Pattern cell bytes: note 1-96 is C-0 to B-7.
enum : uint8_t {
    XmNote_None = 0,
    XmNote_KeyOff = 255, // the file's note 97
};

// Sample loop modes; the values are those the sample type byte leads to.
enum XmLoopMode : uint8_t {
    XmLoopMode_None = 1,
    XmLoopMode_Forward = 2,
    XmLoopMode_PingPong = 4,
};

// Envelope type bits of the instrument header.
enum : uint8_t {
    XmEnvelope_On = 1 << 0,
    XmEnvelope_Sustain = 1 << 1,
    XmEnvelope_Loop = 1 << 2,
};

// Channel update flags: what UpdateVoice carries over to the mixer voice on this tick.
enum : uint8_t {
    XmUpdate_None = 0,
    XmUpdate_Frequency = 1 << 0, // the step follows the period
    XmUpdate_Volume = 1 << 1,    // the targets follow volume, envelope, fade-out and global volume
    XmUpdate_Panning = 1 << 2,   // the targets follow panning and the panning envelope
    XmUpdate_Trigger = 1 << 3,   // a new note: the voice takes the sample from its start offset
};

// Five file callbacks through which modules are read; installed all together.
struct XmFileCallbacks {
    // The file's handle, or null when it cannot be opened.
    void* (*open)(const char* name);
    void (*close)(void* handle);
    // Copies up to count bytes to buffer; returns how many arrived (fewer at the end).
    unsigned (*read)(void* buffer, unsigned count, void* handle);
    // origin: 0 from the start, 1 from the current position, 2 from the end. A position past the
    // end is taken as the end.
    void (*seek)(void* handle, long offset, int origin);
    long (*tell)(void* handle);
};

struct XmSample {
    int16_t* data; // length + XmSamplePadding values (owned); null for an empty sample
    float* mixData; // the values as floats, a ping-pong loop laid out forward then backward (owned)
    uint32_t length;     // in samples
    uint32_t loopStart;  // in samples; loopStart + loopLength <= length
    uint32_t loopLength; // in samples, at least 1; without a loop it covers the whole sample
    uint8_t volume;      // 0-64
    int8_t finetune;     // -128..127, 1/128 semitone
    uint8_t panning;     // 0 left ... 255 right
    uint8_t bits;        // 8 or 16 as stored; 16 after loading
    XmLoopMode loopMode;
    int8_t relativeNote; // semitones added to the played note
};

struct XmEnvelopePoint {
    uint16_t tick;
    uint16_t value; // as stored (0-64 as FastTracker 2 writes it); its low byte is read, signed
};

struct XmInstrument {
    uint16_t sampleCount;
    XmSample* samples[XmMaxSamples]; // slots past sampleCount refer to the shared empty sample
    uint8_t noteSample[XmNoteCount]; // the sample of each note; 16 and above: none
    XmEnvelopePoint volumeEnvelope[XmEnvelopePoints];
    XmEnvelopePoint panningEnvelope[XmEnvelopePoints];
    // The setting bytes of the instrument header, in file order.
    uint8_t volumePoints;  // 0-12
    uint8_t panningPoints; // 0-12
    uint8_t volumeSustain;
    uint8_t volumeLoopStart;
    uint8_t volumeLoopEnd;
    uint8_t panningSustain;
    uint8_t panningLoopStart;
    uint8_t panningLoopEnd;
    uint8_t volumeType;  // XmEnvelope_* bits
    uint8_t panningType; // XmEnvelope_* bits
    uint8_t vibratoType; // 0 sine, 1 square, 2 ramp down, 3 ramp up
    uint8_t vibratoSweep;
    uint8_t vibratoDepth;
    uint8_t vibratoRate;
    uint16_t fadeOut; // doubled at load: subtracted from 65,536 per tick after key-off
};

// One pattern cell as stored: note, instrument, volume byte, effect type, effect parameter.
struct XmCell {
    uint8_t note;       // 1-96, XmNote_KeyOff or XmNote_None
    uint8_t instrument; // 1-128, 0 none
    uint8_t volume;
    uint8_t effect;
    uint8_t parameter;
};

struct XmPattern {
    uint32_t rows;
    XmCell* cells; // channels * rows cells in row order (owned)
};

struct XmEnvelopeState {
    int32_t tick;   // ticks since the envelope (re)started; 65,535 just before its first step
    int32_t point;  // index of the point the envelope runs to
    int32_t fixed;  // value in 16.16 as it runs (may leave 0 ... 64 with odd point values)
    int32_t level;  // the value used this tick, 16.16, 0 ... 64
    int32_t value;  // level >> 16, for inspection
    int32_t delta;  // per tick in 16.16
};

// A mixer voice: a sample playing at a step with ramped stereo gains.
struct XmVoice {
    const XmSample* sample; // null: silent
    uint32_t startOffset;
    int64_t position;  // 32.32 fixed point, in samples
    int64_t step;      // 32.32 per output sample, at least 1
    uint8_t channel;   // the sequencer channel the voice plays for
    uint8_t volume;    // 0-255 as last set
    uint8_t panning;   // 0 left ... 255 right
    float level;       // 0 ... 1: volume, envelope, fade-out and global volume as last set
    float targetLeft, targetRight;   // gains the voice moves to (0 ... 1)
    float gainLeft, gainRight;       // gains now
    float rampLeft, rampRight;       // added per output sample during a ramp
    float rampToLeft, rampToRight;   // the targets the running ramp heads to
    uint32_t rampLeftover;           // output samples of the ramp still to go
};

// One sequencer channel, in FastTracker 2's terms: the volume and period an effect leaves
// (volume, period) and what is heard this tick (outVolume, outPeriod and the final values after
// envelopes, fade-out and auto-vibrato).
struct XmChannel {
    XmCell cell;           // the cell read on the row's first tick
    uint8_t effect, parameter; // the row's effect, which the other ticks run
    uint8_t volumeColumn;  // the row's volume column byte
    uint8_t note;          // 1-based note last started (0: none yet)
    int32_t instrument;    // 0-based instrument of the last instrument byte, -1 before the first
    const XmInstrument* playing; // the instrument of the note that sounds: envelopes, fade-out
    const XmSample* sample;      // the sample of the note that sounds (null before the first)
    int8_t relativeNote;
    int8_t finetune;       // -128 ... 127: the sample's, or E5x's
    uint8_t defaultVolume, defaultPanning; // the sample's, taken when its note starts
    int32_t voice;         // index of its current mixer voice
    uint8_t flags;         // XmUpdate_* bits for the mixer voice, cleared once handed over
    uint32_t triggers;     // notes started on the channel so far (for inspection)
    int32_t volume;        // 0-64
    int32_t outVolume;     // 0-64: the volume with tremolo or tremor
    int32_t panning;       // 0-255
    int32_t finalPanning;  // with the panning envelope
    float finalVolume;     // 0 ... 1: out volume, envelope, fade-out and global volume
    uint16_t period;       // the period slides and portamentos move (16-bit as in FastTracker 2)
    uint16_t outPeriod;    // with arpeggio, vibrato or glissando
    uint16_t finalPeriod;  // with the auto-vibrato
    uint16_t targetPeriod; // of the tone portamento
    uint8_t portamentoDirection; // 0 none, 1 towards higher periods (or arrived), 2 lower
    uint16_t tonePortamentoSpeed; // period units per tick
    uint8_t glissando;     // E3x: tone portamento moves in whole semitones
    XmEnvelopeState volumeEnvelope;
    XmEnvelopeState panningEnvelope;
    uint8_t keyOff;        // the key is released: no sustain, the fade-out runs
    int32_t fadeOutVolume; // 65,536 down to 0 after key-off
    int32_t fadeOutSpeed;  // the instrument's fade-out, taken when its envelopes restart
    uint8_t autoVibratoPosition;
    uint16_t autoVibratoAmplitude; // depth << 8 once the sweep is done
    uint16_t autoVibratoSweep;     // amplitude added per tick during the sweep
    // Effect memories.
    uint8_t portamentoUp, portamentoDown;
    uint8_t finePortamentoUp, finePortamentoDown;
    uint8_t extraFineUp, extraFineDown;
    uint8_t volumeSlide, fineVolumeUp, fineVolumeDown, panningSlide, globalVolumeSlide;
    uint8_t sampleOffset;
    uint8_t retriggerInterval, retriggerVolume, retriggerCounter;
    uint32_t startOffset;  // where the next triggered note starts in its sample (9xx)
    uint8_t vibratoPosition, vibratoSpeed, vibratoDepth; // position 0-255, speed 4 per step
    uint8_t tremoloPosition, tremoloSpeed, tremoloDepth;
    uint8_t waveControl; // low nibble vibrato, high nibble tremolo: bits 0-1 waveform, bit 2 keep
    uint8_t tremorPosition;  // bit 7 on, bits 0-6 ticks left in the phase
    uint8_t tremorParameter; // memory of Txy
    int32_t loopRow, loopCount;
};

struct XmModule {
    XmPattern* patterns; // patternSlots entries (owned)
    XmInstrument** instruments; // instrumentCount entries (owned)
    uint16_t songLength, restartPosition, channels, instrumentCount, flags;
    uint16_t defaultSpeed, defaultTempo;
    uint8_t orders[XmMaxOrders];
    uint32_t patternsUsed; // highest pattern number of the played orders, plus 1
    uint32_t patternSlots;
    uint8_t defaultGlobalVolume; // 64

    // Playback state.
    uint32_t outputRate;
    uint32_t rampLength; // output samples a volume change takes
    int32_t tick, speed, tempo, row, orderPosition;
    int32_t patternDelay; // times the current row's ticks are still to repeat (EEx)
    uint8_t repeatingRow; // the ticks running now repeat the row
    int32_t nextRow, nextOrder; // -1 when none is pending
    int32_t globalVolume;
    uint8_t globalVolumeSlide; // memory of Hxy
    uint32_t samplesPerTick, samplesLeft;
    uint32_t songLoops; // times the song went back to an earlier or the same order
    uint32_t channelMask; // bit i set: channel i is mixed (all set unless a caller mutes some)
    uint8_t noRamp; // volume changes and new notes take effect at once (FastTracker 2's checks)
    void (*tickFunction)(XmModule* module);
    XmChannel channel[XmMaxChannels];
    XmVoice voice[XmMaxVoices];
};

} // namespace Kestrivane::Core

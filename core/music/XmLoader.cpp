// XM module player: reading a module file into an XmModule.
//
// Sections:
//   [Callbacks]  the installed file callbacks and the memory file
//   [Reader]     little-endian reads that remember a short read
//   [Patterns]   packed pattern cells
//   [Samples]    instrument headers, sample headers and delta-coded sample data
//   [Module]     ParseModule, LoadModule, FreeModule
//
// File layout (little-endian): "Extended Module: " at 0; at 60 the header size (counted from 60),
// song length, restart position, channels, stored patterns, instruments, flags, speed, tempo and
// the 256-byte order table. The patterns follow at 60 + header size, then the instruments, each
// with its sample headers and then its sample data.
//
// Every count, size and index read from the file is checked against the format's limits and the
// bytes the file really holds: a damaged module fails to load, or keeps what is valid (a sample
// cut short by the end of the file plays the part that is there).
#include "core/music/XmInternal.h"
#include "core/music/XmPlayer.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace Kestrivane::Core::XmPlayer {

// [Callbacks] ---------------------------------------------------------------------------------

namespace {

XmFileCallbacks gFile = {};

// A module held in memory, read through the same callbacks as a file.
struct MemoryFile {
    const uint8_t* data;
    long size;
    long position;
};

unsigned MemoryRead(void* buffer, unsigned count, void* handle)
{
    auto* file = static_cast<MemoryFile*>(handle);
    long left = file->size - file->position;
    unsigned got = left <= 0 ? 0 : static_cast<unsigned>(std::min<long>(left, count));
    if (got != 0)
        std::memcpy(buffer, file->data + file->position, got);
    file->position += got;
    return got;
}

void MemorySeek(void* handle, long offset, int origin)
{
    auto* file = static_cast<MemoryFile*>(handle);
    long base = origin == 0 ? 0 : origin == 1 ? file->position : origin == 2 ? file->size : -1;
    if (base < 0)
        return;
    long position = base + offset;
    file->position = std::clamp(position, 0L, file->size);
}

long MemoryTell(void* handle)
{
    return static_cast<MemoryFile*>(handle)->position;
}

const XmFileCallbacks MemoryCallbacks = {nullptr, nullptr, MemoryRead, MemorySeek, MemoryTell};

// [Reader] ------------------------------------------------------------------------------------

struct Reader {
    const XmFileCallbacks& file;
    void* handle;
    long size;
    bool shortRead; // set by a read that did not deliver every byte; stays set
    XmLoadReport report;
    bool sampleCut; // a sample's data runs past the end of the file

    // Records why the load gives no module; false, for the caller to return.
    template <typename... Args>
    bool Refuse(const char* format, Args... args)
    {
        std::snprintf(report.refusal, sizeof report.refusal, format, args...);
        return false;
    }
    // Records where the file ended, the first time.
    template <typename... Args>
    void Ended(const char* format, Args... args)
    {
        if (report.ending[0] == 0)
            std::snprintf(report.ending, sizeof report.ending, format, args...);
    }

    void Bytes(void* buffer, unsigned count)
    {
        unsigned got = file.read(buffer, count, handle);
        if (got < count) {
            std::memset(static_cast<uint8_t*>(buffer) + got, 0, count - got);
            shortRead = true;
        }
    }
    uint8_t U8()
    {
        uint8_t b = 0;
        Bytes(&b, 1);
        return b;
    }
    uint16_t U16()
    {
        uint8_t b[2];
        Bytes(b, 2);
        return static_cast<uint16_t>(b[0] | b[1] << 8);
    }
    uint32_t U32()
    {
        uint8_t b[4];
        Bytes(b, 4);
        return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    long Tell() { return file.tell(handle); }
    long Left() { return std::max(0L, size - Tell()); }
    // False when position lies beyond the end of the file.
    bool Seek(long position)
    {
        if (position < 0 || position > size)
            return false;
        file.seek(handle, position, 0);
        return true;
    }
};

// The shared stand-ins for missing samples and for instrument numbers beyond the module's.
XmSample gEmptySample = {};

// The instrument stand-in has FastTracker 2's values for an instrument that was never set up: its
// standard volume and panning envelopes (switched off, as they start there), fade-out 0x80 (kept
// doubled, as the loader keeps every fade-out) and no auto-vibrato. Every sample is the silent
// empty one.
XmInstrument MakeEmptyInstrument()
{
    XmInstrument instrument = {};
    for (XmSample*& sample : instrument.samples)
        sample = &gEmptySample;
    constexpr XmEnvelopePoint StandardVolume[] = {{0, 48}, {4, 64}, {8, 44}, {14, 8}, {24, 22}, {32, 8}};
    constexpr XmEnvelopePoint StandardPanning[] = {{0, 32}, {10, 40}, {30, 24}, {50, 32}, {60, 32}, {70, 32}};
    std::copy(std::begin(StandardVolume), std::end(StandardVolume), instrument.volumeEnvelope);
    std::copy(std::begin(StandardPanning), std::end(StandardPanning), instrument.panningEnvelope);
    instrument.volumePoints = instrument.panningPoints = 6;
    instrument.volumeSustain = instrument.panningSustain = 2;
    instrument.volumeLoopStart = instrument.panningLoopStart = 3;
    instrument.volumeLoopEnd = instrument.panningLoopEnd = 5;
    instrument.fadeOut = 0x80 * 2;
    return instrument;
}

XmInstrument gEmptyInstrument = MakeEmptyInstrument();

template <typename T>
T* Allocate(size_t count)
{
    return static_cast<T*>(std::calloc(count, sizeof(T)));
}

// [Patterns] ----------------------------------------------------------------------------------

// Unpacks cellCount cells from packed bytes. Each cell starts with a byte b: with bit 7 set, bits
// 0-4 say which of note, instrument, volume, effect and parameter follow; otherwise b is the note
// and the four others follow. Cells that the data does not reach stay empty.
void UnpackCells(const uint8_t* packed, unsigned size, XmCell* cells, unsigned cellCount)
{
    unsigned at = 0;
    for (unsigned i = 0; i < cellCount && at < size; ++i) {
        uint8_t fields[5] = {};
        uint8_t b = packed[at++];
        unsigned mask = 0x1F;
        if (b & 0x80)
            mask = b & 0x1F;
        else
            fields[0] = b;
        for (unsigned f = (b & 0x80) ? 0 : 1; f < 5; ++f) {
            if (!(mask & (1u << f)))
                continue;
            if (at >= size)
                return; // a cell cut off by the end of the data is dropped
            fields[f] = packed[at++];
        }
        XmCell& cell = cells[i];
        // 97 is key-off; notes above it are not defined and count as no note.
        cell.note = fields[0] == 97 ? uint8_t(XmNote_KeyOff) : fields[0] > 97 ? uint8_t(XmNote_None) : fields[0];
        cell.instrument = fields[1] > XmMaxInstruments ? 0 : fields[1];
        cell.volume = fields[2];
        cell.effect = fields[3];
        cell.parameter = fields[4];
    }
}

// "its 7 instruments are missing" and the like, for a file that ends before instrument first.
void NameMissing(char* out, size_t size, unsigned first, unsigned count)
{
    const unsigned missing = count > first ? count - first : 0;
    if (missing == 0)
        std::snprintf(out, size, "it has no instruments to miss");
    else if (first == 0)
        std::snprintf(out, size, "its %u instrument%s missing and play%s silently", missing,
            missing == 1 ? " is" : "s are", missing == 1 ? "s" : "");
    else
        std::snprintf(out, size, "its last %u instrument%s missing and play%s silently", missing,
            missing == 1 ? " is" : "s are", missing == 1 ? "s" : "");
}

// Stored patterns that the file ends before (or inside) keep what was read of them; the rest of
// the patterns play empty rows, as missing ones do.
bool ReadPatterns(Reader& in, XmModule* module, unsigned stored)
{
    const unsigned channels = module->channels;
    for (unsigned p = 0; p < module->patternSlots; ++p) {
        XmPattern& pattern = module->patterns[p];
        long start = in.Tell();
        uint32_t headerLength = 0;
        uint16_t rows = 0, packedSize = 0;
        if (p < stored && !in.shortRead) {
            headerLength = in.U32();
            in.U8(); // packing type, always 0
            rows = in.U16();
            packedSize = in.U16();
            if (in.shortRead) {
                char missing[80];
                NameMissing(missing, sizeof missing, 0, module->instrumentCount);
                in.Ended("ends inside the header of pattern %u: %s", p, missing);
            }
        }
        if (p >= stored || in.shortRead) {
            // An order that names a pattern the file does not hold plays 64 empty rows.
            pattern.rows = 64;
            pattern.cells = Allocate<XmCell>(channels * 64);
            if (pattern.cells == nullptr)
                return in.Refuse("out of memory for pattern %u", p);
            continue;
        }
        if (rows > XmMaxPatternRows)
            return in.Refuse("pattern %u declares %u rows, above %u", p, unsigned(rows), unsigned(XmMaxPatternRows));
        // A pattern that declares no rows plays as an empty one of 64, as a missing one does.
        if (rows == 0)
            rows = 64;
        // Some trackers write longer pattern headers; FastTracker 2 skips what it does not know.
        if (headerLength > 9 && !in.Seek(start + static_cast<long>(headerLength)))
            return in.Refuse("the header of pattern %u claims %u bytes, past the end of the file", p, headerLength);
        pattern.rows = rows;
        pattern.cells = Allocate<XmCell>(channels * rows);
        if (pattern.cells == nullptr)
            return in.Refuse("out of memory for pattern %u", p);
        if (packedSize == 0)
            continue;
        auto* packed = Allocate<uint8_t>(packedSize);
        if (packed == nullptr)
            return in.Refuse("out of memory for pattern %u", p);
        in.Bytes(packed, packedSize);
        UnpackCells(packed, packedSize, pattern.cells, channels * rows);
        std::free(packed);
        if (in.shortRead) {
            char missing[80];
            NameMissing(missing, sizeof missing, 0, module->instrumentCount);
            in.Ended("ends inside pattern %u: %s", p, missing);
        }
    }
    return true;
}

// [Samples] -----------------------------------------------------------------------------------

// Keeps an envelope's counts and indices inside its 12 points; an envelope with fewer than 2
// points is off.
void CheckEnvelope(uint8_t& count, uint8_t& type, uint8_t& sustain, uint8_t& loopStart, uint8_t& loopEnd)
{
    count = std::min<uint8_t>(count, XmEnvelopePoints);
    if (count < 2) {
        type = 0;
        return;
    }
    if (sustain >= count)
        type &= ~XmEnvelope_Sustain;
    if (loopStart >= count || loopEnd >= count || loopStart > loopEnd)
        type &= ~XmEnvelope_Loop;
}

// Keeps the loop inside the sample: loop start + loop length is the playing end.
void CheckLoop(XmSample* sample)
{
    if (sample->loopMode != XmLoopMode_None && sample->loopStart < sample->length && sample->loopLength != 0) {
        sample->loopLength = std::min(sample->loopLength, sample->length - sample->loopStart);
        return;
    }
    sample->loopMode = XmLoopMode_None;
    sample->loopStart = 0;
    sample->loopLength = sample->length;
}

// Reads the delta-coded values of one sample: each value is the difference to the one before,
// summed in 16-bit arithmetic; 8-bit values are widened to 16 bits first.
void ReadSampleData(Reader& in, XmSample* sample, bool sixteenBits)
{
    const uint32_t length = sample->length;
    if (sixteenBits) {
        in.Bytes(sample->data, length * 2);
        uint16_t sum = 0;
        auto* bytes = reinterpret_cast<const uint8_t*>(sample->data);
        for (uint32_t i = 0; i < length; ++i) {
            sum = static_cast<uint16_t>(sum + (bytes[2 * i] | bytes[2 * i + 1] << 8));
            sample->data[i] = static_cast<int16_t>(sum);
        }
    } else {
        // The bytes land in the upper half of the buffer and are widened front to back.
        auto* bytes = reinterpret_cast<uint8_t*>(sample->data) + length;
        in.Bytes(bytes, length);
        uint8_t sum = 0;
        for (uint32_t i = 0; i < length; ++i) {
            sum = static_cast<uint8_t>(sum + bytes[i]);
            sample->data[i] = static_cast<int16_t>(static_cast<uint16_t>(sum << 8));
        }
    }
    // The value behind the playing end continues the loop, so that interpolation across the end
    // reads the value that really follows.
    uint32_t end = sample->loopStart + sample->loopLength;
    if (sample->loopMode == XmLoopMode_Forward)
        sample->data[end] = sample->data[sample->loopStart];
    else if (sample->loopMode == XmLoopMode_PingPong)
        sample->data[end] = sample->data[end - 1];
    else
        sample->data[end] = 0;
}

// The mixer reads floats (no conversion per output sample). A ping-pong loop is laid out
// forward and then backward, so that the mixer plays it as a forward loop of twice the length;
// as in FastTracker 2, the values at both turns play twice.
bool MakeMixData(XmSample* sample)
{
    const bool pingPong = sample->loopMode == XmLoopMode_PingPong;
    const size_t end = size_t(sample->loopStart) + sample->loopLength;
    const size_t played = pingPong ? end + sample->loopLength : sample->length;
    sample->mixData = Allocate<float>(played + XmSamplePadding);
    if (sample->mixData == nullptr)
        return false;
    for (size_t v = 0; v < sample->length + XmSamplePadding && v <= played; ++v)
        sample->mixData[v] = sample->data[v];
    if (pingPong) {
        for (size_t k = 0; k < sample->loopLength; ++k)
            sample->mixData[end + k] = sample->data[end - 1 - k];
        sample->mixData[played] = sample->data[sample->loopStart];
    }
    return true;
}

void FreeInstrument(XmInstrument* instrument)
{
    if (instrument == nullptr || instrument == &gEmptyInstrument)
        return;
    for (XmSample* sample : instrument->samples) {
        if (sample != nullptr && sample != &gEmptySample) {
            std::free(sample->data);
            std::free(sample->mixData);
            std::free(sample);
        }
    }
    std::free(instrument);
}

uint16_t Get16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// The points as stored: the sequencer reads each value's low byte, signed, as FastTracker 2 does.
void GetEnvelope(const uint8_t* bytes, XmEnvelopePoint* points)
{
    for (unsigned i = 0; i < XmEnvelopePoints; ++i) {
        points[i].tick = Get16(bytes + 4 * i);
        points[i].value = Get16(bytes + 4 * i + 2);
    }
}

// The instrument header as FastTracker 2 writes it; a header declared shorter leaves the fields
// past its end zero, as FastTracker 2 reads it.
constexpr unsigned InstrumentHeaderBytes = 263;

// Reads one instrument with its samples; null when its header is damaged.
XmInstrument* ReadInstrument(Reader& in, int index, SampleLoader loader)
{
    long start = in.Tell();
    uint8_t header[InstrumentHeaderBytes] = {};
    in.Bytes(header, 4);
    const uint32_t headerSize = header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
    if (headerSize > static_cast<uint32_t>(in.size)) {
        in.Refuse("instrument %d claims a header of %u bytes, more than the whole file", index + 1, headerSize);
        return nullptr;
    }
    // What the file holds of the header is read; bytes past its end read as 0, and the
    // instrument keeps what it has.
    const unsigned covered = std::clamp<uint32_t>(headerSize, 4, InstrumentHeaderBytes);
    in.Bytes(header + 4, covered - 4);
    const long next = std::min(in.size, start + std::max<long>(headerSize, 4));
    const uint16_t sampleCount = Get16(header + 27);
    if (sampleCount > XmMaxSamples) {
        in.Refuse("instrument %d has %u samples, above %u", index + 1, unsigned(sampleCount), unsigned(XmMaxSamples));
        return nullptr;
    }

    auto* instrument = Allocate<XmInstrument>(1);
    if (instrument == nullptr) {
        in.Refuse("out of memory for instrument %d", index + 1);
        return nullptr;
    }
    for (XmSample*& sample : instrument->samples)
        sample = &gEmptySample;
    instrument->sampleCount = sampleCount;
    if (sampleCount == 0) {
        in.Seek(next);
        return instrument;
    }

    // Offset 29 holds the sample header size (always 40), then the note map.
    std::memcpy(instrument->noteSample, header + 33, XmNoteCount);
    GetEnvelope(header + 129, instrument->volumeEnvelope);
    GetEnvelope(header + 177, instrument->panningEnvelope);
    uint8_t* fields[14] = {&instrument->volumePoints, &instrument->panningPoints, &instrument->volumeSustain,
        &instrument->volumeLoopStart, &instrument->volumeLoopEnd, &instrument->panningSustain,
        &instrument->panningLoopStart, &instrument->panningLoopEnd, &instrument->volumeType,
        &instrument->panningType, &instrument->vibratoType, &instrument->vibratoSweep,
        &instrument->vibratoDepth, &instrument->vibratoRate};
    for (unsigned f = 0; f < 14; ++f)
        *fields[f] = header[225 + f];
    instrument->fadeOut = static_cast<uint16_t>(Get16(header + 239) * 2);
    CheckEnvelope(instrument->volumePoints, instrument->volumeType, instrument->volumeSustain,
        instrument->volumeLoopStart, instrument->volumeLoopEnd);
    CheckEnvelope(instrument->panningPoints, instrument->panningType, instrument->panningSustain,
        instrument->panningLoopStart, instrument->panningLoopEnd);
    in.Seek(next);

    // The sample headers, then the data of each sample in the same order.
    bool sixteenBits[XmMaxSamples] = {};
    uint32_t storedBytes[XmMaxSamples] = {}; // what each sample's data takes in the file
    uint8_t skipped[23];
    for (unsigned s = 0; s < sampleCount; ++s) {
        auto* sample = Allocate<XmSample>(1);
        if (sample == nullptr) {
            FreeInstrument(instrument);
            in.Refuse("out of memory for instrument %d", index + 1);
            return nullptr;
        }
        instrument->samples[s] = sample;
        sample->length = storedBytes[s] = in.U32();
        sample->loopStart = in.U32();
        sample->loopLength = in.U32();
        sample->volume = std::min<uint8_t>(in.U8(), 64);
        sample->finetune = static_cast<int8_t>(in.U8());
        uint8_t type = in.U8();
        sample->panning = in.U8();
        sample->relativeNote = static_cast<int8_t>(in.U8());
        in.Bytes(skipped, sizeof skipped); // reserved byte and name
        sample->loopMode = (type & 2) ? XmLoopMode_PingPong : (type & 1) ? XmLoopMode_Forward : XmLoopMode_None;
        sixteenBits[s] = (type & 0x10) != 0;
        sample->bits = sixteenBits[s] ? 16 : 8;
        if (sixteenBits[s]) {
            sample->length /= 2;
            sample->loopStart /= 2;
            sample->loopLength /= 2;
        }
    }
    if (in.shortRead) {
        FreeInstrument(instrument);
        in.Refuse("the file ends inside the sample headers of instrument %d", index + 1);
        return nullptr;
    }
    for (unsigned s = 0; s < sampleCount; ++s) {
        XmSample* sample = instrument->samples[s];
        const unsigned width = sixteenBits[s] ? 2 : 1;
        // The next sample's data starts after all of this one's bytes, an odd one of a 16-bit
        // sample included.
        const long end = std::min(in.size, in.Tell() + static_cast<long>(storedBytes[s]));
        if (in.Tell() + static_cast<long>(storedBytes[s]) > in.size)
            in.sampleCut = true;
        // A sample longer than the rest of the file keeps the part that is there.
        sample->length = static_cast<uint32_t>(std::min<long>({sample->length, in.Left() / width, XmMaxSampleLength}));
        CheckLoop(sample);
        if (sample->length == 0) {
            in.Seek(end);
            continue;
        }
        sample->data = Allocate<int16_t>(size_t(sample->length) + XmSamplePadding);
        if (sample->data == nullptr) {
            FreeInstrument(instrument);
            in.Refuse("out of memory for sample %u of instrument %d", s + 1, index + 1);
            return nullptr;
        }
        if (loader != nullptr)
            loader(sample->data, sample->length * width, sample->bits, index, static_cast<int>(s));
        else
            ReadSampleData(in, sample, sixteenBits[s]);
        in.Seek(end);
        sample->bits = 16;
        if (!MakeMixData(sample)) {
            FreeInstrument(instrument);
            in.Refuse("out of memory for sample %u of instrument %d", s + 1, index + 1);
            return nullptr;
        }
    }
    return instrument;
}

} // namespace

// [Module] ------------------------------------------------------------------------------------

void SetFileCallbacks(void* (*open)(const char*), void (*close)(void*),
    unsigned (*read)(void*, unsigned, void*), void (*seek)(void*, long, int), long (*tell)(void*))
{
    if (open && close && read && seek && tell)
        gFile = {open, close, read, seek, tell};
    else
        gFile = {};
}

bool HasFileCallbacks()
{
    return gFile.open != nullptr;
}

namespace {

XmModule* Parse(Reader& in, SampleLoader loader)
{
    if (in.size < 80 || !in.Seek(0)) {
        in.Refuse("the file holds %ld bytes, fewer than an XM header's 80", in.size);
        return nullptr;
    }
    char magic[17];
    in.Bytes(magic, sizeof magic);
    if (std::memcmp(magic, "Extended Module: ", sizeof magic) != 0) {
        in.Refuse("it does not begin with \"Extended Module: \"");
        return nullptr;
    }

    auto* module = Allocate<XmModule>(1);
    if (module == nullptr) {
        in.Refuse("out of memory");
        return nullptr;
    }
    module->tickFunction = OnTick;
    module->defaultGlobalVolume = 64;

    in.Seek(60);
    uint32_t headerSize = in.U32();
    module->songLength = in.U16();
    module->restartPosition = in.U16();
    module->channels = in.U16();
    uint16_t stored = in.U16();
    module->instrumentCount = in.U16();
    module->flags = in.U16();
    module->defaultSpeed = in.U16();
    module->defaultTempo = in.U16();
    // The order table lies inside the header; bytes the header does not cover stay 0.
    unsigned orderBytes = headerSize < 20 ? 0 : std::min<unsigned>(headerSize - 20, XmMaxOrders);
    in.Bytes(module->orders, orderBytes);
    bool valid = false;
    if (in.shortRead)
        in.Refuse("the file ends inside its song header");
    else if (headerSize < 20)
        in.Refuse("its header size %u is below 20", headerSize);
    else if (module->songLength > XmMaxOrders)
        in.Refuse("its song length %u is above %u", unsigned(module->songLength), unsigned(XmMaxOrders));
    else if (module->channels < 1 || module->channels > XmMaxChannels)
        in.Refuse("its channel count %u is outside 1 to %u", unsigned(module->channels), unsigned(XmMaxChannels));
    else if (stored > XmMaxPatterns)
        in.Refuse("it stores %u patterns, above %u", unsigned(stored), unsigned(XmMaxPatterns));
    else if (!in.Seek(60 + static_cast<long>(headerSize)))
        in.Refuse("its header size %u runs past the end of the file", headerSize);
    else
        valid = true;
    if (!valid) {
        FreeModule(module);
        return nullptr;
    }
    // FastTracker 2's loader plays a song of length 0 as one of order 0.
    if (module->songLength == 0)
        module->songLength = 1;
    // No pattern byte can name an instrument past 128 (bytes above it mean none), so the ones
    // that follow are left unread; the module keeps the first 128.
    module->instrumentCount = std::min<uint16_t>(module->instrumentCount, XmMaxInstruments);
    if (module->restartPosition >= module->songLength)
        module->restartPosition = 0;

    for (unsigned i = 0; i < module->songLength; ++i)
        module->patternsUsed = std::max<uint32_t>(module->patternsUsed, module->orders[i] + 1u);
    module->patternSlots = std::max<uint32_t>(stored, module->patternsUsed);
    module->patterns = Allocate<XmPattern>(module->patternSlots);
    module->instruments = Allocate<XmInstrument*>(std::max<unsigned>(module->instrumentCount, 1));
    if (module->patterns == nullptr || module->instruments == nullptr) {
        in.Refuse("out of memory");
        FreeModule(module);
        return nullptr;
    }
    if (!ReadPatterns(in, module, stored)) {
        FreeModule(module);
        return nullptr;
    }
    char missing[80];
    for (unsigned i = 0; i < module->instrumentCount; ++i) {
        // A file that ends before its last instruments keeps the ones it holds.
        if (in.Left() == 0) {
            NameMissing(missing, sizeof missing, i, module->instrumentCount);
            if (i == 0)
                in.Ended("ends after its patterns: %s", missing);
            else
                in.Ended("ends after instrument %u: %s", i, missing);
            module->instruments[i] = &gEmptyInstrument;
            continue;
        }
        module->instruments[i] = ReadInstrument(in, static_cast<int>(i), loader);
        if (module->instruments[i] == nullptr) {
            FreeModule(module);
            return nullptr;
        }
        if (in.shortRead || in.sampleCut) {
            if (i + 1 < module->instrumentCount) {
                NameMissing(missing, sizeof missing, i + 1, module->instrumentCount);
                in.Ended("ends inside instrument %u, which keeps what is there; %s", i + 1, missing);
            } else {
                in.Ended("ends inside instrument %u, its last, which keeps what is there", i + 1);
            }
        }
    }
    module->channelMask = ~0u;
    return module;
}

} // namespace

XmModule* ParseModule(const XmFileCallbacks& file, void* handle, SampleLoader loader, XmLoadReport* report)
{
    if (report)
        *report = {};
    if (file.read == nullptr || file.seek == nullptr || file.tell == nullptr || handle == nullptr) {
        if (report)
            std::snprintf(report->refusal, sizeof report->refusal, "no file to read");
        return nullptr;
    }
    file.seek(handle, 0, 2);
    Reader in{file, handle, file.tell(handle), false, {}, false};
    XmModule* module = Parse(in, loader);
    if (report)
        *report = in.report;
    return module;
}

XmModule* LoadModule(const char* name, SampleLoader loader, XmLoadReport* report)
{
    if (report)
        *report = {};
    if (!HasFileCallbacks() || name == nullptr)
        return nullptr;
    void* handle = gFile.open(name);
    if (handle == nullptr)
        return nullptr;
    XmModule* module = ParseModule(gFile, handle, loader, report);
    gFile.close(handle);
    return module;
}

XmModule* LoadModuleFromMemory(const void* data, size_t size, XmLoadReport* report)
{
    if (report)
        *report = {};
    if (data == nullptr || size > 0x7FFFFFFF) {
        if (report)
            std::snprintf(report->refusal, sizeof report->refusal, data ? "the file is larger than 2 GB" : "no data");
        return nullptr;
    }
    MemoryFile file{static_cast<const uint8_t*>(data), static_cast<long>(size), 0};
    return ParseModule(MemoryCallbacks, &file, nullptr, report);
}

const XmInstrument* EmptyInstrument()
{
    return &gEmptyInstrument;
}

const XmSample* EmptySample()
{
    return &gEmptySample;
}

namespace {

bool (*gOutputStopper)(XmModule*) = nullptr;

} // namespace

void SetOutputStopper(bool (*stop)(XmModule* module))
{
    gOutputStopper = stop;
}

bool FreeModule(XmModule* module)
{
    if (module == nullptr)
        return false;
    if (gOutputStopper != nullptr)
        gOutputStopper(module);
    if (module->patterns != nullptr) {
        for (unsigned p = 0; p < module->patternSlots; ++p)
            std::free(module->patterns[p].cells);
        std::free(module->patterns);
    }
    if (module->instruments != nullptr) {
        for (unsigned i = 0; i < module->instrumentCount; ++i)
            FreeInstrument(module->instruments[i]);
        std::free(module->instruments);
    }
    std::free(module);
    return true;
}

} // namespace Kestrivane::Core::XmPlayer

// Makers of small RAR 2.0 archives for the reader's tests: a bit writer, a RAR 2.0 stream writer
// that emits explicit tokens (literals, matches of each kind, new tables, audio bytes), a greedy
// LZ packer on top of it, the RAR 2.0 encryption of packed data, and the archive's headers with
// their CRCs. What it writes is checked against unar in the tests, so the reader is not only
// tested against itself.
#pragma once

#include "core/base/RarUnpack.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace RarFixture {

using Bytes = std::vector<uint8_t>;
using Kestrivane::Core::RarAudioChannel;
using Kestrivane::Core::RarCipher;
using Kestrivane::Core::RarCrc32;

inline Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Most significant bit first, as the decoder reads.
class BitWriter {
public:
    void Put(unsigned value, unsigned bits)
    {
        for (unsigned i = bits; i-- > 0;) {
            if (mBits % 8 == 0)
                mBytes.push_back(0);
            if ((value >> i) & 1)
                mBytes.back() |= static_cast<uint8_t>(0x80 >> (mBits % 8));
            ++mBits;
        }
    }
    Bytes Finish() const { return mBytes; }

private:
    Bytes mBytes;
    unsigned mBits = 0;
};

// Canonical codes from code lengths, numbered as the decoder's tables expect.
struct Code {
    std::vector<uint8_t> lengths;
    std::vector<unsigned> codes;

    explicit Code(std::vector<uint8_t> l) : lengths(std::move(l)), codes(lengths.size())
    {
        unsigned count[16] = {};
        for (uint8_t length : lengths)
            ++count[length];
        count[0] = 0;
        unsigned next[16] = {};
        unsigned code = 0;
        for (unsigned bits = 1; bits < 16; ++bits) {
            code = (code + count[bits - 1]) << 1;
            next[bits] = code;
        }
        for (size_t i = 0; i < lengths.size(); ++i)
            if (lengths[i] != 0)
                codes[i] = next[lengths[i]]++;
    }
    void Emit(BitWriter& out, unsigned symbol) const { out.Put(codes[symbol], lengths[symbol]); }
};

// Table sets the writer can switch to. A: literals 9 bits, the other 42 main symbols 7 bits.
// B: literals 0 ... 127 8 bits, 128 ... 255 10 bits, the rest 7 bits (so a stream written for one
// set decodes to other bytes with the other).
enum TableSet { TableSet_A, TableSet_B };

inline std::vector<uint8_t> MainLengths(TableSet set)
{
    std::vector<uint8_t> lengths(298, 7);
    for (unsigned i = 0; i < 256; ++i)
        lengths[i] = set == TableSet_A ? 9 : (i < 128 ? 8 : 10);
    return lengths;
}

// The RAR 2.0 stream writer. It mirrors the decoder's history (recent distances, last match) so
// that every token means what the decoder will make of it.
class PackedWriter {
public:
    static constexpr uint8_t LengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    static constexpr uint8_t ShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
    static unsigned DistanceBits(unsigned d) { return d < 4 ? 0 : (d < 36 ? (d - 2) / 2 : 16); }
    static unsigned LengthBase(unsigned n)
    {
        unsigned base = 0;
        for (unsigned i = 0; i < n; ++i)
            base += 1u << LengthBits[i];
        return base;
    }
    static unsigned DistanceBase(unsigned n)
    {
        unsigned base = 0;
        for (unsigned i = 0; i < n; ++i)
            base += 1u << DistanceBits(i);
        return base;
    }
    static unsigned ShortBase(unsigned n)
    {
        unsigned base = 0;
        for (unsigned i = 0; i < n; ++i)
            base += 1u << ShortBits[i];
        return base;
    }

    // startTables: the member begins with its code lengths (every member that is not solid).
    explicit PackedWriter(bool startTables = true, TableSet set = TableSet_A)
        : mMain(MainLengths(set)), mDistance(std::vector<uint8_t>(48, 6)), mRepeat(std::vector<uint8_t>(28, 5)),
          mAudio(std::vector<uint8_t>(257, 9))
    {
        if (startTables)
            WriteTables(set);
    }

    // Code lengths for the LZ alphabets, the old lengths cleared.
    void WriteTables(TableSet set)
    {
        mMain = Code(MainLengths(set));
        mAudioMode = false;
        mOut.Put(0, 2);
        WriteLengths(mMain.lengths, mDistance.lengths, mRepeat.lengths);
    }
    void WriteAudioTables(unsigned channels)
    {
        mAudioMode = true;
        mChannels = channels;
        if (mChannel >= channels)
            mChannel = 0;
        mOut.Put(2, 2); // audio, old lengths cleared
        mOut.Put(channels - 1, 2);
        std::vector<uint8_t> all;
        for (unsigned c = 0; c < channels; ++c)
            all.insert(all.end(), mAudio.lengths.begin(), mAudio.lengths.end());
        WriteLengths(all, {}, {});
    }
    // The new-tables symbol of the current mode, then the tables.
    void NewTables(TableSet set)
    {
        EmitSwitch();
        WriteTables(set);
    }
    void NewAudioTables(unsigned channels)
    {
        EmitSwitch();
        WriteAudioTables(channels);
    }

    void Literal(uint8_t byte) { mMain.Emit(mOut, byte); }
    void Literals(const std::string& text)
    {
        for (char c : text)
            Literal(static_cast<uint8_t>(c));
    }
    // A new match (symbols 270 ... 297): length 3 ... 257 plus the decoder's distance bonus.
    void Match(unsigned length, unsigned distance)
    {
        const unsigned coded = length - (distance > 0x1FFF) - (distance > 0x3FFFF);
        unsigned n = 27;
        while (LengthBase(n) > coded - 3)
            --n;
        mMain.Emit(mOut, 270 + n);
        mOut.Put(coded - 3 - LengthBase(n), LengthBits[n]);
        unsigned d = 47;
        while (DistanceBase(d) > distance - 1)
            --d;
        mDistance.Emit(mOut, d);
        mOut.Put(distance - 1 - DistanceBase(d), DistanceBits(d));
        Remember(length, distance);
    }
    // Length 2 at distance 1 ... 256 (symbols 261 ... 268).
    void Short(unsigned distance)
    {
        unsigned n = 7;
        while (ShortBase(n) > distance - 1)
            --n;
        mMain.Emit(mOut, 261 + n);
        mOut.Put(distance - 1 - ShortBase(n), ShortBits[n]);
        Remember(2, distance);
    }
    // The last match again (symbol 256).
    void RepeatLast()
    {
        mMain.Emit(mOut, 256);
        Remember(mLastLength, mLastDistance);
    }
    // One of the four recent distances (k = 1: the latest), with a new length.
    void Recent(unsigned k, unsigned length)
    {
        const unsigned distance = mRecent[(mCounter - k) & 3];
        const unsigned coded = length - (distance > 256) - (distance > 0x1FFF) - (distance > 0x3FFFF);
        unsigned n = 27;
        while (LengthBase(n) > coded - 2)
            --n;
        mMain.Emit(mOut, 256 + k);
        mRepeat.Emit(mOut, n);
        mOut.Put(coded - 2 - LengthBase(n), LengthBits[n]);
        Remember(length, distance);
    }
    // One byte in audio mode, on the current channel.
    void Audio(uint8_t byte)
    {
        RarAudioChannel& channel = mAudioState[mChannel];
        const int predicted = channel.Predict(mChannelDelta);
        const int delta = (predicted - byte) & 0xFF;
        channel.Apply(predicted, delta, mChannelDelta);
        mAudio.Emit(mOut, static_cast<unsigned>(delta));
        if (++mChannel == mChannels)
            mChannel = 0;
    }
    void RawBits(unsigned value, unsigned bits) { mOut.Put(value, bits); }

    // The writer of the next solid member: this one's history, tables and audio state, with an
    // empty bit buffer (each member's packed data starts on a byte of its own).
    PackedWriter Continue() const
    {
        PackedWriter next = *this;
        next.mOut = BitWriter();
        return next;
    }

    Bytes Finish() const
    {
        Bytes bytes = mOut.Finish();
        // Room behind the last symbol, as the encoder leaves it: the decoder's peek of the next
        // symbol at the end of a member stays inside the data.
        bytes.resize(bytes.size() + 4, 0);
        return bytes;
    }

private:
    void EmitSwitch()
    {
        if (mAudioMode)
            mAudio.Emit(mOut, 256);
        else
            mMain.Emit(mOut, 269);
    }
    void Remember(unsigned length, unsigned distance)
    {
        mRecent[mCounter++ & 3] = distance;
        mLastLength = length;
        mLastDistance = distance;
    }
    // The code-length code gives all 19 symbols 5 bits; lengths go as symbols 0 ... 15.
    void WriteLengths(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const std::vector<uint8_t>& c)
    {
        const Code lengthCode(std::vector<uint8_t>(19, 5));
        for (unsigned i = 0; i < 19; ++i)
            mOut.Put(5, 4);
        for (const auto* part : {&a, &b, &c})
            for (uint8_t length : *part)
                lengthCode.Emit(mOut, length);
    }

    BitWriter mOut;
    Code mMain;
    Code mDistance;
    Code mRepeat;
    Code mAudio;
    unsigned mRecent[4] = {};
    unsigned mCounter = 0;
    unsigned mLastLength = 0;
    unsigned mLastDistance = 0;
    bool mAudioMode = false;
    unsigned mChannels = 1;
    unsigned mChannel = 0;
    int mChannelDelta = 0;
    RarAudioChannel mAudioState[4] = {};
};

// Greedy LZ over data; history holds the bytes of the members before (solid archives), whose
// matches the packer may use. Tables come first unless the member continues a solid stream.
inline Bytes Pack(const std::string& data, const std::string& history = {}, bool startTables = true)
{
    PackedWriter out(startTables);
    const std::string all = history + data;
    const size_t start = history.size();
    constexpr unsigned HashSize = 1 << 16;
    constexpr size_t MaxDistance = 0xFFFFF - 1;
    std::vector<int64_t> head(HashSize, -1);
    auto hash = [&](size_t i) {
        return (static_cast<uint8_t>(all[i]) * 0x9E37u ^ static_cast<uint8_t>(all[i + 1]) * 0x85EBu ^
                static_cast<uint8_t>(all[i + 2]) * 0xC2B2u) & (HashSize - 1);
    };
    for (size_t i = 0; i + 2 < start; ++i)
        head[hash(i)] = static_cast<int64_t>(i);
    size_t i = start;
    while (i < all.size()) {
        size_t best = 0;
        size_t distance = 0;
        if (i + 2 < all.size()) {
            const int64_t candidate = head[hash(i)];
            if (candidate >= 0 && i - static_cast<size_t>(candidate) <= MaxDistance) {
                size_t length = 0;
                while (i + length < all.size() && length < 257 && all[static_cast<size_t>(candidate) + length] == all[i + length])
                    ++length;
                best = length;
                distance = i - static_cast<size_t>(candidate);
            }
        }
        // Matches of 5 or more: far ones lose up to 2 to the distance bonus and stay valid.
        if (best >= 5) {
            out.Match(static_cast<unsigned>(best), static_cast<unsigned>(distance));
            for (size_t k = 0; k < best; ++k, ++i)
                if (i + 2 < all.size())
                    head[hash(i)] = static_cast<int64_t>(i);
        } else {
            out.Literal(static_cast<uint8_t>(all[i]));
            if (i + 2 < all.size())
                head[hash(i)] = static_cast<int64_t>(i);
            ++i;
        }
    }
    return out.Finish();
}

// Audio mode over channels interleaved bytes.
inline Bytes PackAudio(const std::string& data, unsigned channels)
{
    PackedWriter out(false);
    out.WriteAudioTables(channels);
    for (char c : data)
        out.Audio(static_cast<uint8_t>(c));
    return out.Finish();
}

// RAR 2.0 encryption of packed data: zero-padded to whole blocks.
inline Bytes Encrypt(Bytes data, const char* password)
{
    data.resize((data.size() + 15) / 16 * 16, 0);
    RarCipher cipher;
    cipher.RarCipherSetup(password);
    for (size_t i = 0; i < data.size(); i += 16)
        cipher.RarCipherEncrypt(data.data() + i);
    return data;
}

struct Entry {
    std::string name;
    std::string data;  // the unpacked bytes (their CRC goes into the header)
    Bytes packed;      // the bytes behind the header
    uint8_t method = 0x30;
    uint8_t version = 20;
    uint16_t flags = 0x8000;
    uint32_t attributes = 0x20;
    uint8_t host = 2;
    uint32_t unpackedSize = UINT32_MAX; // default: data.size()
    uint32_t highSizes = 0;             // with flag 0x100: the high words of both sizes
};

inline Entry Stored(const std::string& name, const std::string& data)
{
    Entry e;
    e.name = name;
    e.data = data;
    e.packed = ToBytes(data);
    return e;
}

inline Entry Packed(const std::string& name, const std::string& data, Bytes packed, uint16_t flags = 0x8000)
{
    Entry e;
    e.name = name;
    e.data = data;
    e.packed = std::move(packed);
    e.method = 0x33;
    e.flags = flags;
    return e;
}

inline Entry Folder(const std::string& name)
{
    Entry e;
    e.name = name;
    e.flags = 0x80E0;
    e.attributes = 0x10;
    return e;
}

inline void Put16(std::string& out, unsigned v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Header CRC: the low 16 bits of the CRC-32 from the type byte to the end of the header.
inline void SealHeader(std::string& header)
{
    const unsigned crc = RarCrc32(header.data() + 2, static_cast<unsigned>(header.size() - 2)) & 0xFFFF;
    header[0] = static_cast<char>(crc & 0xFF);
    header[1] = static_cast<char>(crc >> 8);
}

inline std::string FileHeader(const Entry& e)
{
    std::string h;
    Put16(h, 0);
    h += static_cast<char>(0x74);
    Put16(h, e.flags);
    const bool large = (e.flags & 0x100) != 0;
    Put16(h, static_cast<unsigned>(32 + (large ? 8 : 0) + e.name.size()));
    Put32(h, static_cast<uint32_t>(e.packed.size()));
    Put32(h, e.unpackedSize != UINT32_MAX ? e.unpackedSize : static_cast<uint32_t>(e.data.size()));
    h += static_cast<char>(e.host);
    Put32(h, RarCrc32(e.data.data(), static_cast<unsigned>(e.data.size())));
    Put32(h, 0x3B2C6000); // 2009-09-12 12:00
    h += static_cast<char>(e.version);
    h += static_cast<char>(e.method);
    Put16(h, static_cast<unsigned>(e.name.size()));
    Put32(h, e.attributes);
    if (large) {
        Put32(h, e.highSizes);
        Put32(h, e.highSizes);
    }
    h += e.name;
    SealHeader(h);
    return h;
}

// Marker, main header (mainFlags: 0x08 solid), then every entry with its data.
inline std::string MakeArchive(const std::vector<Entry>& entries, unsigned mainFlags = 0, bool alternativeMarker = false)
{
    std::string out = alternativeMarker ? std::string("Pirnox!") : std::string("Rar!\x1A\x07\x00", 7);
    std::string main;
    Put16(main, 0);
    main += static_cast<char>(0x73);
    Put16(main, mainFlags);
    Put16(main, 13);
    Put16(main, 0);
    Put32(main, 0);
    SealHeader(main);
    out += main;
    for (const Entry& e : entries) {
        out += FileHeader(e);
        out.append(e.packed.begin(), e.packed.end());
    }
    return out;
}

// The end-of-archive block that later versions write.
inline std::string EndBlock()
{
    std::string h;
    Put16(h, 0);
    h += static_cast<char>(0x7B);
    Put16(h, 0x4000);
    Put16(h, 7);
    SealHeader(h);
    return h;
}

} // namespace RarFixture

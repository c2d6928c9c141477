// RAR 2.x unpacking and decryption: the CRC-32 of the format, the RAR 2.0 block cipher and the
// RAR 2.0 decompressor (LZ77 over a 1 MB window with canonical Huffman codes, plus the multimedia
// mode with its adaptive delta predictor). Internal to the archive reader (Rar.cpp); the tests
// and the fuzz target reach it directly.
//
// Sections: [CRC-32] [Cipher] [Huffman tables] [Audio predictor] [Decoder]
#pragma once

#include <cstdint>

namespace Kestrivane::Core {

class Stream;

// ---------------------------------------------------------------------------------------------
// [CRC-32] The reflected polynomial 0xEDB88320, as zlib and PKZIP use it. The table serves the
// file checksums and the cipher's key schedule.

// Builds the table once; every other CRC function calls it, so callers never need to.
void RarCrcTableInit();
const uint32_t* RarCrcTable();
// crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF] for every byte: no inversion either side. The
// standard CRC-32 of a buffer is RarCrc32Update(0xFFFFFFFF, data, length) ^ 0xFFFFFFFF.
uint32_t RarCrc32Update(uint32_t crc, const void* data, unsigned length);
uint32_t RarCrc32(const void* data, unsigned length);

// ---------------------------------------------------------------------------------------------
// [Cipher] RAR 2.0 encryption: a 16-byte block cipher of 32 Feistel-like rounds over four 32-bit
// key words and a password-mixed 256-byte substitution table; after every block the key words
// are stirred with the CRC table entries of the ciphertext bytes, so it runs like a chained mode.
class RarCipher {
public:
    static constexpr unsigned BlockSize = 16;
    // The reader's password buffer holds at most 254 characters and a NUL.
    static constexpr unsigned MaxPassword = 254;

    RarCipher() = default;
    ~RarCipher() { Wipe(); }
    RarCipher(const RarCipher&) = delete;
    RarCipher& operator=(const RarCipher&) = delete;

    // Key words and substitution table from a password (NUL-terminated; characters beyond
    // MaxPassword are ignored). A null password counts as empty.
    void RarCipherSetup(const char* password);
    void RarCipherEncrypt(uint8_t block[BlockSize]);
    void RarCipherDecrypt(uint8_t block[BlockSize]);
    // Decrypts the whole blocks of length bytes in place; a tail shorter than a block is left.
    void DecryptBlocks(uint8_t* data, unsigned length);
    // Takes the keys and table of another cipher: one set up from a password once serves every
    // member encrypted with it (the set-up costs far more than a small member's decryption).
    void CopyKeyFrom(const RarCipher& prepared);
    // Clears keys and table (they are derived from the password).
    void Wipe();

private:
    // The 32 rounds, backwards for decryption.
    void Rounds(uint8_t block[BlockSize], bool backwards) const;
    void RarCipherUpdate(const uint8_t block[BlockSize]);
    uint32_t Substitute(uint32_t t) const;

    uint32_t mKey[4] = {};
    uint8_t mTable[256] = {};
};

// ---------------------------------------------------------------------------------------------
// [Huffman tables] One decoding table per alphabet: canonical codes of up to 15 bits, found by
// comparing the next 16 input bits with the left-aligned upper limit of each code length.
struct RarHuffman {
    static constexpr unsigned MaxSymbols = 298;
    unsigned count = 0;       // symbols of the alphabet
    unsigned limits[16] = {}; // left-aligned first code beyond length i, capped at 0xFFFF
    unsigned starts[16] = {}; // index into symbols of the first code of length i
    uint16_t symbols[MaxSymbols] = {};
};

// Builds table from count code lengths (0: symbol unused; lengths are taken modulo 16).
void RarBuildHuffman(const uint8_t* lengths, RarHuffman& table, unsigned count);

// ---------------------------------------------------------------------------------------------
// [Audio predictor] The multimedia mode codes each byte as the difference from a prediction
// made from the channel's last byte and its last four deltas, weighted by five adaptive weights
// (the fifth weighs the delta of the channel coded before). Every 32 bytes the weight whose
// change would have cut the summed error most moves one step, within -16 ... 16.
struct RarAudioChannel {
    int w1, w2, w3, w4, w5; // weights
    int d1, d2, d3, d4;     // recent deltas and their differences
    int lastDelta;
    unsigned err[11]; // summed errors: as predicted, and with each weight one step either way
    unsigned byteCount;
    int lastByte;

    // Starts the next byte: shifts the deltas and returns the predicted byte (0 ... 255).
    int Predict(int channelDelta);
    // Ends it with the coded difference (byte = predicted - delta): adapts the weights, sets
    // channelDelta, and returns the byte.
    uint8_t Apply(int predicted, int delta, int& channelDelta);
};

// ---------------------------------------------------------------------------------------------
// [Decoder] The state of one extraction: window, bit input, tables, history and audio state.
// Members of a solid archive are run through one RarDecoder in archive order; the state carries
// over while the members are flagged solid.
class RarDecoder {
public:
    static constexpr unsigned WindowSize = 0x100000;
    static constexpr unsigned WindowMask = WindowSize - 1;
    static constexpr unsigned InputSize = 8192;
    // Bytes behind the input buffer that peeks may touch; kept zero.
    static constexpr unsigned InputSlack = 64;

    // Code lengths: main 298, distances 48, repeat lengths 28, code lengths 19, audio 257.
    static constexpr unsigned MainCount = 298;
    static constexpr unsigned DistanceCount = 48;
    static constexpr unsigned RepeatCount = 28;
    static constexpr unsigned LengthCodeCount = 19;
    static constexpr unsigned AudioCount = 257;
    static constexpr unsigned MaxChannels = 4;

    // Inputs of one member, set before RarExpand or RarCopyStored.
    struct Member {
        Stream* source = nullptr;    // positioned at the member's packed data
        unsigned packedLeft = 0;     // packed bytes still to read
        unsigned unpackedSize = 0;   // bytes to produce
        bool solid = false;          // continues the previous member's state (flag 0x10)
        RarCipher* cipher = nullptr; // decrypts the packed data when set
        // unpackedSize bytes (rounded up to whole cipher blocks for an encrypted stored member,
        // which is decrypted in place); null: the bytes are not wanted
        uint8_t* output = nullptr;
    };

    RarDecoder() = default;
    ~RarDecoder();
    RarDecoder(const RarDecoder&) = delete;
    RarDecoder& operator=(const RarDecoder&) = delete;

    // Allocates the window; false when memory is short.
    bool Create();

    // Decompresses the member into the window, delivering its bytes to the output when wanted.
    // False for damaged data: input used up, a code-length repeat with nothing to repeat, or
    // fewer bytes than the unpacked size. The member's state stays usable for the next solid
    // member only after a true result.
    bool RarExpand(const Member& member);
    // Copies a stored member into the output, decrypting it there when a cipher is set; true
    // when all unpackedSize bytes were there.
    bool RarCopyStored(const Member& member);

    // Bytes delivered to the output by the last RarExpand or RarCopyStored.
    unsigned GetOutputCount() const { return mOutputCount; }

private:
    bool ExpandMember(const Member& member);
    int RarFillInput(uint8_t* buffer, unsigned length);
    void RarRefillBuffer(bool first);
    void RarResetState();
    bool RarLoadCodeLengths();
    unsigned RarDecodeSymbol(const RarHuffman& table);
    bool RarPeekTableSwitch();
    uint8_t RarAudioPredict(int delta);
    void Flush();

    // Bit input: the 16 bits from the current bit, most significant first.
    unsigned Peek16() const
    {
        const uint8_t* p = mInput + mInPos;
        return ((static_cast<unsigned>(p[0]) << 16 | p[1] << 8 | p[2]) >> (8 - mInBit)) & 0xFFFF;
    }
    void Consume(unsigned bits)
    {
        const unsigned total = mInBit + bits;
        mInPos += total >> 3;
        mInBit = total & 7;
    }
    unsigned ReadBits(unsigned bits)
    {
        const unsigned value = Peek16() >> (16 - bits);
        Consume(bits);
        return value;
    }
    // True once the decoder has consumed bits beyond the packed data.
    bool Exhausted() const { return mInPos > mInEnd || (mInPos == mInEnd && mInBit != 0); }
    // The input is low: refill, when there is packed data left to read.
    bool InputLow(unsigned margin) const { return mInPos + margin > mInEnd && mMember.packedLeft > 0; }

    uint8_t* mWindow = nullptr;
    uint64_t mDirty = 0; // bytes written into the window since it was last all zero
    unsigned mWritePos = 0;
    unsigned mFlushPos = 0;
    long long mRemaining = 0;

    uint8_t mInput[InputSize + InputSlack] = {};
    unsigned mInPos = 0;
    unsigned mInBit = 0;
    unsigned mInEnd = 0;

    RarHuffman mMain;
    RarHuffman mDistance;
    RarHuffman mRepeat;
    RarHuffman mLengthCodes;
    RarHuffman mAudio[MaxChannels];

    unsigned mRecent[4] = {};
    unsigned mRecentCounter = 0;
    unsigned mLastDistance = 0;
    unsigned mLastLength = 0;
    uint8_t mOldLengths[MaxChannels * AudioCount] = {};
    bool mAudioMode = false;
    unsigned mChannels = 1;
    unsigned mChannel = 0;
    int mChannelDelta = 0;
    RarAudioChannel mAudioState[MaxChannels] = {};

    Member mMember;
    unsigned mOutputCount = 0;
    bool mOverflow = false;
};

} // namespace Kestrivane::Core

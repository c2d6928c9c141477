/*
 * Implements RAR 2.x extraction in layers. A lazily built CRC-32 table serves both checksums and
 * the cipher's key schedule. RarCipher decrypts packed bytes as RarFillInput reads them.
 * RarBuildHuffman turns code lengths into the tables that RarDecodeSymbol walks, and RarDecoder
 * runs the member loop that writes literals, matches and audio bytes into a circular window and
 * flushes them into the caller's output. Call Create on a decoder before RarExpand. Solid members
 * must pass through the same decoder in archive order, because RarResetState keeps the window,
 * history and tables for a member flagged solid.
 */
#include "core/base/RarUnpack.h"

#include "core/base/Stream.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Kestrivane::Core {

// =============================================================================================
// [CRC-32]

namespace {

// Each entry is byte i run through eight shift-and-xor steps: the low bit decides whether the
// polynomial is folded in after the shift.
struct CrcTable {
    uint32_t entries[256];
    CrcTable()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            entries[i] = c;
        }
    }
};

// A function-local static is initialised once, on first call, and the language makes that
// initialisation thread-safe, so every entry point simply calls Crc().
const CrcTable& Crc()
{
    static const CrcTable table;
    return table;
}

// Little-endian read. The last byte is cast before its shift so that bit 31 is never shifted into
// a signed int.
uint32_t Get32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Only called with 11 and 17, so n is never 0, where x >> 32 would be undefined.
uint32_t Rotl(uint32_t x, unsigned n)
{
    return x << n | x >> (32 - n);
}

} // namespace

void RarCrcTableInit()
{
    Crc();
}

const uint32_t* RarCrcTable()
{
    return Crc().entries;
}

// Chaining calls with the returned value over consecutive pieces gives the same result as one call
// over the whole buffer.
uint32_t RarCrc32Update(uint32_t crc, const void* data, unsigned length)
{
    const uint32_t* table = Crc().entries;
    const auto* p = static_cast<const uint8_t*>(data);
    for (unsigned i = 0; i < length; ++i)
        crc = (crc >> 8) ^ table[(crc ^ p[i]) & 0xFF];
    return crc;
}

// An empty buffer yields 0, since the start value is inverted straight back.
uint32_t RarCrc32(const void* data, unsigned length)
{
    return RarCrc32Update(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
}

// =============================================================================================
// [Cipher]

namespace {

// The format's initial key words and substitution table of the RAR 2.0 encryption.
constexpr uint32_t InitialKey[4] = {0xD3A3B879u, 0x3F6D12F7u, 0x7515A235u, 0xA4E7F123u};

constexpr uint8_t InitialTable[256] = {
    215, 19,  149, 35,  73,  197, 192, 205, 249, 28,  16,  119, 48,  221, 2,   42,  //
    232, 1,   177, 233, 14,  88,  219, 25,  223, 195, 244, 90,  87,  239, 153, 137, //
    255, 199, 147, 70,  92,  66,  246, 13,  216, 40,  62,  29,  217, 230, 86,  6,   //
    71,  24,  171, 196, 101, 113, 218, 123, 93,  91,  163, 178, 202, 67,  44,  235, //
    107, 250, 75,  234, 49,  167, 125, 211, 83,  114, 157, 144, 32,  193, 143, 36,  //
    158, 124, 247, 187, 89,  214, 141, 47,  121, 228, 61,  130, 213, 194, 174, 251, //
    97,  110, 54,  229, 115, 57,  152, 94,  105, 243, 212, 55,  209, 245, 63,  11,  //
    164, 200, 31,  156, 81,  176, 227, 21,  76,  99,  139, 188, 127, 17,  248, 51,  //
    207, 120, 189, 210, 8,   226, 41,  72,  183, 203, 135, 165, 166, 60,  98,  7,   //
    122, 38,  155, 170, 69,  172, 252, 238, 39,  134, 59,  128, 236, 27,  240, 80,  //
    131, 3,   85,  206, 145, 79,  154, 142, 159, 220, 201, 133, 74,  64,  20,  129, //
    224, 185, 138, 103, 173, 182, 43,  34,  254, 82,  198, 151, 231, 180, 58,  10,  //
    118, 26,  102, 12,  50,  132, 22,  191, 136, 111, 162, 179, 45,  4,   148, 108, //
    161, 56,  78,  126, 242, 222, 15,  175, 146, 23,  33,  241, 181, 190, 77,  225, //
    0,   46,  169, 186, 68,  95,  237, 65,  53,  208, 253, 168, 9,   18,  100, 52,  //
    116, 184, 160, 96,  109, 37,  30,  106, 140, 104, 150, 5,   204, 117, 112, 84,  //
};

// Rounds takes the round key as n & 3, so each of the four key words is used eight times.
constexpr unsigned CipherRounds = 32;

// Clears memory that held key material; the volatile writes are not optimised away.
void SecureZero(void* data, size_t length)
{
    volatile auto* p = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        p[i] = 0;
}

} // namespace

// Each byte of t goes through the table on its own and stays in its position. For example, t =
// 0x00000001 gives mTable[1] in the low byte and mTable[0] in the three bytes above it.
uint32_t RarCipher::Substitute(uint32_t t) const
{
    return mTable[t & 0xFF] | static_cast<uint32_t>(mTable[(t >> 8) & 0xFF]) << 8 |
           static_cast<uint32_t>(mTable[(t >> 16) & 0xFF]) << 16 | static_cast<uint32_t>(mTable[t >> 24]) << 24;
}

void RarCipher::RarCipherSetup(const char* password)
{
    const uint32_t* crc = RarCrcTable();
    // The password in a zeroed buffer: an odd length mixes with a zero byte, and the final
    // encryption runs over whole blocks of the buffer.
    uint8_t buffer[256] = {};
    // The buffer is 256 bytes although at most 254 are copied. This leaves room for buffer[i + 1]
    // at an odd length and for the last 16-byte block read at i = 240.
    unsigned length = 0;
    if (password != nullptr)
        while (length < MaxPassword && password[length] != '\0') {
            buffer[length] = static_cast<uint8_t>(password[length]);
            ++length;
        }

    // Setup always starts from the fixed key words and table, so a second call replaces the
    // previous password's state rather than mixing into it.
    std::memcpy(mKey, InitialKey, sizeof(mKey));
    std::memcpy(mTable, InitialTable, sizeof(mTable));
    // Every pass j walks the password two bytes at a time; two CRC-derived indices select a run
    // of swaps in the table.
    for (unsigned j = 0; j < 256; ++j)
        for (unsigned i = 0; i < length; i += 2) {
            const unsigned n2 = crc[(buffer[i + 1] + j) & 0xFF] & 0xFF;
            // The index wraps through unsigned arithmetic and the mask, so buffer[i] - j stays in
            // 0 ... 255 even when j is larger.
            unsigned n1 = crc[(buffer[i] - j) & 0xFF] & 0xFF;
            // n1 steps up modulo 256 until it reaches n2, giving between 0 and 255 swaps. When the
            // two indices are equal, the pair changes nothing.
            for (unsigned k = 1; n1 != n2; n1 = (n1 + 1) & 0xFF, ++k) {
                const unsigned other = (n1 + i + k) & 0xFF;
                const uint8_t t = mTable[n1];
                mTable[n1] = mTable[other];
                mTable[other] = t;
            }
        }
    // The ciphertext is discarded. The point is the RarCipherUpdate after each block, which leaves
    // the key words stirred by the password. For example, a 20-byte password gives blocks at 0 and
    // 16, the second holding 4 password bytes and 12 zeros.
    for (unsigned i = 0; i < length; i += BlockSize)
        RarCipherEncrypt(buffer + i);
    SecureZero(buffer, sizeof(buffer));
}

void RarCipher::Rounds(uint8_t block[BlockSize], bool backwards) const
{
    uint32_t a = Get32(block) ^ mKey[0];
    uint32_t b = Get32(block + 4) ^ mKey[1];
    uint32_t c = Get32(block + 8) ^ mKey[2];
    uint32_t d = Get32(block + 12) ^ mKey[3];
    // The same round function both ways: only the order of the round keys differs.
    for (unsigned n = 0; n < CipherRounds; ++n) {
        // Encryption uses key words 0, 1, 2, 3, 0, ... Decryption starts at (31 & 3) = 3 and
        // counts down, which is the reverse order.
        const uint32_t key = mKey[(backwards ? CipherRounds - 1 - n : n) & 3];
        const uint32_t ta = a ^ Substitute((c + Rotl(d, 11)) ^ key);
        const uint32_t tb = b ^ Substitute((d ^ Rotl(c, 17)) + key);
        a = c;
        b = d;
        c = ta;
        d = tb;
    }
    // The halves are written swapped (c and d first). Together with the key whitening at both
    // ends, this swap lets the same rounds with reversed keys invert the encryption.
    Put32(block, c ^ mKey[0]);
    Put32(block + 4, d ^ mKey[1]);
    Put32(block + 8, a ^ mKey[2]);
    Put32(block + 12, b ^ mKey[3]);
}

void RarCipher::RarCipherEncrypt(uint8_t block[BlockSize])
{
    Rounds(block, false);
    RarCipherUpdate(block);
}

// The ciphertext is copied first because Rounds overwrites the block with plaintext. The key must
// be stirred with the ciphertext, as on the encrypt side, so blocks decrypt correctly only in
// their original order.
void RarCipher::RarCipherDecrypt(uint8_t block[BlockSize])
{
    uint8_t cipherText[BlockSize];
    std::memcpy(cipherText, block, BlockSize);
    Rounds(block, true);
    RarCipherUpdate(cipherText);
}

// Byte j of the block xors its CRC table entry into key word j & 3.
void RarCipher::RarCipherUpdate(const uint8_t block[BlockSize])
{
    const uint32_t* crc = RarCrcTable();
    for (unsigned i = 0; i < BlockSize; i += 4)
        for (unsigned k = 0; k < 4; ++k)
            mKey[k] ^= crc[block[i + k]];
}

// Writing i + BlockSize <= length, rather than i <= length - BlockSize, avoids unsigned
// wrap-around when length is under 16.
void RarCipher::DecryptBlocks(uint8_t* data, unsigned length)
{
    for (unsigned i = 0; i + BlockSize <= length; i += BlockSize)
        RarCipherDecrypt(data + i);
}

void RarCipher::CopyKeyFrom(const RarCipher& prepared)
{
    std::memcpy(mKey, prepared.mKey, sizeof(mKey));
    std::memcpy(mTable, prepared.mTable, sizeof(mTable));
}

void RarCipher::Wipe()
{
    SecureZero(mKey, sizeof(mKey));
    SecureZero(mTable, sizeof(mTable));
}

// =============================================================================================
// [Huffman tables]

void RarBuildHuffman(const uint8_t* lengths, RarHuffman& table, unsigned count)
{
    // Capped at the size of symbols, so the placement loop below cannot write past the array.
    if (count > RarHuffman::MaxSymbols)
        count = RarHuffman::MaxSymbols;
    // perLength is reset at index 0 afterwards, so unused symbols take no place in the code space.
    unsigned perLength[16] = {};
    for (unsigned i = 0; i < count; ++i)
        ++perLength[lengths[i] & 15];
    perLength[0] = 0;

    table.count = count;
    table.limits[0] = 0;
    table.starts[0] = 0;
    unsigned n = 0;
    unsigned placed[16] = {};
    for (unsigned i = 1; i < 16; ++i) {
        // n is the first canonical code of length i + 1. limits[i] is that code shifted to 16
        // bits, the first value past every code of length i. For lengths {1, 2, 2}, limits[1] =
        // 0x8000 and limits[2] = 0x10000, which is capped to 0xFFFF.
        n = 2 * (n + perLength[i]);
        const unsigned limit = n << (15 - i);
        table.limits[i] = limit > 0xFFFF ? 0xFFFF : limit;
        table.starts[i] = table.starts[i - 1] + perLength[i - 1];
        placed[i] = table.starts[i];
    }
    // Slots left unfilled, when fewer codes exist than count, decode as symbol 0.
    std::memset(table.symbols, 0, sizeof(table.symbols));
    // Symbols of one length are placed in ascending order, as canonical codes require.
    for (unsigned i = 0; i < count; ++i) {
        const unsigned length = lengths[i] & 15;
        if (length != 0)
            table.symbols[placed[length]++] = static_cast<uint16_t>(i);
    }
}

// =============================================================================================
// [Audio predictor]

int RarAudioChannel::Predict(int channelDelta)
{
    // byteCount counts only this channel's bytes, so the 32-byte adaptation in Apply runs per
    // channel.
    ++byteCount;
    d4 = d3;
    d3 = d2;
    d2 = lastDelta - d1;
    d1 = lastDelta;
    // The term 8 * lastByte and the shift by 3 make the weights work in eighths. With all weights
    // 0, the prediction is exactly lastByte. The mask wraps the result into a byte.
    return ((8 * lastByte + w1 * d1 + w2 * d2 + w3 * d3 + w4 * d4 + w5 * channelDelta) >> 3) & 0xFF;
}

uint8_t RarAudioChannel::Apply(int predicted, int delta, int& channelDelta)
{
    // ch may fall outside 0 ... 255. It wraps to a byte in the return value and in the delta
    // below.
    const int ch = predicted - delta;
    // delta is read as a signed byte and scaled by 8, the same units as the weighted terms.
    const int d = static_cast<int8_t>(delta) * 8;
    err[0] += std::abs(d);
    err[1] += std::abs(d - d1);
    err[2] += std::abs(d + d1);
    err[3] += std::abs(d - d2);
    err[4] += std::abs(d + d2);
    err[5] += std::abs(d - d3);
    err[6] += std::abs(d + d3);
    err[7] += std::abs(d - d4);
    err[8] += std::abs(d + d4);
    err[9] += std::abs(d - channelDelta);
    err[10] += std::abs(d + channelDelta);

    // The shared channelDelta carries this delta into the fifth term of the next channel's
    // prediction.
    channelDelta = lastDelta = static_cast<int8_t>(ch - lastByte);
    lastByte = ch;

    if ((byteCount & 0x1F) == 0) {
        unsigned best = 0;
        for (unsigned i = 1; i < 11; ++i)
            if (err[i] < err[best])
                best = i;
        std::memset(err, 0, sizeof(err));
        // Odd indices: the weight one step down erred least; even: one step up.
        int* weights[5] = {&w1, &w2, &w3, &w4, &w5};
        if (best != 0) {
            // An index maps to a weight and a direction. For example, best = 3 selects weights[1]
            // (w2), and since 3 is odd, w2 goes down by one. best = 0 means the weights as they
            // stood erred least, so nothing changes.
            int& w = *weights[(best - 1) / 2];
            if (best & 1) {
                if (w >= -16)
                    --w;
            } else if (w < 16) {
                ++w;
            }
        }
    }
    return static_cast<uint8_t>(ch);
}

// =============================================================================================
// [Decoder]

namespace {

// Match lengths: base and extra bits of the 28 length codes.
constexpr uint8_t LengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Distances: extra bits of the 48 distance codes; bases follow from them.
constexpr uint8_t DistanceBits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                      7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                      15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
// Short distances (symbols 261 ... 268), with a length of 2.
constexpr uint8_t ShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Each base is the previous base plus the span of the previous code's extra bits. For example,
// distance codes 4 and 5 carry one bit each, so distance[5] = 6 and distance[6] = 8.
struct Bases {
    unsigned length[28];
    unsigned distance[48];
    unsigned shortDistance[8];
    constexpr Bases() : length(), distance(), shortDistance()
    {
        for (unsigned i = 1; i < 28; ++i)
            length[i] = length[i - 1] + (1u << LengthBits[i - 1]);
        for (unsigned i = 1; i < 48; ++i)
            distance[i] = distance[i - 1] + (1u << DistanceBits[i - 1]);
        for (unsigned i = 1; i < 8; ++i)
            shortDistance[i] = shortDistance[i - 1] + (1u << ShortBits[i - 1]);
    }
};
// Built at compile time. The static_assert pins the last entry of each table.
constexpr Bases Base;
static_assert(Base.length[27] == 224 && Base.distance[47] == 983040 && Base.shortDistance[7] == 192);

// Symbols of the main alphabet.
constexpr unsigned SymbolRepeatLast = 256;    // the last match again; 257 ... 260: a recent distance
constexpr unsigned SymbolShortFirst = 261;    // 261 ... 268: short distance, length 2
constexpr unsigned SymbolNewTables = 269;     // new code lengths follow
constexpr unsigned SymbolMatchFirst = 270;    // 270 ... 297: length code of a new match
// Audio symbols 0 ... 255 are deltas, so the table switch is the first symbol after them.
constexpr unsigned AudioNewTables = 256;      // in the audio alphabets

// The flush keeps at least this many bytes free ahead of the write position, more than the
// longest match (224 + 31 + 3 + 3 = 261 bytes).
constexpr unsigned FlushMargin = 270;

} // namespace

// free accepts null, so destroying a decoder whose Create never ran or failed needs no check.
RarDecoder::~RarDecoder()
{
    std::free(mWindow);
}

// A second call re-zeroes the existing window instead of allocating again. mDirty is reset because
// the window is all zero once more.
bool RarDecoder::Create()
{
    // Zeroed pages straight from the system: only the pages a member writes are ever touched.
    if (mWindow == nullptr)
        mWindow = static_cast<uint8_t*>(std::calloc(WindowSize, 1));
    else
        std::memset(mWindow, 0, WindowSize);
    mDirty = 0;
    return mWindow != nullptr;
}

// Reads are capped at packedLeft, so no byte beyond this member's packed data is taken from the
// stream.
int RarDecoder::RarFillInput(uint8_t* buffer, unsigned length)
{
    if (mMember.source == nullptr)
        return 0;
    const unsigned wanted = length < mMember.packedLeft ? length : mMember.packedLeft;
    const unsigned read = wanted ? mMember.source->Read(buffer, wanted) : 0;
    // A short read means the file ends inside the member: nothing more will come.
    mMember.packedLeft = read < wanted ? 0 : mMember.packedLeft - read;
    // Only whole blocks of what arrived are decrypted.
    if (mMember.cipher != nullptr)
        mMember.cipher->DecryptBlocks(buffer, read);
    return static_cast<int>(read);
}

void RarDecoder::RarRefillBuffer(bool first)
{
    if (first) {
        mInPos = 0;
        mInEnd = static_cast<unsigned>(RarFillInput(mInput, InputSize));
    } else {
        if (mInPos > mInEnd)
            return; // already past the data: stays exhausted
        // Keep the unread bytes, read behind them in whole cipher blocks.
        const unsigned keep = mInEnd - mInPos;
        std::memmove(mInput, mInput + mInPos, keep);
        mInPos = 0;
        // Refills ask for a whole number of cipher blocks, so encrypted reads end on block
        // boundaries. For example, keep = 5 gives room = 8187 & ~15 = 8176.
        const unsigned room = (InputSize - keep) & ~(RarCipher::BlockSize - 1);
        mInEnd = keep + static_cast<unsigned>(RarFillInput(mInput + keep, room));
    }
    // Peek16 reads up to three bytes past mInPos, so the zeroed bytes after the data make any bits
    // read past its end come out as zeros.
    std::memset(mInput + mInEnd, 0, sizeof(mInput) - mInEnd < InputSlack ? sizeof(mInput) - mInEnd : InputSlack);
}

// The input position is reset for every member. A solid member keeps everything else.
void RarDecoder::RarResetState()
{
    mInPos = 0;
    mInBit = 0;
    mInEnd = 0;
    if (mMember.solid)
        return;
    std::memset(mAudioState, 0, sizeof(mAudioState));
    std::memset(mRecent, 0, sizeof(mRecent));
    mRecentCounter = 0;
    mLastDistance = 0;
    mLastLength = 0;
    mWritePos = 0;
    mFlushPos = 0;
    mChannel = 0;
    mChannelDelta = 0;
    std::memset(mOldLengths, 0, sizeof(mOldLengths));
    // Writes start at 0 after a clear, so only the first mDirty bytes can be non-zero.
    std::memset(mWindow, 0, mDirty < WindowSize ? static_cast<size_t>(mDirty) : WindowSize);
    mDirty = 0;
}

unsigned RarDecoder::RarDecodeSymbol(const RarHuffman& table)
{
    // The low bit is masked off so that v never exceeds 0xFFFE and always falls below a limit
    // capped at 0xFFFF.
    const unsigned v = Peek16() & 0xFFFE;
    // When no limit for lengths 1 ... 14 exceeds v, the code takes the full 15 bits.
    unsigned bits = 15;
    for (unsigned i = 1; i < 15; ++i)
        if (v < table.limits[i]) {
            bits = i;
            break;
        }
    Consume(bits);
    // Continuing the {1, 2, 2} example, v = 0xC000 gives bits = 2 and n = 1 + ((0xC000 - 0x8000)
    // >> 14) = 2, which is symbols[2], symbol 2.
    const unsigned n = table.starts[bits] + ((v - table.limits[bits - 1]) >> (16 - bits));
    // An index at or past count, which damaged lengths can produce, returns symbols[0] instead of
    // going beyond the alphabet.
    return n < table.count ? table.symbols[n] : table.symbols[0];
}

bool RarDecoder::RarLoadCodeLengths()
{
    if (InputLow(32))
        RarRefillBuffer(false);
    const unsigned head = Peek16();
    // Bit 15 selects audio mode. If bit 14 is clear, the old lengths are zeroed, so the deltas
    // below become plain lengths.
    mAudioMode = (head & 0x8000) != 0;
    if ((head & 0x4000) == 0)
        std::memset(mOldLengths, 0, sizeof(mOldLengths));
    Consume(2);
    unsigned size = MainCount + DistanceCount + RepeatCount;
    if (mAudioMode) {
        // Two bits hold the channel count minus one; for example, 3 means 4 channels.
        mChannels = ((head >> 12) & 3) + 1;
        // Keeps the rotating channel index valid when the channel count shrinks.
        if (mChannel >= mChannels)
            mChannel = 0;
        Consume(2);
        size = mChannels * AudioCount;
    }

    uint8_t codeLengths[LengthCodeCount];
    // Nineteen 4-bit lengths define the code that the following lengths are coded in.
    for (unsigned i = 0; i < LengthCodeCount; ++i)
        codeLengths[i] = static_cast<uint8_t>(ReadBits(4));
    RarBuildHuffman(codeLengths, mLengthCodes, LengthCodeCount);

    uint8_t lengths[MaxChannels * AudioCount];
    // The array is sized for the largest case, four audio tables of 257 entries, which is more
    // than 298 + 48 + 28.
    unsigned i = 0;
    while (i < size) {
        if (InputLow(8))
            RarRefillBuffer(false);
        if (Exhausted())
            return false;
        const unsigned s = RarDecodeSymbol(mLengthCodes);
        if (s < 16) {
            // A new length is the old length plus s, modulo 16. For example, old 14 with s = 5
            // gives 3.
            lengths[i] = static_cast<uint8_t>((s + mOldLengths[i]) & 15);
            ++i;
        } else if (s == 16) {
            // Repeats the length before: there is none at the start of the table.
            if (i == 0)
                return false;
            // Repeats the previous length 3 ... 6 times. The loop stops at size, so a run cannot
            // write past the table.
            unsigned n = ReadBits(2) + 3;
            for (; n > 0 && i < size; --n, ++i)
                lengths[i] = lengths[i - 1];
        } else {
            // Symbol 17 writes 3 ... 10 zeros and symbol 18 writes 11 ... 138.
            unsigned n = s == 17 ? ReadBits(3) + 3 : ReadBits(7) + 11;
            for (; n > 0 && i < size; --n, ++i)
                lengths[i] = 0;
        }
    }
    if (Exhausted())
        return false;

    if (mAudioMode) {
        for (unsigned c = 0; c < mChannels; ++c)
            RarBuildHuffman(lengths + c * AudioCount, mAudio[c], AudioCount);
    } else {
        RarBuildHuffman(lengths, mMain, MainCount);
        RarBuildHuffman(lengths + MainCount, mDistance, DistanceCount);
        RarBuildHuffman(lengths + MainCount + DistanceCount, mRepeat, RepeatCount);
    }
    // Only the first size entries become the base for the next table's deltas.
    std::memcpy(mOldLengths, lengths, size);
    return true;
}

// Decodes one symbol after a member's last byte. If it is a table switch, the new tables are
// loaded for the next solid member. With fewer than 5 bytes left, nothing is read.
bool RarDecoder::RarPeekTableSwitch()
{
    if (mInEnd < mInPos + 5)
        return true;
    if (mAudioMode) {
        if (RarDecodeSymbol(mAudio[mChannel]) == AudioNewTables)
            return RarLoadCodeLengths();
    } else if (RarDecodeSymbol(mMain) == SymbolNewTables) {
        return RarLoadCodeLengths();
    }
    return true;
}

// The predictor state is per channel, while mChannelDelta is shared across all channels.
uint8_t RarDecoder::RarAudioPredict(int delta)
{
    RarAudioChannel& channel = mAudioState[mChannel];
    return channel.Apply(channel.Predict(mChannelDelta), delta, mChannelDelta);
}

void RarDecoder::Flush()
{
    if (mMember.output != nullptr && mFlushPos != mWritePos) {
        // pending is taken modulo the window. For example, flush at 0xFFFF0 and write at 0x10 give
        // 0x20 bytes, copied as 0x10 from the end of the window and 0x10 from its start.
        unsigned pending = (mWritePos - mFlushPos) & WindowMask;
        const unsigned room = mMember.unpackedSize - mOutputCount;
        if (pending > room) {
            // More bytes than the member holds: damaged data. Deliver what fits and stop.
            pending = room;
            mOverflow = true;
            mRemaining = -1;
        }
        const unsigned first = WindowSize - mFlushPos < pending ? WindowSize - mFlushPos : pending;
        std::memcpy(mMember.output + mOutputCount, mWindow + mFlushPos, first);
        std::memcpy(mMember.output + mOutputCount + first, mWindow, pending - first);
        mOutputCount += pending;
    }
    // The flush position advances even without an output, so the margin test in the decode loop
    // still sees free space.
    mFlushPos = mWritePos;
}

bool RarDecoder::RarExpand(const Member& member)
{
    if (mWindow == nullptr)
        return false;
    // Set before decoding, so an early failure, such as bad tables, counts zero bytes as written.
    mRemaining = static_cast<long long>(member.unpackedSize) - 1;
    const bool decoded = ExpandMember(member);
    // Bytes the member wrote into the window, complete or not (a copy may overshoot: more is
    // only a larger clear later).
    const long long written = static_cast<long long>(member.unpackedSize) - 1 - mRemaining;
    // A match that runs past the end counts too. For example, a size of 100 ending at mRemaining =
    // -3 gives 102.
    if (written > 0)
        mDirty += static_cast<uint64_t>(written);
    return decoded;
}

bool RarDecoder::ExpandMember(const Member& member)
{
    mMember = member;
    mOutputCount = 0;
    mOverflow = false;
    RarResetState();
    RarRefillBuffer(true);
    // A solid member starts with the tables its predecessor left. Any other member starts with a
    // table block.
    if (!member.solid && !RarLoadCodeLengths())
        return false;

    mRemaining = static_cast<long long>(member.unpackedSize) - 1;
    while (mRemaining >= 0) {
        // Literal and audio writes increment without masking, so the position is wrapped here,
        // once per symbol.
        mWritePos &= WindowMask;
        if (InputLow(32))
            RarRefillBuffer(false);
        if (Exhausted())
            return false;
        // The masked difference is the free space ahead of the write position. For example, flush
        // at 0 and write at 0xFFF00 leave 0x100 bytes, under the margin, so a flush runs. Equal
        // positions mean everything has been flushed, not that no space is free.
        if (((mFlushPos - mWritePos) & WindowMask) < FlushMargin && mFlushPos != mWritePos)
            Flush();

        if (mAudioMode) {
            const unsigned s = RarDecodeSymbol(mAudio[mChannel]);
            if (s == AudioNewTables) {
                if (!RarLoadCodeLengths())
                    return false;
                continue;
            }
            mWindow[mWritePos++] = RarAudioPredict(static_cast<int>(s));
            if (++mChannel == mChannels)
                mChannel = 0;
            --mRemaining;
            continue;
        }

        const unsigned s = RarDecodeSymbol(mMain);
        if (s < 256) {
            mWindow[mWritePos++] = static_cast<uint8_t>(s);
            --mRemaining;
            continue;
        }
        if (s == SymbolNewTables) {
            if (!RarLoadCodeLengths())
                return false;
            continue;
        }

        unsigned length = 0;
        unsigned distance = 0;
        if (s == SymbolRepeatLast) {
            length = mLastLength;
            distance = mLastDistance;
        } else if (s < SymbolShortFirst) {
            // s - 256 in 1 ... 4 counts back from the newest distance. For example, 257 gives
            // mRecent[(counter - 1) & 3], the one stored last.
            distance = mRecent[(mRecentCounter - (s - SymbolRepeatLast)) & 3];
            const unsigned n = RarDecodeSymbol(mRepeat);
            // The repeat length is base + 2 plus the extra bits, and grows by one at each of the
            // three distance thresholds.
            length = Base.length[n] + 2 + ReadBits(LengthBits[n]);
            if (distance > 256)
                ++length;
            if (distance > 0x1FFF)
                ++length;
            if (distance > 0x3FFFF)
                ++length;
        } else if (s < SymbolNewTables) {
            const unsigned n = s - SymbolShortFirst;
            // For example, s = 263 gives n = 2, base 8, plus 1 and 3 extra bits, so the distance
            // is 9 ... 16.
            distance = Base.shortDistance[n] + 1 + ReadBits(ShortBits[n]);
            length = 2;
        } else {
            const unsigned n = s - SymbolMatchFirst;
            // For example, code n = 8 has base 8 and one extra bit, so the length is 11 or 12
            // before the distance adjustments.
            length = Base.length[n] + 3 + ReadBits(LengthBits[n]);
            const unsigned d = RarDecodeSymbol(mDistance);
            distance = Base.distance[d] + 1 + ReadBits(DistanceBits[d]);
            if (distance > 0x1FFF)
                ++length;
            if (distance > 0x3FFFF)
                ++length;
        }

        // Every match kind, repeats included, becomes the newest recent distance and the last
        // match.
        mRecent[mRecentCounter++ & 3] = distance;
        mLastDistance = distance;
        mLastLength = length;
        mRemaining -= length;
        for (unsigned i = 0; i < length; ++i) {
            // Bytes are copied one at a time, so a distance shorter than the length repeats
            // freshly written bytes. For example, distance 1 and length 5 write the previous byte
            // five times.
            mWindow[mWritePos] = mWindow[(mWritePos - distance) & WindowMask];
            mWritePos = (mWritePos + 1) & WindowMask;
        }
    }
    if (Exhausted())
        return false;
    RarPeekTableSwitch();
    mWritePos &= WindowMask;
    Flush();
    // Without an output, success needs only that the byte count was reached with input to spare.
    return mMember.output == nullptr || (!mOverflow && mOutputCount == mMember.unpackedSize);
}

// Stored data bypasses the window and the input buffer entirely.
bool RarDecoder::RarCopyStored(const Member& member)
{
    mMember = member;
    mOutputCount = 0;
    if (member.output == nullptr)
        return true;
    // Encrypted data comes in whole cipher blocks, decrypted where they land in the output
    // (which has room for the last block); the bytes past the unpacked size are padding.
    const unsigned wanted = member.cipher == nullptr ? member.unpackedSize
                                                     : (member.unpackedSize + RarCipher::BlockSize - 1) & ~(RarCipher::BlockSize - 1);
    // Rounding a size within 15 of the unsigned maximum wraps wanted below the size, and that case
    // is rejected here.
    if (wanted < member.unpackedSize)
        return false;
    const unsigned read = static_cast<unsigned>(RarFillInput(member.output, wanted));
    // The padding of the last cipher block can make read exceed the size. Only the bytes up to the
    // size count as delivered.
    mOutputCount = read < member.unpackedSize ? read : member.unpackedSize;
    return mOutputCount == member.unpackedSize;
}

} // namespace Kestrivane::Core

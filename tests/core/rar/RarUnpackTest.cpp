// What the archive reader is built on: CRC-32, the RAR 2.0 cipher, decoding tables and the audio
// predictor.
#include "core/base/RarUnpack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Kestrivane::Core;

TEST(RarCrc, StandardCheckValues)
{
    EXPECT_EQ(RarCrc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(RarCrc32("", 0), 0u);
    // Without the inversions, as the cipher's key schedule and the header CRCs chain it.
    EXPECT_EQ(RarCrc32Update(0xFFFFFFFFu, "123456789", 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
    EXPECT_EQ(RarCrcTable()[1], 0x77073096u);
    EXPECT_EQ(RarCrcTable()[255], 0x2D02EF8Du);
}

TEST(RarCipherTest, DecryptInvertsEncryptOverAChainOfBlocks)
{
    uint8_t plain[64];
    for (unsigned i = 0; i < sizeof(plain); ++i)
        plain[i] = static_cast<uint8_t>(i * 7 + 3);
    uint8_t data[64];
    std::memcpy(data, plain, sizeof(data));

    RarCipher encrypt;
    encrypt.RarCipherSetup("password");
    for (unsigned i = 0; i < sizeof(data); i += 16)
        encrypt.RarCipherEncrypt(data + i);
    EXPECT_NE(std::memcmp(data, plain, sizeof(data)), 0);
    // Equal plaintext blocks give different ciphertext: the keys move after every block.
    uint8_t twice[32] = {};
    RarCipher chain;
    chain.RarCipherSetup("password");
    chain.RarCipherEncrypt(twice);
    chain.RarCipherEncrypt(twice + 16);
    EXPECT_NE(std::memcmp(twice, twice + 16, 16), 0);

    RarCipher decrypt;
    decrypt.RarCipherSetup("password");
    decrypt.DecryptBlocks(data, sizeof(data));
    EXPECT_EQ(std::memcmp(data, plain, sizeof(data)), 0);
}

TEST(RarCipherTest, KeyDependsOnEveryPasswordCharacterUpToTheLimit)
{
    auto firstBlock = [](const std::string& password) {
        uint8_t block[16] = {};
        RarCipher cipher;
        cipher.RarCipherSetup(password.c_str());
        cipher.RarCipherEncrypt(block);
        return std::string(reinterpret_cast<char*>(block), 16);
    };
    EXPECT_NE(firstBlock("password"), firstBlock("passwore"));
    EXPECT_NE(firstBlock("pass"), firstBlock("pas"));     // odd length pairs with a zero byte
    EXPECT_EQ(firstBlock(""), [] {                        // null and empty are the same
        uint8_t block[16] = {};
        RarCipher cipher;
        cipher.RarCipherSetup(nullptr);
        cipher.RarCipherEncrypt(block);
        return std::string(reinterpret_cast<char*>(block), 16);
    }());
    const std::string limit(RarCipher::MaxPassword, 'k');
    EXPECT_EQ(firstBlock(limit), firstBlock(limit + "beyond the limit"));
    EXPECT_NE(firstBlock(limit.substr(1)), firstBlock(limit));
}

TEST(RarCipherTest, DecryptBlocksLeavesAPartialTail)
{
    uint8_t data[20];
    std::memset(data, 0xAB, sizeof(data));
    RarCipher cipher;
    cipher.RarCipherSetup("x");
    cipher.DecryptBlocks(data, sizeof(data));
    for (unsigned i = 16; i < 20; ++i)
        EXPECT_EQ(data[i], 0xAB);
}

// Canonical codes: lengths {2, 1, 3, 3, 0} give symbol 1 = "0", 0 = "10", 2 = "110", 3 = "111".
TEST(RarHuffmanTest, LimitsAndSymbolOrder)
{
    const uint8_t lengths[5] = {2, 1, 3, 3, 0};
    RarHuffman table;
    RarBuildHuffman(lengths, table, 5);
    EXPECT_EQ(table.count, 5u);
    EXPECT_EQ(table.limits[1], 0x8000u); // codes below 1000 0000 0000 0000 have length 1
    EXPECT_EQ(table.limits[2], 0xC000u);
    EXPECT_EQ(table.limits[3], 0xFFFFu); // complete: capped
    EXPECT_EQ(table.starts[1], 0u);
    EXPECT_EQ(table.starts[2], 1u);
    EXPECT_EQ(table.starts[3], 2u);
    EXPECT_EQ(table.symbols[0], 1);
    EXPECT_EQ(table.symbols[1], 0);
    EXPECT_EQ(table.symbols[2], 2);
    EXPECT_EQ(table.symbols[3], 3);
}

TEST(RarHuffmanTest, OversubscribedLengthsStayInsideTheTable)
{
    uint8_t lengths[RarHuffman::MaxSymbols];
    std::memset(lengths, 1, sizeof(lengths)); // 298 codes of one bit
    RarHuffman table;
    RarBuildHuffman(lengths, table, RarHuffman::MaxSymbols + 50); // count is capped
    EXPECT_EQ(table.count, RarHuffman::MaxSymbols);
    for (unsigned i = 1; i < 16; ++i)
        EXPECT_LE(table.limits[i], 0xFFFFu);
}

// A constant signal: once the weights have settled, the predictor predicts it exactly, so the
// coded differences become 0.
TEST(RarAudioTest, PredictorLearnsAConstantAndARamp)
{
    RarAudioChannel channel = {};
    int channelDelta = 0;
    int lastDifference = -1;
    for (int i = 0; i < 200; ++i) {
        const int predicted = channel.Predict(channelDelta);
        const int delta = (predicted - 100) & 0xFF;
        EXPECT_EQ(channel.Apply(predicted, delta, channelDelta), 100);
        lastDifference = delta;
    }
    EXPECT_EQ(lastDifference, 0);

    // A ramp of +3 per byte: the first weight learns to add the last delta.
    RarAudioChannel ramp = {};
    channelDelta = 0;
    for (int i = 0; i < 2000; ++i) {
        const uint8_t byte = static_cast<uint8_t>(i * 3);
        const int predicted = ramp.Predict(channelDelta);
        const int delta = (predicted - byte) & 0xFF;
        EXPECT_EQ(ramp.Apply(predicted, delta, channelDelta), byte);
        lastDifference = delta;
    }
    EXPECT_LE(std::min(lastDifference, 256 - lastDifference), 1);
    // Weights stay within their bounds.
    for (int w : {ramp.w1, ramp.w2, ramp.w3, ramp.w4, ramp.w5}) {
        EXPECT_GE(w, -17);
        EXPECT_LE(w, 16);
    }
}

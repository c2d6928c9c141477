// PSID header: fields, version differences and damaged headers.
#include "core/music/PsidHeader.h"
#include "tools/psidfixtures/PsidFixtures.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Kestrivane::Core;
using namespace Kestrivane::PsidFixtures;

namespace {

std::vector<uint8_t> Header(uint16_t version, uint16_t dataOffset)
{
    std::vector<uint8_t> h(dataOffset, 0);
    h[0] = 'P'; h[1] = 'S'; h[2] = 'I'; h[3] = 'D';
    Put16(h, 4, version);
    Put16(h, 6, dataOffset);
    return h;
}

TEST(PsidHeader, ReadsEveryField)
{
    std::vector<uint8_t> code = {0x60, 0x60, 0x60};
    std::vector<uint8_t> file = WrapCode(code, 0x1234, 0x1235, 0x1236, 2, 0x0008, 0x80000001u, 3, 2, "Name");
    PsidHeader h;
    ASSERT_EQ(PsidHeader::Parse(&h, file.data(), uint32_t(file.size())), PsidLoad_Ok);
    EXPECT_EQ(h.version, 2);
    EXPECT_EQ(h.dataOffset, 0x7C);
    EXPECT_EQ(h.loadAddress, 0x1234);
    EXPECT_EQ(h.initAddress, 0x1235);
    EXPECT_EQ(h.playAddress, 0x1236);
    EXPECT_EQ(h.songs, 3);
    EXPECT_EQ(h.startSong, 2);
    EXPECT_EQ(h.speed, 0x80000001u);
    EXPECT_STREQ(h.name, "Name");
    EXPECT_STREQ(h.author, "Kestrivane");
    EXPECT_EQ(h.flags, 0x0008);
    EXPECT_TRUE(PsidHeader::SixtyHertz(&h));
    EXPECT_EQ(h.dataSize, 3u);
}

TEST(PsidHeader, MalformedHeaders)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        PsidLoad result;
    };
    std::vector<uint8_t> rsid = Header(2, 0x7C);
    rsid[0] = 'R';
    std::vector<uint8_t> shortHeader = Header(1, 0x76);
    shortHeader.resize(0x75);
    std::vector<uint8_t> offsetPastEnd = Header(2, 0x7C);
    offsetPastEnd[7] = 0xF0; // data offset $F0, file of $7C bytes
    std::vector<uint8_t> noLoadAddress = Header(2, 0x7C);
    noLoadAddress.push_back(0x00); // load address 0 but only one data byte
    const Case cases[] = {
        {"empty", {}, PsidLoad_NotPsid},
        {"three bytes of the magic", {'P', 'S', 'I'}, PsidLoad_NotPsid},
        {"another magic (RSID)", rsid, PsidLoad_NotPsid},
        {"shorter than a version-1 header", shortHeader, PsidLoad_Damaged},
        {"data offset past the end", offsetPastEnd, PsidLoad_Damaged},
        {"load address 0 without two data bytes", noLoadAddress, PsidLoad_Damaged},
    };
    for (const Case& c : cases) {
        PsidHeader h;
        EXPECT_EQ(PsidHeader::Parse(&h, c.bytes.empty() ? nullptr : c.bytes.data(), uint32_t(c.bytes.size())), c.result) << c.what;
    }
}

TEST(PsidHeader, LoadAddressFromTheData)
{
    std::vector<uint8_t> file = Header(2, 0x7C);
    file.insert(file.end(), {0x00, 0xC0, 0xEA, 0x60});
    PsidHeader h;
    ASSERT_EQ(PsidHeader::Parse(&h, file.data(), uint32_t(file.size())), PsidLoad_Ok);
    EXPECT_EQ(h.loadAddress, 0xC000);
    EXPECT_EQ(h.dataOffset, 0x7E);
    EXPECT_EQ(h.dataSize, 2u);
}

TEST(PsidHeader, VersionOneHasNoFlags)
{
    // In a version-1 file the bytes at offset 118 are tune data: they do not select 60 Hz.
    std::vector<uint8_t> file = Header(1, 0x76);
    Put16(file, 8, 0x1000);
    file.insert(file.end(), {0x00, 0x08, 0x60});
    PsidHeader h;
    ASSERT_EQ(PsidHeader::Parse(&h, file.data(), uint32_t(file.size())), PsidLoad_Ok);
    EXPECT_EQ(h.flags, 0);
    EXPECT_FALSE(PsidHeader::SixtyHertz(&h));
}

TEST(PsidHeader, TextFieldOfThirtyTwoCharactersIsTakenWhole)
{
    std::vector<uint8_t> file = WrapCode({0x60}, 0x1000, 0x1000, 0x1000, 2, 0, 0, 1, 1, std::string(40, 'x'));
    PsidHeader h;
    ASSERT_EQ(PsidHeader::Parse(&h, file.data(), uint32_t(file.size())), PsidLoad_Ok);
    EXPECT_EQ(std::string(h.name), std::string(32, 'x'));
}

} // namespace

// The reader on archives made here (RarFixture.h): each behaviour with the smallest archive that
// shows it, hostile headers and streams, and a cross-check of the fixtures with unar.
#include "RarFixture.h"
#include "tests/core/base/TempFolder.h"

#include "core/base/MemStream.h"
#include "core/base/Rar.h"
#include "core/base/Stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace Kestrivane::Core;
using namespace RarFixture;

namespace {

struct Extracted {
    RarResult result = RarResult_Ok;
    std::optional<std::string> bytes;
};

Extracted ExtractFrom(const std::string& archive, const char* name, const char* password = nullptr, unsigned offset = 0)
{
    MemStream file;
    file.Create(const_cast<char*>(archive.data()), static_cast<unsigned>(archive.size()), MemStreamOptions_None);
    char* data = nullptr;
    unsigned size = 12345;
    Extracted out;
    out.result = RarExtractMember(file, offset, 0, name, password, &data, &size);
    if (out.result == RarResult_Ok) {
        out.bytes = std::string(data, size);
    } else {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
    delete[] data;
    return out;
}

std::vector<std::string> NamesIn(const std::string& archive, RarResult* result = nullptr)
{
    MemStream file;
    file.Create(const_cast<char*>(archive.data()), static_cast<unsigned>(archive.size()), MemStreamOptions_None);
    RarMember* list = nullptr;
    RarListMembers(file, 0, 0, &list, result);
    std::vector<std::string> names;
    for (const RarMember* m = list; m != nullptr; m = m->next)
        names.push_back(m->name);
    RarFreeMembers(list);
    return names;
}

// Text-like data: words from a small vocabulary with numbers, so that the packer finds matches
// at every distance.
std::string Words(size_t size, unsigned seed)
{
    static const char* words[] = {"<Effect ", "pluginid=\"brel.renderimage\" ", "start=\"", "end=\"", "\">\n",
                                  "<Property name=\"Alpha\" value=\"", "<Key time=\"", "\"/>\n"};
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < size) {
        out += words[random() % 8];
        out += std::to_string(random() % 1000);
    }
    out.resize(size);
    return out;
}

std::string Samples(size_t frames, unsigned channels)
{
    std::string out;
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c) {
            // Channel 0: a slow sine, 1: a ramp, 2: a square wave; each must land in its own slot.
            const int value = c == 0 ? static_cast<int>(128 + 100 * std::sin(static_cast<double>(i) / 9.0))
                              : c == 1 ? static_cast<int>(i * 5)
                                       : ((i / 20) % 2 ? 200 : 40);
            out += static_cast<char>(value & 0xFF);
        }
    return out;
}

// Tokens of every kind in one member, with the bytes each one must produce:
//   "abc"                 literals
//   Match(200, 1)         distance 1 repeats the last byte: 200 'c'
//   Short(3)              length 2 from 3 back: "cc"
//   RepeatLast()          the last match again (2 from 3): "cc"
//   Match(5, 205)         "abccc" from the start
//   Recent(2, 4)          the distance before the last (3): 4 bytes from 3 back
//   Recent(1, 3)          the latest distance again (3): 3 more
struct TokenMember {
    Bytes packed;
    std::string data;
};

TokenMember EveryToken()
{
    PackedWriter w;
    w.Literals("abc");
    w.Match(200, 1);
    w.Short(3);
    w.RepeatLast();
    w.Match(5, 205);
    w.Recent(2, 4);
    w.Recent(1, 3);
    std::string data = "abc" + std::string(200, 'c') + "cc" + "cc";
    data += data.substr(data.size() - 205, 5);
    for (int i = 0; i < 7; ++i)
        data += data[data.size() - 3];
    return {w.Finish(), data};
}

bool HaveUnar()
{
    return std::system("command -v unar > /dev/null 2>&1") == 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Decoding

TEST(RarDecoding, EveryKindOfToken)
{
    const TokenMember tokens = EveryToken();
    const std::string archive = MakeArchive({Packed("tokens.bin", tokens.data, tokens.packed)});
    EXPECT_EQ(ExtractFrom(archive, "tokens.bin").bytes, tokens.data);
}

TEST(RarDecoding, PackedMembersOfManySizes)
{
    for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(269), size_t(270), size_t(8191), size_t(70000)}) {
        SCOPED_TRACE(size);
        const std::string data = Words(size, static_cast<unsigned>(size));
        const std::string archive = MakeArchive({Packed("a.txt", data, Pack(data)), Stored("b.txt", data)});
        EXPECT_EQ(ExtractFrom(archive, "a.txt").bytes, data);
        EXPECT_EQ(ExtractFrom(archive, "b.txt").bytes, data);
    }
}

// More than the 1 MB window: flushed each time the write position comes round to the flush
// position, with matches reaching back across the window's wrap.
TEST(RarDecoding, MemberLargerThanTheWindow)
{
    std::string data = Words(1536 * 1024, 7);
    // A block repeated 1,000,000 bytes later: a match across the wrap of the window.
    data.replace(1200000, 4000, data.substr(200000, 4000));
    const std::string archive = MakeArchive({Packed("big.txt", data, Pack(data))});
    EXPECT_EQ(ExtractFrom(archive, "big.txt").bytes, data);
}

// Audio mode with 3 channels: bytes go to channels 0, 1, 2, 0, 1, 2 ...; each channel has a
// predictor of its own, so a byte decoded on the wrong channel would come out wrong.
TEST(RarDecoding, AudioModeInterleavesChannels)
{
    for (unsigned channels : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(channels);
        const std::string data = Samples(3000, channels);
        const std::string archive = MakeArchive({Packed("wave.raw", data, PackAudio(data, channels))});
        EXPECT_EQ(ExtractFrom(archive, "wave.raw").bytes, data);
    }
}

// A member that switches from LZ to audio and back within its stream.
TEST(RarDecoding, SwitchesBetweenLzAndAudioTables)
{
    const std::string text = Words(5000, 3);
    const std::string wave = Samples(1000, 2);
    PackedWriter w;
    w.Literals(text.substr(0, 100));
    w.NewAudioTables(2);
    for (char c : wave)
        w.Audio(static_cast<uint8_t>(c));
    w.NewTables(TableSet_B);
    w.Literals("tail");
    w.Match(50, 4);
    std::string fixed = text.substr(0, 100) + wave + "tail";
    for (int i = 0; i < 50; ++i)
        fixed += fixed[fixed.size() - 4];
    const std::string archive = MakeArchive({Packed("mixed.bin", fixed, w.Finish())});
    EXPECT_EQ(ExtractFrom(archive, "mixed.bin").bytes, fixed);
}

// ---------------------------------------------------------------------------------------------
// Solid archives

// The second member's matches reach into the first member's bytes; the third is stored and
// leaves the decoder's state alone.
TEST(RarSolid, MatchesReachIntoThePreviousMember)
{
    const std::string first = Words(20000, 1);
    const std::string second = first.substr(5000, 6000) + first.substr(100, 3000);
    const std::string fourth = second.substr(0, 2000) + "end";
    const Bytes packedSecond = Pack(second, first, false);
    EXPECT_LT(packedSecond.size(), second.size() / 10); // mostly matches into the first member
    const std::string archive = MakeArchive(
        {Packed("one.txt", first, Pack(first)), Packed("two.txt", second, packedSecond, 0x8010),
         Stored("three.txt", "stored in between"), Packed("four.txt", fourth, Pack(fourth, first + second, false), 0x8010)},
        0x08);
    EXPECT_EQ(ExtractFrom(archive, "two.txt").bytes, second);
    EXPECT_EQ(ExtractFrom(archive, "one.txt").bytes, first);
    EXPECT_EQ(ExtractFrom(archive, "three.txt").bytes, std::string("stored in between"));
    EXPECT_EQ(ExtractFrom(archive, "four.txt").bytes, fourth);
}

// A table switch as the last symbol of a member: the next solid member starts with the new
// tables (set B, under which its literals mean other bytes than under set A).
TEST(RarSolid, TablesSwitchedAtTheEndOfAMember)
{
    PackedWriter one;
    one.Literals("first member");
    one.NewTables(TableSet_B);
    PackedWriter two(false, TableSet_B);
    two.Literals("second, with the new tables");
    const std::string archive = MakeArchive({Packed("1", "first member", one.Finish()),
                                         Packed("2", "second, with the new tables", two.Finish(), 0x8010)},
                                        0x08);
    EXPECT_EQ(ExtractFrom(archive, "2").bytes, std::string("second, with the new tables"));
    EXPECT_EQ(ExtractFrom(archive, "1").bytes, std::string("first member"));
}

TEST(RarSolid, AudioTablesSwitchedAtTheEndOfAMember)
{
    // Member 1: 3-channel audio that ends by switching to 2-channel tables; member 2 goes on
    // from there (predictors, current channel and tables all carried over).
    const std::string waveOne = Samples(500, 3) + "x"; // 1501 bytes: member 2 starts on channel 1
    const std::string waveTwo = Samples(400, 2);
    PackedWriter one(false);
    one.WriteAudioTables(3);
    for (char c : waveOne)
        one.Audio(static_cast<uint8_t>(c));
    one.NewAudioTables(2);
    PackedWriter two = one.Continue();
    for (char c : waveTwo)
        two.Audio(static_cast<uint8_t>(c));
    const std::string archive =
        MakeArchive({Packed("1.raw", waveOne, one.Finish()), Packed("2.raw", waveTwo, two.Finish(), 0x8010)}, 0x08);
    EXPECT_EQ(ExtractFrom(archive, "2.raw").bytes, waveTwo);
}

// ---------------------------------------------------------------------------------------------
// Encryption

TEST(RarEncryption, PackedAndStoredMembersWithAPassword)
{
    const std::string text = Words(3000, 9);
    const std::string odd = "seventeen bytes!!"; // not a whole number of cipher blocks
    Entry packed = Packed("packed.txt", text, Encrypt(Pack(text), "open sesame"), 0x8004);
    Entry stored = Stored("stored.txt", odd);
    stored.packed = Encrypt(ToBytes(odd), "open sesame");
    stored.flags = 0x8004;
    const std::string archive = MakeArchive({packed, stored});

    EXPECT_EQ(ExtractFrom(archive, "packed.txt", "open sesame").bytes, text);
    EXPECT_EQ(ExtractFrom(archive, "stored.txt", "open sesame").bytes, odd);
    for (const char* wrong : {"open sesamE", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(ExtractFrom(archive, "packed.txt", wrong).result, RarResult_BadPassword);
        EXPECT_EQ(ExtractFrom(archive, "stored.txt", wrong).result, RarResult_BadPassword);
    }
}

// An encrypted solid archive: every member has its own cipher set-up, the decoder's state runs on.
TEST(RarEncryption, SolidAndEncrypted)
{
    const std::string first = Words(9000, 4);
    const std::string second = first.substr(1000, 4000);
    const std::string archive =
        MakeArchive({Packed("a", first, Encrypt(Pack(first), "pw"), 0x8004),
                 Packed("b", second, Encrypt(Pack(second, first, false), "pw"), 0x8014)},
                0x08);
    EXPECT_EQ(ExtractFrom(archive, "b", "pw").bytes, second);
    EXPECT_EQ(ExtractFrom(archive, "b", "wrong").result, RarResult_BadPassword);
}

// Members encrypted by versions before 2.0 use older ciphers, which this reader does not have.
TEST(RarEncryption, OlderCiphersAreRefused)
{
    Entry e = Stored("old.txt", "0123456789abcdef");
    e.flags = 0x8004;
    e.version = 15;
    EXPECT_EQ(ExtractFrom(MakeArchive({e}), "old.txt", "pw").result, RarResult_Unsupported);
}

// The cipher cannot tell a wrong password from damaged data: once an encrypted member unpacked
// with the password, a later one that fails its checksum is worded as damaged, not as a wrong
// password. A new Open knows nothing of the password yet.
TEST(RarEncryption, AMemberFailingAfterThePasswordWorkedIsDamaged)
{
    auto encrypted = [](const char* name, const std::string& text) {
        Entry e = Stored(name, text);
        e.packed = Encrypt(ToBytes(text), "pw");
        e.flags = 0x8004;
        return e;
    };
    std::string archive = MakeArchive({encrypted("first.txt", "from the archive"), encrypted("last.txt", "the second member")});
    archive[archive.size() - 20] ^= 0x55; // inside the last member's cipher text
    TempFolder folder;
    folder.Write("a.rar", archive);
    Rar rar;
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        ASSERT_TRUE(rar.Open(folder.Path("a.rar").c_str(), "pw", 0));
        EXPECT_EQ(std::unique_ptr<Stream>(rar.OpenFile("last.txt")), nullptr);
        EXPECT_EQ(rar.GetLastResult(), RarResult_BadPassword);
        EXPECT_STREQ(rar.GetLastFailure(), "wrong or missing password");
        EXPECT_NE(std::unique_ptr<Stream>(rar.OpenFile("first.txt")), nullptr);
        EXPECT_EQ(std::unique_ptr<Stream>(rar.OpenFile("last.txt")), nullptr);
        EXPECT_STREQ(rar.GetLastFailure(), "damaged data");
    }
}

// ---------------------------------------------------------------------------------------------
// Versions, folders, names

TEST(RarMembers, UnpackVersionsAccepted)
{
    const std::string data = Words(2000, 5);
    struct Case {
        uint8_t version;
        bool packed;
        RarResult result;
    } cases[] = {
        {20, true, RarResult_Ok},           {26, true, RarResult_Ok},          {15, true, RarResult_Unsupported},
        {13, true, RarResult_Unsupported},  {29, true, RarResult_Unsupported}, {36, true, RarResult_Unsupported},
        {15, false, RarResult_Ok},          {13, false, RarResult_Ok},         {29, false, RarResult_Unsupported},
        {12, false, RarResult_Unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.version) << (c.packed ? " packed" : " stored"));
        Entry e = c.packed ? Packed("m", data, Pack(data)) : Stored("m", data);
        e.version = c.version;
        EXPECT_EQ(ExtractFrom(MakeArchive({e}), "m").result, c.result);
    }
}

// Folders by the dictionary bits 0xE0 of the flags; attribute 0x10 alone is a Unix mode bit.
TEST(RarMembers, FoldersByTheirFlags)
{
    Entry unixFile = Stored("bin\\tool", "#!/bin/sh\n");
    unixFile.host = 3;
    unixFile.attributes = 0x81FD; // -rwxrwxr-x: has 0x10
    Entry dosFolderLike = Stored("notes.txt", "attribute 0x10 but folder bits clear");
    dosFolderLike.attributes = 0x10;
    const std::string archive = MakeArchive({Folder("bin"), unixFile, Folder("empty"), dosFolderLike});

    TempFolder folder;
    folder.Write("f.rar", archive);
    Rar rar;
    ASSERT_TRUE(rar.Open(folder.Path("f.rar").c_str(), nullptr, 0));
    EXPECT_EQ(rar.GetFileCount(), 2u);
    String name;
    ASSERT_TRUE(rar.GetFileName(0, name));
    EXPECT_STREQ(name.c_str(), "bin\\tool");
    ASSERT_TRUE(rar.GetFileName(1, name));
    EXPECT_STREQ(name.c_str(), "notes.txt");
    EXPECT_FALSE(rar.GetFileName(2, name));
    std::unique_ptr<Stream> none(rar.OpenFile("bin"));
    EXPECT_EQ(none, nullptr);
    std::unique_ptr<Stream> tool(rar.OpenFile("BIN/TOOL"));
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->GetSize(), 10u);
}

TEST(RarMembers, NameMatching)
{
    const std::string archive = MakeArchive({Stored("Data\\Sub\\Image.JPG", "image"), Stored("data_sub", "underscore"),
                                         Stored("a/b.txt", "slash"), Stored("x.y", "dot")});
    struct Case {
        const char* asked;
        const char* content; // null: not found
    } cases[] = {
        {"Data\\Sub\\Image.JPG", "image"}, {"data/sub/image.jpg", "image"}, {"DATA\\SUB/IMAGE.JPG", "image"},
        {"data_sub_image.jpg", nullptr},   {"data/sub", nullptr},           {"data_sub", "underscore"},
        {"data\\sub\\image.jp", nullptr},  {"data\\sub\\image.jpgx", nullptr}, {"A\\B.TXT", "slash"},
        {"a_b.txt", nullptr},              {"x.y", "dot"},                  {"x_y", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const Extracted got = ExtractFrom(archive, c.asked);
        if (c.content)
            EXPECT_EQ(got.bytes, std::string(c.content));
        else
            EXPECT_EQ(got.result, RarResult_NotFound);
    }
    EXPECT_EQ(RarMatchName("abc", "ABC"), 0);
    EXPECT_EQ(RarMatchName("a/b", "a\\b"), 0);
    EXPECT_NE(RarMatchName("a/b", "a_b"), 0);
    EXPECT_NE(RarMatchName("a", nullptr), 0);
}

// Names are kept whole, however long: two that agree in their first 259 characters stay two
// members, and a name of thousands of characters finds its member.
TEST(RarMembers, LongNamesAreKeptWhole)
{
    const std::string stem = "long\\" + std::string(300, 'n');
    const std::string huge(3827, 'h');
    const std::string archive =
        MakeArchive({Stored(stem + "A", "first"), Stored(stem + "B", "second"), Stored(huge, "huge"), Stored("after", "next member")});
    EXPECT_EQ(NamesIn(archive), (std::vector<std::string>{stem + "A", stem + "B", huge, "after"}));

    TempFolder folder;
    folder.Write("long.rar", archive);
    Rar rar;
    ASSERT_TRUE(rar.Open(folder.Path("long.rar").c_str(), nullptr, 0));
    const struct {
        std::string name;
        const char* content; // null: not found
    } cases[] = {{stem + "A", "first"}, {stem + "b", "second"}, {huge, "huge"}, {"after", "next member"},
                 {stem.substr(0, 259), nullptr}, {stem, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        std::unique_ptr<Stream> member(rar.OpenFile(c.name.c_str()));
        if (c.content == nullptr) {
            EXPECT_EQ(member, nullptr);
            EXPECT_EQ(rar.GetLastResult(), RarResult_NotFound);
            EXPECT_EQ(rar.FindFile(c.name.c_str()), -1);
            continue;
        }
        ASSERT_NE(member, nullptr);
        std::string got(member->GetSize(), '\0');
        member->Read(got.data(), member->GetSize());
        EXPECT_EQ(got, c.content);
    }
}

// One pass over the archive hands every file member on with its own bytes, in archive order:
// names that only one of them can be opened by (the first) still give each its bytes, and a
// solid member that fails takes the solid members continuing it along, up to one that starts
// afresh.
TEST(RarObject, UnpackEveryMemberInOnePass)
{
    const std::string first = Words(9000, 4);
    const std::string second = first.substr(1000, 4000);
    const std::string third = Words(5000, 8);
    Entry broken = Packed("b", second, Pack(second, first, false), 0x8010);
    broken.packed[broken.packed.size() / 2] ^= 0x5A;
    const struct {
        const char* what;
        std::string archive;
        std::vector<std::pair<std::string, RarResult>> expected; // name, result
        std::vector<std::string> bytes;                          // of the members that unpack
        std::vector<int> found;                                  // FindFile of each name
    } cases[] = {
        {"plain, names twice", MakeArchive({Stored("data\\a.txt", "one"), Folder("data"), Stored("DATA/A.TXT", "two"), Stored("b", "three")}),
         {{"data\\a.txt", RarResult_Ok}, {"DATA/A.TXT", RarResult_Ok}, {"b", RarResult_Ok}},
         {"one", "two", "three"},
         {0, 0, 2}},
        {"solid, a damaged member",
         MakeArchive({Packed("a", first, Pack(first)), broken, Packed("c", second, Pack(second, first, false), 0x8010),
                      Stored("d", "stored"), Packed("e", third, Pack(third))},
                     0x08),
         {{"a", RarResult_Ok}, {"b", RarResult_Damaged}, {"c", RarResult_Damaged}, {"d", RarResult_Ok}, {"e", RarResult_Ok}},
         {first, "stored", third},
         {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.Write("every.rar", c.archive);
        Rar rar;
        ASSERT_TRUE(rar.Open(folder.Path("every.rar").c_str(), nullptr, 0));
        std::vector<std::pair<std::string, RarResult>> seen;
        std::vector<std::string> bytes;
        std::vector<int> found;
        rar.UnpackEvery([&](unsigned index, const RarMember& m, RarResult result, const char* data, unsigned size) {
            EXPECT_EQ(index, seen.size());
            seen.emplace_back(m.name, result);
            found.push_back(rar.FindFile(m.name));
            if (result == RarResult_Ok)
                bytes.emplace_back(data, size);
            else
                EXPECT_EQ(data, nullptr);
            return true;
        });
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(found, c.found);
        // The members reached by their names on their own give the same bytes, and a visitor
        // that says stop is asked no more.
        std::unique_ptr<Stream> e(rar.OpenFile(c.expected.back().first.c_str()));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetSize(), c.bytes.back().size());
        unsigned visits = 0;
        rar.UnpackEvery([&](unsigned, const RarMember&, RarResult, const char*, unsigned) { return ++visits < 2; });
        EXPECT_EQ(visits, 2u);
    }
}

// ---------------------------------------------------------------------------------------------
// The Rar object

TEST(RarObject, OpenAndClose)
{
    TempFolder folder;
    folder.Write("a.rar", MakeArchive({Stored("one", "1"), Stored("two", "22")}));
    folder.Write("alt.rar", MakeArchive({Stored("one", "1")}, 0, true));
    folder.Write("none.rar", std::string("Rar!\x1A\x07\x01\x00", 8) + std::string(40, '\0')); // RAR 5 marker
    folder.Write("text.rar", "just some text that is long enough to be read");
    folder.Write("empty.rar", MakeArchive({}));

    Rar rar;
    EXPECT_EQ(rar.GetFileCount(), 0u);
    EXPECT_EQ(rar.OpenFile("one"), nullptr);
    EXPECT_FALSE(rar.Open(nullptr, nullptr, 0));
    EXPECT_FALSE(rar.Open(folder.Path("missing.rar").c_str(), nullptr, 0));
    EXPECT_FALSE(rar.Open(folder.Path("none.rar").c_str(), nullptr, 0));
    EXPECT_EQ(rar.GetLastResult(), RarResult_NotArchive);
    EXPECT_FALSE(rar.Open(folder.Path("text.rar").c_str(), nullptr, 0));
    EXPECT_FALSE(rar.Open(folder.Path("empty.rar").c_str(), nullptr, 0));

    ASSERT_TRUE(rar.Open(folder.Path("alt.rar").c_str(), nullptr, 0)); // "Pirnox!" marker
    EXPECT_EQ(rar.GetFileCount(), 1u);

    ASSERT_TRUE(rar.Open(folder.Path("a.rar").c_str(), "pw", 0));
    EXPECT_EQ(rar.GetFileCount(), 2u);
    std::unique_ptr<Stream> two(rar.OpenFile("TWO"));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->GetSize(), 2u);
    EXPECT_EQ(rar.OpenFile(nullptr), nullptr);
    EXPECT_EQ(rar.OpenFile("three"), nullptr);
    EXPECT_EQ(rar.GetLastResult(), RarResult_NotFound);

    rar.Close();
    EXPECT_EQ(rar.GetFileCount(), 0u);
    EXPECT_EQ(rar.GetMembers(), nullptr);
    EXPECT_EQ(rar.OpenFile("one"), nullptr);
    String name;
    EXPECT_FALSE(rar.GetFileName(0, name));

    // The password does not outlive Close: reopened without one, encrypted members fail.
    Entry secret = Stored("secret.txt", "0123456789abcdef");
    secret.packed = Encrypt(ToBytes(secret.data), "pw");
    secret.flags = 0x8004;
    folder.Write("secret.rar", MakeArchive({secret}));
    ASSERT_TRUE(rar.Open(folder.Path("secret.rar").c_str(), "pw", 0));
    EXPECT_NE(std::unique_ptr<Stream>(rar.OpenFile("secret.txt")), nullptr);
    rar.Close();
    ASSERT_TRUE(rar.Open(folder.Path("secret.rar").c_str(), nullptr, 0));
    EXPECT_EQ(std::unique_ptr<Stream>(rar.OpenFile("secret.txt")), nullptr);
    EXPECT_EQ(rar.GetLastResult(), RarResult_BadPassword);

    // The archive file is not held open: it can be replaced between extractions.
    ASSERT_TRUE(rar.Open(folder.Path("a.rar").c_str(), nullptr, 0));
    folder.Write("a.rar", MakeArchive({Stored("one", "x"), Stored("two", "yy")}));
    std::unique_ptr<Stream> again(rar.OpenFile("two"));
    ASSERT_NE(again, nullptr);
    char bytes[2];
    again->Read(bytes, 2);
    EXPECT_EQ(std::string(bytes, 2), "yy");
}

// ---------------------------------------------------------------------------------------------
// The block walk

TEST(RarWalk, BlocksBetweenAndAfterMembers)
{
    // An old-style sub-block (0x77, data behind its header) between two members, then an end
    // block, then bytes that are not archive data.
    std::string subBlock;
    Put16(subBlock, 0);
    subBlock += static_cast<char>(0x77);
    Put16(subBlock, 0x8000);
    Put16(subBlock, 14);
    Put32(subBlock, 5);
    Put16(subBlock, 0x0101);
    subBlock += '\0';
    SealHeader(subBlock);
    subBlock += "owner";

    std::string first = MakeArchive({Stored("one", "1")});
    const std::string second = MakeArchive({Stored("two", "2")}).substr(20);
    const std::string archive = first + subBlock + second + EndBlock() + std::string("\x74\x74\x74 trailing", 12);
    EXPECT_EQ(NamesIn(archive), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(ExtractFrom(archive, "two").bytes, std::string("2"));
}

// Hostile headers: each must end the walk (or refuse the member) without reading out of bounds.
TEST(RarWalk, HostileHeaders)
{
    const std::string good = MakeArchive({Stored("first", "ok")});
    auto withHeader = [&](auto edit) {
        Entry e = Stored("second", "data");
        std::string header = FileHeader(e);
        edit(header);
        return good + header + "data";
    };
    struct Case {
        const char* what;
        std::string archive;
        std::vector<std::string> listed;
    } cases[] = {
        {"header size below 7", withHeader([](std::string& h) { h[5] = 3; h[6] = 0; }), {"first"}},
        {"header size below a file header", withHeader([](std::string& h) { h[5] = 20; h[6] = 0; SealHeader(h); }), {"first"}},
        {"name longer than the header", withHeader([](std::string& h) { h[26] = 100; SealHeader(h); }), {"first"}},
        {"header beyond the file", withHeader([](std::string& h) { h[5] = static_cast<char>(0xFF); h[6] = 0x7F; }), {"first"}},
        {"bad header CRC", withHeader([](std::string& h) { h[0] ^= 1; }), {"first"}},
        {"unknown block type", withHeader([](std::string& h) { h[2] = 0x42; SealHeader(h); }), {"first"}},
        {"second main header", withHeader([](std::string& h) { h[2] = 0x73; SealHeader(h); }), {"first"}},
        {"packed size beyond the file", withHeader([](std::string& h) { h[10] = 0x7F; SealHeader(h); }), {"first", "second"}},
        {"sub-block data beyond the file", good + std::string("\0\0\x77\0\x80\x0B\0\xFF\xFF\xFF\x7F", 11), {"first"}},
        {"truncated base header", good + std::string("\0\0\x74", 3), {"first"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NamesIn(c.archive), c.listed);
        EXPECT_EQ(ExtractFrom(c.archive, "first").bytes, std::string("ok"));
        EXPECT_NE(ExtractFrom(c.archive, "second").result, RarResult_Ok);
    }
    // Main headers that are no archive.
    std::string badMain = good;
    badMain[7] ^= 1; // main header CRC
    RarResult result = RarResult_Ok;
    EXPECT_TRUE(NamesIn(badMain, &result).empty());
    EXPECT_EQ(result, RarResult_NotArchive);
    std::string encryptedHeaders = MakeArchive({}, 0x80) + good.substr(20);
    EXPECT_TRUE(NamesIn(encryptedHeaders, &result).empty());
    EXPECT_EQ(result, RarResult_NotArchive);
    EXPECT_TRUE(NamesIn(good.substr(0, 15), &result).empty());
}

// Sizes a member cannot have are refused before anything is allocated for it.
TEST(RarWalk, ImpossibleSizes)
{
    Entry huge = Packed("huge", "", Pack("abc"));
    huge.unpackedSize = 0xFFFFFFF0u;
    Entry storedLonger = Stored("stored", "1234");
    storedLonger.unpackedSize = 5000;
    const std::string archive = MakeArchive({huge, storedLonger});
    EXPECT_EQ(ExtractFrom(archive, "huge").result, RarResult_Damaged);
    EXPECT_EQ(ExtractFrom(archive, "stored").result, RarResult_Damaged);

    // 64-bit sizes (flag 0x100): 8 more bytes before the name. High words of 0 are read as
    // usual; sizes beyond 4 GB are refused (and end the walk: their data runs past the file).
    Entry large = Stored("large", "x");
    large.flags = 0x8100;
    Entry larger = Stored("larger", "y");
    larger.flags = 0x8100;
    larger.highSizes = 1;
    const std::string sizes = MakeArchive({large, larger});
    EXPECT_EQ(NamesIn(sizes), (std::vector<std::string>{"large", "larger"}));
    EXPECT_EQ(ExtractFrom(sizes, "large").bytes, std::string("x"));
    EXPECT_EQ(ExtractFrom(sizes, "larger").result, RarResult_Unsupported);
}

// Hostile streams inside a member with a valid header.
TEST(RarWalk, HostileStreams)
{
    // Code lengths that begin with a repeat of the previous length: there is none.
    PackedWriter repeatFirst(false);
    repeatFirst.RawBits(0, 2);
    for (int i = 0; i < 19; ++i)
        repeatFirst.RawBits(5, 4);
    repeatFirst.RawBits(16, 5); // symbol 16 (all code-length symbols have 5-bit codes)
    repeatFirst.RawBits(3, 2);
    // Tables only: the data ends long before the 100,000 bytes the header promises.
    PackedWriter tablesOnly;
    PackedWriter literalsShort;
    literalsShort.Literals("only a few bytes of the promised size");
    // Audio tables with nothing behind them.
    PackedWriter audioOnly(false);
    audioOnly.WriteAudioTables(4);
    // Random bytes as a packed stream.
    std::mt19937 random(99);
    Bytes noise(3000);
    for (auto& b : noise)
        b = static_cast<uint8_t>(random());

    const struct {
        const char* what;
        Bytes packed;
        unsigned size;
    } cases[] = {
        {"repeat at position 0", repeatFirst.Finish(), 10},
        {"tables only", tablesOnly.Finish(), 100000},
        {"short data", literalsShort.Finish(), 100000},
        {"audio tables only", audioOnly.Finish(), 5000},
        {"noise", noise, 200000},
        {"empty packed data", Bytes(), 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Entry e = Packed("m", std::string(c.size, 'x'), c.packed);
        const std::string archive = MakeArchive({e});
        EXPECT_EQ(ExtractFrom(archive, "m").result, RarResult_Damaged);
    }
}

// ---------------------------------------------------------------------------------------------
// Cross-check: unar reads the fixtures as this reader does, so the writer above is a real RAR 2.0
// writer and the decoding tests mean what they say.
TEST(RarFixtureCheck, UnarReadsTheFixtures)
{
    if (!HaveUnar())
        GTEST_SKIP() << "unar is not installed";
    const TokenMember tokens = EveryToken();
    const std::string text = Words(300000, 11);
    const std::string second = text.substr(1000, 50000);
    const std::string wave = Samples(4000, 3);

    struct Member {
        std::string name, data;
    };
    const struct {
        const char* file;
        std::string archive;
        const char* password;
        std::vector<Member> members;
    } cases[] = {
        {"tokens.rar", MakeArchive({Packed("tokens.bin", tokens.data, tokens.packed)}), nullptr, {{"tokens.bin", tokens.data}}},
        {"text.rar", MakeArchive({Packed("text.txt", text, Pack(text))}), nullptr, {{"text.txt", text}}},
        {"wave.rar", MakeArchive({Packed("wave.raw", wave, PackAudio(wave, 3))}), nullptr, {{"wave.raw", wave}}},
        {"solid.rar",
         MakeArchive({Packed("a.txt", text, Pack(text)), Packed("b.txt", second, Pack(second, text, false), 0x8010)}, 0x08),
         nullptr,
         {{"a.txt", text}, {"b.txt", second}}},
        {"crypt.rar", MakeArchive({Packed("c.txt", second, Encrypt(Pack(second), "pw"), 0x8004)}), "pw", {{"c.txt", second}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempFolder folder;
        folder.Write(c.file, c.archive);
        const std::string out = folder.Path("out");
        const std::string command = "unar -q -f -D -o '" + out + "' " + (c.password ? std::string("-p ") + c.password + " " : "") +
                                    "'" + folder.Path(c.file) + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        for (const auto& m : c.members) {
            EXPECT_EQ(folder.ReadAll("out/" + m.name), m.data) << m.name;
            EXPECT_EQ(ExtractFrom(c.archive, m.name.c_str(), c.password).bytes, m.data) << m.name;
        }
    }
}

// The member list tells how the walk through the blocks ended: a cut or damaged archive still
// lists what it can, but only a complete one holds every member that its headers promise.
TEST(RarWalk, EndsAtTheEndOfTheDataOrTellsWhereItStopped)
{
    const std::string two = MakeArchive({Stored("a.txt", "first member"), Stored("b.txt", "second member")});
    const size_t secondHeader = 7 + 13 + 32 + 5 + 12;
    std::string badType = two;
    badType[secondHeader + 2] = 0x20;
    const struct {
        const char* what;
        std::string archive;
        RarWalkEnd end;
        uint64_t stoppedAt;
        size_t listed;
    } cases[] = {
        {"whole", two, RarWalkEnd_Complete, two.size(), 2},
        {"with an end block and bytes behind it", two + EndBlock() + "trailer bytes", RarWalkEnd_Complete, two.size(), 2},
        {"last member cut by 5 bytes", two.substr(0, two.size() - 5), RarWalkEnd_CutMember, secondHeader, 2},
        {"cut inside the second header", two.substr(0, secondHeader + 10), RarWalkEnd_CutHeader, secondHeader, 1},
        {"second header of no known type", badType, RarWalkEnd_NotABlock, secondHeader, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemStream file;
        file.Create(const_cast<char*>(c.archive.data()), static_cast<unsigned>(c.archive.size()), MemStreamOptions_None);
        RarMember* list = nullptr;
        RarWalk walk;
        EXPECT_EQ(RarListMembers(file, 0, 0, &list, nullptr, &walk), int(c.listed));
        RarFreeMembers(list);
        EXPECT_EQ(walk.end, c.end);
        EXPECT_EQ(walk.stoppedAt, c.stoppedAt);
    }
}

#include "TempFolder.h"

#include "core/base/XmlDocument.h"
#include "player/StandalonePlayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace Kestrivane;
using Client::CompileRequest;
using Client::PlayerTrailer;

namespace {

const std::string Script = "<KestrivaneDoc><Settings><Property name=\"title\" value=\"t\"/></Settings></KestrivaneDoc>";

uint32_t Le32(const std::string& bytes, size_t at)
{
    return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8) |
           (static_cast<unsigned char>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24);
}

void PutLe32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

class StandalonePlayer : public testing::Test {
protected:
    void SetUp() override
    {
        mFolder.Write("player.bin", std::string(1000, 'P'));
        mFolder.Write("show.script", Script);
        mFolder.Write("media.rar", "Rar!\x1a\x07\x00 pretend archive");
    }
    bool Compile(const std::string& archive, const std::string& target = "out.bin")
    {
        CompileRequest request;
        request.target = mFolder.Path(target).c_str();
        request.script = mFolder.Path("show.script").c_str();
        if (!archive.empty())
            request.archive = mFolder.Path(archive).c_str();
        return Client::CompilePlayerTo(mFolder.Path("player.bin").c_str(), request);
    }
    TempFolder mFolder;
};

} // namespace

TEST_F(StandalonePlayer, CompiledWithArchiveLaysOutEveryPart)
{
    ASSERT_TRUE(Compile("media.rar"));
    const std::string out = mFolder.ReadAll("out.bin");
    const std::string archive = mFolder.ReadAll("media.rar");
    ASSERT_GT(out.size(), 1000u + 12 + 28);
    EXPECT_EQ(out.substr(0, 1000), std::string(1000, 'P'));
    EXPECT_EQ(out.substr(out.size() - 12), "MOXALDRIN100");

    PlayerTrailer trailer;
    ASSERT_TRUE(Client::ReadTrailer(mFolder.Path("out.bin").c_str(), trailer));
    EXPECT_EQ(trailer.scriptOffset, 1000u);
    EXPECT_EQ(trailer.scriptSize, Script.size() + 1);
    EXPECT_EQ(out.substr(trailer.scriptOffset, 4), "QXRC");
    const uint32_t packed = Le32(out, trailer.scriptOffset + 4);
    EXPECT_EQ(trailer.archiveOffset, 1000u + 12 + packed);
    EXPECT_EQ(trailer.archiveSize, archive.size());
    EXPECT_EQ(out.substr(trailer.archiveOffset, archive.size()), archive);
    EXPECT_EQ(out.size(), 1000u + 12 + packed + archive.size() + 28);

    Core::XmlDocument document;
    ASSERT_TRUE(Client::LoadEmbeddedScript(mFolder.Path("out.bin").c_str(), document, trailer));
    ASSERT_NE(document.FirstChildElement(), nullptr);
    EXPECT_STREQ(document.FirstChildElement()->Value(), "KestrivaneDoc");

    struct stat info;
    ASSERT_EQ(stat(mFolder.Path("out.bin").c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_FALSE(std::filesystem::exists(mFolder.Path("out.bin.partial")));
}

TEST_F(StandalonePlayer, CompiledWithoutArchiveHasZeroArchiveFields)
{
    ASSERT_TRUE(Compile(""));
    PlayerTrailer trailer;
    ASSERT_TRUE(Client::ReadTrailer(mFolder.Path("out.bin").c_str(), trailer));
    EXPECT_EQ(trailer.archiveOffset, 0u);
    EXPECT_EQ(trailer.archiveSize, 0u);
}

TEST_F(StandalonePlayer, CompileReplacesALargerTargetAndRecompilesItself)
{
    mFolder.Write("out.bin", std::string(50000, 'X'));
    ASSERT_TRUE(Compile(""));
    const std::string first = mFolder.ReadAll("out.bin");
    EXPECT_EQ(first.substr(first.size() - 12), "MOXALDRIN100");
    EXPECT_LT(first.size(), 50000u);

    // A compiled player compiled again from itself carries its old data; the last trailer counts.
    CompileRequest request;
    request.target = mFolder.Path("again.bin").c_str();
    request.script = mFolder.Path("show.script").c_str();
    ASSERT_TRUE(Client::CompilePlayerTo(mFolder.Path("out.bin").c_str(), request));
    PlayerTrailer trailer;
    ASSERT_TRUE(Client::ReadTrailer(mFolder.Path("again.bin").c_str(), trailer));
    EXPECT_EQ(trailer.scriptOffset, first.size());
    Core::XmlDocument document;
    EXPECT_TRUE(Client::LoadEmbeddedScript(mFolder.Path("again.bin").c_str(), document, trailer));
}

TEST_F(StandalonePlayer, CompileRefusesItsOwnInputsAndMissingFiles)
{
    mFolder.Write("keep.bin", "precious");
    struct Case {
        const char* what;
        std::string target, script, archive, player;
    } cases[] = {
        {"target is the script", "show.script", "show.script", "", "player.bin"},
        {"target is the archive", "media.rar", "show.script", "media.rar", "player.bin"},
        {"target is the player", "player.bin", "show.script", "", "player.bin"},
        {"missing script", "keep.bin", "nothing.script", "", "player.bin"},
        {"missing archive", "keep.bin", "show.script", "nothing.rar", "player.bin"},
        {"missing player", "keep.bin", "show.script", "", "nothing.bin"},
    };
    for (const Case& c : cases) {
        CompileRequest request;
        request.target = mFolder.Path(c.target).c_str();
        request.script = mFolder.Path(c.script).c_str();
        if (!c.archive.empty())
            request.archive = mFolder.Path(c.archive).c_str();
        EXPECT_FALSE(Client::CompilePlayerTo(mFolder.Path(c.player).c_str(), request)) << c.what;
    }
    EXPECT_EQ(mFolder.ReadAll("show.script"), Script);
    EXPECT_EQ(mFolder.ReadAll("keep.bin"), "precious");
    EXPECT_EQ(mFolder.ReadAll("player.bin"), std::string(1000, 'P'));
}

// Each case damages a good player one way; the script must not load, and nothing may crash.
TEST_F(StandalonePlayer, DamagedPlayersLoadNothing)
{
    ASSERT_TRUE(Compile("media.rar"));
    const std::string good = mFolder.ReadAll("out.bin");
    const size_t t = good.size() - 28;
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    auto with = [&](const char* what, size_t at, uint32_t value) {
        std::string bytes = good;
        PutLe32(bytes, at, value);
        cases.push_back({what, bytes});
    };
    with("script offset past the end", t + 0, 0xFFFFFFF0u);
    with("script offset inside the trailer", t + 0, static_cast<uint32_t>(t - 4));
    with("packed size beyond the block", Le32(good, t) + 4, 0x00FFFFFFu);
    with("packed size zero", Le32(good, t) + 4, 0);
    {
        std::string bytes = good;
        bytes[Le32(good, t) + 20] ^= 0x55;
        cases.push_back({"block data changed", bytes});
    }
    cases.push_back({"trailer only", good.substr(t)});
    cases.push_back({"shorter than a trailer", good.substr(good.size() - 20)});
    for (const Case& c : cases) {
        mFolder.Write("bad.bin", c.bytes);
        Core::XmlDocument document;
        PlayerTrailer trailer;
        EXPECT_FALSE(Client::LoadEmbeddedScript(mFolder.Path("bad.bin").c_str(), document, trailer)) << c.what;
    }
    // The script loads whatever the other fields say: its block's header gives its length, and
    // the archive fields belong to the archive, which the player checks where it opens it.
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
        const char* archiveProblem; // empty when the archive's range still fits
    } intact[] = {
        {"script size 0", t + 4, 0, ""},
        {"script size beyond the limit", t + 4, 0xFFFFFFFFu, ""},
        {"archive beyond the file", t + 12, 0x7FFFFFFFu, "damaged: the trailer places it at bytes "},
        {"archive size 1000 too large", t + 12, Le32(good, t + 12) + 1000, "damaged: the trailer places it at bytes "},
        {"archive before the script", t + 8, 10, ""},
    };
    for (const auto& c : intact) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        PutLe32(bytes, c.at, c.value);
        mFolder.Write("odd.bin", bytes);
        Core::XmlDocument document;
        PlayerTrailer read;
        ASSERT_TRUE(Client::LoadEmbeddedScript(mFolder.Path("odd.bin").c_str(), document, read));
        ASSERT_NE(document.FirstChildElement(), nullptr);
        const std::string problem = Client::ArchiveRangeProblem(read, static_cast<uint32_t>(bytes.size()));
        if (c.archiveProblem[0] == '\0')
            EXPECT_EQ(problem, "");
        else
            EXPECT_EQ(problem.rfind(c.archiveProblem, 0), 0u) << problem;
    }

    // Without the magic the file is simply not a stand-alone player.
    PlayerTrailer trailer;
    EXPECT_FALSE(Client::ReadTrailer(mFolder.Path("player.bin").c_str(), trailer));
}

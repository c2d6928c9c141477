// The player in a real process: each command-line form, stand-alone players with and without a
// data archive, and damaged players. The player runs from a folder of its own holding a copy of
// the program, the libraries and the test library Recorder.fx, which logs what it read.
#include "TempFolder.h"
#include "tests/core/rar/RarFixture.h"
#include "tests/player/ProcessRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// The system keeps the low 8 bits of the player's failure code 666.
constexpr int FailureExit = 666 & 0xFF;
constexpr const char* Password = "quillmarbe52lotusvex";

const char* const Script = R"(<KestrivaneDoc>
  <Settings>
    <Property name="UseSetupDialog" value="0"/>
    <Property name="usesound" value="0"/>
    <Property name="Resolution" value="64,64"/>
    <Property name="EndTime" value="0.3"/>
  </Settings>
  <Layers>
    <Layer name="only" start="0" end="10">
      <Effect pluginid="recorder.read" start="0" end="10">
        <Property name="File" value="data\Note.TXT"/>
      </Effect>
    </Layer>
  </Layers>
</KestrivaneDoc>
)";

class ClientEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        const fs::path bin = KESTRIVANE_OUTPUT_DIR;
        fs::create_directories(mFolder.Path("player"));
        fs::copy_file(bin / "Client", mFolder.Path("player/Client"));
        for (const auto& entry : fs::directory_iterator(bin)) {
            if (entry.path().extension() == ".so")
                fs::copy_file(entry.path(), mFolder.Path("player/" + entry.path().filename().string()));
        }
        fs::copy_file(bin / "testplugins-player" / "Recorder.fx", mFolder.Path("player/Recorder.fx"));
        mFolder.Write("player/show.script", Script);
        mFolder.Write("player/data/note.txt", "from the disk");
    }

    ProcessResult Run(const std::vector<std::string>& arguments, const std::string& program = "player/Client")
    {
        std::vector<std::string> command{mFolder.Path(program)};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // Started from elsewhere: the player makes its own folder the working directory.
        return RunProcess(command, mFolder.Path(""),
                          {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "DISPLAY=", "WAYLAND_DISPLAY=",
                           "ASAN_OPTIONS=detect_leaks=0"},
                          60);
    }

    // An archive holding data\note.txt, encrypted with password.
    void WriteArchive(const std::string& name, const char* password)
    {
        const std::string text = "from the archive";
        RarFixture::Entry entry = RarFixture::Stored("data\\note.txt", text);
        entry.flags = 0x8004;
        entry.packed = RarFixture::Encrypt(RarFixture::ToBytes(text), password);
        mFolder.Write(name, RarFixture::MakeArchive({entry}));
    }

    TempFolder mFolder;
};

TEST_F(ClientEndToEnd, PlaysAScriptNamedOnTheCommandLine)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"show.script"}, std::vector<std::string>{"show.script", "ignored.script"}}) {
        const ProcessResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find("recorder: read 13 bytes of data\\Note.TXT: from the disk"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("recorder: first frame"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("Shutting down client"), std::string::npos);
    }
}

TEST_F(ClientEndToEnd, FailuresEndWith666)
{
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* output;
    } cases[] = {
        {"missing script", {"missing.script"}, "Unable to open script"},
        {"no script and no display for the file dialog", {}, "No display for the file dialog"},
        {"compile dialog without a display", {"-c"}, "No display for the compile dialog"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Run(c.arguments);
        EXPECT_FALSE(result.timedOut) << c.what;
        EXPECT_EQ(result.exitCode, FailureExit) << c.what << "\n" << result.output;
        EXPECT_NE(result.output.find(c.output), std::string::npos) << c.what << "\n" << result.output;
    }
}

TEST_F(ClientEndToEnd, CompiledPlayerPlaysFromItsArchive)
{
    WriteArchive("media.rar", Password);
    // "-C" in capitals compiles too.
    const ProcessResult compile = Run({"-C", "show.script", "Show", mFolder.Path("media.rar")});
    ASSERT_EQ(compile.exitCode, 0) << compile.output;
    struct stat info;
    ASSERT_EQ(stat(mFolder.Path("player/Show").c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);

    const ProcessResult play = Run({}, "player/Show");
    EXPECT_EQ(play.exitCode, 0) << play.output;
    // Every file comes from the archive once it is installed.
    EXPECT_NE(play.output.find("recorder: read 16 bytes of data\\Note.TXT: from the archive"), std::string::npos) << play.output;
}

TEST_F(ClientEndToEnd, CompiledPlayerWithoutArchiveReadsItsFolder)
{
    ASSERT_EQ(Run({"-c", "show.script", "Show"}).exitCode, 0);
    const ProcessResult play = Run({}, "player/Show");
    EXPECT_EQ(play.exitCode, 0) << play.output;
    EXPECT_NE(play.output.find("from the disk"), std::string::npos) << play.output;
}

TEST_F(ClientEndToEnd, WrongArchivePasswordIsRefused)
{
    WriteArchive("media.rar", "not the password");
    ASSERT_EQ(Run({"-c", "show.script", "Show", mFolder.Path("media.rar")}).exitCode, 0);
    const ProcessResult play = Run({}, "player/Show");
    EXPECT_EQ(play.exitCode, FailureExit) << play.output;
    EXPECT_NE(play.output.find("Unable to open data archive"), std::string::npos) << play.output;
    EXPECT_EQ(play.output.find(Password), std::string::npos);
}

// Damaged players end with 666 and a log line; none may crash or hang.
TEST_F(ClientEndToEnd, DamagedPlayersEndWith666)
{
    WriteArchive("media.rar", Password);
    ASSERT_EQ(Run({"-c", "show.script", "Show", mFolder.Path("media.rar")}).exitCode, 0);
    const std::string good = mFolder.ReadAll("player/Show");
    const size_t trailer = good.size() - 28;
    auto put32 = [](std::string bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"script offset beyond the file", put32(good, trailer, 0x7FFFFFF0u)},
        {"archive size beyond the file", put32(good, trailer + 12, 0x40000000u)},
        {"archive offset inside the script", put32(good, trailer + 8, 4)},
        {"truncated archive", good.substr(0, trailer - 5) + good.substr(trailer)},
    };
    for (const Case& c : cases) {
        mFolder.Write("player/Bad", c.bytes);
        chmod(mFolder.Path("player/Bad").c_str(), 0755);
        const ProcessResult play = Run({}, "player/Bad");
        EXPECT_FALSE(play.timedOut) << c.what;
        EXPECT_EQ(play.exitCode, FailureExit) << c.what << "\n" << play.output;
    }
}

} // namespace

// The player in a real process: each command-line form, stand-alone players with and without a
// data archive, and damaged players. The player runs from a folder of its own holding a copy of
// the program, the libraries and the test library Recorder.fx, which logs what it read.
#include "TempFolder.h"
#include "player/StandalonePlayer.h"
#include "tests/core/rar/RarFixture.h"
#include "tests/player/ProcessRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// The system keeps the low 8 bits of the player's failure code 666.
constexpr int FailureExit = 666 & 0xFF;
constexpr const char* Password = "quillmarbe52lotusvex";

// A stored member encrypted with password, as the compile writes a player's media.
RarFixture::Entry EncryptedMember(const std::string& name, const std::string& text, const char* password = Password)
{
    RarFixture::Entry entry = RarFixture::Stored(name, text);
    entry.flags = 0x8004;
    entry.packed = RarFixture::Encrypt(RarFixture::ToBytes(text), password);
    return entry;
}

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
        fs::copy_file(fs::path(KESTRIVANE_TEST_OUTPUT_DIR) / "testplugins-player" / "Recorder.fx", mFolder.Path("player/Recorder.fx"));
        mFolder.Write("player/show.script", Script);
        mFolder.Write("player/data/note.txt", "from the disk");
    }

    ProcessResult Run(const std::vector<std::string>& arguments, const std::string& program = "player/Client",
                      const std::string& signalWhen = {}, int signalNumber = SIGTERM,
                      const std::string& audioDriver = "dummy", int signalTimes = 1)
    {
        std::vector<std::string> command{mFolder.Path(program)};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // Started from elsewhere: the player makes its own folder the working directory.
        return RunProcess(command, mFolder.Path(""),
                          {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=" + audioDriver, "DISPLAY=", "WAYLAND_DISPLAY=",
                           "ASAN_OPTIONS=detect_leaks=0"},
                          60, signalWhen, signalNumber, signalTimes);
    }

    // The show script with other settings and effect properties put in.
    static std::string ScriptWith(const std::string& settings, const std::string& properties = {})
    {
        std::string script = Script;
        script.insert(script.find("  </Settings>"), settings);
        script.insert(script.find("      </Effect>"), properties);
        return script;
    }

    // Writes player/Show from player/show.script and media.rar past the compile's archive check,
    // as a player whose archive was damaged after it was built would be.
    bool CompileWithoutTheArchiveCheck()
    {
        Kestrivane::Client::CompileRequest request;
        request.script = mFolder.Path("player/show.script").c_str();
        request.target = mFolder.Path("player/Show").c_str();
        request.archive = mFolder.Path("media.rar").c_str();
        return Kestrivane::Client::CompilePlayerTo(mFolder.Path("player/Client").c_str(), request);
    }

    // An archive holding data\note.txt, encrypted with password.
    void WriteArchive(const std::string& name, const char* password)
    {
        mFolder.Write(name, RarFixture::MakeArchive({EncryptedMember("data\\note.txt", "from the archive", password)}));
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

// A relative path counts from the folder the player was started in (the test's folder, not the
// player's); media paths inside the script still count from the player's folder.
TEST_F(ClientEndToEnd, RelativePathsCountFromTheStartingFolder)
{
    mFolder.Write("here.script", Script);
    mFolder.Write("sub/there.script", Script);
    for (const char* path : {"here.script", "sub/there.script", "./sub/../here.script"}) {
        const ProcessResult result = Run({path});
        EXPECT_EQ(result.exitCode, 0) << path << "\n" << result.output;
        EXPECT_NE(result.output.find("from the disk"), std::string::npos) << path << "\n" << result.output;
    }
    // A script in both places: the one the shell user means wins.
    mFolder.Write("show.script", "<broken");
    EXPECT_EQ(Run({"show.script"}).exitCode, FailureExit);

    const ProcessResult compile = Run({"-c", "here.script", "Built"});
    ASSERT_EQ(compile.exitCode, 0) << compile.output;
    EXPECT_TRUE(fs::exists(mFolder.Path("Built")));
    EXPECT_FALSE(fs::exists(mFolder.Path("player/Built")));
}

// A render target the device refuses stops start-up with a line that names the resource.
TEST_F(ClientEndToEnd, ARefusedRenderTargetIsNamed)
{
    fs::copy_file(fs::path(KESTRIVANE_OUTPUT_DIR) / "Brel.fx", mFolder.Path("player/Brel.fx"));
    std::string script = Script;
    script.insert(script.find("  <Layers>"), R"(  <Resources>
    <Resource pluginid="brel.createscreen" id="6">
      <Property name="width" value="100000"/>
      <Property name="height" value="64"/>
    </Resource>
  </Resources>
)");
    mFolder.Write("player/target.script", script);
    const ProcessResult result = Run({"target.script"});
    EXPECT_EQ(result.exitCode, FailureExit) << result.output;
    EXPECT_NE(result.output.find("Unable to load resource 6 (brel.createscreen)"), std::string::npos) << result.output;
}

// Arguments reach the player as the shell passed them: quotes and spaces stay.
TEST_F(ClientEndToEnd, ArgumentsWithQuotesAndSpacesArriveUnchanged)
{
    const std::string name = "a \"quoted\" show.script";
    mFolder.Write(name, Script);
    const ProcessResult result = Run({name});
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST_F(ClientEndToEnd, UnknownOptionsGetTheUsage)
{
    const ProcessResult unknown = Run({"--fullscreen"});
    EXPECT_EQ(unknown.exitCode, FailureExit);
    EXPECT_NE(unknown.output.find("Unknown option --fullscreen"), std::string::npos) << unknown.output;
    EXPECT_NE(unknown.output.find("Usage: Client [script]"), std::string::npos) << unknown.output;
    const ProcessResult help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Usage: Client [script]"), std::string::npos) << help.output;
}

// SIGTERM, Ctrl+C and SIGHUP (the terminal closed) end the show as Esc does, with the normal
// shutdown; during loading they stop it (start-up then fails, as when the settings dialog is left
// with Exit).
TEST_F(ClientEndToEnd, SignalsEndTheShowWithTheNormalShutdown)
{
    mFolder.Write("player/long.script", ScriptWith(R"(<Property name="EndTime" value="60"/>)"));
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        const ProcessResult show = Run({"long.script"}, "player/Client", "recorder: first frame", signalNumber);
        EXPECT_TRUE(show.signalled);
        EXPECT_FALSE(show.timedOut);
        EXPECT_EQ(show.exitCode, 0) << show.output;
        EXPECT_NE(show.output.find("Shutting down client"), std::string::npos) << show.output;
        EXPECT_NE(show.output.find("Shutting down application"), std::string::npos) << show.output;
    }

    // A closed terminal hangs up twice (the shell passes its SIGHUP on, and the kernel sends one
    // when the session leader exits): still one quit, with the normal shutdown.
    const ProcessResult hungUp = Run({"long.script"}, "player/Client", "recorder: first frame", SIGHUP, "dummy", 2);
    EXPECT_TRUE(hungUp.signalled);
    EXPECT_FALSE(hungUp.timedOut);
    EXPECT_EQ(hungUp.exitCode, 0) << hungUp.output;
    EXPECT_NE(hungUp.output.find("Shutting down client"), std::string::npos) << hungUp.output;
    EXPECT_NE(hungUp.output.find("Shutting down application"), std::string::npos) << hungUp.output;

    mFolder.Write("player/slow.script", ScriptWith(R"(<Property name="EndTime" value="60"/>)",
                                                   R"(<Property name="HoldUntilQuit" value="1"/>)"));
    const ProcessResult loading = Run({"slow.script"}, "player/Client", "recorder: initialising slowly", SIGINT);
    EXPECT_TRUE(loading.signalled);
    EXPECT_EQ(loading.exitCode, FailureExit) << loading.output;
    EXPECT_NE(loading.output.find("Loading stopped: the show was closed"), std::string::npos) << loading.output;
    EXPECT_EQ(loading.output.find("recorder: first frame"), std::string::npos) << loading.output;
    EXPECT_NE(loading.output.find("Shutting down application"), std::string::npos) << loading.output;
}

// Without a sound card the one line about the silent output is all the terminal shows of it.
TEST_F(ClientEndToEnd, NoSoundCardShowsOneLineAndNoAlsaNoise)
{
    mFolder.Write("player/sound.script", ScriptWith(R"(<Property name="usesound" value="1"/>)"));
    const ProcessResult result = Run({"sound.script"}, "player/Client", {}, SIGTERM, "");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    if (result.output.find("silent dummy output") == std::string::npos)
        GTEST_SKIP() << "this machine has a sound output";
    EXPECT_EQ(result.output.find("ALSA lib"), std::string::npos) << result.output;
}

TEST_F(ClientEndToEnd, FailuresEndWith666)
{
    mFolder.Write("empty.script", "");
    mFolder.Write("words.script", "a show in words");
    mFolder.Write("wide.script", std::string("\xFF\xFE<\0K\0/\0>\0", 10));
    mFolder.Write("broken.script", "<KestrivaneDoc");
    const std::string named = mFolder.Path("");
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {"missing script", {"missing.script"}, "missing.script: No such file or directory"},
        {"empty script", {"empty.script"}, "Script " + named + "empty.script is empty\n"},
        {"text only", {"words.script"}, "Script " + named + "words.script holds no XML element\n"},
        {"UTF-16 script", {"wide.script"}, "Script " + named + "wide.script is UTF-16 text: save it as UTF-8\n"},
        {"cut script", {"broken.script"}, "Script " + named + "broken.script is not XML: "},
        {"no script and no display for the file dialog", {}, "No display for the file dialog"},
        {"compile dialog without a display", {"-c"}, "No display for the compile dialog"},
        {"a folder as the archive", {"-c", "words.script", "player/Show", "player"}, "The data archive " + named + "player is a folder, not an archive file\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Run(c.arguments);
        EXPECT_FALSE(result.timedOut) << c.what;
        EXPECT_EQ(result.exitCode, FailureExit) << c.what << "\n" << result.output;
        EXPECT_NE(result.output.find(c.output), std::string::npos) << c.what << "\n" << result.output;
        EXPECT_EQ(result.output.find("Unable to find xml root node"), std::string::npos) << c.what << "\n" << result.output;
    }
}

TEST_F(ClientEndToEnd, CompiledPlayerPlaysFromItsArchive)
{
    WriteArchive("media.rar", Password);
    // "-C" in capitals compiles too.
    const ProcessResult compile = Run({"-C", "show.script", "player/Show", "media.rar"});
    ASSERT_EQ(compile.exitCode, 0) << compile.output;
    struct stat info;
    ASSERT_EQ(stat(mFolder.Path("player/Show").c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);

    const ProcessResult play = Run({}, "player/Show");
    EXPECT_EQ(play.exitCode, 0) << play.output;
    // Every file comes from the archive once it is installed.
    EXPECT_NE(play.output.find("recorder: read 16 bytes of data\\Note.TXT: from the archive"), std::string::npos) << play.output;
}

// The way the README makes a show's archive: rartool from the show's folder, then -c.
TEST_F(ClientEndToEnd, AnArchiveMadeByRartoolPlays)
{
    mFolder.Write("media/data/note.txt", "made by rartool");
    const ProcessResult made = RunProcess({RARTOOL_PATH, "create", "../made.rar", "-p", Password, "data"}, mFolder.Path("media"), {}, 30);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const ProcessResult compile = Run({"-c", "show.script", "player/Show", "made.rar"});
    ASSERT_EQ(compile.exitCode, 0) << compile.output;
    const ProcessResult play = Run({}, "player/Show");
    EXPECT_EQ(play.exitCode, 0) << play.output;
    EXPECT_NE(play.output.find("recorder: read 15 bytes of data\\Note.TXT: made by rartool"), std::string::npos) << play.output;
}

TEST_F(ClientEndToEnd, CompiledPlayerWithoutArchiveReadsItsFolder)
{
    ASSERT_EQ(Run({"-c", "show.script", "player/Show"}).exitCode, 0);
    const ProcessResult play = Run({}, "player/Show");
    EXPECT_EQ(play.exitCode, 0) << play.output;
    EXPECT_NE(play.output.find("from the disk"), std::string::npos) << play.output;
}

TEST_F(ClientEndToEnd, WrongArchivePasswordIsRefused)
{
    WriteArchive("media.rar", "not the password");
    // The compile refuses an archive that the player could not open.
    const ProcessResult compile = Run({"-c", "show.script", "player/Show", "media.rar"});
    EXPECT_EQ(compile.exitCode, FailureExit) << compile.output;
    EXPECT_NE(compile.output.find("does not open with the player's password: wrong or missing password"), std::string::npos)
        << compile.output;
    EXPECT_FALSE(fs::exists(mFolder.Path("player/Show")));
    mFolder.Write("notrar.rar", "no archive at all");
    EXPECT_EQ(Run({"-c", "show.script", "player/Show", "notrar.rar"}).exitCode, FailureExit);

    // A player built with such an archive all the same refuses to play.
    ASSERT_TRUE(CompileWithoutTheArchiveCheck());
    const ProcessResult play = Run({}, "player/Show");
    EXPECT_EQ(play.exitCode, FailureExit) << play.output;
    EXPECT_NE(play.output.find("Unable to open data archive: wrong or missing password"), std::string::npos) << play.output;
    EXPECT_EQ(play.output.find(Password), std::string::npos);
}

// A player whose archive's later member is damaged (built past the compile's check, as an archive
// damaged after it was built would be): the first member unpacks with the player's password, so
// the later one is named damaged, not as a wrong password.
TEST_F(ClientEndToEnd, ALaterDamagedMemberIsDamagedNotAWrongPassword)
{
    std::string archive = RarFixture::MakeArchive(
        {EncryptedMember("data\\note.txt", "from the archive"), EncryptedMember("data\\other.txt", "the second member")});
    archive[archive.size() - 20] ^= 0x55; // inside the last member's text
    mFolder.Write("media.rar", archive);
    std::string script = Script;
    const std::string effect = "      <Effect pluginid=\"recorder.read\" start=\"0\" end=\"10\">\n"
                               "        <Property name=\"File\" value=\"data\\other.txt\"/>\n      </Effect>\n";
    script.insert(script.find("    </Layer>"), effect);
    mFolder.Write("player/show.script", script);
    ASSERT_TRUE(CompileWithoutTheArchiveCheck());
    const ProcessResult play = Run({}, "player/Show");
    EXPECT_NE(play.output.find("recorder: read 16 bytes of data\\Note.TXT: from the archive"), std::string::npos) << play.output;
    EXPECT_NE(play.output.find("recorder: cannot open data\\other.txt: damaged data"), std::string::npos) << play.output;
    EXPECT_EQ(play.output.find("wrong or missing password"), std::string::npos) << play.output;
}

// -c refuses an archive the player could not play from, naming the file and the reason, and
// writes no player.
TEST_F(ClientEndToEnd, CompileRefusesMissingCutAndDamagedArchives)
{
    const std::string two = RarFixture::MakeArchive(
        {EncryptedMember("data\\note.txt", "from the archive"), EncryptedMember("data\\other.txt", "the second member")});
    std::string badFirst = two;
    badFirst[7 + 13 + 32 + 13 + 3] ^= 0x55; // inside the first member's data
    std::string badLast = two;
    badLast[two.size() - 20] ^= 0x55; // inside the last member's text (32 bytes of cipher end the archive)
    const struct {
        const char* what;
        std::string archive; // empty: no file
        const char* line;
    } cases[] = {
        {"missing", "", "media.rar does not exist"},
        {"last member cut", two.substr(0, two.size() - 5), "media.rar is damaged: the member at byte 81 ends past the end of the file (cut short)"},
        {"cut inside a header", two.substr(0, 7 + 13 + 32 + 13 + 16 + 10), "media.rar is damaged: cut short inside the block header at byte 81"},
        {"first member damaged", badFirst, "media.rar is damaged: member data\\note.txt does not unpack (the password is right)"},
        {"last member damaged", badLast, "media.rar is damaged: member data\\other.txt does not unpack"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(mFolder.Path("media.rar"));
        if (!c.archive.empty())
            mFolder.Write("media.rar", c.archive);
        const ProcessResult compile = Run({"-c", "show.script", "player/Show", "media.rar"});
        EXPECT_EQ(compile.exitCode, FailureExit) << compile.output;
        EXPECT_NE(compile.output.find(c.line), std::string::npos) << compile.output;
        EXPECT_EQ(compile.output.find("wrong or missing password"), std::string::npos) << compile.output;
        EXPECT_FALSE(fs::exists(mFolder.Path("player/Show")));
    }
    // The whole archive compiles.
    mFolder.Write("media.rar", two);
    EXPECT_EQ(Run({"-c", "show.script", "player/Show", "media.rar"}).exitCode, 0);
}

// Member names are whole however long: a show reads a member by a name of hundreds of
// characters that agrees with another's in its first 259, and -c accepts such an archive. It
// refuses one with a member that no name can open, because an earlier member has its name.
TEST_F(ClientEndToEnd, CompileChecksThatEveryMemberCanBeOpenedByItsName)
{
    const std::string stem = "data\\" + std::string(300, 'n');
    mFolder.Write("long.rar", RarFixture::MakeArchive({EncryptedMember(stem + "A", "the first"),
                                                       EncryptedMember(std::string(3827, 'h'), "huge"),
                                                       EncryptedMember(stem + "B", "the second")}));
    std::string script = Script;
    script.replace(script.find("data\\Note.TXT"), 13, stem + "B");
    mFolder.Write("player/long.script", script);
    const ProcessResult compile = Run({"-c", "long.script", "player/Show", "long.rar"});
    ASSERT_EQ(compile.exitCode, 0) << compile.output;
    const ProcessResult play = Run({}, "player/Show");
    EXPECT_EQ(play.exitCode, 0) << play.output;
    EXPECT_NE(play.output.find("recorder: read 10 bytes of " + stem + "B: the second"), std::string::npos) << play.output;

    fs::remove(mFolder.Path("player/Show"));
    mFolder.Write("twice.rar", RarFixture::MakeArchive({EncryptedMember("data\\note.txt", "one"), EncryptedMember("DATA/NOTE.TXT", "two")}));
    const ProcessResult twice = Run({"-c", "show.script", "player/Show", "twice.rar"});
    EXPECT_EQ(twice.exitCode, FailureExit) << twice.output;
    EXPECT_NE(twice.output.find("twice.rar is unusable: member DATA/NOTE.TXT cannot be opened by its name"), std::string::npos)
        << twice.output;
    EXPECT_FALSE(fs::exists(mFolder.Path("player/Show")));
}

// Ctrl+C or SIGTERM once a compile has begun stops it at the next member of the archive it
// checks: a line, no player and no partial file, the failure code.
TEST_F(ClientEndToEnd, SignalsStopACompile)
{
    // 1,000 members that unpack to 1 MB each: far longer to check than a signal takes to arrive.
    RarFixture::PackedWriter writer;
    writer.Literal('k');
    writer.Match(257, 1);
    for (int i = 0; i < 4080; ++i)
        writer.RepeatLast();
    const RarFixture::Bytes packed = writer.Finish();
    // One header made, the others by its name's number changed and the header sealed again.
    const std::string header = RarFixture::FileHeader(RarFixture::Packed("data\\0000.bin", std::string(1 + 257 * 4081, 'k'), packed));
    std::string archive = RarFixture::MakeArchive({});
    for (int i = 0; i < 1000; ++i) {
        std::string numbered = header;
        const std::string digits = std::to_string(10000 + i).substr(1);
        numbered.replace(numbered.size() - 8, 4, digits);
        RarFixture::SealHeader(numbered);
        archive += numbered;
        archive.append(packed.begin(), packed.end());
    }
    mFolder.Write("big.rar", archive);
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        const ProcessResult compile = Run({"-c", "show.script", "player/Show", "big.rar"}, "player/Client", "Checking the 1000 files", signalNumber);
        EXPECT_TRUE(compile.signalled);
        EXPECT_FALSE(compile.timedOut);
        EXPECT_EQ(compile.exitCode, FailureExit) << compile.output;
        EXPECT_NE(compile.output.find("Compile stopped: the player was asked to quit"), std::string::npos) << compile.output;
        EXPECT_FALSE(fs::exists(mFolder.Path("player/Show")));
        EXPECT_FALSE(fs::exists(mFolder.Path("player/Show.partial")));
    }
}

// Damaged players end with 666 and a log line that names the damaged part; none may crash or hang.
TEST_F(ClientEndToEnd, DamagedPlayersEndWith666)
{
    WriteArchive("media.rar", Password);
    ASSERT_EQ(Run({"-c", "show.script", "player/Show", "media.rar"}).exitCode, 0);
    const std::string good = mFolder.ReadAll("player/Show");
    ASSERT_GT(good.size(), 28u);
    const size_t trailer = good.size() - 28;
    auto put32 = [](std::string bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
        return bytes;
    };
    auto get32 = [&good](size_t at) {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= uint32_t(static_cast<unsigned char>(good[at + i])) << (8 * i);
        return value;
    };
    const uint32_t scriptOffset = get32(trailer), archiveOffset = get32(trailer + 8), archiveSize = get32(trailer + 12);
    std::string badBlock = good;
    for (size_t i = scriptOffset + 12; i < scriptOffset + 20; ++i)
        badBlock[i] = static_cast<char>(~badBlock[i]);
    // A damaged appended script lets the user choose a script: with no display for the file
    // dialog that ends with 666. A damaged archive is refused as the archive, with its reason;
    // the script size is never needed.
    const char* const chooses = "The script appended to this player is damaged: choose a script";
    const char* const archiveRange = "Unable to open data archive: damaged: the trailer places it at bytes ";
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<const char*> lines;
        int exitCode = FailureExit;
    } cases[] = {
        {"script offset beyond the file", put32(good, trailer, 0x7FFFFFF0u), {chooses, "No display for the file dialog"}},
        {"archive size beyond the file", put32(good, trailer + 12, 0x40000000u), {archiveRange}},
        {"archive size 1000 too large", put32(good, trailer + 12, archiveSize + 1000), {archiveRange}},
        {"archive offset inside the program", put32(good, trailer + 8, 4), {"Unable to open data archive: not a readable RAR 2.x archive"}},
        {"packed script damaged", badBlock, {"Unable to unpack the embedded script", chooses}},
        {"archive's last 5 bytes cut", good.substr(0, trailer - 5) + good.substr(trailer), {archiveRange}},
        {"trailer cut", good.substr(0, good.size() - 5),
         {"This player looks damaged: data follows the program but its trailer is missing or cut", "No display for the file dialog"}},
        {"archive marker damaged", put32(good, archiveOffset, 0), {"Unable to open data archive: not a readable RAR 2.x archive"}},
        // The member's header after the 7-byte marker and the 13-byte main header: its checksum fails.
        {"member header damaged", put32(good, archiveOffset + 7 + 13 + 8, 0x55555555u),
         {"Unable to open data archive: damaged: the bytes at 20 are no archive block"}},
        {"script size 0", put32(good, trailer + 4, 0), {"Starting client...", "Shutting down client..."}, 0},
    };
    for (const Case& c : cases) {
        mFolder.Write("player/Bad", c.bytes);
        chmod(mFolder.Path("player/Bad").c_str(), 0755);
        const ProcessResult play = Run({}, "player/Bad");
        EXPECT_FALSE(play.timedOut) << c.what;
        EXPECT_EQ(play.exitCode, c.exitCode) << c.what << "\n" << play.output;
        for (const char* line : c.lines)
            EXPECT_NE(play.output.find(line), std::string::npos) << c.what << ": " << line << "\n" << play.output;
        if (std::find(c.lines.begin(), c.lines.end(), chooses) == c.lines.end()) {
            EXPECT_EQ(play.output.find(chooses), std::string::npos) << c.what << "\n" << play.output;
        }
    }
}

} // namespace

namespace {

// scripts/play answers the settings dialog on a display; a player that ends before its dialog
// shows ends the script with the player's exit code instead of leaving it waiting.
TEST(PlayScript, EndsWithThePlayersCodeWhenNoDialogShows)
{
    TempFolder folder;
    folder.Write("player", "#!/bin/sh\necho \"started with $1\"\nexit 3\n");
    chmod(folder.Path("player").c_str(), 0755);
    const std::string play = fs::path(KESTRIVANE_TEST_SOURCE_DIR).parent_path() / "scripts" / "play";
    const ProcessResult result = RunProcess({play}, folder.Path(""),
                                            {"DISPLAY=:4711", "KESTRIVANE_ANSWER_DIALOG=1", "KESTRIVANE_PLAYER=" + folder.Path("player")}, 30);
    EXPECT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitCode, 3) << result.output;
    EXPECT_NE(result.output.find("started with "), std::string::npos) << result.output;
}

} // namespace

namespace {

// The player's folder holds what a show needs and nothing of the tests or tools.
TEST(ShowFolder, HoldsOnlyWhatAShowNeeds)
{
    std::vector<std::string> strays;
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(KESTRIVANE_OUTPUT_DIR)) {
        ++entries;
        const std::string name = entry.path().filename().string();
        const std::string extension = entry.path().extension().string();
        const bool shipped = name == "Client" || name == "demo.script" || name == "data" || extension == ".so" || extension == ".fx";
        if (!shipped || name.find("Test") != std::string::npos)
            strays.push_back(name);
    }
    EXPECT_GT(entries, 3u);
    EXPECT_TRUE(strays.empty()) << strays.front();
}

} // namespace

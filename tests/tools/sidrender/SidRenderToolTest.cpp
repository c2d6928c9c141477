// sidrender takes a song from 1 to the header's song count (0: the start song) and refuses any
// other with a line; a tune whose routine is cut off renders with a line naming the routine.
#include "tools/psidfixtures/PsidFixtures.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace PsidFixtures = Kestrivane::PsidFixtures;

struct Outcome {
    int status;
    std::string output; // stderr and stdout
};

Outcome RunCommand(const std::string& command)
{
    Outcome run{-1, {}};
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, got);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class SidRenderTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sidrender-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        mFolder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(mFolder); }
    std::string Write(const char* name, const std::vector<uint8_t>& bytes)
    {
        std::string path = (mFolder / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    Outcome Render(const std::string& tune, const std::string& song)
    {
        std::filesystem::remove(mFolder / "out.wav");
        return RunCommand("'" SIDRENDER_PATH "' '" + tune + "' '" + (mFolder / "out.wav").string() + "' " + song + " 0.1");
    }
    bool Rendered() const { return std::filesystem::exists(mFolder / "out.wav"); }

    std::filesystem::path mFolder;
};

TEST_F(SidRenderTool, TakesOnlyTheTunesSongs)
{
    PsidFixtures::PsidFixture f = PsidFixtures::NoteFixture(440.0, 0x20, 0x00, 0xF0, 10);
    f.songs = 3;
    f.startSong = 2;
    const std::string tune = Write("three.sid", PsidFixtures::Build(f));
    for (const char* song : {"0", "1", "3"}) {
        Outcome run = Render(tune, song);
        EXPECT_EQ(run.status, 0) << song << ": " << run.output;
        EXPECT_EQ(run.output, "") << song;
        EXPECT_TRUE(Rendered()) << song;
    }
    // 256 once wrapped to the start song's marker.
    for (const char* song : {"4", "255", "256"}) {
        Outcome run = Render(tune, song);
        EXPECT_EQ(run.status, 2) << song;
        EXPECT_EQ(run.output, tune + ": song " + song + " is not one of the tune's songs 1 to 3\n");
        EXPECT_FALSE(Rendered()) << song;
    }
}

TEST_F(SidRenderTool, NamesARoutineCutOff)
{
    const std::vector<uint8_t> loop = {0x4C, 0x00, 0x10, 0x60}; // $1000: JMP $1000; $1003: RTS
    const std::string tune = Write("loops.sid", PsidFixtures::WrapCode(loop, 0x1000, 0x1003, 0x1000));
    Outcome run = Render(tune, "1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, tune + ": the play routine did not return within 100000 cycles and was cut off\n");
    EXPECT_TRUE(Rendered());
}

} // namespace

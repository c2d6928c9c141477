// The fixture makers take their output folder as the first argument. A help request prints the
// usage on standard output and writes nothing (no folder named "--help"); a missing argument
// prints it on standard error and fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace {

struct ToolRun {
    int exitCode = -1;
    std::string out, err;
};

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs tool with arguments inside folder, with its two outputs caught in files beside it.
ToolRun RunIn(const std::filesystem::path& folder, const std::string& tool, const std::string& arguments)
{
    const std::filesystem::path out = folder.parent_path() / "out.txt", err = folder.parent_path() / "err.txt";
    const std::string command = "cd '" + folder.string() + "' && '" + tool + "' " + arguments + " >'" + out.string() +
                                "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    ToolRun run;
    if (status != -1 && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    return run;
}

TEST(FixtureMakers, UsageForHelpAndForAMissingFolder)
{
    const struct {
        const char* path;
        const char* name;
    } tools[] = {
        {Q3DFIXTURES_PATH, "q3dfixtures"},     {SCENEFIXTURES_PATH, "scenefixtures"},
        {PSIDFIXTURES_PATH, "psidfixtures"},   {ZARVOASSETS_PATH, "MakeZarvoAssets"},
        {AUDIOFIXTURES_PATH, "AudioFixtureMaker"}, {IMAGEFIXTURES_PATH, "ImageFixtureMaker"},
    };
    std::string pattern = (std::filesystem::temp_directory_path() / "fixture-usage-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern, work = root / "work";
    std::filesystem::create_directory(work);
    for (const auto& tool : tools) {
        const std::string usage = std::string("usage: ") + tool.name + " FOLDER";
        for (const char* help : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(tool.name) + " " + help);
            const ToolRun run = RunIn(work, tool.path, help);
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(run.out.rfind(usage, 0), 0u) << run.out;
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(std::filesystem::is_empty(work)) << "a help request wrote files";
        }
        SCOPED_TRACE(tool.name);
        const ToolRun missing = RunIn(work, tool.path, "");
        EXPECT_EQ(missing.exitCode, 2);
        EXPECT_EQ(missing.out, "");
        EXPECT_EQ(missing.err.rfind(usage, 0), 0u) << missing.err;
        // The help request is seen after the folder too.
        const ToolRun late = RunIn(work, tool.path, "made --help");
        EXPECT_EQ(late.exitCode, 0);
        EXPECT_TRUE(std::filesystem::is_empty(work));
    }
    // The folder itself still works.
    const ToolRun made = RunIn(work, PSIDFIXTURES_PATH, "'" + work.string() + "'");
    EXPECT_EQ(made.exitCode, 0) << made.err;
    EXPECT_TRUE(std::filesystem::exists(work / "song.sid"));
    std::filesystem::remove_all(root);
}

} // namespace

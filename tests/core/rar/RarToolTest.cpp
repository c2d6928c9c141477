// rartool as a program: listing, extraction into folders, passwords and unsafe member names.
#include "RarFixture.h"
#include "tests/core/base/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

using namespace RarFixture;

namespace {

struct ToolRun {
    int status;
    std::string output;
};

ToolRun RunTool(const std::string& arguments)
{
    const std::string command = std::string("'") + RARTOOL_PATH + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    while (pipe && fgets(buffer, sizeof(buffer), pipe))
        output += buffer;
    const int status = pipe ? pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string TestArchive(const std::string& name)
{
    return std::string(KESTRIVANE_SHARED_TESTDATA) + "/rar/" + name;
}

} // namespace

TEST(RarTool, ListsAndExtracts)
{
    const ToolRun list = RunTool("list '" + TestArchive("test_v2solid5.rar") + "'");
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.output.find("p5_solid.bin"), std::string::npos);
    EXPECT_NE(list.output.find("10751aba"), std::string::npos);

    TempFolder folder;
    EXPECT_EQ(RunTool("extract '" + TestArchive("rar202-comment-psw.rar") + "' '" + folder.Path("out") + "' -p password").status, 0);
    EXPECT_EQ(folder.ReadAll("out/FILE1.TXT"), "file1\r\n");
    EXPECT_EQ(folder.ReadAll("out/FILE2.TXT"), "file2\r\n");

    const ToolRun wrong = RunTool("extract '" + TestArchive("rar202-comment-psw.rar") + "' '" + folder.Path("bad") + "' -p nope");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.output.find("password"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("bad/FILE1.TXT")));

    EXPECT_EQ(RunTool("list '" + folder.Path("missing.rar") + "'").status, 2);
    EXPECT_EQ(RunTool("frobnicate x").status, 2);
}

// Member folders become sub-folders; names that would leave the target folder are skipped.
TEST(RarTool, KeepsMembersInsideTheTarget)
{
    TempFolder folder;
    folder.Write("a.rar", MakeArchive({Stored("sub\\inner.txt", "inner"), Stored("..\\escape.txt", "no"),
                                       Stored("/abs.txt", "no"), Stored("fine.txt", "fine")}));
    const ToolRun run = RunTool("extract '" + folder.Path("a.rar") + "' '" + folder.Path("out/deep") + "' -o 0");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(folder.ReadAll("out/deep/sub/inner.txt"), "inner");
    EXPECT_EQ(folder.ReadAll("out/deep/fine.txt"), "fine");
    EXPECT_FALSE(std::filesystem::exists(folder.Path("out/escape.txt")));
    EXPECT_FALSE(std::filesystem::exists("/abs.txt"));
}

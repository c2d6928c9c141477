// rartool as a program: listing, extraction into folders, passwords and unsafe member names.
#include "RarFixture.h"
#include "core/base/Rar.h"
#include "core/base/Stream.h"
#include "tests/core/base/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <sys/wait.h>

using namespace RarFixture;
using namespace Kestrivane::Core;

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

    // A missing file and a folder are named as such, not as unreadable archives.
    const ToolRun missing = RunTool("list '" + folder.Path("missing.rar") + "'");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.output, folder.Path("missing.rar") + ": no such file\n");
    const ToolRun inFolder = RunTool("list '" + folder.Path("out") + "'");
    EXPECT_EQ(inFolder.status, 2);
    EXPECT_EQ(inFolder.output, folder.Path("out") + ": a folder, not an archive\n");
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

// Long names come out whole: two that agree in their first 259 characters become two files,
// and a name the file system cannot make (a single part of 3,827 characters) is skipped with a
// line naming it, which makes the exit code 1. unar extracts the same two files.
TEST(RarTool, ExtractKeepsLongNamesAndSkipsOnesTheSystemCannotMake)
{
    const std::string stem = "long\\" + std::string(200, 'd') + "\\" + std::string(100, 'n');
    const std::string huge(3827, 'h');
    TempFolder folder;
    folder.Write("long.rar", MakeArchive({Stored(stem + "A", "first"), Stored(huge, "cannot be made"), Stored(stem + "B", "second")}));
    const ToolRun run = RunTool("extract '" + folder.Path("long.rar") + "' '" + folder.Path("out") + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(huge + ": cannot be made here (File name too long), skipped"), std::string::npos) << run.output;
    std::string path = stem;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    EXPECT_EQ(folder.ReadAll("out/" + path + "A"), "first");
    EXPECT_EQ(folder.ReadAll("out/" + path + "B"), "second");
    unsigned files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path("out")))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);
}

namespace {

bool HaveUnar()
{
    return std::system("command -v unar > /dev/null 2>&1") == 0;
}

} // namespace

// create stores files and folder trees under their relative paths, encrypted when a password is
// given; the reader, rartool's own extraction and unar all get the bytes back.
TEST(RarTool, CreatesArchivesTheReaderOpens)
{
    TempFolder folder;
    std::string binary(70000, '\0');
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>(i * 131 + (i >> 7));
    folder.Write("show/data/Logo.png", binary);
    folder.Write("show/data/sub/empty.txt", "");
    folder.Write("show/music.xm", "seventeen bytes!!");
    const struct {
        const char* what;
        const char* password;
    } cases[] = {{"encrypted", "s3cret pass"}, {"plain", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string options = c.password ? std::string(" -p '") + c.password + "'" : std::string();
        // Paths count from the working directory: run from the show's folder.
        const std::string command = "cd '" + folder.Path("show") + "' && '" + RARTOOL_PATH + "' create ../media.rar" + options +
                                    " data music.xm > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);

        Rar rar;
        ASSERT_TRUE(rar.Open(folder.Path("media.rar").c_str(), c.password, 0));
        std::vector<std::string> names;
        String name;
        for (unsigned i = 0; rar.GetFileName(i, name); ++i)
            names.emplace_back(name.c_str());
        EXPECT_EQ(names, (std::vector<std::string>{"data\\Logo.png", "data\\sub\\empty.txt", "music.xm"}));
        for (const auto& [member, bytes] : {std::pair<const char*, std::string>{"DATA\\logo.PNG", binary},
                                            {"data\\sub\\empty.txt", ""}, {"music.xm", "seventeen bytes!!"}}) {
            std::unique_ptr<Stream> stream(rar.OpenFile(member));
            ASSERT_NE(stream, nullptr) << member;
            std::string got(stream->GetSize(), '\0');
            stream->Read(got.data(), stream->GetSize());
            EXPECT_EQ(got, bytes) << member;
        }
        if (c.password) {
            Rar wrong;
            ASSERT_TRUE(wrong.Open(folder.Path("media.rar").c_str(), "not it", 0));
            EXPECT_EQ(std::unique_ptr<Stream>(wrong.OpenFile("music.xm")), nullptr);
            EXPECT_EQ(wrong.GetLastResult(), RarResult_BadPassword);
        }

        std::filesystem::remove_all(folder.Path("out"));
        EXPECT_EQ(RunTool("extract '" + folder.Path("media.rar") + "' '" + folder.Path("out") + "'" + options).status, 0);
        EXPECT_EQ(folder.ReadAll("out/data/Logo.png"), binary);
        if (HaveUnar()) {
            std::filesystem::remove_all(folder.Path("unar"));
            const std::string unar = "unar -q -f -D -o '" + folder.Path("unar") + "' " +
                                     (c.password ? std::string("-p '") + c.password + "' " : std::string()) + "'" +
                                     folder.Path("media.rar") + "' > /dev/null 2>&1";
            EXPECT_EQ(std::system(unar.c_str()), 0);
            EXPECT_EQ(folder.ReadAll("unar/data/Logo.png"), binary);
            EXPECT_EQ(folder.ReadAll("unar/music.xm"), "seventeen bytes!!");
        }
    }
}

// Inputs that cannot become members stop create before an archive appears.
TEST(RarTool, CreateRefusesPathsOutsideTheFolderAndMissingFiles)
{
    TempFolder folder;
    folder.Write("show/a.txt", "a");
    folder.Write("outside.txt", "o");
    const struct {
        const char* what;
        std::string arguments;
        int status;
        const char* message;
    } cases[] = {
        {"a parent path", "a.txt ../outside.txt", 1, "not below the current folder"},
        {"an absolute path", "'" + folder.Path("outside.txt") + "'", 1, "not below the current folder"},
        {"a missing file", "a.txt missing.txt", 1, "no such file or folder"},
        {"the same name twice", "a.txt ./a.txt", 1, "stored twice"},
        {"no files", "", 2, "usage"},
        {"no password after -p", "a.txt -p", 2, "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string command = "cd '" + folder.Path("show") + "' && '" + RARTOOL_PATH + "' create new.rar " + c.arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char buffer[256];
        while (pipe && fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        const int status = pipe ? pclose(pipe) : -1;
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_FALSE(std::filesystem::exists(folder.Path("show/new.rar")));
        EXPECT_FALSE(std::filesystem::exists(folder.Path("show/new.rar.partial")));
    }
}

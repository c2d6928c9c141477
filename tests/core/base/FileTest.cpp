#include "TempFolder.h"

#include "core/base/Archive.h"
#include "core/base/File.h"
#include "core/base/MemStream.h"
#include "platform/os/OsFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>

using namespace Kestrivane::Core;
using Kestrivane::Platform::OsResolvePath;

namespace {

// An archive of named texts; counts the streams it hands out.
class TextArchive : public Archive {
public:
    explicit TextArchive(std::map<std::string, std::string> members, bool* destroyed = nullptr)
        : mMembers(std::move(members)), mpDestroyed(destroyed)
    {
    }
    ~TextArchive() override
    {
        if (mpDestroyed)
            *mpDestroyed = true;
    }
    void Close() override { mMembers.clear(); }
    unsigned GetFileCount() override { return static_cast<unsigned>(mMembers.size()); }
    bool GetFileName(unsigned index, String& name) override
    {
        if (index >= mMembers.size())
            return false;
        name = std::next(mMembers.begin(), index)->first.c_str();
        return true;
    }
    Stream* OpenFile(const char* name) override
    {
        auto found = mMembers.find(name);
        if (found == mMembers.end())
            return nullptr;
        char* data = new char[found->second.size() + 1];
        std::memcpy(data, found->second.data(), found->second.size());
        auto* stream = new MemStream;
        stream->Create(data, static_cast<unsigned>(found->second.size()), MemStreamOptions_OwnsBuffer);
        return stream;
    }

private:
    std::map<std::string, std::string> mMembers;
    bool* mpDestroyed;
};

std::string ReadWhole(File& file)
{
    std::string text(file.GetSize(), '\0');
    EXPECT_EQ(file.Read(text.data(), static_cast<unsigned>(text.size())), text.size());
    return text;
}

} // namespace

TEST(File, ReadsAndSeeksADiskFile)
{
    TempFolder folder;
    folder.Write("data.bin", "0123456789");
    File file;
    ASSERT_TRUE(file.Open(folder.Path("data.bin").c_str(), true));
    EXPECT_EQ(file.GetSize(), 10u);
    EXPECT_EQ(file.SetPosition(4, StreamOrigin_Begin), 4u);
    EXPECT_EQ(file.SetPosition(static_cast<unsigned>(-2), StreamOrigin_Current), 2u);
    EXPECT_EQ(file.SetPosition(static_cast<unsigned>(-3), StreamOrigin_End), 7u);
    EXPECT_EQ(file.ReadByte(), '7');
    // Before the start: the position stays where it was.
    EXPECT_EQ(file.SetPosition(static_cast<unsigned>(-30), StreamOrigin_Current), 8u);
    char buffer[8];
    EXPECT_EQ(file.Read(buffer, 8), 2u);
    EXPECT_EQ(file.Read(buffer, 8), 0u);
    EXPECT_TRUE(file.Eof());
    // A read-only file takes no writes.
    EXPECT_EQ(file.Write(buffer, 1), 0u);
    file.Close();
    file.Close();
    EXPECT_EQ(file.GetSize(), 0u);
}

// Each failure leaves its own reason, never the one an earlier call left in errno.
TEST(File, OpenAndCreateFailWithTheirReason)
{
    TempFolder folder;
    const std::string missing = folder.Path("missing.bin"), inFolder = folder.Path("none/new.bin"), self = folder.Path("");
    const struct {
        const char* name;
        bool create;
        const char* reason;
    } cases[] = {
        {missing.c_str(), false, "No such file or directory"},
        {self.c_str(), false, "Is a directory"},
        {"", false, "no file is named"},
        {nullptr, false, "no file is named"},
        {inFolder.c_str(), true, "No such file or directory"},
        {"", true, "no file is named"},
        {nullptr, true, "no file is named"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + (c.create ? " created" : " opened"));
        errno = ESPIPE; // what a seek on a pipe left behind
        File file;
        EXPECT_FALSE(c.create ? file.Create(c.name, false) : file.Open(c.name, true));
        EXPECT_STREQ(File::GetLastFailure(), c.reason);
    }
}

TEST(File, CreateReplacesAnOlderLongerFile)
{
    TempFolder folder;
    folder.Write("out.txt", "a much longer old content");
    for (bool deleteFirst : {false, true}) {
        File file;
        ASSERT_TRUE(file.Create(folder.Path("out.txt").c_str(), deleteFirst));
        file.WriteString("new", false);
        file.Close();
        EXPECT_EQ(folder.ReadAll("out.txt"), "new") << deleteFirst;
    }
}

TEST(File, WindowsNamesFindFilesIgnoringCase)
{
    TempFolder folder;
    folder.Write("Data/Images/Logo.JPG", "jpeg");
    const std::string windowsName = folder.Path("data\\IMAGES\\logo.jpg");
    File file;
    ASSERT_TRUE(file.Open(windowsName.c_str(), true));
    EXPECT_EQ(ReadWhole(file), "jpeg");
    EXPECT_EQ(OsResolvePath(windowsName.c_str()), folder.Path("Data/Images/Logo.JPG"));
    // A new file in a folder named in another case lands in the existing folder.
    EXPECT_EQ(OsResolvePath(folder.Path("DATA\\new.txt").c_str()), folder.Path("Data/new.txt"));
    // Only "\" is a separator besides "/".
    EXPECT_EQ(OsResolvePath("a:b|c"), "a:b|c");
}

TEST(File, InstalledArchiveServesEveryOpen)
{
    TempFolder folder;
    folder.Write("disk.txt", "from disk");
    bool destroyed = false;
    File::SetArchive(new TextArchive({{"song.xm", "music"}}, &destroyed));

    File member;
    ASSERT_TRUE(member.Open("song.xm", true));
    EXPECT_EQ(ReadWhole(member), "music");
    File disk;
    EXPECT_FALSE(disk.Open(folder.Path("disk.txt").c_str(), true)); // no fallback to the disk
    EXPECT_FALSE(disk.Create(folder.Path("new.txt").c_str(), false));
    EXPECT_STREQ(File::GetLastFailure(), "files cannot be created while an archive is installed");

    // Installed again, the archive stays installed and alive.
    File::SetArchive(File::GetArchive());
    EXPECT_FALSE(destroyed);
    File again;
    ASSERT_TRUE(again.Open("song.xm", true));
    EXPECT_EQ(ReadWhole(again), "music");

    File::SetArchive(nullptr);
    EXPECT_TRUE(destroyed);
    // A member opened before stays valid after the archive is gone.
    member.SetPosition(0, StreamOrigin_Begin);
    EXPECT_EQ(ReadWhole(member), "music");
    EXPECT_TRUE(disk.Open(folder.Path("disk.txt").c_str(), true));
}

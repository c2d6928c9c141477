#include "TempFolder.h"

#include "core/base/Log.h"
#include "core/base/Message.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kestrivane::Core;

namespace {

const std::string Header = "Kestrivane-Engine Log\r\n---------------------\r\n\r\n";

class LogTest : public testing::Test {
protected:
    void TearDown() override { Log::Close(); }
    TempFolder mFolder;
};

} // namespace

TEST_F(LogTest, CreateReplacesTheFileWithTheHeader)
{
    mFolder.Write("Kestrivane.log", std::string(500, 'x'));
    ASSERT_TRUE(Log::Create(mFolder.Path("Kestrivane.log").c_str()));
    Log::Close();
    EXPECT_EQ(mFolder.ReadAll("Kestrivane.log"), Header);
    EXPECT_EQ(Header.size(), 48u);
}

TEST_F(LogTest, OutputExpandsLineFeeds)
{
    ASSERT_TRUE(Log::Create(mFolder.Path("Kestrivane.log").c_str()));
    Log::Output("a\nb\n");
    Log::Output("%s", ""); // an empty text writes nothing
    Log::Output("%d %s\n", 3, "files");
    Log::Close();
    EXPECT_EQ(mFolder.ReadAll("Kestrivane.log"), Header + "a\r\nb\r\n3 files\r\n");
}

TEST_F(LogTest, LongMessagesStopAtTheLimitAfterExpansion)
{
    ASSERT_TRUE(Log::Create(mFolder.Path("Kestrivane.log").c_str()));
    Log::Output("%s", std::string(3000, '\n').c_str());
    Log::Output("%s", std::string(5000, 'y').c_str());
    Log::Close();
    const std::string body = mFolder.ReadAll("Kestrivane.log").substr(Header.size());
    // 1,023 whole CR LF pairs fit in 2,047 characters; the cut never splits a pair.
    EXPECT_EQ(body.substr(0, 2046), [] {
        std::string pairs;
        for (int i = 0; i < 1023; ++i)
            pairs += "\r\n";
        return pairs;
    }());
    EXPECT_EQ(body.substr(2046), std::string(Log::MessageLimit, 'y'));
}

TEST_F(LogTest, CreateFailureKeepsTheOpenLog)
{
    ASSERT_TRUE(Log::Create(mFolder.Path("Kestrivane.log").c_str()));
    EXPECT_FALSE(Log::Create(mFolder.Path("no/such/folder/x.log").c_str()));
    EXPECT_TRUE(Log::IsOpen());
    Log::Output("still here\n");
    Log::Close();
    EXPECT_EQ(mFolder.ReadAll("Kestrivane.log"), Header + "still here\r\n");
}

TEST_F(LogTest, WithoutAFileTextGoesToTheDebuggerOutput)
{
    testing::internal::CaptureStderr();
    Log::Output("a\nb\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a\nb\n");
}

TEST(Message, WithoutADisplayWritesToStandardError)
{
    testing::internal::CaptureStderr();
    Message("Unable to open script", MessageType_Error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kestrivane: Unable to open script\n");
    EXPECT_EQ(GetVersionMajor(), 1u);
    EXPECT_EQ(GetVersionMinor(), 30u);
}

#include "TempFolder.h"

#include "core/base/Log.h"
#include "core/base/Message.h"
#include "platform/os/OsProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Text for a debugger only reaches standard error while a debugger traces the process or the
// environment asks for it. The traced case runs in a child that makes this process its tracer.
TEST(DebuggerOutput, ReachesStandardErrorOnlyUnderATracerOrWhenAsked)
{
    using namespace Kestrivane::Platform;
    const char* const asked[] = {"1", "yes"};
    for (const char* value : asked) {
        setenv(DebuggerOutputVariable, value, 1);
        testing::internal::CaptureStderr();
        OsDebuggerOnlyOutput("asked\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "asked\n") << value;
    }
    unsetenv(DebuggerOutputVariable);
    ASSERT_FALSE(OsDebuggerAttached()) << "the test itself runs under a debugger";

    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(channel[1], 2);
        close(channel[0]);
        OsDebuggerOnlyOutput("untraced\n");
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(3);
        const bool traced = OsDebuggerAttached();
        OsDebuggerOnlyOutput("traced\n");
        _exit(traced ? 0 : 2);
    }
    close(channel[1]);
    std::string written;
    char buffer[256];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        written.append(buffer, size_t(got));
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "this system does not let a process be traced (ptrace refused)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a tracer was not seen";
    EXPECT_EQ(written, "traced\n");
}

TEST(Message, WithoutADisplayWritesToStandardError)
{
    testing::internal::CaptureStderr();
    Message("Unable to open script", MessageType_Error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kestrivane: Unable to open script\n");
    EXPECT_EQ(GetVersionMajor(), 1u);
    EXPECT_EQ(GetVersionMinor(), 30u);
}

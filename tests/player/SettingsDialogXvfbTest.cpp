// The settings and compile dialogs on a real X display (Xvfb), answered with keys through
// xdotool: Run takes the dialog's choices into the settings, Esc cancels start-up; the compile
// dialog writes a stand-alone player. Skipped where Xvfb or xdotool is missing.
#include "TempFolder.h"
#include "core/base/XmlDocument.h"
#include "player/StandalonePlayer.h"
#include "tests/player/ProcessRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

const char* const Script = R"(<KestrivaneDoc>
  <Settings>
    <Property name="title" value="Dialog Check"/>
    <Property name="UseSetupDialog" value="1"/>
    <Property name="usesound" value="0"/>
    <Property name="Resolution" value="64,64"/>
    <Property name="EndTime" value="0.3"/>
  </Settings>
</KestrivaneDoc>
)";

bool OnPath(const char* program)
{
    return RunProcess({"/bin/sh", "-c", std::string("command -v ") + program}, "/", {}, 10).exitCode == 0;
}

// Polls done() every 50 ms until it holds; false when it still does not after cap. Each poll may
// start a program (xdotool), so this asks less often than the shared WaitUntil.
bool PollUntil(const std::function<bool()>& done, std::chrono::seconds cap)
{
    const auto giveUp = std::chrono::steady_clock::now() + cap;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class SettingsDialogOnX : public testing::Test {
protected:
    void SetUp() override
    {
        if (!OnPath("Xvfb") || !OnPath("xdotool"))
            GTEST_SKIP() << "Xvfb or xdotool not installed";
        mFolder.Write("show.script", Script);
        // The server picks a free display itself and writes its number once it takes connections:
        // tests running side by side (also of other builds) never share a display. Without
        // -noreset the server starts over whenever its last client leaves (each xdotool call is
        // one), and a player connecting during that reset finds no display.
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        const std::string fd = std::to_string(ready[1]);
        mXvfb = fork();
        if (mXvfb == 0) {
            fcntl(ready[1], F_SETFD, 0);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "800x600x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        PollUntil([&] {
            char c = 0;
            while (poll(&wait, 1, 0) > 0 && read(ready[0], &c, 1) == 1 && c != '\n')
                number += c;
            return c == '\n' || (wait.revents & (POLLHUP | POLLERR)) != 0;
        }, std::chrono::seconds(60));
        close(ready[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        mDisplay = ":" + number;
        ASSERT_EQ(Xdotool({"getdisplaygeometry"}).exitCode, 0) << "Xvfb does not answer on " << mDisplay;
    }

    void TearDown() override
    {
        if (mXvfb > 0) {
            kill(mXvfb, SIGTERM);
            waitpid(mXvfb, nullptr, 0);
        }
    }

    ProcessResult Xdotool(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "/usr/bin/xdotool");
        return RunProcess(arguments, "/", {"DISPLAY=" + mDisplay}, 30);
    }

    // The window whose title matches pattern once it can take the focus (mapped); empty while
    // there is none.
    std::string VisibleWindow(const std::string& pattern)
    {
        const ProcessResult found = Xdotool({"search", "--onlyvisible", "--name", pattern});
        return found.exitCode == 0 ? found.output.substr(0, found.output.find('\n')) : std::string();
    }
    std::string VisibleDialog() { return VisibleWindow("^Dialog Check$"); }

    // Until done() holds (by default: the window titled pattern has closed), or ended: focus that
    // window and type keys, the ones of each list in one xdotool call. A round typed while the
    // window was still getting ready may be lost; a round that sets a field selects what the
    // field holds first, so a repeated round is harmless.
    void TypeUntil(const std::string& pattern, const std::vector<std::vector<std::string>>& rounds,
                   const std::atomic<bool>& ended, std::function<bool()> done = {})
    {
        std::string window;
        PollUntil([&] { return ended || !(window = VisibleWindow(pattern)).empty(); }, std::chrono::seconds(90));
        if (window.empty())
            return;
        if (!done)
            done = [&] { return VisibleWindow(pattern) != window; };
        PollUntil([&] {
            if (ended || done())
                return true;
            for (std::vector<std::string> keys : rounds) {
                keys.insert(keys.begin(), {"windowfocus", "--sync", window});
                Xdotool(keys);
            }
            return PollUntil([&] { return ended || done(); }, std::chrono::seconds(10));
        }, std::chrono::seconds(90));
    }

    // Runs the player with arguments on the display, answered by answer on a thread of its own.
    ProcessResult RunAnswered(const std::vector<std::string>& arguments, const std::function<void(const std::atomic<bool>&)>& answer)
    {
        std::atomic<bool> ended{false};
        std::thread typist([&] { answer(ended); });
        std::vector<std::string> command{fs::path(KESTRIVANE_OUTPUT_DIR) / "Client"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        ProcessResult result = RunProcess(command, mFolder.Path(""),
                                          {"DISPLAY=" + mDisplay, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "NO_AT_BRIDGE=1",
                                           "ASAN_OPTIONS=detect_leaks=0"},
                                          120);
        ended = true;
        typist.join();
        return result;
    }

    enum class Answer {
        Keys,   // typed into the dialog until it closes
        Command // a shell command, "$WINDOW" the dialog's window, run until it succeeds once
    };

    // Starts the player on the show, waits for its dialog to show, answers it; returns the
    // player's result. Keys are typed again while the dialog stays open (TypeUntil).
    ProcessResult PlayAnswering(Answer kind, const std::string& answer)
    {
        return RunAnswered({mFolder.Path("show.script")}, [&](const std::atomic<bool>& ended) {
            if (kind == Answer::Keys) {
                // No window manager runs on the bare server: the dialog is focused directly.
                TypeUntil("^Dialog Check$", {{"key", "--clearmodifiers", answer}}, ended);
                return;
            }
            std::string window;
            PollUntil([&] { return ended || !(window = VisibleDialog()).empty(); }, std::chrono::seconds(90));
            if (window.empty())
                return;
            const std::vector<std::string> env{"DISPLAY=" + mDisplay, "WINDOW=" + window};
            PollUntil([&] { return ended || RunProcess({"/bin/sh", "-c", answer}, "/", env, 30).exitCode == 0; },
                      std::chrono::seconds(90));
        });
    }

    std::string mDisplay;
    pid_t mXvfb = -1;
    TempFolder mFolder;
};

TEST_F(SettingsDialogOnX, RunTakesTheDialogsResolution)
{
    // Alt+R is the mnemonic of "Run" (Return would open the focused device list).
    const ProcessResult result = PlayAnswering(Answer::Keys, "alt+r");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The script asks for 64 x 64; the dialog's list starts at 640 x 480, and Run writes it.
    EXPECT_NE(result.output.find("Creating renderdevice, width: 640, height: 480"), std::string::npos) << result.output;
}

TEST_F(SettingsDialogOnX, EscapeCancelsStartUp)
{
    const ProcessResult result = PlayAnswering(Answer::Keys, "Escape");
    EXPECT_EQ(result.exitCode, 666 & 0xFF) << result.output;
    EXPECT_EQ(result.output.find("Creating renderdevice"), std::string::npos) << result.output;
}

// Ctrl+C or SIGTERM while the dialog shows cancels it as Exit does.
TEST_F(SettingsDialogOnX, ASignalCancelsTheDialog)
{
    const ProcessResult result = PlayAnswering(Answer::Command, "pid=$(xdotool getwindowpid \"$WINDOW\") && kill -TERM \"$pid\"");
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 666 & 0xFF) << result.output;
    EXPECT_EQ(result.output.find("Creating renderdevice"), std::string::npos) << result.output;
}

// The compile dialog: the script typed into its first field and Compile, then the target typed
// into the file dialog that Compile opens, write a stand-alone player holding that script and no
// archive. Escape in the target's dialog leaves the compile dialog open; Escape there ends the
// player with 666 and writes nothing.
TEST_F(SettingsDialogOnX, TheCompileDialogWritesAStandalonePlayer)
{
    const std::string script = mFolder.Path("show.script"), target = mFolder.Path("Show");
    const std::vector<std::string> typeScript{"key", "--clearmodifiers", "ctrl+a", "type", "--clearmodifiers", script};
    const std::vector<std::string> compile{"key", "--clearmodifiers", "alt+c"};
    const auto chooserShows = [&] { return !VisibleWindow("^Select Target File$").empty(); };
    const ProcessResult compiled = RunAnswered({"-c"}, [&](const std::atomic<bool>& ended) {
        TypeUntil("^Compile Project$", {typeScript, compile}, ended, chooserShows);
        TypeUntil("^Select Target File$",
                  {{"key", "--clearmodifiers", "ctrl+a", "type", "--clearmodifiers", target}, {"key", "Return"}}, ended);
    });
    EXPECT_FALSE(compiled.timedOut);
    EXPECT_EQ(compiled.exitCode, 0) << compiled.output;
    Kestrivane::Core::XmlDocument document;
    Kestrivane::Client::PlayerTrailer trailer;
    ASSERT_TRUE(Kestrivane::Client::LoadEmbeddedScript(target.c_str(), document, trailer)) << compiled.output;
    ASSERT_NE(document.FirstChildElement(), nullptr);
    const Kestrivane::Core::XmlElement* settings = document.FirstChildElement()->FirstChildElement();
    ASSERT_NE(settings, nullptr);
    const Kestrivane::Core::XmlElement* title = settings->FirstChildElement();
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title->Attribute("value"), "Dialog Check"); // the script that was typed
    EXPECT_EQ(trailer.archiveSize, 0u);

    const auto entries = [&] { return std::distance(fs::directory_iterator(mFolder.Path("")), fs::directory_iterator()); };
    const auto before = entries();
    const ProcessResult cancelled = RunAnswered({"-c"}, [&](const std::atomic<bool>& ended) {
        TypeUntil("^Compile Project$", {typeScript, compile}, ended, chooserShows);
        TypeUntil("^Select Target File$", {{"key", "Escape"}}, ended);
        // The compile dialog is still there (Escape in the target's dialog cancelled only that).
        TypeUntil("^Compile Project$", {{"key", "Escape"}}, ended);
    });
    EXPECT_FALSE(cancelled.timedOut);
    EXPECT_EQ(cancelled.exitCode, 666 & 0xFF) << cancelled.output;
    EXPECT_EQ(entries(), before) << "a cancelled compile wrote a file";
}

} // namespace

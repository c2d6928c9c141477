// The frame loop on the recording device with a fixed time step of 1/128 s (exact in binary, so
// show times compare exactly): the show clock and its end, the frames that are not drawn, keys
// (seeking, pausing, screenshots, Esc), the events they send, device loss through the fault hook,
// and the window-mode switch with a reset that fails.
#include "platform/gpu/RecordingDevice.h"
#include "platform/os/OsFile.h"
#include "tests/core/app/AppTestSupport.h"

#include <IL/il.h>

#include <fstream>

namespace Kestrivane::Core::AppTests {
namespace {

using namespace Kestrivane::Platform;
using AppTest::Journal;
using AppTest::Lines;

constexpr float Step = 1.0f / 128.0f;

// Layer "main" holds "a", animated as value = 2 * TIME, and "short" (active from show time 0.5
// for 0.25 s); layer "late" (show time 1 to 1.5) holds "late".
const char* const TwoLayers = R"(
  <Layers>
    <Layer name="main" start="0" end="100">
      <Effect pluginid="app.effect" start="0" end="100"><Property name="name" value="a"/>
        <Property name="value" value="0"><Expression channel="0" value="TIME*2"/></Property>
      </Effect>
      <Effect pluginid="app.effect" start="0.5" end="0.25"><Property name="name" value="short"/></Effect>
    </Layer>
    <Layer name="late" start="1" end="1.5">
      <Effect pluginid="app.effect" start="0" end="10"><Property name="name" value="late"/></Effect>
    </Layer>
  </Layers>
)";

// Layer "main" from 0 with "a"; layer "offset" from 0.25 with "b"; and a resource.
const char* const OffsetLayers = R"(
  <Resources><Resource pluginid="app.resource" id="0"><Property name="name" value="r"/></Resource></Resources>
  <Layers>
    <Layer name="main" start="0" end="100">
      <Effect pluginid="app.effect" start="0" end="100"><Property name="name" value="a"/></Effect>
    </Layer>
    <Layer name="offset" start="0.25" end="100">
      <Effect pluginid="app.effect" start="0" end="100"><Property name="name" value="b"/></Effect>
    </Layer>
  </Layers>
)";

class FrameLoopTest : public ApplicationFixture {
protected:
    // Starts the show with "EndTime" endTime and runs it with the fixed step.
    void Play(const std::string& content, const char* endTime, Settings more = {})
    {
        Settings settings = BaseSettings();
        settings.push_back({"EndTime", endTime});
        settings.insert(settings.end(), more.begin(), more.end());
        ASSERT_TRUE(Start(Script(settings, content)));
        AppTest::ClearJournal();
        app->SetFixedTimeStep(Step);
        Recorder()->ClearCalls();
        app->Run();
    }
    RecordingDevice* Recorder() { return RecordingDevice::From(Device()); }
    // The show times of the frames the loop rendered with the clock running, from the first
    // advance on (the loop's first frame at 0 and repaints at 0 excluded).
    std::vector<float> RunningTimes() const
    {
        std::vector<float> times;
        for (const Frame& frame : app->frames)
            if (!frame.paused && frame.time > 0)
                times.push_back(frame.time);
        return times;
    }
    // The first numeric field of every journal line with this prefix.
    static std::vector<double> Times(const std::string& prefix, size_t words = 2)
    {
        std::vector<double> out;
        for (const std::string& line : Lines(prefix))
            out.push_back(Numbers(line, words).at(0));
        return out;
    }
    // Calls action once, before the first frame at show time at or after t.
    static std::function<void(TestApplication&, float)> Once(float t, std::function<void(TestApplication&)> action)
    {
        auto done = std::make_shared<bool>(false);
        return [=](TestApplication& a, float time) {
            if (!*done && time >= t) {
                *done = true;
                action(a);
            }
        };
    }
    // Several of them in one frame hook.
    static std::function<void(TestApplication&, float)> All(std::vector<std::function<void(TestApplication&, float)>> hooks)
    {
        return [=](TestApplication& a, float time) {
            for (const auto& hook : hooks)
                hook(a, time);
        };
    }
};

TEST_F(FrameLoopTest, TheShowPlaysFromZeroAndEndsByItselfAtEndTime)
{
    Play(TwoLayers, "2");
    // The clock advances by the step from 0 and the loop quits once the time reaches 2: frames
    // at 1/128 ... 255/128, each with the step as its delta.
    const std::vector<float> times = RunningTimes();
    ASSERT_EQ(times.size(), 255u);
    for (size_t i = 0; i < times.size(); ++i)
        ASSERT_EQ(times[i], float(i + 1) * Step) << i;
    for (const Frame& frame : app->frames) {
        if (frame.time > 0) {
            EXPECT_EQ(frame.delta, Step) << frame.time;
        }
    }
    EXPECT_EQ(app->GetTime(), 2.0f);
    // The frame at 0 is not drawn (below 0.001): one Present per frame from the first advance.
    EXPECT_EQ(Recorder()->Count("Present()"), 255u);
    EXPECT_EQ(Recorder()->Count("BeginScene()"), 255u);
    // No "ConsoleFont": no font, no overlay (the test effects draw nothing themselves).
    EXPECT_FALSE(app->GetConsoleFont()->HasFont());
    EXPECT_EQ(Recorder()->Count("DrawPrimitiveUP"), 0u);

    // "a" is evaluated every drawn frame, its value animated from its local time.
    const std::vector<std::string> evals = Lines("eval a ");
    ASSERT_EQ(evals.size(), 255u);
    for (size_t i = 0; i < evals.size(); ++i) {
        const std::vector<double> n = Numbers(evals[i], 2);
        EXPECT_EQ(n.at(0), double((i + 1) * Step));
        EXPECT_FLOAT_EQ(float(n.at(1)), 2.0f * float(i + 1) * Step);
    }
    // "short" lives from 0.5 for 0.25 s of its own time: local 0 ... 31/128.
    const std::vector<double> shortTimes = Times("eval short ");
    ASSERT_EQ(shortTimes.size(), 32u);
    EXPECT_EQ(shortTimes.front(), 0.0);
    EXPECT_EQ(shortTimes.back(), 31.0 * Step);
    // "late": evaluated at local times 0 ... 63/128 (show 1 to 1.5); before that its layer is
    // active but the effect is not (the inactive event reaches it as a direct child), after it
    // the layer itself is inactive and passes the event on.
    const std::vector<double> lateTimes = Times("eval late ");
    ASSERT_EQ(lateTimes.size(), 64u);
    EXPECT_EQ(lateTimes.front(), 0.0);
    EXPECT_EQ(Lines("event late 1 ").size(), 127u + 64u);
    // Drawing: each active effect's BeginFrame, then its EndFrame.
    EXPECT_EQ(Lines("begin a ").size(), 255u);
    EXPECT_EQ(Lines("end a").size(), 255u);
    EXPECT_EQ(log.Count("Cleaning up device"), 0u);
}

TEST_F(FrameLoopTest, FunctionKeysSeekAndPauseWithEventsToEveryLayer)
{
    bool pausing = false;
    app->onFrame = All({
        Once(0.5f, [](TestApplication& a) { InjectKey(a.GetRenderWindow(), UINT(VK_F2), 0); }),
        Once(2.0f, [](TestApplication& a) { InjectKey(a.GetRenderWindow(), UINT(VK_F1), 0); }),
        // F3 pauses; the repaint that follows draws the standing frame, and while it is paused
        // the hook presses F3 again to resume.
        Once(2.5f,
             [&](TestApplication& a) {
                 InjectKey(a.GetRenderWindow(), UINT(VK_F3), 0);
                 PostMessageA(a.GetRenderWindow(), WM_PAINT, 0, 0);
                 pausing = true;
             }),
        [&](TestApplication& a, float) {
            if (pausing && a.IsPaused()) {
                InjectKey(a.GetRenderWindow(), UINT(VK_F3), 0);
                pausing = false;
            }
        },
    });
    Play(OffsetLayers, "3");

    // F2 in the frame at 0.5: the clock had advanced to 0.5 + 1/128, and the seek adds 1 s.
    const float afterF2 = 0.5f + Step + 1.0f;
    const float afterF1 = 2.0f + Step - 1.0f;
    const std::vector<float> times = RunningTimes();
    auto at = [&](float t) { return std::find(times.begin(), times.end(), t) - times.begin(); };
    ASSERT_LT(size_t(at(0.5f)) + 1, times.size());
    EXPECT_EQ(times[at(0.5f) + 1], afterF2);
    EXPECT_EQ(times[at(2.0f) + 1], afterF1);

    char line[96];
    auto events = [&](const char* name, int type) { return Lines(std::string("event ") + name + " " + std::to_string(type) + " "); };
    // Seeks: a is the show time, b the layer's local time.
    std::snprintf(line, sizeof line, "event b 0 %.9g %.9g", double(afterF2), double(afterF2 - 0.25f));
    EXPECT_EQ(events("b", 0).at(0), line);
    std::snprintf(line, sizeof line, "event a 0 %.9g %.9g", double(afterF1), double(afterF1));
    EXPECT_EQ(events("a", 0).at(1), line);

    // The pause: pause then seek, the repaint at the standing time, then resume then seek; the
    // show goes on from the time where it stood.
    ASSERT_EQ(events("b", 2).size(), 1u);
    ASSERT_EQ(events("b", 3).size(), 1u);
    const double paused = Numbers(events("b", 2)[0], 3).at(0);
    std::snprintf(line, sizeof line, "event b 2 %.9g %.9g", paused, double(float(paused) - 0.25f));
    EXPECT_EQ(events("b", 2)[0], line);
    const long pause = AppTest::Find(events("a", 2)[0]);
    const long seekAfterPause = AppTest::Find(events("a", 0)[2], size_t(pause));
    std::snprintf(line, sizeof line, "eval a %.9g 0", paused);
    const long repaint = AppTest::Find(line, size_t(pause));
    const long resume = AppTest::Find(events("a", 3)[0], size_t(pause));
    const long seekAfterResume = AppTest::Find(events("a", 0)[3], size_t(resume));
    const long next = AppTest::Find(line, size_t(resume));
    EXPECT_LT(pause, seekAfterPause);
    EXPECT_LT(seekAfterPause, repaint);
    EXPECT_LT(repaint, resume);
    EXPECT_LT(resume, seekAfterResume);
    EXPECT_LT(seekAfterResume, next); // the first frame after resuming, at the same time
    const size_t pausedFrames = size_t(std::count_if(app->frames.begin(), app->frames.end(), [](const Frame& f) { return f.paused && f.time > 0; }));
    EXPECT_EQ(pausedFrames, 1u);
    EXPECT_FALSE(app->IsPaused());
}

// A seek back past the start (F1 at 0.5 s) starts the show again at 0 instead of counting up
// through negative times with nothing drawn.
TEST_F(FrameLoopTest, ASeekBeforeTheStartClampsTheShowTimeAtZero)
{
    // "early" starts 2 s before the show: it hears the seek with its own local time.
    const std::string content = R"(
      <Layers>
        <Layer name="main" start="0" end="100">
          <Effect pluginid="app.effect" start="0" end="100"><Property name="name" value="a"/></Effect>
        </Layer>
        <Layer name="early" start="-2" end="100">
          <Effect pluginid="app.effect" start="0" end="100"><Property name="name" value="early"/></Effect>
        </Layer>
      </Layers>)";
    app->onFrame = Once(0.5f, [](TestApplication& a) { InjectKey(a.GetRenderWindow(), UINT(VK_F1), 0); });
    Play(content, "1");
    EXPECT_EQ(Lines("event early 0 "), std::vector<std::string>{"event early 0 0 2"});
    size_t undrawn = 0, afterSeek = 0;
    bool seeked = false;
    for (size_t i = 1; i < app->frames.size(); ++i) {
        EXPECT_GE(app->frames[i].time, 0.0f);
        seeked = seeked || app->frames[i].time < app->frames[i - 1].time;
        afterSeek += seeked ? 1 : 0;
        undrawn += seeked && double(app->frames[i].time) < 0.001 ? 1 : 0;
    }
    EXPECT_TRUE(seeked);
    EXPECT_GT(afterSeek, 100u); // the show ran on to its end at 1 s
    EXPECT_EQ(undrawn, 1u); // only the frame at exactly 0 stays undrawn
    for (double t : Times("eval a "))
        EXPECT_GE(t, 0.001);
}

TEST_F(FrameLoopTest, ASeekPastEndTimeWhilePausedEndsTheShow)
{
    app->onFrame = Once(0.5f, [](TestApplication& a) {
        InjectKey(a.GetRenderWindow(), UINT(VK_F3), 0);
        InjectKey(a.GetRenderWindow(), UINT(VK_F2), 0);
        InjectKey(a.GetRenderWindow(), UINT(VK_F2), 0);
    });
    Play(OffsetLayers, "2");
    EXPECT_TRUE(app->IsPaused());
    EXPECT_EQ(app->GetTime(), 0.5f + Step + 2.0f);
    EXPECT_EQ(RunningTimes().back(), 0.5f);
}

TEST_F(FrameLoopTest, EscapeClosesTheWindowAndEndsTheLoop)
{
    app->onFrame = Once(0.25f, [](TestApplication& a) { InjectKey(a.GetRenderWindow(), UINT(VK_ESCAPE), 0); });
    Play(OffsetLayers, "2");
    EXPECT_EQ(RunningTimes().back(), 0.25f);
    EXPECT_FALSE(IsWindow(app->GetRenderWindow()));
    app.reset(); // shutdown after the window is gone
    EXPECT_EQ(log.Count("Shutting down application...\n"), 1u);
}

TEST_F(FrameLoopTest, ScreenshotsTakeTheFirstFreeNumbers)
{
    TempFolder folder;
    folder.Write("screen_0.jpg", "keep");
    folder.Write("screen_2.jpg", "keep");
    app->onFrame = Once(0.25f, [&](TestApplication& a) {
        // The plug-in libraries are loaded: the pictures go to the folder of their own.
        std::filesystem::current_path(folder.Path(""));
        for (int i = 0; i < 3; ++i)
            InjectKey(a.GetRenderWindow(), UINT(VK_F4), 0);
    });
    Play(OffsetLayers, "0.5");
    EXPECT_EQ(folder.ReadAll("screen_0.jpg"), "keep");
    EXPECT_EQ(folder.ReadAll("screen_2.jpg"), "keep");
    for (const char* name : {"screen_1.jpg", "screen_3.jpg", "screen_4.jpg"}) {
        const std::string bytes = folder.ReadAll(name);
        ASSERT_GT(bytes.size(), 3u) << name;
        EXPECT_EQ(uint8_t(bytes[0]), 0xFFu) << name; // a JPEG's start-of-image marker
        EXPECT_EQ(uint8_t(bytes[1]), 0xD8u) << name;
    }
    EXPECT_FALSE(OsFileExists(folder.Path("screen_5.jpg").c_str()));
}

// F4 writes the frame on screen as a JPEG: upright, not mirrored, red, green and blue in their
// places. The frame is red along the top, green on the left below it and blue elsewhere.
TEST_F(FrameLoopTest, ScreenshotHoldsTheFrameUprightInItsColours)
{
    TempFolder folder;
    app->onFrame = Once(0.25f, [&](TestApplication& a) {
        std::filesystem::current_path(folder.Path(""));
        IDirect3DDevice9* d = a.GetDirect3DDevice();
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
        const D3DRECT top{0, 0, 64, 16}, left{0, 16, 16, 64};
        d->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
        d->Clear(1, &left, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
        d->Present(nullptr, nullptr, nullptr, nullptr);
        a.MessageHandler(a.GetRenderWindow(), WM_KEYDOWN, WPARAM(VK_F4), 0);
    });
    Play(OffsetLayers, "0.5");
    ilInit();
    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    ilEnable(IL_ORIGIN_SET);
    ilOriginFunc(IL_ORIGIN_UPPER_LEFT);
    ASSERT_EQ(ilLoad(IL_JPG, folder.Path("screen_0.jpg").c_str()), IL_TRUE);
    EXPECT_EQ(ilGetInteger(IL_IMAGE_WIDTH), 64);
    EXPECT_EQ(ilGetInteger(IL_IMAGE_HEIGHT), 64);
    std::vector<unsigned char> rgb(64 * 64 * 3);
    ilCopyPixels(0, 0, 0, 64, 64, 1, IL_RGB, IL_UNSIGNED_BYTE, rgb.data());
    ilBindImage(0);
    ilDeleteImages(1, &image);
    // Rows: a point well inside each area and its colour; JPEG is lossy, so within 40 levels.
    const struct {
        unsigned x, y;
        int r, g, b;
    } points[] = {{32, 6, 255, 0, 0}, {6, 40, 0, 255, 0}, {48, 48, 0, 0, 255}, {6, 6, 255, 0, 0}, {56, 58, 0, 0, 255}};
    for (const auto& p : points) {
        const unsigned char* px = &rgb[(size_t(p.y) * 64 + p.x) * 3];
        EXPECT_NEAR(px[0], p.r, 40) << p.x << "," << p.y;
        EXPECT_NEAR(px[1], p.g, 40) << p.x << "," << p.y;
        EXPECT_NEAR(px[2], p.b, 40) << p.x << "," << p.y;
    }
}

// F4 when the picture cannot be saved says so, and the next F4 tries again.
TEST_F(FrameLoopTest, AScreenshotThatCannotBeSavedSaysSo)
{
    TempFolder folder;
    app->onFrame = Once(0.25f, [&](TestApplication& a) {
        std::filesystem::current_path(folder.Path(""));
        GpuFailResourceCreation(1); // the copy of the frame
        InjectKey(a.GetRenderWindow(), UINT(VK_F4), 0);
    });
    Play(OffsetLayers, "0.5");
    EXPECT_EQ(log.Count("Unable to write the screenshot screen_0.jpg\n"), 1u);
    EXPECT_FALSE(OsFileExists(folder.Path("screen_0.jpg").c_str()));
}

TEST_F(FrameLoopTest, ALostDeviceIsReleasedResetAndRebuiltInOrder)
{
    const std::string content = R"(
      <Resources><Resource pluginid="app.resource" id="0"><Property name="name" value="r"/>
        <Property name="texture" value="1"/></Resource></Resources>
      <Layers>
        <Layer start="0" end="100"><Effect pluginid="app.effect" start="0" end="100"><Property name="name" value="a"/>
          <Effect pluginid="app.effect" start="0" end="100"><Property name="name" value="a1"/></Effect></Effect></Layer>
        <Layer start="0" end="100"><Effect pluginid="app.effect" start="0" end="100"><Property name="name" value="b"/></Effect></Layer>
      </Layers>)";
    size_t drawsBeforeLoss = 0;
    app->onFrame = Once(0.5f, [&](TestApplication& a) {
        drawsBeforeLoss = Recorder()->Count("DrawPrimitiveUP");
        GpuLoseDevice(a.GetDirect3DDevice());
    });
    Play(content, "1", {{"ConsoleFont", "DejaVu Sans"}});

    // The frame at 0.5 is drawn and its Present reports the loss; the next frame resets the
    // device and draws nothing; drawing goes on from the frame after.
    const std::vector<double> evals = Times("eval a ");
    EXPECT_EQ(std::count(evals.begin(), evals.end(), 0.5), 1);
    EXPECT_EQ(std::count(evals.begin(), evals.end(), double(0.5f + Step)), 0);
    EXPECT_EQ(std::count(evals.begin(), evals.end(), double(0.5f + 2 * Step)), 1);
    EXPECT_EQ(evals.size(), 127u - 1u);

    // Resources, then the layers' effects (a child after its parent), then the same order again
    // to rebuild.
    std::vector<std::string> loss;
    for (const std::string& line : Journal())
        if (line.rfind("lost ", 0) == 0 || line.rfind("rebuilt ", 0) == 0)
            loss.push_back(line);
    const std::vector<std::string> expected = {"lost r",    "lost a",    "lost a1",    "lost b",
                                               "rebuilt r", "rebuilt a", "rebuilt a1", "rebuilt b"};
    EXPECT_EQ(loss, expected);
    EXPECT_EQ(log.Count("Cleaning up device\n"), 1u);
    EXPECT_EQ(log.Count("Resetting device\n"), 1u);
    EXPECT_FALSE(app->IsDeviceLost());
    // The console overlay is drawn again after the reset.
    const long reset = Recorder()->Find("Reset(64, 64, windowed 1)");
    ASSERT_NE(reset, -1);
    size_t drawsAfterReset = 0;
    for (size_t i = size_t(reset); i < Recorder()->Calls().size(); ++i)
        drawsAfterReset += Recorder()->Calls()[i].rfind("DrawPrimitiveUP", 0) == 0 ? 1 : 0;
    EXPECT_GT(drawsBeforeLoss, 0u);
    EXPECT_GT(drawsAfterReset, 0u);
}

// A device lost while the show loads (a fullscreen show switched away from) does not stop the
// loading: the warm-up drops the draws it cannot make, the show plays and the frame loop resets
// the device. The warm-up's rows of every effect are queued first (the test show's own effects
// draw in none), so that the loading goes on with rows pending on a lost device; rowsBefore
// gets their count, rowsAfter what is pending once the show has loaded (the frame loop's Reset
// queues them again later).
void LoseTheDeviceAtTheFirstProgressReport(TestApplication& app, unsigned& rowsBefore, unsigned& rowsAfter)
{
    rowsBefore = 0;
    rowsAfter = ~0u;
    app.onProgressDone = [&rowsAfter](TestApplication& a) { rowsAfter = GpuWarmUpStep(a.GetDirect3DDevice(), 0); };
    app.onProgress = [&rowsBefore](TestApplication& a, float fraction) {
        if (fraction != 0.0f)
            return;
        QueueEveryDrawingEffect(a.GetDirect3DDevice());
        rowsBefore = GpuWarmUpStep(a.GetDirect3DDevice(), 0);
        GpuLoseDevice(a.GetDirect3DDevice());
        // As the loading bar's own Present finds it.
        EXPECT_EQ(a.GetDirect3DDevice()->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    };
}

TEST_F(FrameLoopTest, ADeviceLostWhileTheShowLoadsIsResetByTheFrameLoop)
{
    unsigned rowsBefore = 0, rowsAfter = 0;
    LoseTheDeviceAtTheFirstProgressReport(*app, rowsBefore, rowsAfter);
    Play(OffsetLayers, "0.5");
    EXPECT_GT(rowsBefore, 0u);
    EXPECT_EQ(rowsAfter, 0u) << "the lost device dropped its rows; the loading did not wait for them";
    EXPECT_EQ(log.Count("Loading done...\n"), 1u);
    EXPECT_EQ(log.Count("Resetting device\n"), 1u);
    EXPECT_FALSE(app->IsDeviceLost());
    // The first drawn frame finds the loss, the next one resets, the rest are drawn.
    EXPECT_EQ(Times("eval a ").size(), 63u - 1u);
}

// While the device cannot be reset yet (another program holds the display), the loop draws
// nothing and waits: nothing is released and no Reset is tried. Once the device can be reset,
// the next frame releases, resets and rebuilds once.
TEST_F(FrameLoopTest, ADeviceThatCannotBeResetYetIsWaitedFor)
{
    long resetsWhileHeld = -1;
    size_t cleanupsWhileHeld = 1;
    app->onFrame = All({
        Once(0.25f,
             [](TestApplication& a) {
                 GpuLoseDevice(a.GetDirect3DDevice());
                 GpuHoldDeviceLost(a.GetDirect3DDevice(), true);
             }),
        Once(0.5f,
             [&](TestApplication& a) {
                 resetsWhileHeld = long(Recorder()->Count("Reset("));
                 cleanupsWhileHeld = log.Count("Cleaning up device\n");
                 GpuHoldDeviceLost(a.GetDirect3DDevice(), false);
             }),
    });
    Play(OffsetLayers, "1");
    EXPECT_EQ(resetsWhileHeld, 0);
    EXPECT_EQ(cleanupsWhileHeld, 0u);
    const std::vector<double> evals = Times("eval a ");
    EXPECT_EQ(std::count_if(evals.begin(), evals.end(), [](double t) { return t > 0.25 && t <= 0.5; }), 0);
    EXPECT_GT(std::count_if(evals.begin(), evals.end(), [](double t) { return t > 0.5; }), 60);
    EXPECT_EQ(Recorder()->Count("Reset("), 1u);
    EXPECT_EQ(log.Count("Cleaning up device\n"), 1u);
    EXPECT_EQ(log.Count("Resetting device\n"), 1u);
    EXPECT_FALSE(app->IsDeviceLost());
}

TEST_F(FrameLoopTest, AResetThatFailsIsRetriedEveryFrameWithoutReleasingTwice)
{
    // An object the engine does not know about keeps a default-pool surface, which makes every
    // Reset fail until it lets go.
    IDirect3DTexture9* stray = nullptr;
    app->onFrame = All({
        Once(0.25f,
             [&](TestApplication& a) {
                 ASSERT_EQ(a.GetDirect3DDevice()->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                                                D3DPOOL_DEFAULT, &stray, nullptr),
                           D3D_OK);
                 GpuLoseDevice(a.GetDirect3DDevice());
             }),
        Once(0.5f, [&](TestApplication&) { stray->Release(); }),
    });
    Play(OffsetLayers, "1");
    const std::vector<double> evals = Times("eval a ");
    // Drawn up to 0.25, nothing while the reset fails, drawn again from the frame after 0.5.
    EXPECT_EQ(evals.size(), 32u + 63u);
    EXPECT_EQ(std::count_if(evals.begin(), evals.end(), [](double t) { return t > 0.25 && t <= 0.5; }), 0);
    EXPECT_GE(Recorder()->Count("Reset("), 31u);
    EXPECT_EQ(log.Count("Cleaning up device\n"), 1u);
    EXPECT_EQ(Lines("lost r").size(), 1u);
    EXPECT_EQ(Lines("rebuilt r").size(), 1u);
    EXPECT_EQ(log.Count("Resetting device\n"), 1u);
}

TEST_F(FrameLoopTest, AltEnterSwitchesToFullscreenAndBackToACentredWindow)
{
    struct Seen {
        bool windowed = true;
        UINT backBuffers = 0;
        UINT interval = 0;
        DWORD style = 0;
    } fullscreen, windowed;
    auto look = [](TestApplication& a, Seen& seen) {
        seen.windowed = a.IsWindowed();
        seen.backBuffers = a.GetPresentParams().BackBufferCount;
        seen.interval = a.GetPresentParams().PresentationInterval;
        seen.style = DWORD(GetWindowLongA(a.GetRenderWindow(), GWL_STYLE));
    };
    auto altEnter = [](TestApplication& a) { InjectKey(a.GetRenderWindow(), UINT(VK_RETURN), MOD_ALT); };
    app->onFrame = All({
        Once(0.25f, altEnter),
        Once(0.5f, [&](TestApplication& a) { look(a, fullscreen); }),
        Once(0.5f, altEnter),
        Once(0.75f, [&](TestApplication& a) { look(a, windowed); }),
    });
    Play(OffsetLayers, "1");
    EXPECT_FALSE(fullscreen.windowed);
    EXPECT_EQ(fullscreen.backBuffers, 3u);
    EXPECT_EQ(fullscreen.interval, D3DPRESENT_INTERVAL_IMMEDIATE); // "VerticalSync" 0
    EXPECT_EQ(fullscreen.style, 0x90000000u);
    EXPECT_TRUE(windowed.windowed);
    EXPECT_EQ(windowed.backBuffers, 1u);
    EXPECT_EQ(windowed.interval, D3DPRESENT_INTERVAL_DEFAULT);
    EXPECT_EQ(windowed.style, 0x90CA0000u);
    int width = 0, height = 0;
    GetWindowClientSize(app->GetRenderWindow(), &width, &height);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 64);
    // A subclass sees each new style before it is applied.
    EXPECT_EQ(Lines("hook OnPreCreateWindow"),
              (std::vector<std::string>{"hook OnPreCreateWindow 0x90000000 0", "hook OnPreCreateWindow 0x90CA0000 0"}));
    EXPECT_EQ(log.Count("Cleaning up device\n"), 2u);
    EXPECT_EQ(log.Count("Resetting device\n"), 2u);
    EXPECT_EQ(Lines("rebuilt r").size(), 2u);
    // The show clock runs on through both switches (the window's repaint after the switch back
    // draws one frame twice).
    std::vector<float> times = RunningTimes();
    times.erase(std::unique(times.begin(), times.end()), times.end());
    EXPECT_EQ(times.size(), 127u);
}

TEST_F(FrameLoopTest, AFailedResetOfTheSwitchIsReportedAndRetriedUntilItSucceeds)
{
    IDirect3DTexture9* stray = nullptr;
    bool lostAfterSwitch = false, windowedAfterSwitch = false;
    app->onFrame = All({
        Once(0.25f,
             [&](TestApplication& a) {
                 ASSERT_EQ(a.GetDirect3DDevice()->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                                                D3DPOOL_DEFAULT, &stray, nullptr),
                           D3D_OK);
                 InjectKey(a.GetRenderWindow(), UINT(VK_RETURN), MOD_ALT);
             }),
        Once(0.375f,
             [&](TestApplication& a) {
                 lostAfterSwitch = a.IsDeviceLost();
                 windowedAfterSwitch = a.IsWindowed();
             }),
        Once(0.5f, [&](TestApplication&) { stray->Release(); }),
    });
    Play(OffsetLayers, "1");
    EXPECT_EQ(log.Count("Unable to reset the device for the fullscreen mode, retrying\n"), 1u);
    EXPECT_TRUE(lostAfterSwitch);
    EXPECT_TRUE(windowedAfterSwitch); // the old mode stays until a reset succeeds
    // Once the stray surface is gone, the retry completes the switch.
    EXPECT_FALSE(app->IsDeviceLost());
    EXPECT_FALSE(app->IsWindowed());
    EXPECT_EQ(app->GetPresentParams().BackBufferCount, 3u);
    EXPECT_EQ(log.Count("Cleaning up device\n"), 1u);
    EXPECT_EQ(log.Count("Resetting device\n"), 1u);
    const std::vector<double> evals = Times("eval a ");
    EXPECT_EQ(std::count_if(evals.begin(), evals.end(), [](double t) { return t > 0.26 && t <= 0.5; }), 0);
    EXPECT_GT(std::count_if(evals.begin(), evals.end(), [](double t) { return t > 0.5; }), 60);
}

TEST_F(FrameLoopTest, AnotherAltEnterWhileTheSwitchWaitsSwitchesBack)
{
    IDirect3DTexture9* stray = nullptr;
    auto altEnter = [](TestApplication& a) { InjectKey(a.GetRenderWindow(), UINT(VK_RETURN), MOD_ALT); };
    app->onFrame = All({
        Once(0.25f,
             [&](TestApplication& a) {
                 ASSERT_EQ(a.GetDirect3DDevice()->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                                                D3DPOOL_DEFAULT, &stray, nullptr),
                           D3D_OK);
                 altEnter(a);
             }),
        Once(0.375f, altEnter),
        Once(0.5f, [&](TestApplication&) { stray->Release(); }),
    });
    Play(OffsetLayers, "1", {{"VerticalSync", "1"}});
    EXPECT_EQ(log.Count("Unable to reset the device for the fullscreen mode, retrying\n"), 1u);
    EXPECT_EQ(log.Count("Unable to reset the device for the windowed mode, retrying\n"), 1u);
    EXPECT_EQ(log.Count("Cleaning up device\n"), 1u); // released once for both attempts
    EXPECT_EQ(log.Count("Resetting device\n"), 1u);
    EXPECT_FALSE(app->IsDeviceLost());
    EXPECT_TRUE(app->IsWindowed());
    EXPECT_EQ(app->GetPresentParams().BackBufferCount, 1u);
    EXPECT_EQ(DWORD(GetWindowLongA(app->GetRenderWindow(), GWL_STYLE)), 0x90CA0000u);
}

} // namespace
} // namespace Kestrivane::Core::AppTests

namespace Kestrivane::Core::AppTests {
namespace {

// The whole loop on the OpenGL device: the overlay on real frames, through a device loss and a
// switch to fullscreen, ended by Esc (the window goes before the device).
class FrameLoopOnGlTest : public FrameLoopTest {
protected:
    void SetUp() override
    {
        FrameLoopTest::SetUp();
        GpuSetDeviceKind(GpuDeviceKind_OpenGL);
    }
    // The rows of the last presented frame that hold a bright pixel.
    static std::vector<bool> LitRows(IDirect3DDevice9* device, unsigned width, unsigned height)
    {
        const std::vector<uint8_t> grey = PresentedGrey(device, width, height);
        std::vector<bool> rows(height, false);
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x)
                rows[y] = rows[y] || grey[size_t(y) * width + x] > 128;
        return rows;
    }
};

TEST_F(FrameLoopOnGlTest, TheOverlayIsDrawnBeforeAndAfterALossAndASwitch)
{
    // Black first: the engine never clears, so the test clears the back buffer before each frame.
    std::vector<bool> before, afterLoss, afterSwitch;
    auto clear = [](TestApplication& a, float) {
        a.GetDirect3DDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    };
    app->onFrame = All({
        clear,
        Once(0.125f, [&](TestApplication& a) { before = LitRows(a.GetDirect3DDevice(), 160, 120); }),
        Once(0.125f, [](TestApplication& a) { GpuLoseDevice(a.GetDirect3DDevice()); }),
        Once(0.25f, [&](TestApplication& a) {
            afterLoss = LitRows(a.GetDirect3DDevice(), 160, 120);
            InjectKey(a.GetRenderWindow(), UINT(VK_RETURN), MOD_ALT);
        }),
        Once(0.375f, [&](TestApplication& a) {
            afterSwitch = LitRows(a.GetDirect3DDevice(), 160, 120);
            InjectKey(a.GetRenderWindow(), UINT(VK_ESCAPE), 0);
        }),
    });
    Settings settings = BaseSettings();
    settings.push_back({"Resolution", "160,120"});
    settings.push_back({"ConsoleFont", "DejaVu Sans"});
    settings.push_back({"EndTime", "1"});
    ASSERT_TRUE(Start(Script(settings, OffsetLayers)));
    app->SetFixedTimeStep(Step);
    app->Run();

    // The overlay's lines from the top (the long second line wraps on the narrow screen), the
    // lower part of the screen stays black.
    for (const std::vector<bool>* rows : {&before, &afterLoss, &afterSwitch}) {
        ASSERT_EQ(rows->size(), 120u);
        EXPECT_TRUE((*rows)[5]);
        EXPECT_TRUE((*rows)[20]);
        for (unsigned y = 90; y < 120; ++y)
            EXPECT_FALSE((*rows)[y]) << y;
    }
    EXPECT_FALSE(app->IsWindowed());
    EXPECT_EQ(log.Count("Resetting device\n"), 2u);
    EXPECT_FALSE(IsWindow(app->GetRenderWindow()));
    app.reset();
    EXPECT_EQ(log.Count("Closing renderdevice...\n"), 1u);
}

// The overlay line of a frame is the engine's name, then the show time, the frame's delta and the
// frames per second (none measured yet) with six decimals: the frame's pixels equal those of
// that text printed with the same font, and differ from a text one digit off.
TEST_F(FrameLoopOnGlTest, TheOverlayLineNamesTheEngineTimeDeltaAndFps)
{
    Settings settings = BaseSettings();
    settings.push_back({"Resolution", "320,64"});
    settings.push_back({"ConsoleFont", "DejaVu Sans"});
    ASSERT_TRUE(Start(Script(settings, "")));
    IDirect3DDevice9* device = app->GetDirect3DDevice();
    auto printed = [&](const char* text) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        app->GetConsoleFont()->Print(0.01f, 0.01f, D3DXCOLOR(1, 1, 1, 1), "%s", text);
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
        return PresentedGrey(device, 320, 64);
    };
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    app->Render(1.5f, 0.25f);
    const std::vector<uint8_t> frame = PresentedGrey(device, 320, 64);
    EXPECT_GT(*std::max_element(frame.begin(), frame.end()), 128) << "no overlay was drawn";
    EXPECT_EQ(frame, printed("KESTRIVANE-ENGINE\nTIME: 1.500000, DELTA: 0.250000, FPS: 0.000000"));
    EXPECT_NE(frame, printed("KESTRIVANE-ENGINE\nTIME: 1.500000, DELTA: 0.250000, FPS: 0.000001"));
}

TEST_F(FrameLoopOnGlTest, ADeviceLostWhileTheShowLoadsIsResetByTheFrameLoop)
{
    unsigned rowsBefore = 0, rowsAfter = 0;
    LoseTheDeviceAtTheFirstProgressReport(*app, rowsBefore, rowsAfter);
    Settings settings = BaseSettings();
    settings.push_back({"EndTime", "0.25"});
    ASSERT_TRUE(Start(Script(settings, OffsetLayers)));
    AppTest::ClearJournal();
    app->SetFixedTimeStep(Step);
    app->Run();
    EXPECT_GT(rowsBefore, 0u);
    EXPECT_EQ(rowsAfter, 0u) << "the lost device dropped its rows; the loading did not wait for them";
    EXPECT_EQ(log.Count("Loading done...\n"), 1u);
    EXPECT_EQ(log.Count("Resetting device\n"), 1u);
    EXPECT_FALSE(app->IsDeviceLost());
    EXPECT_EQ(Times("eval a ").size(), 31u - 1u);
}

} // namespace
} // namespace Kestrivane::Core::AppTests

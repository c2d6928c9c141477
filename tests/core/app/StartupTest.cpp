// Application start-up, settings and shutdown on the recording device: the order of the hooks
// and of the plug-ins' calls, progress fractions, the main library's exports, the failures of
// Init with their log lines, the sound device kinds, and the order of shutdown.
#include "core/device/SoundDevice.h"
#include "platform/gpu/DeviceBase.h"
#include "tests/core/app/AppTestSupport.h"

#include <cfloat>
#include <fstream>

namespace Kestrivane::Core::AppTests {
namespace {

using namespace Kestrivane::Platform;
using AppTest::Journal;
using AppTest::Lines;

// Three resources listed out of id order and five effects in two layers, nested two deep.
const char* const FiveEffects = R"(
  <Resources>
    <Resource pluginid="app.resource" id="3"><Property name="name" value="r3"/></Resource>
    <Resource pluginid="app.resource" id="1"><Property name="name" value="r1"/></Resource>
    <Resource pluginid="app.resource" id="2"><Property name="name" value="r2"/></Resource>
  </Resources>
  <Layers>
    <Layer name="A" start="0" end="100">
      <Effect pluginid="app.effect" start="0" end="100"><Property name="name" value="a"/>
        <Effect pluginid="app.effect" start="0" end="100"><Property name="name" value="a1"/>
          <Effect pluginid="app.effect" start="0" end="100"><Property name="name" value="a2"/></Effect>
        </Effect>
      </Effect>
      <Effect pluginid="app.effect" start="0" end="100"><Property name="name" value="b"/></Effect>
    </Layer>
    <Layer name="B" start="0" end="100">
      <Effect pluginid="app.effect" start="0" end="100"><Property name="name" value="c"/></Effect>
    </Layer>
  </Layers>
)";

const char* const OneOfEach = R"(
  <Resources><Resource pluginid="app.resource" id="0"><Property name="name" value="r"/></Resource></Resources>
  <Layers><Layer start="0" end="10">
    <Effect pluginid="app.effect" start="0" end="10"><Property name="name" value="e"/></Effect>
  </Layer></Layers>
)";

Settings With(Settings settings, const Settings& more)
{
    settings.insert(settings.end(), more.begin(), more.end());
    return settings;
}

using ApplicationStartupTest = ApplicationFixture;

// Starts a fresh application on a script of one resource and one effect with one setting
// changed; true when Init succeeded, with the log of the start in startLog.
size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool StartWithSettings(std::unique_ptr<TestApplication>& app, const Settings& settings, std::string& startLog)
{
    app.reset();
    app = std::make_unique<TestApplication>();
    CapturedLog caseLog;
    XmlDocument document;
    const bool parsed = document.Parse(Script(With(BaseSettings(), settings), OneOfEach).c_str());
    const bool started = parsed && app->Init(document, nullptr);
    startLog = caseLog.Text();
    return started;
}

bool StartWithSetting(std::unique_ptr<TestApplication>& app, const char* name, const char* value, std::string& startLog)
{
    return StartWithSettings(app, {{name, value}}, startLog);
}

TEST_F(ApplicationStartupTest, HooksResourcesAndEffectsComeInOrderWithProgressBeforeEachItem)
{
    ASSERT_TRUE(Start(Script(BaseSettings(), FiveEffects)));
    const std::vector<std::string> expected = {
        "hook ParseSettings",
        "hook LoadPlugins",
        "hook SetupDialog 0",
        "hook OnPreCreateWindow 0x90CA0000 0",
        "hook OnPostCreateWindow",
        "hook ParseResources resources=3",
        "hook ParseLayers layers=2",
        // Resources in id order, then effects depth-first, parents before children; the
        // fraction is done / 8 before each item, never 1.
        "app progress 0", "import r1",
        "app progress 0.125", "import r2",
        "app progress 0.25", "import r3",
        "app progress 0.375", "init a",
        "app progress 0.5", "init a1",
        "app progress 0.625", "init a2",
        "app progress 0.75", "init b",
        "app progress 0.875", "init c",
        "app progress done",
    };
    EXPECT_EQ(Journal(), expected);

    const std::vector<std::string> lines = {
        "Loading settings\n",
        "Device vertex shader version: 3.0\n",
        "Device pixel shader version: 3.0\n",
        "Initialising application...\n",
        "Creating renderdevice, width: 64, height: 64\n",
        "Renderdevice created\n",
        "Initialising resources\n",
        "Initialising effects\n",
        "Loading done...\n",
    };
    size_t previous = 0;
    for (const std::string& line : lines) {
        const size_t at = LogPosition(log, line);
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_GE(at, previous) << line;
        previous = at;
    }
    EXPECT_EQ(log.Count("Unable"), 0u);
}

TEST_F(ApplicationStartupTest, AShowWithNothingToLoadReportsOnlyCompletion)
{
    ASSERT_TRUE(Start(Script(With(BaseSettings(), {{"UseSetupDialog", "0"}}), "")));
    EXPECT_EQ(Lines("app progress"), std::vector<std::string>{"app progress done"});
    EXPECT_TRUE(Lines("hook SetupDialog").empty()); // "UseSetupDialog" 0 shows no dialog
}

TEST_F(ApplicationStartupTest, TheMainLibraryTakesOverTheDialogTheStartAndTheProgress)
{
    // The name is compared ignoring case.
    ASSERT_TRUE(Start(Script(With(BaseSettings(), {{"mainfactory", "apptest.FX"}}), OneOfEach)));
    ASSERT_NE(app->GetMainFactory(), nullptr);
    EXPECT_EQ(app->GetMainFactory()->GetDllFilename(), String("AppTest.fx"));
    const std::vector<std::string> expected = {
        "hook ParseSettings",
        "hook LoadPlugins",
        "lib setup dialog", // in place of the application's dialog
        "hook OnPreCreateWindow 0x90CA0000 0",
        "hook OnPostCreateWindow",
        "lib startup app=1 device=1 sound=0", // after the device is open, before the content
        "hook ParseResources resources=1",
        "hook ParseLayers layers=1",
        "lib progress 0", "import r",
        "lib progress 0.5", "init e",
        "lib progress done",
    };
    EXPECT_EQ(Journal(), expected);
}

TEST_F(ApplicationStartupTest, AMainLibraryWithoutProgressExportsSuppressesProgress)
{
    ASSERT_TRUE(Start(Script(With(BaseSettings(), {{"mainfactory", "AppSilent.fx"}}), OneOfEach)));
    EXPECT_TRUE(Lines("app progress").empty());
    EXPECT_TRUE(Lines("lib progress").empty());
    // Without an OnSetupDialog export the application's own dialog runs.
    EXPECT_EQ(Lines("hook SetupDialog").size(), 1u);
    EXPECT_EQ(Lines("import").size(), 1u);
    EXPECT_EQ(Lines("init").size(), 1u);
}

// A "mainfactory" that names no loaded library (absent, or given without its extension) sets no
// main library: the log says so and the show starts with the application's own dialog and progress.
TEST_F(ApplicationStartupTest, AMainLibraryThatDidNotLoadIsLoggedAndStartUpGoesOn)
{
    for (const char* name : {"Missing.fx", "AppTest"}) {
        SCOPED_TRACE(name);
        app.reset();
        AppTest::ClearJournal();
        CapturedLog caseLog;
        app = std::make_unique<TestApplication>();
        ASSERT_TRUE(Start(Script(With(BaseSettings(), {{"mainfactory", name}}), OneOfEach)));
        EXPECT_EQ(app->GetMainFactory(), nullptr);
        EXPECT_EQ(caseLog.Count("Unable to find the main fx library '" + std::string(name) + "'; going on without one\n"), 1u);
        EXPECT_EQ(Lines("hook SetupDialog"), std::vector<std::string>{"hook SetupDialog 0"});
        EXPECT_TRUE(Lines("lib").empty());
        EXPECT_EQ(Lines("app progress"), (std::vector<std::string>{"app progress 0", "app progress 0.5", "app progress done"}));
        EXPECT_EQ(Lines("init"), std::vector<std::string>{"init e"});
    }
}

TEST_F(ApplicationStartupTest, ADocumentWithoutElementsFails)
{
    XmlDocument empty;
    EXPECT_FALSE(app->Init(empty, nullptr));
    EXPECT_EQ(log.Count("Unable to find xml root node\n"), 1u);
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(app->GetDirect3DDevice(), nullptr);
}

// Each failure stops start-up where it happens: its log lines are written, and the steps after it
// never run (none of the notes or log lines in the "after" lists appear).
struct StartupFailure {
    const char* what;
    Settings settings;
    std::function<void(TestApplication&)> arrange;
    std::vector<std::string> logLines;
    std::vector<std::string> notLogged;
    std::vector<std::string> notNoted;
};

TEST_F(ApplicationStartupTest, FailuresReturnFalseWithTheirLogLines)
{
    const std::string content = R"(
      <Resources>
        <Resource pluginid="app.resource" id="0"><Property name="name" value="r0"/></Resource>
        <Resource pluginid="app.resource" id="1"><Property name="name" value="r1"/></Resource>
      </Resources>
      <Layers><Layer start="0" end="10">
        <Effect pluginid="app.effect" start="0" end="10"><Property name="name" value="e0"/></Effect>
        <Effect pluginid="app.effect" start="0" end="10"><Property name="name" value="e1"/></Effect>
      </Layer></Layers>)";
    const StartupFailure cases[] = {
        {"vertex shader below the requirements", {{"Requirements", "4,0,0,0"}}, nullptr,
         {"Device vertex shader version: 3.0\n", "Required vertex shader version: 4.0\n",
          "Vertex shader version does not match the requirements...\n"},
         {"Device pixel shader version", "Initialising application...\n"}, {}},
        {"pixel shader below the requirements", {{"Requirements", "3,0,3,1"}}, nullptr,
         {"Device vertex shader version: 3.0\n", "Device pixel shader version: 3.0\n",
          "Required pixel shader version: 3.1\n", "Pixel shader version does not match the requirements...\n"},
         {"Required vertex shader version", "Initialising application...\n"}, {}},
        {"setup dialog cancelled", {}, [](TestApplication& a) { a.setupResult = false; }, {},
         {"Initialising application...\n", "Device vertex shader version"}, {}},
        {"main library's dialog cancelled", {{"mainfactory", "AppTest.fx"}},
         [](TestApplication&) { AppTest::Control().setupResult = false; }, {}, {"Initialising application...\n"},
         {"hook SetupDialog 0"}},
        {"main library's start-up refuses", {{"mainfactory", "AppTest.fx"}},
         [](TestApplication&) { AppTest::Control().startupResult = false; }, {"Renderdevice created\n"},
         {"Initialising resources\n"}, {"hook ParseResources resources=2"}},
        {"settings hook refuses", {}, [](TestApplication& a) { a.parseSettingsResult = false; }, {},
         {"Initialising application...\n"}, {"hook LoadPlugins"}},
        {"resources hook refuses", {}, [](TestApplication& a) { a.parseResourcesResult = false; }, {},
         {"Initialising resources\n"}, {"hook ParseLayers layers=1", "import r0"}},
        {"no Direct3D", {}, [](TestApplication&) { GpuFailDirect3DCreate(true); }, {"Unable to create D3D object...\n"},
         {"Initialising application...\n"}, {}},
        {"no device", {},
         [](TestApplication&) {
             GpuFailCreateDevice(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING |
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                 D3DERR_NOTAVAILABLE);
         },
         {"Initialising application...\n", "Unable to create Direct-3D device"}, {"Renderdevice created\n"},
         {"hook ParseResources resources=2"}},
    };
    for (const StartupFailure& c : cases) {
        SCOPED_TRACE(c.what);
        app.reset();
        GpuClearFaults();
        AppTest::ClearJournal();
        CapturedLog caseLog;
        app = std::make_unique<TestApplication>();
        if (c.arrange)
            c.arrange(*app);
        XmlDocument document;
        ASSERT_TRUE(document.Parse(Script(With(BaseSettings(), c.settings), content).c_str()));
        EXPECT_FALSE(app->Init(document, nullptr));
        for (const std::string& line : c.logLines)
            EXPECT_GE(caseLog.Count(line), 1u) << line;
        for (const std::string& line : c.notLogged)
            EXPECT_EQ(caseLog.Count(line), 0u) << line;
        for (const std::string& note : c.notNoted)
            EXPECT_EQ(AppTest::Find(note), -1) << note;
    }
}

TEST_F(ApplicationStartupTest, AFailingImportOrInitialiseStopsTheItemsAfterIt)
{
    const std::string failingImport = R"(
      <Resources>
        <Resource pluginid="app.resource" id="0"><Property name="name" value="r0"/><Property name="fail" value="1"/></Resource>
        <Resource pluginid="app.resource" id="1"><Property name="name" value="r1"/></Resource>
      </Resources>
      <Layers><Layer start="0" end="10"><Effect pluginid="app.effect"><Property name="name" value="e0"/></Effect></Layer></Layers>)";
    EXPECT_FALSE(Start(Script(BaseSettings(), failingImport)));
    EXPECT_EQ(log.Count("Unable to load resource 0 (app.resource)\n"), 1u);
    EXPECT_EQ(Lines("import"), std::vector<std::string>{"import r0"});
    EXPECT_TRUE(Lines("init").empty());
    EXPECT_EQ(log.Count("Loading done...\n"), 0u);

    app.reset();
    AppTest::ClearJournal();
    app = std::make_unique<TestApplication>();
    const std::string failingInitialise = R"(
      <Layers><Layer start="0" end="10">
        <Effect pluginid="app.effect"><Property name="name" value="e0"/><Property name="failinit" value="1"/></Effect>
        <Effect pluginid="app.effect"><Property name="name" value="e1"/></Effect>
      </Layer></Layers>)";
    EXPECT_FALSE(Start(Script(BaseSettings(), failingInitialise)));
    EXPECT_EQ(log.Count("Unable to initialise effect app.effect\n"), 1u);
    EXPECT_EQ(Lines("init"), std::vector<std::string>{"init e0"});
    EXPECT_TRUE(Lines("app progress done").empty());
}

// A document the XML parser refuses says why (the parser's own words and line, or the nesting
// limit) and is not played, not even the part before the fault.
TEST_F(ApplicationStartupTest, AScriptThatIsNoXmlSaysWhy)
{
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<a>";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"unclosed attribute list", "<KestrivaneDoc>\n  <Settings>\n    <Property name=\"title\"\n",
         {"Script is not valid XML: Error reading Attributes. (line 3, column"}},
        {"wrong end tag", "<KestrivaneDoc>\n  <Settings>\n  </Setings>\n</KestrivaneDoc>\n",
         {"Script is not valid XML: Error reading end tag. (line 3, column"}},
        {"nested too deep", deep, {"Script elements nest deeper than 256 levels\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.reset();
        app = std::make_unique<TestApplication>();
        CapturedLog caseLog;
        XmlDocument document;
        EXPECT_FALSE(document.ParseText(c.text.data(), unsigned(c.text.size())));
        EXPECT_FALSE(app->Init(document, nullptr));
        for (const std::string& line : c.lines)
            EXPECT_NE(caseLog.Text().find(line), std::string::npos) << line << "\n" << caseLog.Text();
        EXPECT_TRUE(AppTest::Journal().empty()); // nothing of the script was read
    }
}

// A "Resolution" no window can have starts the show at the default 640 x 480, with a log line.
TEST_F(ApplicationStartupTest, AResolutionNoWindowCanHaveFallsBackToTheDefault)
{
    for (const char* value : {"0,0", "-64,48", "nan,480", "640,inf", "1e30,1e30", "640,0.5"}) {
        SCOPED_TRACE(value);
        std::string startLog;
        ASSERT_TRUE(StartWithSetting(app, "Resolution", value, startLog));
        EXPECT_EQ(app->GetDeviceWidth(), 640u);
        EXPECT_EQ(app->GetDeviceHeight(), 480u);
        EXPECT_NE(startLog.find("is not a window size: using 640,480\n"), std::string::npos) << startLog;
    }
}

// A sound device or display adapter number that names none stops start-up with one line naming
// the setting, its value and the devices there are.
TEST_F(ApplicationStartupTest, DeviceNumbersThatNameNoDeviceAreNamed)
{
    const struct {
        Settings settings;
        const char* line; // null: the device opens
    } cases[] = {
        {{{"usesound", "1"}, {"AutoDetectSound", "0"}, {"sounddeviceadapterindex", "99"}},
         "Setting sounddeviceadapterindex 99 names no sound device: the devices are -1 (the default) and 0 to "},
        {{{"usesound", "1"}, {"AutoDetectSound", "0"}, {"sounddeviceadapterindex", "-5"}},
         "Setting sounddeviceadapterindex -5 names no sound device: the devices are -1 (the default) and 0 to "},
        {{{"AutoDetectDisplay", "0"}, {"AdapterIndex", "99"}}, "Setting AdapterIndex 99 names no display adapter: the adapters are 0 to "},
        {{{"AutoDetectDisplay", "0"}, {"AdapterIndex", "-1"}}, "Setting AdapterIndex -1 names no display adapter: the adapters are 0 to "},
        {{{"usesound", "1"}, {"AutoDetectSound", "0"}, {"sounddeviceadapterindex", "0"}}, nullptr},
        {{{"AutoDetectDisplay", "0"}, {"AdapterIndex", "0"}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.back().first + " " + c.settings.back().second);
        std::string text;
        EXPECT_EQ(StartWithSettings(app, c.settings, text), c.line == nullptr);
        if (c.line != nullptr) {
            EXPECT_EQ(CountOf(text, c.line), 1u) << text;
        }
        // One line only: the device calls that would fail are not made.
        EXPECT_EQ(CountOf(text, "names no"), c.line != nullptr ? 1u : 0u) << text;
        EXPECT_EQ(CountOf(text, "Unable to initialise sounddevice"), 0u) << text;
        EXPECT_EQ(CountOf(text, "Unable to create Direct-3D device"), 0u) << text;
    }

    // The boundary on the outputs there are (SDL's dummy driver has one): the list holds the
    // default and n outputs, 0 to n - 1; the last one opens, n is refused with the range.
    std::vector<String> devices;
    ASSERT_TRUE(SoundDevice::EnumAdapters(devices));
    const int outputs = int(devices.size()) - 1;
    const Settings real = {{"usesound", "1"}, {"AutoDetectSound", "0"}};
    std::string text;
    if (outputs > 0) {
        SCOPED_TRACE("the last output");
        EXPECT_TRUE(StartWithSettings(app, With(real, {{"sounddeviceadapterindex", std::to_string(outputs - 1)}}), text))
            << text;
        EXPECT_EQ(CountOf(text, "names no sound device"), 0u) << text;
    }
    SCOPED_TRACE("one past the last output");
    EXPECT_FALSE(StartWithSettings(app, With(real, {{"sounddeviceadapterindex", std::to_string(outputs)}}), text));
    const std::string line =
        "Setting sounddeviceadapterindex " + std::to_string(outputs) + " names no sound device: " +
        (outputs > 0 ? "the devices are -1 (the default) and 0 to " + std::to_string(outputs - 1) : std::string("the only device is -1 (the default)")) +
        "\n";
    EXPECT_EQ(CountOf(text, line), 1u) << text;
    EXPECT_EQ(CountOf(text, "Unable to initialise sounddevice"), 0u) << text;
}

// A "ConsoleFont" face that is not installed is named; the overlay still draws, in another face.
TEST_F(ApplicationStartupTest, AConsoleFontThatIsNotInstalledIsNamed)
{
    for (const char* face : {"No Such Face Anywhere", "DejaVu Sans"}) {
        SCOPED_TRACE(face);
        std::string startLog;
        ASSERT_TRUE(StartWithSetting(app, "ConsoleFont", face, startLog));
        EXPECT_TRUE(app->GetConsoleFont()->HasFont());
        const std::string line = std::string("ConsoleFont '") + face + "' is not an installed font face";
        EXPECT_EQ(CountOf(startLog, line), std::string(face) == "DejaVu Sans" ? 0u : 1u) << startLog;
    }
}

// An "EndTime" that no show reaches or that ends it before its first frame (NaN, infinite, 0,
// negative or below the first drawn time) is the default 999999, with a log line naming the value.
TEST_F(ApplicationStartupTest, AnEndTimeThatIsNotAPositiveNumberFallsBackToTheDefault)
{
    const struct {
        const char* value;
        float endTime;
        const char* line; // null: no line about it
    } cases[] = {
        {"nan", 999999.0f, "EndTime nan is not a time the show can end at: using 999999\n"},
        {"inf", 999999.0f, "EndTime inf is not a time the show can end at: using 999999\n"},
        {"-inf", 999999.0f, "EndTime -inf is not a time the show can end at: using 999999\n"},
        {"0", 999999.0f, "EndTime 0 is not a time the show can end at: using 999999\n"},
        {"-5", 999999.0f, "EndTime -5 is not a time the show can end at: using 999999\n"},
        // No frame is drawn before 0.001 s.
        {"0.0005", 999999.0f, "EndTime 0.0005 is not a time the show can end at: using 999999\n"},
        {"0.002", 0.002f, nullptr},
        {"12.5", 12.5f, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string startLog;
        ASSERT_TRUE(StartWithSetting(app, "EndTime", c.value, startLog));
        EXPECT_EQ(app->GetEndTime(), c.endTime);
        if (c.line != nullptr)
            EXPECT_NE(startLog.find(c.line), std::string::npos) << startLog;
        else
            EXPECT_EQ(startLog.find("EndTime"), std::string::npos) << startLog;
    }
}

// Esc while the show loads stops the loading: the items after it are not loaded and Init fails
// with a log line. Other keys wait for the show: F2 does not seek.
TEST_F(ApplicationStartupTest, EscapeWhileLoadingStopsTheLoading)
{
    app->onProgress = [](TestApplication& a, float fraction) {
        InjectKey(a.GetRenderWindow(), UINT(VK_F2), 0);
        if (fraction > 0.3f)
            InjectKey(a.GetRenderWindow(), UINT(VK_ESCAPE), 0);
    };
    EXPECT_FALSE(Start(Script(BaseSettings(), FiveEffects)));
    EXPECT_EQ(log.Count("Loading stopped: the show was closed\n"), 1u);
    EXPECT_EQ(Lines("import").size(), 3u);
    EXPECT_EQ(Lines("init").size(), 0u); // Esc at 3/8, before the first effect
    EXPECT_TRUE(Lines("event").empty());
    EXPECT_EQ(app->GetTime(), 0.0f);
    EXPECT_EQ(log.Count("Loading done...\n"), 0u);
}

// The warm-up queues only the draw states of the show's own effects: the test effects draw in
// none of them, so a show of them queues none.
TEST_F(ApplicationStartupTest, WarmUpQueuesTheDrawStatesOfTheShowsEffectsOnly)
{
    unsigned queued = 1;
    app->onProgress = [&](TestApplication& a, float fraction) {
        if (fraction == 0.0f)
            queued = Platform::GpuWarmUpStep(a.GetDirect3DDevice(), 0);
    };
    ASSERT_TRUE(Start(Script(BaseSettings(), FiveEffects)));
    ASSERT_FALSE(Platform::EngineDrawStates().empty());
    EXPECT_EQ(queued, 0u);
}

// The device's warm-up draws run along with the loading, a share after each progress report:
// with the rows of every effect queued, those still to come fall from one report to the next,
// a full load ends with none left, and Esc while they are under way still stops the loading.
TEST_F(ApplicationStartupTest, WarmUpDrawsGoAlongWithTheLoadingAndEscStopsThem)
{
    auto queueEverything = [](TestApplication& a) { QueueEveryDrawingEffect(a.GetDirect3DDevice()); };
    std::vector<unsigned> pending;
    app->onProgress = [&](TestApplication& a, float fraction) {
        if (fraction == 0.0f)
            queueEverything(a);
        pending.push_back(Platform::GpuWarmUpStep(a.GetDirect3DDevice(), 0));
    };
    ASSERT_TRUE(Start(Script(BaseSettings(), FiveEffects)));
    ASSERT_EQ(pending.size(), 8u);
    EXPECT_GT(pending.front(), 8u);
    for (size_t i = 1; i < pending.size(); ++i)
        EXPECT_LT(pending[i], pending[i - 1]) << i;
    EXPECT_EQ(Platform::GpuWarmUpStep(app->GetDirect3DDevice(), 0), 0u);

    app.reset();
    app = std::make_unique<TestApplication>();
    unsigned pendingAtEsc = 0;
    app->onProgress = [&](TestApplication& a, float fraction) {
        if (fraction == 0.0f)
            queueEverything(a);
        if (fraction > 0.3f && pendingAtEsc == 0) {
            pendingAtEsc = Platform::GpuWarmUpStep(a.GetDirect3DDevice(), 0);
            InjectKey(a.GetRenderWindow(), UINT(VK_ESCAPE), 0);
        }
    };
    EXPECT_FALSE(Start(Script(BaseSettings(), FiveEffects)));
    EXPECT_GT(pendingAtEsc, 0u);
    EXPECT_EQ(log.Count("Loading stopped: the show was closed\n"), 1u);
    EXPECT_EQ(Lines("init").size(), 5u); // the first load's effects only
    EXPECT_GT(Platform::GpuWarmUpStep(app->GetDirect3DDevice(), 0), 0u); // the rest was never drawn
}

// However short the script, the loading bar is drawn and the window's messages are seen before
// any warm-up draw: on the OpenGL device (where a draw may take tens of milliseconds to
// compile), Esc at the first progress report of a one-item script stops the loading with every
// row still to come.
TEST_F(ApplicationStartupTest, EscapeAtTheFirstProgressReportStopsTheLoadingBeforeAnyWarmUpDraw)
{
    GpuSetDeviceKind(GpuDeviceKind_OpenGL);
    const char* const oneEffect = R"(
      <Layers><Layer start="0" end="10">
        <Effect pluginid="app.effect" start="0" end="10"><Property name="name" value="e"/></Effect>
      </Layer></Layers>)";
    unsigned queued = 0;
    app->onProgress = [&](TestApplication& a, float) {
        QueueEveryDrawingEffect(a.GetDirect3DDevice());
        queued = Platform::GpuWarmUpStep(a.GetDirect3DDevice(), 0);
        InjectKey(a.GetRenderWindow(), UINT(VK_ESCAPE), 0);
    };
    EXPECT_FALSE(Start(Script(BaseSettings(), oneEffect)));
    EXPECT_EQ(log.Count("Loading stopped: the show was closed\n"), 1u);
    EXPECT_TRUE(Lines("init").empty());
    EXPECT_GT(queued, 0u);
    EXPECT_EQ(Platform::GpuWarmUpStep(app->GetDirect3DDevice(), 0), queued);
}

// Setting values that no device or sound card can take: each row gives its result and a log line
// that shows where start-up went. A size the device cannot use still opens a window of a size it
// can; requirements that no device meets fail the check; an unknown sound kind plays silent.
TEST_F(ApplicationStartupTest, SettingsValuesNoDeviceCanTakeFailCleanly)
{
    const struct {
        Settings settings;
        bool started;
        const char* logged;
    } rows[] = {
        {{{"Resolution", "nan,1e30"}}, true, "Renderdevice created\n"},
        {{{"Resolution", "-64,-64"}}, true, "Renderdevice created\n"},
        // Required versions are tokens of unsigned arithmetic that wraps (the device has 3.0 of
        // both): -1 in every channel asks for less than any device has; a minor of 1024 carries
        // into the major, 0.1024 being token 4.0.
        {{{"Requirements", "-1,-1,-1,-1"}}, true, "Loading done...\n"},
        {{{"Requirements", "0,1024,0,0"}}, false, "Required vertex shader version: 0.1024\n"},
        {{{"usesound", "1"}, {"sounddevicetype", "-5"}}, true, "Loading done...\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.settings.back().first + "=" + row.settings.back().second);
        app.reset();
        app = std::make_unique<TestApplication>();
        CapturedLog caseLog;
        XmlDocument document;
        ASSERT_TRUE(document.Parse(Script(With(BaseSettings(), row.settings), OneOfEach).c_str()));
        ASSERT_EQ(app->Init(document, nullptr), row.started);
        EXPECT_EQ(caseLog.Count(row.logged), 1u) << caseLog.Text();
        if (row.started) {
            EXPECT_GT(app->GetDeviceWidth(), 0u);
            EXPECT_LE(app->GetDeviceWidth(), 16384u);
            EXPECT_GT(app->GetDeviceHeight(), 0u);
            EXPECT_LE(app->GetDeviceHeight(), 16384u);
            EXPECT_EQ(app->GetSoundDevice(), nullptr);
        } else {
            EXPECT_EQ(caseLog.Count("Vertex shader version does not match the requirements...\n"), 1u);
            EXPECT_EQ(caseLog.Count("Initialising application...\n"), 0u);
            EXPECT_EQ(app->GetDirect3DDevice(), nullptr);
        }
    }
}

TEST_F(ApplicationStartupTest, RequirementsEqualToTheDeviceVersionsAreMet)
{
    ASSERT_TRUE(Start(Script(With(BaseSettings(), {{"Requirements", "3,0,3,0"}}), "")));
    EXPECT_EQ(log.Count("Required"), 0u);
}

TEST_F(ApplicationStartupTest, ScriptSettingsReachTheDeviceAndTheFields)
{
    const Settings settings = With(BaseSettings(), {{"Resolution", "96.9,48.2"},
                                                    {"fullscreen", "1"},
                                                    {"VerticalSync", "1"},
                                                    {"EndTime", "12.5"},
                                                    {"BarColor1", "0.5,0.25,1,0"},
                                                    {"EnableLog", "0"},
                                                    {"ConsoleFont", "DejaVu Sans Mono"},
                                                    {"title", "Settings show"}});
    ASSERT_TRUE(Start(Script(settings, "")));
    EXPECT_EQ(app->GetDeviceWidth(), 96u); // truncated
    EXPECT_EQ(app->GetDeviceHeight(), 48u);
    EXPECT_FALSE(app->IsWindowed());
    EXPECT_EQ(app->GetPresentParams().PresentationInterval, D3DPRESENT_INTERVAL_ONE);
    EXPECT_EQ(app->GetEndTime(), 12.5f);
    const D3DXCOLOR bar = app->GetBarColor(0);
    EXPECT_EQ(bar.r, 0.5f);
    EXPECT_EQ(bar.g, 0.25f);
    EXPECT_EQ(bar.b, 1.0f);
    EXPECT_EQ(bar.a, 0.0f);
    EXPECT_EQ(app->GetBarColor(1).r, 1.0f);
    EXPECT_EQ(app->EnableLog(), 0);
    EXPECT_TRUE(app->GetConsoleFont()->HasFont());
    EXPECT_EQ(app->GetConsoleFont()->GetFaceName(), String("DejaVu Sans Mono"));
    EXPECT_EQ(app->GetSettings()->FindProperty("TITLE")->AsString(0), String("Settings show"));
}

TEST_F(ApplicationStartupTest, TheSettingsTableHoldsEveryKeyWithItsDefault)
{
    const struct {
        const char* name;
        PropertyType type;
        const char* value; // channels joined by ","
    } rows[] = {
        {"title", PropertyType_String, "Kestrivane Application"},
        {"mainfactory", PropertyType_String, ""},
        {"usesound", PropertyType_Int, "1"},
        {"sounddevicetype", PropertyType_Int, "1"},
        {"sounddeviceadapterindex", PropertyType_Int, "-1"},
        {"fullscreen", PropertyType_Int, "0"},
        {"MinRenderTargetBits", PropertyType_Int, "32"},
        {"MinZBufferBits", PropertyType_Int, "24"},
        {"MinStencilBufferBits", PropertyType_Int, "8"},
        {"AdapterIndex", PropertyType_Int, "-1"},
        {"AutoDetectDisplay", PropertyType_Int, "1"},
        {"AutoDetectSound", PropertyType_Int, "1"},
        {"VerticalSync", PropertyType_Int, "0"},
        {"RefDriver", PropertyType_Int, "0"},
        {"UseSetupDialog", PropertyType_Int, "1"},
        {"Resolution", PropertyType_Float, "640,480"},
        {"ConsoleFont", PropertyType_String, ""},
        {"EnableLog", PropertyType_Int, "1"},
        {"EndTime", PropertyType_Float, "999999"},
        {"BarColor1", PropertyType_Float, "1,1,1,1"},
        {"BarColor2", PropertyType_Float, "1,1,1,1"},
        {"Requirements", PropertyType_Int, "0,0,0,0"},
    };
    PropertyContainer* settings = app->GetSettings();
    ASSERT_EQ(settings->GetPropertyCount(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const Property* property = settings->GetProperty(unsigned(i));
        EXPECT_EQ(property->GetName(), String(rows[i].name));
        EXPECT_EQ(property->GetType(), rows[i].type);
        std::string joined;
        for (unsigned c = 0; c < property->GetChannelCount(); ++c) {
            if (c > 0)
                joined += ",";
            char number[32];
            if (rows[i].type == PropertyType_String)
                joined += property->AsString(c).c_str();
            else if (rows[i].type == PropertyType_Int)
                joined += (std::snprintf(number, sizeof number, "%d", property->AsInt(c)), number);
            else
                joined += (std::snprintf(number, sizeof number, "%g", double(property->AsFloat(c))), number);
        }
        EXPECT_EQ(joined, rows[i].value);
    }
    // The fields hold the defaults from construction on.
    EXPECT_EQ(app->GetEndTime(), 999999.0f);
    EXPECT_EQ(app->EnableLog(), 1);
    EXPECT_EQ(settings->FindProperty("ENDTIME"), settings->FindProperty("EndTime"));
}

TEST_F(ApplicationStartupTest, TheSoundSettingsChooseTheDeviceKindOrNone)
{
    const struct {
        const char* useSound;
        const char* type;
        int expected; // a SoundDeviceType, 0 for none
    } rows[] = {
        {"0", "1", 0},
        {"1", "1", SoundDeviceType_Bass},
        {"1", "2", SoundDeviceType_Lite},
        {"1", "3", 0}, // no such kind: silent, and start-up goes on
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.useSound) + "/" + row.type);
        app.reset();
        app = std::make_unique<TestApplication>();
        ASSERT_TRUE(Start(Script(With(BaseSettings(), {{"usesound", row.useSound}, {"sounddevicetype", row.type}}), "")));
        SoundDevice* sound = app->GetSoundDevice();
        EXPECT_EQ(sound != nullptr ? int(sound->GetSoundDeviceType()) : 0, row.expected);
        EXPECT_EQ(SoundDevice::GetInstance(), sound);
        if (row.expected == SoundDeviceType_Bass) {
            EXPECT_TRUE(sound->IsOpened());
        }
    }
    app.reset();
    EXPECT_EQ(SoundDevice::GetInstance(), nullptr);
}

TEST_F(ApplicationStartupTest, AnAltEnterKeyTakenAlreadyIsLoggedAndStartUpGoesOn)
{
    ASSERT_TRUE(RegisterHotKey(nullptr, 7, MOD_ALT, UINT(VK_RETURN)));
    EXPECT_TRUE(Start(Script(BaseSettings(), "")));
    EXPECT_EQ(log.Count("Unable to register Alt-Enter hotkey\n"), 1u);
    UnregisterHotKey(nullptr, 7);
}

// A one-second WAV file: 16-bit mono PCM at 44100 Hz, silence.
void WriteWav(const std::string& path)
{
    const uint32_t frames = 44100, bytes = frames * 2;
    std::string data = "RIFF";
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data += char((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [&](uint16_t v) {
        data += char(v & 0xFF);
        data += char(v >> 8);
    };
    put32(36 + bytes);
    data += "WAVEfmt ";
    put32(16);
    put16(1);          // PCM
    put16(1);          // mono
    put32(44100);      // frames per second
    put32(44100 * 2);  // bytes per second
    put16(2);          // bytes per frame
    put16(16);         // bits per sample
    data += "data";
    put32(bytes);
    data.append(bytes, '\0');
    std::ofstream(path, std::ios::binary) << data;
}

TEST_F(ApplicationStartupTest, ShutdownFreesEffectsAndResourcesBeforeTheSoundDeviceAndTheLibraries)
{
    TempFolder folder;
    const std::string wav = folder.Path("tone.wav");
    WriteWav(wav);
    const std::string content = R"(
      <Resources>
        <Resource pluginid="app.resource" id="0"><Property name="name" value="music"/>
          <Property name="sound" value=")" + wav + R"("/></Resource>
      </Resources>
      <Layers><Layer start="0" end="10">
        <Effect pluginid="app.effect"><Property name="name" value="e0"/>
          <Effect pluginid="app.effect"><Property name="name" value="e1"/></Effect>
        </Effect>
      </Layer></Layers>)";
    ASSERT_TRUE(Start(Script(With(BaseSettings(), {{"usesound", "1"}, {"mainfactory", "AppTest.fx"}}), content)));
    ASSERT_NE(app->GetSoundDevice(), nullptr);
    AppTest::ClearJournal();

    app->Close();
    // Effects, then the resource, which still finds the sound device open for its sound and the
    // render device open for its textures; the code of both lives in AppTest.fx, still loaded.
    const std::vector<std::string> expected = {"~effect e0", "~effect e1", "~resource music sound=1 device=1"};
    EXPECT_EQ(Journal(), expected);
    EXPECT_EQ(app->GetSoundDevice(), nullptr);
    EXPECT_EQ(app->GetMainFactory(), nullptr);
    EXPECT_EQ(app->GetPluginFactoryManager()->GetFactoryCount(), 0u);
    EXPECT_EQ(app->GetEndTime(), FLT_MAX);
    EXPECT_EQ(app->GetSettings()->FindProperty("mainfactory")->AsString(0), String(""));
    EXPECT_NE(app->GetDirect3DDevice(), nullptr); // closed by the render device's own destructor

    app->Close(); // a second close finds everything gone
    EXPECT_EQ(Journal(), expected);
    app.reset();
    const size_t sound = LogPosition(log, "Shutting down sounddevice...\n");
    const size_t application = LogPosition(log, "Shutting down application...\n");
    const size_t device = LogPosition(log, "Closing renderdevice...\n");
    ASSERT_NE(sound, std::string::npos);
    ASSERT_NE(device, std::string::npos);
    EXPECT_LT(sound, application);
    EXPECT_LT(application, device);
    EXPECT_EQ(Application::GetApplicationInstance(), nullptr);
    EXPECT_EQ(ResourceManager::GetActive(), nullptr);
}

TEST_F(ApplicationStartupTest, ResourcePropertiesReadTheApplicationsResources)
{
    EXPECT_EQ(Application::GetApplicationInstance(), app.get());
    EXPECT_EQ(ResourceManager::GetActive(), app->GetResourceManager());
}

} // namespace
} // namespace Kestrivane::Core::AppTests

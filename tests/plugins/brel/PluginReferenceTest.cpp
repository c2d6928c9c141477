// docs/plugins.md against what the plug-in libraries declare: every plug-in id of Brel.fx and
// Zarvo.fx, in table order, has a section, and each section's property table lists the
// properties the object registers, in their order, with their type, default and the resource
// kind they read. The meaning column is the document's own. When a library changes, the failure
// prints the table as the library declares it, ready to paste into the document.
//
// Statements of the document that a probe can show are checked through the libraries too: the
// timeline's example show, played and read back, the blur's span of copies and the grid's lines.
#include "core/application/Effect.h"
#include "core/application/Plugin.h"
#include "core/application/PluginFactory.h"
#include "core/application/Property.h"
#include "platform/gpu/D3d9.h"
#include "tests/core/device/DeviceTestSupport.h"
#include "tests/plugins/brel/DemoPlayback.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Kestrivane::BrelFx::Test {
namespace {

// One row of a property table: name, type, default, meaning, the kind it reads.
struct Row {
    std::string name, type, value, meaning, reads;
};

struct Section {
    std::string id;
    std::vector<Row> rows;
};

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// `text` without its backticks.
std::string Unquote(const std::string& cell)
{
    const std::string text = Trim(cell);
    if (text.size() >= 2 && text.front() == '`' && text.back() == '`')
        return text.substr(1, text.size() - 2);
    return text;
}

// The plug-in sections of the document ("### `id`") and the rows of their property tables.
std::vector<Section> ReadDocument(const std::string& path)
{
    std::ifstream file(path);
    std::vector<Section> sections;
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("### `", 0) == 0) {
            const size_t end = line.find('`', 5);
            sections.push_back({line.substr(5, end == std::string::npos ? std::string::npos : end - 5), {}});
        } else if (line.rfind("## ", 0) == 0) {
            sections.push_back({"", {}}); // a section of prose ends the plug-in before it
        } else if (!sections.empty() && line.rfind("| `", 0) == 0) {
            std::vector<std::string> cells;
            std::stringstream stream(line.substr(1));
            std::string cell;
            while (std::getline(stream, cell, '|'))
                cells.push_back(cell);
            cells.resize(5);
            sections.back().rows.push_back(
                {Unquote(cells[0]), Trim(cells[1]), Unquote(cells[2]), Trim(cells[3]), Unquote(cells[4])});
        }
    }
    std::vector<Section> plugins;
    for (Section& section : sections)
        if (!section.id.empty())
            plugins.push_back(std::move(section));
    return plugins;
}

// The type column: "float", "3 floats", "int", "2 ints", "text" or "resource id".
std::string TypeText(const Core::Property& property)
{
    const unsigned n = property.GetChannelCount();
    switch (property.GetType()) {
    case Core::PropertyType_Float: return n == 1 ? "float" : std::to_string(n) + " floats";
    case Core::PropertyType_Int: return n == 1 ? "int" : std::to_string(n) + " ints";
    case Core::PropertyType_String: return "text";
    case Core::PropertyType_Resource: return "resource id";
    }
    return "?";
}

// The default column: the channels as the script writes them ("1,1", "0.25"), or "empty".
std::string DefaultText(const Core::Property& property)
{
    if (property.GetType() == Core::PropertyType_String) {
        const std::string text = static_cast<const char*>(property.AsString(0));
        return text.empty() ? "empty" : text;
    }
    std::string text;
    for (unsigned i = 0; i < property.GetChannelCount(); ++i) {
        char value[32];
        if (property.GetType() == Core::PropertyType_Float)
            std::snprintf(value, sizeof value, "%g", property.AsFloat(i));
        else
            std::snprintf(value, sizeof value, "%d", property.AsInt(i));
        text += (i > 0 ? "," : "") + std::string(value);
    }
    return text;
}

std::vector<Row> DeclaredRows(Core::Plugin& plugin)
{
    std::vector<Row> rows;
    const Core::PropertyContainer* properties = plugin.GetProperties();
    for (unsigned i = 0; i < properties->GetPropertyCount(); ++i) {
        const Core::Property* property = properties->GetProperty(i);
        rows.push_back({static_cast<const char*>(property->GetName()), TypeText(*property), DefaultText(*property), "",
                        static_cast<const char*>(property->GetResourceKind())});
    }
    return rows;
}

std::string TableText(const std::vector<Row>& rows)
{
    std::string text = "| property | type | default | range or meaning | reads |\n|---|---|---|---|---|\n";
    for (const Row& row : rows) {
        const std::string value = row.value == "empty" ? "empty" : "`" + row.value + "`";
        const std::string reads = row.reads.empty() ? "" : " `" + row.reads + "`";
        text += "| `" + row.name + "` | " + row.type + " | " + value + " | " + (row.meaning.empty() ? "..." : row.meaning) +
                " |" + reads + " |\n";
    }
    return text;
}

const char* const DocumentPath = KESTRIVANE_TEST_SOURCE_DIR "/../docs/plugins.md";

TEST(PluginReference, DocumentListsWhatTheLibrariesDeclare)
{
    const std::vector<Section> document = ReadDocument(DocumentPath);
    ASSERT_FALSE(document.empty()) << "docs/plugins.md has no plug-in sections";
    std::map<std::string, const Section*> byId;
    for (const Section& section : document)
        byId[section.id] = &section;

    std::vector<std::string> declaredIds;
    for (const char* library : {"Brel.fx", "Zarvo.fx"}) {
        Core::PluginFactory factory((std::string(KESTRIVANE_OUTPUT_DIR) + "/" + library).c_str());
        ASSERT_NE(factory.GetExports().pluginAction, nullptr) << library;
        ASSERT_GT(factory.GetPluginCount(), 0u) << library;
        for (unsigned i = 0; i < factory.GetPluginCount(); ++i) {
            const std::string id = factory.GetPluginId(i);
            declaredIds.push_back(id);
            SCOPED_TRACE(id);
            std::unique_ptr<Core::Plugin> plugin(factory.CreatePlugin(id.c_str()));
            ASSERT_NE(plugin, nullptr);
            std::vector<Row> declared = DeclaredRows(*plugin);
            const auto found = byId.find(id);
            const std::vector<Row> documented = found != byId.end() ? found->second->rows : std::vector<Row>{};
            bool same = declared.size() == documented.size();
            for (size_t r = 0; r < declared.size(); ++r) {
                for (const Row& row : documented)
                    if (row.name == declared[r].name)
                        declared[r].meaning = row.meaning;
                if (same) {
                    const Row& d = documented[r];
                    same = d.name == declared[r].name && d.type == declared[r].type && d.value == declared[r].value &&
                           d.reads == declared[r].reads && !d.meaning.empty();
                }
            }
            EXPECT_TRUE(found != byId.end()) << "no section \"### `" << id << "`\"";
            EXPECT_TRUE(same) << "the properties of " << id << " as the library declares them:\n"
                              << TableText(declared);
        }
    }
    std::vector<std::string> documentedIds;
    for (const Section& section : document)
        documentedIds.push_back(section.id);
    EXPECT_EQ(documentedIds, declaredIds) << "one section per plug-in id, in the libraries' table order";
}

// Probes ----------------------------------------------------------------------------------------

std::string DocumentText()
{
    std::ifstream file(DocumentPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The part of the document from the heading line up to the next heading of any level; empty
// when there is no such heading.
std::string SectionText(const std::string& document, const std::string& heading)
{
    const size_t start = document.find("\n" + heading + "\n");
    if (start == std::string::npos)
        return "";
    const size_t end = document.find("\n#", start + heading.size() + 2);
    return document.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// The first fenced block of the given language in text, without its fences.
std::string FencedBlock(const std::string& text, const std::string& language)
{
    const std::string open = "```" + language + "\n";
    const size_t start = text.find(open);
    if (start == std::string::npos)
        return "";
    const size_t end = text.find("\n```", start + open.size());
    return end == std::string::npos ? "" : text.substr(start + open.size(), end - start - open.size() + 1);
}

struct Rgb {
    int r, g, b;
};

// Shows played through both libraries on the OpenGL device, frames read back.
class ReferenceShow : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
        mStartFolder = std::filesystem::current_path();
        std::filesystem::current_path(KESTRIVANE_OUTPUT_DIR);
    }
    void TearDown() override
    {
        Stop();
        std::filesystem::current_path(mStartFolder);
    }

    void Stop()
    {
        mApplication.reset();
        Core::TextureManager::ReleaseAllTextures();
    }

    // Loads the script on a width x height screen; what the loading logged goes to loadLog.
    bool Start(const std::string& script, unsigned width, unsigned height, std::string* loadLog)
    {
        Stop();
        Core::Test::CapturedLog log;
        if (!mDocument.ParseText(script.data(), unsigned(script.size())))
            return false;
        mApplication = std::make_unique<DemoApplication>(width, height);
        const bool started = mApplication->Init(mDocument, nullptr);
        *loadLog = log.Text();
        return started;
    }

    // The frame drawn at show time t.
    std::vector<uint32_t> FrameAt(float t)
    {
        mApplication->Render(t, 0.02f);
        return ReadPresentedFrame(*mApplication, &mWidth, &mHeight);
    }
    Rgb Pixel(const std::vector<uint32_t>& frame, unsigned x, unsigned y) const
    {
        const uint32_t p = frame[size_t(y) * mWidth + x];
        return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
    }

    std::filesystem::path mStartFolder;
    Core::XmlDocument mDocument;
    std::unique_ptr<DemoApplication> mApplication;
    unsigned mWidth = 0, mHeight = 0;
};

// The timeline section's example show draws what its comments say: the layers' times are show
// times, a layer without end never draws, an effect's end is counted from its own start, key
// times and TIME are the effect's own time, a linear and a step segment, CHANNELVALUE and
// channel(i), and layers draw in their order (the background first).
TEST_F(ReferenceShow, TheTimelinesExampleShowDrawsWhatItsCommentsSay)
{
    const std::string example =
        FencedBlock(SectionText(DocumentText(), "### An example show"), "xml");
    ASSERT_NE(example.find("<KestrivaneDoc>"), std::string::npos) << "no example show in " << DocumentPath;
    std::string loadLog;
    ASSERT_TRUE(Start(example, 64, 48, &loadLog)) << loadLog;
    EXPECT_EQ(loadLog.find("Effect brel."), std::string::npos) << loadLog;
    EXPECT_EQ(loadLog.find("No plug-in library offers"), std::string::npos) << loadLog;

    // Rows: show time, then the centres of the top-left, top-right, bottom-left and bottom-right
    // quads. Unlit is the black background; the centre, where the layer without end would draw,
    // stays so.
    constexpr Rgb Off{0, 0, 0}, Red{255, 0, 0}, Green{0, 255, 0};
    const struct {
        float time;
        Rgb topLeft, topRight, bottomLeft, bottomRight;
    } rows[] = {
        {0.5f, Off, Off, Off, Off},
        {1.5f, Off, Off, {32, 0, 0}, {128, 128, 16}},
        {2.0f, Red, Off, {64, 0, 0}, {128, 128, 32}},
        {2.5f, Red, Off, {96, 0, 0}, {128, 128, 48}},
        {3.0f, Red, Green, {128, 255, 0}, {128, 128, 64}},
        {4.5f, Red, Green, {223, 255, 0}, {128, 128, 112}},
        {5.0f, Red, Off, {255, 255, 0}, {128, 128, 128}},
        {5.5f, Red, Off, {255, 255, 0}, {128, 128, 143}},
        {6.5f, Off, Off, {255, 255, 0}, {128, 128, 175}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("show time " + std::to_string(row.time));
        const std::vector<uint32_t> frame = FrameAt(row.time);
        ASSERT_EQ(frame.size(), 64u * 48u);
        const struct {
            const char* quad;
            unsigned x, y;
            Rgb expected;
        } probes[] = {{"centre", 32, 24, Off},
                      {"top left", 16, 12, row.topLeft},
                      {"top right", 48, 12, row.topRight},
                      {"bottom left", 16, 36, row.bottomLeft},
                      {"bottom right", 48, 36, row.bottomRight}};
        for (const auto& probe : probes) {
            const Rgb got = Pixel(frame, probe.x, probe.y);
            EXPECT_TRUE(std::abs(got.r - probe.expected.r) <= 3 && std::abs(got.g - probe.expected.g) <= 3 &&
                        std::abs(got.b - probe.expected.b) <= 3)
                << probe.quad << ": " << got.r << "," << got.g << "," << got.b << " instead of " << probe.expected.r << ","
                << probe.expected.g << "," << probe.expected.b;
        }
    }
}

// "brel.renderblurimage": the copies' offsets run from -jitter to +jitter (K - 2) / K, not to
// +jitter, across (mirrored on the screen) and down, as its entry says. Three white copies of a
// small white image, apart from each other, on a black screen.
TEST_F(ReferenceShow, TheBlurSpansItsCopiesAsItsEntrySays)
{
    const std::string entry = SectionText(DocumentText(), "### `brel.renderblurimage`");
    for (const char* statement : {"from -jitterx to +jitterx·(K-2)/K", "the glow sits a third of jitterx right of it",
                                  "from -jittery to +jittery·(K-2)/K", "the glow sits a third of jittery above it"})
        EXPECT_NE(entry.find(statement), std::string::npos) << statement;

    TempFolder folder;
    ASSERT_TRUE(Core::Test::WriteImage(folder.Path("white.tga"), 8, 8, Core::Test::Solid(8, 8, 255, 255, 255), IL_TGA));
    // Rows: the kernel and jitter, then the probes along the line through the image's centre:
    // where a copy lies, and where a symmetric span from -0.6 to +0.6 would have put one.
    const struct {
        const char* kernel;
        bool across;
        std::vector<float> lit, unlit; // positions in units of "position" (1 = half the screen)
    } rows[] = {
        // Offsets -0.6, -0.2, +0.2 across: copies at +0.6, +0.2 and -0.2 on the screen.
        {R"(<Property name="KernelWidth" value="3"/><Property name="KernelHeight" value="1"/>)"
         R"(<Property name="jitterx" value="0.6"/><Property name="jittery" value="0"/>)",
         true, {0.6f, 0.2f, -0.2f}, {-0.6f, 0.0f}},
        // The same offsets down: copies at -0.6 (above), -0.2 and +0.2.
        {R"(<Property name="KernelWidth" value="1"/><Property name="KernelHeight" value="3"/>)"
         R"(<Property name="jitterx" value="0"/><Property name="jittery" value="0.6"/>)",
         false, {-0.6f, -0.2f, 0.2f}, {0.6f, 0.0f}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kernel);
        const std::string script =
            "<KestrivaneDoc><Resources><Resource pluginid=\"brel.loadimage\" id=\"1\">"
            "<Property name=\"filename\" value=\"" + folder.Path("white.tga") + "\"/><Property name=\"quality\" "
            "value=\"1\"/></Resource></Resources><Layers><Layer start=\"0\" end=\"10\">"
            "<Effect pluginid=\"brel.clearscreen\" start=\"0\" end=\"10\"/>"
            "<Effect pluginid=\"brel.renderblurimage\" start=\"0\" end=\"10\"><Property name=\"image\" value=\"1\"/>"
            "<Property name=\"scale\" value=\"0.08,0.08\"/><Property name=\"blendmode\" value=\"0\"/>"
            "<Property name=\"mul\" value=\"1\"/><Property name=\"sub\" value=\"0\"/>"
            "<Property name=\"weight\" value=\"1\"/>" + row.kernel + "</Effect></Layer></Layers></KestrivaneDoc>";
        std::string loadLog;
        ASSERT_TRUE(Start(script, 128, 96, &loadLog)) << loadLog;
        const std::vector<uint32_t> frame = FrameAt(1.0f);
        ASSERT_EQ(frame.size(), 128u * 96u);
        const auto at = [&](float position) {
            return row.across ? Pixel(frame, unsigned(64.0f + 64.0f * position), 48)
                              : Pixel(frame, 64, unsigned(48.0f + 48.0f * position));
        };
        for (float position : row.lit)
            EXPECT_GT(at(position).r, 200) << "a copy at " << position;
        for (float position : row.unlit)
            EXPECT_LT(at(position).r, 30) << "no copy at " << position;
    }
}

// "brel.rendergrid": a "SubDivide" above the bound gives one line per component that is cut,
// naming it, as the entry quotes the line.
TEST(PluginReference, TheGridsBoundLinesAreTheOnesItsEntryQuotes)
{
    const std::string entry = SectionText(DocumentText(), "### `brel.rendergrid`");
    const size_t quote = entry.find("`Effect brel.rendergrid:");
    ASSERT_NE(quote, std::string::npos) << "the entry quotes no line";
    const std::string columns = entry.substr(quote + 1, entry.find('`', quote + 1) - quote - 1) + "\n";
    std::string rows = columns;
    rows.replace(rows.find("columns"), 7, "rows");
    EXPECT_NE(entry.find("the same with rows"), std::string::npos);

    Core::PluginFactory factory((std::string(KESTRIVANE_OUTPUT_DIR) + "/Brel.fx").c_str());
    const struct {
        const char* value;
        std::string lines;
    } cases[] = {{"600,3", columns}, {"3,600", rows}, {"600,600", columns + rows}, {"512,512", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::unique_ptr<Core::Plugin> plugin(factory.CreatePlugin("brel.rendergrid"));
        auto* grid = dynamic_cast<Core::Effect*>(plugin.get());
        ASSERT_NE(grid, nullptr);
        grid->GetProperties()->FindProperty("SubDivide")->SetValues(c.value);
        Core::Test::CapturedLog log;
        ASSERT_TRUE(grid->Initialise());
        EXPECT_EQ(log.Body(), c.lines);
    }
}

} // namespace
} // namespace Kestrivane::BrelFx::Test

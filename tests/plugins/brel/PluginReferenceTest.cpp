// docs/plugins.md against what the plug-in libraries declare: every plug-in id of Brel.fx and
// Zarvo.fx, in table order, has a section, and each section's property table lists the
// properties the object registers, in their order, with their type, default and the resource
// kind they read. The meaning column is the document's own. When a library changes, the failure
// prints the table as the library declares it, ready to paste into the document.
#include "core/application/Plugin.h"
#include "core/application/PluginFactory.h"
#include "core/application/Property.h"

#include <gtest/gtest.h>

#include <cstdio>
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

TEST(PluginReference, DocumentListsWhatTheLibrariesDeclare)
{
    const std::vector<Section> document = ReadDocument(KESTRIVANE_TEST_SOURCE_DIR "/../docs/plugins.md");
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

} // namespace
} // namespace Kestrivane::BrelFx::Test

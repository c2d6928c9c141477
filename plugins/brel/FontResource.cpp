#include "plugins/brel/FontResource.h"

#include "core/base/File.h"
#include "core/base/Log.h"
#include "core/base/XmlDocument.h"

#include <string>
#include <strings.h>

namespace Kestrivane::BrelFx {

using Core::Log;
using Core::PropertyType_String;

namespace {

// Every loaded font is laid out in one 512 x 32 texel space with 10-unit spaces; a description's
// root attributes "Width", "Height" and "spacewidth" do not change that.
constexpr unsigned FontMapWidth = 512;
constexpr unsigned FontMapHeight = 32;
constexpr unsigned FontMapSpaceWidth = 10;
// Only the leading characters of an attribute's text go into the log.
constexpr size_t LoggedTextLimit = 32;

// Sets *value from the attribute when the element has it.
void ReadFloat(const Core::XmlElement& element, const char* attribute, float* value)
{
    if (const char* text = element.Attribute(attribute))
        *value = Core::String(text).AsFloat();
}

// A root "Width" or "Height" other than the font map's 512 x 32 is a description made for its
// image's own texels, which the map does not use: one line names what the root gives.
void ReportRootSize(const Core::XmlElement& root, const char* name)
{
    const struct {
        const char* attribute;
        unsigned size;
    } sizes[] = {{"Width", FontMapWidth}, {"Height", FontMapHeight}};
    std::string given;
    for (const auto& size : sizes) {
        const char* text = root.Attribute(size.attribute);
        if (text == nullptr || Core::String(text).AsFloat() == float(size.size))
            continue;
        given += std::string(given.empty() ? "" : " and ") + "\"" + size.attribute + "\" " +
                 std::string(text).substr(0, LoggedTextLimit);
    }
    if (!given.empty())
        Log::Output("Font description '%s': the root's %s %s not used; glyph rectangles are read in the font map's "
                    "%u x %u texels whatever the image's size\n",
                    name, given.c_str(), given.find(" and ") != std::string::npos ? "are" : "is", FontMapWidth,
                    FontMapHeight);
}

} // namespace

FontMap* ReadFontDescription(const Core::XmlDocument& document, const char* name)
{
    const Core::XmlElement* root = document.RootElement();
    if (root == nullptr) {
        Log::Output("Font description '%s' has no root element; the font is not loaded\n", name);
        return nullptr;
    }
    ReportRootSize(*root, name);
    auto* map = new FontMap;
    map->SetSize(FontMapWidth, FontMapHeight, FontMapSpaceWidth);
    for (const Core::XmlElement* element = root->FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement()) {
        if (strcasecmp(element->Value(), "char") != 0)
            continue;
        const char* ascii = element->Attribute("ascii");
        const unsigned code = static_cast<unsigned>(ascii != nullptr ? Core::String(ascii).AsInt() : 0) & 0xFFu;
        Char* entry = map->GetChar(code);
        if (entry == nullptr) {
            Log::Output("Font description '%s': \"char\" with ascii '%s' names code %u, which has no entry; the "
                        "glyph is skipped\n",
                        name, ascii != nullptr ? ascii : "", code);
            continue;
        }
        ReadFloat(*element, "x", &entry->x);
        ReadFloat(*element, "y", &entry->y);
        ReadFloat(*element, "width", &entry->width);
        ReadFloat(*element, "height", &entry->height);
        entry->defined = true;
    }
    return map;
}

FontMap* ParseFontDescription(Core::Stream* stream, const char* name)
{
    Core::XmlDocument document;
    const bool empty = stream != nullptr && stream->GetSize() == stream->GetPosition();
    if (!document.Parse(stream)) {
        // The XML library says "document empty" also of a file that holds only text.
        if (empty)
            Log::Output("Font description '%s' is empty; the font is not loaded\n", name);
        else if (!document.NestedTooDeep() && document.ErrorId() == TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY)
            Log::Output("Font description '%s' holds no XML element; the font is not loaded\n", name);
        else
            Log::Output("Font description '%s' does not parse as XML (%s); the font is not loaded\n", name,
                        document.NestedTooDeep() ? "nested too deep" : document.ErrorDesc());
        return nullptr;
    }
    return ReadFontDescription(document, name);
}

// LoadFont ---------------------------------------------------------------------------------------

LoadFont::LoadFont()
{
    AddProperty("filename", "", PropertyType_String, &mFileName, "");
}

LoadFont::~LoadFont()
{
    delete mpData;
}

const char* LoadFont::GetDesc()
{
    return "Load Font";
}

const char* LoadFont::GetResourceType()
{
    return "{7A3E51C2-9D40-4b6e-9F21-3C8B0A5E7D14}";
}

void* LoadFont::GetResourceData()
{
    return mpData;
}

bool LoadFont::Import()
{
    delete mpData;
    mpData = nullptr;
    Core::File file;
    if (!file.Open(mFileName, true)) {
        Log::Output("Font description '%s' does not open: %s; the font is not loaded\n",
                    static_cast<const char*>(mFileName), Core::File::GetLastFailure());
        return false;
    }
    FontMap* map = ParseFontDescription(&file, mFileName);
    if (map == nullptr)
        return false;
    mpData = new FontResource(map);
    return true;
}

} // namespace Kestrivane::BrelFx

#include "plugins/brel/ScrollDescription.h"

#include "core/base/File.h"
#include "core/base/XmlDocument.h"

namespace Kestrivane::BrelFx {

using Core::XmlDocument;
using Core::XmlElement;

bool ScrollDescription::Load(const char* path)
{
    mGlyphs.clear();
    Core::File file;
    if (path == nullptr || !file.Open(path, true))
        return false;
    XmlDocument document;
    return document.Parse(&file) && Read(document);
}

bool ScrollDescription::Parse(const char* text, unsigned length)
{
    mGlyphs.clear();
    XmlDocument document;
    return text != nullptr && document.ParseText(text, length) && Read(document);
}

bool ScrollDescription::Read(XmlDocument& document)
{
    const XmlElement* root = document.FirstChildElement();
    if (root == nullptr)
        return false;
    for (const XmlElement* element = root->FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement()) {
        if (!Core::EqualsIgnoreCase(element->Value(), "char"))
            continue;
        const int code = Core::String(element->Attribute("ascii")).AsInt();
        if (code < 0 || code >= GlyphCount)
            continue;
        mGlyphs.push_back({code, Core::String(element->Attribute("file"))});
    }
    return true;
}

} // namespace Kestrivane::BrelFx

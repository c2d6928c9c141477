#include "core/base/XmlDocument.h"

#include "core/base/Stream.h"

#include <cstring>
#include <vector>

namespace Kestrivane::Core {

bool XmlDocument::Parse(Stream* stream)
{
    if (stream == nullptr)
        return false;
    const unsigned size = stream->GetSize();
    const unsigned position = stream->GetPosition();
    const unsigned remaining = position < size ? size - position : 0;
    std::vector<char> text(static_cast<size_t>(remaining) + 1, '\0');
    if (remaining > 0 && stream->Read(text.data(), remaining) != remaining)
        return false;
    return ParseTerminated(text.data());
}

bool XmlDocument::ParseText(const char* text, unsigned length)
{
    if (text == nullptr)
        return false;
    std::vector<char> copy(text, text + length);
    copy.push_back('\0');
    return ParseTerminated(copy.data());
}

bool XmlDocument::ParseTerminated(const char* text)
{
    Clear();
    TiXmlDocument::Parse(text, nullptr, TIXML_ENCODING_UNKNOWN);
    return !Error();
}

} // namespace Kestrivane::Core

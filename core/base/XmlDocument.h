// The XML document model (TinyXML 2.6) under the engine's names, plus parsing of a whole stream.
#pragma once

#include <tinyxml.h>

namespace Kestrivane::Core {

class Stream;

using XmlNode = TiXmlNode;
using XmlElement = TiXmlElement;

class XmlDocument : public TiXmlDocument {
public:
    using TiXmlDocument::Parse;

    // Reads the whole stream from its current position and parses it as XML text. False when
    // stream is null, a read comes up short or parsing fails.
    virtual bool Parse(Stream* stream);
    // Parses a text of length bytes that need not end with a NUL.
    bool ParseText(const char* text, unsigned length);

private:
    bool ParseTerminated(const char* text);
};

} // namespace Kestrivane::Core

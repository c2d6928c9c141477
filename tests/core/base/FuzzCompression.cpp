// Unpacks arbitrary bytes as a compressed block and parses what comes out as XML.
#include "core/base/Compression.h"
#include "core/base/Stream.h"
#include "core/base/XmlDocument.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Kestrivane::Core;
    Stream* out = nullptr;
    if (Compression::Decompress(data, static_cast<unsigned>(size), &out)) {
        std::unique_ptr<Stream> owner(out);
        XmlDocument document;
        document.Parse(out);
    }
    return 0;
}

// libFuzzer target: font descriptions. Whatever the document holds, reading it must neither crash
// nor trap, and a map it gives lays out every byte value of a text within the map's entries.
#include "core/base/Log.h"
#include "core/base/MemStream.h"
#include "plugins/brel/FontResource.h"
#include "plugins/brel/RenderText.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Kestrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    // Refused documents are logged; a log file in the working directory keeps that off the
    // terminal, started afresh now and then so that it stays small.
    static unsigned runs = 0;
    if (runs++ % 4096 == 0)
        Core::Log::Create("FuzzFontDescription.log");
    Core::MemStream stream;
    stream.Create(const_cast<uint8_t*>(data), static_cast<unsigned>(size), Core::MemStreamOptions_None);
    BrelFx::FontMap* map = BrelFx::ParseFontDescription(&stream, "fuzz");
    if (map == nullptr)
        return 0;
    char text[256];
    for (int i = 0; i < 255; ++i)
        text[i] = char(i + 1);
    text[255] = 0;
    std::vector<BrelFx::PlacedLetter> placed;
    BrelFx::LayOutText(text, *map, true, placed);
    for (const BrelFx::PlacedLetter& letter : placed)
        if (letter.index >= 255 || letter.glyph == nullptr || !letter.glyph->defined)
            std::abort(); // a letter of no entry was placed
    delete map;
    return 0;
}

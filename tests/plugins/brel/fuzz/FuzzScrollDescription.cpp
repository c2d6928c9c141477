// libFuzzer target: scroll descriptions.
#include "plugins/brel/ScrollDescription.h"

#include <cstddef>
#include <cstdint>

using namespace Kestrivane::BrelFx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs over 1 MiB (1 << 20 bytes) are skipped, so each run stays short.
    if (size > 1u << 20)
        return 0;
    ScrollDescription description;
    description.Parse(reinterpret_cast<const char*>(data), unsigned(size));
    unsigned sum = 0;
    for (const ScrollDescription::Glyph& glyph : description.GetGlyphs()) {
        // Every code listed indexes the glyph table.
        if (glyph.code < 0 || glyph.code >= ScrollDescription::GlyphCount)
            __builtin_trap();
        // Reading each glyph's file size touches every parsed entry, and the total feeds the
        // return below.
        sum += glyph.file.Size();
    }
    // Both branches return 0, so libFuzzer always gets 0.
    return sum == 0xFFFFFFFFu ? 0 : 0;
}

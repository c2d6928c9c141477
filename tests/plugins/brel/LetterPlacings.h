// The text effect's placing codes that this processor runs, for tests that check each.
#pragma once

#include "plugins/brel/LetterPlacing.h"

#include <vector>

namespace Kestrivane::BrelFx::Test {

// The baseline first.
inline std::vector<LetterPlacing> Placings()
{
    std::vector<LetterPlacing> placings;
    for (const LetterPlacing placing : {LetterPlacing::Sse2, LetterPlacing::Avx2Fma})
        if (CanPlaceLettersWith(placing))
            placings.push_back(placing);
    return placings;
}

// For failure messages.
inline const char* PlacingName(LetterPlacing placing)
{
    return placing == LetterPlacing::Sse2 ? "SSE2" : "AVX2 and FMA";
}

} // namespace Kestrivane::BrelFx::Test

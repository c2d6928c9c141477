#include "core/base/Randomizer.h"

#include <cfloat>
#include <ctime>

namespace Kestrivane::Core {

uint32_t Randomizer::mState = 1;

void Randomizer::Seed(int seed)
{
    mState = static_cast<uint32_t>(seed);
}

void Randomizer::Seed()
{
    Seed(static_cast<int>(std::time(nullptr)));
}

int Randomizer::Next()
{
    mState = mState * 214013u + 2531011u;
    return static_cast<int>((mState >> 16) & 0x7fff);
}

float Randomizer::Rnd(float lo, float hi)
{
    const float f = static_cast<float>(Next()) * (1.0f / 32767.0f);
    return lo + (hi - lo) * f;
}

float Randomizer::Rnd()
{
    return Rnd(FLT_MIN, FLT_MAX);
}

} // namespace Kestrivane::Core

// Angles and the rotation every node, bone and quad orientation uses.
#pragma once

#include "platform/gpu/D3dxMath.h"

namespace Kestrivane::Core {

constexpr double Pi = 3.141592653589793;
constexpr double TwoPi = Pi + Pi;
constexpr double HalfPi = Pi * 0.5;

// out = RotZ(z) * RotX(x) * RotY(y): a vector turns about Z first, then X, then Y. Radians.
D3DXMATRIX* MatrixRotationAngles(D3DXMATRIX* out, float x, float y, float z);

inline float DegreesToRadians(float degrees)
{
    return static_cast<float>(degrees * (Pi / 180.0));
}

} // namespace Kestrivane::Core

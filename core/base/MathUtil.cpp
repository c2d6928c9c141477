#include "core/base/MathUtil.h"

namespace Kestrivane::Core {

D3DXMATRIX* MatrixRotationAngles(D3DXMATRIX* out, float x, float y, float z)
{
    D3DXMATRIX rotX, rotY, rotZ;
    D3DXMatrixRotationZ(&rotZ, z);
    D3DXMatrixRotationX(&rotX, x);
    D3DXMatrixRotationY(&rotY, y);
    *out = rotZ * rotX * rotY;
    return out;
}

} // namespace Kestrivane::Core

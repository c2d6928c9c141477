#include "player/LoadingBar.h"

#include <cmath>

namespace Kestrivane::Client {

void DrawQuad(IDirect3DDevice9* device, float x1, float y1, float x2, float y2, const D3DXCOLOR* colour1,
              const D3DXCOLOR* colour2)
{
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTexture(0, nullptr);
    device->SetRenderState(D3DRS_CLIPPING, TRUE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_SHADEMODE, colour2 ? D3DSHADE_GOURAUD : D3DSHADE_FLAT);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    device->SetPixelShader(nullptr);
    device->SetVertexShader(nullptr);
    device->SetFVF(BarVertexFormat);

    const D3DCOLOR left = static_cast<uint32_t>(*colour1);
    const D3DCOLOR right = colour2 ? static_cast<uint32_t>(*colour2) : left;
    const float X1 = std::trunc(x1) + 0.5f, Y1 = std::trunc(y1) + 0.5f;
    const float X2 = std::trunc(x2) + 0.5f, Y2 = std::trunc(y2) + 0.5f;
    const BarVertex quad[4] = {{X1, Y1, 0, 1, left}, {X2, Y1, 0, 1, right}, {X2, Y2, 0, 1, right}, {X1, Y2, 0, 1, left}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(BarVertex));
}

void DrawLoadingBar(IDirect3DDevice9* device, unsigned width, unsigned height, float fraction, const D3DXCOLOR& left,
                    const D3DXCOLOR& right)
{
    const float w = static_cast<float>(width);
    const float c = static_cast<float>(height / 2);
    const D3DXCOLOR white(1, 1, 1, 1);
    DrawQuad(device, 78, c - 5, w - 78, c - 6, &white, nullptr);                     // top edge
    DrawQuad(device, 80, c - 4, 80 + (w - 160) * fraction, c + 4, &left, &right);    // fill
    DrawQuad(device, 78, c + 5, w - 78, c + 6, &white, nullptr);                     // bottom edge
    DrawQuad(device, 78, c - 5, 79, c + 5, &white, nullptr);                         // left edge
    DrawQuad(device, w - 78, c - 5, w - 79, c + 5, &white, nullptr);                 // right edge
}

} // namespace Kestrivane::Client

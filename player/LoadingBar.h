// The loading bar: a white frame in the middle of the screen and a fill from "BarColor1" on the
// left to "BarColor2" on the right whose length follows the fraction loaded.
#pragma once

#include "platform/gpu/D3d9.h"

namespace Kestrivane::Client {

// Screen-space vertex: D3DFVF_XYZRHW | D3DFVF_DIFFUSE (0x44), 20 bytes.
struct BarVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};
constexpr DWORD BarVertexFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
static_assert(sizeof(BarVertex) == 20, "the loading bar's vertices are 20 bytes");

// One rectangle: colour1 at its left edge, colour2 (colour1 when null) at its right edge. Each
// coordinate is truncated and moved to the pixel centre (+0.5).
void DrawQuad(IDirect3DDevice9* device, float x1, float y1, float x2, float y2, const D3DXCOLOR* colour1,
              const D3DXCOLOR* colour2);

// The frame and the fill for fraction (0 ... 1) on a target of width x height pixels.
void DrawLoadingBar(IDirect3DDevice9* device, unsigned width, unsigned height, float fraction, const D3DXCOLOR& left,
                    const D3DXCOLOR& right);

} // namespace Kestrivane::Client

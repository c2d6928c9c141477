// What every image effect of the library shares: the vertex layouts, colour packing, the quad
// camera, quad placement, the standard texture-stage and render states and the blend modes.
//
// Effects call these at the start of BeginFrame and restore nothing afterwards: the next effect
// sets what it relies on itself.
#pragma once

#include "platform/gpu/D3d9.h"

namespace Kestrivane::BrelFx {

// Lit quad: position, colour, one coordinate set (world space, fixed-function transform).
struct LitVertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};
constexpr DWORD LitVertexFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1; // 0x142
static_assert(sizeof(LitVertex) == 24);

// Grid vertex: position, normal, colour, one coordinate set.
struct GridVertex {
    float x, y, z;
    float nx, ny, nz;
    D3DCOLOR color;
    float u, v;
};
constexpr DWORD GridVertexFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1; // 0x152
static_assert(sizeof(GridVertex) == 36);

// Screen vertex: x, y in pixels of the render target, depth, 1/w, colour, one coordinate set.
struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
constexpr DWORD ScreenVertexFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1; // 0x144
static_assert(sizeof(ScreenVertex) == 28);

// The numbered blend modes of the "blendmode" properties. The number is compared unsigned, so a
// negative value counts as a large one and, like every value past the table, disables blending.
//   mode  blending  source       destination   operation
//   0     off
//   1     on        ONE          ONE           ADD          additive
//   2     on        SRCCOLOR     ONE           ADD          additive, weighted by itself
//   3     on        ZERO         INVSRCCOLOR   ADD          darkens by the inverse source colour
//   4, 5  on        SRCALPHA     INVSRCALPHA   ADD          alpha blending
//   6     on        SRCALPHA     ONE           ADD          additive, weighted by alpha
//   7     on        ONE          ONE           REVSUBTRACT  destination minus source
// Every mode that blends sets all three states, so no operation of an earlier draw leaks in.
// Mode 3 adds in the image and grid effects as well: with SUBTRACT, source x 0 - destination x
// (1 - source) is never above 0, so the quad would be black wherever it is drawn, whatever the
// image, and a darkening mask (the demo's vignette) would blacken the picture. ADD darkens the
// destination by the inverse of the image.
enum BlendMode : unsigned {
    BlendMode_Off = 0,
    BlendMode_Add = 1,
    BlendMode_AddColor = 2,
    BlendMode_Darken = 3,
    BlendMode_Alpha = 4,
    BlendMode_Alpha2 = 5,
    BlendMode_AddAlpha = 6,
    BlendMode_Subtract = 7,
    BlendMode_Count = 8,
};

// Which effects' table a mode is looked up in.
enum BlendVariant {
    BlendVariant_Standard = 0, // modes 0 to 7
    BlendVariant_Lines = 1,    // modes 0 to 6; 7 is off as well
};

// Sets D3DRS_ALPHABLENDENABLE and, for the modes that blend, D3DRS_SRCBLEND, D3DRS_DESTBLEND and
// D3DRS_BLENDOP, in that order.
void ApplyBlendMode(IDirect3DDevice9* device, unsigned mode, BlendVariant variant);

// The blend states that ApplyBlendMode sets for a mode (for tests and for effects that need
// to know whether a mode blends at all).
struct BlendStates {
    bool enable;
    DWORD source, destination, operation;
};
BlendStates GetBlendStates(unsigned mode, BlendVariant variant);

// A colour of four floats (r, g, b, a; 0 to 1) as 32-bit ARGB: each channel clamped, times 255,
// plus 0.5, truncated.
D3DCOLOR PackColor(const float rgba[4]);

// Stage 0 draws texture modulated by the vertex colour, with the given alpha arguments and
// operation; linear filtering on sampler 0; stage 1 off. Binds texture to stage 0 and nothing to
// stage 1.
void SetTextureStates(IDirect3DDevice9* device, IDirect3DBaseTexture9* texture, DWORD alphaArg1, DWORD alphaArg2,
                      DWORD alphaOp);

// Clipping on; no lighting, fog, culling, depth test or depth writes; flat shading. stencil:
// also turns the stencil test off (the lines effect leaves it as it is).
void SetQuadRenderStates(IDirect3DDevice9* device, bool stencil = true);

// World identity; a camera at z = -2.74 looking at the origin with -y up (so world +x is drawn to
// the left and +y downwards); a 40 degree perspective with the render target's aspect. On the
// plane z = 0 the view spans y = -0.9973 ... +0.9973 (2.74 tan 20 degrees): a quad of half-height 1
// overfills the target by about 0.3 % on each side.
void SetQuadCamera(IDirect3DDevice9* device, unsigned width, unsigned height);

// Placement of a textured quad: position (centre offset, 1 = half the target), scale (half-size,
// 1 covers the target), rotation (degrees about x, y and z) and uvrect (top-left u, v, then
// bottom-right u, v). aspect = width / height of the target. Writes the four corners in drawing
// order (top-left, top-right, bottom-right, bottom-left on screen before rotation) for a
// two-triangle fan.
void BuildQuad(const float position[2], const float scale[2], const float rotation[3], const float uvrect[4],
               float aspect, D3DCOLOR color, LitVertex out[4]);

// The device of the render device and the size of its render target 0; false (nothing to draw
// on) without one.
bool GetDrawingDevice(IDirect3DDevice9** device, unsigned* width, unsigned* height);

} // namespace Kestrivane::BrelFx

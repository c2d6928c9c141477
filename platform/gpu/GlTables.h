// Direct3D values to OpenGL enums: one table per Direct3D enumeration, indexed by its value.
// Included only by GlDevice.cpp (it needs the GL headers).
#pragma once

#include "platform/gpu/D3d9.h"

#include <epoxy/gl.h>

namespace Kestrivane::Platform {

// Indexed by D3DCMPFUNC (1 = NEVER ... 8 = ALWAYS).
static const GLenum CompareFuncToGl[] = {
    GL_ALWAYS,   // 0: not a D3DCMPFUNC value
    GL_NEVER,    // 1 D3DCMP_NEVER
    GL_LESS,     // 2 D3DCMP_LESS
    GL_EQUAL,    // 3 D3DCMP_EQUAL
    GL_LEQUAL,   // 4 D3DCMP_LESSEQUAL
    GL_GREATER,  // 5 D3DCMP_GREATER
    GL_NOTEQUAL, // 6 D3DCMP_NOTEQUAL
    GL_GEQUAL,   // 7 D3DCMP_GREATEREQUAL
    GL_ALWAYS,   // 8 D3DCMP_ALWAYS
};
static_assert(sizeof CompareFuncToGl / sizeof CompareFuncToGl[0] == D3DCMP_COUNT);

// Indexed by D3DBLEND (1 = ZERO ... 15 = INVBLENDFACTOR). BOTHSRCALPHA and BOTHINVSRCALPHA set
// both factors; their rows hold the source factor and the device sets the destination.
static const GLenum BlendToGl[] = {
    GL_ONE,                      // 0: not a D3DBLEND value
    GL_ZERO,                     // 1 D3DBLEND_ZERO
    GL_ONE,                      // 2 D3DBLEND_ONE
    GL_SRC_COLOR,                // 3 D3DBLEND_SRCCOLOR
    GL_ONE_MINUS_SRC_COLOR,      // 4 D3DBLEND_INVSRCCOLOR
    GL_SRC_ALPHA,                // 5 D3DBLEND_SRCALPHA
    GL_ONE_MINUS_SRC_ALPHA,      // 6 D3DBLEND_INVSRCALPHA
    GL_DST_ALPHA,                // 7 D3DBLEND_DESTALPHA
    GL_ONE_MINUS_DST_ALPHA,      // 8 D3DBLEND_INVDESTALPHA
    GL_DST_COLOR,                // 9 D3DBLEND_DESTCOLOR
    GL_ONE_MINUS_DST_COLOR,      // 10 D3DBLEND_INVDESTCOLOR
    GL_SRC_ALPHA_SATURATE,       // 11 D3DBLEND_SRCALPHASAT
    GL_SRC_ALPHA,                // 12 D3DBLEND_BOTHSRCALPHA (destination: 1 - source alpha)
    GL_ONE_MINUS_SRC_ALPHA,      // 13 D3DBLEND_BOTHINVSRCALPHA (destination: source alpha)
    GL_CONSTANT_COLOR,           // 14 D3DBLEND_BLENDFACTOR
    GL_ONE_MINUS_CONSTANT_COLOR, // 15 D3DBLEND_INVBLENDFACTOR
};
static_assert(sizeof BlendToGl / sizeof BlendToGl[0] == D3DBLEND_COUNT);

// Indexed by D3DBLENDOP (1 = ADD ... 5 = MAX).
static const GLenum BlendOpToGl[] = {
    GL_FUNC_ADD,              // 0: not a D3DBLENDOP value
    GL_FUNC_ADD,              // 1 D3DBLENDOP_ADD
    GL_FUNC_SUBTRACT,         // 2 D3DBLENDOP_SUBTRACT: source - destination
    GL_FUNC_REVERSE_SUBTRACT, // 3 D3DBLENDOP_REVSUBTRACT: destination - source
    GL_MIN,                   // 4 D3DBLENDOP_MIN
    GL_MAX,                   // 5 D3DBLENDOP_MAX
};
static_assert(sizeof BlendOpToGl / sizeof BlendOpToGl[0] == D3DBLENDOP_COUNT);

// Indexed by D3DSTENCILOP (1 = KEEP ... 8 = DECR).
static const GLenum StencilOpToGl[] = {
    GL_KEEP,      // 0: not a D3DSTENCILOP value
    GL_KEEP,      // 1 D3DSTENCILOP_KEEP
    GL_ZERO,      // 2 D3DSTENCILOP_ZERO
    GL_REPLACE,   // 3 D3DSTENCILOP_REPLACE
    GL_INCR,      // 4 D3DSTENCILOP_INCRSAT (GL's INCR saturates)
    GL_DECR,      // 5 D3DSTENCILOP_DECRSAT
    GL_INVERT,    // 6 D3DSTENCILOP_INVERT
    GL_INCR_WRAP, // 7 D3DSTENCILOP_INCR (wraps)
    GL_DECR_WRAP, // 8 D3DSTENCILOP_DECR (wraps)
};
static_assert(sizeof StencilOpToGl / sizeof StencilOpToGl[0] == D3DSTENCILOP_COUNT);

// Indexed by D3DTEXTUREADDRESS (1 = WRAP ... 5 = MIRRORONCE).
static const GLenum AddressToGl[] = {
    GL_REPEAT,               // 0: not a D3DTEXTUREADDRESS value
    GL_REPEAT,               // 1 D3DTADDRESS_WRAP
    GL_MIRRORED_REPEAT,      // 2 D3DTADDRESS_MIRROR
    GL_CLAMP_TO_EDGE,        // 3 D3DTADDRESS_CLAMP
    GL_CLAMP_TO_BORDER,      // 4 D3DTADDRESS_BORDER
    GL_MIRROR_CLAMP_TO_EDGE, // 5 D3DTADDRESS_MIRRORONCE
};
constexpr DWORD D3DTADDRESS_COUNT = 6;
static_assert(sizeof AddressToGl / sizeof AddressToGl[0] == D3DTADDRESS_COUNT);

// Indexed by D3DPRIMITIVETYPE (1 = POINTLIST ... 6 = TRIANGLEFAN).
static const GLenum PrimitiveToGl[] = {
    GL_POINTS,         // 0: not a D3DPRIMITIVETYPE value
    GL_POINTS,         // 1 D3DPT_POINTLIST
    GL_LINES,          // 2 D3DPT_LINELIST
    GL_LINE_STRIP,     // 3 D3DPT_LINESTRIP
    GL_TRIANGLES,      // 4 D3DPT_TRIANGLELIST
    GL_TRIANGLE_STRIP, // 5 D3DPT_TRIANGLESTRIP
    GL_TRIANGLE_FAN,   // 6 D3DPT_TRIANGLEFAN
};
constexpr DWORD D3DPT_COUNT = 7;
static_assert(sizeof PrimitiveToGl / sizeof PrimitiveToGl[0] == D3DPT_COUNT);

// Indexed by D3DFILLMODE (1 = POINT ... 3 = SOLID).
static const GLenum FillToGl[] = {
    GL_FILL,  // 0: not a D3DFILLMODE value
    GL_POINT, // 1 D3DFILL_POINT
    GL_LINE,  // 2 D3DFILL_WIREFRAME
    GL_FILL,  // 3 D3DFILL_SOLID
};
constexpr DWORD D3DFILL_COUNT = 4;
static_assert(sizeof FillToGl / sizeof FillToGl[0] == D3DFILL_COUNT);

// Indexed by D3DFOGMODE (0 = NONE ... 3 = LINEAR).
static const GLenum FogToGl[] = {
    GL_LINEAR, // 0 D3DFOG_NONE (fog off)
    GL_EXP,    // 1 D3DFOG_EXP
    GL_EXP2,   // 2 D3DFOG_EXP2
    GL_LINEAR, // 3 D3DFOG_LINEAR
};
constexpr DWORD D3DFOG_COUNT = 4;
static_assert(sizeof FogToGl / sizeof FogToGl[0] == D3DFOG_COUNT);

// Texture-stage argument selectors (D3DTA_* & D3DTA_SELECTMASK, 0 = DIFFUSE ... 6 = CONSTANT) to
// combiner sources. SPECULAR and TEMP have no combiner source: they read the diffuse colour and
// the previous stage, the nearest GL gives.
static const GLenum StageArgToGl[] = {
    GL_PRIMARY_COLOR, // 0 D3DTA_DIFFUSE
    GL_PREVIOUS,      // 1 D3DTA_CURRENT (the diffuse colour at stage 0, as in Direct3D)
    GL_TEXTURE,       // 2 D3DTA_TEXTURE
    GL_CONSTANT,      // 3 D3DTA_TFACTOR (the unit's constant colour holds the texture factor)
    GL_PRIMARY_COLOR, // 4 D3DTA_SPECULAR (approximation)
    GL_PREVIOUS,      // 5 D3DTA_TEMP (approximation)
    GL_CONSTANT,      // 6 D3DTA_CONSTANT
};
constexpr DWORD D3DTA_SELECTOR_COUNT = 7;
static_assert(sizeof StageArgToGl / sizeof StageArgToGl[0] == D3DTA_SELECTOR_COUNT);

} // namespace Kestrivane::Platform

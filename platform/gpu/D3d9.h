// The Direct3D 9 interface as the engine uses it: constants, records and the abstract device
// objects. The implementations sit behind it (OpenGL in GlDevice.cpp, the recording test double
// in RecordingDevice.h); engine code sees only this header.
//
// [SECTION] Result codes
// [SECTION] Enumerations (render, texture-stage and sampler states and their values)
// [SECTION] Formats, pools, usage and lock flags
// [SECTION] Flexible vertex formats and vertex declarations
// [SECTION] Records (viewport, material, light, descriptions, present parameters, caps)
// [SECTION] Shader code for the programmable stages (GLSL, from the effect stand-in)
// [SECTION] Device objects (resources, textures, surfaces, buffers, shaders)
// [SECTION] The device and the Direct3D object
// [SECTION] Test and fault hooks
//
// Conventions kept exactly as Direct3D 9 defines them: row vectors and left-handed matrices
// (D3DMATRIX is D3DXMATRIX), depth 0 to 1, top-left origin of textures and render targets,
// pixel centres on integer coordinates, clears that ignore colour and depth write masks, the
// viewport reset to the whole target by SetRenderTarget(0, ...), reference counts on every
// object (a Create gives one reference; Get* that returns an object adds one).
#pragma once

#include "platform/gpu/D3dxMath.h"
#include "platform/window/WinTypes.h"

#include <cstddef>

typedef D3DXMATRIX D3DMATRIX;
typedef D3DXVECTOR3 D3DVECTOR;
typedef D3DXCOLOR D3DCOLORVALUE;
typedef DWORD D3DCOLOR;

constexpr D3DCOLOR D3DCOLOR_ARGB(unsigned a, unsigned r, unsigned g, unsigned b)
{
    return ((a & 0xffu) << 24) | ((r & 0xffu) << 16) | ((g & 0xffu) << 8) | (b & 0xffu);
}
constexpr D3DCOLOR D3DCOLOR_XRGB(unsigned r, unsigned g, unsigned b) { return D3DCOLOR_ARGB(0xff, r, g, b); }
constexpr DWORD MAKEFOURCC(char a, char b, char c, char d)
{
    return DWORD(BYTE(a)) | (DWORD(BYTE(b)) << 8) | (DWORD(BYTE(c)) << 16) | (DWORD(BYTE(d)) << 24);
}

// [SECTION] Result codes ------------------------------------------------------------------

constexpr HRESULT D3D_OK = 0;
constexpr HRESULT MakeD3dError(DWORD code) { return static_cast<HRESULT>(static_cast<int32_t>(0x88760000u | code)); }
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = MakeD3dError(380);          // 0x8876017C
constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = MakeD3dError(2072);       // 0x88760818
constexpr HRESULT D3DERR_UNSUPPORTEDCOLOROPERATION = MakeD3dError(2073);
constexpr HRESULT D3DERR_UNSUPPORTEDCOLORARG = MakeD3dError(2074);
constexpr HRESULT D3DERR_UNSUPPORTEDALPHAOPERATION = MakeD3dError(2075);
constexpr HRESULT D3DERR_UNSUPPORTEDALPHAARG = MakeD3dError(2076);
constexpr HRESULT D3DERR_TOOMANYOPERATIONS = MakeD3dError(2077);
constexpr HRESULT D3DERR_CONFLICTINGTEXTUREFILTER = MakeD3dError(2078);
constexpr HRESULT D3DERR_UNSUPPORTEDFACTORVALUE = MakeD3dError(2079);
constexpr HRESULT D3DERR_CONFLICTINGRENDERSTATE = MakeD3dError(2081);
constexpr HRESULT D3DERR_UNSUPPORTEDTEXTUREFILTER = MakeD3dError(2082);
constexpr HRESULT D3DERR_CONFLICTINGTEXTUREPALETTE = MakeD3dError(2086);
constexpr HRESULT D3DERR_DRIVERINTERNALERROR = MakeD3dError(2087);
constexpr HRESULT D3DERR_NOTFOUND = MakeD3dError(2150);                 // 0x88760866
constexpr HRESULT D3DERR_MOREDATA = MakeD3dError(2151);
constexpr HRESULT D3DERR_DEVICELOST = MakeD3dError(2152);               // 0x88760868
constexpr HRESULT D3DERR_DEVICENOTRESET = MakeD3dError(2153);           // 0x88760869
constexpr HRESULT D3DERR_NOTAVAILABLE = MakeD3dError(2154);
constexpr HRESULT D3DERR_INVALIDDEVICE = MakeD3dError(2155);
constexpr HRESULT D3DERR_INVALIDCALL = MakeD3dError(2156);              // 0x8876086C
constexpr HRESULT D3DERR_WASSTILLDRAWING = MakeD3dError(540);

// [SECTION] Enumerations ------------------------------------------------------------------

enum D3DRENDERSTATETYPE : DWORD {
    D3DRS_ZENABLE = 7,
    D3DRS_FILLMODE = 8,
    D3DRS_SHADEMODE = 9,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_LASTPIXEL = 16,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_DITHERENABLE = 26,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_SPECULARENABLE = 29,
    D3DRS_FOGCOLOR = 34,
    D3DRS_FOGTABLEMODE = 35,
    D3DRS_FOGSTART = 36,   // float bits
    D3DRS_FOGEND = 37,     // float bits
    D3DRS_FOGDENSITY = 38, // float bits
    D3DRS_RANGEFOGENABLE = 48,
    D3DRS_STENCILENABLE = 52,
    D3DRS_STENCILFAIL = 53,
    D3DRS_STENCILZFAIL = 54,
    D3DRS_STENCILPASS = 55,
    D3DRS_STENCILFUNC = 56,
    D3DRS_STENCILREF = 57,
    D3DRS_STENCILMASK = 58,
    D3DRS_STENCILWRITEMASK = 59,
    D3DRS_TEXTUREFACTOR = 60,
    D3DRS_WRAP0 = 128,
    D3DRS_WRAP1 = 129,
    D3DRS_WRAP2 = 130,
    D3DRS_WRAP3 = 131,
    D3DRS_WRAP4 = 132,
    D3DRS_WRAP5 = 133,
    D3DRS_WRAP6 = 134,
    D3DRS_WRAP7 = 135,
    D3DRS_CLIPPING = 136,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
    D3DRS_FOGVERTEXMODE = 140,
    D3DRS_COLORVERTEX = 141,
    D3DRS_LOCALVIEWER = 142,
    D3DRS_NORMALIZENORMALS = 143,
    D3DRS_DIFFUSEMATERIALSOURCE = 145,
    D3DRS_SPECULARMATERIALSOURCE = 146,
    D3DRS_AMBIENTMATERIALSOURCE = 147,
    D3DRS_EMISSIVEMATERIALSOURCE = 148,
    D3DRS_VERTEXBLEND = 151,
    D3DRS_CLIPPLANEENABLE = 152,
    D3DRS_POINTSIZE = 154,     // float bits
    D3DRS_POINTSIZE_MIN = 155, // float bits
    D3DRS_POINTSPRITEENABLE = 156,
    D3DRS_POINTSCALEENABLE = 157,
    D3DRS_POINTSCALE_A = 158, // float bits
    D3DRS_POINTSCALE_B = 159, // float bits
    D3DRS_POINTSCALE_C = 160, // float bits
    D3DRS_MULTISAMPLEANTIALIAS = 161,
    D3DRS_MULTISAMPLEMASK = 162,
    D3DRS_PATCHEDGESTYLE = 163,
    D3DRS_DEBUGMONITORTOKEN = 165,
    D3DRS_POINTSIZE_MAX = 166, // float bits
    D3DRS_INDEXEDVERTEXBLENDENABLE = 167,
    D3DRS_COLORWRITEENABLE = 168,
    D3DRS_TWEENFACTOR = 170,
    D3DRS_BLENDOP = 171,
    D3DRS_POSITIONDEGREE = 172,
    D3DRS_NORMALDEGREE = 173,
    D3DRS_SCISSORTESTENABLE = 174,
    D3DRS_SLOPESCALEDEPTHBIAS = 175, // float bits
    D3DRS_ANTIALIASEDLINEENABLE = 176,
    D3DRS_MINTESSELLATIONLEVEL = 178,
    D3DRS_MAXTESSELLATIONLEVEL = 179,
    D3DRS_ADAPTIVETESS_X = 180,
    D3DRS_ADAPTIVETESS_Y = 181,
    D3DRS_ADAPTIVETESS_Z = 182,
    D3DRS_ADAPTIVETESS_W = 183,
    D3DRS_ENABLEADAPTIVETESSELLATION = 184,
    D3DRS_TWOSIDEDSTENCILMODE = 185,
    D3DRS_CCW_STENCILFAIL = 186,
    D3DRS_CCW_STENCILZFAIL = 187,
    D3DRS_CCW_STENCILPASS = 188,
    D3DRS_CCW_STENCILFUNC = 189,
    D3DRS_COLORWRITEENABLE1 = 190,
    D3DRS_COLORWRITEENABLE2 = 191,
    D3DRS_COLORWRITEENABLE3 = 192,
    D3DRS_BLENDFACTOR = 193,
    D3DRS_SRGBWRITEENABLE = 194,
    D3DRS_DEPTHBIAS = 195, // float bits
    D3DRS_WRAP8 = 198,
    D3DRS_WRAP9 = 199,
    D3DRS_WRAP10 = 200,
    D3DRS_WRAP11 = 201,
    D3DRS_WRAP12 = 202,
    D3DRS_WRAP13 = 203,
    D3DRS_WRAP14 = 204,
    D3DRS_WRAP15 = 205,
    D3DRS_SEPARATEALPHABLENDENABLE = 206,
    D3DRS_SRCBLENDALPHA = 207,
    D3DRS_DESTBLENDALPHA = 208,
    D3DRS_BLENDOPALPHA = 209,
};
// One past the highest render state value: the size of state tables indexed by it.
constexpr DWORD D3DRS_COUNT = 210;

enum D3DTEXTURESTAGESTATETYPE : DWORD {
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
    D3DTSS_BUMPENVMAT00 = 7, // float bits
    D3DTSS_BUMPENVMAT01 = 8,
    D3DTSS_BUMPENVMAT10 = 9,
    D3DTSS_BUMPENVMAT11 = 10,
    D3DTSS_TEXCOORDINDEX = 11,
    D3DTSS_BUMPENVLSCALE = 22,
    D3DTSS_BUMPENVLOFFSET = 23,
    D3DTSS_TEXTURETRANSFORMFLAGS = 24,
    D3DTSS_COLORARG0 = 26,
    D3DTSS_ALPHAARG0 = 27,
    D3DTSS_RESULTARG = 28,
    D3DTSS_CONSTANT = 32,
};
constexpr DWORD D3DTSS_COUNT = 33;

enum D3DSAMPLERSTATETYPE : DWORD {
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_ADDRESSW = 3,
    D3DSAMP_BORDERCOLOR = 4,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
    D3DSAMP_MIPMAPLODBIAS = 8, // float bits
    D3DSAMP_MAXMIPLEVEL = 9,
    D3DSAMP_MAXANISOTROPY = 10,
    D3DSAMP_SRGBTEXTURE = 11,
    D3DSAMP_ELEMENTINDEX = 12,
    D3DSAMP_DMAPOFFSET = 13,
};
constexpr DWORD D3DSAMP_COUNT = 14;

// Texture-stage colour and alpha operations.
enum D3DTEXTUREOP : DWORD {
    D3DTOP_DISABLE = 1,
    D3DTOP_SELECTARG1 = 2,
    D3DTOP_SELECTARG2 = 3,
    D3DTOP_MODULATE = 4,
    D3DTOP_MODULATE2X = 5,
    D3DTOP_MODULATE4X = 6,
    D3DTOP_ADD = 7,
    D3DTOP_ADDSIGNED = 8,
    D3DTOP_ADDSIGNED2X = 9,
    D3DTOP_SUBTRACT = 10,
    D3DTOP_ADDSMOOTH = 11,
    D3DTOP_BLENDDIFFUSEALPHA = 12,
    D3DTOP_BLENDTEXTUREALPHA = 13,
    D3DTOP_BLENDFACTORALPHA = 14,
    D3DTOP_BLENDTEXTUREALPHAPM = 15,
    D3DTOP_BLENDCURRENTALPHA = 16,
    D3DTOP_PREMODULATE = 17,
    D3DTOP_MODULATEALPHA_ADDCOLOR = 18,
    D3DTOP_MODULATECOLOR_ADDALPHA = 19,
    D3DTOP_MODULATEINVALPHA_ADDCOLOR = 20,
    D3DTOP_MODULATEINVCOLOR_ADDALPHA = 21,
    D3DTOP_BUMPENVMAP = 22,
    D3DTOP_BUMPENVMAPLUMINANCE = 23,
    D3DTOP_DOTPRODUCT3 = 24,
    D3DTOP_MULTIPLYADD = 25,
    D3DTOP_LERP = 26,
};
constexpr DWORD D3DTOP_COUNT = 27;

// Texture-stage arguments: a selector in the low bits and two modifier flags.
constexpr DWORD D3DTA_SELECTMASK = 0x0f;
constexpr DWORD D3DTA_DIFFUSE = 0x00;        // vertex (or lit) diffuse colour
constexpr DWORD D3DTA_CURRENT = 0x01;        // result of the previous stage (diffuse at stage 0)
constexpr DWORD D3DTA_TEXTURE = 0x02;        // the stage's texture
constexpr DWORD D3DTA_TFACTOR = 0x03;        // D3DRS_TEXTUREFACTOR
constexpr DWORD D3DTA_SPECULAR = 0x04;       // vertex specular colour
constexpr DWORD D3DTA_TEMP = 0x05;           // the temporary register
constexpr DWORD D3DTA_CONSTANT = 0x06;       // D3DTSS_CONSTANT of the stage
constexpr DWORD D3DTA_COMPLEMENT = 0x10;     // 1 - argument
constexpr DWORD D3DTA_ALPHAREPLICATE = 0x20; // alpha copied to the colour channels

enum D3DTEXTUREFILTERTYPE : DWORD {
    D3DTEXF_NONE = 0,
    D3DTEXF_POINT = 1,
    D3DTEXF_LINEAR = 2,
    D3DTEXF_ANISOTROPIC = 3,
    D3DTEXF_PYRAMIDALQUAD = 6,
    D3DTEXF_GAUSSIANQUAD = 7,
};

enum D3DTEXTUREADDRESS : DWORD {
    D3DTADDRESS_WRAP = 1,
    D3DTADDRESS_MIRROR = 2,
    D3DTADDRESS_CLAMP = 3,
    D3DTADDRESS_BORDER = 4,
    D3DTADDRESS_MIRRORONCE = 5,
};

enum D3DTEXTURETRANSFORMFLAGS : DWORD {
    D3DTTFF_DISABLE = 0,
    D3DTTFF_COUNT1 = 1,
    D3DTTFF_COUNT2 = 2,
    D3DTTFF_COUNT3 = 3,
    D3DTTFF_COUNT4 = 4,
    D3DTTFF_PROJECTED = 256,
};

// D3DTSS_TEXCOORDINDEX: the coordinate set in the low 16 bits, a generation mode in the high.
constexpr DWORD D3DTSS_TCI_PASSTHRU = 0x00000;
constexpr DWORD D3DTSS_TCI_CAMERASPACENORMAL = 0x10000;
constexpr DWORD D3DTSS_TCI_CAMERASPACEPOSITION = 0x20000;
constexpr DWORD D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR = 0x30000;
constexpr DWORD D3DTSS_TCI_SPHEREMAP = 0x40000;

enum D3DBLEND : DWORD {
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE = 2,
    D3DBLEND_SRCCOLOR = 3,
    D3DBLEND_INVSRCCOLOR = 4,
    D3DBLEND_SRCALPHA = 5,
    D3DBLEND_INVSRCALPHA = 6,
    D3DBLEND_DESTALPHA = 7,
    D3DBLEND_INVDESTALPHA = 8,
    D3DBLEND_DESTCOLOR = 9,
    D3DBLEND_INVDESTCOLOR = 10,
    D3DBLEND_SRCALPHASAT = 11,
    D3DBLEND_BOTHSRCALPHA = 12,    // source SRCALPHA and destination INVSRCALPHA
    D3DBLEND_BOTHINVSRCALPHA = 13, // source INVSRCALPHA and destination SRCALPHA
    D3DBLEND_BLENDFACTOR = 14,
    D3DBLEND_INVBLENDFACTOR = 15,
};
constexpr DWORD D3DBLEND_COUNT = 16;

enum D3DBLENDOP : DWORD {
    D3DBLENDOP_ADD = 1,
    D3DBLENDOP_SUBTRACT = 2,    // source - destination
    D3DBLENDOP_REVSUBTRACT = 3, // destination - source
    D3DBLENDOP_MIN = 4,
    D3DBLENDOP_MAX = 5,
};
constexpr DWORD D3DBLENDOP_COUNT = 6;

enum D3DCMPFUNC : DWORD {
    D3DCMP_NEVER = 1,
    D3DCMP_LESS = 2,
    D3DCMP_EQUAL = 3,
    D3DCMP_LESSEQUAL = 4,
    D3DCMP_GREATER = 5,
    D3DCMP_NOTEQUAL = 6,
    D3DCMP_GREATEREQUAL = 7,
    D3DCMP_ALWAYS = 8,
};
constexpr DWORD D3DCMP_COUNT = 9;

enum D3DSTENCILOP : DWORD {
    D3DSTENCILOP_KEEP = 1,
    D3DSTENCILOP_ZERO = 2,
    D3DSTENCILOP_REPLACE = 3,
    D3DSTENCILOP_INCRSAT = 4,
    D3DSTENCILOP_DECRSAT = 5,
    D3DSTENCILOP_INVERT = 6,
    D3DSTENCILOP_INCR = 7, // wraps
    D3DSTENCILOP_DECR = 8, // wraps
};
constexpr DWORD D3DSTENCILOP_COUNT = 9;

enum D3DCULL : DWORD {
    D3DCULL_NONE = 1,
    D3DCULL_CW = 2,  // culls clockwise faces (as seen on screen)
    D3DCULL_CCW = 3, // culls counter-clockwise faces: the default
};

enum D3DFILLMODE : DWORD {
    D3DFILL_POINT = 1,
    D3DFILL_WIREFRAME = 2,
    D3DFILL_SOLID = 3,
};

enum D3DSHADEMODE : DWORD {
    D3DSHADE_FLAT = 1,
    D3DSHADE_GOURAUD = 2,
    D3DSHADE_PHONG = 3,
};

enum D3DZBUFFERTYPE : DWORD {
    D3DZB_FALSE = 0,
    D3DZB_TRUE = 1,
    D3DZB_USEW = 2,
};

enum D3DFOGMODE : DWORD {
    D3DFOG_NONE = 0,
    D3DFOG_EXP = 1,
    D3DFOG_EXP2 = 2,
    D3DFOG_LINEAR = 3,
};

enum D3DMATERIALCOLORSOURCE : DWORD {
    D3DMCS_MATERIAL = 0,
    D3DMCS_COLOR1 = 1, // vertex diffuse
    D3DMCS_COLOR2 = 2, // vertex specular
};

enum D3DVERTEXBLENDFLAGS : DWORD {
    D3DVBF_DISABLE = 0,
    D3DVBF_1WEIGHTS = 1,
    D3DVBF_2WEIGHTS = 2,
    D3DVBF_3WEIGHTS = 3,
    D3DVBF_TWEENING = 255,
    D3DVBF_0WEIGHTS = 256,
};

constexpr DWORD D3DCOLORWRITEENABLE_RED = 1 << 0;
constexpr DWORD D3DCOLORWRITEENABLE_GREEN = 1 << 1;
constexpr DWORD D3DCOLORWRITEENABLE_BLUE = 1 << 2;
constexpr DWORD D3DCOLORWRITEENABLE_ALPHA = 1 << 3;

// D3DRS_CLIPPLANEENABLE bits.
constexpr DWORD D3DCLIPPLANE0 = 1 << 0;
constexpr DWORD D3DCLIPPLANE1 = 1 << 1;
constexpr DWORD D3DCLIPPLANE2 = 1 << 2;
constexpr DWORD D3DCLIPPLANE3 = 1 << 3;
constexpr DWORD D3DCLIPPLANE4 = 1 << 4;
constexpr DWORD D3DCLIPPLANE5 = 1 << 5;

// D3DRS_WRAPn bits.
constexpr DWORD D3DWRAP_U = 1 << 0;
constexpr DWORD D3DWRAP_V = 1 << 1;
constexpr DWORD D3DWRAP_W = 1 << 2;

enum D3DTRANSFORMSTATETYPE : DWORD {
    D3DTS_VIEW = 2,
    D3DTS_PROJECTION = 3,
    D3DTS_TEXTURE0 = 16,
    D3DTS_TEXTURE1 = 17,
    D3DTS_TEXTURE2 = 18,
    D3DTS_TEXTURE3 = 19,
    D3DTS_TEXTURE4 = 20,
    D3DTS_TEXTURE5 = 21,
    D3DTS_TEXTURE6 = 22,
    D3DTS_TEXTURE7 = 23,
    D3DTS_WORLD = 256,
    D3DTS_WORLD1 = 257,
    D3DTS_WORLD2 = 258,
    D3DTS_WORLD3 = 259,
};
constexpr D3DTRANSFORMSTATETYPE D3DTS_WORLDMATRIX(unsigned index) { return D3DTRANSFORMSTATETYPE(256 + index); }

enum D3DPRIMITIVETYPE : DWORD {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

enum D3DLIGHTTYPE : DWORD {
    D3DLIGHT_POINT = 1,
    D3DLIGHT_SPOT = 2,
    D3DLIGHT_DIRECTIONAL = 3,
};

enum D3DDEVTYPE : DWORD {
    D3DDEVTYPE_HAL = 1,
    D3DDEVTYPE_REF = 2,
    D3DDEVTYPE_SW = 3,
    D3DDEVTYPE_NULLREF = 4,
};

// CreateDevice behaviour flags.
constexpr DWORD D3DCREATE_FPU_PRESERVE = 0x02;
constexpr DWORD D3DCREATE_MULTITHREADED = 0x04;
constexpr DWORD D3DCREATE_PUREDEVICE = 0x10;
constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
constexpr DWORD D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;

enum D3DSWAPEFFECT : DWORD {
    D3DSWAPEFFECT_DISCARD = 1,
    D3DSWAPEFFECT_FLIP = 2,
    D3DSWAPEFFECT_COPY = 3,
};

enum D3DMULTISAMPLE_TYPE : DWORD {
    D3DMULTISAMPLE_NONE = 0,
    D3DMULTISAMPLE_NONMASKABLE = 1,
    D3DMULTISAMPLE_2_SAMPLES = 2,
    D3DMULTISAMPLE_4_SAMPLES = 4,
    D3DMULTISAMPLE_8_SAMPLES = 8,
    D3DMULTISAMPLE_16_SAMPLES = 16,
};

constexpr DWORD D3DPRESENT_INTERVAL_DEFAULT = 0x00000000;
constexpr DWORD D3DPRESENT_INTERVAL_ONE = 0x00000001;
constexpr DWORD D3DPRESENT_INTERVAL_TWO = 0x00000002;
constexpr DWORD D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000;
constexpr DWORD D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 0x00000001;

enum D3DBACKBUFFER_TYPE : DWORD {
    D3DBACKBUFFER_TYPE_MONO = 0,
};

enum D3DCUBEMAP_FACES : DWORD {
    D3DCUBEMAP_FACE_POSITIVE_X = 0,
    D3DCUBEMAP_FACE_NEGATIVE_X = 1,
    D3DCUBEMAP_FACE_POSITIVE_Y = 2,
    D3DCUBEMAP_FACE_NEGATIVE_Y = 3,
    D3DCUBEMAP_FACE_POSITIVE_Z = 4,
    D3DCUBEMAP_FACE_NEGATIVE_Z = 5,
};

enum D3DRESOURCETYPE : DWORD {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_VOLUME = 2,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_VOLUMETEXTURE = 4,
    D3DRTYPE_CUBETEXTURE = 5,
    D3DRTYPE_VERTEXBUFFER = 6,
    D3DRTYPE_INDEXBUFFER = 7,
};

// Clear flags.
constexpr DWORD D3DCLEAR_TARGET = 1 << 0;
constexpr DWORD D3DCLEAR_ZBUFFER = 1 << 1;
constexpr DWORD D3DCLEAR_STENCIL = 1 << 2;

constexpr UINT D3DADAPTER_DEFAULT = 0;
constexpr UINT D3D_SDK_VERSION = 32;

// Shader version numbers as the caps report them.
constexpr DWORD D3DVS_VERSION(unsigned major, unsigned minor) { return 0xFFFE0000u | (major << 8) | minor; }
constexpr DWORD D3DPS_VERSION(unsigned major, unsigned minor) { return 0xFFFF0000u | (major << 8) | minor; }
constexpr unsigned D3DSHADER_VERSION_MAJOR(DWORD version) { return (version >> 8) & 0xff; }
constexpr unsigned D3DSHADER_VERSION_MINOR(DWORD version) { return version & 0xff; }

// [SECTION] Formats, pools, usage and lock flags ------------------------------------------

enum D3DFORMAT : DWORD {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8 = 20,
    D3DFMT_A8R8G8B8 = 21, // bytes in memory: B, G, R, A
    D3DFMT_X8R8G8B8 = 22, // B, G, R, unused (reads as opaque)
    D3DFMT_R5G6B5 = 23,
    D3DFMT_X1R5G5B5 = 24,
    D3DFMT_A1R5G5B5 = 25,
    D3DFMT_A4R4G4B4 = 26,
    D3DFMT_R3G3B2 = 27,
    D3DFMT_A8 = 28,
    D3DFMT_A8R3G3B2 = 29,
    D3DFMT_X4R4G4B4 = 30,
    D3DFMT_A2B10G10R10 = 31,
    D3DFMT_A8B8G8R8 = 32, // R, G, B, A
    D3DFMT_X8B8G8R8 = 33,
    D3DFMT_G16R16 = 34,
    D3DFMT_A2R10G10B10 = 35,
    D3DFMT_A16B16G16R16 = 36,
    D3DFMT_A8P8 = 40,
    D3DFMT_P8 = 41,
    D3DFMT_L8 = 50,
    D3DFMT_A8L8 = 51,
    D3DFMT_A4L4 = 52,
    D3DFMT_V8U8 = 60, // signed du, dv
    D3DFMT_L6V5U5 = 61,
    D3DFMT_X8L8V8U8 = 62,
    D3DFMT_Q8W8V8U8 = 63,
    D3DFMT_V16U16 = 64,
    D3DFMT_A2W10V10U10 = 67,
    D3DFMT_D16_LOCKABLE = 70,
    D3DFMT_D32 = 71,
    D3DFMT_D15S1 = 73,
    D3DFMT_D24S8 = 75,
    D3DFMT_D24X8 = 77,
    D3DFMT_D24X4S4 = 79,
    D3DFMT_D16 = 80,
    D3DFMT_L16 = 81,
    D3DFMT_D32F_LOCKABLE = 82,
    D3DFMT_D24FS8 = 83,
    D3DFMT_VERTEXDATA = 100,
    D3DFMT_INDEX16 = 101,
    D3DFMT_INDEX32 = 102,
    D3DFMT_Q16W16V16U16 = 110,
    D3DFMT_R16F = 111,
    D3DFMT_G16R16F = 112,
    D3DFMT_A16B16G16R16F = 113,
    D3DFMT_R32F = 114,
    D3DFMT_G32R32F = 115,
    D3DFMT_A32B32G32R32F = 116,
    // Block-compressed formats. This device keeps their pixels as A8R8G8B8 (4 bytes per pixel)
    // in the locked memory: D3DX loads decode into them, so callers see the same colours.
    D3DFMT_DXT1 = MAKEFOURCC('D', 'X', 'T', '1'),
    D3DFMT_DXT2 = MAKEFOURCC('D', 'X', 'T', '2'),
    D3DFMT_DXT3 = MAKEFOURCC('D', 'X', 'T', '3'),
    D3DFMT_DXT4 = MAKEFOURCC('D', 'X', 'T', '4'),
    D3DFMT_DXT5 = MAKEFOURCC('D', 'X', 'T', '5'),
};

enum D3DPOOL : DWORD {
    D3DPOOL_DEFAULT = 0,   // lost with the device: must be released before Reset
    D3DPOOL_MANAGED = 1,   // survives Reset
    D3DPOOL_SYSTEMMEM = 2, // CPU memory; source and destination of copies
    D3DPOOL_SCRATCH = 3,
};

constexpr DWORD D3DUSAGE_RENDERTARGET = 0x00000001;
constexpr DWORD D3DUSAGE_DEPTHSTENCIL = 0x00000002;
constexpr DWORD D3DUSAGE_WRITEONLY = 0x00000008;
constexpr DWORD D3DUSAGE_SOFTWAREPROCESSING = 0x00000010;
constexpr DWORD D3DUSAGE_DONOTCLIP = 0x00000020;
constexpr DWORD D3DUSAGE_POINTS = 0x00000040;
constexpr DWORD D3DUSAGE_RTPATCHES = 0x00000080;
constexpr DWORD D3DUSAGE_NPATCHES = 0x00000100;
constexpr DWORD D3DUSAGE_DYNAMIC = 0x00000200;
constexpr DWORD D3DUSAGE_AUTOGENMIPMAP = 0x00000400;

constexpr DWORD D3DLOCK_READONLY = 0x00000010;
constexpr DWORD D3DLOCK_NOSYSLOCK = 0x00000800;
constexpr DWORD D3DLOCK_NOOVERWRITE = 0x00001000; // the caller writes only where no draw reads
constexpr DWORD D3DLOCK_DISCARD = 0x00002000;     // the whole old content may go
constexpr DWORD D3DLOCK_DONOTWAIT = 0x00004000;
constexpr DWORD D3DLOCK_NO_DIRTY_UPDATE = 0x00008000;

// [SECTION] Flexible vertex formats and vertex declarations -------------------------------

constexpr DWORD D3DFVF_RESERVED0 = 0x001;
constexpr DWORD D3DFVF_POSITION_MASK = 0x400E;
constexpr DWORD D3DFVF_XYZ = 0x002;
constexpr DWORD D3DFVF_XYZRHW = 0x004; // screen position in pixels, depth, 1/w: no transform, no lighting
constexpr DWORD D3DFVF_XYZB1 = 0x006;
constexpr DWORD D3DFVF_XYZB2 = 0x008;
constexpr DWORD D3DFVF_XYZB3 = 0x00A;
constexpr DWORD D3DFVF_XYZB4 = 0x00C;
constexpr DWORD D3DFVF_XYZB5 = 0x00E;
constexpr DWORD D3DFVF_XYZW = 0x4002;
constexpr DWORD D3DFVF_NORMAL = 0x010;
constexpr DWORD D3DFVF_PSIZE = 0x020;
constexpr DWORD D3DFVF_DIFFUSE = 0x040;
constexpr DWORD D3DFVF_SPECULAR = 0x080;
constexpr DWORD D3DFVF_TEXCOUNT_MASK = 0xf00;
constexpr DWORD D3DFVF_TEXCOUNT_SHIFT = 8;
constexpr DWORD D3DFVF_TEX0 = 0x000;
constexpr DWORD D3DFVF_TEX1 = 0x100;
constexpr DWORD D3DFVF_TEX2 = 0x200;
constexpr DWORD D3DFVF_TEX3 = 0x300;
constexpr DWORD D3DFVF_TEX4 = 0x400;
constexpr DWORD D3DFVF_TEX5 = 0x500;
constexpr DWORD D3DFVF_TEX6 = 0x600;
constexpr DWORD D3DFVF_TEX7 = 0x700;
constexpr DWORD D3DFVF_TEX8 = 0x800;
constexpr DWORD D3DFVF_LASTBETA_UBYTE4 = 0x1000;
constexpr DWORD D3DFVF_LASTBETA_D3DCOLOR = 0x8000;
// Coordinate count per set: two bits per set from bit 16 (0 means two floats).
constexpr DWORD D3DFVF_TEXTUREFORMAT1 = 3;
constexpr DWORD D3DFVF_TEXTUREFORMAT2 = 0;
constexpr DWORD D3DFVF_TEXTUREFORMAT3 = 1;
constexpr DWORD D3DFVF_TEXTUREFORMAT4 = 2;
constexpr DWORD D3DFVF_TEXCOORDSIZE1(unsigned set) { return D3DFVF_TEXTUREFORMAT1 << (set * 2 + 16); }
constexpr DWORD D3DFVF_TEXCOORDSIZE2(unsigned set) { return D3DFVF_TEXTUREFORMAT2 << (set * 2 + 16); }
constexpr DWORD D3DFVF_TEXCOORDSIZE3(unsigned set) { return D3DFVF_TEXTUREFORMAT3 << (set * 2 + 16); }
constexpr DWORD D3DFVF_TEXCOORDSIZE4(unsigned set) { return D3DFVF_TEXTUREFORMAT4 << (set * 2 + 16); }

enum D3DDECLTYPE : BYTE {
    D3DDECLTYPE_FLOAT1 = 0,
    D3DDECLTYPE_FLOAT2 = 1,
    D3DDECLTYPE_FLOAT3 = 2,
    D3DDECLTYPE_FLOAT4 = 3,
    D3DDECLTYPE_D3DCOLOR = 4, // 4 bytes B, G, R, A, normalised
    D3DDECLTYPE_UBYTE4 = 5,
    D3DDECLTYPE_SHORT2 = 6,
    D3DDECLTYPE_SHORT4 = 7,
    D3DDECLTYPE_UBYTE4N = 8,
    D3DDECLTYPE_SHORT2N = 9,
    D3DDECLTYPE_SHORT4N = 10,
    D3DDECLTYPE_USHORT2N = 11,
    D3DDECLTYPE_USHORT4N = 12,
    D3DDECLTYPE_UDEC3 = 13,
    D3DDECLTYPE_DEC3N = 14,
    D3DDECLTYPE_FLOAT16_2 = 15,
    D3DDECLTYPE_FLOAT16_4 = 16,
    D3DDECLTYPE_UNUSED = 17,
};

enum D3DDECLMETHOD : BYTE {
    D3DDECLMETHOD_DEFAULT = 0,
};

enum D3DDECLUSAGE : BYTE {
    D3DDECLUSAGE_POSITION = 0,
    D3DDECLUSAGE_BLENDWEIGHT = 1,
    D3DDECLUSAGE_BLENDINDICES = 2,
    D3DDECLUSAGE_NORMAL = 3,
    D3DDECLUSAGE_PSIZE = 4,
    D3DDECLUSAGE_TEXCOORD = 5,
    D3DDECLUSAGE_TANGENT = 6,
    D3DDECLUSAGE_BINORMAL = 7,
    D3DDECLUSAGE_TESSFACTOR = 8,
    D3DDECLUSAGE_POSITIONT = 9,
    D3DDECLUSAGE_COLOR = 10,
    D3DDECLUSAGE_FOG = 11,
    D3DDECLUSAGE_DEPTH = 12,
    D3DDECLUSAGE_SAMPLE = 13,
};

struct D3DVERTEXELEMENT9 {
    WORD Stream;
    WORD Offset;
    BYTE Type;   // D3DDECLTYPE
    BYTE Method; // D3DDECLMETHOD
    BYTE Usage;  // D3DDECLUSAGE
    BYTE UsageIndex;
};
// The terminating element of a declaration array.
constexpr D3DVERTEXELEMENT9 D3DDECL_END() { return {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}; }
constexpr unsigned MAXD3DDECLLENGTH = 64;

// [SECTION] Records -----------------------------------------------------------------------

struct D3DRECT {
    long x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct D3DBOX {
    UINT Left = 0, Top = 0, Right = 0, Bottom = 0, Front = 0, Back = 0;
};

struct D3DVIEWPORT9 {
    DWORD X = 0, Y = 0; // top-left corner in pixels of the render target
    DWORD Width = 0, Height = 0;
    float MinZ = 0, MaxZ = 1;
};

struct D3DMATERIAL9 {
    D3DCOLORVALUE Diffuse, Ambient, Specular, Emissive;
    float Power = 0;
};

struct D3DLIGHT9 {
    D3DLIGHTTYPE Type = D3DLIGHT_DIRECTIONAL;
    D3DCOLORVALUE Diffuse, Specular, Ambient;
    D3DVECTOR Position;  // world space (point and spot)
    D3DVECTOR Direction; // world space, towards which the light shines (spot and directional)
    float Range = 0;     // no light beyond this distance (point and spot)
    float Falloff = 0;   // spot: exponent between the inner and the outer cone
    float Attenuation0 = 0, Attenuation1 = 0, Attenuation2 = 0; // 1 / (a0 + a1 d + a2 d^2)
    float Theta = 0;     // spot: inner cone angle in radians (full angle)
    float Phi = 0;       // spot: outer cone angle in radians (full angle)
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    D3DRESOURCETYPE Type = D3DRTYPE_SURFACE;
    DWORD Usage = 0;
    D3DPOOL Pool = D3DPOOL_DEFAULT;
    D3DMULTISAMPLE_TYPE MultiSampleType = D3DMULTISAMPLE_NONE;
    DWORD MultiSampleQuality = 0;
    UINT Width = 0, Height = 0;
};

struct D3DVOLUME_DESC {
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    D3DRESOURCETYPE Type = D3DRTYPE_VOLUME;
    DWORD Usage = 0;
    D3DPOOL Pool = D3DPOOL_DEFAULT;
    UINT Width = 0, Height = 0, Depth = 0;
};

struct D3DLOCKED_RECT {
    INT Pitch = 0;          // bytes from one row to the next
    void* pBits = nullptr;  // top-left pixel of the locked rectangle
};

struct D3DLOCKED_BOX {
    INT RowPitch = 0, SlicePitch = 0;
    void* pBits = nullptr;
};

struct D3DVERTEXBUFFER_DESC {
    D3DFORMAT Format = D3DFMT_VERTEXDATA;
    D3DRESOURCETYPE Type = D3DRTYPE_VERTEXBUFFER;
    DWORD Usage = 0;
    D3DPOOL Pool = D3DPOOL_DEFAULT;
    UINT Size = 0; // bytes
    DWORD FVF = 0;
};

struct D3DINDEXBUFFER_DESC {
    D3DFORMAT Format = D3DFMT_INDEX16;
    D3DRESOURCETYPE Type = D3DRTYPE_INDEXBUFFER;
    DWORD Usage = 0;
    D3DPOOL Pool = D3DPOOL_DEFAULT;
    UINT Size = 0; // bytes
};

struct D3DDISPLAYMODE {
    UINT Width = 0, Height = 0;
    UINT RefreshRate = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
};

struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth = 0, BackBufferHeight = 0; // 0: the device window's client size
    D3DFORMAT BackBufferFormat = D3DFMT_UNKNOWN;    // UNKNOWN: the display format (windowed)
    UINT BackBufferCount = 0;
    D3DMULTISAMPLE_TYPE MultiSampleType = D3DMULTISAMPLE_NONE;
    DWORD MultiSampleQuality = 0;
    D3DSWAPEFFECT SwapEffect = D3DSWAPEFFECT_DISCARD;
    HWND hDeviceWindow = nullptr; // null: the focus window of CreateDevice
    BOOL Windowed = TRUE;
    BOOL EnableAutoDepthStencil = FALSE;
    D3DFORMAT AutoDepthStencilFormat = D3DFMT_UNKNOWN;
    DWORD Flags = 0;
    UINT FullScreen_RefreshRateInHz = 0;
    UINT PresentationInterval = 0;
};

struct D3DDEVICE_CREATION_PARAMETERS {
    UINT AdapterOrdinal = 0;
    D3DDEVTYPE DeviceType = D3DDEVTYPE_HAL;
    HWND hFocusWindow = nullptr;
    DWORD BehaviorFlags = 0;
};

struct D3DADAPTER_IDENTIFIER9 {
    char Driver[512] = {};
    char Description[512] = {};
    char DeviceName[32] = {};
    LARGE_INTEGER DriverVersion = {};
    DWORD VendorId = 0, DeviceId = 0, SubSysId = 0, Revision = 0;
    GUID DeviceIdentifier;
    DWORD WHQLLevel = 0;
};

struct D3DVSHADERCAPS2_0 {
    DWORD Caps = 0;
    INT DynamicFlowControlDepth = 0, NumTemps = 0, StaticFlowControlDepth = 0;
};

struct D3DPSHADERCAPS2_0 {
    DWORD Caps = 0;
    INT DynamicFlowControlDepth = 0, NumTemps = 0, StaticFlowControlDepth = 0, NumInstructionSlots = 0;
};

// Capabilities; this device fills the fields that a Direct3D 9 class device with shader model
// 3.0 reports, with the limits of the OpenGL implementation underneath.
struct D3DCAPS9 {
    D3DDEVTYPE DeviceType = D3DDEVTYPE_HAL;
    UINT AdapterOrdinal = 0;
    DWORD Caps = 0, Caps2 = 0, Caps3 = 0;
    DWORD PresentationIntervals = 0;
    DWORD CursorCaps = 0;
    DWORD DevCaps = 0;
    DWORD PrimitiveMiscCaps = 0;
    DWORD RasterCaps = 0;
    DWORD ZCmpCaps = 0;
    DWORD SrcBlendCaps = 0, DestBlendCaps = 0;
    DWORD AlphaCmpCaps = 0;
    DWORD ShadeCaps = 0;
    DWORD TextureCaps = 0;
    DWORD TextureFilterCaps = 0, CubeTextureFilterCaps = 0, VolumeTextureFilterCaps = 0;
    DWORD TextureAddressCaps = 0, VolumeTextureAddressCaps = 0;
    DWORD LineCaps = 0;
    DWORD MaxTextureWidth = 0, MaxTextureHeight = 0;
    DWORD MaxVolumeExtent = 0;
    DWORD MaxTextureRepeat = 0;
    DWORD MaxTextureAspectRatio = 0;
    DWORD MaxAnisotropy = 0;
    float MaxVertexW = 0;
    float GuardBandLeft = 0, GuardBandTop = 0, GuardBandRight = 0, GuardBandBottom = 0;
    float ExtentsAdjust = 0;
    DWORD StencilCaps = 0;
    DWORD FVFCaps = 0;
    DWORD TextureOpCaps = 0;
    DWORD MaxTextureBlendStages = 0;
    DWORD MaxSimultaneousTextures = 0;
    DWORD VertexProcessingCaps = 0;
    DWORD MaxActiveLights = 0;
    DWORD MaxUserClipPlanes = 0;
    DWORD MaxVertexBlendMatrices = 0;
    DWORD MaxVertexBlendMatrixIndex = 0;
    float MaxPointSize = 0;
    DWORD MaxPrimitiveCount = 0;
    DWORD MaxVertexIndex = 0;
    DWORD MaxStreams = 0;
    DWORD MaxStreamStride = 0;
    DWORD VertexShaderVersion = 0;
    DWORD MaxVertexShaderConst = 0;
    DWORD PixelShaderVersion = 0;
    float PixelShader1xMaxValue = 0;
    DWORD DevCaps2 = 0;
    float MaxNpatchTessellationLevel = 0;
    DWORD Reserved5 = 0;
    UINT MasterAdapterOrdinal = 0, AdapterOrdinalInGroup = 0, NumberOfAdaptersInGroup = 0;
    DWORD DeclTypes = 0;
    DWORD NumSimultaneousRTs = 0;
    DWORD StretchRectFilterCaps = 0;
    D3DVSHADERCAPS2_0 VS20Caps;
    D3DPSHADERCAPS2_0 PS20Caps;
    DWORD VertexTextureFilterCaps = 0;
    DWORD MaxVShaderInstructionsExecuted = 0, MaxPShaderInstructionsExecuted = 0;
    DWORD MaxVertexShader30InstructionSlots = 0, MaxPixelShader30InstructionSlots = 0;
};

// Limits of this device, named once.
constexpr unsigned D3DMAX_TEXTURE_STAGES = 8;   // fixed-function stages
constexpr unsigned D3DMAX_SAMPLERS = 16;        // pixel shader samplers s0 ... s15
constexpr unsigned D3DMAX_STREAMS = 16;
constexpr unsigned D3DMAX_LIGHTS = 8;           // lights enabled at once (GL's fixed-function limit)
constexpr unsigned D3DMAX_CLIP_PLANES = 6;
constexpr unsigned D3DMAX_VS_CONSTANTS = 256;   // vec4 registers c0 ... c255 of vertex shaders
constexpr unsigned D3DMAX_PS_CONSTANTS = 224;   // vec4 registers of pixel shaders (shader model 3)
constexpr unsigned D3DMAX_BOOL_CONSTANTS = 16;
constexpr unsigned D3DMAX_INT_CONSTANTS = 16;

// [SECTION] Shader code for the programmable stages ---------------------------------------
//
// CreateVertexShader and CreatePixelShader take a pointer to a D3DGLSLSHADER record (the "function"
// of Direct3D's byte code): the effect stand-in compiles HLSL to GLSL and wraps the text in it.
// The GLSL is "#version 450 compatibility" and follows these rules so that this device can bind it:
// - Vertex inputs sit at layout(location = D3DDeclUsageLocation(usage, usageIndex)); the device
//   binds each element of the vertex declaration (or of the FVF) there.
// - Constants are one uniform array per stage: "uniform vec4 VsConstants[N];" (vertex) and
//   "uniform vec4 PsConstants[N];" (pixel), N at most D3DMAX_VS_CONSTANTS / D3DMAX_PS_CONSTANTS.
//   Set*ShaderConstantF writes registers; before a draw the device uploads registers 0 ... N-1
//   when any of them changed since the program last received them. Matrices arrive as Direct3D
//   puts them in registers (one row of the transposed matrix per register, as SetXxxConstantF
//   with a matrix that the caller transposed); the shader reads them as the HLSL compiler laid out.
// - Samplers use layout(binding = s) for sampler register s; the device binds the texture of
//   stage s there with the sampler states of stage s.
// - A vertex shader writes gl_Position in Direct3D's clip space (depth 0 ... w). The device adds
//   the half-pixel offset that gives Direct3D's pixel centres itself (it wraps main()).
// - A pixel shader used with no vertex shader (the fixed-function vertex path) reads the
//   compatibility inputs gl_Color, gl_SecondaryColor and gl_TexCoord[n].
// The device links each pair of vertex and pixel shader it draws with into one program and
// keeps the linked programs until either shader is released.
constexpr DWORD D3DGLSLSHADER_MAGIC = MAKEFOURCC('G', 'L', 'S', 'L');
enum D3DGLSLSTAGE : DWORD {
    D3DGLSLSTAGE_VERTEX = 0,
    D3DGLSLSTAGE_PIXEL = 1,
};
struct D3DGLSLSHADER {
    DWORD Magic = D3DGLSLSHADER_MAGIC;
    DWORD Stage = D3DGLSLSTAGE_VERTEX; // D3DGLSLSTAGE
    DWORD Version = 0;                 // the Direct3D shader version it was compiled for, D3DVS_VERSION ...
    const char* Text = nullptr;        // NUL-terminated GLSL; copied by Create*Shader
};

// Attribute location of a vertex element with the given usage and usage index; -1 when this
// device has no slot for it. POSITION 0, BLENDWEIGHT 1, BLENDINDICES 2, NORMAL 3, COLOR0 4,
// COLOR1 5, TANGENT 6, BINORMAL 7, TEXCOORD0 ... 7 at 8 ... 15, PSIZE and FOG -1.
int D3DDeclUsageLocation(BYTE usage, BYTE usageIndex);

// [SECTION] Device objects ----------------------------------------------------------------

class IDirect3DDevice9;

// Every device object: COM-style reference counting (a new object holds one reference).
class IDirect3DResource9 {
public:
    virtual ULONG AddRef() = 0;  // the new count
    virtual ULONG Release() = 0; // the new count; the object is gone at 0
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    virtual D3DRESOURCETYPE GetType() = 0;

protected:
    virtual ~IDirect3DResource9() = default;
};

class IDirect3DSurface9 : public IDirect3DResource9 {
public:
    virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
    // rect null: the whole surface. Render targets and depth surfaces cannot be locked
    // (D3DERR_INVALIDCALL); read them back with GetRenderTargetData.
    virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect() = 0;
};

class IDirect3DVolume9 : public IDirect3DResource9 {
public:
    virtual HRESULT GetDesc(D3DVOLUME_DESC* desc) = 0;
    virtual HRESULT LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) = 0;
    virtual HRESULT UnlockBox() = 0;
};

class IDirect3DBaseTexture9 : public IDirect3DResource9 {
public:
    virtual DWORD GetLevelCount() = 0;
    // With D3DUSAGE_AUTOGENMIPMAP: rebuilds the lower levels from level 0 (the device also
    // does so before the texture is next sampled after level 0 changed).
    virtual void GenerateMipSubLevels() = 0;
    // The filter of automatic mip generation: D3DTEXF_POINT or D3DTEXF_LINEAR (the default);
    // D3DTEXF_NONE fails.
    virtual HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) = 0;
    virtual D3DTEXTUREFILTERTYPE GetAutoGenFilterType() = 0;
};

class IDirect3DTexture9 : public IDirect3DBaseTexture9 {
public:
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    // The level as a surface (one more reference); a render-target texture's level 0 is a render target.
    virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
    virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect(UINT level) = 0;
};

class IDirect3DCubeTexture9 : public IDirect3DBaseTexture9 {
public:
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    virtual HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) = 0;
    virtual HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) = 0;
};

class IDirect3DVolumeTexture9 : public IDirect3DBaseTexture9 {
public:
    virtual HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) = 0;
    virtual HRESULT GetVolumeLevel(UINT level, IDirect3DVolume9** volume) = 0;
    virtual HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) = 0;
    virtual HRESULT UnlockBox(UINT level) = 0;
};

class IDirect3DVertexBuffer9 : public IDirect3DResource9 {
public:
    // offset and size in bytes; size 0 locks from offset to the end. The memory is the buffer's
    // system-memory copy and holds its current bytes, whatever the flags.
    // flags, on D3DUSAGE_DYNAMIC buffers:
    //   D3DLOCK_DISCARD      the old content may go: the written range reaches fresh GPU storage,
    //                        draws issued before still read the old (only what is written after
    //                        the DISCARD is defined for later draws)
    //   D3DLOCK_NOOVERWRITE  the caller writes only bytes no issued draw reads: never waits
    // On other buffers both are plain locks. D3DLOCK_READONLY: nothing is uploaded.
    virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;
};

class IDirect3DIndexBuffer9 : public IDirect3DResource9 {
public:
    virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) = 0;
};

class IDirect3DVertexDeclaration9 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // elements null: count receives the number of elements including D3DDECL_END.
    virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) = 0;

protected:
    virtual ~IDirect3DVertexDeclaration9() = default;
};

class IDirect3DVertexShader9 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IDirect3DVertexShader9() = default;
};

class IDirect3DPixelShader9 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IDirect3DPixelShader9() = default;
};

// [SECTION] The device and the Direct3D object --------------------------------------------

class IDirect3D9;

// The device. Every call returns D3D_OK or an error code; state setters store the value and the
// implementation applies what changed before the next draw or clear.
//
// Lost device: after the loss (see GpuLoseDevice), Present returns D3DERR_DEVICELOST and draws
// and clears do nothing. TestCooperativeLevel reports it in two phases: D3DERR_DEVICELOST while
// the device cannot be reset yet (Reset then fails with D3DERR_DEVICELOST), then
// D3DERR_DEVICENOTRESET. Reset fails with D3DERR_INVALIDCALL while any D3DPOOL_DEFAULT resource
// (render targets, depth surfaces, default-pool textures and buffers, the surfaces handed out
// by GetBackBuffer/GetRenderTarget/GetDepthStencilSurface) still exists, and succeeds once they
// are released; a Reset that fails leaves the device lost (D3DERR_DEVICENOTRESET), whether it
// was lost before or not. A successful Reset restores the default states of a new device.
class IDirect3DDevice9 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    // Device status -----------------------------------------------------------------------
    // D3D_OK, D3DERR_DEVICELOST (lost, cannot be reset yet) or D3DERR_DEVICENOTRESET.
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual UINT GetAvailableTextureMem() = 0;
    virtual HRESULT GetDirect3D(IDirect3D9** direct3d) = 0;
    virtual HRESULT GetDeviceCaps(D3DCAPS9* caps) = 0;
    virtual HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) = 0;
    // The previous visibility of the cursor over the device window.
    virtual BOOL ShowCursor(BOOL show) = 0;
    // Re-creates the back buffer and the automatic depth-stencil surface with new parameters
    // (which receive the values actually used). Window-mode switch: Windowed decides.
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS* params) = 0;
    // Shows the back buffer. Rectangles, window override and dirty region must be null.
    virtual HRESULT Present(const RECT* source, const RECT* dest, HWND window, const void* dirtyRegion) = 0;
    virtual HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) = 0;

    // Resources (handle: must be null) ----------------------------------------------------
    // levels 0: the whole chain down to 1 x 1.
    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture9** texture, void* handle) = 0;
    virtual HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                                        D3DPOOL pool, IDirect3DVolumeTexture9** texture, void* handle) = 0;
    virtual HRESULT CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DCubeTexture9** texture, void* handle) = 0;
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** buffer, void* handle) = 0;
    // format D3DFMT_INDEX16 or D3DFMT_INDEX32.
    virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** buffer, void* handle) = 0;
    virtual HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                       DWORD quality, BOOL lockable, IDirect3DSurface9** surface, void* handle) = 0;
    virtual HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                              DWORD quality, BOOL discard, IDirect3DSurface9** surface, void* handle) = 0;
    // pool D3DPOOL_SYSTEMMEM or D3DPOOL_SCRATCH: a lockable surface in CPU memory.
    virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DSurface9** surface, void* handle) = 0;
    // System-memory surface to a default-pool surface or texture level (same format).
    virtual HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                  const POINT* destPoint) = 0;
    virtual HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) = 0;
    // A render target's pixels into a system-memory surface of the same size and format.
    virtual HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) = 0;
    // The last presented frame (the device's own image, top row first) into an A8R8G8B8
    // system-memory surface at least as large as the back buffer.
    virtual HRESULT GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dest) = 0;
    // Copy between render targets / textures in video memory, scaled with filter.
    virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                const RECT* destRect, D3DTEXTUREFILTERTYPE filter) = 0;
    virtual HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) = 0;

    // Targets -----------------------------------------------------------------------------
    // Setting target 0 also sets the viewport to the whole target. Target 0 cannot be null.
    virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) = 0;
    virtual HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) = 0;
    virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) = 0;
    // D3DERR_NOTFOUND when no depth surface is set.
    virtual HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) = 0;

    // Scene and clears ----------------------------------------------------------------------
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    // rects null (count 0): the whole viewport. Ignores colour and depth write masks and the
    // scissor test, respects the viewport.
    virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) = 0;

    // Fixed-function state ------------------------------------------------------------------
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
    virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) = 0;
    // matrix * current (Direct3D's order: the new matrix applies first).
    virtual HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
    virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
    virtual HRESULT GetViewport(D3DVIEWPORT9* viewport) = 0;
    virtual HRESULT SetMaterial(const D3DMATERIAL9* material) = 0;
    virtual HRESULT GetMaterial(D3DMATERIAL9* material) = 0;
    // Any index; at most D3DMAX_LIGHTS may be enabled at once (LightEnable fails beyond).
    virtual HRESULT SetLight(DWORD index, const D3DLIGHT9* light) = 0;
    virtual HRESULT GetLight(DWORD index, D3DLIGHT9* light) = 0;
    virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
    virtual HRESULT GetLightEnable(DWORD index, BOOL* enable) = 0;
    // plane: a, b, c, d in world space (fixed function) or clip space (shaders); points with
    // a x + b y + c z + d >= 0 are kept.
    virtual HRESULT SetClipPlane(DWORD index, const float* plane) = 0;
    virtual HRESULT GetClipPlane(DWORD index, float* plane) = 0;
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
    virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
    // One more reference on the texture (null when none).
    virtual HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) = 0;
    virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
    virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) = 0;
    virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
    virtual HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) = 0;
    virtual HRESULT SetScissorRect(const RECT* rect) = 0;
    virtual HRESULT GetScissorRect(RECT* rect) = 0;

    // Vertex input ---------------------------------------------------------------------------
    virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration) = 0;
    // Replaces the FVF; SetFVF replaces the declaration.
    virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) = 0;
    virtual HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) = 0;
    virtual HRESULT SetFVF(DWORD fvf) = 0;
    virtual HRESULT GetFVF(DWORD* fvf) = 0;
    virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) = 0;
    virtual HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) = 0;
    virtual HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) = 0;
    virtual HRESULT GetIndices(IDirect3DIndexBuffer9** buffer) = 0;

    // Shaders (see D3DGLSLSHADER) -------------------------------------------------------------
    virtual HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) = 0;
    virtual HRESULT SetVertexShader(IDirect3DVertexShader9* shader) = 0;
    virtual HRESULT GetVertexShader(IDirect3DVertexShader9** shader) = 0;
    virtual HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT vec4Count) = 0;
    virtual HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT vec4Count) = 0;
    virtual HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT int4Count) = 0;
    virtual HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) = 0;
    virtual HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) = 0;
    virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
    virtual HRESULT GetPixelShader(IDirect3DPixelShader9** shader) = 0;
    virtual HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT vec4Count) = 0;
    virtual HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT vec4Count) = 0;
    virtual HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT int4Count) = 0;
    virtual HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) = 0;

    // Drawing ----------------------------------------------------------------------------------
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) = 0;
    // Indices from the index buffer at startIndex; each index has baseVertex added.
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                         UINT startIndex, UINT primitiveCount) = 0;
    // Vertices from user memory; stream 0 and the indices are unset afterwards.
    virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride) = 0;
    virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT primitiveCount,
                                           const void* indices, D3DFORMAT indexFormat, const void* vertices, UINT stride) = 0;

protected:
    virtual ~IDirect3DDevice9() = default;
};

class IDirect3D9 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual UINT GetAdapterCount() = 0;
    // flags ignored; description "<renderer> (<vendor>)", driver "<GL version>".
    virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) = 0;
    virtual UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) = 0;
    virtual HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) = 0;
    // The desktop mode (X8R8G8B8).
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                      D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) = 0;
    // qualityLevels may be null.
    virtual HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat, BOOL windowed,
                                               D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) = 0;
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
    // Fails with D3DERR_INVALIDCALL for a bad adapter or parameters, D3DERR_NOTAVAILABLE for a
    // device type this machine lacks, or the code a fault hook sets.
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                                 D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) = 0;

protected:
    virtual ~IDirect3D9() = default;
};

// The Direct3D object; null when sdkVersion is not 31 or 32 or the platform cannot start.
IDirect3D9* Direct3DCreate9(UINT sdkVersion);

// [SECTION] Test and fault hooks ------------------------------------------------------------

namespace Kestrivane::Platform {

// Which implementation CreateDevice makes: the OpenGL device, or the recording test double
// (RecordingDevice.h), which needs no GL and logs every call, or the same double with neither a
// log nor pixel work (no clears, fills, copies or presented frame), for benchmarks of the
// engine's own cost per frame.
enum GpuDeviceKind {
    GpuDeviceKind_OpenGL = 0,
    GpuDeviceKind_Recording = 1,
    GpuDeviceKind_Null = 2,
};
void GpuSetDeviceKind(GpuDeviceKind kind);
GpuDeviceKind GpuGetDeviceKind();

// Faults for tests of the engine's failure paths. They hold until cleared (GpuClearFaults).
// CreateDevice fails with code for every call whose behaviour flags contain one of the bits
// of vertexProcessingMask (such as D3DCREATE_HARDWARE_VERTEXPROCESSING).
void GpuFailCreateDevice(DWORD vertexProcessingMask, HRESULT code);
// Direct3DCreate9 returns null.
void GpuFailDirect3DCreate(bool fail);
// The next count resource creations (textures, buffers, surfaces) fail with D3DERR_OUTOFVIDEOMEMORY.
void GpuFailResourceCreation(unsigned count);
void GpuClearFaults();

// The device-loss fault: the next Present of device reports D3DERR_DEVICELOST, and from then
// on TestCooperativeLevel reports D3DERR_DEVICENOTRESET until a Reset succeeds.
void GpuLoseDevice(IDirect3DDevice9* device);
// The first phase of a loss (another program holds the display): while held, a lost device
// reports D3DERR_DEVICELOST from TestCooperativeLevel and refuses Reset with D3DERR_DEVICELOST;
// once let go, it reports D3DERR_DEVICENOTRESET and can be reset.
void GpuHoldDeviceLost(IDirect3DDevice9* device, bool hold);

// Counters of one device, for tests and benchmarks.
struct GpuDeviceCounters {
    unsigned long long GlCalls = 0;      // OpenGL calls really made (0 on the recording device)
    unsigned long long DrawCalls = 0;    // Draw* calls that reached the back end
    unsigned long long StateChanges = 0; // state setters whose value differed from the stored one
    unsigned DefaultPoolObjects = 0;     // live D3DPOOL_DEFAULT objects (these make Reset fail)
    unsigned long long BufferUploads = 0;        // vertex and index ranges sent to the GPU
    unsigned long long OrderedBufferUploads = 0; // of those, uploads that wait for earlier draws of the buffer
    // Static buffers whose CPU copy went after their upload, and copies read back from the GPU's
    // storage (for a Lock or a CPU-side read after that).
    unsigned long long BufferCopiesDropped = 0;
    unsigned long long BufferReadBacks = 0;
    // Locks of static buffers served from the GPU's storage mapped, with no CPU copy (one per
    // outermost lock).
    unsigned long long BufferMaps = 0;
    // Static buffers made in the storage of a released one that the device kept (OpenGL device).
    unsigned long long BufferStorageReused = 0;
    // The same for texture levels: copies dropped after their upload, and levels read back.
    unsigned long long TextureCopiesDropped = 0;
    unsigned long long TextureReadBacks = 0;
    // Texture levels sent to the GPU's storage from their CPU copies, or cleared there (OpenGL
    // device; at a draw or binding that samples or draws into the texture, or by
    // GpuUploadTextures).
    unsigned long long TextureUploads = 0;
    // GL programs generated and linked (the recording device counts the ones the OpenGL device
    // would make for the same calls); GL's own internal programs are not counted.
    unsigned long long ProgramsBuilt = 0;
    // Warm-up helpers started for the device (OpenGL on llvmpipe with Mesa's on-disk cache on),
    // and the warm-up rows the device drew after a helper had drawn them.
    unsigned WarmUpHelpers = 0;
    unsigned long long WarmUpRowsAfterHelpers = 0;
    // Of those helpers, the ones whose threads have not ended yet.
    unsigned WarmUpHelpersRunning = 0;
};
GpuDeviceCounters GpuGetCounters(IDirect3DDevice9* device);
void GpuResetCounters(IDirect3DDevice9* device);

// The OpenGL device keeps the storage of released static buffers (those of 2 MiB and more, up to
// 64 MiB in all) for the next static buffers that fit in it, so that a large mesh loaded after
// another's release touches no new pages; this gives that storage back (once a show's loading is
// done). Null is allowed.
void GpuReleaseKeptStorage(IDirect3DDevice9* device);
// Sends every texture level written since its last upload to the GPU now, rather than at the
// first draw that samples it, so that no frame of a show uploads a picture (once a show's
// loading is done). Does nothing while preparation ahead is off (GpuSetPrepareAhead). Null is
// allowed.
void GpuUploadTextures(IDirect3DDevice9* device);

// Programs made ahead of the draws that need them (on by default): an effect links the program
// of each of its passes when it is created, and a device builds the fixed-function programs of
// the engine's own draw paths when it is created or reset. Off, every program is made at the
// first draw that needs it, as a device without this preparation would (for benchmarks that
// compare the two). Read when an effect or a device is created.
void GpuSetPrepareAhead(bool on);
bool GpuGetPrepareAhead();
// The warm-up of the GL driver's own compiled code (DeviceWarmUp.cpp): a device queues, when it is
// created or reset (unless preparation ahead is off), draws in the state combinations of the
// engine's own draw paths, drawn into small offscreen targets; each call draws up to maxDraws
// of them, and no further draw once maxMicroseconds have passed (0: no limit; at least one is
// drawn), and returns how many remain (0 draws: only the count). A lost device drops what
// remains (its Reset queues them again) and returns 0. The device's state, its counters (but
// for ProgramsBuilt) and the recording device's log are left as they were. The application
// spreads the draws over its loading.
unsigned GpuWarmUpStep(IDirect3DDevice9* device, unsigned maxDraws, unsigned maxMicroseconds = 0);
// Keeps, of the warm-up's draws, those in the states that the draws of the count users named
// set: effects by plug-in id, a main library's loading screen by the library's file name
// (compared exactly). The queue starts again, and every reset queues the same choice. Without a
// call every draw state is queued.
void GpuSelectWarmUp(IDirect3DDevice9* device, const char* const* pluginIds, unsigned count);
// On the OpenGL device with llvmpipe and Mesa's on-disk shader cache on, the selection also
// starts warm-up helpers: threads with devices and contexts of their own that draw the selected
// rows first, while the show loads, so that the driver finds their code in its cache when the
// device draws them. For tests: waits until the device's helpers have drawn every row they can
// take and ended.
void GpuFinishWarmUpHelpers(IDirect3DDevice9* device);
// Makes the program of a shader pair now rather than at its first draw. A null vertex shader
// stands for pre-transformed vertices drawn with the pixel shader; both null does nothing.
HRESULT GpuPrepareProgram(IDirect3DDevice9* device, IDirect3DVertexShader9* vertexShader,
                          IDirect3DPixelShader9* pixelShader);

} // namespace Kestrivane::Platform

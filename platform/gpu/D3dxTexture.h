// Texture helpers of the Direct3D extension library: creation with size checks, loading surfaces
// from memory and from other surfaces with format conversion and filtering, mip-chain filtering,
// normal maps from height images, textures from image files in memory (JPEG, PNG, TGA, DDS via
// DevIL) and vertex sizes of flexible vertex formats.
#pragma once

#include "platform/gpu/D3d9.h"

constexpr UINT D3DX_DEFAULT = 0xFFFFFFFF;
constexpr UINT D3DX_DEFAULT_NONPOW2 = 0xFFFFFFFE;
constexpr UINT D3DX_FROM_FILE = 0xFFFFFFFD;

// Filters: one kind in the low byte plus flags.
constexpr DWORD D3DX_FILTER_NONE = 1;     // copy; sizes must match (else the top-left part)
constexpr DWORD D3DX_FILTER_POINT = 2;    // nearest source pixel
constexpr DWORD D3DX_FILTER_LINEAR = 3;   // bilinear
constexpr DWORD D3DX_FILTER_TRIANGLE = 4; // area-weighted (box here)
constexpr DWORD D3DX_FILTER_BOX = 5;      // 2 x 2 average
constexpr DWORD D3DX_FILTER_MIRROR_U = 0x00010000;
constexpr DWORD D3DX_FILTER_MIRROR_V = 0x00020000;
constexpr DWORD D3DX_FILTER_MIRROR_W = 0x00040000;
constexpr DWORD D3DX_FILTER_MIRROR = 0x00070000;
constexpr DWORD D3DX_FILTER_DITHER = 0x00080000;

// D3DXComputeNormalMap flags and channels.
constexpr DWORD D3DX_NORMALMAP_MIRROR_U = 0x00010000;
constexpr DWORD D3DX_NORMALMAP_MIRROR_V = 0x00020000;
constexpr DWORD D3DX_NORMALMAP_MIRROR = 0x00030000;
constexpr DWORD D3DX_NORMALMAP_INVERTSIGN = 0x00080000;
constexpr DWORD D3DX_NORMALMAP_COMPUTE_OCCLUSION = 0x00100000;
constexpr DWORD D3DX_CHANNEL_RED = 1 << 0;
constexpr DWORD D3DX_CHANNEL_BLUE = 1 << 1;
constexpr DWORD D3DX_CHANNEL_GREEN = 1 << 2;
constexpr DWORD D3DX_CHANNEL_ALPHA = 1 << 3;
constexpr DWORD D3DX_CHANNEL_LUMINANCE = 1 << 4;

constexpr unsigned MAX_FVF_DECL_SIZE = 65;

struct PALETTEENTRY {
    BYTE peRed, peGreen, peBlue, peFlags;
};

enum D3DXIMAGE_FILEFORMAT : DWORD {
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
};

struct D3DXIMAGE_INFO {
    UINT Width = 0, Height = 0, Depth = 0, MipLevels = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    D3DRESOURCETYPE ResourceType = D3DRTYPE_TEXTURE;
    D3DXIMAGE_FILEFORMAT ImageFileFormat = D3DXIFF_BMP;
};

// Largest edge a texture may have here; bigger requests fail with D3DERR_INVALIDCALL.
constexpr UINT D3DX_MAX_TEXTURE_SIZE = 8192;

// Creation: an edge of 0 becomes 1; an edge of D3DX_DEFAULT takes the other edge, or 256 when
// both are D3DX_DEFAULT (a volume's depth of 0 or D3DX_DEFAULT is 1; a cube's size of 0 or
// D3DX_DEFAULT 256); mipLevels 0 or D3DX_DEFAULT give the full chain. Fails on sizes above
// D3DX_MAX_TEXTURE_SIZE.
HRESULT D3DXCreateTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT mipLevels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture);
HRESULT D3DXCreateCubeTexture(IDirect3DDevice9* device, UINT size, UINT mipLevels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DCubeTexture9** texture);
HRESULT D3DXCreateVolumeTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT depth, UINT mipLevels,
                                DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture);

// Source formats: A8R8G8B8, X8R8G8B8, A8B8G8R8, X8B8G8R8, R8G8B8, R5G6B5, A1R5G5B5, X1R5G5B5,
// A4R4G4B4, L8, A8L8, A8. The destination surface may be any lockable format of this device
// (system memory, managed, or a default-pool texture level). Rectangles null: whole images.
// colorKey: pixels of that ARGB value (compared in A8R8G8B8) become transparent black; 0 = none.
HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface9* dest, const PALETTEENTRY* destPalette, const RECT* destRect,
                                  const void* source, D3DFORMAT sourceFormat, UINT sourcePitch,
                                  const PALETTEENTRY* sourcePalette, const RECT* sourceRect, DWORD filter,
                                  D3DCOLOR colorKey);
HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* dest, const PALETTEENTRY* destPalette, const RECT* destRect,
                                   IDirect3DSurface9* source, const PALETTEENTRY* sourcePalette, const RECT* sourceRect,
                                   DWORD filter, D3DCOLOR colorKey);

// Rebuilds every level below sourceLevel (D3DX_DEFAULT: 0) from the one above it. filter
// D3DX_DEFAULT is a box filter.
HRESULT D3DXFilterTexture(IDirect3DBaseTexture9* texture, const PALETTEENTRY* palette, UINT sourceLevel, DWORD filter);

// A normal map from a height image of the same size: heights from the given channel (0 to 1),
// central differences times amplitude, normal (-dx, -dy, 1) normalised and stored as
// (x + 1) / 2 ... in red, green, blue (alpha 255). Edges wrap unless a mirror flag says otherwise.
HRESULT D3DXComputeNormalMap(IDirect3DTexture9* texture, IDirect3DTexture9* sourceTexture,
                             const PALETTEENTRY* sourcePalette, DWORD flags, DWORD channel, float amplitude);

// Image files in memory (JPEG, PNG, TGA, DDS, BMP through DevIL).
HRESULT D3DXGetImageInfoFromFileInMemory(const void* data, UINT size, D3DXIMAGE_INFO* info);
HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                          IDirect3DTexture9** texture);
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT size, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                            PALETTEENTRY* palette, IDirect3DTexture9** texture);
// A DDS cube map (six faces); the size and levels from the file, managed pool.
HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                              IDirect3DCubeTexture9** texture);

// Bytes per vertex of a flexible vertex format; 0 for an invalid one.
UINT D3DXGetFVFVertexSize(DWORD fvf);
// The declaration of an FVF (ended by D3DDECL_END); E_INVALIDARG / D3DERR_INVALIDCALL when invalid.
HRESULT D3DXDeclaratorFromFVF(DWORD fvf, D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE]);

namespace Kestrivane::Platform {
// Bytes per pixel of the CPU copy this device keeps of a texture format (block formats 4);
// 0 for a format that textures cannot have.
UINT GpuFormatBytes(D3DFORMAT format);
// D3DXFilterTexture (source level 0) for a texture whose level 0 was just loaded whole with
// D3DXLoadSurfaceFromMemory from these width x height pixels (no colour key): the levels below
// are built from the pixels instead of from level 0, which a device that keeps no copy of an
// uploaded level would first read back. The levels come out the same. D3DERR_INVALIDCALL when
// level 0 is not of the pixels' size (D3DXFilterTexture then does it).
HRESULT GpuFilterTextureFromPixels(IDirect3DTexture9* texture, const void* source, D3DFORMAT sourceFormat,
                                   UINT sourcePitch, UINT width, UINT height, DWORD filter);
} // namespace Kestrivane::Platform

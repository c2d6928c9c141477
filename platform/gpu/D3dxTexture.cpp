// D3DX texture helpers on the CPU copies that this device keeps of every lockable texture.
//
// [SECTION] Pixel formats
// [SECTION] Creation
// [SECTION] Surface loading and filtering
// [SECTION] Normal maps
// [SECTION] Image files (DevIL)
// [SECTION] Flexible vertex formats
#include "platform/gpu/D3dxTexture.h"

#include "platform/gpu/DeviceBase.h"
#include "platform/gpu/ImageFileCheck.h"

#include <IL/il.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

using Kestrivane::Platform::GpuFormatBytes;
using Kestrivane::Platform::SurfaceImpl;
using Kestrivane::Platform::TextureLevel;
using Kestrivane::Platform::TextureStore;
using Kestrivane::Platform::LevelAccess;
using Kestrivane::Platform::LevelAccess_Read;
using Kestrivane::Platform::LevelAccess_Write;
using Kestrivane::Platform::LevelAccess_WriteAll;

// [SECTION] Pixel formats ---------------------------------------------------------------------

namespace Kestrivane::Platform {

UINT GpuFormatBytes(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_A2B10G10R10:
    case D3DFMT_A2R10G10B10:
    case D3DFMT_G16R16:
    case D3DFMT_X8L8V8U8:
    case D3DFMT_Q8W8V8U8:
    case D3DFMT_V16U16:
    case D3DFMT_R32F:
    case D3DFMT_G16R16F:
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        return 4;
    case D3DFMT_R8G8B8:
        return 3;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8L8:
    case D3DFMT_V8U8:
    case D3DFMT_L16:
    case D3DFMT_R16F:
        return 2;
    case D3DFMT_A8:
    case D3DFMT_L8:
    case D3DFMT_R3G3B2:
        return 1;
    case D3DFMT_A16B16G16R16:
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_G32R32F:
        return 8;
    case D3DFMT_A32B32G32R32F:
        return 16;
    default:
        return 0;
    }
}

} // namespace Kestrivane::Platform

namespace {

struct Rgba {
    float r = 0, g = 0, b = 0, a = 1;
};

float HalfToFloat(uint16_t h)
{
    const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
    float value;
    if (exponent == 0)
        value = std::ldexp(float(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? NAN : INFINITY;
    else
        value = std::ldexp(float(mantissa | 0x400), int(exponent) - 25);
    return sign ? -value : value;
}

uint16_t FloatToHalf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint32_t sign = (bits >> 16) & 0x8000;
    const int exponent = int((bits >> 23) & 0xff) - 127 + 15;
    const uint32_t mantissa = bits & 0x7fffff;
    if (exponent <= 0)
        return uint16_t(sign);
    if (exponent >= 31)
        return uint16_t(sign | 0x7c00);
    return uint16_t(sign | (uint32_t(exponent) << 10) | (mantissa >> 13));
}

float Unit(uint32_t value, uint32_t max)
{
    return float(value) / float(max);
}

uint32_t Quant(float v, uint32_t max)
{
    v = std::clamp(v, 0.0f, 1.0f);
    return uint32_t(v * float(max) + 0.5f);
}

// One pixel of any supported format as floats 0 ... 1 (signed formats as -1 ... 1).
Rgba Decode(D3DFORMAT format, const BYTE* p)
{
    Rgba c;
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    switch (GpuFormatBytes(format)) {
    case 4:
        std::memcpy(&u32, p, 4);
        break;
    case 2:
        std::memcpy(&u16, p, 2);
        break;
    default:
        break;
    }
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        c = {Unit((u32 >> 16) & 0xff, 255), Unit((u32 >> 8) & 0xff, 255), Unit(u32 & 0xff, 255),
             format == D3DFMT_X8R8G8B8 ? 1.0f : Unit(u32 >> 24, 255)};
        break;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
        c = {Unit(u32 & 0xff, 255), Unit((u32 >> 8) & 0xff, 255), Unit((u32 >> 16) & 0xff, 255),
             format == D3DFMT_X8B8G8R8 ? 1.0f : Unit(u32 >> 24, 255)};
        break;
    case D3DFMT_R8G8B8:
        c = {Unit(p[2], 255), Unit(p[1], 255), Unit(p[0], 255), 1.0f};
        break;
    case D3DFMT_R5G6B5:
        c = {Unit((u16 >> 11) & 31, 31), Unit((u16 >> 5) & 63, 63), Unit(u16 & 31, 31), 1.0f};
        break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        c = {Unit((u16 >> 10) & 31, 31), Unit((u16 >> 5) & 31, 31), Unit(u16 & 31, 31),
             format == D3DFMT_X1R5G5B5 ? 1.0f : float(u16 >> 15)};
        break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        c = {Unit((u16 >> 8) & 15, 15), Unit((u16 >> 4) & 15, 15), Unit(u16 & 15, 15),
             format == D3DFMT_X4R4G4B4 ? 1.0f : Unit(u16 >> 12, 15)};
        break;
    case D3DFMT_L8:
        c = {Unit(p[0], 255), Unit(p[0], 255), Unit(p[0], 255), 1.0f};
        break;
    case D3DFMT_A8L8:
        c = {Unit(p[0], 255), Unit(p[0], 255), Unit(p[0], 255), Unit(p[1], 255)};
        break;
    case D3DFMT_A8:
        c = {0, 0, 0, Unit(p[0], 255)};
        break;
    case D3DFMT_L16:
        c = {Unit(u16, 65535), Unit(u16, 65535), Unit(u16, 65535), 1.0f};
        break;
    case D3DFMT_V8U8:
        c = {float(int8_t(p[0])) / 127.0f, float(int8_t(p[1])) / 127.0f, 1.0f, 1.0f};
        break;
    case D3DFMT_Q8W8V8U8:
        c = {float(int8_t(p[0])) / 127.0f, float(int8_t(p[1])) / 127.0f, float(int8_t(p[2])) / 127.0f,
             float(int8_t(p[3])) / 127.0f};
        break;
    case D3DFMT_R32F: {
        float f;
        std::memcpy(&f, p, 4);
        c = {f, 1, 1, 1};
        break;
    }
    case D3DFMT_R16F:
        c = {HalfToFloat(u16), 1, 1, 1};
        break;
    case D3DFMT_G16R16F: {
        uint16_t h[2];
        std::memcpy(h, p, 4);
        c = {HalfToFloat(h[0]), HalfToFloat(h[1]), 1, 1};
        break;
    }
    case D3DFMT_A16B16G16R16F: {
        uint16_t h[4];
        std::memcpy(h, p, 8);
        c = {HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2]), HalfToFloat(h[3])};
        break;
    }
    case D3DFMT_A32B32G32R32F:
        std::memcpy(&c, p, 16);
        break;
    case D3DFMT_G32R32F: {
        float f[2];
        std::memcpy(f, p, 8);
        c = {f[0], f[1], 1, 1};
        break;
    }
    default:
        break;
    }
    return c;
}

void Encode(D3DFORMAT format, const Rgba& c, BYTE* p)
{
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    auto snorm = [](float v) { return BYTE(int8_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 127.0f))); };
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        u32 = (Quant(format == D3DFMT_X8R8G8B8 ? 1.0f : c.a, 255) << 24) | (Quant(c.r, 255) << 16) |
              (Quant(c.g, 255) << 8) | Quant(c.b, 255);
        std::memcpy(p, &u32, 4);
        return;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
        u32 = (Quant(format == D3DFMT_X8B8G8R8 ? 1.0f : c.a, 255) << 24) | (Quant(c.b, 255) << 16) |
              (Quant(c.g, 255) << 8) | Quant(c.r, 255);
        std::memcpy(p, &u32, 4);
        return;
    case D3DFMT_R8G8B8:
        p[0] = BYTE(Quant(c.b, 255));
        p[1] = BYTE(Quant(c.g, 255));
        p[2] = BYTE(Quant(c.r, 255));
        return;
    case D3DFMT_R5G6B5:
        u16 = uint16_t((Quant(c.r, 31) << 11) | (Quant(c.g, 63) << 5) | Quant(c.b, 31));
        break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        u16 = uint16_t(((format == D3DFMT_X1R5G5B5 || c.a >= 0.5f) ? 0x8000 : 0) | (Quant(c.r, 31) << 10) |
                       (Quant(c.g, 31) << 5) | Quant(c.b, 31));
        break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        u16 = uint16_t((Quant(format == D3DFMT_X4R4G4B4 ? 1.0f : c.a, 15) << 12) | (Quant(c.r, 15) << 8) |
                       (Quant(c.g, 15) << 4) | Quant(c.b, 15));
        break;
    case D3DFMT_L8:
        p[0] = BYTE(Quant(0.2125f * c.r + 0.7154f * c.g + 0.0721f * c.b, 255));
        return;
    case D3DFMT_A8L8:
        p[0] = BYTE(Quant(0.2125f * c.r + 0.7154f * c.g + 0.0721f * c.b, 255));
        p[1] = BYTE(Quant(c.a, 255));
        return;
    case D3DFMT_A8:
        p[0] = BYTE(Quant(c.a, 255));
        return;
    case D3DFMT_L16:
        u16 = uint16_t(Quant(0.2125f * c.r + 0.7154f * c.g + 0.0721f * c.b, 65535));
        break;
    case D3DFMT_V8U8:
        p[0] = snorm(c.r);
        p[1] = snorm(c.g);
        return;
    case D3DFMT_Q8W8V8U8:
        p[0] = snorm(c.r);
        p[1] = snorm(c.g);
        p[2] = snorm(c.b);
        p[3] = snorm(c.a);
        return;
    case D3DFMT_R32F:
        std::memcpy(p, &c.r, 4);
        return;
    case D3DFMT_R16F:
        u16 = FloatToHalf(c.r);
        break;
    case D3DFMT_G16R16F: {
        const uint16_t h[2] = {FloatToHalf(c.r), FloatToHalf(c.g)};
        std::memcpy(p, h, 4);
        return;
    }
    case D3DFMT_A16B16G16R16F: {
        const uint16_t h[4] = {FloatToHalf(c.r), FloatToHalf(c.g), FloatToHalf(c.b), FloatToHalf(c.a)};
        std::memcpy(p, h, 8);
        return;
    }
    case D3DFMT_A32B32G32R32F:
        std::memcpy(p, &c, 16);
        return;
    case D3DFMT_G32R32F:
        std::memcpy(p, &c, 8);
        return;
    default:
        std::memset(p, 0, GpuFormatBytes(format));
        return;
    }
    std::memcpy(p, &u16, 2);
}

// A decoded image: floats, rows top first.
struct Image {
    UINT Width = 0, Height = 0;
    std::vector<Rgba> Pixels;
    Rgba& At(UINT x, UINT y) { return Pixels[size_t(y) * Width + x]; }
    const Rgba& At(UINT x, UINT y) const { return Pixels[size_t(y) * Width + x]; }
};

Image DecodeRect(const BYTE* bits, UINT pitch, D3DFORMAT format, const RECT& r)
{
    Image image;
    image.Width = UINT(r.right - r.left);
    image.Height = UINT(r.bottom - r.top);
    image.Pixels.resize(size_t(image.Width) * image.Height);
    const UINT bytes = GpuFormatBytes(format);
    for (UINT y = 0; y < image.Height; ++y)
        for (UINT x = 0; x < image.Width; ++x)
            image.At(x, y) = Decode(format, bits + size_t(r.top + y) * pitch + size_t(r.left + x) * bytes);
    return image;
}

// Resamples to width x height: point (nearest), box (when shrinking by whole factors) or
// bilinear with pixel centres aligned.
Image Resample(const Image& source, UINT width, UINT height, DWORD filter)
{
    if (source.Width == width && source.Height == height)
        return source;
    Image out;
    out.Width = width;
    out.Height = height;
    out.Pixels.resize(size_t(width) * height);
    const DWORD kind = filter == D3DX_DEFAULT ? D3DX_FILTER_TRIANGLE : (filter & 0xff);
    const float sx = float(source.Width) / float(width), sy = float(source.Height) / float(height);
    const bool boxShrink = (kind == D3DX_FILTER_BOX || kind == D3DX_FILTER_TRIANGLE) && source.Width % width == 0 &&
                           source.Height % height == 0;
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            Rgba& o = out.At(x, y);
            if (kind == D3DX_FILTER_NONE) {
                o = x < source.Width && y < source.Height ? source.At(x, y) : Rgba{0, 0, 0, 0};
            } else if (kind == D3DX_FILTER_POINT) {
                o = source.At(std::min(source.Width - 1, UINT(float(x) * sx)),
                              std::min(source.Height - 1, UINT(float(y) * sy)));
            } else if (boxShrink) {
                const UINT fx = source.Width / width, fy = source.Height / height;
                Rgba sum{0, 0, 0, 0};
                for (UINT j = 0; j < fy; ++j)
                    for (UINT i = 0; i < fx; ++i) {
                        const Rgba& s = source.At(x * fx + i, y * fy + j);
                        sum.r += s.r;
                        sum.g += s.g;
                        sum.b += s.b;
                        sum.a += s.a;
                    }
                const float n = float(fx * fy);
                o = {sum.r / n, sum.g / n, sum.b / n, sum.a / n};
            } else {
                const float u = std::clamp((float(x) + 0.5f) * sx - 0.5f, 0.0f, float(source.Width - 1));
                const float v = std::clamp((float(y) + 0.5f) * sy - 0.5f, 0.0f, float(source.Height - 1));
                const UINT x0 = UINT(u), y0 = UINT(v);
                const UINT x1 = std::min(x0 + 1, source.Width - 1), y1 = std::min(y0 + 1, source.Height - 1);
                const float fx = u - float(x0), fy = v - float(y0);
                auto mix = [&](float a, float b, float c, float d) {
                    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
                };
                const Rgba &p00 = source.At(x0, y0), &p10 = source.At(x1, y0), &p01 = source.At(x0, y1),
                           &p11 = source.At(x1, y1);
                o = {mix(p00.r, p10.r, p01.r, p11.r), mix(p00.g, p10.g, p01.g, p11.g), mix(p00.b, p10.b, p01.b, p11.b),
                     mix(p00.a, p10.a, p01.a, p11.a)};
            }
        }
    return out;
}

bool ValidRect(const RECT& r, UINT width, UINT height)
{
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= long(width) &&
           r.bottom <= long(height);
}

// Formats kept as 32-bit BGRA words with alpha in the top byte (DXT ones included).
bool IsBgra32(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        return true;
    default:
        return false;
    }
}

// A write of the rectangle into the level: the whole level needs none of its old pixels.
LevelAccess WriteAccess(const TextureLevel& level, const RECT& r)
{
    const bool whole = r.left == 0 && r.top == 0 && r.right == long(level.Width) && r.bottom == long(level.Height);
    return whole ? LevelAccess_WriteAll : LevelAccess_Write;
}

// 32-bit BGRA pixels (or 24-bit BGR ones, alpha 255) into a 32-bit BGRA level at their own size:
// the words as they are (alpha 255 where either side has no alpha), without the detour through
// floating point that every other conversion takes, which for a large picture would hold it
// again at 16 bytes a pixel. The result is the same. False when the case is not this one.
bool CopyBgra32(SurfaceImpl* dest, const RECT* destRect, const BYTE* bits, UINT pitch, D3DFORMAT sourceFormat,
                const RECT& r)
{
    TextureStore& store = *dest->mpStore;
    TextureLevel& level = dest->Level();
    const bool bgr24 = sourceFormat == D3DFMT_R8G8B8;
    if ((!IsBgra32(sourceFormat) && !bgr24) || !IsBgra32(store.Format) || !store.CpuBacked || level.Locked)
        return false;
    RECT to{0, 0, long(level.Width), long(level.Height)};
    if (destRect) {
        if (!ValidRect(*destRect, level.Width, level.Height))
            return false;
        to = *destRect;
    }
    const long width = r.right - r.left, height = r.bottom - r.top;
    if (to.right - to.left != width || to.bottom - to.top != height)
        return false;
    const uint32_t opaque = bgr24 || sourceFormat == D3DFMT_X8R8G8B8 || store.Format == D3DFMT_X8R8G8B8 ? 0xff000000u : 0;
    // The whole level from pixels that need no change beyond what the storage does itself: they
    // go to the device's storage as they are, without a copy of the level in between.
    const bool asTheyAre = opaque == 0 || bgr24 || store.Format == D3DFMT_X8R8G8B8;
    if (asTheyAre && WriteAccess(level, to) == LevelAccess_WriteAll &&
        dest->mpDevice->WriteWholeLevel(store, dest->mFace, dest->mLevel, bits + size_t(r.top) * pitch +
                                                                            size_t(r.left) * (bgr24 ? 3 : 4),
                                        pitch, bgr24))
        return true;
    BYTE* const levelBits = dest->mpDevice->LevelBits(store, dest->mFace, dest->mLevel, WriteAccess(level, to));
    if (levelBits == nullptr)
        return false;
    for (long y = 0; y < height; ++y) {
        const BYTE* from = bits + size_t(r.top + y) * pitch + size_t(r.left) * (bgr24 ? 3 : 4);
        BYTE* into = levelBits + size_t(to.top + y) * level.Pitch + size_t(to.left) * 4;
        if (bgr24) {
            for (long x = 0; x < width; ++x) {
                const BYTE* p = from + x * 3;
                const uint32_t word = opaque | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
                std::memcpy(into + x * 4, &word, 4);
            }
        } else if (opaque == 0) {
            std::memcpy(into, from, size_t(width) * 4);
        } else {
            for (long x = 0; x < width; ++x) {
                uint32_t word;
                std::memcpy(&word, from + x * 4, 4);
                word |= opaque;
                std::memcpy(into + x * 4, &word, 4);
            }
        }
    }
    store.MarkDirty(dest->mFace, dest->mLevel);
    return true;
}

HRESULT StoreImage(SurfaceImpl* dest, const RECT* destRect, const Image& image, DWORD filter)
{
    TextureStore& store = *dest->mpStore;
    TextureLevel& level = dest->Level();
    if (!store.CpuBacked || level.Locked)
        return D3DERR_INVALIDCALL;
    RECT r{0, 0, long(level.Width), long(level.Height)};
    if (destRect) {
        if (!ValidRect(*destRect, level.Width, level.Height))
            return D3DERR_INVALIDCALL;
        r = *destRect;
    }
    const Image scaled = Resample(image, UINT(r.right - r.left), UINT(r.bottom - r.top), filter);
    BYTE* const levelBits = dest->mpDevice->LevelBits(store, dest->mFace, dest->mLevel, WriteAccess(level, r));
    if (levelBits == nullptr)
        return D3DERR_INVALIDCALL;
    const UINT bytes = GpuFormatBytes(store.Format);
    for (UINT y = 0; y < scaled.Height; ++y)
        for (UINT x = 0; x < scaled.Width; ++x)
            Encode(store.Format, scaled.At(x, y), levelBits + size_t(r.top + y) * level.Pitch + size_t(r.left + x) * bytes);
    store.MarkDirty(dest->mFace, dest->mLevel);
    return D3D_OK;
}

} // namespace

// [SECTION] Creation ----------------------------------------------------------------------------

namespace {

// D3DX's adjustment of a requested size: an edge of 0 becomes 1; an edge of D3DX_DEFAULT copies
// the other edge, and both D3DX_DEFAULT give 256.
void DefaultSize(UINT& width, UINT& height)
{
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    if (width == D3DX_DEFAULT && height == D3DX_DEFAULT)
        width = height = 256;
    else if (width == D3DX_DEFAULT)
        width = height;
    else if (height == D3DX_DEFAULT)
        height = width;
}

UINT DefaultLevels(UINT levels)
{
    return levels == D3DX_DEFAULT ? 0 : levels;
}

} // namespace

HRESULT D3DXCreateTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT mipLevels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture)
{
    if (device == nullptr || texture == nullptr)
        return D3DERR_INVALIDCALL;
    DefaultSize(width, height);
    // Levels beyond the full chain give the chain: D3DX adjusts the request as D3DXCheckTextureRequirements does.
    return device->CreateTexture(width, height, std::min(DefaultLevels(mipLevels), UINT(std::bit_width(std::max(width, height)))),
                                 usage, format, pool, texture, nullptr);
}

HRESULT D3DXCreateCubeTexture(IDirect3DDevice9* device, UINT size, UINT mipLevels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DCubeTexture9** texture)
{
    if (device == nullptr || texture == nullptr)
        return D3DERR_INVALIDCALL;
    if (size == 0 || size == D3DX_DEFAULT)
        size = 256;
    return device->CreateCubeTexture(size, DefaultLevels(mipLevels), usage, format, pool, texture, nullptr);
}

HRESULT D3DXCreateVolumeTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT depth, UINT mipLevels,
                                DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture)
{
    if (device == nullptr || texture == nullptr)
        return D3DERR_INVALIDCALL;
    DefaultSize(width, height);
    if (depth == 0 || depth == D3DX_DEFAULT)
        depth = 1;
    return device->CreateVolumeTexture(width, height, depth, DefaultLevels(mipLevels), usage, format, pool, texture,
                                       nullptr);
}

// [SECTION] Surface loading and filtering -----------------------------------------------------

HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface9* dest, const PALETTEENTRY*, const RECT* destRect,
                                  const void* source, D3DFORMAT sourceFormat, UINT sourcePitch, const PALETTEENTRY*,
                                  const RECT* sourceRect, DWORD filter, D3DCOLOR colorKey)
{
    if (dest == nullptr || source == nullptr || sourceRect == nullptr || GpuFormatBytes(sourceFormat) == 0)
        return D3DERR_INVALIDCALL;
    const RECT& r = *sourceRect;
    if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom ||
        uint64_t(r.right) * GpuFormatBytes(sourceFormat) > sourcePitch)
        return D3DERR_INVALIDCALL;
    if (colorKey == 0 &&
        CopyBgra32(static_cast<SurfaceImpl*>(dest), destRect, static_cast<const BYTE*>(source), sourcePitch, sourceFormat, r))
        return D3D_OK;
    Image image = DecodeRect(static_cast<const BYTE*>(source), sourcePitch, sourceFormat, r);
    if (colorKey != 0) {
        const Rgba key = Decode(D3DFMT_A8R8G8B8, reinterpret_cast<const BYTE*>(&colorKey));
        for (Rgba& p : image.Pixels)
            if (std::fabs(p.r - key.r) < 0.002f && std::fabs(p.g - key.g) < 0.002f && std::fabs(p.b - key.b) < 0.002f &&
                std::fabs(p.a - key.a) < 0.002f)
                p = Rgba{0, 0, 0, 0};
    }
    return StoreImage(static_cast<SurfaceImpl*>(dest), destRect, image, filter);
}

HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* dest, const PALETTEENTRY* destPalette, const RECT* destRect,
                                   IDirect3DSurface9* source, const PALETTEENTRY* sourcePalette, const RECT* sourceRect,
                                   DWORD filter, D3DCOLOR colorKey)
{
    if (dest == nullptr || source == nullptr)
        return D3DERR_INVALIDCALL;
    auto* s = static_cast<SurfaceImpl*>(source);
    TextureLevel& level = s->Level();
    const BYTE* bits = s->mpStore->CpuBacked ? s->mpDevice->LevelBits(*s->mpStore, s->mFace, s->mLevel, LevelAccess_Read)
                                             : nullptr;
    if (bits == nullptr)
        return D3DERR_INVALIDCALL; // a render target: read it back with GetRenderTargetData first
    RECT r{0, 0, long(level.Width), long(level.Height)};
    if (sourceRect) {
        if (!ValidRect(*sourceRect, level.Width, level.Height))
            return D3DERR_INVALIDCALL;
        r = *sourceRect;
    }
    return D3DXLoadSurfaceFromMemory(dest, destPalette, destRect, bits, s->mpStore->Format, level.Pitch,
                                     sourcePalette, &r, filter, colorKey);
}

namespace {

// Levels first and on of one face, each from the image of the level above it (source: that of
// level first - 1), with D3DXFilterTexture's filter.
HRESULT FilterLevels(Kestrivane::Platform::GpuObject& object, TextureStore& store, UINT face, UINT first, Image source,
                     DWORD filter)
{
    const UINT bytes = GpuFormatBytes(store.Format);
    for (UINT level = first; level < store.Levels; ++level) {
        TextureLevel& here = store.At(face, level);
        const Image scaled = Resample(source, here.Width, here.Height, filter);
        BYTE* into = object.mpDevice->LevelBits(store, face, level, LevelAccess_WriteAll);
        if (into == nullptr)
            return D3DERR_INVALIDCALL;
        for (UINT y = 0; y < here.Height; ++y)
            for (UINT x = 0; x < here.Width; ++x)
                Encode(store.Format, scaled.At(x, y), into + size_t(y) * here.Pitch + size_t(x) * bytes);
        store.MarkDirty(face, level);
        // The next level is made from this one as it is stored (in the texture's format).
        if (level + 1 < store.Levels)
            source = DecodeRect(into, here.Pitch, store.Format, RECT{0, 0, long(here.Width), long(here.Height)});
    }
    return D3D_OK;
}

// FilterLevels for the common case of the texture manager's loads, 8-bit BGRA pixels into an
// 8-bit BGRA texture where every level is a whole-factor box of the one above it (the box
// filter, or the triangle filter, which Resample then runs as one): the same floats summed in
// the same order, divided and rounded as Resample and Encode do, so the levels come out the
// same, without a level-sized image of floats per level; from the first level that is no whole
// factor of the one above (an odd size), FilterLevels makes the rest. False, having written
// nothing, when the case is another one; the error of a level that cannot be written otherwise.
bool FilterBgraBoxLevels(Kestrivane::Platform::GpuObject& object, TextureStore& store, const BYTE* source,
                         UINT sourcePitch, D3DFORMAT sourceFormat, DWORD filter, HRESULT& result)
{
    const DWORD kind = filter & 0xff;
    auto bgra = [](D3DFORMAT format) { return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8; };
    if (!bgra(store.Format) || !bgra(sourceFormat) || (kind != D3DX_FILTER_BOX && kind != D3DX_FILTER_TRIANGLE))
        return false;
    if (store.At(0, 0).Width % store.At(0, 1).Width != 0 || store.At(0, 0).Height % store.At(0, 1).Height != 0)
        return false; // not even level 1 is a box
    static const std::array<float, 256> units = [] {
        std::array<float, 256> table{};
        for (uint32_t v = 0; v < 256; ++v)
            table[v] = Unit(v, 255);
        return table;
    }();
    // Each byte comes back as itself from its float (level 0 is taken as stored without that
    // round trip).
    static const bool exact = [] {
        for (uint32_t v = 0; v < 256; ++v)
            if (Quant(units[v], 255) != v)
                return false;
        return true;
    }();
    if (!exact)
        return false;
    // An X8 format on either side reads the alpha as opaque.
    const uint32_t opaque =
        sourceFormat == D3DFMT_X8R8G8B8 || store.Format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
    const bool keepAlpha = store.Format == D3DFMT_A8R8G8B8;
    const TextureLevel& top = store.At(0, 0);
    UINT width = top.Width, height = top.Height;
    std::vector<uint32_t> above(size_t(width) * height);
    for (UINT y = 0; y < height; ++y) {
        std::memcpy(&above[size_t(y) * width], source + size_t(y) * sourcePitch, size_t(width) * 4);
        for (UINT x = 0; x < width; ++x)
            above[size_t(y) * width + x] |= opaque;
    }
    std::vector<uint32_t> pixels;
    for (UINT level = 1; level < store.Levels; ++level) {
        TextureLevel& here = store.At(0, level);
        if (width % here.Width != 0 || height % here.Height != 0) {
            // No box from here on (an odd size): the rest as FilterLevels makes it, from this
            // level's pixels as stored.
            const Image stored = DecodeRect(reinterpret_cast<const BYTE*>(above.data()), width * 4, store.Format,
                                            RECT{0, 0, long(width), long(height)});
            result = FilterLevels(object, store, 0, level, stored, filter);
            return true;
        }
        const UINT fx = width / here.Width, fy = height / here.Height;
        const float n = float(fx * fy);
        pixels.assign(size_t(here.Width) * here.Height, 0);
        for (UINT y = 0; y < here.Height; ++y)
            for (UINT x = 0; x < here.Width; ++x) {
                float r = 0, g = 0, b = 0, a = 0;
                for (UINT j = 0; j < fy; ++j) {
                    const uint32_t* row = &above[size_t(y * fy + j) * width + size_t(x) * fx];
                    for (UINT i = 0; i < fx; ++i) {
                        r += units[(row[i] >> 16) & 0xff];
                        g += units[(row[i] >> 8) & 0xff];
                        b += units[row[i] & 0xff];
                        a += units[row[i] >> 24];
                    }
                }
                pixels[size_t(y) * here.Width + x] = ((keepAlpha ? Quant(a / n, 255) : 255u) << 24) |
                                                     (Quant(r / n, 255) << 16) | (Quant(g / n, 255) << 8) |
                                                     Quant(b / n, 255);
            }
        BYTE* into = object.mpDevice->LevelBits(store, 0, level, LevelAccess_WriteAll);
        if (into == nullptr) {
            result = D3DERR_INVALIDCALL;
            return true;
        }
        for (UINT y = 0; y < here.Height; ++y)
            std::memcpy(into + size_t(y) * here.Pitch, &pixels[size_t(y) * here.Width], size_t(here.Width) * 4);
        store.MarkDirty(0, level);
        above.swap(pixels);
        width = here.Width;
        height = here.Height;
    }
    result = D3D_OK;
    return true;
}

// The store of a texture that D3DXFilterTexture can fill, or null.
TextureStore* FilterableStore(IDirect3DBaseTexture9* texture, Kestrivane::Platform::GpuObject*& object)
{
    object = dynamic_cast<Kestrivane::Platform::GpuObject*>(texture);
    TextureStore* store = object ? object->GetStore() : nullptr;
    return store != nullptr && store->CpuBacked ? store : nullptr;
}

} // namespace

HRESULT D3DXFilterTexture(IDirect3DBaseTexture9* texture, const PALETTEENTRY*, UINT sourceLevel, DWORD filter)
{
    Kestrivane::Platform::GpuObject* object = nullptr;
    TextureStore* store = FilterableStore(texture, object);
    if (store == nullptr)
        return D3DERR_INVALIDCALL;
    if (sourceLevel == D3DX_DEFAULT)
        sourceLevel = 0;
    if (sourceLevel >= store->Levels)
        return D3DERR_INVALIDCALL;
    if (filter == D3DX_DEFAULT)
        filter = D3DX_FILTER_BOX;
    if (store->Type == D3DRTYPE_VOLUMETEXTURE)
        return D3D_OK; // volume levels are filled by their owners
    if (sourceLevel + 1 >= store->Levels)
        return D3D_OK;
    for (UINT face = 0; face < store->Faces; ++face) {
        const TextureLevel& above = store->At(face, sourceLevel);
        const BYTE* from = object->mpDevice->LevelBits(*store, face, sourceLevel, LevelAccess_Read);
        if (from == nullptr)
            return D3DERR_INVALIDCALL;
        const Image source =
            DecodeRect(from, above.Pitch, store->Format, RECT{0, 0, long(above.Width), long(above.Height)});
        if (const HRESULT hr = FilterLevels(*object, *store, face, sourceLevel + 1, source, filter); FAILED(hr))
            return hr;
    }
    return D3D_OK;
}

namespace Kestrivane::Platform {

HRESULT GpuFilterTextureFromPixels(IDirect3DTexture9* texture, const void* source, D3DFORMAT sourceFormat,
                                   UINT sourcePitch, UINT width, UINT height, DWORD filter)
{
    GpuObject* object = nullptr;
    TextureStore* store = FilterableStore(texture, object);
    if (store == nullptr || source == nullptr || store->Type != D3DRTYPE_TEXTURE || GpuFormatBytes(sourceFormat) == 0)
        return D3DERR_INVALIDCALL;
    const TextureLevel& top = store->At(0, 0);
    if (top.Width != width || top.Height != height || uint64_t(width) * GpuFormatBytes(sourceFormat) > sourcePitch)
        return D3DERR_INVALIDCALL;
    if (filter == D3DX_DEFAULT)
        filter = D3DX_FILTER_BOX;
    if (store->Levels < 2)
        return D3D_OK;
    if (HRESULT result = D3D_OK; FilterBgraBoxLevels(*object, *store, static_cast<const BYTE*>(source), sourcePitch,
                                                      sourceFormat, filter, result))
        return result;
    // Level 0 as D3DXLoadSurfaceFromMemory stored it: each pixel in the texture's format, read
    // back from that format (an X8 format's alpha, say, reads as opaque).
    Image image = DecodeRect(static_cast<const BYTE*>(source), sourcePitch, sourceFormat,
                             RECT{0, 0, long(top.Width), long(top.Height)});
    if (sourceFormat != store->Format) {
        BYTE stored[16] = {};
        for (Rgba& p : image.Pixels) {
            Encode(store->Format, p, stored);
            p = Decode(store->Format, stored);
        }
    }
    return FilterLevels(*object, *store, 0, 1, std::move(image), filter);
}

} // namespace Kestrivane::Platform

// [SECTION] Normal maps -------------------------------------------------------------------------

HRESULT D3DXComputeNormalMap(IDirect3DTexture9* texture, IDirect3DTexture9* sourceTexture, const PALETTEENTRY*,
                             DWORD flags, DWORD channel, float amplitude)
{
    auto* destObject = dynamic_cast<Kestrivane::Platform::GpuObject*>(texture);
    auto* sourceObject = dynamic_cast<Kestrivane::Platform::GpuObject*>(sourceTexture);
    TextureStore* d = destObject ? destObject->GetStore() : nullptr;
    TextureStore* s = sourceObject ? sourceObject->GetStore() : nullptr;
    if (d == nullptr || s == nullptr || !d->CpuBacked || !s->CpuBacked || d->Type != D3DRTYPE_TEXTURE ||
        s->Type != D3DRTYPE_TEXTURE)
        return D3DERR_INVALIDCALL;
    if ((channel & (D3DX_CHANNEL_RED | D3DX_CHANNEL_GREEN | D3DX_CHANNEL_BLUE | D3DX_CHANNEL_ALPHA |
                    D3DX_CHANNEL_LUMINANCE)) == 0)
        return D3DERR_INVALIDCALL;
    const TextureLevel& sl = s->At(0, 0);
    TextureLevel& dl = d->At(0, 0);
    const BYTE* from = sourceObject->mpDevice->LevelBits(*s, 0, 0, LevelAccess_Read);
    if (from == nullptr)
        return D3DERR_INVALIDCALL;
    const Image source = DecodeRect(from, sl.Pitch, s->Format, RECT{0, 0, long(sl.Width), long(sl.Height)});
    // Height of one pixel: the mean of the chosen channels.
    std::vector<float> heights(source.Pixels.size());
    for (size_t i = 0; i < heights.size(); ++i) {
        const Rgba& p = source.Pixels[i];
        float sum = 0;
        int n = 0;
        if (channel & D3DX_CHANNEL_RED) sum += p.r, ++n;
        if (channel & D3DX_CHANNEL_GREEN) sum += p.g, ++n;
        if (channel & D3DX_CHANNEL_BLUE) sum += p.b, ++n;
        if (channel & D3DX_CHANNEL_ALPHA) sum += p.a, ++n;
        if (channel & D3DX_CHANNEL_LUMINANCE) sum += 0.2125f * p.r + 0.7154f * p.g + 0.0721f * p.b, ++n;
        heights[i] = sum / float(n);
    }
    const long w = long(source.Width), h = long(source.Height);
    // Neighbours at the edges wrap around, or stay inside with the mirror flags.
    auto height = [&](long x, long y) {
        if (x < 0 || x >= w)
            x = (flags & D3DX_NORMALMAP_MIRROR_U) ? std::clamp(x, 0L, w - 1) : (x + w) % w;
        if (y < 0 || y >= h)
            y = (flags & D3DX_NORMALMAP_MIRROR_V) ? std::clamp(y, 0L, h - 1) : (y + h) % h;
        return heights[size_t(y) * size_t(w) + size_t(x)];
    };
    const float sign = (flags & D3DX_NORMALMAP_INVERTSIGN) ? -1.0f : 1.0f;
    Image normals;
    normals.Width = source.Width;
    normals.Height = source.Height;
    normals.Pixels.resize(source.Pixels.size());
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            const float dx = (height(x + 1, y) - height(x - 1, y)) * 0.5f * amplitude;
            const float dy = (height(x, y + 1) - height(x, y - 1)) * 0.5f * amplitude;
            float nx = -dx * sign, ny = -dy * sign, nz = 1.0f;
            const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
            nx /= length;
            ny /= length;
            nz /= length;
            normals.At(UINT(x), UINT(y)) = Rgba{(nx + 1) * 0.5f, (ny + 1) * 0.5f, (nz + 1) * 0.5f, 1.0f};
        }
    const Image scaled = Resample(normals, dl.Width, dl.Height, D3DX_FILTER_LINEAR);
    BYTE* into = destObject->mpDevice->LevelBits(*d, 0, 0, LevelAccess_WriteAll);
    if (into == nullptr)
        return D3DERR_INVALIDCALL;
    const UINT bytes = GpuFormatBytes(d->Format);
    for (UINT y = 0; y < dl.Height; ++y)
        for (UINT x = 0; x < dl.Width; ++x)
            Encode(d->Format, scaled.At(x, y), into + size_t(y) * dl.Pitch + size_t(x) * bytes);
    d->MarkDirty(0, 0);
    return D3D_OK;
}

// [SECTION] Image files (DevIL) -----------------------------------------------------------------

namespace {

// Largest decoded image accepted: each edge at most D3DX_MAX_TEXTURE_SIZE.
struct DecodedFile {
    UINT Width = 0, Height = 0, Faces = 1, Mips = 1;
    D3DXIMAGE_FILEFORMAT FileFormat = D3DXIFF_BMP;
    std::vector<std::vector<BYTE>> FacePixels; // BGRA rows top first, one vector per face
};

D3DXIMAGE_FILEFORMAT FileFormatOf(ILenum type)
{
    switch (type) {
    case IL_JPG:
        return D3DXIFF_JPG;
    case IL_TGA:
        return D3DXIFF_TGA;
    case IL_PNG:
        return D3DXIFF_PNG;
    case IL_DDS:
        return D3DXIFF_DDS;
    default:
        return D3DXIFF_BMP;
    }
}

bool DecodeFile(const void* data, UINT size, DecodedFile& out, bool pixels)
{
    if (data == nullptr || size == 0)
        return false;
    ilInit();
    ILenum type = ilDetermineTypeL(data, size);
    // TGA files carry no signature, so DevIL may not recognise them: let its TGA reader check
    // the header fields instead.
    if (type == IL_TYPE_UNKNOWN)
        type = IL_TGA;
    if (!Kestrivane::Platform::CheckImageFileStructure(static_cast<const unsigned char*>(data), size, type))
        return false;
    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    ilEnable(IL_ORIGIN_SET);
    ilOriginFunc(IL_ORIGIN_UPPER_LEFT);
    bool ok = Kestrivane::Platform::LoadImageFile(type, static_cast<const unsigned char*>(data), size);
    if (ok) {
        const ILint width = ilGetInteger(IL_IMAGE_WIDTH), height = ilGetInteger(IL_IMAGE_HEIGHT);
        ok = width > 0 && height > 0 && width <= ILint(D3DX_MAX_TEXTURE_SIZE) && height <= ILint(D3DX_MAX_TEXTURE_SIZE);
        if (ok) {
            out.Width = UINT(width);
            out.Height = UINT(height);
            out.FileFormat = FileFormatOf(type);
            const ILint faces = ilGetInteger(IL_NUM_FACES); // extra faces beyond the first
            out.Faces = faces == 5 ? 6 : 1;
            out.Mips = UINT(std::max<ILint>(0, ilGetInteger(IL_NUM_MIPMAPS))) + 1;
        }
        for (UINT face = 0; ok && pixels && face < out.Faces; ++face) {
            ilBindImage(image);
            if (out.Faces > 1 && !ilActiveFace(face)) {
                ok = false;
                break;
            }
            if (ilGetInteger(IL_IMAGE_WIDTH) != ILint(out.Width) || ilGetInteger(IL_IMAGE_HEIGHT) != ILint(out.Height)) {
                ok = false;
                break;
            }
            std::vector<BYTE> bytes(size_t(out.Width) * out.Height * 4);
            ok = ilCopyPixels(0, 0, 0, out.Width, out.Height, 1, IL_BGRA, IL_UNSIGNED_BYTE, bytes.data()) != 0;
            out.FacePixels.push_back(std::move(bytes));
        }
    }
    ilBindImage(0);
    ilDeleteImages(1, &image);
    return ok;
}

} // namespace

HRESULT D3DXGetImageInfoFromFileInMemory(const void* data, UINT size, D3DXIMAGE_INFO* info)
{
    DecodedFile file;
    if (info == nullptr || !DecodeFile(data, size, file, false))
        return D3DERR_INVALIDCALL;
    info->Width = file.Width;
    info->Height = file.Height;
    info->Depth = 1;
    info->MipLevels = file.Mips;
    info->Format = D3DFMT_A8R8G8B8;
    info->ResourceType = file.Faces == 6 ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE;
    info->ImageFileFormat = file.FileFormat;
    return D3D_OK;
}

HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                          IDirect3DTexture9** texture)
{
    return D3DXCreateTextureFromFileInMemoryEx(device, data, size, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                               D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                               nullptr, texture);
}

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT size, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                            PALETTEENTRY*, IDirect3DTexture9** texture)
{
    if (device == nullptr || texture == nullptr)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    DecodedFile file;
    if (!DecodeFile(data, size, file, true))
        return D3DERR_INVALIDCALL;
    if (info) {
        info->Width = file.Width;
        info->Height = file.Height;
        info->Depth = 1;
        info->MipLevels = file.Mips;
        info->Format = D3DFMT_A8R8G8B8;
        info->ResourceType = D3DRTYPE_TEXTURE;
        info->ImageFileFormat = file.FileFormat;
    }
    if (width == 0 || width == D3DX_DEFAULT || width == D3DX_DEFAULT_NONPOW2 || width == D3DX_FROM_FILE)
        width = file.Width;
    if (height == 0 || height == D3DX_DEFAULT || height == D3DX_DEFAULT_NONPOW2 || height == D3DX_FROM_FILE)
        height = file.Height;
    if (format == D3DFMT_UNKNOWN || format == static_cast<D3DFORMAT>(D3DX_FROM_FILE))
        format = D3DFMT_A8R8G8B8;
    if (mipLevels == D3DX_FROM_FILE)
        mipLevels = 1;
    HRESULT hr = D3DXCreateTexture(device, width, height, mipLevels, usage, format, pool, texture);
    if (FAILED(hr))
        return hr;
    IDirect3DSurface9* surface = nullptr;
    (*texture)->GetSurfaceLevel(0, &surface);
    const RECT whole{0, 0, long(file.Width), long(file.Height)};
    hr = D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, file.FacePixels[0].data(), D3DFMT_A8R8G8B8,
                                   file.Width * 4, nullptr, &whole, filter, colorKey);
    surface->Release();
    if (SUCCEEDED(hr) && (*texture)->GetLevelCount() > 1)
        hr = D3DXFilterTexture(*texture, nullptr, 0, mipFilter);
    if (FAILED(hr)) {
        (*texture)->Release();
        *texture = nullptr;
    }
    return hr;
}

HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                              IDirect3DCubeTexture9** texture)
{
    if (device == nullptr || texture == nullptr)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    DecodedFile file;
    if (!DecodeFile(data, size, file, true) || file.Faces != 6 || file.Width != file.Height)
        return D3DERR_INVALIDCALL;
    HRESULT hr = device->CreateCubeTexture(file.Width, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture, nullptr);
    if (FAILED(hr))
        return hr;
    const RECT whole{0, 0, long(file.Width), long(file.Height)};
    for (UINT face = 0; face < 6 && SUCCEEDED(hr); ++face) {
        IDirect3DSurface9* surface = nullptr;
        (*texture)->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &surface);
        hr = D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, file.FacePixels[face].data(), D3DFMT_A8R8G8B8,
                                       file.Width * 4, nullptr, &whole, D3DX_FILTER_NONE, 0);
        surface->Release();
    }
    if (SUCCEEDED(hr))
        hr = D3DXFilterTexture(*texture, nullptr, 0, D3DX_DEFAULT);
    if (FAILED(hr)) {
        (*texture)->Release();
        *texture = nullptr;
    }
    return hr;
}

// [SECTION] Flexible vertex formats -----------------------------------------------------------

namespace {

UINT PositionBytes(DWORD fvf)
{
    switch (fvf & D3DFVF_POSITION_MASK) {
    case 0:
        return 0;
    case D3DFVF_XYZ:
        return 12;
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZW:
        return 16;
    case D3DFVF_XYZB1:
        return 16;
    case D3DFVF_XYZB2:
        return 20;
    case D3DFVF_XYZB3:
        return 24;
    case D3DFVF_XYZB4:
        return 28;
    case D3DFVF_XYZB5:
        return 32;
    default:
        return ~0u;
    }
}

UINT TexCoordCount(DWORD fvf, UINT set)
{
    switch ((fvf >> (set * 2 + 16)) & 3) {
    case D3DFVF_TEXTUREFORMAT1:
        return 1;
    case D3DFVF_TEXTUREFORMAT3:
        return 3;
    case D3DFVF_TEXTUREFORMAT4:
        return 4;
    default:
        return 2;
    }
}

} // namespace

UINT D3DXGetFVFVertexSize(DWORD fvf)
{
    const UINT position = PositionBytes(fvf);
    const UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (position == ~0u || sets > 8)
        return 0;
    UINT size = position;
    if (fvf & D3DFVF_NORMAL)
        size += 12;
    if (fvf & D3DFVF_PSIZE)
        size += 4;
    if (fvf & D3DFVF_DIFFUSE)
        size += 4;
    if (fvf & D3DFVF_SPECULAR)
        size += 4;
    for (UINT set = 0; set < sets; ++set)
        size += 4 * TexCoordCount(fvf, set);
    return size;
}

HRESULT D3DXDeclaratorFromFVF(DWORD fvf, D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE])
{
    if (declaration == nullptr || D3DXGetFVFVertexSize(fvf) == 0)
        return D3DERR_INVALIDCALL;
    unsigned n = 0;
    WORD offset = 0;
    auto add = [&](BYTE type, BYTE usage, BYTE index, WORD bytes) {
        declaration[n++] = D3DVERTEXELEMENT9{0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
        offset = WORD(offset + bytes);
    };
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    if (position == D3DFVF_XYZRHW)
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 16);
    else if (position == D3DFVF_XYZW)
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0, 16);
    else if (position != 0) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
        const UINT weights = position == D3DFVF_XYZ ? 0 : (position - D3DFVF_XYZB1) / 2 + 1;
        if (weights > 0)
            add(BYTE(D3DDECLTYPE_FLOAT1 + std::min(weights, 4u) - 1), D3DDECLUSAGE_BLENDWEIGHT, 0, WORD(4 * std::min(weights, 4u)));
        if (weights > 4)
            add(D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0, 4);
    }
    if (fvf & D3DFVF_NORMAL)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
    if (fvf & D3DFVF_PSIZE)
        add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, 4);
    if (fvf & D3DFVF_DIFFUSE)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
    if (fvf & D3DFVF_SPECULAR)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
    const UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    for (UINT set = 0; set < sets; ++set) {
        const UINT count = TexCoordCount(fvf, set);
        add(BYTE(D3DDECLTYPE_FLOAT1 + count - 1), D3DDECLUSAGE_TEXCOORD, BYTE(set), WORD(4 * count));
    }
    declaration[n] = D3DDECL_END();
    return D3D_OK;
}

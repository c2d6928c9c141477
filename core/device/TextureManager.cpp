#include "core/device/TextureManager.h"

#include "core/base/File.h"
#include "core/base/Log.h"
#include "core/base/MemStream.h"
#include "core/device/RenderDevice.h"
#include "platform/gpu/D3dxTexture.h"
#include "platform/gpu/ImageFileCheck.h"
#include "platform/os/NoFillAllocator.h"

#include <IL/il.h>
#include <IL/ilu.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Kestrivane::Core {

TextureManager::Cache* TextureManager::mpTextures = nullptr;
TextureManager::Cache* TextureManager::mpNormalTextures = nullptr;

bool TextureManager::Variant::operator==(const Variant& other) const
{
    return EqualsIgnoreCase(AlphaName.c_str(), other.AlphaName.c_str()) && Channel == other.Channel &&
           Amplitude == other.Amplitude && Format == other.Format && Pool == other.Pool &&
           MipLevels == other.MipLevels && Usage == other.Usage && Cube == other.Cube;
}

namespace {

IDirect3DDevice9* Device()
{
    RenderDevice* render = RenderDevice::GetInstance();
    return render ? render->GetDirect3DDevice() : nullptr;
}

// A file read into it overwrites every byte: no zero fill first.
using FileBytes = std::vector<unsigned char, Platform::NoFillAllocator<unsigned char>>;

// Reads the whole file; on failure reason says why (the system's text for a file that does not
// open).
bool ReadWholeFile(const char* name, FileBytes& bytes, std::string* reason = nullptr)
{
    File file;
    if (name == nullptr)
        return false;
    if (!file.Open(name, true)) {
        if (reason)
            *reason = File::GetLastFailure();
        return false;
    }
    const unsigned size = file.GetSize();
    if (size == 0) {
        if (reason)
            *reason = "the file is empty";
        return false;
    }
    bytes.resize(size);
    if (file.Read(bytes.data(), size) != size) {
        if (reason)
            *reason = "the file cannot be read to its end";
        return false;
    }
    return true;
}

const char* TypeName(int type)
{
    return type == IL_PNG ? "PNG" : type == IL_JPG ? "JPEG" : type == IL_TGA ? "TGA" : "image";
}

// The format whose signature the bytes begin with, when it is another than type: a TGA file has
// no signature of its own, so a PNG or JPEG picture saved under a ".tga" name would otherwise be
// read as a TGA header. Null when the bytes may be of type.
const char* OtherFormat(const FileBytes& b, int type)
{
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const bool isPng = b.size() >= 8 && std::memcmp(b.data(), png, 8) == 0;
    const bool isJpeg = b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
    if (isPng && type != IL_PNG)
        return "PNG";
    if (isJpeg && type != IL_JPG)
        return "JPEG";
    return nullptr;
}

// The pixel size that an image file's header gives, without decoding it; false when the header
// does not give one (DevIL then decides).
bool HeaderSize(const FileBytes& b, int type, unsigned& width, unsigned& height)
{
    auto be16 = [&](size_t at) { return unsigned(b[at]) << 8 | b[at + 1]; };
    auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
    if (type == IL_PNG) {
        static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        if (b.size() < 24 || std::memcmp(b.data(), signature, 8) != 0 || std::memcmp(b.data() + 12, "IHDR", 4) != 0)
            return false;
        width = be32(16);
        height = be32(20);
        return true;
    }
    if (type == IL_TGA) {
        if (b.size() < 18)
            return false;
        width = unsigned(b[12]) | unsigned(b[13]) << 8;
        height = unsigned(b[14]) | unsigned(b[15]) << 8;
        return true;
    }
    size_t at = 0;
    if (type == IL_JPG && Platform::FindJpegFrameHeader(b.data(), b.size(), at)) {
        height = be16(at + 5);
        width = be16(at + 7);
        return true;
    }
    return false;
}

// The largest edge the device takes, within the manager's own limit.
void SizeLimit(unsigned& width, unsigned& height)
{
    width = height = TextureManager::MaxImageSize;
    IDirect3DDevice9* device = Device();
    D3DCAPS9 caps{};
    if (device != nullptr && SUCCEEDED(device->GetDeviceCaps(&caps))) {
        if (caps.MaxTextureWidth != 0)
            width = std::min<unsigned>(width, caps.MaxTextureWidth);
        if (caps.MaxTextureHeight != 0)
            height = std::min<unsigned>(height, caps.MaxTextureHeight);
    }
}

// A decoded image: BGRA rows, top row first, or BGR rows where the caller takes them (a picture
// without alpha going straight into its texture). The pixels stay in DevIL's own image where it
// holds them in that layout (so a large picture is not held twice while it goes into its
// texture), else in a copy.
struct Pixels {
    unsigned Width = 0, Height = 0;
    Pixels() = default;
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;
    ~Pixels()
    {
        if (Image != 0)
            ilDeleteImages(1, &Image);
    }
    unsigned char* Bgra() { return Data != nullptr ? Data : Copy.data(); }
    const unsigned char* Bgra() const { return Data != nullptr ? Data : Copy.data(); }
    size_t Size() const { return size_t(Width) * Height * 4; }
    unsigned BytesPerPixel = 4; // 3: BGR rows (only where Decode was given takeBgr)

    ILuint Image = 0;              // DevIL's image holding Data, or 0
    unsigned char* Data = nullptr; // its pixels
    std::vector<unsigned char> Copy;
};

// RGBA to BGRA (and back) over count pixels of stride bytes in place.
void SwapRedBlue(unsigned char* pixels, size_t count, size_t stride = 4)
{
    for (size_t i = 0; i < count; ++i, pixels += stride) {
        const unsigned char red = pixels[0];
        pixels[0] = pixels[2];
        pixels[2] = red;
    }
}

// Reads and decodes an image file of the given DevIL type. With scaleWidth / scaleHeight the
// image is scaled to that size with the B-spline filter before its pixels are copied. On failure
// reason says why. A picture larger than the device takes is refused from its header, before it
// is decoded. With takeBgr a picture that DevIL decodes as 24-bit RGB stays 24-bit (red and blue
// swapped where it lies), since converting it to 32 bits would make a second, larger copy.
bool Decode(const char* name, int type, Pixels& out, std::string* reason = nullptr, unsigned scaleWidth = 0,
            unsigned scaleHeight = 0, unsigned* sourceWidth = nullptr, unsigned* sourceHeight = nullptr,
            bool takeBgr = false)
{
    FileBytes bytes;
    if (type == 0 || !ReadWholeFile(name, bytes, reason))
        return false;
    unsigned limitWidth = 0, limitHeight = 0;
    SizeLimit(limitWidth, limitHeight);
    auto tooLarge = [&](unsigned width, unsigned height) {
        if (width <= limitWidth && height <= limitHeight)
            return false;
        if (reason)
            *reason = std::to_string(width) + " x " + std::to_string(height) + " pixels, larger than the device's limit of " +
                      std::to_string(limitWidth) + " x " + std::to_string(limitHeight);
        return true;
    };
    if (const char* other = OtherFormat(bytes, type)) {
        if (reason)
            *reason = std::string("not a ") + TypeName(type) + " file: its bytes are a " + other + " picture";
        return false;
    }
    unsigned headerWidth = 0, headerHeight = 0;
    if (HeaderSize(bytes, type, headerWidth, headerHeight) && tooLarge(headerWidth, headerHeight))
        return false;
    // Damage that would make DevIL read past the end of the bytes is refused from the layout.
    if (!Platform::CheckImageFileStructure(bytes.data(), bytes.size(), unsigned(type), reason))
        return false;
    ilInit();
    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    ilEnable(IL_ORIGIN_SET);
    ilOriginFunc(IL_ORIGIN_UPPER_LEFT);
    // Kinds of file that DevIL misreads (colour maps and indices, some TGA layouts) are read or
    // expanded by the platform's own code, which names why a picture cannot be shown.
    std::string loadReason;
    bool ok = Platform::LoadImageFile(unsigned(type), bytes.data(), bytes.size(), &loadReason);
    FileBytes().swap(bytes); // DevIL holds the pixels now
    if (!ok && reason)
        *reason = loadReason.empty() ? std::string("not a decodable ") + TypeName(type) + " file" : loadReason;
    if (ok) {
        const ILint width = ilGetInteger(IL_IMAGE_WIDTH), height = ilGetInteger(IL_IMAGE_HEIGHT);
        // Sizes come from the file: check them before width * height * 4 is computed.
        ok = width > 0 && height > 0 && !tooLarge(unsigned(width), unsigned(height));
        if (ok && sourceWidth && sourceHeight) {
            *sourceWidth = unsigned(width);
            *sourceHeight = unsigned(height);
        }
        if (ok && scaleWidth != 0 && scaleHeight != 0 && (unsigned(width) != scaleWidth || unsigned(height) != scaleHeight)) {
            iluImageParameter(ILU_FILTER, ILU_SCALE_BSPLINE);
            ok = iluScale(scaleWidth, scaleHeight, 1) == IL_TRUE;
            if (!ok && reason)
                *reason = "it cannot be scaled";
        }
        if (ok) {
            out.Width = unsigned(ilGetInteger(IL_IMAGE_WIDTH));
            out.Height = unsigned(ilGetInteger(IL_IMAGE_HEIGHT));
            ok = out.Width > 0 && out.Height > 0 && !tooLarge(out.Width, out.Height);
        }
        if (ok) {
            // Converted in place and kept there: a converted copy beside the decoded image, and
            // the texture beside that, would hold the picture three times at once. DevIL's own
            // conversion makes a new buffer even between two four-byte layouts, so RGBA (what
            // the PNG and TGA decoders give for a picture with alpha) has its red and blue
            // swapped where it lies.
            const bool swapped = ilGetInteger(IL_IMAGE_FORMAT) == IL_RGBA &&
                                 ilGetInteger(IL_IMAGE_TYPE) == IL_UNSIGNED_BYTE &&
                                 ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL) == 4 && ilGetInteger(IL_IMAGE_DEPTH) == 1 &&
                                 ilGetInteger(IL_IMAGE_ORIGIN) == IL_ORIGIN_UPPER_LEFT && ilGetData() != nullptr &&
                                 size_t(ilGetInteger(IL_IMAGE_SIZE_OF_DATA)) == out.Size();
            const bool bgr = !swapped && takeBgr && ilGetInteger(IL_IMAGE_FORMAT) == IL_RGB &&
                             ilGetInteger(IL_IMAGE_TYPE) == IL_UNSIGNED_BYTE &&
                             ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL) == 3 && ilGetInteger(IL_IMAGE_DEPTH) == 1 &&
                             ilGetInteger(IL_IMAGE_ORIGIN) == IL_ORIGIN_UPPER_LEFT && ilGetData() != nullptr &&
                             size_t(ilGetInteger(IL_IMAGE_SIZE_OF_DATA)) == out.Size() / 4 * 3;
            if (swapped)
                SwapRedBlue(ilGetData(), out.Size() / 4);
            if (bgr) {
                SwapRedBlue(ilGetData(), out.Size() / 4, 3);
                out.BytesPerPixel = 3;
            }
            const bool converted = swapped || bgr || (ilConvertImage(IL_BGRA, IL_UNSIGNED_BYTE) == IL_TRUE &&
                                               ilGetInteger(IL_IMAGE_ORIGIN) == IL_ORIGIN_UPPER_LEFT &&
                                               ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL) == 4 && ilGetData() != nullptr &&
                                               size_t(ilGetInteger(IL_IMAGE_SIZE_OF_DATA)) == out.Size());
            if (converted) {
                out.Image = image;
                out.Data = ilGetData();
                image = 0;
            } else {
                out.Copy.resize(out.Size());
                ok = ilCopyPixels(0, 0, 0, out.Width, out.Height, 1, IL_BGRA, IL_UNSIGNED_BYTE, out.Copy.data()) != 0;
            }
            if (!ok && reason)
                *reason = std::string("not a decodable ") + TypeName(type) + " file";
        }
    }
    ilBindImage(0);
    if (image != 0)
        ilDeleteImages(1, &image);
    return ok;
}

bool LoadLevelZero(IDirect3DTexture9* texture, const Pixels& pixels, D3DFORMAT sourceFormat, unsigned filter)
{
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(texture->GetSurfaceLevel(0, &surface)))
        return false;
    const RECT whole{0, 0, long(pixels.Width), long(pixels.Height)};
    const bool bgr = pixels.BytesPerPixel == 3;
    const HRESULT hr = D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, pixels.Bgra(), bgr ? D3DFMT_R8G8B8 : sourceFormat,
                                                 pixels.Width * pixels.BytesPerPixel, nullptr, &whole, filter, 0);
    surface->Release();
    return SUCCEEDED(hr);
}

// The levels below level 0, made from the decoded pixels that level 0 was loaded from: level 0
// itself went to the device without a copy, and would have to be read back.
bool FilterLevels(IDirect3DTexture9* texture, const Pixels& pixels, D3DFORMAT sourceFormat, unsigned mipFilter)
{
    const bool bgr = pixels.BytesPerPixel == 3;
    if (SUCCEEDED(Platform::GpuFilterTextureFromPixels(texture, pixels.Bgra(), bgr ? D3DFMT_R8G8B8 : sourceFormat,
                                                       pixels.Width * pixels.BytesPerPixel, pixels.Width, pixels.Height,
                                                       mipFilter)))
        return true;
    return SUCCEEDED(D3DXFilterTexture(texture, nullptr, D3DX_DEFAULT, mipFilter));
}

} // namespace

int TextureManager::GetTextureType(const char* name)
{
    if (name == nullptr)
        return 0;
    // The extension as _splitpath takes it: from the last '.' after the last path separator.
    const char* slash = std::strrchr(name, '/');
    const char* backslash = std::strrchr(name, '\\');
    const char* base = slash > backslash ? slash : backslash;
    const char* dot = std::strrchr(base ? base : name, '.');
    if (dot == nullptr)
        return 0;
    if (EqualsIgnoreCase(dot, ".jpg"))
        return IL_JPG;
    if (EqualsIgnoreCase(dot, ".tga"))
        return IL_TGA;
    if (EqualsIgnoreCase(dot, ".png"))
        return IL_PNG;
    return 0;
}

IDirect3DBaseTexture9* TextureManager::FindVariant(Cache* cache, const char* name, const Variant& key)
{
    if (cache == nullptr || name == nullptr)
        return nullptr;
    for (const auto& [entryName, entry] : *cache)
        if (EqualsIgnoreCase(entryName.c_str(), name) && entry.Key == key)
            return entry.Texture;
    return nullptr;
}

void TextureManager::Insert(Cache*& cache, const char* name, const Variant& key, IDirect3DBaseTexture9* texture)
{
    if (cache == nullptr)
        cache = new Cache;
    cache->emplace(String(name), Entry{key, texture});
}

void TextureManager::CopyAlphaToTexture(unsigned char* colorPixels, const unsigned char* alphaPixels, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char* a = alphaPixels + size_t(i) * 4; // B, G, R, A
        const float value = (a[2] / 255.0f + a[1] / 255.0f + a[0] / 255.0f) * 0.34f;
        unsigned char alpha;
        if (value >= 1.0f)
            alpha = 255;
        else if (value <= 0.0f)
            alpha = 0;
        else
            alpha = (unsigned char)(value * 255.0f + 0.5f);
        colorPixels[size_t(i) * 4 + 3] = alpha;
    }
}

IDirect3DTexture9* TextureManager::CreateTexture(unsigned width, unsigned height, D3DFORMAT format, D3DPOOL pool,
                                                 unsigned mipLevels, unsigned usage)
{
    IDirect3DDevice9* device = Device();
    IDirect3DTexture9* texture = nullptr;
    if (device == nullptr || FAILED(D3DXCreateTexture(device, width, height, mipLevels, usage, format, pool, &texture)))
        return nullptr;
    return texture;
}

IDirect3DTexture9* TextureManager::LoadTexture(const char* name, const char* alphaName, D3DFORMAT format, D3DPOOL pool,
                                               unsigned filter, unsigned mipLevels, unsigned mipFilter, unsigned usage)
{
    if (name == nullptr)
        return nullptr;
    // A named alpha image makes the pixels load with their alpha channel; only an image of a
    // known type replaces that alpha by its brightness. Otherwise the colour image keeps its own.
    const bool alphaGiven = alphaName != nullptr && alphaName[0] != '\0';
    const bool withAlpha = alphaGiven && GetTextureType(alphaName) != 0;
    Variant key;
    key.AlphaName = alphaGiven ? alphaName : "";
    key.Format = format;
    key.Pool = pool;
    key.MipLevels = mipLevels;
    key.Usage = usage;
    if (IDirect3DBaseTexture9* cached = FindVariant(mpTextures, name, key)) {
        cached->AddRef();
        return static_cast<IDirect3DTexture9*>(cached);
    }
    const int type = GetTextureType(name);
    if (type == 0)
        return nullptr;
    Pixels color;
    std::string reason;
    // The alpha image's brightness is copied into 32-bit pixels; without one, 24-bit ones go
    // into the texture as they are.
    if (!Decode(name, type, color, &reason, 0, 0, nullptr, nullptr, !withAlpha)) {
        Log::Output("Unable to load texture '%s': %s\n", name, reason.c_str());
        return nullptr;
    }
    IDirect3DTexture9* texture = CreateTexture(color.Width, color.Height, format, pool, mipLevels, usage);
    if (texture == nullptr) {
        Log::Output("Unable to load texture '%s': the device cannot create a %u x %u texture\n", name, color.Width,
                    color.Height);
        return nullptr;
    }
    if (withAlpha) {
        Pixels alpha;
        unsigned alphaWidth = 0, alphaHeight = 0;
        if (!Decode(alphaName, GetTextureType(alphaName), alpha, &reason, color.Width, color.Height, &alphaWidth,
                    &alphaHeight) ||
            alpha.Width != color.Width || alpha.Height != color.Height) {
            Log::Output("Unable to load texture '%s': its alpha image '%s' does not load: %s\n", name, alphaName,
                        reason.c_str());
            texture->Release();
            return nullptr;
        }
        if (alphaWidth != color.Width || alphaHeight != color.Height)
            Log::Output("Alpha image '%s' is %u x %u, scaled to the %u x %u of '%s'\n", alphaName, alphaWidth,
                        alphaHeight, color.Width, color.Height, name);
        CopyAlphaToTexture(color.Bgra(), alpha.Bgra(), color.Width * color.Height);
    }
    const D3DFORMAT sourceFormat = alphaGiven ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    if (!LoadLevelZero(texture, color, sourceFormat, filter) ||
        (mipLevels != 1 && !FilterLevels(texture, color, sourceFormat, mipFilter))) {
        Log::Output("Unable to load texture '%s': its pixels do not go into the texture\n", name);
        texture->Release();
        return nullptr;
    }
    Insert(mpTextures, name, key, texture);
    texture->AddRef();
    Log::Output("Texture '%s' loaded\n", name);
    return texture;
}

IDirect3DTexture9* TextureManager::LoadNormalMap(unsigned channel, float amplitude, const char* name, D3DFORMAT format,
                                                 D3DPOOL pool, unsigned filter, unsigned mipLevels, unsigned mipFilter,
                                                 unsigned usage)
{
    if (name == nullptr)
        return nullptr;
    Variant key;
    key.Channel = channel;
    key.Amplitude = amplitude;
    key.Format = format;
    key.Pool = pool;
    key.MipLevels = mipLevels;
    key.Usage = usage;
    if (IDirect3DBaseTexture9* cached = FindVariant(mpNormalTextures, name, key)) {
        cached->AddRef();
        return static_cast<IDirect3DTexture9*>(cached);
    }
    // As for a colour image: a type that cannot load gives no line.
    const int type = GetTextureType(name);
    if (type == 0)
        return nullptr;
    Pixels height;
    std::string reason;
    if (!Decode(name, type, height, &reason)) {
        // Logged as a colour image is: a bump map that is not there is a texture that is not there.
        Log::Output("Unable to load texture '%s': %s\n", name, reason.c_str());
        return nullptr;
    }
    IDirect3DTexture9* scratch = CreateTexture(height.Width, height.Height, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, 1, 0);
    IDirect3DTexture9* normals = scratch ? CreateTexture(height.Width, height.Height, format, pool, 1, usage) : nullptr;
    IDirect3DTexture9* result = normals ? CreateTexture(height.Width, height.Height, format, pool, mipLevels, usage) : nullptr;
    bool ok = result != nullptr && LoadLevelZero(scratch, height, D3DFMT_A8R8G8B8, filter) &&
              SUCCEEDED(D3DXComputeNormalMap(normals, scratch, nullptr, 0, channel, amplitude));
    if (ok) {
        IDirect3DSurface9* from = nullptr;
        IDirect3DSurface9* to = nullptr;
        normals->GetSurfaceLevel(0, &from);
        result->GetSurfaceLevel(0, &to);
        ok = from && to && SUCCEEDED(D3DXLoadSurfaceFromSurface(to, nullptr, nullptr, from, nullptr, nullptr, D3DX_DEFAULT, 0));
        if (from)
            from->Release();
        if (to)
            to->Release();
    }
    if (ok && mipLevels != 1)
        ok = SUCCEEDED(D3DXFilterTexture(result, nullptr, D3DX_DEFAULT, mipFilter));
    if (scratch)
        scratch->Release();
    if (normals)
        normals->Release();
    if (!ok) {
        if (result)
            result->Release();
        return nullptr;
    }
    Insert(mpNormalTextures, name, key, result);
    result->AddRef();
    return result;
}

IDirect3DCubeTexture9* TextureManager::LoadCubeTexture(const char* name)
{
    if (name == nullptr)
        return nullptr;
    Variant key;
    key.Cube = true;
    if (IDirect3DBaseTexture9* cached = FindVariant(mpTextures, name, key)) {
        cached->AddRef();
        return static_cast<IDirect3DCubeTexture9*>(cached);
    }
    FileBytes bytes;
    IDirect3DDevice9* device = Device();
    if (device == nullptr || !ReadWholeFile(name, bytes))
        return nullptr;
    IDirect3DCubeTexture9* texture = nullptr;
    if (FAILED(D3DXCreateCubeTextureFromFileInMemory(device, bytes.data(), UINT(bytes.size()), &texture)))
        return nullptr;
    Insert(mpTextures, name, key, texture);
    texture->AddRef();
    return texture;
}

Stream* TextureManager::LoadTextureToMemory(const char* name, unsigned* width, unsigned* height)
{
    Pixels pixels;
    if (!Decode(name, GetTextureType(name), pixels))
        return nullptr;
    const unsigned size = unsigned(pixels.Size());
    auto* data = new char[size];
    std::memcpy(data, pixels.Bgra(), size);
    auto* stream = new MemStream;
    stream->Create(data, size, MemStreamOptions_OwnsBuffer);
    if (width)
        *width = pixels.Width;
    if (height)
        *height = pixels.Height;
    return stream;
}

bool TextureManager::ReadImageSize(const char* name, unsigned* width, unsigned* height)
{
    const int type = GetTextureType(name);
    FileBytes bytes;
    unsigned w = 0, h = 0;
    if (type != 0 && ReadWholeFile(name, bytes) && HeaderSize(bytes, type, w, h) && w > 0 && h > 0) {
        if (width)
            *width = w;
        if (height)
            *height = h;
        return true;
    }
    // A header that does not say: the decoder does.
    std::unique_ptr<Stream> pixels(LoadTextureToMemory(name, width, height));
    return pixels != nullptr;
}

IDirect3DBaseTexture9* TextureManager::FindTexture(const char* name)
{
    if (mpTextures == nullptr || name == nullptr)
        return nullptr;
    for (const auto& [entryName, entry] : *mpTextures)
        if (EqualsIgnoreCase(entryName.c_str(), name))
            return entry.Texture;
    return nullptr;
}

IDirect3DBaseTexture9* TextureManager::FindNormalTexture(const char* name)
{
    if (mpNormalTextures == nullptr || name == nullptr)
        return nullptr;
    for (const auto& [entryName, entry] : *mpNormalTextures)
        if (EqualsIgnoreCase(entryName.c_str(), name))
            return entry.Texture;
    return nullptr;
}

unsigned TextureManager::GetTextureCount()
{
    return mpTextures ? unsigned(mpTextures->size()) : 0;
}

unsigned TextureManager::GetNormalTextureCount()
{
    return mpNormalTextures ? unsigned(mpNormalTextures->size()) : 0;
}

IDirect3DBaseTexture9* TextureManager::GetTexture(unsigned index)
{
    if (index >= GetTextureCount())
        return nullptr;
    auto it = mpTextures->begin();
    std::advance(it, index);
    return it->second.Texture;
}

IDirect3DBaseTexture9* TextureManager::GetNormalTexture(unsigned index)
{
    if (index >= GetNormalTextureCount())
        return nullptr;
    auto it = mpNormalTextures->begin();
    std::advance(it, index);
    return it->second.Texture;
}

void TextureManager::ReleaseAllTextures()
{
    for (Cache** cache : {&mpTextures, &mpNormalTextures}) {
        if (*cache == nullptr)
            continue;
        for (auto& [name, entry] : **cache)
            entry.Texture->Release();
        delete *cache;
        *cache = nullptr;
    }
}

} // namespace Kestrivane::Core

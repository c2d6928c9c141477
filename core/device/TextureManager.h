// The texture manager: loads every image texture of the system (plain textures, optionally with
// alpha from a second image, normal maps from height images, cube textures, raw pixels) through
// File (so from the installed archive when there is one) and DevIL, and shares what it loaded.
//
// Cache keys hold everything that makes two textures differ: the file name compared ignoring
// case, the alpha file, format, pool, mip levels, usage, and plain versus cube (normal maps: the
// channel and amplitude instead of the alpha file). One file used two ways gives two objects.
// Each cache entry holds one reference; every texture handed out carries one more, which the
// caller releases. Main thread only.
#pragma once

#include "core/base/String.h"
#include "platform/gpu/D3d9.h"

#include <map>

namespace Kestrivane::Core {

class Stream;

class TextureManager {
public:
    // A texture from an image file (".jpg", ".tga", ".png"), with the brightness of alphaName (if
    // given and of a known type) as its alpha. Null on failure, with "Unable to load texture '%s': "
    // and the reason when the file (or its alpha image) cannot be read or decoded or is larger
    // than the device takes (refused from its header, before decoding); "Texture '%s' loaded\n"
    // on success.
    static IDirect3DTexture9* LoadTexture(const char* name, const char* alphaName, D3DFORMAT format, D3DPOOL pool,
                                          unsigned filter, unsigned mipLevels, unsigned mipFilter, unsigned usage);
    // A normal map computed from a height image. Null on failure: a height image that cannot be
    // read or decoded is logged as LoadTexture logs it ("Unable to load texture '%s': " and the
    // reason); a name of no known type, or a texture that cannot be made or computed, gives no
    // line. Success logs nothing.
    static IDirect3DTexture9* LoadNormalMap(unsigned channel, float amplitude, const char* name, D3DFORMAT format,
                                            D3DPOOL pool, unsigned filter, unsigned mipLevels, unsigned mipFilter,
                                            unsigned usage);
    // A cube texture from a DDS cube map (size and levels from the file, managed pool). No log line.
    static IDirect3DCubeTexture9* LoadCubeTexture(const char* name);
    // The decoded image as width * height * 4 BGRA bytes in a new stream that the caller deletes;
    // width and height through the pointers that are not null. Not cached.
    static Stream* LoadTextureToMemory(const char* name, unsigned* width, unsigned* height);
    // The pixel size of an image file, as LoadTextureToMemory gives it, read from the file's
    // header without decoding the picture where the header tells (PNG, TGA, JPEG). False when the
    // file does not load.
    static bool ReadImageSize(const char* name, unsigned* width, unsigned* height);
    static IDirect3DTexture9* CreateTexture(unsigned width, unsigned height, D3DFORMAT format, D3DPOOL pool,
                                            unsigned mipLevels, unsigned usage);
    // The first cached texture (in key order) whose file name equals name ignoring case; no
    // reference is added.
    static IDirect3DBaseTexture9* FindTexture(const char* name);
    static IDirect3DBaseTexture9* FindNormalTexture(const char* name);
    static unsigned GetTextureCount();
    static unsigned GetNormalTextureCount();
    static IDirect3DBaseTexture9* GetTexture(unsigned index);
    static IDirect3DBaseTexture9* GetNormalTexture(unsigned index);
    // Releases the cache's reference of every texture and empties both caches.
    static void ReleaseAllTextures();
    // The DevIL image type by the name's extension (".jpg", ".tga", ".png", ignoring case); 0 for
    // any other name, which no load takes.
    static int GetTextureType(const char* name);

    // Largest image edge accepted from a file: bigger images are refused before any size is
    // computed from them.
    static constexpr unsigned MaxImageSize = 8192;

    // What besides the name tells cached textures apart.
    struct Variant {
        String AlphaName;       // plain textures: the alpha file ("" for none)
        unsigned Channel = 0;   // normal maps
        float Amplitude = 0;    // normal maps
        D3DFORMAT Format = D3DFMT_UNKNOWN;
        D3DPOOL Pool = D3DPOOL_MANAGED;
        unsigned MipLevels = 0;
        unsigned Usage = 0;
        bool Cube = false;
        bool operator==(const Variant& other) const;
    };

private:
    struct Entry {
        Variant Key;
        IDirect3DBaseTexture9* Texture = nullptr;
    };
    using Cache = std::multimap<String, Entry>;
    static IDirect3DBaseTexture9* FindVariant(Cache* cache, const char* name, const Variant& key);
    static void Insert(Cache*& cache, const char* name, const Variant& key, IDirect3DBaseTexture9* texture);
    // Replaces the alpha of the colour pixels by the brightness of the alpha pixels:
    // a = (r/255 + g/255 + b/255) * 0.34, clamped to 0 ... 1, stored as a * 255 + 0.5.
    static void CopyAlphaToTexture(unsigned char* colorPixels, const unsigned char* alphaPixels, unsigned count);

    // Caches keyed by the file name as first loaded, in String order. Null while empty.
    static Cache* mpTextures;
    static Cache* mpNormalTextures;

    friend class TextureManagerTestAccess;
};

} // namespace Kestrivane::Core

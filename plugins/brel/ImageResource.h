// Images and render-target screens: the data that image resources hand to effects, and the two
// resources that make it ("brel.loadimage" from files, "brel.createscreen" as a render target).
#pragma once

#include "core/application/Resource.h"
#include "core/base/String.h"
#include "platform/gpu/D3d9.h"
#include "plugins/brel/BrelExport.h"

namespace Kestrivane::BrelFx {

// A texture with its size; for a render target also its level-0 surface and a depth surface.
// Holds one reference to each object it has and releases them when deleted (render-target
// surface, depth surface, then texture). Effects read it and never keep it beyond a frame: a
// screen makes a new one after every device reset.
class BREL_EXPORT ImageResource {
public:
    // An imported image: takes over the caller's texture reference.
    ImageResource(IDirect3DTexture9* texture, unsigned width, unsigned height);
    // A render target: takes over the texture and depth references and fetches the texture's
    // level-0 surface as the render-target surface.
    ImageResource(IDirect3DTexture9* texture, IDirect3DSurface9* depth, unsigned width, unsigned height);
    ~ImageResource();
    ImageResource(const ImageResource&) = delete;
    ImageResource& operator=(const ImageResource&) = delete;

    IDirect3DTexture9* GetTexture() const { return mpTexture; }
    // Null for an imported image.
    IDirect3DSurface9* GetRenderTargetSurface() const { return mpRenderTarget; }
    IDirect3DSurface9* GetDepthSurface() const { return mpDepth; }
    // Pixels of the source image (an imported image) or of the texture's level 0 (a screen).
    unsigned GetWidth() const { return mWidth; }
    unsigned GetHeight() const { return mHeight; }

private:
    IDirect3DTexture9* mpTexture;
    IDirect3DSurface9* mpRenderTarget = nullptr;
    IDirect3DSurface9* mpDepth = nullptr;
    unsigned mWidth;
    unsigned mHeight;
};

// "brel.loadimage": an image file ("filename") as a managed texture, optionally with the
// brightness of a second image ("alphafilename") as its alpha. "quality" 0 asks for compressed
// formats (DXT2, DXT5 with alpha), otherwise 32-bit ones; "nummipmaps" levels.
class LoadImage : public Core::Resource {
public:
    LoadImage();
    ~LoadImage() override;

    const char* GetDesc() override;
    const char* GetResourceType() override;
    // The ImageResource, or null before a successful Import.
    void* GetResourceData() override;
    // False when the texture does not load (the texture manager logs why).
    bool Import() override;

private:
    Core::String mFileName;
    Core::String mAlphaFileName;
    int mQuality = 0;
    int mMipLevels = 1;
    ImageResource* mpData = nullptr;
};

// "brel.createscreen": an A8R8G8B8 render-target texture of "width" x "height" with "nummipmaps"
// levels (more than one: the lower levels are generated from level 0) and a D24S8 depth surface
// of the texture's actual size. Default-pool objects: released on device loss, made anew after
// the reset.
class BREL_EXPORT CreateScreen : public Core::Resource {
public:
    CreateScreen();
    ~CreateScreen() override;

    const char* GetDesc() override;
    const char* GetResourceType() override;
    void* GetResourceData() override;
    bool Import() override;
    void OnLostDeviceBegin() override;
    // False when the texture or the depth surface cannot be made.
    bool OnLostDeviceEnd() override;

private:
    int mWidth = 256;
    int mHeight = 256;
    int mMipLevels = 1;
    ImageResource* mpData = nullptr;
};

} // namespace Kestrivane::BrelFx

/*
 * Builds ImageResource objects, the texture holders that image resources hand to effects, and the
 * two resources that make them. LoadImage::Import first drops any earlier image. It then picks a
 * texture format from the alpha file and "quality", loads a managed texture through the texture
 * manager, and wraps it with the source image's size. CreateScreen builds its render-target
 * texture and depth surface in OnLostDeviceEnd. Its Import runs OnLostDeviceBegin and then that
 * same call, which also rebuilds the objects after a device reset. Each ImageResource releases the
 * references it was given when deleted.
 */
#include "plugins/brel/ImageResource.h"

#include "core/base/Log.h"
#include "core/base/Stream.h"
#include "core/device/RenderDevice.h"
#include "core/device/TextureManager.h"
#include "platform/gpu/D3dxTexture.h"

namespace Kestrivane::BrelFx {

using Core::PropertyType_Int;
using Core::PropertyType_String;

ImageResource::ImageResource(IDirect3DTexture9* texture, unsigned width, unsigned height)
    : mpTexture(texture), mWidth(width), mHeight(height)
{
}

ImageResource::ImageResource(IDirect3DTexture9* texture, IDirect3DSurface9* depth, unsigned width, unsigned height)
    : mpTexture(texture), mpDepth(depth), mWidth(width), mHeight(height)
{
    // GetSurfaceLevel adds a reference, which mpRenderTarget holds until the destructor. On
    // failure the pointer is put back to null, so the destructor skips it.
    if (mpTexture != nullptr && FAILED(mpTexture->GetSurfaceLevel(0, &mpRenderTarget)))
        mpRenderTarget = nullptr;
}

ImageResource::~ImageResource()
{
    // The surface goes before the texture it belongs to.
    if (mpRenderTarget)
        mpRenderTarget->Release();
    if (mpDepth)
        mpDepth->Release();
    if (mpTexture)
        mpTexture->Release();
}

// LoadImage --------------------------------------------------------------------------------------

namespace {

// One log line when name (not empty) has an extension that no texture load takes (the texture
// manager fails such names without a word); false then.
bool CheckImageFileType(const char* name)
{
    // Null or empty names pass here; Import reports a missing file name on its own.
    if (name == nullptr || name[0] == '\0' || Core::TextureManager::GetTextureType(name) != 0)
        return true;
    Core::Log::Output("Unable to load image '%s': only .jpg, .png and .tga files are read\n", name);
    return false;
}

} // namespace

LoadImage::LoadImage()
{
    AddProperty("filename", "", PropertyType_String, &mFileName, "");
    AddProperty("alphafilename", "", PropertyType_String, &mAlphaFileName, "");
    AddProperty("quality", "0", PropertyType_Int, &mQuality, "");
    AddProperty("nummipmaps", "1", PropertyType_Int, &mMipLevels, "");
}

LoadImage::~LoadImage()
{
    delete mpData;
}

const char* LoadImage::GetDesc()
{
    return "Import Image";
}

const char* LoadImage::GetResourceType()
{
    return "brel.image";
}

void* LoadImage::GetResourceData()
{
    return mpData;
}

bool LoadImage::Import()
{
    // Freeing the old image first means a failed load leaves GetResourceData null rather than
    // returning the previous image.
    delete mpData;
    mpData = nullptr;

    CheckImageFileType(mFileName);
    if (!mAlphaFileName.IsNull() && Core::TextureManager::GetTextureType(mAlphaFileName) == 0)
        Core::Log::Output("Alpha image '%s' is not read (only .jpg, .png and .tga files are): the image keeps its own "
                          "alpha\n",
                          mAlphaFileName.c_str());
    if (mFileName.IsNull())
        Core::Log::Output("Unable to load image: the resource names no file\n");

    // Example: with an alpha file, quality 0 gives DXT5 and quality 1 gives A8R8G8B8. Without one,
    // quality 1 gives X8R8G8B8.
    const bool alpha = !mAlphaFileName.IsNull();
    D3DFORMAT format;
    if (alpha)
        format = mQuality != 0 ? D3DFMT_A8R8G8B8 : D3DFMT_DXT5;
    else
        format = mQuality != 0 ? D3DFMT_X8R8G8B8 : D3DFMT_DXT2;
    // A managed-pool texture is kept across device resets, so LoadImage has no lost-device
    // handling.
    IDirect3DTexture9* texture =
        Core::TextureManager::LoadTexture(mFileName, alpha ? static_cast<const char*>(mAlphaFileName) : nullptr, format,
                                          D3DPOOL_MANAGED, D3DX_DEFAULT, static_cast<unsigned>(mMipLevels),
                                          D3DX_DEFAULT, 0);
    if (texture == nullptr)
        return false;

    // The size of the source image, not of the texture (which the device may have rounded).
    // The header gives it; the picture is not decoded a second time.
    unsigned width = 0, height = 0;
    Core::TextureManager::ReadImageSize(mFileName, &width, &height);
    // The ImageResource takes over the texture reference returned by LoadTexture.
    mpData = new ImageResource(texture, width, height);
    return true;
}

// CreateScreen -----------------------------------------------------------------------------------

CreateScreen::CreateScreen()
{
    AddProperty("width", "256", PropertyType_Int, &mWidth, "");
    AddProperty("height", "256", PropertyType_Int, &mHeight, "");
    AddProperty("nummipmaps", "1", PropertyType_Int, &mMipLevels, "");
}

CreateScreen::~CreateScreen()
{
    delete mpData;
}

const char* CreateScreen::GetDesc()
{
    return "Create Screen";
}

const char* CreateScreen::GetResourceType()
{
    return "brel.screen";
}

void* CreateScreen::GetResourceData()
{
    return mpData;
}

bool CreateScreen::Import()
{
    // Import goes through the same release-then-create path that a device reset uses.
    OnLostDeviceBegin();
    if (!OnLostDeviceEnd())
        return false;
    // mpData is non-null here because OnLostDeviceEnd has just succeeded, so the log can report
    // the size the device actually made.
    if (mWidth == 0 || mHeight == 0)
        Core::Log::Output("Screen %d x %d: an edge of 0 is made 1 pixel, so the screen is %u x %u\n", int(mWidth),
                          int(mHeight), mpData->GetWidth(), mpData->GetHeight());
    return true;
}

void CreateScreen::OnLostDeviceBegin()
{
    delete mpData;
    mpData = nullptr;
}

bool CreateScreen::OnLostDeviceEnd()
{
    // Freeing again here keeps a call without a preceding OnLostDeviceBegin from leaking the old
    // screen.
    delete mpData;
    mpData = nullptr;
    Core::RenderDevice* renderDevice = Core::RenderDevice::GetInstance();
    IDirect3DDevice9* device = renderDevice != nullptr ? renderDevice->GetDirect3DDevice() : nullptr;
    if (device == nullptr)
        return false;

    D3DCAPS9 caps{};
    // The limit check runs only when the caps query succeeds with a non-zero width. Otherwise
    // texture creation alone decides.
    const bool capsKnown = SUCCEEDED(device->GetDeviceCaps(&caps)) && caps.MaxTextureWidth != 0;
    // Negative edges are rejected here, since the UINT casts below would turn them into huge
    // sizes. Example: with a maximum of 4096, a width of 5000 is logged and fails.
    if (capsKnown && (mWidth < 0 || mHeight < 0 || unsigned(mWidth) > caps.MaxTextureWidth ||
                      unsigned(mHeight) > caps.MaxTextureHeight)) {
        Core::Log::Output("Unable to create screen %d x %d: the device takes screens of up to %u x %u\n", mWidth,
                          mHeight, unsigned(caps.MaxTextureWidth), unsigned(caps.MaxTextureHeight));
        return false;
    }
    DWORD usage = D3DUSAGE_RENDERTARGET;
    // Any count other than 1, including 0, asks for generated mip levels.
    if (mMipLevels != 1)
        usage |= D3DUSAGE_AUTOGENMIPMAP;
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(D3DXCreateTexture(device, static_cast<UINT>(mWidth), static_cast<UINT>(mHeight),
                                 static_cast<UINT>(mMipLevels), usage, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture)) ||
        texture == nullptr)
        return false;
    // The levels below the first are rebuilt from it whenever it changes; a linear filter keeps
    // them smooth.
    if (mMipLevels > 1)
        texture->SetAutoGenFilterType(D3DTEXF_LINEAR);

    IDirect3DSurface9* surface = nullptr;
    D3DSURFACE_DESC desc;
    // Level 0 is read only for its actual size, which may differ from the requested one. The
    // surface reference is released as soon as its description is taken.
    if (FAILED(texture->GetSurfaceLevel(0, &surface)) || surface == nullptr) {
        texture->Release();
        return false;
    }
    const bool described = SUCCEEDED(surface->GetDesc(&desc));
    surface->Release();
    IDirect3DSurface9* depth = nullptr;
    // The depth surface takes level 0's size so that it matches the render target. If it cannot be
    // made, the texture is released so that nothing is kept.
    if (!described ||
        FAILED(device->CreateDepthStencilSurface(desc.Width, desc.Height, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                 &depth, nullptr)) ||
        depth == nullptr) {
        texture->Release();
        return false;
    }
    // The ImageResource takes over the texture and depth references and fetches its own level-0
    // surface.
    mpData = new ImageResource(texture, depth, desc.Width, desc.Height);
    return true;
}

} // namespace Kestrivane::BrelFx

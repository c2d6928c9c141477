// Procedural textures: a texture shader drawn over each level (face, slice) of a texture.
//
// Each level is drawn into a render-target texture of its size with the function as the pixel
// shader on the fixed-function vertex path: one screen quad (XYZRHW) whose texture coordinate
// set 0 runs over the texel centres' positions (u, v, and w or the cube direction) and set 1
// holds the texel size. The picture is read back and written into the level. The states the
// fill touches are saved before and set back after.
#include "platform/gpu/D3dxTexture.h"
#include "platform/gpu/effect/EffectInternal.h"

#include <cstring>
#include <vector>

using namespace Kestrivane::Platform::Effect;

namespace {

// A screen vertex: position (pixels), 1/w, coordinate set 0 (three floats), set 1 (two floats).
struct FillVertex {
    float x, y, z, rhw;
    float p0, p1, p2;
    float s0, s1;
};
constexpr DWORD FillFvf = D3DFVF_XYZRHW | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(0) | D3DFVF_TEXCOORDSIZE2(1);

// The render states a fill changes (and restores).
const D3DRENDERSTATETYPE FillStates[] = {
    D3DRS_ZENABLE,          D3DRS_ZWRITEENABLE,      D3DRS_ALPHABLENDENABLE, D3DRS_ALPHATESTENABLE,
    D3DRS_CULLMODE,         D3DRS_FOGENABLE,         D3DRS_STENCILENABLE,    D3DRS_COLORWRITEENABLE,
    D3DRS_SCISSORTESTENABLE, D3DRS_LIGHTING,         D3DRS_FILLMODE,         D3DRS_CLIPPLANEENABLE,
};
const DWORD FillValues[] = {
    D3DZB_FALSE, FALSE, FALSE, FALSE, D3DCULL_NONE, FALSE, FALSE, 0xF, FALSE, FALSE, D3DFILL_SOLID, 0,
};
static_assert(sizeof(FillStates) / sizeof(FillStates[0]) == sizeof(FillValues) / sizeof(FillValues[0]),
              "one value per fill state");

// The device state around a fill.
class FillScope {
public:
    explicit FillScope(IDirect3DDevice9* device) : mDevice(device) {
        mDevice->GetRenderTarget(0, &mTarget);
        if (FAILED(mDevice->GetDepthStencilSurface(&mDepth)))
            mDepth = nullptr;
        mDevice->GetViewport(&mViewport);
        mDevice->GetVertexShader(&mVertex);
        mDevice->GetPixelShader(&mPixel);
        mDevice->GetFVF(&mFvf);
        mDevice->GetVertexDeclaration(&mDeclaration);
        for (size_t i = 0; i < sizeof(FillStates) / sizeof(FillStates[0]); ++i) {
            mDevice->GetRenderState(FillStates[i], &mStates[i]);
            mDevice->SetRenderState(FillStates[i], FillValues[i]);
        }
        mBegan = SUCCEEDED(mDevice->BeginScene());
    }
    ~FillScope() {
        if (mBegan)
            mDevice->EndScene();
        for (size_t i = 0; i < sizeof(FillStates) / sizeof(FillStates[0]); ++i)
            mDevice->SetRenderState(FillStates[i], mStates[i]);
        if (mTarget) {
            mDevice->SetRenderTarget(0, mTarget);
            mTarget->Release();
        }
        mDevice->SetDepthStencilSurface(mDepth);
        if (mDepth)
            mDepth->Release();
        mDevice->SetViewport(&mViewport);
        mDevice->SetVertexShader(mVertex);
        mDevice->SetPixelShader(mPixel);
        if (mDeclaration) {
            mDevice->SetVertexDeclaration(mDeclaration);
            mDeclaration->Release();
        } else {
            mDevice->SetFVF(mFvf);
        }
        if (mVertex)
            mVertex->Release();
        if (mPixel)
            mPixel->Release();
    }

private:
    IDirect3DDevice9* mDevice;
    IDirect3DSurface9* mTarget = nullptr;
    IDirect3DSurface9* mDepth = nullptr;
    D3DVIEWPORT9 mViewport;
    IDirect3DVertexShader9* mVertex = nullptr;
    IDirect3DPixelShader9* mPixel = nullptr;
    IDirect3DVertexDeclaration9* mDeclaration = nullptr;
    DWORD mFvf = 0;
    DWORD mStates[sizeof(FillStates) / sizeof(FillStates[0])] = {};
    bool mBegan = false;
};

// Where the texel centres' positions come from: p(u, v) = origin + u * du + v * dv (u, v in 0 ... 1).
struct Span {
    float origin[3];
    float du[3];
    float dv[3];
};

// Draws the function over a width x height image and leaves it in pixels (A8R8G8B8, top row first).
HRESULT DrawLevel(IDirect3DDevice9* device, IDirect3DPixelShader9* shader, UINT width, UINT height,
                  const Span& span, std::vector<DWORD>& pixels) {
    IDirect3DTexture9* target = nullptr;
    HRESULT hr = device->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                       &target, nullptr);
    if (FAILED(hr))
        return hr;
    IDirect3DSurface9* surface = nullptr;
    IDirect3DSurface9* copy = nullptr;
    hr = target->GetSurfaceLevel(0, &surface);
    if (SUCCEEDED(hr))
        hr = device->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    if (SUCCEEDED(hr))
        hr = device->SetRenderTarget(0, surface);
    if (SUCCEEDED(hr)) {
        device->SetDepthStencilSurface(nullptr);
        device->SetVertexShader(nullptr);
        device->SetPixelShader(shader);
        device->SetFVF(FillFvf);
        // Corners on the pixel edges (Direct3D's pixel centres are on integer coordinates), so
        // each pixel receives the position of its texel's centre.
        const float w = (float)width, h = (float)height;
        FillVertex quad[4];
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
            const float u = corners[i][0], v = corners[i][1];
            quad[i] = FillVertex{u * w - 0.5f, v * h - 0.5f, 0.0f, 1.0f,
                                 span.origin[0] + u * span.du[0] + v * span.dv[0],
                                 span.origin[1] + u * span.du[1] + v * span.dv[1],
                                 span.origin[2] + u * span.du[2] + v * span.dv[2],
                                 1.0f / w, 1.0f / h};
        }
        hr = device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(FillVertex));
    }
    if (SUCCEEDED(hr))
        hr = device->GetRenderTargetData(surface, copy);
    if (SUCCEEDED(hr)) {
        D3DLOCKED_RECT locked;
        hr = copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
        if (SUCCEEDED(hr)) {
            pixels.resize((size_t)width * height);
            for (UINT y = 0; y < height; ++y)
                memcpy(&pixels[(size_t)y * width], static_cast<const char*>(locked.pBits) + (size_t)y * locked.Pitch,
                       (size_t)width * 4);
            copy->UnlockRect();
        }
    }
    if (copy)
        copy->Release();
    if (surface)
        surface->Release();
    target->Release();
    return hr;
}

// Writes A8R8G8B8 pixels into a lockable surface of any format.
HRESULT StorePixels(IDirect3DSurface9* dest, const std::vector<DWORD>& pixels, UINT width, UINT height) {
    RECT rect{0, 0, (long)width, (long)height};
    return D3DXLoadSurfaceFromMemory(dest, nullptr, nullptr, pixels.data(), D3DFMT_A8R8G8B8, width * 4, nullptr,
                                     &rect, D3DX_FILTER_NONE, 0);
}

// Checks the function and makes its pixel shader on the device.
HRESULT PrepareShader(IDirect3DDevice9* device, const DWORD* function, const D3DXVECTOR4* constants,
                      UINT numConstants, IDirect3DPixelShader9** shader) {
    const D3DGLSLSHADER* record = ShaderRecord(function);
    if (!record || record->Stage != D3DGLSLSTAGE_PIXEL)
        return D3DERR_INVALIDCALL;
    HRESULT hr = device->CreatePixelShader(function, shader);
    if (FAILED(hr))
        return hr;
    if (constants && numConstants > 0)
        device->SetPixelShaderConstantF(0, &constants->x, std::min<UINT>(numConstants, D3DMAX_PS_CONSTANTS));
    return D3D_OK;
}

// The steps every fill shares: the texture's device, the saved states, the shader; then body
// (device, shader) draws and stores the levels; its first failure is the result.
template <class Texture, class Body>
HRESULT RunFill(Texture* texture, const DWORD* function, const D3DXVECTOR4* constants, UINT numConstants, Body body) {
    IDirect3DDevice9* device = nullptr;
    if (!texture || FAILED(texture->GetDevice(&device)) || !device)
        return D3DERR_INVALIDCALL;
    HRESULT hr;
    {
        FillScope scope(device);
        IDirect3DPixelShader9* shader = nullptr;
        hr = PrepareShader(device, function, constants, numConstants, &shader);
        if (SUCCEEDED(hr))
            hr = body(device, shader);
        if (shader)
            shader->Release();
    }
    device->Release();
    return hr;
}

// Draws one width x height image and stores it in the surface that getSurface gives.
template <class GetSurface>
HRESULT FillSurface(IDirect3DDevice9* device, IDirect3DPixelShader9* shader, UINT width, UINT height,
                    const Span& span, GetSurface getSurface) {
    std::vector<DWORD> pixels;
    HRESULT hr = DrawLevel(device, shader, width, height, span, pixels);
    IDirect3DSurface9* dest = nullptr;
    if (SUCCEEDED(hr))
        hr = getSurface(&dest);
    if (SUCCEEDED(hr)) {
        hr = StorePixels(dest, pixels, width, height);
        dest->Release();
    }
    return hr;
}

} // namespace

HRESULT D3DXFillTextureTX(IDirect3DTexture9* texture, const DWORD* function, const D3DXVECTOR4* constants,
                          UINT numConstants) {
    return RunFill(texture, function, constants, numConstants, [&](IDirect3DDevice9* device, IDirect3DPixelShader9* shader) {
        HRESULT hr = D3D_OK;
        for (DWORD level = 0; SUCCEEDED(hr) && level < texture->GetLevelCount(); ++level) {
            D3DSURFACE_DESC desc;
            hr = texture->GetLevelDesc(level, &desc);
            const Span span{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
            if (SUCCEEDED(hr))
                hr = FillSurface(device, shader, desc.Width, desc.Height, span,
                                 [&](IDirect3DSurface9** dest) { return texture->GetSurfaceLevel(level, dest); });
        }
        return hr;
    });
}

HRESULT D3DXFillCubeTextureTX(IDirect3DCubeTexture9* texture, const DWORD* function, const D3DXVECTOR4* constants,
                              UINT numConstants) {
    // Face directions at the face's top-left texel corner and along u and v (Direct3D's cube
    // layout: +x, -x, +y, -y, +z, -z).
    static const Span Faces[6] = {
        {{1, 1, 1}, {0, 0, -2}, {0, -2, 0}},   {{-1, 1, -1}, {0, 0, 2}, {0, -2, 0}},
        {{-1, 1, -1}, {2, 0, 0}, {0, 0, 2}},   {{-1, -1, 1}, {2, 0, 0}, {0, 0, -2}},
        {{-1, 1, 1}, {2, 0, 0}, {0, -2, 0}},   {{1, 1, -1}, {-2, 0, 0}, {0, -2, 0}},
    };
    return RunFill(texture, function, constants, numConstants, [&](IDirect3DDevice9* device, IDirect3DPixelShader9* shader) {
        HRESULT hr = D3D_OK;
        for (DWORD level = 0; SUCCEEDED(hr) && level < texture->GetLevelCount(); ++level) {
            D3DSURFACE_DESC desc;
            hr = texture->GetLevelDesc(level, &desc);
            for (int face = 0; SUCCEEDED(hr) && face < 6; ++face)
                hr = FillSurface(device, shader, desc.Width, desc.Height, Faces[face], [&](IDirect3DSurface9** dest) {
                    return texture->GetCubeMapSurface((D3DCUBEMAP_FACES)face, level, dest);
                });
        }
        return hr;
    });
}

HRESULT D3DXFillVolumeTextureTX(IDirect3DVolumeTexture9* texture, const DWORD* function, const D3DXVECTOR4* constants,
                                UINT numConstants) {
    return RunFill(texture, function, constants, numConstants, [&](IDirect3DDevice9* device, IDirect3DPixelShader9* shader) {
        HRESULT hr = D3D_OK;
        for (DWORD level = 0; SUCCEEDED(hr) && level < texture->GetLevelCount(); ++level) {
            D3DVOLUME_DESC desc;
            hr = texture->GetLevelDesc(level, &desc);
            // Volumes are written directly: only 32-bit ARGB/XRGB volumes are filled.
            if (SUCCEEDED(hr) && desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8)
                hr = D3DERR_INVALIDCALL;
            D3DLOCKED_BOX box;
            if (SUCCEEDED(hr))
                hr = texture->LockBox(level, &box, nullptr, 0);
            if (FAILED(hr))
                break;
            for (UINT slice = 0; SUCCEEDED(hr) && slice < desc.Depth; ++slice) {
                const float w = ((float)slice + 0.5f) / (float)desc.Depth;
                const Span span{{0, 0, w}, {1, 0, 0}, {0, 1, 0}};
                std::vector<DWORD> pixels;
                hr = DrawLevel(device, shader, desc.Width, desc.Height, span, pixels);
                for (UINT y = 0; SUCCEEDED(hr) && y < desc.Height; ++y)
                    memcpy(static_cast<char*>(box.pBits) + (size_t)slice * box.SlicePitch + (size_t)y * box.RowPitch,
                           &pixels[(size_t)y * desc.Width], (size_t)desc.Width * 4);
            }
            texture->UnlockBox(level);
        }
        return hr;
    });
}

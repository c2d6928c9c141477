#include "plugins/brel/ImageDrawing.h"

#include "core/base/MathUtil.h"
#include "core/device/RenderDevice.h"

namespace Kestrivane::BrelFx {

namespace {

// Indexed by BlendMode.
constexpr BlendStates BlendTable[] = {
    {false, 0, 0, 0},                                                   // 0 off
    {true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD},                 // 1
    {true, D3DBLEND_SRCCOLOR, D3DBLEND_ONE, D3DBLENDOP_ADD},            // 2
    {true, D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD},        // 3
    {true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},    // 4
    {true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},    // 5
    {true, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},            // 6
    {true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},         // 7
};
static_assert(sizeof(BlendTable) / sizeof(BlendTable[0]) == BlendMode_Count);

// Eye, target and up of the quad camera; its field of view in degrees and depth range.
constexpr float QuadCameraDistance = 2.74f;
constexpr float QuadCameraFov = 40.0f;
constexpr float QuadCameraNear = 0.01f;
constexpr float QuadCameraFar = 1000.0f;

} // namespace

BlendStates GetBlendStates(unsigned mode, BlendVariant variant)
{
    const unsigned count = variant == BlendVariant_Lines ? BlendMode_Subtract : BlendMode_Count;
    if (mode >= count)
        return BlendTable[BlendMode_Off];
    return BlendTable[mode];
}

void ApplyBlendMode(IDirect3DDevice9* device, unsigned mode, BlendVariant variant)
{
    const BlendStates states = GetBlendStates(mode, variant);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, states.enable ? TRUE : FALSE);
    if (!states.enable)
        return;
    device->SetRenderState(D3DRS_SRCBLEND, states.source);
    device->SetRenderState(D3DRS_DESTBLEND, states.destination);
    device->SetRenderState(D3DRS_BLENDOP, states.operation);
}

D3DCOLOR PackColor(const float rgba[4])
{
    return D3DXCOLOR(rgba[0], rgba[1], rgba[2], rgba[3]);
}

void SetTextureStates(IDirect3DDevice9* device, IDirect3DBaseTexture9* texture, DWORD alphaArg1, DWORD alphaArg2,
                      DWORD alphaOp)
{
    device->SetTexture(0, texture);
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, alphaArg1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, alphaArg2);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, alphaOp);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTexture(1, nullptr);
}

void SetQuadRenderStates(IDirect3DDevice9* device, bool stencil)
{
    device->SetRenderState(D3DRS_CLIPPING, TRUE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    if (stencil)
        device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
}

void SetQuadCamera(IDirect3DDevice9* device, unsigned width, unsigned height)
{
    D3DXMATRIX world, view, projection;
    D3DXMatrixIdentity(&world);
    const D3DXVECTOR3 eye(0, 0, -QuadCameraDistance), at(0, 0, 0), up(0, -1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    const float aspect = height != 0 ? float(width) / float(height) : 1.0f;
    D3DXMatrixPerspectiveFovLH(&projection, Core::DegreesToRadians(QuadCameraFov), aspect, QuadCameraNear,
                               QuadCameraFar);
    device->SetTransform(D3DTS_WORLD, &world);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
}

void BuildQuad(const float position[2], const float scale[2], const float rotation[3], const float uvrect[4],
               float aspect, D3DCOLOR color, LitVertex out[4])
{
    const float ax = aspect * scale[0], sy = scale[1];
    const D3DXVECTOR3 corners[4] = {{ax, -sy, 0}, {-ax, -sy, 0}, {-ax, sy, 0}, {ax, sy, 0}};
    const float uv[4][2] = {{uvrect[0], uvrect[1]}, {uvrect[2], uvrect[1]}, {uvrect[2], uvrect[3]}, {uvrect[0], uvrect[3]}};
    D3DXMATRIX rotate;
    Core::MatrixRotationAngles(&rotate, Core::DegreesToRadians(rotation[0]), Core::DegreesToRadians(rotation[1]),
                               Core::DegreesToRadians(rotation[2]));
    // The camera mirrors x, so a positive x offset moves the quad to the right on screen.
    const D3DXVECTOR3 offset(-aspect * position[0], position[1], 0);
    for (int i = 0; i < 4; ++i) {
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &corners[i], &rotate);
        p += offset;
        out[i] = {p.x, p.y, p.z, color, uv[i][0], uv[i][1]};
    }
}

bool GetDrawingDevice(IDirect3DDevice9** device, unsigned* width, unsigned* height)
{
    Core::RenderDevice* renderDevice = Core::RenderDevice::GetInstance();
    if (renderDevice == nullptr || renderDevice->GetDirect3DDevice() == nullptr)
        return false;
    *device = renderDevice->GetDirect3DDevice();
    *width = 0;
    *height = 0;
    renderDevice->GetRenderTargetSize(width, height);
    return *width != 0 && *height != 0;
}

} // namespace Kestrivane::BrelFx

#include "plugins/brel/ImageEffects.h"
#include "plugins/brel/ImageResource.h"

#include "core/base/MathUtil.h"

#include <algorithm>
#include <cmath>

namespace Kestrivane::BrelFx {

using Core::PropertyType_Float;
using Core::PropertyType_Int;
using Core::PropertyType_Resource;

namespace {

// The grid camera: at z = -2 looking along +z, a 60 degree perspective.
constexpr float GridCameraDistance = 2.0f;
constexpr float GridCameraFov = 60.0f;
constexpr float GridCameraNear = 0.1f;
constexpr float GridCameraFar = 512.0f;
// The grid spans -1 ... 1 before it is stretched to fill the view of that camera.
constexpr float GridStretchX = 1.9f;
constexpr float GridStretchY = 1.7f;

} // namespace

RenderGrid::RenderGrid()
{
    AddProperty("image", "0", PropertyType_Resource, &mpImage, "resource=brel.image");
    AddProperty("SubDivide", "45,45", PropertyType_Int, mSubdivision, "");
    AddProperty("BlendMode", "0", PropertyType_Int, &mBlendMode, "");
    AddProperty("Wireframe", "0", PropertyType_Int, &mWireframe, "");
    AddProperty("Color", "1,1,1,1", PropertyType_Float, mColor, "");
    AddProperty("VertexAlphaOnly", "0", PropertyType_Int, &mVertexAlphaOnly, "");
}

RenderGrid::~RenderGrid() = default;

const char* RenderGrid::GetDesc()
{
    return "Render Subdivded Grid";
}

bool RenderGrid::Initialise()
{
    mColumns = mColumnBound.Apply(*this, "SubDivide", mSubdivision[0], MaxSubdivision, "columns");
    mRows = mRowBound.Apply(*this, "SubDivide", mSubdivision[1], MaxSubdivision, "rows");
    if (mColumns < MinSubdivision || mRows < MinSubdivision) {
        // No cells: the effect draws no triangles and only runs its nested effects.
        mPoints.clear();
        mVertices.clear();
        return true;
    }
    mPoints.assign(size_t(mColumns) * size_t(mRows), GridPoint{});
    mVertices.assign(6 * size_t(mColumns - 1) * size_t(mRows - 1), GridVertex{});

    // The spacing is 2/n, so the last column lies at 1 - 2/n and the last u is (n - 1)/n. The
    // coordinates are summed step by step, row by row.
    const float dx = 2.0f / float(mColumns), dy = 2.0f / float(mRows);
    const float du = 1.0f / float(mColumns), dv = 1.0f / float(mRows);
    float y = -1.0f, v = 1.0f;
    for (int j = 0; j < mRows; ++j) {
        float x = -1.0f, u = 0.0f;
        for (int i = 0; i < mColumns; ++i) {
            GridPoint& point = mPoints[size_t(j) * size_t(mColumns) + size_t(i)];
            point.position = D3DXVECTOR3(x, y, 0);
            point.rest = point.position;
            point.normal = D3DXVECTOR3(0, 0, 1);
            point.color[0] = point.color[1] = point.color[2] = point.color[3] = 1.0f;
            point.u = u;
            point.v = v;
            x += dx;
            u += du;
        }
        y += dy;
        v -= dv;
    }
    return true;
}

D3DXVECTOR3 RenderGrid::MovingPoint(int k, float t)
{
    const float fk = float(k);
    return D3DXVECTOR3(0.6f * std::sin(0.8f * fk + 2.3f * t), 0.8f * std::cos(0.7f * fk + 2.0f * t),
                       0.2f * std::cos(0.63f * fk + 1.5f * t) + 0.25f);
}

void RenderGrid::DeformGrid(float time)
{
    D3DXVECTOR3 movers[4];
    for (int k = 0; k < 4; ++k)
        movers[k] = MovingPoint(k, time);
    for (GridPoint& point : mPoints) {
        D3DXVECTOR3 p = point.rest;
        for (int k = 0; k < 4; ++k) {
            const D3DXVECTOR3 d = movers[k] - p;
            const float length = D3DXVec3Length(&d);
            // Within distance 1 the pull falls off as ((1 - L) / 2)^2. A point exactly on a mover
            // has no direction to move in and stays.
            if (length >= 1.0f || length <= 0.0f)
                continue;
            const float f = 0.5f * (1.0f - length);
            const float w = f * f / length;
            if (k % 2 == 0) {
                p.x += d.x * w;
                p.y += d.y * w;
            } else {
                p -= d * w;
            }
        }
        point.position = p;
    }
}

void RenderGrid::BeginFrame(float time, float delta)
{
    IDirect3DDevice9* device = nullptr;
    unsigned width = 0, height = 0;
    if (mPoints.empty() || !GetDrawingDevice(&device, &width, &height)) {
        Effect::BeginFrame(time, delta);
        return;
    }
    DeformGrid(time);

    IDirect3DTexture9* texture = mpImage != nullptr ? mpImage->GetTexture() : nullptr;
    if (texture != nullptr) {
        SetTextureStates(device, texture, D3DTA_TEXTURE, D3DTA_DIFFUSE,
                         mVertexAlphaOnly != 0 ? D3DTOP_SELECTARG2 : D3DTOP_MODULATE);
    } else {
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetTexture(0, nullptr);
    }

    device->SetRenderState(D3DRS_CLIPPING, TRUE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    device->SetRenderState(D3DRS_FILLMODE, mWireframe != 0 ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
    ApplyBlendMode(device, static_cast<unsigned>(mBlendMode), BlendVariant_Standard);

    // The view is the inverse of the camera's placement: no rotation, at z = -2.
    D3DXMATRIX camera, view, projection, world;
    Core::MatrixRotationAngles(&camera, 0, 0, 0);
    camera._43 = -GridCameraDistance;
    D3DXMatrixInverse(&view, nullptr, &camera);
    D3DXMatrixPerspectiveFovLH(&projection, Core::DegreesToRadians(GridCameraFov), float(width) / float(height),
                               GridCameraNear, GridCameraFar);
    D3DXMatrixIdentity(&world);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->SetTransform(D3DTS_WORLD, &world);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetFVF(GridVertexFvf);

    const D3DCOLOR color = PackColor(mColor);
    GridVertex* out = mVertices.data();
    auto emit = [&](int i, int j) {
        const GridPoint& point = GetPoint(i, j);
        *out++ = {point.position.x * GridStretchX, point.position.y * GridStretchY, point.position.z,
                  point.normal.x, point.normal.y, point.normal.z, color, point.u, point.v};
    };
    for (int j = 0; j < mRows - 1; ++j)
        for (int i = 0; i < mColumns - 1; ++i) {
            emit(i, j);
            emit(i + 1, j);
            emit(i + 1, j + 1);
            emit(i, j);
            emit(i + 1, j + 1);
            emit(i, j + 1);
        }
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(mVertices.size() / 3), mVertices.data(),
                            sizeof(GridVertex));
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    Effect::BeginFrame(time, delta);
}

} // namespace Kestrivane::BrelFx

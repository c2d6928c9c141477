#include "scene/ShadowVolume.h"

#include "scene/Geom.h"
#include "scene/Light.h"
#include "scene/MatrixUtil.h"
#include "scene/RenderContext.h"
#include "scene/SceneDevice.h"

#include <cstring>

namespace Kestrivane::Vaskelorn {
namespace {

// Each listed edge becomes two triangles joining it to its copy moved away from the light.
constexpr unsigned VerticesPerEdge = 6;
constexpr unsigned EdgesPerFace = 3;
// How far the silhouette is pulled, in multiples of the light vector in object space.
constexpr float ExtrusionScale = 10.0f;

} // namespace

ShadowVolume::~ShadowVolume()
{
    if (mpSourceMesh)
        mpSourceMesh->Release();
}

bool ShadowVolume::Create(Geom* geometry, bool, float)
{
    if (mpSourceMesh)
        mpSourceMesh->Release();
    mpSourceMesh = nullptr;
    mIndices.clear();
    mPositions.clear();
    mOutput.clear();
    mEdges.clear();
    Reset();

    ID3DXMesh* mesh = geometry ? geometry->GetMesh() : nullptr;
    if (mesh == nullptr)
        return false;
    const bool wide = (mesh->GetOptions() & D3DXMESH_32BIT) != 0;
    const unsigned stride = mesh->GetNumBytesPerVertex();
    const unsigned vertexCount = mesh->GetNumVertices();
    const unsigned faceCount = mesh->GetNumFaces();
    if (stride < sizeof(D3DXVECTOR3))
        return false;

    std::vector<uint32_t> indices(size_t(faceCount) * 3);
    void* data = nullptr;
    if (FAILED(mesh->LockIndexBuffer(D3DLOCK_READONLY, &data)) || data == nullptr)
        return false;
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = wide ? static_cast<const uint32_t*>(data)[i] : static_cast<const uint16_t*>(data)[i];
    mesh->UnlockIndexBuffer();
    for (uint32_t index : indices) {
        if (index >= vertexCount)
            return false;
    }

    std::vector<D3DXVECTOR3> positions(vertexCount);
    data = nullptr;
    if (FAILED(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data)) || data == nullptr)
        return false;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (unsigned i = 0; i < vertexCount; ++i)
        std::memcpy(&positions[i], bytes + size_t(i) * stride, sizeof(D3DXVECTOR3));
    mesh->UnlockVertexBuffer();

    mesh->AddRef();
    mpSourceMesh = mesh;
    mIndices.swap(indices);
    mPositions.swap(positions);
    mEdges.resize(size_t(faceCount) * EdgesPerFace * 2);
    mOutput.resize(size_t(faceCount) * EdgesPerFace * VerticesPerEdge);
    return true;
}

bool ShadowVolume::RefreshPositions()
{
    if (mpSourceMesh == nullptr)
        return false;
    const unsigned stride = mpSourceMesh->GetNumBytesPerVertex();
    void* data = nullptr;
    if (mpSourceMesh->GetNumVertices() != mPositions.size() ||
        FAILED(mpSourceMesh->LockVertexBuffer(D3DLOCK_READONLY, &data)) || data == nullptr)
        return false;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < mPositions.size(); ++i)
        std::memcpy(&mPositions[i], bytes + i * stride, sizeof(D3DXVECTOR3));
    mpSourceMesh->UnlockVertexBuffer();
    return true;
}

void ShadowVolume::AddEdge(uint32_t* edges, unsigned& count, uint32_t a, uint32_t b)
{
    edges[count * 2] = a;
    edges[count * 2 + 1] = b;
    ++count;
}

void ShadowVolume::Build(const RenderContext& context, const D3DXMATRIX* world)
{
    Reset();
    if (mpSourceMesh == nullptr || context.lights.empty() || context.lights[0] == nullptr)
        return;
    D3DXMATRIX toObject;
    D3DXMatrixIdentity(&toObject);
    if (world && !InvertMatrix(&toObject, *world))
        return;
    // The light's place in the world (its parents included), seen from the object.
    const D3DXVECTOR3 lightWorld = context.lights[0]->GetTransformedPosition();
    D3DXVECTOR3 light;
    D3DXVec3TransformCoord(&light, &lightWorld, &toObject);

    const unsigned faceCount = unsigned(mIndices.size() / 3);
    for (unsigned f = 0; f < faceCount; ++f) {
        const uint32_t p = mIndices[f * 3], q = mIndices[f * 3 + 1], r = mIndices[f * 3 + 2];
        const D3DXVECTOR3 rq = mPositions[r] - mPositions[q];
        const D3DXVECTOR3 qp = mPositions[q] - mPositions[p];
        D3DXVECTOR3 normal;
        D3DXVec3Cross(&normal, &rq, &qp);
        if (D3DXVec3Dot(&normal, &light) >= 0.0f) {
            AddEdge(mEdges.data(), mEdgeCount, p, q);
            AddEdge(mEdges.data(), mEdgeCount, q, r);
            AddEdge(mEdges.data(), mEdgeCount, r, p);
        }
    }

    const D3DXVECTOR3 extrusion = light * ExtrusionScale;
    D3DXVECTOR3* out = mOutput.data();
    for (unsigned e = 0; e < mEdgeCount; ++e) {
        const D3DXVECTOR3& a = mPositions[mEdges[e * 2]];
        const D3DXVECTOR3& b = mPositions[mEdges[e * 2 + 1]];
        out[mOutputCount++] = a;
        out[mOutputCount++] = b;
        out[mOutputCount++] = a - extrusion;
        out[mOutputCount++] = b;
        out[mOutputCount++] = b - extrusion;
        out[mOutputCount++] = a - extrusion;
    }
}

void ShadowVolume::RenderVolume()
{
    IDirect3DDevice9* device = GetSceneDevice();
    if (device == nullptr || mOutputCount == 0)
        return;
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, mOutputCount / 3, mOutput.data(), sizeof(D3DXVECTOR3));
}

// Both passes leave the colour buffer alone (no colour writes, and a blend that keeps the
// destination should a driver ignore the write mask) and count only where the depth test passes.
void ShadowVolume::Render(D3DCULL cull, D3DSTENCILOP pass)
{
    IDirect3DDevice9* device = GetSceneDevice();
    if (device == nullptr)
        return;
    device->SetPixelShader(nullptr);
    device->SetVertexShader(nullptr); // an effect's vertex program would misplace the volume
    device->SetFVF(D3DFVF_XYZ);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILREF, 1);
    device->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
    device->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    device->SetRenderState(D3DRS_CULLMODE, cull);
    device->SetRenderState(D3DRS_STENCILPASS, pass);
    RenderVolume();
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
}

void ShadowVolume::RenderFrontFace(const RenderContext&)
{
    Render(D3DCULL_CCW, D3DSTENCILOP_INCR);
}

void ShadowVolume::RenderBackFace(const RenderContext&)
{
    Render(D3DCULL_CW, D3DSTENCILOP_DECR);
}

} // namespace Kestrivane::Vaskelorn

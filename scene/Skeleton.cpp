#include "scene/Skeleton.h"

#include "scene/Bone.h"
#include "scene/Geom.h"
#include "scene/SceneDevice.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace Kestrivane::Vaskelorn {

Skeleton::~Skeleton()
{
    for (Bone* bone : mBones)
        bone->Release();
    mBones.clear();
    DetachGeometry();
}

void Skeleton::DetachGeometry()
{
    Geom* geometry = mpGeometry;
    mpGeometry = nullptr;
    mVertices.clear();
    mStride = 0;
    if (geometry)
        geometry->Release();
}

bool Skeleton::Initialize(Geom* geometry)
{
    if (geometry)
        geometry->AddRef(); // before the old binding goes: it may be the same geometry
    DetachGeometry();
    if (geometry == nullptr)
        return false;
    const unsigned stride = geometry->GetBytesPerVertex();
    const unsigned count = geometry->GetVertexCount();
    void* data = nullptr;
    if (stride < 6 * sizeof(float) || !geometry->LockVertexBuffer(D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK, &data) ||
        data == nullptr) {
        geometry->Release();
        return false;
    }
    std::vector<SkeletonVertex> vertices(count);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (unsigned i = 0; i < count; ++i) {
        SkeletonVertex& v = vertices[i];
        std::memcpy(&v.Position, bytes + size_t(i) * stride, sizeof v.Position);
        std::memcpy(&v.Normal, bytes + size_t(i) * stride + sizeof v.Position, sizeof v.Normal);
        for (int k = 0; k < 4; ++k) {
            v.Weights[k] = 0.0f;
            v.Bones[k] = -1;
        }
    }
    geometry->UnlockVertexBuffer();
    mpGeometry = geometry;
    mVertices.swap(vertices);
    mStride = stride;
    return true;
}

void Skeleton::AddBone(Bone* bone)
{
    if (bone == nullptr)
        return;
    bone->AddRef();
    mBones.push_back(bone);
}

void Skeleton::RemoveBone(Bone* bone)
{
    auto it = std::find(mBones.begin(), mBones.end(), bone);
    if (it == mBones.end())
        return;
    mBones.erase(it);
    bone->Release();
}

namespace {

// Writes the skinned position and normal of every vertex. Affine: every bone matrix has the
// last column (0, 0, 0, 1), so w is exactly 1 and the divide of D3DXVec3TransformCoord drops
// out (the results are the same to the bit). Called once per skinned geometry per frame over
// every vertex, so the slot loop is written out with the matrix rows in registers.
template <bool Affine>
void SkinVertices(const SkeletonVertex* vertices, unsigned count, const D3DXMATRIX* matrices, unsigned boneCount,
                  unsigned char* bytes, size_t stride)
{
    for (unsigned i = 0; i < count; ++i) {
        const SkeletonVertex& v = vertices[i];
        const D3DXVECTOR3& p = v.Position;
        const D3DXVECTOR3& n = v.Normal;
        // An index that names no bone (-1 included) reads the last matrix, which adds nothing.
        const D3DXMATRIX* slot[4];
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned b = unsigned(v.Bones[k]);
            slot[k] = &matrices[b < boneCount ? b : boneCount];
        }
        // The position's weight in each slot: divided by w, where w = 0 puts the point at the
        // origin as D3DXVec3TransformCoord does. The four divisions are one instruction.
        float scales[4] = {v.Weights[0], v.Weights[1], v.Weights[2], v.Weights[3]};
        if constexpr (!Affine) {
            float h[4];
            for (unsigned k = 0; k < 4; ++k) {
                const D3DXMATRIX& m = *slot[k];
                h[k] = p.x * m._14 + p.y * m._24 + p.z * m._34 + m._44;
            }
#if defined(__SSE2__)
            const __m128 hs = _mm_loadu_ps(h);
            const __m128 quotients = _mm_div_ps(_mm_loadu_ps(v.Weights), hs);
            _mm_storeu_ps(scales, _mm_and_ps(quotients, _mm_cmpneq_ps(hs, _mm_setzero_ps())));
#else
            for (unsigned k = 0; k < 4; ++k)
                scales[k] = h[k] != 0.0f ? v.Weights[k] / h[k] : 0.0f;
#endif
        }
        float px = 0, py = 0, pz = 0, nx = 0, ny = 0, nz = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const D3DXMATRIX& m = *slot[k];
            const float w = v.Weights[k];
            const float s = scales[k];
            px += (p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41) * s;
            py += (p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42) * s;
            pz += (p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43) * s;
            nx += (n.x * m._11 + n.y * m._21 + n.z * m._31) * w;
            ny += (n.x * m._12 + n.y * m._22 + n.z * m._32) * w;
            nz += (n.x * m._13 + n.y * m._23 + n.z * m._33) * w;
        }
        // The vertex starts with position and normal (Initialize checked its size); vertex
        // buffers are float-aligned.
        float* out = reinterpret_cast<float*>(bytes + i * stride);
        out[0] = px;
        out[1] = py;
        out[2] = pz;
        out[3] = nx;
        out[4] = ny;
        out[5] = nz;
    }
}

bool IsAffine(const D3DXMATRIX& m)
{
    return m._14 == 0.0f && m._24 == 0.0f && m._34 == 0.0f && m._44 == 1.0f;
}

} // namespace

void Skeleton::Apply(float, float)
{
    if (mpGeometry == nullptr || mVertices.empty())
        return;
    const unsigned count = unsigned(mVertices.size());
    // The geometry may have been cloned since: never write past what it holds now.
    if (mpGeometry->GetVertexCount() < count || mpGeometry->GetBytesPerVertex() != mStride)
        return;
    // The bone matrices side by side, then one that moves everything to the origin (w = 1)
    // for the empty slots.
    const unsigned boneCount = unsigned(mBones.size());
    mMatrices.resize(boneCount + 1);
    bool affine = true;
    for (unsigned b = 0; b < boneCount; ++b) {
        mMatrices[b] = *mBones[b]->GetBoneMatrix();
        affine = affine && IsAffine(mMatrices[b]);
    }
    mMatrices[boneCount] = D3DXMATRIX();
    mMatrices[boneCount]._44 = 1.0f;

    void* data = nullptr;
    if (!mpGeometry->LockVertexBuffer(0, &data) || data == nullptr)
        return;
    unsigned char* bytes = static_cast<unsigned char*>(data);
    if (affine)
        SkinVertices<true>(mVertices.data(), count, mMatrices.data(), boneCount, bytes, mStride);
    else
        SkinVertices<false>(mVertices.data(), count, mMatrices.data(), boneCount, bytes, mStride);
    mpGeometry->UnlockVertexBuffer();
}

void Skeleton::SetBoneMatrices()
{
    IDirect3DDevice9* device = GetSceneDevice();
    if (device == nullptr)
        return;
    device->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, TRUE);
    for (Bone* bone : mBones)
        device->SetTransform(D3DTS_WORLDMATRIX(bone->GetBoneId()), bone->GetBoneMatrix());
}

} // namespace Kestrivane::Vaskelorn

// Geom
//   [SECTION] Creation, clones and buffers
//   [SECTION] Drawing
//   [SECTION] Tangents and bounds
#include "scene/Geom.h"

#include "platform/gpu/D3dxTexture.h"
#include "scene/Frustum.h"
#include "scene/MirrorClipPlane.h"
#include "scene/SceneDevice.h"
#include "scene/MeshModifier.h"
#include "scene/MorphMap.h"
#include "scene/Skeleton.h"
#include "scene/WeightMap.h"
#include "scene/Shader.h"

#include <cstring>
#include <emmintrin.h>

namespace Kestrivane::Vaskelorn {
namespace {

} // namespace

Geom::~Geom()
{
    DeleteFragments();
    for (MeshModifier* modifier : mModifiers)
        modifier->Release();
    mModifiers.clear();
    if (mpSkeleton) {
        Skeleton* skeleton = mpSkeleton;
        mpSkeleton = nullptr;
        skeleton->Release();
    }
    delete mpWeightMapList;
    delete mpMorphMap;
    if (mpDeclaration)
        mpDeclaration->Release();
    if (mpMesh)
        mpMesh->Release();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Creation, clones and buffers
// ---------------------------------------------------------------------------------------------

void Geom::DeleteFragments()
{
    for (GeomFragment* fragment : mFragments)
        delete fragment;
    mFragments.clear();
}

void Geom::CreateFragments(unsigned count)
{
    DeleteFragments();
    mFragments.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        mFragments.push_back(new GeomFragment);
}

bool Geom::Create(unsigned vertexCount, unsigned faceCount, unsigned fragmentCount, unsigned fvf, unsigned options)
{
    IDirect3DDevice9* device = GetSceneDevice();
    if (device == nullptr || mpMesh != nullptr)
        return false;
    ID3DXMesh* mesh = nullptr;
    if (FAILED(D3DXCreateMeshFVF(faceCount, vertexCount, options, fvf, device, &mesh)) || mesh == nullptr)
        return false;
    mpMesh = mesh;
    CreateFragments(fragmentCount);
    return true;
}

bool Geom::Create(unsigned vertexCount, unsigned faceCount, unsigned fragmentCount, const D3DVERTEXELEMENT9* declaration,
                  unsigned options)
{
    IDirect3DDevice9* device = GetSceneDevice();
    if (device == nullptr || declaration == nullptr || mpMesh != nullptr)
        return false;
    ID3DXMesh* mesh = nullptr;
    if (FAILED(D3DXCreateMesh(faceCount, vertexCount, options, declaration, device, &mesh)) || mesh == nullptr)
        return false;
    IDirect3DVertexDeclaration9* object = nullptr;
    if (FAILED(device->CreateVertexDeclaration(declaration, &object)) || object == nullptr) {
        mesh->Release();
        return false;
    }
    mpMesh = mesh;
    mpDeclaration = object;
    CreateFragments(fragmentCount);
    return true;
}

bool Geom::SetFvf(unsigned fvf, unsigned options)
{
    IDirect3DDevice9* device = GetSceneDevice();
    if (device == nullptr || mpMesh == nullptr)
        return false;
    ID3DXMesh* clone = nullptr;
    if (FAILED(mpMesh->CloneMeshFVF(options, fvf, device, &clone)) || clone == nullptr)
        return false;
    mpMesh->Release();
    mpMesh = clone;
    if (mpDeclaration)
        mpDeclaration->Release();
    mpDeclaration = nullptr;
    return true;
}

bool Geom::SetDeclaration(const D3DVERTEXELEMENT9* declaration, unsigned options)
{
    IDirect3DDevice9* device = GetSceneDevice();
    if (device == nullptr || mpMesh == nullptr || declaration == nullptr)
        return false;
    ID3DXMesh* clone = nullptr;
    if (FAILED(mpMesh->CloneMesh(options, declaration, device, &clone)) || clone == nullptr)
        return false;
    mpMesh->Release();
    mpMesh = clone;
    if (mpDeclaration)
        mpDeclaration->Release();
    mpDeclaration = nullptr;
    return SUCCEEDED(device->CreateVertexDeclaration(declaration, &mpDeclaration)) && mpDeclaration != nullptr;
}

bool Geom::GetVertexBuffer(IDirect3DVertexBuffer9** buffer) const
{
    if (buffer)
        *buffer = nullptr;
    return mpMesh && buffer && SUCCEEDED(mpMesh->GetVertexBuffer(buffer)) && *buffer;
}

bool Geom::GetIndexBuffer(IDirect3DIndexBuffer9** buffer) const
{
    if (buffer)
        *buffer = nullptr;
    return mpMesh && buffer && SUCCEEDED(mpMesh->GetIndexBuffer(buffer)) && *buffer;
}

unsigned Geom::GetVertexCount() const
{
    return mpMesh ? mpMesh->GetNumVertices() : 0;
}

unsigned Geom::GetFaceCount() const
{
    return mpMesh ? mpMesh->GetNumFaces() : 0;
}

unsigned Geom::GetBytesPerVertex() const
{
    return mpMesh ? mpMesh->GetNumBytesPerVertex() : 0;
}

bool Geom::LockVertexBuffer(unsigned lockFlags, void** data)
{
    return mpMesh && data && SUCCEEDED(mpMesh->LockVertexBuffer(lockFlags, data));
}

void Geom::UnlockVertexBuffer()
{
    if (mpMesh)
        mpMesh->UnlockVertexBuffer();
}

bool Geom::LockIndexBuffer(unsigned lockFlags, void** data)
{
    return mpMesh && data && SUCCEEDED(mpMesh->LockIndexBuffer(lockFlags, data));
}

void Geom::UnlockIndexBuffer()
{
    if (mpMesh)
        mpMesh->UnlockIndexBuffer();
}

bool Geom::LockBuffers(unsigned char** vertices, void** indices)
{
    *vertices = nullptr;
    *indices = nullptr;
    if (!LockVertexBuffer(0, reinterpret_cast<void**>(vertices)) || *vertices == nullptr)
        return false;
    if (!LockIndexBuffer(0, indices) || *indices == nullptr) {
        UnlockVertexBuffer();
        *vertices = nullptr;
        return false;
    }
    return true;
}

bool Geom::SetMorphMap(MorphMap* morphMap)
{
    if (morphMap != mpMorphMap)
        delete mpMorphMap;
    mpMorphMap = morphMap;
    return morphMap == nullptr || morphMap->Initialize(this);
}

void Geom::SetWeightMapList(WeightMapList* list)
{
    if (list != mpWeightMapList)
        delete mpWeightMapList;
    mpWeightMapList = list;
}

WeightMap* Geom::FindWeightMap(const char* name) const
{
    return mpWeightMapList ? mpWeightMapList->FindMap(name) : nullptr;
}

bool Geom::SetSkeleton(Skeleton* skeleton)
{
    AddRef(); // the old skeleton may hold the last other reference on this geometry
    if (skeleton)
        skeleton->AddRef();
    Skeleton* old = mpSkeleton;
    mpSkeleton = skeleton;
    if (old) {
        // The old skeleton lets go of this geometry so neither keeps the other alive.
        if (old->GetGeometry() == this && old != skeleton)
            old->DetachGeometry();
        old->Release();
    }
    const bool bound = skeleton == nullptr || skeleton->Initialize(this);
    Release();
    return bound;
}

void Geom::AddMeshModifier(MeshModifier* modifier)
{
    if (modifier == nullptr)
        return;
    modifier->AddRef();
    mModifiers.push_back(modifier);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

void Geom::Eval(float time, float delta)
{
    if (mpMorphMap)
        mpMorphMap->Eval(time, delta);
}

void Geom::ApplyModifiers(float time, float delta)
{
    if (mpMorphMap)
        mpMorphMap->Apply(time, delta);
    if (mpSkeleton)
        mpSkeleton->Apply(time, delta);
}

void Geom::DrawFragment(IDirect3DDevice9* device, const GeomFragment& fragment)
{
    device->DrawIndexedPrimitive(fragment.PrimitiveType, fragment.BaseVertexIndex, fragment.MinVertexIndex,
                                   fragment.NumVertices, fragment.StartIndex, fragment.PrimitiveCount);
}

// Per fragment, with shader = the context's override or the fragment's own:
// - mask pass (4) and a reflective shader (pass 5): no pixel shader, the mesh's vertex format
//   (and declaration), drawn with the fixed-function states the scene set for the mask;
// - otherwise the shader decides: Begin gives 0 passes for any pass but its own. Each pass is
//   drawn once; while the mirrored scene is drawn (reflection flag) culling turns to clockwise
//   around the draw, as the mirror flips the triangles' winding, and the mirror's clip plane is
//   given in the space the bound vertex program needs (and put back in world space after a
//   draw that needed it in clip space).
void Geom::Render(const RenderContext& context, const D3DXMATRIX* world)
{
    if (mRenderCallback) {
        mRenderCallback(context, world);
        return;
    }
    IDirect3DDevice9* device = GetSceneDevice();
    if (mpMesh == nullptr || device == nullptr)
        return;
    if (context.frustum) {
        const BoundingBox moved = world ? TransformBox(mBoundingBox, *world) : mBoundingBox;
        if (!context.frustum->Inside(moved, D3DXVECTOR3(0, 0, 0)))
            return;
    }

    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    if (!GetVertexBuffer(&vertices) || !GetIndexBuffer(&indices)) {
        if (vertices)
            vertices->Release();
        return;
    }
    device->SetIndices(indices);
    device->SetStreamSource(0, vertices, 0, mpMesh->GetNumBytesPerVertex());

    const DWORD fvf = mpMesh->GetFVF();
    for (const GeomFragment* fragment : mFragments) {
        Shader* shader = context.overrideShader ? context.overrideShader : fragment->GetShader();
        if (shader == nullptr)
            continue;
        if (context.pass == RenderPass_ReflectionMask && shader->GetRenderPass() == RenderPass_Reflective) {
            device->SetPixelShader(nullptr);
            device->SetFVF(fvf);
            if (mpDeclaration)
                device->SetVertexDeclaration(mpDeclaration);
            DrawFragment(device, *fragment);
            continue;
        }
        const unsigned passes = shader->Begin(context, world);
        if (passes == 0)
            continue;
        device->SetFVF(fvf);
        if (mpDeclaration)
            device->SetVertexDeclaration(mpDeclaration);
        for (unsigned p = 0; p < passes; ++p) {
            shader->BeginPass(context, p);
            bool clipSpacePlane = false;
            if (context.reflection) {
                clipSpacePlane = ApplyMirrorClipPlane(device, context);
                device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
            }
            DrawFragment(device, *fragment);
            if (context.reflection) {
                device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
                // Particles and flares drawn after this in the mirrored scene are fixed-function.
                if (clipSpacePlane)
                    device->SetClipPlane(0, &context.mirrorPlane.a);
            }
        }
        shader->End();
    }
    vertices->Release();
    indices->Release();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Tangents and bounds
// ---------------------------------------------------------------------------------------------

void Geom::ComputeTangent(unsigned options)
{
    if (mpMesh == nullptr)
        return;
    bool used = false;
    for (const GeomFragment* fragment : mFragments)
        used = used || (fragment->GetShader() && fragment->GetShader()->UsesTangent());
    if (!used)
        return;

    D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
    if (FAILED(mpMesh->GetDeclaration(declaration)))
        return;
    unsigned count = 0;
    bool hasTangent = false;
    while (count < MAXD3DDECLLENGTH && declaration[count].Stream != 0xFF) {
        hasTangent = hasTangent || declaration[count].Usage == D3DDECLUSAGE_TANGENT;
        ++count;
    }
    if (!hasTangent) {
        // One float3 tangent behind the current vertex; the end marker moves one place on.
        if (count + 1 >= MAX_FVF_DECL_SIZE)
            return;
        declaration[count] = {0, WORD(mpMesh->GetNumBytesPerVertex()), D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT,
                              D3DDECLUSAGE_TANGENT, 0};
        declaration[count + 1] = D3DDECL_END();
        // The clone keeps the index width: a mesh of more than 65,535 vertices cannot go 16-bit.
        if (!SetDeclaration(declaration, options | (mpMesh->GetOptions() & D3DXMESH_32BIT)))
            return;
    }
    D3DXComputeTangent(mpMesh, 0, 0, D3DX_DEFAULT, 1, nullptr);
}

void Geom::UpdateBoundingVolume()
{
    mBoundingBox.Invalidate();
    const unsigned stride = GetBytesPerVertex();
    void* data = nullptr;
    if (stride < sizeof(D3DXVECTOR3) || !LockVertexBuffer(D3DLOCK_READONLY, &data) || data == nullptr)
        return;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    const unsigned count = GetVertexCount();
    if (count > 0) {
        // One pass over the positions, x, y and z side by side; the same minimum and maximum as
        // BoundingBox::AccumulateBounds and std::fmin / std::fmax: the box keeps its value when
        // the position's is a NaN or when it is strictly smaller (larger), else takes the
        // position's (so of two equal values, the second).
        // (x, y, z, 0) read in two loads, none past the position.
        auto position = [](const unsigned char* at) {
            double xy;
            float z;
            std::memcpy(&xy, at, 8);
            std::memcpy(&z, at + 8, 4);
            return _mm_movelh_ps(_mm_castpd_ps(_mm_set_sd(xy)), _mm_set_ss(z));
        };
        __m128 low = position(bytes), high = low;
        for (unsigned i = 1; i < count; ++i) {
            const __m128 v = position(bytes + size_t(i) * stride);
            const __m128 nan = _mm_cmpunord_ps(v, v);
            const __m128 keepLow = _mm_or_ps(nan, _mm_cmplt_ps(low, v));
            const __m128 keepHigh = _mm_or_ps(nan, _mm_cmpgt_ps(high, v));
            low = _mm_or_ps(_mm_and_ps(keepLow, low), _mm_andnot_ps(keepLow, v));
            high = _mm_or_ps(_mm_and_ps(keepHigh, high), _mm_andnot_ps(keepHigh, v));
        }
        float box[2][4];
        _mm_storeu_ps(box[0], low);
        _mm_storeu_ps(box[1], high);
        mBoundingBox.SetMin(D3DXVECTOR3(box[0][0], box[0][1], box[0][2]));
        mBoundingBox.SetMax(D3DXVECTOR3(box[1][0], box[1][1], box[1][2]));
        mBoundingBox.Validate();
    }
    UnlockVertexBuffer();
}

BoundingBox Geom::TransformBox(const BoundingBox& box, const D3DXMATRIX& m)
{
    if (!box.IsValid())
        return box;
    // A turned box is not bounded by its two moved extreme corners: all eight are needed.
    D3DXVECTOR3 corners[8];
    box.GetCorner(corners);
    BoundingBox moved;
    for (const D3DXVECTOR3& corner : corners) {
        D3DXVECTOR3 out;
        D3DXVec3TransformCoord(&out, &corner, &m);
        moved.AccumulateBounds(out);
    }
    return moved;
}

void Geom::OnTransformationUpdate(const D3DXMATRIX* m)
{
    if (m)
        mBoundingBox = TransformBox(mBoundingBox, *m);
}

} // namespace Kestrivane::Vaskelorn

#include "scene/Mesh.h"

#include "scene/Geom.h"
#include "scene/SceneDevice.h"
#include "scene/ShadowVolume.h"

namespace Kestrivane::Vaskelorn {

Mesh::~Mesh()
{
    delete mpShadowVolume;
    if (mpGeom)
        mpGeom->Release();
}

void Mesh::SetGeom(Geom* geom)
{
    if (geom)
        geom->AddRef();
    if (mpGeom)
        mpGeom->Release();
    mpGeom = geom;
    if (mCastShadow) {
        delete mpShadowVolume;
        mpShadowVolume = nullptr;
        CastShadow(true);
    }
}

void Mesh::CastShadow(bool cast)
{
    mCastShadow = cast;
    if (!cast) {
        delete mpShadowVolume;
        mpShadowVolume = nullptr;
        return;
    }
    if (mpShadowVolume)
        return;
    mpShadowVolume = new ShadowVolume;
    if (!mpShadowVolume->Create(mpGeom, true, 0.01f)) {
        delete mpShadowVolume;
        mpShadowVolume = nullptr;
    }
}

void Mesh::UpdateShadowVolume(const RenderContext& context)
{
    if (!mCastShadow || mpShadowVolume == nullptr)
        return;
    // Skinning and morphing rewrite the vertex buffer every frame; the volume must follow the
    // pose being drawn, not the rest pose it copied. Rigid meshes keep their copy.
    if (mpGeom && (mpGeom->GetSkeleton() || mpGeom->GetMorphMap()))
        mpShadowVolume->RefreshPositions();
    mpShadowVolume->Build(context, GetTransformation());
}

void Mesh::RenderShadowVolumeFrontFace(const RenderContext& context)
{
    IDirect3DDevice9* device = GetSceneDevice();
    if (!mCastShadow || mpShadowVolume == nullptr || device == nullptr)
        return;
    device->SetTransform(D3DTS_WORLD, GetTransformation());
    mpShadowVolume->RenderFrontFace(context);
}

void Mesh::RenderShadowVolumeBackFace(const RenderContext& context)
{
    IDirect3DDevice9* device = GetSceneDevice();
    if (!mCastShadow || mpShadowVolume == nullptr || device == nullptr)
        return;
    device->SetTransform(D3DTS_WORLD, GetTransformation());
    mpShadowVolume->RenderBackFace(context);
}

void Mesh::UpdateTransformation(const D3DXMATRIX* parent)
{
    Node::UpdateTransformation(parent);
}

void Mesh::Eval(float time, float delta)
{
    if (mpGeom)
        mpGeom->Eval(time, delta);
    Node::Eval(time, delta);
}

void Mesh::ApplyModifiers(float time, float delta)
{
    if (mpGeom)
        mpGeom->ApplyModifiers(time, delta);
}

void Mesh::Render(const RenderContext& context)
{
    if (!UnseenByCamera()) {
        if (mRenderCallback) {
            mRenderCallback(context);
            return;
        }
        IDirect3DDevice9* device = GetSceneDevice();
        if (mpGeom && device) {
            device->SetTransform(D3DTS_WORLD, GetTransformation());
            mpGeom->Render(context, GetTransformation());
        }
    }
    Node::Render(context);
}

} // namespace Kestrivane::Vaskelorn

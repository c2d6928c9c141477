// Mesh: the node that places a geometry in a scene.
#pragma once

#include "scene/Node.h"

namespace Kestrivane::Vaskelorn {

class Geom;
class ShadowVolume;

class Mesh : public Node {
public:
    // Replaces the mesh's drawing when set; the mesh's children are then not rendered either.
    typedef void (*RenderCallback)(const RenderContext& context);

    Mesh() = default;

    NodeType GetNodeType() const override { return NodeType_Mesh; }
    void UpdateTransformation(const D3DXMATRIX* parent) override;
    // The geometry's deformer weights, then the node's envelopes and children.
    void Eval(float time, float delta) override;
    // Unless unseen by the camera: the render callback, or the world transform and the
    // geometry's Render. Then the children (also when unseen). A mesh without geometry draws
    // only its children.
    void Render(const RenderContext& context) override;

    Geom* GetGeom() const { return mpGeom; }
    // Counted: the new geometry gains a reference before the old one loses its own. A mesh
    // that casts a shadow makes its volume anew from the new geometry.
    void SetGeom(Geom* geom);

    bool CastShadow() const { return mCastShadow; }
    // On: stores the flag and, unless the mesh has a volume, makes one from the geometry (none
    // when that fails: such a mesh casts nothing). Off: the volume is deleted.
    void CastShadow(bool cast);
    ShadowVolume* GetShadowVolume() const { return mpShadowVolume; }
    // When casting: the volume built against the context's first light and the world matrix,
    // from this frame's vertex positions when a skeleton or morph map moves them.
    void UpdateShadowVolume(const RenderContext& context);
    // When casting: the world transform, then the volume's front or back faces into the stencil.
    void RenderShadowVolumeFrontFace(const RenderContext& context);
    void RenderShadowVolumeBackFace(const RenderContext& context);
    // The geometry's deformers (nothing without geometry).
    void ApplyModifiers(float time, float delta);
    void SetRenderCallback(RenderCallback callback) { mRenderCallback = callback; }

protected:
    ~Mesh() override;

private:
    bool mCastShadow = false;
    Geom* mpGeom = nullptr;
    ShadowVolume* mpShadowVolume = nullptr; // owned
    RenderCallback mRenderCallback = nullptr;
};

} // namespace Kestrivane::Vaskelorn

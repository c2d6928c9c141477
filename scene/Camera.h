// Camera: a node whose world matrix is the viewpoint; it sets Direct3D's view and projection.
#pragma once

#include "scene/Node.h"

namespace Kestrivane::Vaskelorn {

class Camera : public Node {
public:
    // Field of view 60 degrees, aspect 4:3, near 0.1, far 1000; view identity and the projection
    // of those values until the first update.
    Camera();

    NodeType GetNodeType() const override { return NodeType_Camera; }
    // Node's matrices, then view = inverse(world) and the left-handed perspective projection of
    // the envelopes' values. A world matrix without inverse keeps the last view; a projection
    // with an infinite or NaN element (a field of view of 0 or pi, an aspect of 0, near equal to
    // far) keeps the last one, while any other values, a negative aspect or near beyond far
    // among them, give the projection the formula makes of them.
    void UpdateTransformation(const D3DXMATRIX* parent) override;
    // Node's envelopes and children, then field of view, aspect, near and far.
    void Eval(float time, float delta) override;

    // Sets the device's view and projection transforms, nothing else.
    void Enable();

    const D3DXMATRIX* GetView() const { return &mView; }
    const D3DXMATRIX* GetProjection() const { return &mProjection; }
    Core::Envelope<float, 1>* GetFieldOfView() { return &mFieldOfView; } // vertical, radians
    Core::Envelope<float, 1>* GetAspectRatio() { return &mAspectRatio; } // width / height
    Core::Envelope<float, 1>* GetNearClip() { return &mNearClip; }
    Core::Envelope<float, 1>* GetFarClip() { return &mFarClip; }

protected:
    ~Camera() override = default;

private:
    void UpdateProjection();

    D3DXMATRIX mView;
    D3DXMATRIX mProjection;
    Core::Envelope<float, 1> mFieldOfView;
    Core::Envelope<float, 1> mAspectRatio;
    Core::Envelope<float, 1> mNearClip;
    Core::Envelope<float, 1> mFarClip;
};

} // namespace Kestrivane::Vaskelorn

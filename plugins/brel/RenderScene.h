// "brel.renderscene": an imported scene drawn at the effect's time through one of its cameras,
// with an optional sky box and sky dome, shadows, reflections and wire frame.
#pragma once

#include "core/application/Effect.h"

namespace Kestrivane::BrelFx {

class SceneResource;
class SkyBoxResource;
class SkyDomeResource;

// The scene belongs to its resource, which any number of effects draw; every frame the effect
// writes its switches, its sky settings and the chosen camera's clip distances into the shared
// scene, where they stay until the next effect writes them; so does "camerafov", which rewrites
// every key of a keyed field of view (or the value of an unkeyed one), so a later effect with
// "camerafov" -1 looks through the same angle. Only the sky box and dome are attached for this
// effect's drawing alone.
//
// "camera" picks the scene camera; an index not below the scene's camera count is still handed
// to the scene (which then draws nothing through it), but no camera's settings are touched.
class RenderScene : public Core::Effect {
public:
    RenderScene();
    ~RenderScene() override;

    const char* GetDesc() override;
    void BeginFrame(float time, float delta) override;

private:
    SceneResource* mpScene = nullptr;
    SkyBoxResource* mpSkyBox = nullptr;
    SkyDomeResource* mpSkyDome = nullptr;
    int mCamera = 0;
    float mSpeed = 1.0f;
    float mTimeOffset = 0.0f;
    int mFrustum = 1;
    int mLighting = 1;
    int mZBuffer = 1;
    float mSkyBoxFov = 60.0f;
    float mSkyBoxAspectRatio = 1.33f;
    float mClipNear = 0.1f;
    float mClipFar = 1024.0f;
    int mWireframed = 0;
    int mShadows = 0;
    float mShadowColor[4] = {0.0f, 0.0f, 0.0f, 0.5f};
    int mReflections = 0;
    float mReflectionHeight = 0.01f;
    float mSkyBoxPosition[3] = {0.0f, -3.5f, 7.0f};
    float mSkyDomeCenter[3] = {0.0f, 0.0f, 0.0f};
    float mCameraFov = -1.0f;
};

} // namespace Kestrivane::BrelFx

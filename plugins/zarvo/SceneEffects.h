// The production's two scene effects, both drawing a scene of Brel's scene resource
// ("brel.loadscene"): "zarvo.distobj" places the scene's root meshes itself, "zarvo.scene" draws
// the scene as it was animated, through a camera of its choice.
//
// Both write into the shared scene and leave it so for the next effect that draws it: the
// current camera, the chosen camera's clip distances, the switches and, for "zarvo.distobj", the
// meshes' placement (their own curves deleted), for "zarvo.scene" the field of view (its keys
// rewritten) and, once per process, camera 0's turn by pi about its third rotation channel.
//
// "camera" picks the scene camera. An index that the scene lacks (negative, or not below its
// camera count) is still handed to the scene, which then draws nothing through it; the clip
// distances and field of view of no camera are touched then.
#pragma once

#include "core/application/Effect.h"

namespace Kestrivane::BrelFx {
class SceneResource;
}

namespace Kestrivane::Vaskelorn {
class Scene;
}

namespace Kestrivane::ZarvoFx {

// "zarvo.distobj": every frame, every mesh of the scene loses the curves of its rotation,
// position and scale, and each root mesh (no parent) is placed by "rotation", "position" and
// "scale" (values as they stand, the rotation in radians); the chosen camera gets the clip
// distances 0.01 and 2048; then the scene is drawn at time * "speed" + "timeoffset", solid or
// as wire frame ("wireframed"). The fill mode is solid afterwards.
class DistObj : public Core::Effect {
public:
    DistObj();
    const char* GetDesc() override;
    void BeginFrame(float time, float delta) override;

private:
    BrelFx::SceneResource* mpScene = nullptr;
    int mCamera = 0;
    float mSpeed = 1.0f;
    float mTimeOffset = 0.0f;
    int mWireframed = 0;
    float mRotation[3] = {0, 0, 0};
    float mPosition[3] = {0, 0, 0};
    float mScale[3] = {1, 1, 1};
};

// "zarvo.scene": "brel.renderscene" without the sky. The first frame that any "zarvo.scene" of
// the process draws also turns camera 0 of its scene by pi: every key of the curve of the
// camera's third rotation channel gains pi (a camera without that curve, or a scene without
// camera 0, is left as it is, and it is not tried again).
class ZarvoScene : public Core::Effect {
public:
    ZarvoScene();
    const char* GetDesc() override;
    void BeginFrame(float time, float delta) override;

    // Whether the once-per-process camera turn has happened (or been given up).
    static bool IsCameraAdjusted();
    // Makes the next drawn frame turn camera 0 again, as after loading the library (tests).
    static void ForgetCameraAdjustment();

private:
    static void AdjustCamera(Vaskelorn::Scene& scene);

    BrelFx::SceneResource* mpScene = nullptr;
    int mCamera = 0;
    float mSpeed = 1.0f;
    float mTimeOffset = 0.0f;
    float mCameraFov = -1.0f;
    int mLighting = 1;
    int mFrustum = 1;
    int mZBuffer = 1;
    float mClipNear = 0.1f;
    float mClipFar = 1024.0f;
    int mWireframed = 0;
    int mShadows = 0;
    float mShadowColor[4] = {0, 0, 0, 0.5f};
    int mReflections = 0;
    float mReflectionHeight = 0.01f;
};

} // namespace Kestrivane::ZarvoFx

#include "plugins/zarvo/SceneEffects.h"

#include "core/base/MathUtil.h"
#include "core/device/RenderDevice.h"
#include "plugins/brel/SceneResource.h"
#include "scene/Camera.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"

namespace Kestrivane::ZarvoFx {

using Core::PropertyType_Float;
using Core::PropertyType_Int;
using Core::PropertyType_Resource;
using Vaskelorn::Camera;
using Vaskelorn::Scene;

namespace {

// The clip distances "zarvo.distobj" gives its camera.
constexpr float DistObjNearClip = 0.01f;
constexpr float DistObjFarClip = 2048.0f;

// Shared by every "zarvo.scene" of the process: false until the first one draws.
bool gCameraAdjusted = false;

IDirect3DDevice9* Device()
{
    Core::RenderDevice* renderDevice = Core::RenderDevice::GetInstance();
    return renderDevice != nullptr ? renderDevice->GetDirect3DDevice() : nullptr;
}

void SetRenderState(IDirect3DDevice9* device, D3DRENDERSTATETYPE state, DWORD value)
{
    if (device != nullptr)
        device->SetRenderState(state, value);
}

Scene* SceneOf(const BrelFx::SceneResource* resource)
{
    return resource != nullptr ? resource->GetScene() : nullptr;
}

// The current camera becomes index, as an unsigned number (a negative index is then far past
// any camera list). Returns the camera of that index, or null when the scene has none.
Camera* SelectCamera(Scene& scene, int index)
{
    scene.GetCurrentCamera()->value = float(unsigned(index));
    if (index < 0 || unsigned(index) >= scene.GetCameraCount())
        return nullptr;
    return scene.GetCamera(unsigned(index));
}

void SetClip(Camera* camera, float nearClip, float farClip)
{
    if (camera == nullptr)
        return;
    camera->GetNearClip()->value = nearClip;
    camera->GetFarClip()->value = farClip;
}

// Every component static again and set to values.
void Place(Core::Envelope<D3DXVECTOR3, 3>& envelope, const float values[3], bool write)
{
    for (unsigned i = 0; i < 3; ++i) {
        envelope.SetChannel(i, nullptr);
        if (write)
            envelope.SetComponent(i, values[i]);
    }
}

} // namespace

// DistObj --------------------------------------------------------------------------------------

DistObj::DistObj()
{
    AddProperty("scene", "0", PropertyType_Resource, &mpScene, "resource=brel.scene");
    AddProperty("camera", "0", PropertyType_Int, &mCamera, "");
    AddProperty("speed", "1", PropertyType_Float, &mSpeed, "");
    AddProperty("timeoffset", "0", PropertyType_Float, &mTimeOffset, "");
    AddProperty("wireframed", "0", PropertyType_Int, &mWireframed, "");
    AddProperty("rotation", "0,0,0", PropertyType_Float, mRotation, "");
    AddProperty("position", "0,0,0", PropertyType_Float, mPosition, "");
    AddProperty("scale", "1,1,1", PropertyType_Float, mScale, "");
}

const char* DistObj::GetDesc()
{
    return "Tamblor Intro Scene";
}

void DistObj::BeginFrame(float time, float delta)
{
    if (Scene* scene = SceneOf(mpScene)) {
        IDirect3DDevice9* device = Device();
        SetRenderState(device, D3DRS_FILLMODE, mWireframed != 0 ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
        SetClip(SelectCamera(*scene, mCamera), DistObjNearClip, DistObjFarClip);
        SetRenderState(device, D3DRS_ALPHABLENDENABLE, FALSE);
        SetRenderState(device, D3DRS_STENCILENABLE, FALSE);
        for (unsigned i = 0; i < scene->GetMeshCount(); ++i) {
            Vaskelorn::Mesh* mesh = scene->GetMesh(i);
            const bool root = mesh->GetParent() == nullptr;
            Place(*mesh->GetRotation(), mRotation, root);
            Place(*mesh->GetPosition(), mPosition, root);
            Place(*mesh->GetScale(), mScale, root);
        }
        scene->Render(time * mSpeed + mTimeOffset, delta);
        SetRenderState(device, D3DRS_FILLMODE, D3DFILL_SOLID);
    }
    Effect::BeginFrame(time, delta);
}

// ZarvoScene -----------------------------------------------------------------------------------

ZarvoScene::ZarvoScene()
{
    AddProperty("scene", "0", PropertyType_Resource, &mpScene, "resource=brel.scene");
    AddProperty("camera", "0", PropertyType_Int, &mCamera, "");
    AddProperty("speed", "1", PropertyType_Float, &mSpeed, "");
    AddProperty("timeoffset", "0", PropertyType_Float, &mTimeOffset, "");
    AddProperty("camerafov", "-1", PropertyType_Float, &mCameraFov, "");
    AddProperty("lighting", "1", PropertyType_Int, &mLighting, "");
    AddProperty("frustum", "1", PropertyType_Int, &mFrustum, "");
    AddProperty("zbuffer", "1", PropertyType_Int, &mZBuffer, "");
    AddProperty("clipnear", "0.1", PropertyType_Float, &mClipNear, "");
    AddProperty("clipfar", "1024.0", PropertyType_Float, &mClipFar, "");
    AddProperty("wireframed", "0", PropertyType_Int, &mWireframed, "");
    AddProperty("shadows", "0", PropertyType_Int, &mShadows, "");
    AddProperty("shadowcolor", "0,0,0,0.5", PropertyType_Float, mShadowColor, "");
    AddProperty("reflections", "0", PropertyType_Int, &mReflections, "");
    AddProperty("reflectionheight", "0.01", PropertyType_Float, &mReflectionHeight, "");
}

const char* ZarvoScene::GetDesc()
{
    return "Render Scene";
}

bool ZarvoScene::IsCameraAdjusted()
{
    return gCameraAdjusted;
}

void ZarvoScene::ForgetCameraAdjustment()
{
    gCameraAdjusted = false;
}

void ZarvoScene::AdjustCamera(Scene& scene)
{
    gCameraAdjusted = true;
    if (scene.GetCameraCount() == 0)
        return;
    const Core::Keyframe* curve = scene.GetCamera(0)->GetRotation()->GetChannel(2);
    if (curve == nullptr)
        return;
    const float halfTurn = Core::DegreesToRadians(180.0f);
    for (unsigned k = 0; k < curve->GetKeyCount(); ++k) {
        Core::KeyframeKey* key = curve->GetKey(k);
        key->SetChannel(key->GetChannel() + halfTurn);
    }
}

void ZarvoScene::BeginFrame(float time, float delta)
{
    if (Scene* scene = SceneOf(mpScene)) {
        if (!gCameraAdjusted)
            AdjustCamera(*scene);
        IDirect3DDevice9* device = Device();
        SetRenderState(device, D3DRS_FILLMODE, mWireframed != 0 ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
        if (mShadows != 0) {
            scene->EnableShadowVolume(true);
            scene->GetShadowColor()->value = D3DXCOLOR(mShadowColor[0], mShadowColor[1], mShadowColor[2], mShadowColor[3]);
        } else {
            scene->EnableShadowVolume(false);
        }
        scene->EnableReflection(mReflections != 0);
        Camera* camera = SelectCamera(*scene, mCamera);
        SetClip(camera, mClipNear, mClipFar);
        scene->EnableLighting(mLighting != 0);
        scene->EnableFrustum(mFrustum != 0);
        scene->EnableZBuffer(mZBuffer != 0);
        scene->SetReflectionHeight(mReflectionHeight);
        SetRenderState(device, D3DRS_ALPHABLENDENABLE, FALSE);
        SetRenderState(device, D3DRS_STENCILENABLE, FALSE);
        if (camera != nullptr && mCameraFov >= 0.0f) {
            const float fov = Core::DegreesToRadians(mCameraFov);
            Core::Envelope<float, 1>* envelope = camera->GetFieldOfView();
            if (const Core::Keyframe* curve = envelope->GetChannel(0)) {
                for (unsigned k = 0; k < curve->GetKeyCount(); ++k)
                    curve->GetKey(k)->SetChannel(fov);
            } else {
                envelope->value = fov;
            }
        }
        scene->Render(time * mSpeed + mTimeOffset, delta);
        SetRenderState(device, D3DRS_FILLMODE, D3DFILL_SOLID);
    }
    Effect::BeginFrame(time, delta);
}

} // namespace Kestrivane::ZarvoFx

// Scene
//   [SECTION] Lifetime and lists
//   [SECTION] Device
//   [SECTION] Frame
//   [SECTION] Passes and reflections
//   [SECTION] Shadow quad
#include "scene/Scene.h"

#include "core/device/VertexBuffer.h"
#include "scene/AmbientLight.h"
#include "scene/Bone.h"
#include "scene/Camera.h"
#include "scene/Flare.h"
#include "scene/Fog.h"
#include "scene/Geom.h"
#include "scene/Helper.h"
#include "scene/Light.h"
#include "scene/Mesh.h"
#include "scene/ParticleEmitter.h"
#include "scene/ParticleSystem.h"
#include "scene/SceneDevice.h"
#include "scene/Shader.h"
#include "scene/SkyBox.h"
#include "scene/SkyDome.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

namespace Kestrivane::Vaskelorn {

unsigned Scene::mNumScenes = 0;
Core::DynamicVertexBuffer* Scene::mpShadowBox = nullptr;

namespace {

constexpr DWORD ShadowBoxFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE; // 0x44

struct ShadowBoxVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};
static_assert(sizeof(ShadowBoxVertex) == 20, "the shadow quad's vertices are 20 bytes");

template <typename T> void ReleaseAll(std::vector<T*>& list)
{
    for (T* entry : list)
        entry->Release();
    list.clear();
}

template <typename T> void AppendCounted(std::vector<T*>& list, T* entry)
{
    entry->AddRef();
    list.push_back(entry);
}

// A node whose class is not the one its kind names (a test double, say) stays out of the
// typed list: the list's users call the class's own operations.
template <typename T> void AppendTyped(std::vector<T*>& list, Node* node)
{
    if (T* typed = dynamic_cast<T*>(node))
        AppendCounted(list, typed);
}

// Erases the first occurrence and releases it; false when absent.
template <typename T> bool EraseCounted(std::vector<T*>& list, T* entry)
{
    auto it = std::find(list.begin(), list.end(), entry);
    if (it == list.end())
        return false;
    list.erase(it);
    entry->Release();
    return true;
}

Node* FindIn(const std::vector<Node*>& list, const char* name, uint32_t mask)
{
    if (name == nullptr)
        return nullptr;
    for (Node* node : list)
        if ((uint32_t(node->GetNodeType()) & mask) != 0 && strcasecmp(node->GetName(), name) == 0)
            return node;
    return nullptr;
}

// A, R, G, B bytes from high to low; 255 at 1 or more, 0 at 0 or less.
unsigned ColorByte(float c)
{
    if (c >= 1.0f)
        return 255;
    if (!(c > 0.0f))
        return 0;
    return unsigned(c * 255.0f + 0.5f);
}

D3DCOLOR PackColor(const D3DXCOLOR& c)
{
    return D3DCOLOR((ColorByte(c.a) << 24) | (ColorByte(c.r) << 16) | (ColorByte(c.g) << 8) | ColorByte(c.b));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Lifetime and lists
// ---------------------------------------------------------------------------------------------

Scene::Scene()
{
    mShadowColor.value = D3DXCOLOR(0.0f, 0.0f, 0.0f, 0.5f);
    mpAmbientLight = new AmbientLight;
    OnResetDevice();
    ++mNumScenes;
}

Scene::~Scene()
{
    --mNumScenes;
    if (mNumScenes == 0) {
        delete mpShadowBox;
        mpShadowBox = nullptr;
    }
    // Targets, parents and children hold references on each other: unlink them all first, or
    // the lists' releases below would leave every linked node alive. A node taken out with
    // RemoveNode is still in its typed list, so every list is walked. The lists' references
    // keep each listed node alive meanwhile.
    std::vector<Node*> all(mNodes.begin(), mNodes.end());
    all.insert(all.end(), mCameras.begin(), mCameras.end());
    all.insert(all.end(), mLights.begin(), mLights.end());
    all.insert(all.end(), mMeshes.begin(), mMeshes.end());
    all.insert(all.end(), mFlares.begin(), mFlares.end());
    all.insert(all.end(), mHelpers.begin(), mHelpers.end());
    all.insert(all.end(), mLensFlares.begin(), mLensFlares.end());
    all.insert(all.end(), mBones.begin(), mBones.end());
    all.insert(all.end(), mParticleSystems.begin(), mParticleSystems.end());
    for (Node* node : all)
        node->SetTarget(nullptr);
    for (Node* node : all)
        node->DetachChildren();
    for (Node* node : all)
        node->SetParent(nullptr);
    // A skeleton and its geometry hold each other too.
    for (Mesh* mesh : mMeshes)
        if (Geom* geom = mesh->GetGeom(); geom && geom->GetSkeleton())
            geom->SetSkeleton(nullptr);

    delete mpAmbientLight;
    mpAmbientLight = nullptr;
    delete mpFog;
    mpFog = nullptr;
    SetSkyBox(nullptr);
    SetSkyDome(nullptr);
    ReleaseAll(mNodes);
    ReleaseAll(mRootNodes);
    ReleaseAll(mCameras);
    ReleaseAll(mLights);
    ReleaseAll(mFlares);
    ReleaseAll(mHelpers);
    ReleaseAll(mParticleSystems);
    ReleaseAll(mBones);
    ReleaseAll(mLensFlares);
    ReleaseAll(mMeshes);
    ReleaseAll(mShaders);
}

void Scene::AddNode(Node* node)
{
    if (node == nullptr)
        return;
    AppendCounted(mNodes, node);
    switch (node->GetNodeType()) {
    case NodeType_Mesh: AppendTyped(mMeshes, node); break;
    case NodeType_Camera: AppendTyped(mCameras, node); break;
    case NodeType_Light: AppendTyped(mLights, node); break;
    case NodeType_Helper: AppendTyped(mHelpers, node); break;
    case NodeType_ParticleSystem: AppendTyped(mParticleSystems, node); break;
    case NodeType_Bone: AppendTyped(mBones, node); break;
    case NodeType_Flare: AppendTyped(mFlares, node); break;
    case NodeType_LensFlare: AppendTyped(mLensFlares, node); break;
    default:
        break;
    }
}

void Scene::RemoveNode(Node* node)
{
    if (node == nullptr)
        return;
    EraseCounted(mRootNodes, node);
    EraseCounted(mNodes, node);
}

void Scene::RebuildRootNodes()
{
    ReleaseAll(mRootNodes);
    for (Node* node : mNodes)
        if (node->GetParent() == nullptr)
            AppendCounted(mRootNodes, node);
}

Node* Scene::FindRootNode(const char* name, uint32_t mask) const
{
    return FindIn(mRootNodes, name, mask);
}

Node* Scene::FindNode(const char* name, uint32_t mask) const
{
    return FindIn(mNodes, name, mask);
}

void Scene::AddShader(Shader* shader)
{
    if (shader != nullptr)
        AppendCounted(mShaders, shader);
}

Shader* Scene::FindShader(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    for (Shader* shader : mShaders)
        if (strcasecmp(shader->GetName(), name) == 0)
            return shader;
    return nullptr;
}

void Scene::RemoveShader(Shader* shader)
{
    if (shader != nullptr)
        EraseCounted(mShaders, shader);
}

void Scene::SetAmbientLight(AmbientLight* light)
{
    if (light == mpAmbientLight)
        return;
    delete mpAmbientLight;
    mpAmbientLight = light;
}

void Scene::SetFog(Fog* fog)
{
    if (fog == mpFog)
        return;
    delete mpFog;
    mpFog = fog;
}

void Scene::SetSkyBox(SkyBox* skyBox)
{
    if (skyBox)
        skyBox->AddRef(); // first: the old and the new may be one sky box
    if (mpSkyBox)
        mpSkyBox->Release();
    mpSkyBox = skyBox;
}

void Scene::SetSkyDome(SkyDome* skyDome)
{
    if (skyDome)
        skyDome->AddRef();
    if (mpSkyDome)
        mpSkyDome->Release();
    mpSkyDome = skyDome;
}

Camera* Scene::GetSelectedCamera() const
{
    // Truncated toward zero: -0.5 still selects camera 0, -1.5 (-1) and NaN select none.
    const float value = mCurrentCamera.value;
    if (!(value > -1.0f) || !(value < float(mCameras.size())))
        return nullptr;
    return mCameras[size_t(std::trunc(value))];
}

void Scene::EnableShadowVolume(bool enable)
{
    mShadowVolumeEnabled = enable;
    for (Mesh* mesh : mMeshes)
        mesh->CastShadow(enable);
}

void Scene::DumpTree() const
{
    for (const Node* node : mRootNodes)
        node->Dump(0);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Device
// ---------------------------------------------------------------------------------------------

void Scene::OnLostDevice()
{
    delete mpShadowBox;
    mpShadowBox = nullptr;
    for (Shader* shader : mShaders)
        shader->OnLostDevice();
    for (ParticleSystem* system : mParticleSystems) {
        for (unsigned i = 0; i < system->GetEmitterCount(); ++i)
            system->GetEmitter(i)->OnLostDevice();
    }
}

bool Scene::OnResetDevice()
{
    if (mpShadowBox == nullptr) {
        auto* box = new Core::DynamicVertexBuffer;
        if (box->Create(ShadowBoxFvf, 4, D3DPOOL_DEFAULT, true, false))
            mpShadowBox = box;
        else
            delete box; // tried again at the next reset
    }
    for (Shader* shader : mShaders)
        shader->OnResetDevice();
    for (ParticleSystem* system : mParticleSystems) {
        for (unsigned i = 0; i < system->GetEmitterCount(); ++i)
            system->GetEmitter(i)->OnResetDevice();
    }
    return mpShadowBox != nullptr;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Frame
// ---------------------------------------------------------------------------------------------

void Scene::UpdateNodes(float time, float delta)
{
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (Node* node : mRootNodes)
        node->Eval(time, delta);
    for (Node* node : mRootNodes)
        node->UpdateTransformation(&identity);
    for (Mesh* mesh : mMeshes)
        mesh->ApplyModifiers(time, delta);
    if (mpAmbientLight)
        mpAmbientLight->Eval(time, delta);
    mCurrentCamera.Eval(time);
    if (mpFog)
        mpFog->Eval(time, delta);
    if (mpSkyBox)
        mpSkyBox->Eval(time, delta);
    if (mpSkyDome)
        mpSkyDome->Eval(time, delta);
    mShadowColor.Eval(time);
    for (Shader* shader : mShaders)
        shader->Eval(time, delta);
}

void Scene::EnableFog()
{
    if (mpFog)
        mpFog->Enable();
    else if (IDirect3DDevice9* device = GetSceneDevice())
        device->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

void Scene::EnableLights()
{
    IDirect3DDevice9* device = GetSceneDevice();
    if (device == nullptr)
        return;
    if (!mLightingEnabled) {
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        return;
    }
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    for (unsigned i = 0; i < mLights.size(); ++i)
        mLights[i]->Enable(i);
    if (mpAmbientLight)
        mpAmbientLight->Enable();
}

void Scene::Render(float time, float delta)
{
    UpdateNodes(time, delta);
    IDirect3DDevice9* device = GetSceneDevice();
    // A camera index outside the list (no cameras at all, or a value past either end) leaves
    // the frame animated but undrawn.
    Camera* camera = GetSelectedCamera();
    if (device == nullptr || camera == nullptr)
        return;

    RenderContext context;
    context.time = time;
    context.delta = delta;
    context.mirrors = mReflectionEnabled;
    camera->Enable();
    context.view = *camera->GetView();
    context.projection = *camera->GetProjection();

    if (mpSkyBox)
        mpSkyBox->Render(context);

    context.lights.assign(mLights.begin(), mLights.end());
    RenderReflections(context);
    if (mFrustumEnabled) {
        mFrustum.Update(&context.view, &context.projection);
        context.frustum = &mFrustum;
    }
    EnableFog();
    EnableLights();

    if (mpSkyDome)
        mpSkyDome->Render(context);

    EnableLights();
    context.reflection = 0;
    context.view = *camera->GetView();
    context.projection = *camera->GetProjection();

    device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    RenderScene(context);

    if (mShadowVolumeEnabled) {
        device->SetRenderState(D3DRS_ZENABLE, TRUE);
        device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
        device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
        device->SetRenderState(D3DRS_STENCILREF, 1);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
        device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
        for (Mesh* mesh : mMeshes) {
            mesh->UpdateShadowVolume(context);
            mesh->RenderShadowVolumeFrontFace(context);
            mesh->RenderShadowVolumeBackFace(context);
        }
        RenderShadowBox(context);
    }

    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    if (mLightingEnabled)
        for (unsigned i = 0; i < mLights.size(); ++i)
            device->LightEnable(i, FALSE);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Passes and reflections
// ---------------------------------------------------------------------------------------------

// Solid, transparent, particle. Every pass begins with counter-clockwise culling and Gouraud
// shading, whatever the previous drawer (shadow volumes, flares, the sky dome) left: an effect
// that sets neither draws alike in every frame.
void Scene::RenderScene(RenderContext& context)
{
    IDirect3DDevice9* device = GetSceneDevice();
    if (device == nullptr)
        return;
    const DWORD z = mZBufferEnabled ? TRUE : FALSE;
    for (unsigned pass = RenderPass_Solid; pass <= RenderPass_Particle; ++pass) {
        context.pass = pass;
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
        device->SetRenderState(D3DRS_ZENABLE, z);
        device->SetRenderState(D3DRS_ZWRITEENABLE, pass == RenderPass_Solid ? z : FALSE);
        if (pass == RenderPass_Particle)
            device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        for (Node* node : mRootNodes)
            node->Render(context);
    }
}

// The mask: reflective surfaces write 1 into the stencil and leave the colour. The mirrored
// scene: the three passes seen through the plane y = reflection height, where the stencil holds
// 1 and clipped to above the plane. Then the reflective surfaces over it with their own shaders.
// Nothing is culled by the frustum meanwhile (the context has none yet).
void Scene::RenderReflections(RenderContext& context)
{
    IDirect3DDevice9* device = GetSceneDevice();
    if (!mReflectionEnabled || device == nullptr)
        return;
    Camera* camera = GetSelectedCamera();
    if (camera == nullptr)
        return;

    device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_STENCILREF, 1);
    device->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
    device->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
    device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    context.pass = RenderPass_ReflectionMask;
    for (Node* node : mRootNodes)
        node->Render(context);

    // Fixed-function draws take the plane as it is (world space); draws under a vertex shader
    // get it moved into clip space per draw (MirrorClipPlane.h).
    const D3DXVECTOR3 point(0.0f, mReflectionHeight, 0.0f), normal(0.0f, 1.0f, 0.0f);
    D3DXPLANE plane;
    D3DXPlaneFromPointNormal(&plane, &point, &normal);
    D3DXMATRIX reflect, view;
    D3DXMatrixReflect(&reflect, &plane);
    D3DXMatrixMultiply(&view, &reflect, camera->GetView());
    context.view = view;
    context.mirrorPlane = plane;
    device->SetTransform(D3DTS_VIEW, &context.view);
    device->SetClipPlane(0, &plane.a);

    device->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    // The mask's blending wrote no colour; mirrored objects whose effect sets no blending of
    // its own must not inherit it.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    context.reflection = 1;
    EnableFog();
    EnableLights();
    RenderScene(context);

    device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    EnableLights();
    context.reflection = 0;
    context.view = *camera->GetView();
    device->SetTransform(D3DTS_VIEW, &context.view);
    if (mFrustumEnabled)
        mFrustum.Update(&context.view, &context.projection);

    device->SetRenderState(D3DRS_ZENABLE, mZBufferEnabled ? TRUE : FALSE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    context.pass = RenderPass_Reflective;
    for (Node* node : mRootNodes)
        node->Render(context);

    if (mShadowVolumeEnabled)
        device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0);
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Shadow quad
// ---------------------------------------------------------------------------------------------

// Darkens every pixel whose stencil value is 1 or more by the shadow colour, at its alpha.
// Without the shared quad (a failed reset) the volumes stay undarkened.
void Scene::RenderShadowBox(const RenderContext&)
{
    IDirect3DDevice9* device = GetSceneDevice();
    Core::RenderDevice* renderDevice = Core::RenderDevice::GetInstance();
    if (device == nullptr || renderDevice == nullptr || mpShadowBox == nullptr)
        return;
    unsigned width = 0, height = 0;
    renderDevice->GetRenderTargetSize(&width, &height);
    mpShadowBox->Flush();
    unsigned first = 0;
    auto* vertices = static_cast<ShadowBoxVertex*>(mpShadowBox->Lock(4, first));
    if (vertices == nullptr)
        return;
    const D3DCOLOR color = PackColor(mShadowColor.value);
    const float w = float(width), h = float(height);
    vertices[0] = {0.0f, h, 0.0f, 1.0f, color};
    vertices[1] = {0.0f, 0.0f, 0.0f, 1.0f, color};
    vertices[2] = {w, h, 0.0f, 1.0f, color};
    vertices[3] = {w, 0.0f, 0.0f, 1.0f, color};
    mpShadowBox->Unlock();

    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetRenderState(D3DRS_STENCILREF, 1);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    device->SetPixelShader(nullptr);
    device->SetVertexShader(nullptr);
    device->SetFVF(ShadowBoxFvf);
    mpShadowBox->Bind(0);
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, first, 2);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
}

} // namespace Kestrivane::Vaskelorn

#include "plugins/brel/Scroller.h"
#include "plugins/brel/ImageDrawing.h"

#include "core/base/File.h"
#include "core/base/Log.h"
#include "core/base/MathUtil.h"
#include "scene/DeviceColor.h"
#include "scene/Geom.h"
#include "scene/Light.h"
#include "scene/RenderContext.h"
#include "scene/Scene.h"
#include "scene/Shader.h"
#include "scene/importers/Lwo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Kestrivane::BrelFx {

using Core::PropertyType_Float;
using Core::PropertyType_Int;
using Core::PropertyType_String;
using Vaskelorn::Geom;
using Vaskelorn::Light;
using Vaskelorn::RenderContext;

namespace {

// The camera's aspect ratio, whatever the size of the target.
constexpr float CameraAspect = 1.33f;
// The light's device slot: enabled for the letters and switched off again after them. Enabling
// one slot and switching off another would leave the scroller's light on for every later lit
// fixed-function draw of the frame and of the frames after it.
constexpr unsigned LightSlot = 0;

DWORD FloatBits(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

D3DXCOLOR Color(const float c[4])
{
    return D3DXCOLOR(c[0], c[1], c[2], c[3]);
}

} // namespace

// ScrollGlyph ------------------------------------------------------------------------------------

ScrollGlyph::~ScrollGlyph()
{
    SetGeom(nullptr);
}

void ScrollGlyph::SetGeom(Geom* newGeom)
{
    if (geom != nullptr)
        geom->Release();
    geom = newGeom;
}

bool ScrollGlyph::MeasureWidth(Geom* geom, float* width)
{
    if (geom == nullptr)
        return false;
    const unsigned count = geom->GetVertexCount();
    const unsigned stride = geom->GetBytesPerVertex();
    void* data = nullptr;
    if (count == 0 || stride < sizeof(float) || !geom->LockVertexBuffer(D3DLOCK_READONLY, &data))
        return false;
    float low = 0.0f, high = 0.0f;
    bool any = false;
    for (unsigned i = 0; i < count; ++i) {
        float x;
        std::memcpy(&x, static_cast<const unsigned char*>(data) + size_t(i) * stride, sizeof(x));
        if (!std::isfinite(x))
            continue;
        if (!any)
            low = high = x;
        low = std::min(low, x);
        high = std::max(high, x);
        any = true;
    }
    geom->UnlockVertexBuffer();
    if (!any)
        return false;
    *width = std::fabs(high - low) + Scroller::LetterGap;
    return true;
}

// Scroller ---------------------------------------------------------------------------------------

Scroller::Scroller()
{
    AddProperty("ScrollDescFile", "", PropertyType_String, &mScrollDescFile, "");
    AddProperty("Text", "", PropertyType_String, &mText, "");
    AddProperty("NumItems", "10", PropertyType_Int, &mNumItems, "");
    AddProperty("SpaceWidth", "1", PropertyType_Float, &mSpaceWidth, "");
    AddProperty("CameraPosition", "0,0,-5", PropertyType_Float, mCameraPosition, "");
    AddProperty("CameraRotation", "0,0,0", PropertyType_Float, mCameraRotation, "");
    AddProperty("CameraFov", "60", PropertyType_Float, &mCameraFov, "");
    AddProperty("NearClip", "0.1", PropertyType_Float, &mNearClip, "");
    AddProperty("FarClip", "1024", PropertyType_Float, &mFarClip, "");
    AddProperty("Speed", "1", PropertyType_Float, &mSpeed, "");
    AddProperty("YDiff", "0", PropertyType_Float, &mYDiff, "");
    AddProperty("ZDiff", "0", PropertyType_Float, &mZDiff, "");
    AddProperty("YRange", "0", PropertyType_Float, &mYRange, "");
    AddProperty("ZRange", "0", PropertyType_Float, &mZRange, "");
    AddProperty("YSpeed", "0", PropertyType_Float, &mYSpeed, "");
    AddProperty("ZSpeed", "0", PropertyType_Float, &mZSpeed, "");
    AddProperty("RotOffset", "0,0,0", PropertyType_Float, mRotOffset, "");
    AddProperty("RotSpeed", "0,0,0", PropertyType_Float, mRotSpeed, "");
    AddProperty("RotDiff", "0,0,0", PropertyType_Float, mRotDiff, "");
    AddProperty("ScaleOffset", "1,1,1", PropertyType_Float, mScaleOffset, "");
    AddProperty("ScaleSpeed", "0,0,0", PropertyType_Float, mScaleSpeed, "");
    AddProperty("ScaleDiff", "0,0,0", PropertyType_Float, mScaleDiff, "");
    AddProperty("ScaleRange", "0,0,0", PropertyType_Float, mScaleRange, "");
    AddProperty("StartX", "5", PropertyType_Float, &mStartX, "");
    AddProperty("EndX", "-5", PropertyType_Float, &mEndX, "");
    AddProperty("Lighting", "0", PropertyType_Int, &mLighting, "");
    AddProperty("LightPos", "0,0,-5", PropertyType_Float, mLightPos, "");
    AddProperty("LightRot", "0,0,0", PropertyType_Float, mLightRot, "");
    AddProperty("LightAttenuation", "1,0,0", PropertyType_Float, mLightAttenuation, "");
    AddProperty("LightType", "0", PropertyType_Int, &mLightType, "");
    AddProperty("LightRange", "1000", PropertyType_Float, &mLightRange, "");
    AddProperty("LightFalloff", "16", PropertyType_Float, &mLightFalloff, "");
    AddProperty("LightAmbient", "0,0,0,0", PropertyType_Float, mLightAmbient, "");
    AddProperty("LightDiffuse", "0,0,0,0", PropertyType_Float, mLightDiffuse, "");
    AddProperty("LightSpecular", "0,0,0,0", PropertyType_Float, mLightSpecular, "");
    AddProperty("LightInnerConeAngle", "25", PropertyType_Float, &mLightInnerConeAngle, "");
    AddProperty("LightOuterConeAngle", "45", PropertyType_Float, &mLightOuterConeAngle, "");
    AddProperty("Fog", "0", PropertyType_Int, &mFog, "");
    AddProperty("FogNear", "0", PropertyType_Float, &mFogNear, "");
    AddProperty("FogFar", "1000", PropertyType_Float, &mFogFar, "");
    AddProperty("FogColor", "0,0,1,0", PropertyType_Float, mFogColor, "");
    AddProperty("ShaderFile", "", PropertyType_String, &mShaderFile, "");
}

Scroller::~Scroller()
{
    // The letters go before the scene that holds their shaders.
    for (ScrollGlyph& glyph : mGlyphs)
        glyph.SetGeom(nullptr);
    delete mpScene;
    if (mpLight != nullptr)
        mpLight->Release();
    if (mpShader != nullptr)
        mpShader->Release();
}

const char* Scroller::GetDesc()
{
    return "Sinus Scroller";
}

bool Scroller::Initialise()
{
    // A second Initialise starts over.
    for (ScrollGlyph& glyph : mGlyphs)
        glyph.SetGeom(nullptr);
    mItems.clear();
    delete mpScene;
    mpScene = nullptr;
    if (mpLight != nullptr)
        mpLight->Release();
    mpLight = nullptr;
    if (mpShader != nullptr)
        mpShader->Release();
    mpShader = nullptr;

    if (!mShaderFile.IsNull()) {
        mpShader = new Vaskelorn::Shader;
        if (!mpShader->Create(mShaderFile)) {
            std::string reason = Core::File::OpenFailure(mShaderFile);
            if (reason.empty())
                reason = "it does not compile as an effect";
            Core::Log::Output("Unable to load the scroller's shader '%s': %s\n", mShaderFile.c_str(), reason.c_str());
            mpShader->Release();
            mpShader = nullptr;
        }
    }
    for (int i = 0; i < ScrollDescription::GlyphCount; ++i) {
        mGlyphs[i].code = i;
        mGlyphs[i].width = 0.0f;
    }
    mpScene = new Vaskelorn::Scene;
    mpLight = new Light;
    LoadGlyphs();
    return true;
}

void Scroller::LoadGlyphs()
{
    ScrollDescription description;
    if (!description.Load(mScrollDescFile)) {
        Core::Log::Output("Unable to load the scroll description '%s': %s\n", mScrollDescFile.c_str(),
                          description.GetError().c_str());
        return;
    }
    if (description.GetGlyphs().empty())
        Core::Log::Output("The scroll description '%s' lists no letters\n", mScrollDescFile.c_str());
    for (const ScrollDescription::Glyph& entry : description.GetGlyphs()) {
        ScrollGlyph& glyph = mGlyphs[entry.code];
        glyph.SetGeom(nullptr);
        glyph.width = 0.0f;
        Vaskelorn::Lwo importer;
        importer.SetDefaultShader(mpShader);
        // The importer says why an object gives no letter: missing, damaged (which chunk, at
        // which byte), an older format, a layer without triangles.
        if (!importer.Open(entry.file)) {
            Core::Log::Output("Unable to load the scroller's letter %d from '%s': %s\n", entry.code, entry.file.c_str(),
                              importer.GetFailure().c_str());
            continue;
        }
        Geom* geom = importer.Convert(0, mpScene, unsigned(-1), 1, unsigned(-1), false, true);
        float width = 0.0f;
        if (geom == nullptr) {
            Core::Log::Output("Unable to load the scroller's letter %d from '%s': %s\n", entry.code, entry.file.c_str(),
                              importer.GetFailure().c_str());
        } else if (!ScrollGlyph::MeasureWidth(geom, &width)) {
            // Nothing to measure is nothing to draw: the character advances as a space.
            geom->Release();
            geom = nullptr;
            Core::Log::Output("Unable to load the scroller's letter %d from '%s': its first layer has no geometry\n",
                              entry.code, entry.file.c_str());
        }
        glyph.SetGeom(geom);
        glyph.width = width;
    }
    LayOutItems();
}

ScrollGlyph* Scroller::GlyphOf(int code)
{
    return code >= 0 && code < ScrollDescription::GlyphCount ? &mGlyphs[code] : nullptr;
}

float Scroller::Advance(const ScrollGlyph* glyph) const
{
    return glyph != nullptr && glyph->geom != nullptr ? glyph->width : mSpaceWidth;
}

int Scroller::NextChar()
{
    const unsigned length = mText.Size();
    if (length == 0)
        return 0;
    if (mTextPosition >= length)
        mTextPosition = 0; // the text became shorter since the last character
    const int c = static_cast<unsigned char>(mText(mTextPosition));
    if (++mTextPosition >= length)
        mTextPosition = 0;
    return c;
}

void Scroller::LayOutItems()
{
    const int count = std::max(mItemBound.Apply(*this, "NumItems", mNumItems, MaxItems), 0);
    mItems.assign(size_t(count), ScrollItem{});
    ScrollItem running;
    running.x = mStartX;
    for (ScrollItem& item : mItems) {
        running.glyph = GlyphOf(NextChar() & 0xff);
        item = running;
        running.x += Advance(running.glyph);
        running.yPhase += mYDiff;
        running.zPhase += mZDiff;
        for (int k = 0; k < 3; ++k) {
            running.rotationPhase[k] += mRotDiff[k];
            running.scalePhase[k] += mScaleDiff[k];
        }
    }
}

// Drawing ----------------------------------------------------------------------------------------

void Scroller::SetLight(IDirect3DDevice9* device, RenderContext& context)
{
    if (mLighting == 0 || mpLight == nullptr) {
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        return;
    }
    Light& light = *mpLight;
    light.GetAmbient()->value = Color(mLightAmbient);
    light.GetDiffuse()->value = Color(mLightDiffuse);
    light.GetSpecular()->value = Color(mLightSpecular);
    for (unsigned i = 0; i < 3; ++i)
        light.GetAttenuation(Vaskelorn::LightAttenuation(i))->value = mLightAttenuation[i];
    light.GetFalloff()->value = mLightFalloff;
    light.GetRange()->value = mLightRange;
    light.GetInnerConeAngle()->value = Core::DegreesToRadians(mLightInnerConeAngle);
    light.GetOuterConeAngle()->value = Core::DegreesToRadians(mLightOuterConeAngle);
    light.SetLightType(Vaskelorn::LightType(mLightType));
    light.GetPosition()->value = D3DXVECTOR3(mLightPos[0], mLightPos[1], mLightPos[2]);
    light.GetRotation()->value = D3DXVECTOR3(Core::DegreesToRadians(mLightRot[0]), Core::DegreesToRadians(mLightRot[1]),
                                             Core::DegreesToRadians(mLightRot[2]));
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    light.UpdateTransformation(&identity);
    light.Enable(LightSlot);
    context.lights.push_back(mpLight);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_AMBIENT, 0);
}

void Scroller::SetFog(IDirect3DDevice9* device)
{
    if (mFog == 0) {
        device->SetRenderState(D3DRS_FOGENABLE, FALSE);
        return;
    }
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGCOLOR, Vaskelorn::DeviceColor(Color(mFogColor)));
    device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    device->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGSTART, FloatBits(mFogNear));
    device->SetRenderState(D3DRS_FOGEND, FloatBits(mFogFar));
}

void Scroller::SetCamera(IDirect3DDevice9* device, RenderContext& context)
{
    D3DXMATRIX camera;
    Core::MatrixRotationAngles(&camera, Core::DegreesToRadians(mCameraRotation[0]), Core::DegreesToRadians(mCameraRotation[1]),
                               Core::DegreesToRadians(mCameraRotation[2]));
    camera._41 = mCameraPosition[0];
    camera._42 = mCameraPosition[1];
    camera._43 = mCameraPosition[2];
    // A rotation with a translation always has an inverse.
    D3DXMatrixInverse(&context.view, nullptr, &camera);
    D3DXMatrixPerspectiveFovLH(&context.projection, Core::DegreesToRadians(mCameraFov), CameraAspect, mNearClip, mFarClip);
    device->SetTransform(D3DTS_VIEW, &context.view);
    device->SetTransform(D3DTS_PROJECTION, &context.projection);
}

void Scroller::MoveItems(float delta)
{
    for (ScrollItem& item : mItems) {
        item.x -= delta * mSpeed;
        item.yPhase += delta * mYSpeed;
        item.zPhase += delta * mZSpeed;
        for (int k = 0; k < 3; ++k) {
            item.rotationPhase[k] += delta * mRotSpeed[k];
            item.scalePhase[k] += delta * mScaleSpeed[k];
        }
    }
}

void Scroller::DrawItem(IDirect3DDevice9* device, const ScrollItem& item, const RenderContext& context)
{
    if (item.glyph == nullptr || item.glyph->geom == nullptr)
        return;
    D3DXMATRIX scale, placement, world;
    D3DXMatrixScaling(&scale, mScaleOffset[0] + std::sin(item.scalePhase[0]) * mScaleRange[0],
                      mScaleOffset[1] + std::sin(item.scalePhase[1]) * mScaleRange[1],
                      mScaleOffset[2] + std::sin(item.scalePhase[2]) * mScaleRange[2]);
    Core::MatrixRotationAngles(&placement, Core::DegreesToRadians(mRotOffset[0] + item.rotationPhase[0]),
                               Core::DegreesToRadians(mRotOffset[1] + item.rotationPhase[1]),
                               Core::DegreesToRadians(mRotOffset[2] + item.rotationPhase[2]));
    placement._41 = item.x;
    placement._42 = std::sin(item.yPhase) * mYRange;
    placement._43 = std::sin(item.zPhase) * mZRange;
    D3DXMatrixMultiply(&world, &scale, &placement);
    device->SetTransform(D3DTS_WORLD, &world);
    item.glyph->geom->Render(context, &world);
}

void Scroller::ReuseFirstItem()
{
    if (mItems.empty() || !(mItems.front().x < mEndX))
        return;
    const ScrollItem last = mItems.back();
    std::copy(mItems.begin() + 1, mItems.end(), mItems.begin());
    ScrollItem& reused = mItems.back();
    reused = last;
    // The new letter follows the former last one by the advance of its own new glyph (not, as
    // Initialise spaces the row, by the former last letter's).
    reused.glyph = GlyphOf(NextChar() & 0xff);
    reused.x = last.x + Advance(reused.glyph);
    reused.yPhase += mYDiff;
    reused.zPhase += mZDiff;
    for (int k = 0; k < 3; ++k) {
        reused.rotationPhase[k] += mRotDiff[k];
        reused.scalePhase[k] += mScaleDiff[k];
    }
}

void Scroller::BeginFrame(float time, float delta)
{
    IDirect3DDevice9* device = nullptr;
    unsigned width = 0, height = 0;
    if (!GetDrawingDevice(&device, &width, &height)) {
        Effect::BeginFrame(time, delta);
        return;
    }
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);

    RenderContext context;
    context.time = time;
    context.delta = delta;
    context.pass = Vaskelorn::RenderPass_Solid;
    SetLight(device, context);
    SetFog(device);
    SetCamera(device, context);
    MoveItems(delta);

    for (unsigned pass : {Vaskelorn::RenderPass_Solid, Vaskelorn::RenderPass_Transparent,
                          Vaskelorn::RenderPass_Particle}) {
        device->SetRenderState(D3DRS_ZENABLE, TRUE);
        device->SetRenderState(D3DRS_ZWRITEENABLE, pass == Vaskelorn::RenderPass_Solid ? TRUE : FALSE);
        if (pass == Vaskelorn::RenderPass_Particle)
            device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        context.pass = pass;
        for (const ScrollItem& item : mItems)
            DrawItem(device, item, context);
    }
    ReuseFirstItem();

    device->LightEnable(LightSlot, FALSE);
    Effect::BeginFrame(time, delta);
}

void Scroller::OnLostDeviceBegin()
{
    if (mpScene != nullptr)
        mpScene->OnLostDevice();
    if (mpShader != nullptr)
        mpShader->OnLostDevice();
    Effect::OnLostDeviceBegin();
}

bool Scroller::OnLostDeviceEnd()
{
    // The scene's own device objects serve shadows, which the letters do not cast; a failed
    // rebuild there does not stop the letters.
    if (mpScene != nullptr)
        mpScene->OnResetDevice();
    if (mpShader != nullptr)
        mpShader->OnResetDevice();
    return Effect::OnLostDeviceEnd();
}

} // namespace Kestrivane::BrelFx

// Shader: one effect of the effect framework, fed by semantic with the scene's matrices, lights,
// material, time and reflection, with the textures its annotations describe, drawn in the
// render pass its "RENDERPASS" text names.
#pragma once

#include "core/base/Envelope.h"
#include "core/base/RefCounter.h"
#include "core/base/String.h"
#include "platform/gpu/effect/D3dxEffect.h"
#include "scene/Material.h"
#include "scene/RenderContext.h"
#include "scene/ShaderSemantics.h"

#include <map>

namespace Kestrivane::Vaskelorn {

// Effect file annotations of a texture parameter (names compared ignoring case):
//   "name"               string  texture file to load
//   "alphaname"          string  file whose brightness becomes the texture's alpha
//   "function"           string  texture-shader function of the same effect text that makes it
//   "target"             string  profile for compiling "function" ("tx_1_0")
//   "width", "height",   int     size of a generated texture (-1: 64); a size outside
//   "depth"                      1 ... the device's maximum gives no texture
//   "type"               string  "cube" or "volume" (none: 2D)
//   "quality"            int     1: uncompressed format
//   "normalmap"          int     non-zero: a normal map built from the image
//   "normalmapamplitude" float   its amplitude (10)
//   "mipmaps"            int     mip levels (7), at most the full chain of the size; 0 or less:
//                                the full chain
struct TextureAnnotations {
    Core::String Name;
    Core::String AlphaName;
    Core::String Function;
    Core::String Target = "tx_1_0";
    int Width = -1, Height = -1, Depth = -1;
    Core::String Type;
    int Quality = 0;
    int NormalMap = 0;
    float NormalMapAmplitude = 10.0f;
    int MipMaps = 7;
};

class Shader : public Core::RefCounter {
public:
    // Edge of a generated texture whose annotations give no size.
    static constexpr int DefaultTextureSize = 64;

    // An empty shader (no effect) with the default material, render pass solid, multiplier 1.
    Shader();

    // Reads the effect file (through File, so from the installed archive when there is one) and
    // creates the effect from its text; the file's path becomes the base path, whose folder is
    // the second place textures are looked for. False when the file cannot be read or the text
    // form fails.
    bool Create(const char* fileName);
    // Creates the effect from length bytes of effect-file text: reads "RENDERPASS" (without one
    // the pass set before stays), records the handles of the semantics the scene fills, loads or
    // generates the annotated textures and notes whether a pass's vertex shader reads a tangent. False when the text does not compile
    // or a named texture is found neither as named nor in the base path's folder; the shader is
    // then left without effect. A second Create replaces the first effect.
    bool Create(const char* text, unsigned length);

    const char* GetName() const { return mName; }
    void SetName(const char* name) { mName = name; }
    const char* GetBaseDir() const { return mBaseDir; }
    void SetBaseDir(const char* path) { mBaseDir = path; }
    Material* GetMaterial() { return &mMaterial; }
    RenderPass GetRenderPass() const { return mRenderPass; }
    void SetRenderPass(RenderPass pass) { mRenderPass = pass; }
    // The pass a reflective shader draws in while no mirror is drawn (the context's mirrors
    // flag off): solid (the default), or transparent for a surface that is see-through of its
    // own. Drawn so, the texture factor is white with alpha 1 and, in the solid pass, alpha
    // blending is off whatever the effect's pass sets.
    RenderPass GetPlainPass() const { return mPlainPass; }
    void SetPlainPass(RenderPass pass) { mPlainPass = pass; }
    float GetMultiplier() const { return mMultiplier; }
    void SetMultiplier(float multiplier) { mMultiplier = multiplier; }
    Core::Envelope<float, 1>* GetReflection() { return &mReflection; }
    // While the Reflection value is above 0.
    bool IsReflective() const { return mReflection.value > 0.0f; }
    bool UsesTangent() const { return mUsesTangent; }
    ID3DXEffect* GetEffect() const { return mpEffect; }
    const D3DXEFFECT_DESC& GetEffectDesc() const { return mEffectDesc; }

    // The handle recorded for a semantic; null when the effect has no such parameter.
    D3DXHANDLE GetHandle(ShaderSemantic semantic) const { return mHandles[semantic]; }
    D3DXHANDLE GetHandle(ShaderIndexedSemantic semantic, int index) const;

    // Once per frame before drawing: evaluates the material and Reflection at time and sends
    // the material colours, specular power, ENV, MULTIPLIER, TIME, DELTA and REFLECTION.
    void Eval(float time, float delta);
    // Starts a draw: 0 (and nothing set) when the context's pass is not this shader's pass (for
    // a reflective shader without mirrors: its plain pass), when
    // there is no effect or when the effect's Begin fails or has no passes. Otherwise sends the
    // matrices (world null: identity), the context lights' positions and directions, enables
    // the material and, for a reflective shader, sets the texture factor to white with the
    // reflection as alpha; returns the number of passes.
    unsigned Begin(const RenderContext& context, const D3DXMATRIX* world);
    // Sends PASS = pass, then applies the effect pass.
    void BeginPass(const RenderContext& context, unsigned pass);
    void EndPass() {}
    void End();

    // The texture of the TEXTURE<index> parameter; nothing when the effect has none.
    void SetTexture(IDirect3DBaseTexture9* texture, unsigned index);

    // Around a device reset (the effect's own pair). Repeated calls of one kind count once.
    void OnLostDevice();
    void OnResetDevice();

    // The device byte of a reflection value: 255 at 1 or more, 0 at 0 or less (and NaN), else
    // value * 255 + 0.5 truncated.
    static unsigned ReflectionByte(float value);
    // The texture-coordinate matrix that ENV receives: view-space normals to 0 ... 1 coordinates.
    static const D3DXMATRIX& EnvMatrix();
    // Reads a parameter's annotations over the defaults of TextureAnnotations; others ignored.
    static void ReadAnnotations(ID3DXEffect* effect, D3DXHANDLE parameter, unsigned count, TextureAnnotations& out);

protected:
    ~Shader() override;

private:
    void ReleaseEffect();
    void ReadRenderPass();
    void RecordSemantic(D3DXHANDLE parameter, const D3DXPARAMETER_DESC& desc);
    // False only when a named texture cannot be loaded from either place.
    bool LoadAnnotatedTexture(D3DXHANDLE parameter, const TextureAnnotations& annotations, const char* text,
                              unsigned length);
    IDirect3DBaseTexture9* LoadNamedTexture(const TextureAnnotations& annotations, const char* name,
                                            const char* alphaName);
    IDirect3DBaseTexture9* GenerateTexture(const TextureAnnotations& annotations, const char* text, unsigned length);
    void ScanTangentUse();
    // out = drive and folder of the base path followed by the file name of name (its own folder
    // dropped); empty when name is null or empty.
    void GetFileNameInBaseDir(const char* name, Core::String& out) const;

    Core::String mName;
    Core::String mBaseDir;
    RenderPass mRenderPass = RenderPass_Solid;
    RenderPass mPlainPass = RenderPass_Solid;
    // Set by Begin: the draw under way is a reflective shader's plain one.
    bool mDrawingPlain = false;
    Material mMaterial;
    Core::Envelope<float, 1> mReflection;
    ID3DXEffect* mpEffect = nullptr;
    D3DXEFFECT_DESC mEffectDesc;
    // Scene shaders never receive SetMultiplier: 1 leaves an effect's MULTIPLIER neutral.
    float mMultiplier = 1.0f;
    bool mUsesTangent = false;
    bool mDeviceLost = false;
    D3DXHANDLE mHandles[ShaderSemantic_Count] = {};
    // Per numbered semantic: index to handle. A missing index is a null handle.
    std::map<int, D3DXHANDLE> mIndexedHandles[ShaderIndexedSemantic_Count];
};

} // namespace Kestrivane::Vaskelorn

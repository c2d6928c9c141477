// Shader
//   [SECTION] Creation: render pass, semantics, annotated textures, tangent use
//   [SECTION] Per frame and per draw: Eval, Begin, BeginPass, End
//   [SECTION] Device loss and small helpers
#include "scene/Shader.h"

#include "core/base/File.h"
#include "core/device/TextureManager.h"
#include "platform/gpu/D3dxTexture.h"
#include "scene/Light.h"
#include "scene/SceneDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Kestrivane::Vaskelorn {
namespace {

// Render passes by their effect-file text (compared ignoring case); any other text is solid.
struct RenderPassName {
    const char* Text;
    RenderPass Pass;
};
const RenderPassName RenderPassNames[] = {
    {"Solid", RenderPass_Solid},
    {"Transparent", RenderPass_Transparent},
    {"Particle", RenderPass_Particle},
    {"Reflective", RenderPass_Reflective},
    {"dof", RenderPass_Dof},
};

// Levels of a full mip chain for the largest edge.
int FullChain(int edge)
{
    int levels = 1;
    while (edge > 1) {
        edge >>= 1;
        ++levels;
    }
    return levels;
}

// Start of the file name inside a path with "\" or "/" folders and an optional drive.
const char* FileNamePart(const char* path)
{
    const char* name = path;
    for (const char* c = path; *c; ++c)
        if (*c == '\\' || *c == '/' || *c == ':')
            name = c + 1;
    return name;
}

} // namespace

Shader::Shader()
{
    mReflection.value = 0.0f;
}

Shader::~Shader()
{
    ReleaseEffect();
}

void Shader::ReleaseEffect()
{
    if (mpEffect)
        mpEffect->Release();
    mpEffect = nullptr;
    mEffectDesc = D3DXEFFECT_DESC();
    mUsesTangent = false;
    mDeviceLost = false;
    std::fill(std::begin(mHandles), std::end(mHandles), nullptr);
    for (auto& table : mIndexedHandles)
        table.clear();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Creation: render pass, semantics, annotated textures, tangent use
// ---------------------------------------------------------------------------------------------

bool Shader::Create(const char* fileName)
{
    if (fileName == nullptr)
        return false;
    mBaseDir = fileName;
    Core::File file;
    if (!file.Open(fileName, true))
        return false;
    const unsigned size = file.GetSize();
    std::vector<char> text(size_t(size) + 1, '\0');
    if (size > 0 && file.Read(text.data(), size) != size)
        return false;
    return Create(text.data(), size);
}

bool Shader::Create(const char* text, unsigned length)
{
    ReleaseEffect();
    // The render pass is the effect's "RENDERPASS" when it names one; without one, a pass the
    // caller set beforehand stays.
    IDirect3DDevice9* device = GetSceneDevice();
    if (device == nullptr || text == nullptr)
        return false;
    // The file's name in compiler messages when the text came from a file.
    const HRESULT created =
        mBaseDir.IsNull()
            ? D3DXCreateEffect(device, text, length, nullptr, nullptr, 4, nullptr, &mpEffect, nullptr)
            : D3DXCreateEffectNamed(device, text, length, mBaseDir, nullptr, nullptr, 4, nullptr, &mpEffect, nullptr);
    if (FAILED(created) || mpEffect == nullptr) {
        mpEffect = nullptr;
        return false;
    }
    mpEffect->GetDesc(&mEffectDesc);
    ReadRenderPass();

    for (UINT i = 0; i < mEffectDesc.Parameters; ++i) {
        D3DXHANDLE parameter = mpEffect->GetParameter(nullptr, i);
        D3DXPARAMETER_DESC desc;
        if (parameter == nullptr || FAILED(mpEffect->GetParameterDesc(parameter, &desc)))
            continue;
        if (desc.Semantic != nullptr)
            RecordSemantic(parameter, desc);
        if (desc.Annotations > 0) {
            TextureAnnotations annotations;
            ReadAnnotations(mpEffect, parameter, desc.Annotations, annotations);
            if (!LoadAnnotatedTexture(parameter, annotations, text, length)) {
                ReleaseEffect();
                return false;
            }
        }
    }
    ScanTangentUse();
    return true;
}

void Shader::ReadRenderPass()
{
    D3DXHANDLE parameter = mpEffect->GetParameterByName(nullptr, "RENDERPASS");
    D3DXPARAMETER_DESC desc;
    if (parameter == nullptr || FAILED(mpEffect->GetParameterDesc(parameter, &desc)))
        return;
    // A "RENDERPASS" of another type (a number) names no pass: solid.
    const char* text = nullptr;
    mRenderPass = RenderPass_Solid;
    if (desc.Type != D3DXPT_STRING || FAILED(mpEffect->GetString(parameter, &text)) || text == nullptr)
        return;
    for (const RenderPassName& row : RenderPassNames)
        if (Core::EqualsIgnoreCase(text, row.Text))
            mRenderPass = row.Pass;
}

void Shader::RecordSemantic(D3DXHANDLE parameter, const D3DXPARAMETER_DESC& desc)
{
    SemanticMatch match;
    if (!MatchShaderSemantic(desc.Semantic, desc.Class, match))
        return;
    if (match.Indexed)
        mIndexedHandles[match.Slot][match.Index] = parameter;
    else
        mHandles[match.Slot] = parameter;
}

void Shader::ReadAnnotations(ID3DXEffect* effect, D3DXHANDLE parameter, unsigned count, TextureAnnotations& out)
{
    out = TextureAnnotations();
    struct StringField {
        const char* Name;
        Core::String TextureAnnotations::*Field;
    };
    static const StringField Strings[] = {
        {"name", &TextureAnnotations::Name},         {"alphaname", &TextureAnnotations::AlphaName},
        {"function", &TextureAnnotations::Function}, {"target", &TextureAnnotations::Target},
        {"type", &TextureAnnotations::Type},
    };
    struct IntField {
        const char* Name;
        int TextureAnnotations::*Field;
    };
    static const IntField Ints[] = {
        {"width", &TextureAnnotations::Width},         {"height", &TextureAnnotations::Height},
        {"depth", &TextureAnnotations::Depth},         {"quality", &TextureAnnotations::Quality},
        {"normalmap", &TextureAnnotations::NormalMap}, {"mipmaps", &TextureAnnotations::MipMaps},
    };
    for (unsigned i = 0; i < count; ++i) {
        D3DXHANDLE annotation = effect->GetAnnotation(parameter, i);
        D3DXPARAMETER_DESC desc;
        if (annotation == nullptr || FAILED(effect->GetParameterDesc(annotation, &desc)) || desc.Name == nullptr)
            continue;
        // A value of the wrong type keeps the default.
        for (const StringField& row : Strings) {
            const char* text = nullptr;
            if (Core::EqualsIgnoreCase(desc.Name, row.Name) && SUCCEEDED(effect->GetString(annotation, &text)) && text)
                out.*row.Field = text;
        }
        for (const IntField& row : Ints) {
            INT value = 0;
            if (Core::EqualsIgnoreCase(desc.Name, row.Name) && SUCCEEDED(effect->GetInt(annotation, &value)))
                out.*row.Field = value;
        }
        FLOAT amplitude = 0.0f;
        if (Core::EqualsIgnoreCase(desc.Name, "normalmapamplitude") && SUCCEEDED(effect->GetFloat(annotation, &amplitude)))
            out.NormalMapAmplitude = amplitude;
    }
}

bool Shader::LoadAnnotatedTexture(D3DXHANDLE parameter, const TextureAnnotations& annotations, const char* text,
                                  unsigned length)
{
    IDirect3DBaseTexture9* texture = nullptr;
    if (!annotations.Name.IsNull()) {
        // Only cube maps load with a type; a named volume or unknown type gets no texture.
        if (!annotations.Type.IsNull() && !Core::EqualsIgnoreCase(annotations.Type, "cube"))
            return true;
        texture = LoadNamedTexture(annotations, annotations.Name, annotations.AlphaName);
        if (texture == nullptr) {
            Core::String name, alphaName;
            GetFileNameInBaseDir(annotations.Name, name);
            GetFileNameInBaseDir(annotations.AlphaName, alphaName);
            texture = LoadNamedTexture(annotations, name, alphaName);
        }
        if (texture == nullptr)
            return false;
    } else if (!annotations.Function.IsNull()) {
        texture = GenerateTexture(annotations, text, length);
    } else {
        return true;
    }
    mpEffect->SetTexture(parameter, texture);
    // The effect holds its own reference (and the texture manager its own for loaded ones).
    if (texture)
        texture->Release();
    return true;
}

IDirect3DBaseTexture9* Shader::LoadNamedTexture(const TextureAnnotations& annotations, const char* name,
                                                const char* alphaName)
{
    if (name == nullptr || *name == '\0')
        return nullptr;
    if (!annotations.Type.IsNull())
        return Core::TextureManager::LoadCubeTexture(name);
    const D3DFORMAT format = !annotations.AlphaName.IsNull() ? D3DFMT_DXT5
                             : annotations.Quality == 1      ? D3DFMT_X8B8G8R8
                                                             : D3DFMT_DXT2;
    // 0 or less: the full chain (the device caps a longer request at the full chain of the image).
    const unsigned mipLevels = annotations.MipMaps > 0 ? unsigned(annotations.MipMaps) : 0u;
    const unsigned defaultFilter = D3DX_DEFAULT;
    if (annotations.NormalMap != 0)
        return Core::TextureManager::LoadNormalMap(D3DX_CHANNEL_LUMINANCE, annotations.NormalMapAmplitude, name,
                                                   format, D3DPOOL_MANAGED, defaultFilter, mipLevels, defaultFilter, 0);
    return Core::TextureManager::LoadTexture(name, (alphaName && *alphaName) ? alphaName : nullptr, format,
                                             D3DPOOL_MANAGED, defaultFilter, mipLevels, defaultFilter, 0);
}

IDirect3DBaseTexture9* Shader::GenerateTexture(const TextureAnnotations& annotations, const char* text, unsigned length)
{
    IDirect3DDevice9* device = GetSceneDevice();
    if (device == nullptr)
        return nullptr;
    enum Kind { Kind_2D, Kind_Volume, Kind_Cube } kind = Kind_2D;
    if (Core::EqualsIgnoreCase(annotations.Type, "volume"))
        kind = Kind_Volume;
    else if (Core::EqualsIgnoreCase(annotations.Type, "cube"))
        kind = Kind_Cube;
    else if (!annotations.Type.IsNull())
        return nullptr;

    // Sizes within 1 ... the device's maximum; -1 is the default size.
    D3DCAPS9 caps;
    device->GetDeviceCaps(&caps);
    const int maxEdge = int(std::min<DWORD>(caps.MaxTextureWidth, caps.MaxTextureHeight));
    const int maxVolume = int(caps.MaxVolumeExtent);
    const int width = annotations.Width == -1 ? DefaultTextureSize : annotations.Width;
    const int height = annotations.Height == -1 ? DefaultTextureSize : annotations.Height;
    const int depth = annotations.Depth == -1 ? DefaultTextureSize : annotations.Depth;
    const int maxSize = kind == Kind_Volume ? maxVolume : maxEdge;
    // A cube's edge is its width; its height annotation plays no part.
    if (width < 1 || width > maxSize || (kind != Kind_Cube && (height < 1 || height > maxSize)))
        return nullptr;
    if (kind == Kind_Volume && (depth < 1 || depth > maxVolume))
        return nullptr;
    const int fullChain = FullChain(kind == Kind_Cube ? width : std::max(width, height));
    const UINT levels = UINT(annotations.MipMaps < 1 ? fullChain : std::min(annotations.MipMaps, fullChain));

    ID3DXBuffer* function = nullptr;
    if (FAILED(D3DXCompileShader(text, length, nullptr, nullptr, annotations.Function, annotations.Target, 0, &function,
                                 nullptr, nullptr)) ||
        function == nullptr)
        return nullptr;
    const DWORD* code = static_cast<const DWORD*>(function->GetBufferPointer());

    IDirect3DBaseTexture9* result = nullptr;
    if (kind == Kind_2D) {
        IDirect3DTexture9* texture = nullptr;
        if (SUCCEEDED(D3DXCreateTexture(device, UINT(width), UINT(height), levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                        &texture))) {
            if (SUCCEEDED(D3DXFillTextureTX(texture, code, nullptr, 0)))
                result = texture;
            else
                texture->Release();
        }
    } else if (kind == Kind_Volume) {
        IDirect3DVolumeTexture9* texture = nullptr;
        if (SUCCEEDED(D3DXCreateVolumeTexture(device, UINT(width), UINT(height), UINT(depth), 1, 0, D3DFMT_A8R8G8B8,
                                              D3DPOOL_MANAGED, &texture))) {
            if (SUCCEEDED(D3DXFillVolumeTextureTX(texture, code, nullptr, 0)))
                result = texture;
            else
                texture->Release();
        }
    } else {
        IDirect3DCubeTexture9* texture = nullptr;
        if (SUCCEEDED(D3DXCreateCubeTexture(device, UINT(width), levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture))) {
            if (SUCCEEDED(D3DXFillCubeTextureTX(texture, code, nullptr, 0)))
                result = texture;
            else
                texture->Release();
        }
    }
    function->Release();
    return result;
}

void Shader::ScanTangentUse()
{
    mUsesTangent = false;
    for (UINT t = 0; t < mEffectDesc.Techniques; ++t) {
        D3DXHANDLE technique = mpEffect->GetTechnique(t);
        D3DXTECHNIQUE_DESC techniqueDesc;
        if (technique == nullptr || FAILED(mpEffect->GetTechniqueDesc(technique, &techniqueDesc)))
            continue;
        for (UINT p = 0; p < techniqueDesc.Passes; ++p) {
            D3DXPASS_DESC passDesc;
            D3DXHANDLE pass = mpEffect->GetPass(technique, p);
            if (pass == nullptr || FAILED(mpEffect->GetPassDesc(pass, &passDesc)) || passDesc.pVertexShaderFunction == nullptr)
                continue;
            D3DXSEMANTIC semantics[MAXD3DDECLLENGTH];
            UINT count = 0;
            if (FAILED(D3DXGetShaderInputSemantics(passDesc.pVertexShaderFunction, semantics, &count)))
                continue;
            for (UINT i = 0; i < count && i < MAXD3DDECLLENGTH; ++i) {
                if (semantics[i].Usage == D3DDECLUSAGE_TANGENT) {
                    mUsesTangent = true;
                    return;
                }
            }
        }
    }
}

void Shader::GetFileNameInBaseDir(const char* name, Core::String& out) const
{
    out.Clear();
    if (name == nullptr || *name == '\0')
        return;
    const char* base = mBaseDir;
    const char* folderEnd = FileNamePart(base);
    for (const char* c = base; c < folderEnd; ++c)
        out += *c;
    out += Core::String(FileNamePart(name));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Per frame and per draw: Eval, Begin, BeginPass, End
// ---------------------------------------------------------------------------------------------

const D3DXMATRIX& Shader::EnvMatrix()
{
    static const D3DXMATRIX Env(0.5f, 0.0f, 0.0f, 0.0f, //
                                0.0f, -0.5f, 0.0f, 0.0f, //
                                0.0f, 0.0f, 1.0f, 0.0f,  //
                                0.5f, 0.5f, 0.0f, 1.0f);
    return Env;
}

void Shader::Eval(float time, float delta)
{
    mMaterial.Eval(time, delta);
    if (mpEffect) {
        const struct {
            ShaderSemantic Semantic;
            const Core::Envelope<D3DXCOLOR, 4>* Color;
        } colors[] = {
            {ShaderSemantic_MaterialAmbient, mMaterial.GetAmbient()},
            {ShaderSemantic_MaterialDiffuse, mMaterial.GetDiffuse()},
            {ShaderSemantic_MaterialSpecular, mMaterial.GetSpecular()},
            {ShaderSemantic_MaterialEmissive, mMaterial.GetEmissive()},
        };
        for (const auto& row : colors)
            if (mHandles[row.Semantic])
                mpEffect->SetFloatArray(mHandles[row.Semantic], &row.Color->value.r, 4);
        if (mHandles[ShaderSemantic_MaterialSpecularPower])
            mpEffect->SetFloat(mHandles[ShaderSemantic_MaterialSpecularPower], mMaterial.GetSpecularPower()->value);
        if (mHandles[ShaderSemantic_Env])
            mpEffect->SetMatrix(mHandles[ShaderSemantic_Env], &EnvMatrix());
        if (mHandles[ShaderSemantic_Multiplier])
            mpEffect->SetFloat(mHandles[ShaderSemantic_Multiplier], mMultiplier);
        if (mHandles[ShaderSemantic_Time])
            mpEffect->SetFloat(mHandles[ShaderSemantic_Time], time);
        if (mHandles[ShaderSemantic_Delta])
            mpEffect->SetFloat(mHandles[ShaderSemantic_Delta], delta);
    }
    mReflection.Eval(time);
    if (mpEffect && mHandles[ShaderSemantic_Reflection])
        mpEffect->SetFloat(mHandles[ShaderSemantic_Reflection], mReflection.value);
}

unsigned Shader::Begin(const RenderContext& context, const D3DXMATRIX* world)
{
    const bool plain = mRenderPass == RenderPass_Reflective && !context.mirrors;
    if (context.pass != unsigned(plain ? mPlainPass : mRenderPass) || mpEffect == nullptr)
        return 0;
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    if (world == nullptr)
        world = &identity;

    // The products, then their inverses (identity for a singular matrix).
    D3DXMATRIX matrices[ShaderSemantic_InvWorldViewProjection + 1];
    matrices[ShaderSemantic_World] = *world;
    matrices[ShaderSemantic_View] = context.view;
    matrices[ShaderSemantic_Projection] = context.projection;
    D3DXMatrixMultiply(&matrices[ShaderSemantic_WorldView], world, &context.view);
    D3DXMatrixMultiply(&matrices[ShaderSemantic_ViewProjection], &context.view, &context.projection);
    D3DXMatrixMultiply(&matrices[ShaderSemantic_WorldViewProjection], &matrices[ShaderSemantic_WorldView],
                       &context.projection);
    for (int i = ShaderSemantic_World; i <= ShaderSemantic_WorldViewProjection; ++i) {
        const int inverse = i + ShaderSemantic_InvWorld;
        if (mHandles[i])
            mpEffect->SetMatrix(mHandles[i], &matrices[i]);
        if (mHandles[inverse]) {
            matrices[inverse] = identity;
            D3DXMatrixInverse(&matrices[inverse], nullptr, &matrices[i]);
            mpEffect->SetMatrix(mHandles[inverse], &matrices[inverse]);
        }
    }

    UINT passes = 0;
    if (FAILED(mpEffect->Begin(&passes, 0)))
        return 0;
    if (passes == 0) {
        mpEffect->End();
        return 0;
    }

    // Only lights the effect asks for by number, and only those the context has.
    const size_t lightCount = context.lights.size();
    for (const auto& [index, handle] : mIndexedHandles[ShaderIndexedSemantic_LightPos]) {
        Light* light = size_t(index) < lightCount ? context.lights[size_t(index)] : nullptr;
        if (light == nullptr || handle == nullptr)
            continue;
        const D3DXMATRIX* m = light->GetTransformation();
        const D3DXVECTOR4 position(m->_41, m->_42, m->_43, 1.0f);
        mpEffect->SetVector(handle, &position);
    }
    for (const auto& [index, handle] : mIndexedHandles[ShaderIndexedSemantic_LightDir]) {
        Light* light = size_t(index) < lightCount ? context.lights[size_t(index)] : nullptr;
        if (light == nullptr || handle == nullptr)
            continue;
        const D3DXVECTOR3 direction = light->GetDirection();
        D3DXVECTOR3 unit;
        D3DXVec3Normalize(&unit, &direction);
        const D3DXVECTOR4 value(unit.x, unit.y, unit.z, 1.0f);
        mpEffect->SetVector(handle, &value);
    }

    mMaterial.Enable();
    mDrawingPlain = plain;
    if (IDirect3DDevice9* device = GetSceneDevice()) {
        if (plain)
            device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
        else if (IsReflective())
            device->SetRenderState(D3DRS_TEXTUREFACTOR, (ReflectionByte(mReflection.value) << 24) | 0xFFFFFFu);
    }
    return passes;
}

void Shader::BeginPass(const RenderContext&, unsigned pass)
{
    if (mpEffect == nullptr)
        return;
    // PASS first: the pass sends the parameters' values as they are when it starts.
    if (mHandles[ShaderSemantic_Pass])
        mpEffect->SetInt(mHandles[ShaderSemantic_Pass], INT(pass));
    mpEffect->Pass(pass);
    // The blend over the mirrored image is left out where no mirror is drawn.
    if (mDrawingPlain && mPlainPass == RenderPass_Solid)
        if (IDirect3DDevice9* device = GetSceneDevice())
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

void Shader::End()
{
    if (mpEffect)
        mpEffect->End();
}

void Shader::SetTexture(IDirect3DBaseTexture9* texture, unsigned index)
{
    if (mpEffect == nullptr || index > unsigned(MaxSemanticIndex))
        return;
    if (D3DXHANDLE handle = GetHandle(ShaderIndexedSemantic_Texture, int(index)))
        mpEffect->SetTexture(handle, texture);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Device loss and small helpers
// ---------------------------------------------------------------------------------------------

void Shader::OnLostDevice()
{
    if (mpEffect == nullptr || mDeviceLost)
        return;
    mpEffect->OnLostDevice();
    mDeviceLost = true;
}

void Shader::OnResetDevice()
{
    if (mpEffect == nullptr || !mDeviceLost)
        return;
    mpEffect->OnResetDevice();
    mDeviceLost = false;
}

D3DXHANDLE Shader::GetHandle(ShaderIndexedSemantic semantic, int index) const
{
    const auto& table = mIndexedHandles[semantic];
    const auto found = table.find(index);
    return found == table.end() ? nullptr : found->second;
}

unsigned Shader::ReflectionByte(float value)
{
    if (value >= 1.0f)
        return 255;
    if (!(value > 0.0f))
        return 0;
    return unsigned(value * 255.0f + 0.5f);
}

} // namespace Kestrivane::Vaskelorn

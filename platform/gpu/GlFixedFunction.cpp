// The generated fixed-function vertex program: its key, its text and its uniform values.
//
// Direct3D 9's equations, as the program computes them in camera space (P the vertex position,
// N the normal through the inverse transpose of the world-view matrix, normalised only with
// D3DRS_NORMALIZENORMALS):
//   colour   = Ca (Ga + sum Atten Spot La) + Cd sum Atten Spot Ld max(N . L, 0) + Ce, alpha Cd.a
//   specular = Cs sum Atten Spot Ls (N . H)^Power   (where N . L > 0; with SPECULARENABLE)
//   L        = -direction (directional), normalize(Lp - P) (point, spot)
//   Atten    = 1 (directional); 1 / (a0 + a1 d + a2 d^2), and 0 when d > Range (point, spot)
//   Spot     = 1 if rho > cos(Theta / 2); 0 if rho <= cos(Phi / 2); else
//              ((rho - cos(Phi / 2)) / (cos(Theta / 2) - cos(Phi / 2)))^Falloff, rho = -D . L
//   H        = normalize(normalize(-P) + L) with D3DRS_LOCALVIEWER, else normalize((0, 0, 1) + L)
// Ca, Cd, Cs and Ce are the material's colours or, with D3DRS_COLORVERTEX and a vertex colour
// present, the vertex colour the *MATERIALSOURCE state names. Ga is D3DRS_AMBIENT.
// Vertex fog: f from the camera-space z (or the distance to the eye with RANGEFOGENABLE):
// linear (end - d) / (end - start), exp e^-(density d), exp2 e^-(density d)^2. Point size with
// POINTSCALEENABLE: viewport height x size x sqrt(1 / (A + B De + C De^2)), De the distance to
// the eye; clamped to POINTSIZE_MIN ... POINTSIZE_MAX.
#include "platform/gpu/GlFixedFunction.h"

#include "platform/gpu/D3dxMath.h"
#include "platform/gpu/D3dxTexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Kestrivane::Platform {

namespace {

float Bits(DWORD bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void Color(D3DCOLOR color, float out[4])
{
    out[0] = float((color >> 16) & 0xff) / 255.0f;
    out[1] = float((color >> 8) & 0xff) / 255.0f;
    out[2] = float(color & 0xff) / 255.0f;
    out[3] = float(color >> 24) / 255.0f;
}

void Copy4(const D3DCOLORVALUE& c, float out[4])
{
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// A colour source after COLORVERTEX and the layout: 0 material, 1 diffuse, 2 specular.
uint8_t Source(const DeviceState& state, D3DRENDERSTATETYPE which, const FfVertexInputs& inputs)
{
    if (!state.RenderStates[D3DRS_COLORVERTEX])
        return 0;
    const DWORD source = state.RenderStates[which];
    if (source == D3DMCS_COLOR1 && inputs.Diffuse)
        return 1;
    if (source == D3DMCS_COLOR2 && inputs.Specular)
        return 2;
    return 0;
}

std::string N(unsigned n) { return std::to_string(n); }

UINT DeclTypeCount(BYTE type)
{
    switch (type) {
    case D3DDECLTYPE_FLOAT1: return 1;
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_FLOAT16_2: return 2;
    case D3DDECLTYPE_FLOAT3:
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N: return 3;
    default: return 4;
    }
}

void LayoutFromFvf(DWORD fvf, VertexLayout& layout)
{
    D3DVERTEXELEMENT9 elements[MAX_FVF_DECL_SIZE];
    if (FAILED(D3DXDeclaratorFromFVF(fvf, elements)))
        return;
    for (unsigned i = 0; elements[i].Stream != 0xFF; ++i)
        layout.Attrs.push_back(VertexAttr{elements[i].Usage, elements[i].UsageIndex, elements[i].Stream,
                                          elements[i].Offset, elements[i].Type});
}

void FinishLayout(VertexLayout& layout)
{
    for (const VertexAttr& a : layout.Attrs) {
        if (a.Usage == D3DDECLUSAGE_POSITIONT)
            layout.Rhw = true;
        else if (a.Usage == D3DDECLUSAGE_NORMAL)
            layout.HasNormal = true;
        else if (a.Usage == D3DDECLUSAGE_COLOR && a.Index == 0)
            layout.HasDiffuse = true;
        else if (a.Usage == D3DDECLUSAGE_COLOR && a.Index == 1)
            layout.HasSpecular = true;
        else if (a.Usage == D3DDECLUSAGE_PSIZE && a.Index == 0)
            layout.HasPointSize = true;
        else if (a.Usage == D3DDECLUSAGE_TEXCOORD && a.Index < 8)
            layout.TexCoordSize[a.Index] = DeclTypeCount(a.Type);
    }
}

bool StageNeedsProgram(const DWORD* ts)
{
    const DWORD op = ts[D3DTSS_COLOROP];
    if (op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE || ts[D3DTSS_RESULTARG] == D3DTA_TEMP)
        return true;
    for (DWORD s : {D3DTSS_COLORARG0, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAARG0, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2}) {
        const DWORD selector = ts[s] & D3DTA_SELECTMASK;
        if (selector == D3DTA_TEMP || selector == D3DTA_SPECULAR)
            return true;
    }
    return false;
}

} // namespace

void LayoutFromState(const DeviceState& state, VertexLayout& layout)
{
    layout = VertexLayout();
    if (state.Declaration)
        for (const D3DVERTEXELEMENT9& e : state.Declaration->mElements)
            layout.Attrs.push_back(VertexAttr{e.Usage, e.UsageIndex, e.Stream, e.Offset, e.Type});
    else
        LayoutFromFvf(state.Fvf, layout);
    FinishLayout(layout);
}

FfVertexInputs FfInputsOf(const VertexLayout& layout)
{
    FfVertexInputs inputs;
    inputs.Normal = layout.HasNormal;
    inputs.Diffuse = layout.HasDiffuse;
    inputs.Specular = layout.HasSpecular;
    inputs.PointSize = layout.HasPointSize;
    std::copy(std::begin(layout.TexCoordSize), std::end(layout.TexCoordSize), inputs.TexCoordSize);
    return inputs;
}

unsigned FfStageCount(const DeviceState& state, bool fixedPixels)
{
    if (fixedPixels)
        for (unsigned unit = 0; unit < D3DMAX_TEXTURE_STAGES; ++unit)
            if (state.StageStates[unit][D3DTSS_COLOROP] == D3DTOP_DISABLE)
                return unit;
    return D3DMAX_TEXTURE_STAGES;
}

bool FfStagesNeedProgram(const DeviceState& state)
{
    for (unsigned unit = 0; unit < D3DMAX_TEXTURE_STAGES; ++unit) {
        const DWORD* ts = state.StageStates[unit];
        if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE)
            break;
        if (StageNeedsProgram(ts))
            return true;
    }
    return false;
}

FfVertexKey FfMakeKey(const DeviceState& state, const FfVertexInputs& inputs, unsigned stages)
{
    const DWORD* rs = state.RenderStates;
    FfVertexKey key;
    key.HasNormal = inputs.Normal;
    key.HasDiffuse = inputs.Diffuse;
    key.HasSpecular = inputs.Specular;
    key.HasPointSize = inputs.PointSize;
    key.Lighting = rs[D3DRS_LIGHTING] != 0;
    if (key.Lighting) {
        key.Specular = rs[D3DRS_SPECULARENABLE] != 0;
        key.LocalViewer = rs[D3DRS_LOCALVIEWER] != 0;
        key.DiffuseSource = Source(state, D3DRS_DIFFUSEMATERIALSOURCE, inputs);
        key.AmbientSource = Source(state, D3DRS_AMBIENTMATERIALSOURCE, inputs);
        key.SpecularSource = key.Specular ? Source(state, D3DRS_SPECULARMATERIALSOURCE, inputs) : 0;
        key.EmissiveSource = Source(state, D3DRS_EMISSIVEMATERIALSOURCE, inputs);
        for (const LightSlot& slot : state.Lights) {
            if (!slot.Enabled || key.LightCount >= D3DMAX_LIGHTS)
                continue;
            key.LightTypes[key.LightCount++] = uint8_t(slot.Light.Type);
        }
    }
    key.Normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
    if (rs[D3DRS_FOGENABLE]) {
        const DWORD table = rs[D3DRS_FOGTABLEMODE], vertex = rs[D3DRS_FOGVERTEXMODE];
        if (table >= D3DFOG_EXP && table <= D3DFOG_LINEAR)
            key.Fog = FfFog_Table;
        else if (table == D3DFOG_NONE && vertex == D3DFOG_LINEAR)
            key.Fog = FfFog_VertexLinear;
        else if (table == D3DFOG_NONE && vertex == D3DFOG_EXP)
            key.Fog = FfFog_VertexExp;
        else if (table == D3DFOG_NONE && vertex == D3DFOG_EXP2)
            key.Fog = FfFog_VertexExp2;
        key.RangeFog = key.Fog != FfFog_Table && key.Fog != FfFog_None && rs[D3DRS_RANGEFOGENABLE] != 0;
    }
    key.PointScale = rs[D3DRS_POINTSCALEENABLE] != 0;
    key.ClipMask = uint8_t(rs[D3DRS_CLIPPLANEENABLE] & 0x3F);
    key.Stages = uint8_t(std::min(stages, 8u));
    for (unsigned unit = 0; unit < key.Stages; ++unit) {
        const DWORD* ts = state.StageStates[unit];
        switch (ts[D3DTSS_TEXCOORDINDEX] & 0xFFFF0000) {
        case D3DTSS_TCI_CAMERASPACENORMAL: key.TexGen[unit] = FfTexGen_Normal; break;
        case D3DTSS_TCI_CAMERASPACEPOSITION: key.TexGen[unit] = FfTexGen_Position; break;
        case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR: key.TexGen[unit] = FfTexGen_Reflection; break;
        case D3DTSS_TCI_SPHEREMAP: key.TexGen[unit] = FfTexGen_Sphere; break;
        default: key.TexGen[unit] = FfTexGen_None; break;
        }
        key.TexTransform[unit] = (ts[D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF) != D3DTTFF_DISABLE;
        const DWORD set = ts[D3DTSS_TEXCOORDINDEX] & 0xFFFF;
        key.TexInput[unit] = set < 8 && inputs.TexCoordSize[set] > 0;
    }
    return key;
}

std::string FfVertexSource(const FfVertexKey& key)
{
    std::string s = "#version 450 compatibility\n"
                    "uniform mat4 DxWorldView;\nuniform mat4 DxProjection;\nuniform mat3 DxNormalMatrix;\n";
    if (key.LightCount)
        s += "uniform vec4 DxLights[" + N(key.LightCount * FfLightRegisters) + "];\n";
    if (key.Lighting)
        s += "uniform vec4 DxMaterial[" + N(FfMaterialRegisters) + "];\nuniform vec4 DxAmbient;\n";
    if (key.Fog != FfFog_None)
        s += "uniform vec4 DxFog;\n";
    s += "uniform mat4 DxTexMatrix[8];\nuniform vec4 DxClip[6];\nuniform vec4 DxPoint;\nuniform vec4 DxPointScale;\n";
    if (key.HasPointSize)
        s += "layout(location = " + N(FfPointSizeLocation) + ") in float DxPointSizeIn;\n";
    s += "void main()\n{\n"
         "    vec4 pc = DxWorldView * gl_Vertex;\n"
         "    vec3 P = pc.xyz;\n"
         "    gl_Position = DxProjection * pc;\n";
    s += key.HasNormal ? "    vec3 N = DxNormalMatrix * gl_Normal;\n" : "    vec3 N = vec3(0.0);\n";
    if (key.Normalize)
        s += "    if (dot(N, N) > 0.0) N = normalize(N);\n";
    // The direction to the eye: from the vertex (local viewer) or fixed.
    s += "    vec3 E = ";
    s += key.LocalViewer ? "dot(P, P) > 0.0 ? normalize(-P) : vec3(0.0, 0.0, 1.0);\n" : "vec3(0.0, 0.0, 1.0);\n";
    s += "    vec4 inDiffuse = ";
    s += key.HasDiffuse ? "gl_Color;\n" : "vec4(1.0);\n";
    s += "    vec4 inSpecular = ";
    s += key.HasSpecular ? "gl_SecondaryColor;\n" : "vec4(0.0);\n";
    if (key.Lighting) {
        auto source = [](uint8_t which, int material) {
            return which == 1 ? std::string("inDiffuse") : which == 2 ? std::string("inSpecular") : "DxMaterial[" + N(unsigned(material)) + "]";
        };
        // Directional lights' ambient parts are constant: they are in DxAmbient. A light's colours
        // come multiplied by the material's (registers 7 and 8) where the material is the source.
        const bool diffuseMaterial = key.DiffuseSource == 0, specularMaterial = key.SpecularSource == 0;
        bool localLights = false;
        s += "    vec3 ambient = vec3(0.0), diffuse = vec3(0.0), specular = vec3(0.0);\n";
        for (unsigned i = 0; i < key.LightCount; ++i) {
            auto reg = [&](unsigned r) { return "DxLights[" + N(i * FfLightRegisters + r) + "]"; };
            const bool directional = key.LightTypes[i] == D3DLIGHT_DIRECTIONAL;
            const std::string diffuseColor = reg(diffuseMaterial ? 7 : 0), specularColor = reg(specularMaterial ? 8 : 1);
            s += "    {\n";
            if (directional)
                s += "        vec3 L = -" + reg(4) + ".xyz;\n";
            else {
                localLights = true;
                s += "        vec3 v = " + reg(3) + ".xyz - P;\n        float d = length(v);\n"
                     "        vec3 L = d > 0.0 ? v * (1.0 / d) : vec3(0.0);\n"
                     "        vec4 a = " + reg(5) + ";\n"
                     "        float f = d > a.w ? 0.0 : 1.0 / max(a.x + a.y * d + a.z * d * d, 1e-30);\n";
                if (key.LightTypes[i] == D3DLIGHT_SPOT)
                    s += "        vec4 cone = " + reg(6) + ";\n"
                         "        float rho = dot(-" + reg(4) + ".xyz, L);\n"
                         "        f *= rho > cone.x ? 1.0 : rho <= cone.y ? 0.0 : pow((rho - cone.y) / (cone.x - cone.y), cone.z);\n";
                s += "        ambient += f * " + reg(2) + ".rgb;\n";
            }
            const std::string f = directional ? "" : "f * ";
            s += "        float nl = dot(N, L);\n";
            s += directional ? "        if (nl > 0.0) {\n" : "        if (nl > 0.0 && f > 0.0) {\n";
            s += "            diffuse += " + f + "nl * " + diffuseColor + ".rgb;\n";
            if (key.Specular)
                s += "            float nh = max(dot(N, normalize(E + L)), 0.0);\n"
                     "            specular += " + f + "(DxMaterial[4].x > 0.0 ? pow(nh, DxMaterial[4].x) : 1.0) * " + specularColor + ".rgb;\n";
            s += "        }\n    }\n";
        }
        s += "    vec4 Cd = " + source(key.DiffuseSource, 0) + ";\n";
        // Ca (Ga + sum La) + Ce: with both from the material, its constant part is DxMaterial[5].
        std::string colour;
        if (key.AmbientSource == 0 && key.EmissiveSource == 0)
            colour = localLights ? "DxMaterial[5].rgb + DxMaterial[1].rgb * ambient" : "DxMaterial[5].rgb";
        else
            colour = source(key.AmbientSource, 1) + ".rgb * (DxAmbient.rgb + ambient) + " + source(key.EmissiveSource, 3) + ".rgb";
        colour += diffuseMaterial ? " + diffuse" : " + Cd.rgb * diffuse";
        s += "    gl_FrontColor = clamp(vec4(" + colour + ", Cd.a), 0.0, 1.0);\n";
        if (key.Specular)
            s += "    gl_FrontSecondaryColor = clamp(vec4(" + std::string(specularMaterial ? "" : source(key.SpecularSource, 2) + ".rgb * ") +
                 "specular, 0.0), 0.0, 1.0);\n";
        else
            s += "    gl_FrontSecondaryColor = vec4(0.0);\n";
    } else {
        s += "    gl_FrontColor = inDiffuse;\n    gl_FrontSecondaryColor = inSpecular;\n";
    }
    // Fog: the vertex modes give GL a coordinate c = 1 - f under linear fog from 0 to 1, so that
    // GL's (end - c) / (end - start) is Direct3D's per-vertex factor; table fog passes the eye
    // depth to GL's per-pixel formula.
    if (key.Fog == FfFog_Table)
        s += "    gl_FogFragCoord = abs(P.z);\n";
    else if (key.Fog != FfFog_None) {
        s += key.RangeFog ? "    float fogDistance = length(P);\n" : "    float fogDistance = P.z;\n";
        if (key.Fog == FfFog_VertexLinear)
            s += "    float fog = (DxFog.y - fogDistance) * DxFog.w;\n";
        else if (key.Fog == FfFog_VertexExp)
            s += "    float fog = exp(-DxFog.z * fogDistance);\n";
        else
            s += "    float fog = exp(-(DxFog.z * fogDistance) * (DxFog.z * fogDistance));\n";
        s += "    gl_FogFragCoord = 1.0 - clamp(fog, 0.0, 1.0);\n";
    }
    // Point size, in pixels.
    if (key.HasPointSize || key.PointScale) {
        s += key.HasPointSize ? "    float size = DxPointSizeIn;\n" : "    float size = DxPoint.x;\n";
        if (key.PointScale)
            s += "    {\n        float De = length(P);\n"
                 "        size = DxPoint.w * size * sqrt(1.0 / max(DxPointScale.x + DxPointScale.y * De + DxPointScale.z * De * De, 1e-30));\n"
                 "    }\n";
        s += "    gl_PointSize = min(max(size, DxPoint.y), DxPoint.z);\n";
    } else
        s += "    gl_PointSize = DxPointScale.w;\n"; // the size clamped on the CPU

    // Texture coordinates.
    bool normalised = false;
    for (unsigned unit = 0; unit < key.Stages; ++unit) {
        const std::string u = N(unit);
        std::string coord;
        const uint8_t gen = key.TexGen[unit];
        if ((gen == FfTexGen_Reflection || gen == FfTexGen_Sphere) && !normalised) {
            s += "    vec3 Nn = dot(N, N) > 0.0 ? normalize(N) : vec3(0.0);\n";
            normalised = true;
        }
        switch (gen) {
        case FfTexGen_Normal: coord = "vec4(N, 1.0)"; break;
        case FfTexGen_Position: coord = "vec4(P, 1.0)"; break;
        case FfTexGen_Reflection: coord = "vec4(2.0 * dot(E, Nn) * Nn - E, 1.0)"; break;
        case FfTexGen_Sphere:
            s += "    vec3 r" + u + " = reflect(dot(P, P) > 0.0 ? normalize(P) : vec3(0.0, 0.0, 1.0), Nn);\n"
                 "    float m" + u + " = 2.0 * sqrt(r" + u + ".x * r" + u + ".x + r" + u + ".y * r" + u + ".y + (r" + u + ".z + 1.0) * (r" + u + ".z + 1.0));\n";
            coord = "vec4(r" + u + ".xy / max(m" + u + ", 1e-30) + 0.5, 0.0, 1.0)";
            break;
        default:
            // A set the layout lacks reads as (0, 0, 0, 1), without the cost of GL's current value.
            coord = key.TexInput[unit] ? "gl_MultiTexCoord" + u : std::string("vec4(0.0, 0.0, 0.0, 1.0)");
            break;
        }
        if (key.TexTransform[unit])
            coord = "DxTexMatrix[" + u + "] * " + coord;
        s += "    gl_TexCoord[" + u + "] = " + coord + ";\n";
    }
    // Every distance up to the last enabled plane is written (0 for disabled planes, which
    // clips nothing): some drivers clip by all the distances a program writes.
    for (unsigned i = 0; i < D3DMAX_CLIP_PLANES && (key.ClipMask >> i); ++i)
        s += ((key.ClipMask >> i) & 1) ? "    gl_ClipDistance[" + N(i) + "] = dot(DxClip[" + N(i) + "], pc);\n"
                                       : "    gl_ClipDistance[" + N(i) + "] = 0.0;\n";
    s += "}\n";
    return s;
}

void FfProjectionUniforms(const DeviceState& state, float pixelShift, FfUniforms& u)
{
    D3DXMATRIX offset;
    D3DXMatrixIdentity(&offset);
    const float w = float(std::max<DWORD>(state.Viewport.Width, 1)), h = float(std::max<DWORD>(state.Viewport.Height, 1));
    offset._41 = 2.0f * pixelShift / w;
    offset._42 = -2.0f * pixelShift / h;
    const D3DXMATRIX projection = D3DXMATRIX(state.Projection) * offset;
    std::memcpy(u.Projection, &projection._11, sizeof u.Projection);
}

void FfWorldViewUniforms(const DeviceState& state, FfUniforms& u)
{
    const D3DXMATRIX worldView = D3DXMATRIX(state.World) * D3DXMATRIX(state.View);
    std::memcpy(u.WorldView, &worldView._11, sizeof u.WorldView);
    // Normals go through the inverse transpose: n' = n (WV^-1)^T. GL's mat3 is the transpose
    // of what is uploaded, so upload (WV^-1)^T as rows: row i, column j = inverse[j][i].
    D3DXMATRIX inverse;
    const D3DXMATRIX* normal = D3DXMatrixInverse(&inverse, nullptr, &worldView);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            u.NormalMatrix[i * 3 + j] = normal ? inverse.m[j][i] : worldView.m[i][j];
}

void FfLightingUniforms(const DeviceState& state, FfUniforms& u)
{
    const D3DMATERIAL9& m = state.Material;
    Copy4(m.Diffuse, u.Material[0]);
    Copy4(m.Ambient, u.Material[1]);
    Copy4(m.Specular, u.Material[2]);
    Copy4(m.Emissive, u.Material[3]);
    u.Material[4][0] = std::max(m.Power, 0.0f);
    u.Material[4][1] = u.Material[4][2] = u.Material[4][3] = 0.0f;
    Color(state.RenderStates[D3DRS_AMBIENT], u.Ambient);
    // Directional lights are not attenuated: their ambient parts join the global ambient.
    for (const LightSlot& entry : state.Lights)
        if (entry.Enabled && entry.Light.Type == D3DLIGHT_DIRECTIONAL) {
            u.Ambient[0] += entry.Light.Ambient.r;
            u.Ambient[1] += entry.Light.Ambient.g;
            u.Ambient[2] += entry.Light.Ambient.b;
        }
    for (int c = 0; c < 3; ++c)
        u.Material[5][c] = u.Material[1][c] * u.Ambient[c] + u.Material[3][c];
    u.Material[5][3] = u.Material[0][3];
    const D3DXMATRIX view(state.View);
    unsigned slot = 0;
    for (const LightSlot& entry : state.Lights) {
        if (!entry.Enabled || slot >= D3DMAX_LIGHTS)
            continue;
        const D3DLIGHT9& l = entry.Light;
        float(*r)[4] = &u.Lights[slot * FfLightRegisters];
        Copy4(l.Diffuse, r[0]);
        Copy4(l.Specular, r[1]);
        Copy4(l.Ambient, r[2]);
        D3DXVECTOR3 position(l.Position.x, l.Position.y, l.Position.z), direction(l.Direction.x, l.Direction.y, l.Direction.z);
        D3DXVECTOR3 p, d;
        D3DXVec3TransformCoord(&p, &position, &view);
        D3DXVec3TransformNormal(&d, &direction, &view);
        if (d.x * d.x + d.y * d.y + d.z * d.z > 0.0f)
            D3DXVec3Normalize(&d, &d);
        const float rows[6][4] = {
            {p.x, p.y, p.z, 1.0f},
            {d.x, d.y, d.z, 0.0f},
            {l.Attenuation0, l.Attenuation1, l.Attenuation2, l.Range},
            {std::cos(l.Theta * 0.5f), std::cos(l.Phi * 0.5f), l.Falloff, 0.0f},
            {l.Diffuse.r * m.Diffuse.r, l.Diffuse.g * m.Diffuse.g, l.Diffuse.b * m.Diffuse.b, 0.0f},
            {l.Specular.r * m.Specular.r, l.Specular.g * m.Specular.g, l.Specular.b * m.Specular.b, 0.0f},
        };
        std::memcpy(r[3], rows, sizeof rows);
        ++slot;
    }
}

void FfClipUniforms(const DeviceState& state, FfUniforms& u)
{
    // A world-space plane p meets the camera-space point c = w V where w V^-1 . p = 0, so the
    // camera-space plane is V^-1 p (p as a column).
    D3DXMATRIX inverse;
    const D3DXMATRIX view(state.View);
    if (D3DXMatrixInverse(&inverse, nullptr, &view) == nullptr)
        D3DXMatrixIdentity(&inverse);
    for (unsigned i = 0; i < D3DMAX_CLIP_PLANES; ++i)
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += inverse.m[row][k] * state.ClipPlanes[i][k];
            u.Clip[i][row] = sum;
        }
}

void FfFogUniforms(const DeviceState& state, FfUniforms& u)
{
    const float start = Bits(state.RenderStates[D3DRS_FOGSTART]), end = Bits(state.RenderStates[D3DRS_FOGEND]);
    u.Fog[0] = start;
    u.Fog[1] = end;
    u.Fog[2] = Bits(state.RenderStates[D3DRS_FOGDENSITY]);
    // start == end: everything nearer than the end is clear, the rest fogged.
    u.Fog[3] = end != start ? 1.0f / (end - start) : 1e30f;
}

void FfStageUniforms(const DeviceState& state, const FfVertexInputs& inputs, FfUniforms& u)
{
    for (unsigned unit = 0; unit < 8; ++unit) {
        const DWORD* ts = state.StageStates[unit];
        const DWORD index = ts[D3DTSS_TEXCOORDINDEX];
        const UINT size = (index & 0xFFFF0000) ? 3 : inputs.TexCoordSize[std::min<DWORD>(index & 0xFFFF, 7)];
        D3DMATRIX m;
        FfTextureMatrix(state.TextureTransforms[unit], ts[D3DTSS_TEXTURETRANSFORMFLAGS], std::max(size, 1u), m);
        std::memcpy(u.TexMatrix[unit], &m._11, sizeof u.TexMatrix[unit]);
    }
}

void FfPointUniforms(const DeviceState& state, FfUniforms& u)
{
    const DWORD* rs = state.RenderStates;
    u.Point[0] = Bits(rs[D3DRS_POINTSIZE]);
    u.Point[1] = Bits(rs[D3DRS_POINTSIZE_MIN]);
    u.Point[2] = std::max(Bits(rs[D3DRS_POINTSIZE_MIN]), Bits(rs[D3DRS_POINTSIZE_MAX]));
    u.Point[3] = float(state.Viewport.Height);
    u.PointScale[0] = Bits(rs[D3DRS_POINTSCALE_A]);
    u.PointScale[1] = Bits(rs[D3DRS_POINTSCALE_B]);
    u.PointScale[2] = Bits(rs[D3DRS_POINTSCALE_C]);
    u.PointScale[3] = std::min(std::max(u.Point[0], u.Point[1]), u.Point[2]);
}

void FfTextureMatrix(const D3DMATRIX& t, DWORD flags, UINT inputs, D3DMATRIX& m)
{
    D3DXMatrixIdentity(static_cast<D3DXMATRIX*>(&m));
    const DWORD count = flags & 0xFF;
    if (count == D3DTTFF_DISABLE)
        return;
    // rows[i]: the Direct3D row that multiplies GL input component i.
    int rows[4] = {0, 1, 2, 3};
    if (inputs == 1) {
        rows[1] = -1; // GL's t = 0 must meet nothing
        rows[2] = -1;
        rows[3] = 1; // GL's q = 1 stands for Direct3D's padding 1
    } else if (inputs == 2) {
        rows[2] = -1;
        rows[3] = 2;
    } else if (inputs == 3) {
        rows[3] = 3; // GL's q = 1 and Direct3D's padding 1
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m.m[i][j] = rows[i] >= 0 ? t.m[rows[i]][j] : 0.0f;
    const int last = int(std::clamp<DWORD>(count, 1, 4)) - 1;
    for (int i = 0; i < 4; ++i)
        m.m[i][3] = (flags & D3DTTFF_PROJECTED) ? (rows[i] >= 0 ? t.m[rows[i]][last] : 0.0f) : (i == 3 ? 1.0f : 0.0f);
}


std::string FfKeyText(const FfVertexKey& key)
{
    std::string text;
    auto field = [&](const char* name, unsigned value) {
        if (value == 0)
            return;
        text += text.empty() ? "{." : ", .";
        text += name;
        text += " = " + N(value);
    };
    auto array = [&](const char* name, const uint8_t* values, unsigned count) {
        unsigned used = count;
        while (used > 0 && values[used - 1] == 0)
            --used;
        if (used == 0)
            return;
        text += text.empty() ? "{." : ", .";
        text += name;
        text += " = {";
        for (unsigned i = 0; i < used; ++i)
            text += (i ? ", " : "") + N(values[i]);
        text += "}";
    };
    field("Lighting", key.Lighting);
    field("Specular", key.Specular);
    field("LocalViewer", key.LocalViewer);
    field("Normalize", key.Normalize);
    field("DiffuseSource", key.DiffuseSource);
    field("AmbientSource", key.AmbientSource);
    field("SpecularSource", key.SpecularSource);
    field("EmissiveSource", key.EmissiveSource);
    field("HasNormal", key.HasNormal);
    field("HasDiffuse", key.HasDiffuse);
    field("HasSpecular", key.HasSpecular);
    field("HasPointSize", key.HasPointSize);
    field("LightCount", key.LightCount);
    array("LightTypes", key.LightTypes, D3DMAX_LIGHTS);
    field("Fog", key.Fog);
    field("RangeFog", key.RangeFog);
    field("PointScale", key.PointScale);
    field("ClipMask", key.ClipMask);
    field("Stages", key.Stages);
    array("TexGen", key.TexGen, 8);
    array("TexTransform", key.TexTransform, 8);
    array("TexInput", key.TexInput, 8);
    return text.empty() ? "{}" : text + "}";
}

// Found by playing the demo show and the test suite on the recording device, which lists the
// programs each draw needs (RecordingDevice::ProgramsMade, in FfKeyText's form).
const std::vector<FfEngineProgram>& FfEnginePrograms()
{
    static const std::vector<FfEngineProgram> programs = {
        // Textured, coloured quads and lines (images, lines, grids, text).
        {{.HasNormal = 1, .HasDiffuse = 1, .Stages = 1, .TexInput = {1}}},
        // The wave effect: a bump-mapped stage moves the picture's coordinates.
        {{.HasDiffuse = 1, .Stages = 2, .TexInput = {1, 1}},
         false,
         {{D3DTOP_BUMPENVMAP, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEXTURE,
           D3DTA_DIFFUSE, D3DTA_CURRENT},
          {D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, D3DTA_CURRENT, D3DTA_DIFFUSE,
           D3DTA_DIFFUSE, D3DTA_CURRENT}}},
        // The blur and crossfade effects' pixel shaders on their quads.
        {{.HasDiffuse = 1, .HasSpecular = 1, .Stages = 8, .TexInput = {1, 0, 1, 1, 1, 1, 1}}, true},
        {{.HasDiffuse = 1, .Stages = 8, .TexInput = {1, 1, 1, 1, 1, 1, 1}}, true},
        // The scroller's lit, fogged letters under one spot light.
        {{.Lighting = 1, .Specular = 1, .HasNormal = 1, .HasDiffuse = 1, .LightCount = 1, .LightTypes = {3}, .Fog = 1, .RangeFog = 1}},
        // Scenes: sky boxes and domes, untextured and textured meshes under a spot light.
        {{.Stages = 1, .TexInput = {1}}},
        {{.Stages = 1}},
        {{.Lighting = 1, .DiffuseSource = 1, .HasNormal = 1, .HasDiffuse = 1, .LightCount = 1, .LightTypes = {3}, .Stages = 1, .TexInput = {1}}},
        {{.Lighting = 1, .DiffuseSource = 1, .HasNormal = 1, .HasDiffuse = 1, .LightCount = 1, .LightTypes = {3}}},
    };
    return programs;
}

void FfApplyStageSetup(const std::vector<FfStageSetup>& stages, DeviceState& state)
{
    for (unsigned unit = 0; unit < stages.size() && unit < D3DMAX_TEXTURE_STAGES; ++unit) {
        const FfStageSetup& s = stages[unit];
        DWORD* ts = state.StageStates[unit];
        ts[D3DTSS_COLOROP] = s.ColorOp;
        ts[D3DTSS_COLORARG0] = s.ColorArg0;
        ts[D3DTSS_COLORARG1] = s.ColorArg1;
        ts[D3DTSS_COLORARG2] = s.ColorArg2;
        ts[D3DTSS_ALPHAOP] = s.AlphaOp;
        ts[D3DTSS_ALPHAARG0] = s.AlphaArg0;
        ts[D3DTSS_ALPHAARG1] = s.AlphaArg1;
        ts[D3DTSS_ALPHAARG2] = s.AlphaArg2;
        ts[D3DTSS_RESULTARG] = s.Result;
    }
    if (stages.size() < D3DMAX_TEXTURE_STAGES)
        state.StageStates[stages.size()][D3DTSS_COLOROP] = D3DTOP_DISABLE;
}

} // namespace Kestrivane::Platform

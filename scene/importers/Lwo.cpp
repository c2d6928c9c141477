// Lwo
//   [SECTION] Stage layout
//   [SECTION] Effect text
//   [SECTION] Texture coordinates
//   [SECTION] Geometry
//   [SECTION] Shaders, textures and file names
#include "scene/importers/Lwo.h"

#include "core/base/File.h"
#include "core/base/ImportBlocks.h"
#include "core/base/Log.h"
#include "core/base/MathUtil.h"
#include "core/device/TextureManager.h"
#include "platform/gpu/D3dxMesh.h"
#include "scene/Geom.h"
#include "scene/GeomFragment.h"
#include "scene/Material.h"
#include "scene/MorphMap.h"
#include "scene/Scene.h"
#include "scene/Shader.h"
#include "scene/WeightMap.h"
#include "scene/importers/DebugTrace.h"
#include "scene/importers/EffectText.h"
#include "scene/importers/ImportPath.h"
#include "scene/importers/PolygonTriangulation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <unordered_map>
#include <vector>

namespace Kestrivane::Vaskelorn {

using namespace Lightwave;

namespace {

constexpr unsigned ChanTran = LwId('T', 'R', 'A', 'N');
constexpr unsigned ChanColr = LwId('C', 'O', 'L', 'R');
constexpr unsigned ChanBump = LwId('B', 'U', 'M', 'P');
constexpr unsigned ChanDiff = LwId('D', 'I', 'F', 'F');
constexpr unsigned ChanRefl = LwId('R', 'E', 'F', 'L');
constexpr unsigned ChanGlos = LwId('G', 'L', 'O', 'S');
constexpr unsigned ChanSpec = LwId('S', 'P', 'E', 'C');
constexpr unsigned ChanLumi = LwId('L', 'U', 'M', 'I');

// The order that numbers the stages and texture-coordinate sets.
constexpr unsigned StageOrder[Lwo::ChannelCount] = {ChanTran, ChanColr, ChanBump, ChanDiff,
                                                    ChanRefl, ChanGlos, ChanSpec, ChanLumi};

constexpr unsigned MapMorf = LwId('M', 'O', 'R', 'F');
constexpr unsigned MapSpot = LwId('S', 'P', 'O', 'T');
constexpr unsigned MapRgb = LwId('R', 'G', 'B', ' ');
constexpr unsigned MapRgba = LwId('R', 'G', 'B', 'A');
constexpr unsigned MapTxuv = LwId('T', 'X', 'U', 'V');
constexpr unsigned MapWght = LwId('W', 'G', 'H', 'T');
constexpr unsigned TypeImap = LwId('I', 'M', 'A', 'P');

// Projections of an image map.
enum { Planar = 0, Cylindrical = 1, Spherical = 2, Cubic = 3 };

const char* NameOr(const char* name, const char* fallback = "") { return name ? name : fallback; }

// The projection axis: the image map's own AXIS, x (0) included, overrides the default of the
// block header.
int ProjectionAxis(const st_lwTexture* texture)
{
    return texture->imageMap.axisGiven ? texture->imageMap.axis : texture->axis;
}

// Why the reader returned no object, from where it stopped (see LoadLwObject).
std::string DescribeLoadFailure(unsigned failId, int failPosition, const std::string& reason)
{
    auto idText = [](unsigned id) {
        std::string text;
        for (int shift = 24; shift >= 0; shift -= 8) {
            const char c = char((id >> shift) & 0xFF);
            text += c >= 0x20 && c < 0x7F ? c : '?';
        }
        return text;
    };
    if (failPosition == -1)
        return std::string("it does not open: ") + Core::File::GetLastFailure();
    if (failPosition == 0)
        return "it is shorter than an object header";
    if (failPosition == int(LwFormHeaderSize) && failId == LwId('L', 'W', 'O', 'B'))
        return "it is an LWOB object (LightWave 5); only LWO2 objects are read";
    if (failPosition == int(LwFormHeaderSize) && failId == 0)
        return "it is no LightWave object (no FORM header)";
    if (failPosition == int(LwFormHeaderSize))
        return "it is a FORM of type '" + idText(failId) + "', not an LWO2 object";
    if (!reason.empty())
        return "it is damaged: " + reason;
    if (failId != 0)
        return "it is damaged: chunk '" + idText(failId) + "' at byte " + std::to_string(failPosition) + " does not read";
    return "it is damaged: its layers, polygons or surfaces do not fit together";
}

} // namespace

Lwo::~Lwo()
{
    FreeLwObject(mpObject);
}

bool Lwo::Open(const char* path)
{
    FreeLwObject(mpObject);
    unsigned failId = 0;
    int failPosition = INT_MIN;
    std::string reason;
    mpObject = path ? LoadLwObject(path, &failId, &failPosition, &reason) : nullptr;
    mFailure.clear();
    if (!mpObject) {
        mFailure = DescribeLoadFailure(failId, failPosition, reason);
        mFileName = "";
        DebugTrace("Lwo - Unable to load: %s\n", NameOr(path));
        return false;
    }
    mFileName = path;
    DebugTrace("Lwo - Loaded : %s\n", path);
    return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Stage layout
// ---------------------------------------------------------------------------------------------

st_lwTexture* Lwo::GetLwTexture(const st_lwSurface* surface, unsigned channel)
{
    if (!surface)
        return nullptr;
    st_lwTexture** list = LwSurfaceTextures(const_cast<st_lwSurface*>(surface), channel);
    return list ? *list : nullptr;
}

bool Lwo::TextureStageExist(const st_lwSurface* surface, unsigned channel)
{
    const st_lwTexture* texture = GetLwTexture(surface, channel);
    return texture && texture->type == TypeImap;
}

unsigned Lwo::GetNumTextureStages(const st_lwSurface* surface)
{
    unsigned count = 0;
    for (unsigned channel : StageOrder)
        count += TextureStageExist(surface, channel) ? 1 : 0;
    return count;
}

int Lwo::GetTexStage(const st_lwSurface* surface, unsigned channel)
{
    int stage = 0;
    for (unsigned c : StageOrder) {
        const bool exists = TextureStageExist(surface, c);
        if (c == channel)
            return exists ? stage : -1;
        stage += exists ? 1 : 0;
    }
    return -1;
}

int Lwo::GetTexCoordIndex(const st_lwSurface* surface, unsigned channel)
{
    return GetTexStage(surface, channel);
}

int Lwo::GetTexCoordPos(const st_lwSurface* surface, unsigned channel)
{
    const int stage = GetTexStage(surface, channel);
    return stage < 0 ? -1 : int(TexCoordStart) + 8 * stage;
}

unsigned Lwo::GetTextureFvf(const st_lwSurface* surface)
{
    return GetNumTextureStages(surface) << 8;
}

bool Lwo::IsReflective(const st_lwSurface* surface)
{
    return surface->reflection.value > 0.0f || surface->reflection.envelope > 0;
}

bool Lwo::IsSeeThrough(const st_lwSurface* surface)
{
    return TextureStageExist(surface, ChanTran) || surface->transparency.value > 0.0f ||
           surface->transparency.envelope != 0 || surface->additiveTransparency.value > 0.0f ||
           surface->additiveTransparency.envelope != 0;
}

bool Lwo::HasTransparency(const st_lwSurface* surface)
{
    return IsSeeThrough(surface) || IsReflective(surface);
}

const char* Lwo::GetColorOp(const st_lwTexture* texture)
{
    // Indexed by the opacity type (the blend mode of the texture layer).
    static const char* const Ops[] = {
        "MODULATE",    // 0 normal
        "SUBTRACT",    // 1 subtractive
        "MODULATE4X",  // 2 difference
        "MULTIPLYADD", // 3 multiply
        "MODULATE2X",  // 4 divide
        "ADDSMOOTH",   // 5 alpha
        "ADDSIGNED",   // 6 texture displacement
        "ADD",         // 7 additive
    };
    const int type = texture ? texture->opacityType : -1;
    return type >= 0 && type < int(sizeof(Ops) / sizeof(Ops[0])) ? Ops[type] : "Modulate2X";
}

namespace {

inline unsigned ToColorByte(float value)
{
    if (value >= 1.0f)
        return 255;
    if (value > 0.0f)
        return unsigned(value * 255.0f + 0.5f);
    return 0;
}

} // namespace

unsigned Lwo::ColorByte(float value) { return ToColorByte(value); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Effect text
// ---------------------------------------------------------------------------------------------

namespace {

// One stage's states. Null arguments are left out; a null texture coordinate source writes the
// stage's own coordinate set, a null transform disables the texture transform. A stage without
// texture of its own (a pass-through stage) unbinds the texture instead of naming one.
struct StageBlock {
    const char* colorArg1;
    const char* colorArg2;
    const char* colorOp;
    const char* alphaArg1;
    const char* alphaArg2;
    const char* alphaOp;
    const char* texCoordSource;
    const char* transform;
    bool texture;
};

void AddTextureData(std::string& text, int stage, const StageBlock& b)
{
    if (b.texture)
        AppendEffectLine(text, "Texture[%d] = (Tex%d);", stage, stage);
    else
        AppendEffectLine(text, "Texture[%d] = NULL;", stage);
    AppendEffectLine(text, "ColorOp[%d]   = %s;", stage, b.colorOp);
    if (b.colorArg1)
        AppendEffectLine(text, "ColorArg1[%d] = %s;", stage, b.colorArg1);
    if (b.colorArg2)
        AppendEffectLine(text, "ColorArg2[%d] = %s;", stage, b.colorArg2);
    AppendEffectLine(text, "AlphaOp[%d]   = %s;", stage, b.alphaOp);
    if (b.alphaArg1)
        AppendEffectLine(text, "AlphaArg1[%d] = %s;", stage, b.alphaArg1);
    if (b.alphaArg2)
        AppendEffectLine(text, "AlphaArg2[%d] = %s;", stage, b.alphaArg2);
    if (b.texCoordSource)
        AppendEffectLine(text, "TexCoordIndex[%d]=%s;", stage, b.texCoordSource);
    else
        AppendEffectLine(text, "TexCoordIndex[%d]=%d;", stage, stage);
    if (b.transform) {
        AppendEffectLine(text, "TextureTransformFlags[%d]=Count2;", stage);
        AppendEffectLine(text, "TextureTransform[%d]=(%s);", stage, b.transform);
    } else {
        AppendEffectLine(text, "TextureTransformFlags[%d]=DISABLE;", stage);
    }
    AppendEffectLine(text, "MinFilter[%d] = LINEAR;", stage);
    AppendEffectLine(text, "MagFilter[%d] = LINEAR;", stage);
    AppendEffectLine(text, "MipFilter[%d] = LINEAR;", stage);
}

} // namespace

std::string Lwo::GenerateEffectText(const st_lwSurface* surface)
{
    std::string text;
    const bool reflective = IsReflective(surface);
    const bool transparent = HasTransparency(surface);
    const bool hasTran = TextureStageExist(surface, ChanTran);
    if (reflective)
        AppendEffectLine(text, "string RENDERPASS=\"reflective\";");
    else if (transparent)
        AppendEffectLine(text, "string RENDERPASS=\"transparent\";");
    else
        AppendEffectLine(text, "string RENDERPASS=\"solid\";");

    for (unsigned channel : {ChanColr, ChanRefl, ChanTran, ChanBump, ChanLumi}) {
        const int stage = GetTexStage(surface, channel);
        if (stage < 0)
            continue;
        AppendEffectLine(text, "texture Tex%d : TEXTURE%d;", stage, stage);
        if (channel == ChanRefl)
            AppendEffectLine(text, "matrix envmat : ENV;");
    }

    AppendEffectLine(text, "technique DefaultShader {");
    AppendEffectLine(text, "pass P1 {");
    AppendEffectLine(text, "VertexShader=NULL;");
    AppendEffectLine(text, "PixelShader=NULL;");
    if (transparent) {
        AppendEffectLine(text, "AlphaBlendEnable=True;");
        if (reflective || hasTran) {
            AppendEffectLine(text, "SrcBlend=SrcAlpha;");
            AppendEffectLine(text, "DestBlend=InvSrcAlpha;");
        } else {
            AppendEffectLine(text, "SrcBlend=One;");
            AppendEffectLine(text, "DestBlend=One;");
        }
        AppendEffectLine(text, "BlendOp=Add;");
    } else {
        AppendEffectLine(text, "AlphaBlendEnable=false;");
    }
    switch (surface->sidedness) {
    case 1: AppendEffectLine(text, "CullMode=Ccw;"); break;
    case 3: AppendEffectLine(text, "CullMode=None;"); break;
    default: AppendEffectLine(text, "CullMode=Cw;"); break;
    }
    AppendEffectLine(text, "ZFunc = LessEqual;");
    AppendEffectLine(text, "ShadeMode = Gouraud;");
    // A surface coloured by a vertex colour map takes its diffuse and ambient colour from the
    // vertices' colours, which the lighting would otherwise leave unseen.
    const char* const colorSource = surface->vertexColorMap ? "COLOR1" : "MATERIAL";
    AppendEffectLine(text, "DIFFUSEMATERIALSOURCE=%s;", colorSource);
    AppendEffectLine(text, "SPECULARMATERIALSOURCE=MATERIAL;");
    AppendEffectLine(text, "AMBIENTMATERIALSOURCE=%s;", colorSource);
    AppendEffectLine(text, "EMISSIVEMATERIALSOURCE=MATERIAL;");
    AppendEffectLine(text, "SPECULARENABLE=true;");

    auto block = [&](unsigned channel, StageBlock b) {
        const int stage = GetTexStage(surface, channel);
        if (stage >= 0 && unsigned(stage) < MaxTextureStages)
            AddTextureData(text, stage, b);
    };
    auto op = [&](unsigned channel) { return GetColorOp(GetLwTexture(surface, channel)); };
    block(ChanTran, {"DIFFUSE", nullptr, "SELECTARG1", "TEXTURE", nullptr, "SELECTARG1", nullptr, nullptr, true});
    block(ChanColr, {"TEXTURE", "DIFFUSE", op(ChanColr), reflective ? "TFACTOR" : "CURRENT", nullptr, "SELECTARG1",
                     nullptr, nullptr, true});
    block(ChanRefl, {"TEXTURE", "CURRENT", op(ChanRefl), "CURRENT", nullptr, "SELECTARG1", "CameraSpaceNormal",
                     "envmat", true});
    block(ChanBump, {"TEXTURE", "CURRENT", op(ChanBump), "CURRENT", nullptr, "SELECTARG1", nullptr, nullptr, true});
    block(ChanLumi, {"TEXTURE", "CURRENT", op(ChanLumi), "CURRENT", nullptr, "SELECTARG1", nullptr, nullptr, true});
    // Diffuse, glossiness and specular maps have a stage of their own but no texture in the
    // fixed-function pipeline: they pass the colour and alpha so far on to the stages behind.
    for (unsigned channel : {ChanDiff, ChanGlos, ChanSpec})
        block(channel, {"CURRENT", nullptr, "SELECTARG1", "CURRENT", nullptr, "SELECTARG1", nullptr, nullptr, false});

    const unsigned stages = GetNumTextureStages(surface);
    if (stages < MaxTextureStages) {
        AppendEffectLine(text, "Texture[%d] = NULL;", stages);
        AppendEffectLine(text, "ColorOp[%d] = Disable;", stages);
        AppendEffectLine(text, "AlphaOp[%d] = Disable;", stages);
    }
    AppendEffectLine(text, "}");
    AppendEffectLine(text, "}");
    return text;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Texture coordinates
// ---------------------------------------------------------------------------------------------

namespace {

constexpr double Pi = Core::Pi;
constexpr double TwoPi = Core::TwoPi;

void HeadingPitch(double x, double y, double z, double& heading, double& pitch)
{
    if (x == 0.0 && z == 0.0) {
        heading = 0.0;
        pitch = y == 0.0 ? 0.0 : (y < 0.0 ? -Pi / 2 : Pi / 2);
        return;
    }
    if (z == 0.0) {
        heading = x < 0.0 ? Pi / 2 : -Pi / 2;
    } else {
        const double a = std::atan(x / z);
        heading = z < 0.0 ? Pi - a : -a;
    }
    const double r = std::sqrt(x * x + z * z);
    if (r == 0.0)
        pitch = y < 0.0 ? -Pi / 2 : Pi / 2;
    else
        pitch = std::atan(y / r);
}

double Frac(double value) { return value - std::trunc(value); }

// Wraps the three values of a triangle back into one period when they straddle the seam.
void SeamFix(float (&values)[3])
{
    if (std::fabs(values[0] - values[1]) + std::fabs(values[1] - values[2]) + std::fabs(values[2] - values[0]) > 1.0f)
        for (float& value : values)
            value = float(Frac(value));
}

} // namespace

Lwo::StageLayout Lwo::GetStageLayout(const st_lwSurface* surface)
{
    StageLayout layout;
    for (unsigned channel : StageOrder) {
        if (!TextureStageExist(surface, channel) || layout.count >= MaxTextureStages)
            continue;
        StageLayout::Stage& stage = layout.stages[layout.count++];
        stage.texture = GetLwTexture(surface, channel);
        const st_lwTextureMapping& mapping = stage.texture->mapping;
        Core::MatrixRotationAngles(&stage.rotation, mapping.rotation[0], mapping.rotation[1], mapping.rotation[2]);
        stage.vmapName = stage.texture->imageMap.vmapName;
    }
    return layout;
}

void Lwo::CalculateTexCoords(const st_lwSurface* surface, const D3DXVECTOR3 p[3], const D3DXVECTOR3 n[3],
                             float uv[3][MaxTextureStages][2])
{
    CalculateTexCoords(GetStageLayout(surface), p, n, uv);
}

void Lwo::CalculateTexCoords(const StageLayout& layout, const D3DXVECTOR3 p[3], const D3DXVECTOR3 n[3],
                             float uv[3][MaxTextureStages][2])
{
    for (unsigned stage = 0; stage < layout.count; ++stage) {
        const st_lwTexture* texture = layout.stages[stage].texture;
        const st_lwTextureMapping& mapping = texture->mapping;
        const st_lwImageMap& image = texture->imageMap;
        const float* size = mapping.size;
        const int axis = ProjectionAxis(texture);
        D3DXVECTOR3 c[3];
        for (int i = 0; i < 3; ++i)
            c[i] = D3DXVECTOR3(p[i].x - mapping.center[0], p[i].y - mapping.center[1], p[i].z - mapping.center[2]);
        float u[3], v[3];

        switch (image.projection) {
        case Planar:
            for (int i = 0; i < 3; ++i) {
                if (axis == 0) {
                    u[i] = c[i].z / size[2] + 0.5f;
                    v[i] = 0.5f - c[i].y / size[1];
                } else if (axis == 1) {
                    u[i] = c[i].x / size[0] + 0.5f;
                    v[i] = 0.5f - c[i].z / size[2];
                } else {
                    u[i] = c[i].x / size[0] + 0.5f;
                    v[i] = 0.5f - c[i].y / size[1];
                }
                u[i] = 1.0f - u[i];
            }
            break;
        case Cylindrical: {
            for (int i = 0; i < 3; ++i) {
                if (axis == 0) {
                    u[i] = float(std::atan2(double(c[i].z), double(-c[i].y)) / TwoPi);
                    v[i] = 0.5f - c[i].x / size[0];
                } else if (axis == 1) {
                    u[i] = float(std::atan2(double(-c[i].x), double(c[i].z)) / TwoPi);
                    v[i] = 0.5f - c[i].y / size[1];
                } else {
                    u[i] = float(std::atan2(double(-c[i].x), double(-c[i].y)) / TwoPi);
                    v[i] = 0.5f - c[i].z / size[2];
                }
            }
            bool allFar = true, anyFar = false;
            for (float value : u) {
                const bool far = std::fabs(value) > 0.25f;
                allFar = allFar && (far || value == 0.0f);
                anyFar = anyFar || far;
            }
            for (float& value : u) {
                if (allFar && anyFar && value < 0.0f)
                    value += 1.0f;
                value *= image.wrapWidth.value;
            }
            break;
        }
        case Spherical: {
            for (int i = 0; i < 3; ++i) {
                const D3DXVECTOR3& d = c[i];
                double x, y, z;
                if (axis == 0) {
                    x = d.z, y = d.x, z = -d.y;
                } else if (axis == 1) {
                    x = -d.x, y = d.y, z = d.z;
                } else {
                    x = -d.x, y = d.z, z = -d.y;
                }
                double heading, pitch;
                HeadingPitch(x, y, z, heading, pitch);
                u[i] = float(1.0 - heading / TwoPi);
                v[i] = float(0.5 - pitch / Pi);
            }
            const float wrapU = image.wrapWidth.value, wrapV = image.wrapHeight.value;
            for (int i = 0; i < 3; ++i) {
                if (wrapU != 1.0f)
                    u[i] = float(Frac(u[i]) * wrapU);
                if (wrapV != 1.0f)
                    v[i] = float(Frac(v[i]) * wrapV);
            }
            SeamFix(u);
            SeamFix(v);
            break;
        }
        case Cubic: {
            D3DXVECTOR3 e1 = c[1] - c[0], e2 = c[2] - c[0], normal;
            D3DXVec3Cross(&normal, &e1, &e2);
            float length = D3DXVec3Length(&normal);
            if (length == 0.0f)
                length = 1.0f;
            const float ax = std::fabs(normal.x / length), ay = std::fabs(normal.y / length),
                        az = std::fabs(normal.z / length);
            for (int i = 0; i < 3; ++i) {
                if (ax > ay && ax > az) {
                    u[i] = c[i].z / size[2] + 0.5f;
                    v[i] = 0.5f - c[i].y / size[1];
                } else if (ax < ay && ay > az) {
                    u[i] = c[i].z / size[2] + 0.5f;
                    v[i] = 0.5f - c[i].x / size[0];
                } else {
                    u[i] = c[i].x / size[0] + 0.5f;
                    v[i] = 0.5f - c[i].y / size[1];
                }
            }
            break;
        }
        default: // front, UV (the map's coordinates come later) and unknown projections
            for (int i = 0; i < 3; ++i) {
                u[i] = (n[i].x + 1.0f) * 0.5f;
                v[i] = (n[i].y + 1.0f) * 0.5f;
            }
            break;
        }

        // (u, v, 0, 1) through the mapping's rotation, divided by w: D3DXVec3TransformCoord's
        // arithmetic for the two components kept, term by term.
        const D3DXMATRIX& m = layout.stages[stage].rotation;
        for (int i = 0; i < 3; ++i) {
            const float x = u[i] * m._11 + v[i] * m._21 + 0.0f * m._31 + m._41;
            const float y = u[i] * m._12 + v[i] * m._22 + 0.0f * m._32 + m._42;
            const float w = u[i] * m._14 + v[i] * m._24 + 0.0f * m._34 + m._44;
            const float invW = w != 0.0f ? 1.0f / w : 0.0f;
            uv[i][stage][0] = x * invW;
            uv[i][stage][1] = y * invW;
        }
    }
}

void Lwo::CalculateTXUV(const st_lwSurface* surface, const st_lwVMap* map, int entry, float uv[MaxTextureStages][2])
{
    CalculateTXUV(GetStageLayout(surface), map, entry, uv);
}

void Lwo::CalculateTXUV(const StageLayout& layout, const st_lwVMap* map, int entry, float uv[MaxTextureStages][2])
{
    if (!map || entry < 0 || entry >= map->count || map->dimension < 2 || !map->name)
        return;
    const float* values = LwVMapValues(map, entry);
    for (unsigned stage = 0; stage < layout.count; ++stage) {
        const char* wanted = layout.stages[stage].vmapName;
        if (wanted && strcasecmp(wanted, map->name) == 0) {
            uv[stage][0] = values[0];
            uv[stage][1] = 1.0f - values[1];
        }
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Geometry
// ---------------------------------------------------------------------------------------------

namespace {

// One vertex as it is built, before it is written into the vertex buffer.
struct BuildVertex {
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
    uint32_t color;
    float uv[Lwo::MaxTextureStages][2];
};

// Maps start small and double up to the limit (one record per vertex of the geometry): a file
// of many maps with few entries each must not reserve the whole geometry for every map.
constexpr unsigned FirstMapCapacity = 64;

template <class Map, class Record>
void AddRecord(Map* map, const Record& record, unsigned limit)
{
    if (map->AddVertex(record) || map->GetCapacity() >= limit)
        return;
    map->Create(std::min(limit, std::max(FirstMapCapacity, map->GetCapacity() * 2)));
    map->AddVertex(record);
}

VertexDisplacementMap* FindOrAddMorph(MorphMap& morphs, const char* name, unsigned limit)
{
    if (VertexDisplacementMap* map = morphs.FindMap(name))
        return map;
    auto* map = new VertexDisplacementMap;
    map->Create(std::min(limit, FirstMapCapacity));
    map->SetName(name);
    morphs.AddMap(map);
    return map;
}

WeightMap* FindOrAddWeights(WeightMapList& weights, const char* name, unsigned limit)
{
    if (WeightMap* map = weights.FindMap(name))
        return map;
    auto* map = new WeightMap;
    map->Create(std::min(limit, FirstMapCapacity));
    map->SetName(name);
    weights.AddMap(map);
    return map;
}

// What the vertex maps of a surface's polygons feed, worked out once per surface: the texture
// stages the TXUV maps fill, and the colour maps it shows. A surface whose VCOL names a map
// shows that "RGB " or "RGBA" map only, with the map's alpha unless the VCOL asks for "RGB ";
// one that names none shows every colour map a point has entries in (the last one wins).
struct SurfaceMaps {
    Lwo::StageLayout stages;
    const char* colorMap = nullptr;
    bool colorAlpha = true;
    // The colour of a vertex no colour map reaches: white, or for a surface whose VCOL names a
    // map (and so takes its lit colour from the vertices) the surface's own colour, which
    // LightWave shows at the points the map has no entry for.
    uint32_t baseColor = 0xFFFFFFFFu;
    // What each vertex map met so far feeds, worked out on first use: the stages a TXUV map
    // fills (one bit per stage) and whether a colour map shows. The last few maps asked for are
    // kept beside the table, since a point's references name the same few maps over and over.
    struct Use {
        const st_lwVMap* map = nullptr;
        unsigned stageMask = 0;
        bool showsColors = false;
    };
    static constexpr unsigned RecentUses = 4;
    Use recent[RecentUses];
    unsigned nextRecent = 0;
    std::unordered_map<const st_lwVMap*, Use> uses;
};

SurfaceMaps GetSurfaceMaps(const st_lwSurface* surface)
{
    SurfaceMaps maps;
    maps.stages = Lwo::GetStageLayout(surface);
    if (surface && surface->vertexColorMap) {
        maps.colorMap = surface->vertexColorMap;
        maps.colorAlpha = surface->vertexColorType != MapRgb;
        maps.baseColor = 0xFF000000u | ToColorByte(surface->color[0]) << 16 | ToColorByte(surface->color[1]) << 8 |
                         ToColorByte(surface->color[2]);
    }
    return maps;
}

// The colour maps are named the way image maps name their UV maps: ignoring case.
bool ShowsColors(const SurfaceMaps& maps, const st_lwVMap* map)
{
    return !maps.colorMap || (map->name && strcasecmp(maps.colorMap, map->name) == 0);
}

SurfaceMaps::Use UseOf(SurfaceMaps& maps, const st_lwVMap* map)
{
    for (const SurfaceMaps::Use& use : maps.recent)
        if (use.map == map)
            return use;
    auto found = maps.uses.find(map);
    if (found == maps.uses.end()) {
        SurfaceMaps::Use use;
        use.map = map;
        if (map->name)
            for (unsigned stage = 0; stage < maps.stages.count; ++stage) {
                const char* wanted = maps.stages.stages[stage].vmapName;
                if (wanted && strcasecmp(wanted, map->name) == 0)
                    use.stageMask |= 1u << stage;
            }
        use.showsColors = ShowsColors(maps, map);
        found = maps.uses.emplace(map, use).first;
    }
    maps.recent[maps.nextRecent] = found->second;
    maps.nextRecent = (maps.nextRecent + 1) % SurfaceMaps::RecentUses;
    return found->second;
}

// The values a map type needs per entry; a map with fewer is not applied.
int NeededDimension(unsigned type)
{
    switch (type) {
    case MapMorf:
    case MapSpot:
    case MapRgb: return 3;
    case MapRgba: return 4;
    case MapTxuv: return 2;
    case MapWght: return 1;
    default: return 0;
    }
}

// The morph and weight records of a vertex: each map keeps one record per vertex it moves.
void AddDeformRecord(const st_lwVMap* map, const float* values, unsigned vertexIndex, unsigned capacity,
                     const BuildVertex& vertex, MorphMap& morphs, WeightMapList& weights)
{
    const char* name = NameOr(map->name);
    switch (map->type) {
    case MapMorf: {
        VertexDisplacement displacement;
        displacement.Index = vertexIndex;
        displacement.Position = vertex.position + D3DXVECTOR3(values[0], values[1], values[2]);
        D3DXVECTOR3 normal(vertex.normal.x * values[0], vertex.normal.y * values[1], vertex.normal.z * values[2]);
        if (D3DXVec3Length(&normal) > 0.0f)
            D3DXVec3Normalize(&normal, &normal);
        displacement.Normal = normal;
        displacement.Offset = 0;
        AddRecord(FindOrAddMorph(morphs, name, capacity), displacement, capacity);
        break;
    }
    case MapSpot: {
        VertexDisplacement displacement;
        displacement.Index = vertexIndex;
        displacement.Position = D3DXVECTOR3(values[0], values[1], values[2]);
        displacement.Normal = vertex.normal; // morphs move positions only
        displacement.Offset = 0;
        AddRecord(FindOrAddMorph(morphs, name, capacity), displacement, capacity);
        break;
    }
    case MapWght:
        AddRecord(FindOrAddWeights(weights, name, capacity), WeightVertex{vertexIndex, values[0]}, capacity);
        break;
    default: break;
    }
}

// Colours and coordinate sets go into the vertex itself; the other maps add deformer records.
inline void ApplyVertexMap(SurfaceMaps& maps, const st_lwMapRef& ref, unsigned vertexIndex, unsigned capacity,
                           BuildVertex& vertex, MorphMap& morphs, WeightMapList& weights)
{
    const st_lwVMap* map = ref.map;
    if (!map || map->perPolygon || ref.index < 0 || ref.index >= map->count)
        return;
    const int needed = NeededDimension(map->type);
    if (needed == 0 || map->dimension < needed)
        return;
    const float* values = LwVMapValues(map, ref.index);
    switch (map->type) {
    case MapRgb:
        if (!UseOf(maps, map).showsColors)
            break;
        vertex.color = 0xFF000000u | ToColorByte(values[0]) << 16 | ToColorByte(values[1]) << 8 |
                       ToColorByte(values[2]);
        break;
    case MapRgba:
        if (!UseOf(maps, map).showsColors)
            break;
        vertex.color = (maps.colorAlpha ? ToColorByte(values[3]) : 255u) << 24 | ToColorByte(values[0]) << 16 |
                       ToColorByte(values[1]) << 8 | ToColorByte(values[2]);
        break;
    case MapTxuv:
        // As CalculateTXUV: every stage whose image map names this map takes (u, 1 - v).
        for (unsigned stages = UseOf(maps, map).stageMask, stage = 0; stages != 0; stages >>= 1, ++stage)
            if (stages & 1u) {
                vertex.uv[stage][0] = values[0];
                vertex.uv[stage][1] = 1.0f - values[1];
            }
        break;
    default: AddDeformRecord(map, values, vertexIndex, capacity, vertex, morphs, weights); break;
    }
}

// A corner naming a point the layer lacks sits at the origin.
D3DXVECTOR3 PointPosition(const st_lwPointArray& points, int point)
{
    if (point < 0 || point >= points.count)
        return D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    const float* p = points.points[point].position;
    return D3DXVECTOR3(p[0], p[1], p[2]);
}

} // namespace

Geom* Lwo::Convert(unsigned layer, Scene* scene, unsigned, unsigned, unsigned, bool quality, bool)
{
    mQuality = quality;
    if (!mpObject || !scene)
        return nullptr;
    const st_lwLayerData* layerData = nullptr;
    for (const st_lwLayerData* l = mpObject->layers; l && !layerData; l = l->next)
        if (l->number >= 0 && unsigned(l->number) == layer)
            layerData = l;
    mFailure.clear();
    if (!layerData) {
        mFailure = "the object has no layer " + std::to_string(layer + 1);
        return nullptr;
    }

    if (!mpDefaultShader) {
        for (const st_lwSurface* surface = mpObject->surfaces; surface; surface = surface->next) {
            if (scene->FindShader(GetShaderName(surface).c_str()))
                continue;
            Shader* shader = ConvertShader(surface);
            if (!shader) {
                mFailure = "the shader of surface '" + GetShaderName(surface) + "' cannot be made";
                return nullptr;
            }
            scene->AddShader(shader);
            shader->Release();
        }
    }

    // The layer's polygons by surface (in polygon order), the triangles and fragments, and the
    // richest surface's coordinate sets.
    const st_lwFaceArray& polygons = layerData->polygons;
    const st_lwPointArray& points = layerData->points;
    std::vector<const st_lwSurface*> surfaces;
    std::vector<SurfaceMaps> surfaceMaps;
    std::unordered_map<const st_lwSurface*, size_t> surfaceIndex;
    unsigned stages = 0;
    for (const st_lwSurface* surface = mpObject->surfaces; surface; surface = surface->next) {
        surfaceIndex.emplace(surface, surfaces.size());
        surfaces.push_back(surface);
        surfaceMaps.push_back(GetSurfaceMaps(surface));
        stages = std::max(stages, surfaceMaps.back().stages.count);
    }
    // The polygons of surface si, in polygon order, are surfacePolygons[polygonStart[si]] up to
    // polygonStart[si + 1]: counted first, then placed, so that the list is one import block of
    // its final size (a large object's load leaves no trail of outgrown blocks in the heap, and
    // the next load finds the block's pages in place).
    const st_lwSurface* lastSurface = nullptr;
    size_t lastIndex = 0;
    auto indexOf = [&](const st_lwSurface* surface) {
        if (surface != lastSurface) {
            const auto found = surfaceIndex.find(surface);
            lastSurface = surface;
            lastIndex = surface && found != surfaceIndex.end() ? found->second : surfaces.size();
        }
        return lastIndex;
    };
    std::vector<size_t> polygonStart(surfaces.size() + 2, 0);
    uint64_t triangles = 0;
    for (int f = 0; f < polygons.count; ++f) {
        const st_lwFaceData& face = polygons.faces[f];
        const size_t si = indexOf(face.surface);
        if (si == surfaces.size())
            continue;
        ++polygonStart[si + 2];
        if (face.cornerCount >= 3)
            triangles += uint64_t(face.cornerCount - 2);
    }
    unsigned fragments = 0;
    for (size_t si = 0; si < surfaces.size(); ++si) {
        fragments += polygonStart[si + 2] != 0 ? 1 : 0;
        polygonStart[si + 2] += polygonStart[si + 1];
    }
    struct FreeBlock {
        void operator()(int* block) const { Core::ImportBlockFree(block); }
    };
    std::unique_ptr<int[], FreeBlock> surfacePolygons(
        static_cast<int*>(Core::ImportBlockNew(polygonStart[surfaces.size() + 1] * sizeof(int))));
    if (!surfacePolygons) {
        mFailure = "there is no memory for its polygon lists";
        return nullptr;
    }
    for (int f = 0; f < polygons.count; ++f) {
        const size_t si = indexOf(polygons.faces[f].surface);
        if (si != surfaces.size())
            surfacePolygons[polygonStart[si + 1]++] = f;
    }
    const uint64_t vertexCount = triangles * 3;
    if (triangles == 0 || vertexCount > 0x7FFFFFFF) {
        DebugTrace("Lwo - Layer %u has no triangles to convert\n", layer);
        mFailure = triangles == 0 ? "the layer has no triangles" : "the layer has too many triangles";
        return nullptr;
    }
    // Beyond 16-bit indices (more than 21,845 triangles) the indices are 32-bit.
    const bool wide = vertexCount > Max16BitVertices;
    const unsigned options = Geom::ManagedOptions | (wide ? D3DXMESH_32BIT : 0);
    const unsigned fvf = BaseFvf | (stages << 8);

    auto* geom = new Geom;
    geom->SetFilename(mFileName);
    geom->SetLayerIndex(layer);
    if (!geom->Create(unsigned(vertexCount), unsigned(triangles), fragments, fvf, options)) {
        mFailure = "its geometry buffers cannot be made";
        geom->Release();
        return nullptr;
    }
    unsigned char* vertices = nullptr;
    void* indices = nullptr;
    if (!geom->LockBuffers(&vertices, &indices)) {
        geom->Release();
        return nullptr;
    }
    const unsigned stride = geom->GetBytesPerVertex();
    const unsigned capacity = unsigned(vertexCount);

    auto* morphs = new MorphMap;
    auto* weights = new WeightMapList;
    PolygonTriangulator triangulator;
    std::vector<D3DXVECTOR3> cornerPositions;
    std::vector<uint32_t> cut; // corner triples of the polygon being written
    unsigned v = 0;         // vertex number in the whole geometry
    unsigned start = 0;     // first vertex (and index) of the fragment
    unsigned fragment = 0;
    for (size_t si = 0; si < surfaces.size(); ++si) {
        const st_lwSurface* surface = surfaces[si];
        SurfaceMaps& maps = surfaceMaps[si];
        if (polygonStart[si] == polygonStart[si + 1])
            continue;
        GeomFragment* out = geom->GetFragment(fragment++);
        out->SetShader(mpDefaultShader ? mpDefaultShader : scene->FindShader(GetShaderName(surface).c_str()));

        for (size_t i = polygonStart[si]; i < polygonStart[si + 1]; ++i) {
            const st_lwFaceData& face = polygons.faces[surfacePolygons[i]];
            if (face.cornerCount < 3)
                continue;
            cornerPositions.resize(size_t(face.cornerCount));
            for (int i = 0; i < face.cornerCount; ++i)
                cornerPositions[size_t(i)] = PointPosition(points, face.corners[i].point);
            triangulator.Cut(cornerPositions.data(), unsigned(face.cornerCount), cut);
            for (size_t t = 0; t + 2 < cut.size(); t += 3) {
                const st_lwCorner* corners[3] = {&face.corners[cut[t]], &face.corners[cut[t + 1]],
                                                 &face.corners[cut[t + 2]]};
                BuildVertex built[3];
                D3DXVECTOR3 positions[3], normals[3];
                // Only the first `stages` pairs reach the vertex; the surface's own stages are
                // written by CalculateTexCoords, the rest stay zero.
                float uv[3][MaxTextureStages][2];
                for (int k = 0; k < 3; ++k)
                    for (unsigned t = 0; t < stages; ++t)
                        uv[k][t][0] = uv[k][t][1] = 0.0f;
                for (int k = 0; k < 3; ++k) {
                    positions[k] = cornerPositions[cut[t + size_t(k)]];
                    const float* normal = LwCornerNormal(&polygons, &face, corners[k]);
                    normals[k] = D3DXVECTOR3(normal[0], normal[1], normal[2]);
                }
                CalculateTexCoords(maps.stages, positions, normals, uv);
                for (int k = 0; k < 3; ++k) {
                    BuildVertex& b = built[k];
                    b.position = positions[k];
                    b.normal = normals[k];
                    b.color = maps.baseColor;
                    for (unsigned t = 0; t < stages; ++t) {
                        b.uv[t][0] = uv[k][t][0];
                        b.uv[t][1] = uv[k][t][1];
                    }
                    const int point = corners[k]->point;
                    if (point >= 0 && point < points.count) {
                        const st_lwPointData& data = points.points[point];
                        for (int r = 0; r < data.mapRefCount; ++r)
                            ApplyVertexMap(maps, data.mapRefs[r], v + unsigned(k), capacity, b, *morphs,
                                           *weights);
                    }
                    unsigned char* o = vertices + size_t(v + unsigned(k)) * stride;
                    std::memcpy(o, &b.position, 12);
                    std::memcpy(o + 12, &b.normal, 12);
                    std::memcpy(o + 24, &b.color, 4);
                    for (unsigned t = 0; t < stages; ++t)
                        std::memcpy(o + TexCoordStart + t * 8, b.uv[t], 8);
                }
                for (unsigned k = 0; k < 3; ++k) {
                    const unsigned index = v - start + k;
                    if (wide)
                        static_cast<uint32_t*>(indices)[v + k] = index;
                    else
                        static_cast<uint16_t*>(indices)[v + k] = static_cast<uint16_t>(index);
                }
                v += 3;
            }
        }
        const unsigned count = v - start;
        out->PrimitiveType = D3DPT_TRIANGLELIST;
        out->BaseVertexIndex = INT(start);
        out->MinVertexIndex = 0;
        out->NumVertices = count;
        out->StartIndex = start;
        out->PrimitiveCount = count / 3;
        start = v;
    }

    geom->UnlockVertexBuffer();
    geom->UnlockIndexBuffer();
    geom->ComputeTangent(options);

    if (morphs->GetMapCount() > 0) {
        for (unsigned i = 0; i < morphs->GetMapCount(); ++i)
            morphs->GetMap(i)->Optimize();
        geom->SetMorphMap(morphs);
    } else {
        delete morphs;
    }
    if (weights->GetMapCount() > 0) {
        for (unsigned i = 0; i < weights->GetMapCount(); ++i)
            weights->GetMap(i)->Optimize();
        geom->SetWeightMapList(weights);
    } else {
        delete weights;
    }
    geom->UpdateBoundingVolume();
    return geom;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Shaders, textures and file names
// ---------------------------------------------------------------------------------------------

Shader* Lwo::FindShader(const st_lwSurface* surface)
{
    const std::string file = GetShaderFilename(surface);
    auto* shader = new Shader;
    if (shader->Create(file.c_str())) {
        shader->SetName(GetShaderName(surface).c_str());
        Core::Log::Output("Shader '%s' loaded...\n", file.c_str());
        return shader;
    }
    Core::Log::Output("Unable to load shader '%s'\n", file.c_str());
    shader->Release();
    return nullptr;
}

Shader* Lwo::ConvertShader(const st_lwSurface* surface)
{
    if (Shader* loaded = FindShader(surface))
        return loaded;

    auto* shader = new Shader;
    shader->SetName(GetShaderName(surface).c_str());
    const std::string text = GenerateEffectText(surface);
    DebugTrace("Lwo - ShaderData:\n");
    DebugTrace("-----------------\n");
    DebugTrace("%s", text.c_str());
    if (!shader->Create(text.c_str(), unsigned(text.size()))) {
        shader->Release();
        return nullptr;
    }

    for (unsigned channel : {ChanColr, ChanRefl, ChanTran, ChanBump, ChanLumi}) {
        const int stage = GetTexStage(surface, channel);
        if (stage < 0 || unsigned(stage) >= MaxTextureStages)
            continue;
        if (IDirect3DTexture9* texture = LoadTexture(GetLwTexture(surface, channel), channel == ChanBump)) {
            shader->SetTexture(texture, unsigned(stage));
            texture->Release(); // the effect holds its own reference
        }
    }

    Material* material = shader->GetMaterial();
    const float r = surface->color[0], g = surface->color[1], b = surface->color[2];
    const float l = surface->luminosity.value, d = surface->diffuse.value, s = surface->specular.value;
    material->GetAmbient()->value = D3DXCOLOR(r * l, g * l, b * l, l);
    material->GetDiffuse()->value = D3DXCOLOR(r * d, g * d, b * d, d);
    material->GetSpecular()->value = D3DXCOLOR(r * s, g * s, b * s, s);
    material->GetSpecularPower()->value = 16.0f * surface->glossiness.value;
    if (IsReflective(surface)) {
        shader->GetReflection()->value = surface->reflection.value;
        // Where the scene draws no mirror the surface is drawn as it is without its reflection:
        // opaque, unless it is see-through of its own.
        shader->SetPlainPass(IsSeeThrough(surface) ? RenderPass_Transparent : RenderPass_Solid);
    }
    return shader;
}

const st_lwClip* Lwo::GetClip(int index) const
{
    for (const st_lwClip* clip = mpObject ? mpObject->clips : nullptr; clip; clip = clip->next)
        if (clip->index == index)
            return clip;
    return nullptr;
}

IDirect3DTexture9* Lwo::LoadTexture(const st_lwTexture* texture, bool normalMap)
{
    const st_lwClip* clip = texture ? GetClip(texture->imageMap.clip) : nullptr;
    if (clip && clip->kind == LwId('I', 'S', 'E', 'Q')) {
        // Only a clip's own file name is loaded; a numbered sequence has none.
        Core::Log::Output("Image sequence clip %d of '%s' is not read: its texture stage stays empty\n", clip->index,
                          mFileName.c_str());
        return nullptr;
    }
    if (!clip || !clip->name || clip->name[0] == '\0')
        return nullptr;
    const D3DFORMAT format = mQuality ? D3DFMT_X8R8G8B8 : D3DFMT_DXT2;
    const unsigned keep = unsigned(-1);
    for (bool besideObject : {false, true}) {
        const std::string file = GetTextureFilename(clip->name, besideObject);
        IDirect3DTexture9* loaded =
            normalMap ? Core::TextureManager::LoadNormalMap(16, 32.0f, file.c_str(), format, D3DPOOL_MANAGED, keep, 7,
                                                            keep, 0)
                      : Core::TextureManager::LoadTexture(file.c_str(), nullptr, format, D3DPOOL_MANAGED, keep, 7,
                                                          keep, 0);
        if (loaded)
            return loaded;
    }
    return nullptr;
}

std::string Lwo::GetValidFilename(const char* path)
{
    return ImportPath::ValidFilename(path);
}

std::string Lwo::GetShaderName(const st_lwSurface* surface) const
{
    return ImportPath::Split(mFileName).base + "." + NameOr(surface ? surface->name : nullptr);
}

std::string Lwo::GetShaderFilename(const st_lwSurface* surface) const
{
    return ImportPath::Split(mFileName).Beside(GetShaderName(surface) + ".shader");
}

std::string Lwo::GetTextureFilename(const char* name, bool besideObject) const
{
    const ImportPath texture = ImportPath::Split(GetValidFilename(name).c_str());
    const ImportPath object = ImportPath::Split(GetValidFilename(mFileName).c_str());
    const ImportPath& place = besideObject ? object : texture;
    return place.Beside(texture.base + texture.extension);
}

} // namespace Kestrivane::Vaskelorn

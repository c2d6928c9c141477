// Direct3D 9's fixed-function vertex stage as a generated GLSL vertex program.
//
// The OpenGL device draws every untransformed fixed-function vertex through a program written
// from the state: Direct3D's lighting equations (attenuation with its Range cut-off, the spot
// cone with Theta, Phi and Falloff, the half-vector specular with and without a local viewer,
// the material colour sources), vertex and table fog distances, texture coordinate generation
// and transforms, point sizes and user clip planes. FfVertexKey holds what the program text
// depends on; the values (matrices, lights, material ...) are uniforms filled by FfUniforms, so
// a new world matrix costs a few uniform uploads and no new program.
//
// Nothing here calls GL: the device compiles the text, caches programs by key and uploads
// the uniforms (GlDevice.cpp).
#pragma once

#include "platform/gpu/DeviceBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Kestrivane::Platform {

// One vertex element as the device binds it.
struct VertexAttr {
    BYTE Usage = 0, Index = 0;
    WORD Stream = 0, Offset = 0;
    BYTE Type = D3DDECLTYPE_FLOAT3;
};

// The vertex layout of the bound declaration or FVF, with what it offers the fixed-function stage.
struct VertexLayout {
    std::vector<VertexAttr> Attrs;
    bool Rhw = false;
    bool HasNormal = false, HasDiffuse = false, HasSpecular = false, HasPointSize = false;
    UINT TexCoordSize[8] = {};
};

void LayoutFromState(const DeviceState& state, VertexLayout& layout);

// Generic attribute location of the per-vertex point size (D3DDECLUSAGE_PSIZE): 6 is free of
// the conventional attributes that some drivers alias with generic ones.
constexpr unsigned FfPointSizeLocation = 6;

// What the vertex layout offers the fixed-function stage.
struct FfVertexInputs {
    bool Normal = false, Diffuse = false, Specular = false, PointSize = false;
    UINT TexCoordSize[8] = {}; // components of each coordinate set (0: absent)
};

enum FfFog : uint8_t {
    FfFog_None = 0,
    FfFog_VertexLinear, // the program computes Direct3D's factor per vertex
    FfFog_VertexExp,
    FfFog_VertexExp2,
    FfFog_Table, // the program passes the eye depth; GL applies the mode per pixel
};

enum FfTexGen : uint8_t {
    FfTexGen_None = 0,
    FfTexGen_Normal,     // D3DTSS_TCI_CAMERASPACENORMAL
    FfTexGen_Position,   // D3DTSS_TCI_CAMERASPACEPOSITION
    FfTexGen_Reflection, // D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR
    FfTexGen_Sphere,     // D3DTSS_TCI_SPHEREMAP
};

// Everything the program text depends on; compared and hashed as bytes (no padding holes:
// every member is a byte).
struct FfVertexKey {
    uint8_t Lighting = 0;
    uint8_t Specular = 0;    // D3DRS_SPECULARENABLE
    uint8_t LocalViewer = 0;
    uint8_t Normalize = 0;   // D3DRS_NORMALIZENORMALS
    // Colour sources after COLORVERTEX and the layout are taken into account:
    // 0 material, 1 vertex diffuse, 2 vertex specular.
    uint8_t DiffuseSource = 0, AmbientSource = 0, SpecularSource = 0, EmissiveSource = 0;
    uint8_t HasNormal = 0, HasDiffuse = 0, HasSpecular = 0, HasPointSize = 0;
    uint8_t LightCount = 0;
    uint8_t LightTypes[D3DMAX_LIGHTS] = {}; // D3DLIGHTTYPE of each enabled light, in slot order
    uint8_t Fog = FfFog_None;
    uint8_t RangeFog = 0;
    uint8_t PointScale = 0;
    uint8_t ClipMask = 0;    // D3DRS_CLIPPLANEENABLE's six bits
    uint8_t Stages = 0;      // coordinate outputs written (gl_TexCoord[0 .. Stages - 1])
    uint8_t TexGen[8] = {};
    uint8_t TexTransform[8] = {}; // 1: the stage's coordinates go through its texture matrix
    uint8_t TexInput[8] = {};     // 1: the layout holds the coordinate set the stage names

    std::string Bytes() const { return std::string(reinterpret_cast<const char*>(this), sizeof *this); }
};

// The key for the state; stages is how many coordinate sets the pixel stage reads.
FfVertexKey FfMakeKey(const DeviceState& state, const FfVertexInputs& inputs, unsigned stages);

FfVertexInputs FfInputsOf(const VertexLayout& layout);
// Coordinate sets the pixel side reads: up to the first disabled stage on the fixed-function
// pixel path, all eight with a pixel shader.
unsigned FfStageCount(const DeviceState& state, bool fixedPixels);
// Whether the enabled stages need a generated fragment program (bump mapping, the temporary
// register, the specular argument): GL's combiners cannot express them.
bool FfStagesNeedProgram(const DeviceState& state);

// One texture stage of a generated stage program's set-up.
struct FfStageSetup {
    DWORD ColorOp, ColorArg0, ColorArg1, ColorArg2, AlphaOp, AlphaArg0, AlphaArg1, AlphaArg2, Result;
};

// A fixed-function program of one of the engine's own draw paths (images, lines, grids, text,
// the scroller, the wave, blur and crossfade effects, scenes with their meshes, sky and floor).
struct FfEngineProgram {
    FfEngineProgram(const FfVertexKey& vertex, bool pixelShader = false, std::vector<FfStageSetup> stages = {})
        : Vertex(vertex), PixelShader(pixelShader), Stages(std::move(stages))
    {
    }
    FfVertexKey Vertex;
    // Drawn with an effect's pixel shader: linked with each pixel shader when its effect is
    // created, not when the device is.
    bool PixelShader = false;
    // The stages of a generated stage program, from stage 0 (empty: GL's combiners or the
    // pixel shader).
    std::vector<FfStageSetup> Stages;
};

// The programs a device builds when it is created or reset, so that the show's first frames
// make none; a state outside the list still gets its program at its first draw.
const std::vector<FfEngineProgram>& FfEnginePrograms();
// Writes a stage set-up into the stage states (and disables the stage after it).
void FfApplyStageSetup(const std::vector<FfStageSetup>& stages, DeviceState& state);
// A key as a row of that list (C++ designated initialisers, default members left out).
std::string FfKeyText(const FfVertexKey& key);

// The GLSL text of the program for a key.
std::string FfVertexSource(const FfVertexKey& key);

// Uniform values, in the layout the program declares. Matrices are Direct3D's row-major
// matrices: GL reads them column-major, which is the transpose, so "M * v" in GLSL is
// Direct3D's v * M.
struct FfUniforms {
    float WorldView[16];
    float Projection[16];  // with the pixel-centre shift
    float NormalMatrix[9]; // inverse transpose of the world-view matrix's 3 x 3 part
    // Per enabled light, nine registers: diffuse, specular, ambient, camera-space position,
    // camera-space direction (normalised, towards where the light shines), attenuation
    // (a0, a1, a2, range), spot (cos(Theta / 2), cos(Phi / 2), Falloff, 0), then diffuse and
    // specular times the material's.
    float Lights[D3DMAX_LIGHTS * 9][4];
    // diffuse, ambient, specular, emissive, (power, 0, 0, 0), then ambient x Ambient + emissive
    // (alpha: the diffuse alpha)
    float Material[6][4];
    float Ambient[4];     // D3DRS_AMBIENT plus the directional lights' ambient colours
    float Fog[4];         // start, end, density, 0
    float TexMatrix[8][16];
    float Clip[D3DMAX_CLIP_PLANES][4]; // camera-space planes
    float Point[4];       // size, min, max, viewport height
    float PointScale[4];  // A, B, C, the size clamped to min ... max
};

constexpr unsigned FfLightRegisters = 9;
constexpr unsigned FfMaterialRegisters = 6;

// Matrices and view-dependent values (lights, planes). The projection (with the viewport's
// pixel-centre shift) apart from the world-view and normal matrices: a new world matrix leaves
// it alone.
void FfProjectionUniforms(const DeviceState& state, float pixelShift, FfUniforms& u);
void FfWorldViewUniforms(const DeviceState& state, FfUniforms& u);
void FfLightingUniforms(const DeviceState& state, FfUniforms& u);
void FfClipUniforms(const DeviceState& state, FfUniforms& u);
void FfFogUniforms(const DeviceState& state, FfUniforms& u);
void FfStageUniforms(const DeviceState& state, const FfVertexInputs& inputs, FfUniforms& u);
void FfPointUniforms(const DeviceState& state, FfUniforms& u);

// Direct3D's texture transform rearranged for coordinates padded the GL way, (.., 0, 1): a
// Direct3D n-component coordinate carries 1 after its last component, and GL divides by the
// fourth output, which is 1 unless D3DTTFF_PROJECTED names the last counted component.
// inputs: the components of the incoming coordinate (3 for generated ones).
void FfTextureMatrix(const D3DMATRIX& transform, DWORD flags, UINT inputs, D3DMATRIX& out);

} // namespace Kestrivane::Platform

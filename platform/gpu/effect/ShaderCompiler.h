// HLSL (Direct3D 9 shader code of effects) to GLSL: glslang's HLSL front end in its
// DX9-compatible mode gives SPIR-V, SPIRV-Cross turns that into GLSL for an OpenGL 4.5
// compatibility context. Results are cached within the process by source, stage, entry point
// and profile.
//
// The GLSL is what the device's CreateVertexShader / CreatePixelShader take (D3DGLSLSHADER in
// D3d9.h): "#version 450 compatibility", and
// - the shader's uniforms ($Global) become one register file, "uniform vec4 VsConstants[N]" or
//   "uniform vec4 PsConstants[N]", written by Set*ShaderConstantF; the layout of each parameter
//   in it is in CompiledShader::uniforms;
// - vertex inputs are generic attributes at the device's locations (VertexAttributeLocation);
// - vertex outputs and pixel inputs COLOR0/1, TEXCOORD0-7 and FOG travel in the compatibility
//   built-ins (gl_FrontColor / gl_Color, gl_FrontSecondaryColor / gl_SecondaryColor,
//   gl_TexCoord[n], gl_FogFragCoord), so a pixel shader runs with a vertex shader and on the
//   fixed-function vertex path alike; the vertex POSITION output is gl_Position, PSIZE
//   gl_PointSize, the pixel DEPTH output gl_FragDepth, pixel COLORn outputs location n; other
//   varyings link by their semantic's name;
// - samplers use layout(binding = s), s their sampler register (CompiledShader::samplers).
#pragma once

#include "platform/gpu/effect/EffectParser.h"

#include <memory>
#include <string>
#include <vector>

namespace Kestrivane::Platform::Effect {

enum ShaderStage {
    ShaderStage_Vertex = 0,
    ShaderStage_Pixel,   // also texture shaders (tx_1_0): run as pixel shaders over a texture
};

// One parameter of the shader's register file.
struct ShaderUniform {
    std::string name;
    BaseType type = BaseType_Float; // as the compiler saw it (bool/int parameters become float)
    unsigned offset = 0;            // bytes from the start of the register file
    unsigned rows = 1, columns = 1; // HLSL rows and columns
    unsigned elements = 0;          // array length, 0 when not an array
    unsigned arrayStride = 0;       // bytes between array elements
    unsigned matrixStride = 0;      // bytes between the matrix's registers
    bool registersAreColumns = false; // HLSL column_major (the default): register k holds column k
    bool isStruct = false;          // structures are not written by the effect
};

struct ShaderSampler {
    std::string name;
    BaseType type = BaseType_Sampler2D;
    unsigned unit = 0;
};

// Semantics are upper case with their index: "TEXCOORD1", "COLOR0", "POSITION0".
struct ShaderVarying {
    std::string semantic;
    std::string usage;   // "TEXCOORD"
    unsigned index = 0;  // 1
    unsigned components = 4;
};

struct CompiledShader {
    ShaderStage stage = ShaderStage_Vertex;
    std::string entry, profile;
    std::string glsl;
    std::string registerName;        // the register file's uniform name; empty when none
    // vec4 registers the stage reads: up to the end of the last parameter it uses (glslang keeps
    // every parameter of the effect in each stage's file); at most the device's limit.
    unsigned registerCount = 0;
    std::vector<ShaderUniform> uniforms;
    std::vector<ShaderSampler> samplers;
    std::vector<ShaderVarying> inputs, outputs;
    uint64_t key = 0;                // identity within the process (for program caches)
};

// The stage a profile compiles for; false for profiles of neither stage.
bool ProfileStage(const std::string& profile, ShaderStage& stage);

// Generic attribute location of a vertex input semantic ("TEXCOORD", 1); -1 when the device has
// no slot for it. The same table as the device's D3DDeclUsageLocation.
int VertexAttributeLocation(const std::string& usage, unsigned index);

// Sampler declarations of the effect in text order, with their register(sN) binding or -1; the
// compiler uses them to give sampler units in the order fxc gives sampler registers.
struct SamplerBinding {
    std::string name;
    int registerIndex = -1;
};

// Compiles entry of hlsl for the stage. fileName names the text in messages. On failure returns
// null and error holds glslang's messages ("file(line): error: ..."). Thread-compatible: one
// thread at a time (the cache has no lock).
std::shared_ptr<const CompiledShader> CompileShader(const std::string& hlsl, ShaderStage stage,
                                                    const std::string& entry, const std::string& profile,
                                                    const std::vector<SamplerBinding>& samplers,
                                                    const std::string& fileName, std::string& error);

// Starts the compiler's one-time set-up (glslang's tables of built-in functions) on a thread of
// its own and returns at once; later calls do nothing. The next compilation waits for what the
// set-up has left, if anything, and joins the thread; without one, it is joined when the process
// ends.
void PrepareCompilerAhead();

struct ShaderCacheStats {
    unsigned compiles = 0; // compilations run (successful or not)
    unsigned hits = 0;     // requests answered from the cache
    unsigned entries = 0;
};
ShaderCacheStats GetShaderCacheStats();
// Drops every cached result (tests and benchmarks; live shaders keep their own references).
void ClearShaderCache();

} // namespace Kestrivane::Platform::Effect

// Effect state names: the render, texture-stage and sampler states (and the few others) that a
// pass or a sampler_state block may assign, with the Direct3D 9 number of each and its value names.
#pragma once

#include <cstdint>

namespace Kestrivane::Platform::Effect {

// What a state assignment acts on when the pass begins.
enum StateKind {
    StateKind_Render = 0,        // SetRenderState(number, value)
    StateKind_TextureStage,      // SetTextureStageState(index, number, value)
    StateKind_Sampler,           // SetSamplerState(index, number, value)
    StateKind_Texture,           // SetTexture(index, texture parameter)
    StateKind_Transform,         // SetTransform(number + index, matrix parameter)
    StateKind_SamplerObject,     // Sampler[index] = (sampler): the sampler's states and texture on stage index
    StateKind_VertexShader,      // VertexShader = compile ... / NULL
    StateKind_PixelShader,       // PixelShader = compile ... / NULL
    StateKind_Fvf,               // SetFVF(value)
    StateKind_LightEnable,       // LightEnable(index, value)
    StateKind_Light,             // one field (number: LightField) of light index: GetLight, SetLight
    StateKind_Material,          // one field (number: MaterialField) of the material
    StateKind_Count
};

// How a value is read from the effect text.
enum ValueFormat {
    ValueFormat_Dword = 0, // integer or a value name of the state's table; "a | b" combines
    ValueFormat_Float,     // a number stored as the bits of a 32-bit float (fog start, bias ...)
    ValueFormat_Object,    // (name) or <name>: a parameter of the effect
    ValueFormat_Shader,    // compile <profile> <entry>(args), a shader parameter, or NULL
    ValueFormat_Vector,    // numbers (float4(...), {...}) or (name) / <name>: a vector parameter
};

// Fields of D3DLIGHT9 and D3DMATERIAL9 that light and material states set.
enum LightField {
    LightField_Type = 0, LightField_Diffuse, LightField_Specular, LightField_Ambient, LightField_Position,
    LightField_Direction, LightField_Range, LightField_Falloff, LightField_Attenuation0,
    LightField_Attenuation1, LightField_Attenuation2, LightField_Theta, LightField_Phi,
};
enum MaterialField {
    MaterialField_Diffuse = 0, MaterialField_Ambient, MaterialField_Specular, MaterialField_Emissive,
    MaterialField_Power,
};

struct StateValueName {
    const char* name; // compared ignoring case
    uint32_t value;
};

struct StateInfo {
    const char* name;      // the effect-file name, compared ignoring case
    StateKind kind;
    uint32_t number;       // the Direct3D state number (D3DRS_*, D3DTSS_*, D3DSAMP_*, D3DTS_*)
    ValueFormat format;
    const StateValueName* values; // value names, ended by a null name; null: numbers only
    bool indexed;          // takes [index]; the index range is checked by the parser
};

// The state of an effect-file name, or null. sampler: only the states a sampler_state block may
// hold (sampler states and "Texture").
const StateInfo* FindState(const char* name, bool sampler);

// Reads a value name of the state's tables (ignoring case; "D3DBLEND_SRCALPHA" style prefixes
// are accepted too). False when the name is not one of them.
bool FindStateValue(const StateInfo& state, const char* name, uint32_t& value);

// Number of entries of the state table (for tests that walk it).
unsigned GetStateCount();
const StateInfo& GetState(unsigned index);

// Texture stages and samplers that an index may name.
constexpr unsigned MaxStateIndex = 16;

} // namespace Kestrivane::Platform::Effect

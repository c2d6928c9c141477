// Effect-file front end: reads the effect syntax (parameters with semantics, annotations and
// defaults, textures, samplers with their states, techniques, passes and state assignments) and
// hands the shader compiler a copy of the text with those constructs blanked, lines kept.
#pragma once

#include "platform/gpu/effect/EffectStates.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Kestrivane::Platform::Effect {

// The base type of a parameter or annotation.
enum BaseType {
    BaseType_Void = 0,
    BaseType_Bool,
    BaseType_Int,
    BaseType_Float,
    BaseType_String,
    BaseType_Texture,   // texture (no dimension given)
    BaseType_Texture1D,
    BaseType_Texture2D,
    BaseType_Texture3D,
    BaseType_TextureCube,
    BaseType_Sampler,   // sampler (no dimension given)
    BaseType_Sampler1D,
    BaseType_Sampler2D,
    BaseType_Sampler3D,
    BaseType_SamplerCube,
    BaseType_VertexShader,
    BaseType_PixelShader,
    BaseType_Struct,    // a structure type of the effect: kept for the shader code, no value
};

bool IsTextureType(BaseType type);
bool IsSamplerType(BaseType type);

// Where something stands in the effect text: the file name as the effect or #include named it,
// and the 1-based line in that file.
struct SourcePos {
    std::string file;
    int line = 0;
};

struct Annotation {
    std::string name;
    BaseType type = BaseType_Void;
    int rows = 1, columns = 1;
    std::string stringValue;    // string annotations
    std::vector<float> values;  // numeric annotations, rows * columns values
};

// compile <profile> <entry>(args): a shader of a pass or of a shader parameter.
struct CompileSpec {
    std::string profile;            // "vs_1_1", "ps_2_0", "tx_1_0" ...
    std::string entry;              // the function name
    std::vector<std::string> args;  // the argument texts as written (uniform arguments)
    bool null = true;               // NULL (or nothing assigned)
};

// One "Name[index] = value;" of a pass or a sampler_state block.
struct StateAssignment {
    const StateInfo* state = nullptr;
    unsigned index = 0;
    uint32_t value = 0;         // ValueFormat_Dword and _Float (float bits)
    std::string reference;      // ValueFormat_Object: the parameter's name; _Shader: a shader parameter
    CompileSpec shader;         // ValueFormat_Shader with compile
    std::vector<float> vector;  // ValueFormat_Vector given as numbers
    SourcePos pos;
};

struct ParameterDecl {
    std::string name;
    std::string semantic;       // as written; empty when none
    std::string typeName;       // the type as written ("float4x4", "texture", "MyStruct")
    BaseType type = BaseType_Void;
    int rows = 1, columns = 1;  // float4x4: 4, 4; float3: 1, 3; float: 1, 1
    unsigned elements = 0;      // array size; 0 when not an array
    bool isStatic = false;      // static globals are no parameters of the effect (not listed)
    bool isConst = false;
    bool rowMajor = false, columnMajor = false; // explicit packing keywords
    std::string registerName;   // ": register(s1)" gives "s1"; empty when none
    std::vector<Annotation> annotations;
    std::vector<float> defaults;    // numeric default value, in declaration order
    std::string stringDefault;      // string default
    std::vector<StateAssignment> samplerStates; // sampler_state { ... }
    CompileSpec shader;             // VertexShader/PixelShader parameters
    SourcePos pos;
};

struct PassDecl {
    std::string name;
    std::vector<Annotation> annotations;
    std::vector<StateAssignment> states;
    SourcePos pos;
};

struct TechniqueDecl {
    std::string name;
    std::vector<Annotation> annotations;
    std::vector<PassDecl> passes;
    SourcePos pos;
};

// A function of the effect's code, as far as a shader's entry needs it: its parameters in
// order, to bind the literal arguments of "compile ps_2_0 F(1, 2)" to its uniform ones.
struct FunctionParam {
    std::string text;  // the declaration as written ("in float2 uv : TEXCOORD0")
    std::string name;
    bool uniform = false;
};
struct FunctionDecl {
    std::string name;
    std::string returnType;     // the type before the name, with its modifiers
    std::string returnSemantic; // empty when none
    std::vector<FunctionParam> params;
};

struct EffectSource {
    std::vector<ParameterDecl> parameters; // static globals included (isStatic), in text order
    std::vector<TechniqueDecl> techniques;
    std::vector<FunctionDecl> functions; // in text order; overloads appear once each
    // The text for the HLSL compiler: includes expanded between #line directives, effect
    // constructs blanked to spaces, newlines kept, bool and int parameters declared as float.
    std::string hlsl;
};

// One #define handed in by the caller.
struct MacroDefine {
    std::string name;
    std::string value;
};

// Reads an #include'd file: fills text and returns true, or false when it cannot be read.
// name is as written in the directive; parent is the file holding the directive.
using IncludeReader = std::function<bool(const std::string& name, const std::string& parent, std::string& text)>;

// Parses an effect. fileName names the text in messages (may be empty: "effect" is used).
// On failure returns false and error holds "file(line): error: message".
bool ParseEffect(const char* text, size_t length, const std::string& fileName,
                 const std::vector<MacroDefine>& defines, const IncludeReader& includes,
                 EffectSource& out, std::string& error);

} // namespace Kestrivane::Platform::Effect

// Effect-file front end: parameters, annotations, samplers, techniques, states, preprocessing
// and the blanked text with its line numbers.
#include "platform/gpu/effect/EffectParser.h"
#include "tests/platform/effect/EffectTestFiles.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Kestrivane::Platform::Effect;

namespace {

struct Parsed {
    bool ok = false;
    EffectSource source;
    std::string error;
};

Parsed ParseText(const std::string& text, const std::string& name = "test.fx",
                 const std::vector<MacroDefine>& defines = {}) {
    Parsed p;
    p.ok = ParseEffect(text.data(), text.size(), name, defines, EffectTest::DataIncludes(), p.source, p.error);
    return p;
}

Parsed ParseData(const std::string& file) { return ParseText(EffectTest::LoadData(file), file); }

const ParameterDecl* FindParam(const EffectSource& s, const std::string& name) {
    for (const ParameterDecl& p : s.parameters)
        if (p.name == name)
            return &p;
    return nullptr;
}

const StateAssignment* FindAssign(const PassDecl& pass, const char* state, unsigned index = 0) {
    for (const StateAssignment& a : pass.states)
        if (strcasecmp(a.state->name, state) == 0 && a.index == index)
            return &a;
    return nullptr;
}

int CountLines(const std::string& s) { return (int)std::count(s.begin(), s.end(), '\n'); }

} // namespace

// Every effect file of the table parses; its techniques and passes have the expected counts.
TEST(EffectParser, TableOfEffectFilesParses) {
    for (const EffectTest::EffectFile& c : EffectTest::EffectFiles()) {
        SCOPED_TRACE(c.file);
        Parsed p = ParseData(c.file);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.source.techniques.size(), c.techniques);
        if (c.techniques > 0) {
            EXPECT_EQ(p.source.techniques[0].passes.size(), c.passesOfFirst);
        }
        EXPECT_EQ(p.source.parameters.size(), c.parameters);
    }
}

TEST(EffectParser, ParametersCarryTypeSemanticAnnotationsAndDefaults) {
    Parsed p = ParseData("lit.fx");
    ASSERT_TRUE(p.ok) << p.error;
    const ParameterDecl* wvp = FindParam(p.source, "WorldViewProj");
    ASSERT_NE(wvp, nullptr);
    EXPECT_EQ(wvp->type, BaseType_Float);
    EXPECT_EQ(wvp->rows, 4);
    EXPECT_EQ(wvp->columns, 4);
    EXPECT_EQ(wvp->semantic, "WORLDVIEWPROJECTION");

    const ParameterDecl* diffuse = FindParam(p.source, "Diffuse");
    ASSERT_NE(diffuse, nullptr);
    EXPECT_EQ(diffuse->defaults, (std::vector<float>{1, 1, 1, 1}));
    const ParameterDecl* tint = FindParam(p.source, "Tint");
    ASSERT_NE(tint, nullptr);
    EXPECT_EQ(tint->defaults, (std::vector<float>{0.5f, 0.25f, 1.0f}));
    const ParameterDecl* use = FindParam(p.source, "UseTint");
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->type, BaseType_Bool);
    EXPECT_EQ(use->defaults, (std::vector<float>{1}));

    const ParameterDecl* tex = FindParam(p.source, "Tex0");
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->type, BaseType_Texture);
    EXPECT_EQ(tex->semantic, "TEXTURE0");
    ASSERT_EQ(tex->annotations.size(), 2u);
    EXPECT_EQ(tex->annotations[0].name, "name");
    EXPECT_EQ(tex->annotations[0].type, BaseType_String);
    EXPECT_EQ(tex->annotations[0].stringValue, "wall.jpg");
    EXPECT_EQ(tex->annotations[1].type, BaseType_Int);
    EXPECT_EQ(tex->annotations[1].values, (std::vector<float>{3}));

    const ParameterDecl* rp = FindParam(p.source, "RENDERPASS");
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rp->type, BaseType_String);
    EXPECT_EQ(rp->stringDefault, "Solid");
}

// Defaults are constant expressions: arithmetic, constructors, brace lists, signs.
TEST(EffectParser, DefaultsAreConstantExpressions) {
    Parsed p = ParseText("float a = 1.0 / 4;\n"
                         "float3 b = -float3(1, 2, 3) * 2;\n"
                         "float4 c = {1, -2, (3 + 1) / 2, true};\n"
                         "float4 d = 0.5;\n"
                         "float2 e = float2(1, 2) + float2(10, 20);\n");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(FindParam(p.source, "a")->defaults, (std::vector<float>{0.25f}));
    EXPECT_EQ(FindParam(p.source, "b")->defaults, (std::vector<float>{-2, -4, -6}));
    EXPECT_EQ(FindParam(p.source, "c")->defaults, (std::vector<float>{1, -2, 2, 1}));
    EXPECT_EQ(FindParam(p.source, "d")->defaults, (std::vector<float>{0.5f}));
    EXPECT_EQ(FindParam(p.source, "e")->defaults, (std::vector<float>{11, 22}));
    // Vectors of different sizes do not combine.
    EXPECT_FALSE(ParseText("float4 f = float2(1, 2) + float3(1, 2, 3);").ok);
}

// Functions are listed with their parameters, so compile's arguments find the uniform ones.
TEST(EffectParser, FunctionsAndTheirUniformParameters) {
    Parsed p = ParseData("arguments.fx");
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.source.functions.size(), 1u);
    const FunctionDecl& f = p.source.functions[0];
    EXPECT_EQ(f.name, "Shade");
    EXPECT_EQ(f.returnType, "float4");
    EXPECT_EQ(f.returnSemantic, "COLOR");
    ASSERT_EQ(f.params.size(), 3u);
    EXPECT_TRUE(f.params[0].uniform);
    EXPECT_EQ(f.params[0].name, "color");
    EXPECT_FALSE(f.params[1].uniform);
    EXPECT_EQ(f.params[1].name, "diffuse");
    EXPECT_EQ(f.params[1].text, "float4 diffuse : COLOR0");
    EXPECT_EQ(f.params[2].name, "scale");
    const StateAssignment& ps = p.source.techniques[0].passes[0].states[0];
    EXPECT_EQ(ps.shader.args, (std::vector<std::string>{"float3 ( 1 , 0 , 0 )", "0.5"}));
}

TEST(EffectParser, SamplerStatesAreRead) {
    Parsed p = ParseData("lit.fx");
    ASSERT_TRUE(p.ok) << p.error;
    const ParameterDecl* base = FindParam(p.source, "Base");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->type, BaseType_Sampler);
    ASSERT_EQ(base->samplerStates.size(), 6u);
    EXPECT_EQ(base->samplerStates[0].state->kind, StateKind_Texture);
    EXPECT_EQ(base->samplerStates[0].reference, "Tex0");
    // AddressU Clamp 3, AddressV Wrap 1, MinFilter Point 1, MagFilter Linear 2, MipFilter None 0.
    const uint32_t expected[][2] = {{1, 3}, {2, 1}, {6, 1}, {5, 2}, {7, 0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(base->samplerStates[i + 1].state->kind, StateKind_Sampler);
        EXPECT_EQ(base->samplerStates[i + 1].state->number, expected[i][0]);
        EXPECT_EQ(base->samplerStates[i + 1].value, expected[i][1]);
    }
}

// The generated fixed-function text of a LightWave surface, line by line.
TEST(EffectParser, GeneratedSurfaceTextGivesItsStates) {
    Parsed p = ParseData("lwo_surface.fx");
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.source.techniques.size(), 1u);
    const TechniqueDecl& t = p.source.techniques[0];
    EXPECT_EQ(t.name, "DefaultShader");
    const PassDecl& pass = t.passes[0];
    EXPECT_EQ(pass.name, "P1");
    struct Row {
        const char* state;
        unsigned index;
        uint32_t value;
    };
    const Row rows[] = {
        {"AlphaBlendEnable", 0, 0}, {"CullMode", 0, 3},       {"ZFunc", 0, 4},
        {"ShadeMode", 0, 2},        {"DiffuseMaterialSource", 0, 0}, {"SpecularEnable", 0, 1},
        {"ColorOp", 0, 4},          {"ColorArg1", 0, 2},      {"ColorArg2", 0, 0},
        {"AlphaOp", 0, 2},          {"AlphaArg1", 0, 1},      {"TexCoordIndex", 0, 0},
        {"TextureTransformFlags", 0, 0}, {"MinFilter", 0, 2}, {"MipFilter", 0, 2},
        {"ColorOp", 1, 1},          {"AlphaOp", 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.state);
        const StateAssignment* a = FindAssign(pass, r.state, r.index);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->value, r.value);
    }
    const StateAssignment* vs = FindAssign(pass, "VertexShader");
    ASSERT_NE(vs, nullptr);
    EXPECT_TRUE(vs->shader.null);
    const StateAssignment* tex0 = FindAssign(pass, "Texture", 0);
    ASSERT_NE(tex0, nullptr);
    EXPECT_EQ(tex0->reference, "Tex0");
    const StateAssignment* tex1 = FindAssign(pass, "Texture", 1);
    ASSERT_NE(tex1, nullptr);
    EXPECT_EQ(tex1->reference, "");
}

TEST(EffectParser, GeneratedSceneShaderTextGivesItsStates) {
    Parsed p = ParseData("q3d_shader.fx");
    ASSERT_TRUE(p.ok) << p.error;
    const PassDecl& pass = p.source.techniques[0].passes[0];
    EXPECT_EQ(FindAssign(pass, "BlendOp")->value, 3u);           // RevSubtract
    EXPECT_EQ(FindAssign(pass, "TexCoordIndex", 0)->value, 0x10000u); // CameraSpaceNormal
    EXPECT_EQ(FindAssign(pass, "TextureTransformFlags", 0)->value, 2u);
    EXPECT_EQ(FindAssign(pass, "TextureTransform", 0)->reference, "envmat");
    EXPECT_EQ(FindAssign(pass, "TextureTransform", 0)->state->number, 16u);
    EXPECT_EQ(FindAssign(pass, "ColorOp", 0)->value, 13u);        // BLENDTEXTUREALPHA
    EXPECT_EQ(FindAssign(pass, "AlphaArg1", 0)->value, 3u);       // TFACTOR
    EXPECT_EQ(FindAssign(pass, "ColorOp", 1)->value, 5u);         // MODULATE2X
    EXPECT_EQ(FindAssign(pass, "ShadeMode")->value, 1u);          // Flat
    EXPECT_EQ(FindAssign(pass, "FillMode")->value, 3u);           // Solid
    const ParameterDecl* env = FindParam(p.source, "envmat");
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->semantic, "ENV");
    EXPECT_EQ(env->rows, 4);
}

TEST(EffectParser, PassStatesOfShadersAndValues) {
    Parsed p = ParseData("lit.fx");
    ASSERT_TRUE(p.ok) << p.error;
    const PassDecl& p0 = p.source.techniques[0].passes[0];
    const StateAssignment* vs = FindAssign(p0, "VertexShader");
    ASSERT_NE(vs, nullptr);
    EXPECT_FALSE(vs->shader.null);
    EXPECT_EQ(vs->shader.profile, "vs_1_1");
    EXPECT_EQ(vs->shader.entry, "VS");
    float fogStart = 0;
    uint32_t bits = FindAssign(p0, "FogStart")->value;
    memcpy(&fogStart, &bits, 4);
    EXPECT_FLOAT_EQ(fogStart, 0.5f);
    EXPECT_EQ(FindAssign(p0, "TextureFactor")->value, 0x80FFFFFFu);
    EXPECT_EQ(FindAssign(p0, "ColorWriteEnable")->value, 7u);
    EXPECT_EQ(FindAssign(p0, "CullMode")->value, 2u);
    const PassDecl& p1 = p.source.techniques[0].passes[1];
    ASSERT_EQ(p1.annotations.size(), 1u);
    EXPECT_EQ(p1.annotations[0].stringValue, "second");
    EXPECT_TRUE(FindAssign(p1, "PixelShader")->shader.null);
}

// The HLSL text keeps every line where it was: effect constructs become spaces.
TEST(EffectParser, BlankedTextKeepsLines) {
    const std::string text = EffectTest::LoadData("lit.fx");
    Parsed p = ParseText(text, "lit.fx");
    ASSERT_TRUE(p.ok) << p.error;
    // One #line directive line is added in front.
    EXPECT_EQ(CountLines(p.source.hlsl), CountLines(text) + 1);
    EXPECT_EQ(p.source.hlsl.find("technique"), std::string::npos);
    EXPECT_EQ(p.source.hlsl.find("sampler_state"), std::string::npos);
    EXPECT_EQ(p.source.hlsl.find("wall.jpg"), std::string::npos);
    EXPECT_EQ(p.source.hlsl.find("RENDERPASS"), std::string::npos);
    EXPECT_EQ(p.source.hlsl.find("texture Tex0"), std::string::npos);
    // bool and int parameters reach the compiler as floats; functions stay.
    EXPECT_NE(p.source.hlsl.find("float UseTint"), std::string::npos);
    EXPECT_NE(p.source.hlsl.find("float Steps"), std::string::npos);
    EXPECT_NE(p.source.hlsl.find("VsOut VS("), std::string::npos);
    // The line of the pixel shader function is the same in both texts.
    auto lineOf = [](const std::string& s, const std::string& what) {
        size_t at = s.find(what);
        return at == std::string::npos ? -1 : (int)std::count(s.begin(), s.begin() + (long)at, '\n');
    };
    EXPECT_EQ(lineOf(p.source.hlsl, "float4 PS(VsOut i)"), lineOf(text, "float4 PS(VsOut i)") + 1);
}

TEST(EffectParser, IncludesAndDefines) {
    Parsed p = ParseData("include.fx");
    ASSERT_TRUE(p.ok) << p.error;
    const ParameterDecl* color = FindParam(p.source, "Color");
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->defaults, (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
    EXPECT_EQ(color->pos.file, "common.fxh");
    EXPECT_EQ(color->pos.line, 3);
    EXPECT_NE(FindParam(p.source, "Gain"), nullptr);
    EXPECT_EQ(FindParam(p.source, "Extra"), nullptr);
    const PassDecl& pass = p.source.techniques[0].passes[0];
    EXPECT_EQ(FindAssign(pass, "AlphaBlendEnable")->value, 1u); // BLEND_ON expands to true
    EXPECT_EQ(FindAssign(pass, "PixelShader")->pos.line, 16);
    // The included text sits between #line directives.
    EXPECT_NE(p.source.hlsl.find("#line 1 \"common.fxh\""), std::string::npos);
    EXPECT_NE(p.source.hlsl.find("#line 2 \"include.fx\""), std::string::npos);
    EXPECT_NE(p.source.hlsl.find("float4 Solid()"), std::string::npos);

    // A define handed in by the caller takes the other branch.
    Parsed q = ParseText(EffectTest::LoadData("include.fx"), "include.fx", {{"NOT_DEFINED", "1"}, {"SHADE_LEVEL", "2"}});
    ASSERT_FALSE(q.ok); // "this text is skipped" is no declaration
    EXPECT_NE(q.error.find("include.fx(4)"), std::string::npos) << q.error;
}

// Broken effects fail with the file and line of the fault.
TEST(EffectParser, ErrorsNameFileAndLine) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"technique T\n{\n    pass P0\n    {\n        ZEnable = true;\n        NoSuchState = 1;\n    }\n}\n",
         "test.fx(6): error: unknown state 'NoSuchState'"},
        {"technique T { pass P { CullMode = Sideways; } }", "test.fx(1): error: unknown value 'Sideways' of state 'CullMode'"},
        {"technique T { pass P { ColorOp[99] = Disable; } }", "test.fx(1): error: bad index of state 'ColorOp'"},
        {"technique T { pass P { ZEnable[1] = true; } }", "test.fx(1): error: state 'ZEnable' takes no index"},
        {"float4 x <\n string a = \"b\";\n", "test.fx(2): error: '>' expected at the end of the effect"},
        {"technique T { pass P { ZEnable = true; }", "error: '}' expected at the end of the effect"},
        {"sampler S = sampler_state { Lighting = true; };", "test.fx(1): error: unknown sampler state 'Lighting'"},
        {"#include \"missing.fxh\"\n", "test.fx(1): error: cannot open include file 'missing.fxh'"},
        {"#if 1\nfloat a;\n", "error: #if without #endif"},
        {"#endif\n", "test.fx(1): error: #endif without #if"},
        {"#if (1 +\n#endif\n", "test.fx(1): error: bad #if expression"},
        {"#if 1 / 0\n#endif\n", "test.fx(1): error: bad #if expression"},
        {"\n\n#error stop here\n", "test.fx(3): error: #error stop here"},
        {"float a[0];", "test.fx(1): error: bad array size"},
        {"VertexShader v = asm { vs_1_1 };", "test.fx(1): error: assembly shaders are not supported"},
        {"cbuffer B { float a; };", "constant buffers are not supported"},
        {"float f = sin(1);", "unsupported initializer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = ParseText(c.text);
        EXPECT_FALSE(p.ok);
        EXPECT_NE(p.error.find(c.expected), std::string::npos) << p.error;
    }
}

// Hostile text: endless macros, deep includes, unterminated comments and strings.
TEST(EffectParser, HostileTextFailsOrParsesWithoutHarm) {
    Parsed selfMacro = ParseText("#define A A B\n#define B A\nfloat x = 1; A");
    EXPECT_FALSE(selfMacro.ok);
    Parsed chain = ParseText("#define A B\n#define B C\n#define C A\nA");
    EXPECT_FALSE(chain.ok);
    std::string deep = "#define M0 1\n";
    for (int i = 1; i < 40; ++i)
        deep += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + "\n";
    deep += "float x = M39;";
    Parsed tooDeep = ParseText(deep);
    EXPECT_FALSE(tooDeep.ok);
    EXPECT_NE(tooDeep.error.find("nests too deeply"), std::string::npos) << tooDeep.error;

    EffectSource out;
    std::string error;
    const std::string recursive = "#include \"self.fx\"\n";
    bool ok = ParseEffect(recursive.data(), recursive.size(), "self.fx", {},
                          [&](const std::string&, const std::string&, std::string& text) {
                              text = recursive;
                              return true;
                          },
                          out, error);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("#include nests too deeply"), std::string::npos) << error;

    EXPECT_TRUE(ParseText("/* never closed").ok);
    EXPECT_FALSE(ParseText("string s = \"never closed").ok);
    EXPECT_FALSE(ParseText(std::string("float a\0 = 1;", 13)).ok); // text ends at the NUL
    EXPECT_FALSE(ParseText("").source.techniques.size());
    EXPECT_FALSE(ParseEffect(nullptr, 10, "x", {}, nullptr, out, error));
}

TEST(EffectStates, TableNamesAreUniqueAndFound) {
    for (unsigned i = 0; i < GetStateCount(); ++i) {
        const StateInfo& s = GetState(i);
        EXPECT_EQ(FindState(s.name, false), &s) << s.name;
        for (unsigned j = i + 1; j < GetStateCount(); ++j)
            EXPECT_STRNE(s.name, GetState(j).name);
    }
    uint32_t v = 0;
    EXPECT_TRUE(FindStateValue(*FindState("SrcBlend", false), "D3DBLEND_SRCALPHA", v));
    EXPECT_EQ(v, 5u);
    EXPECT_TRUE(FindStateValue(*FindState("zfunc", false), "lessequal", v));
    EXPECT_EQ(v, 4u);
    EXPECT_EQ(FindState("Lighting", true), nullptr);
    EXPECT_NE(FindState("MinFilter", true), nullptr);
}

// HLSL to GLSL: register-file layout, varyings by semantic, samplers, errors and the cache.
#include "platform/gpu/effect/ShaderCompiler.h"
#include "tests/platform/effect/EffectTestFiles.h"

#include <gtest/gtest.h>

using namespace Kestrivane::Platform::Effect;

namespace {

struct Compiled {
    std::shared_ptr<const CompiledShader> shader;
    std::string error;
};

Compiled CompileData(const std::string& file, ShaderStage stage, const std::string& entry, const std::string& profile) {
    EffectSource source;
    std::string error;
    const std::string text = EffectTest::LoadData(file);
    Compiled c;
    if (!ParseEffect(text.data(), text.size(), file, {}, EffectTest::DataIncludes(), source, error)) {
        c.error = error;
        return c;
    }
    std::vector<SamplerBinding> samplers;
    for (const ParameterDecl& p : source.parameters)
        if (IsSamplerType(p.type))
            samplers.push_back({p.name, -1});
    c.shader = CompileShader(source.hlsl, stage, entry, profile, samplers, file, c.error);
    return c;
}

const ShaderUniform* FindUniform(const CompiledShader& s, const std::string& name) {
    for (const ShaderUniform& u : s.uniforms)
        if (u.name == name)
            return &u;
    return nullptr;
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

} // namespace

TEST(ShaderCompiler, PixelShaderOnTheFixedFunctionPath) {
    Compiled c = CompileData("blur.fx", ShaderStage_Pixel, "PS", "ps_1_1");
    ASSERT_TRUE(c.shader) << c.error;
    const CompiledShader& s = *c.shader;
    EXPECT_TRUE(Has(s.glsl, "#version 450 compatibility")) << s.glsl;
    // COLOR0, COLOR1 and TEXCOORD0 come from the compatibility inputs.
    EXPECT_TRUE(Has(s.glsl, "gl_SecondaryColor")) << s.glsl;
    EXPECT_TRUE(Has(s.glsl, "gl_TexCoord[0].xy")) << s.glsl;
    ASSERT_EQ(s.samplers.size(), 1u);
    EXPECT_EQ(s.samplers[0].name, "TexSamp1");
    EXPECT_EQ(s.samplers[0].unit, 0u);
    EXPECT_TRUE(Has(s.glsl, "layout(binding = 0) uniform sampler2D TexSamp1")) << s.glsl;
    EXPECT_EQ(s.registerCount, 0u);
}

TEST(ShaderCompiler, RegisterFileLayout) {
    Compiled c = CompileData("lit.fx", ShaderStage_Vertex, "VS", "vs_1_1");
    ASSERT_TRUE(c.shader) << c.error;
    const CompiledShader& s = *c.shader;
    EXPECT_EQ(s.registerName, "VsConstants");
    EXPECT_TRUE(Has(s.glsl, "uniform vec4 VsConstants[")) << s.glsl;
    const ShaderUniform* wvp = FindUniform(s, "WorldViewProj");
    ASSERT_NE(wvp, nullptr);
    EXPECT_EQ(wvp->offset, 0u);
    EXPECT_EQ(wvp->rows, 4u);
    EXPECT_EQ(wvp->columns, 4u);
    EXPECT_EQ(wvp->matrixStride, 16u);
    EXPECT_TRUE(wvp->registersAreColumns); // HLSL default packing
    const ShaderUniform* diffuse = FindUniform(s, "Diffuse");
    ASSERT_NE(diffuse, nullptr);
    EXPECT_EQ(diffuse->columns, 4u);
    EXPECT_EQ(diffuse->offset % 16, 0u);
    // bool and int parameters are floats in the register file.
    const ShaderUniform* steps = FindUniform(s, "Steps");
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(steps->type, BaseType_Float);
    EXPECT_GE(s.registerCount * 16, steps->offset + 4);
    // Inputs at the device's attribute slots; outputs as built-ins.
    EXPECT_TRUE(Has(s.glsl, "layout(location = 0) in vec4 kv_a_POSITION0")) << s.glsl;
    EXPECT_TRUE(Has(s.glsl, "layout(location = 3) in vec3 kv_a_NORMAL0")) << s.glsl;
    EXPECT_TRUE(Has(s.glsl, "layout(location = 8) in vec2 kv_a_TEXCOORD0")) << s.glsl;
    EXPECT_TRUE(Has(s.glsl, "layout(location = 6) in vec3 kv_a_TANGENT0")) << s.glsl;
    EXPECT_TRUE(Has(s.glsl, "#define kv_v_POSITION0 gl_Position")) << s.glsl;
    EXPECT_TRUE(Has(s.glsl, "#define kv_v_COLOR0 gl_FrontColor")) << s.glsl;
    ASSERT_EQ(s.inputs.size(), 4u);
    bool tangent = false;
    for (const ShaderVarying& v : s.inputs)
        tangent = tangent || v.usage == "TANGENT";
    EXPECT_TRUE(tangent);
}

TEST(ShaderCompiler, MatrixPackingFollowsTheDeclaration) {
    const std::string text =
        "float4x4 A; row_major float4x4 B; float4x3 C;\n"
        "float4 VS(float4 p : POSITION) : POSITION { return mul(p, A) + mul(p, B) + float4(mul(p, C), 0); }\n";
    std::string error;
    auto s = CompileShader(text, ShaderStage_Vertex, "VS", "vs_2_0", {}, "m.fx", error);
    ASSERT_TRUE(s) << error;
    const ShaderUniform* a = FindUniform(*s, "A");
    const ShaderUniform* b = FindUniform(*s, "B");
    const ShaderUniform* c = FindUniform(*s, "C");
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a->registersAreColumns);
    EXPECT_FALSE(b->registersAreColumns);
    EXPECT_EQ(b->offset, 64u);
    EXPECT_EQ(c->rows, 4u);
    EXPECT_EQ(c->columns, 3u);
    EXPECT_TRUE(c->registersAreColumns);
    EXPECT_EQ(s->registerCount, 4u + 4u + 3u);
}

TEST(ShaderCompiler, SamplersTakeUnitsInDeclarationOrder) {
    Compiled c = CompileData("crossfade.fx", ShaderStage_Pixel, "PS", "ps_1_1");
    ASSERT_TRUE(c.shader) << c.error;
    ASSERT_EQ(c.shader->samplers.size(), 2u);
    EXPECT_EQ(c.shader->samplers[0].name, "TexSamp1");
    EXPECT_EQ(c.shader->samplers[0].unit, 0u);
    EXPECT_EQ(c.shader->samplers[1].name, "TexSamp2");
    EXPECT_EQ(c.shader->samplers[1].unit, 1u);
    EXPECT_TRUE(Has(c.shader->glsl, "PsConstants")) << c.shader->glsl;

    // An explicit register wins.
    const std::string text = "sampler A; sampler B : register(s0);\n"
                             "float4 PS(float2 t : TEXCOORD0) : COLOR { return tex2D(A, t) + tex2D(B, t); }\n";
    std::string error;
    auto s = CompileShader(text, ShaderStage_Pixel, "PS", "ps_2_0", {{"A", -1}, {"B", 0}}, "s.fx", error);
    ASSERT_TRUE(s) << error;
    ASSERT_EQ(s->samplers.size(), 2u);
    for (const ShaderSampler& sampler : s->samplers)
        EXPECT_EQ(sampler.unit, sampler.name == "B" ? 0u : 1u) << sampler.name;
}

TEST(ShaderCompiler, ErrorsNameFileAndLine) {
    Compiled c = CompileData("broken_shader.fx", ShaderStage_Pixel, "PS", "ps_2_0");
    EXPECT_FALSE(c.shader);
    EXPECT_TRUE(Has(c.error, "broken_shader.fx(6): error:")) << c.error;
    EXPECT_TRUE(Has(c.error, "Missing")) << c.error;

    std::string error;
    EXPECT_FALSE(CompileShader("float4 PS() : COLOR { return 1; }", ShaderStage_Pixel, "Nope", "ps_2_0", {}, "e.fx", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(CompileShader("float4 PS() : COLOR { return 1; }", ShaderStage_Vertex, "PS", "ps_2_0", {}, "e.fx", error));
    EXPECT_TRUE(Has(error, "profile 'ps_2_0' does not fit")) << error;
}

// A stage's register file ends with the last parameter it reads (whole parameters: an array
// counts to its end); beyond the stage's registers it is refused with its size.
TEST(ShaderCompiler, RegisterFileEndsWithItsLastReadParameter) {
    std::string error;
    const std::string text = "float4 Small; float4 Big[230];\n"
                             "float4 PS() : COLOR { return Small; }\n"
                             "float4 VS(float4 p : POSITION) : POSITION { return p + Big[3]; }\n"
                             "float4 All(float i : TEXCOORD0) : COLOR { return Big[(int)i] + Small; }\n";
    auto ps = CompileShader(text, ShaderStage_Pixel, "PS", "ps_3_0", {}, "big.fx", error);
    ASSERT_TRUE(ps) << error;
    EXPECT_EQ(ps->registerCount, 1u);
    EXPECT_TRUE(Has(ps->glsl, "uniform vec4 PsConstants[1];")) << ps->glsl;
    auto vs = CompileShader(text, ShaderStage_Vertex, "VS", "vs_3_0", {}, "big.fx", error);
    ASSERT_TRUE(vs) << error;
    EXPECT_EQ(vs->registerCount, 231u);
    EXPECT_FALSE(CompileShader(text, ShaderStage_Pixel, "All", "ps_3_0", {}, "big.fx", error));
    EXPECT_TRUE(Has(error, "need 231 registers, more than the 224")) << error;
}

TEST(ShaderCompiler, CacheAnswersTheSameRequestOnce) {
    ClearShaderCache();
    const std::string text = "float4 C; float4 PS() : COLOR { return C; }";
    std::string error;
    auto first = CompileShader(text, ShaderStage_Pixel, "PS", "ps_2_0", {}, "c.fx", error);
    ASSERT_TRUE(first) << error;
    auto second = CompileShader(text, ShaderStage_Pixel, "PS", "ps_2_0", {}, "c.fx", error);
    EXPECT_EQ(first, second);
    auto other = CompileShader(text, ShaderStage_Pixel, "PS", "ps_3_0", {}, "c.fx", error);
    EXPECT_NE(first, other);
    EXPECT_NE(first->key, other->key);
    ShaderCacheStats stats = GetShaderCacheStats();
    EXPECT_EQ(stats.compiles, 2u);
    EXPECT_EQ(stats.hits, 1u);
    // A failure is cached too, with its message.
    CompileShader("float4 PS() : COLOR { return x; }", ShaderStage_Pixel, "PS", "ps_2_0", {}, "c.fx", error);
    std::string again;
    EXPECT_FALSE(CompileShader("float4 PS() : COLOR { return x; }", ShaderStage_Pixel, "PS", "ps_2_0", {}, "c.fx", again));
    EXPECT_EQ(error, again);
    EXPECT_EQ(GetShaderCacheStats().compiles, 3u);
}

// The compiler's set-up started ahead runs beside compilations: those made while it runs, and
// those made after it, give the same shaders and the same messages as each other, the vertex and
// pixel stage alike; it is not counted as a compilation and leaves nothing in the cache.
TEST(ShaderCompiler, SetUpAheadLeavesEveryCompilationAsItWas) {
    ClearShaderCache();
    PrepareCompilerAhead();
    PrepareCompilerAhead(); // a second call starts nothing
    struct Case {
        const char* file;
        ShaderStage stage;
        const char* entry;
        const char* profile;
    };
    const Case cases[] = {
        {"blur.fx", ShaderStage_Pixel, "PS", "ps_1_1"},
        {"lit.fx", ShaderStage_Vertex, "VS", "vs_1_1"},
        {"broken_shader.fx", ShaderStage_Pixel, "PS", "ps_2_0"},
    };
    std::vector<Compiled> during;
    for (const Case& c : cases)
        during.push_back(CompileData(c.file, c.stage, c.entry, c.profile));
    EXPECT_EQ(GetShaderCacheStats().compiles, 3u);
    ClearShaderCache();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].file);
        const Compiled after = CompileData(cases[i].file, cases[i].stage, cases[i].entry, cases[i].profile);
        ASSERT_EQ(bool(after.shader), bool(during[i].shader)) << after.error;
        EXPECT_EQ(after.error, during[i].error);
        if (after.shader)
            EXPECT_EQ(after.shader->glsl, during[i].shader->glsl);
    }
    EXPECT_FALSE(during[2].shader);
    EXPECT_TRUE(Has(during[2].error, "broken_shader.fx(6): error:")) << during[2].error;
}

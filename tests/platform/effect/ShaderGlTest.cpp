// The compiled GLSL on real OpenGL (Mesa llvmpipe, offscreen): it compiles and links, the
// register file holds matrices as Direct3D's registers do (register k = column k for the
// default packing), varyings travel in the compatibility built-ins, and a pixel shader runs on
// the fixed-function vertex path. A small own context: no device is involved.
#include "platform/gpu/effect/ShaderCompiler.h"
#include "tests/platform/effect/EffectTestFiles.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Kestrivane::Platform::Effect;

namespace {

constexpr int Size = 64;

class ShaderGl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        EffectTest::KeepGlDriverLoaded();
        void* context = nullptr;
        mWindow = static_cast<SDL_Window*>(EffectTest::CreateGlWindow(Size, &context));
        mContext = context;
    }
    static void TearDownTestSuite() {
        if (mContext)
            SDL_GL_DeleteContext(mContext);
        if (mWindow)
            SDL_DestroyWindow(mWindow);
        mContext = nullptr;
        mWindow = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    void SetUp() override {
        ASSERT_NE(mContext, nullptr) << SDL_GetError();
        SDL_GL_MakeCurrent(mWindow, mContext);
        glViewport(0, 0, Size, Size);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
    }
    void TearDown() override {
        glUseProgram(0);
        for (GLuint p : mPrograms)
            glDeleteProgram(p);
        for (GLuint t : mTextures)
            glDeleteTextures(1, &t);
        mPrograms.clear();
        mTextures.clear();
    }

    static GLuint CompileGl(GLenum type, const std::string& text, std::string& log) {
        GLuint shader = glCreateShader(type);
        const char* source = text.c_str();
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char buffer[4096] = {};
            glGetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
            log = buffer + std::string("\n") + text;
            glDeleteShader(shader);
            return 0;
        }
        return shader;
    }
    // Links the two texts (vertex may be empty: the fixed-function vertex path); 0 on failure.
    GLuint Link(const CompiledShader* vs, const CompiledShader& ps) { return Link(vs ? vs->glsl : std::string(), ps); }
    GLuint Link(const std::string& vsText, const CompiledShader& ps) {
        std::string log;
        GLuint program = glCreateProgram();
        GLuint v = 0;
        if (!vsText.empty()) {
            v = CompileGl(GL_VERTEX_SHADER, vsText, log);
            EXPECT_NE(v, 0u) << log;
            glAttachShader(program, v);
        }
        GLuint f = CompileGl(GL_FRAGMENT_SHADER, ps.glsl, log);
        EXPECT_NE(f, 0u) << log;
        glAttachShader(program, f);
        glLinkProgram(program);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        char buffer[4096] = {};
        glGetProgramInfoLog(program, sizeof buffer, nullptr, buffer);
        EXPECT_TRUE(ok) << buffer;
        if (v)
            glDeleteShader(v);
        glDeleteShader(f);
        mPrograms.push_back(program);
        glUseProgram(program);
        return ok ? program : 0;
    }
    static void Upload(GLuint program, const CompiledShader& s, const std::vector<float>& regs) {
        if (s.registerName.empty())
            return;
        GLint location = glGetUniformLocation(program, s.registerName.c_str());
        ASSERT_GE(location, 0) << s.registerName;
        glUniform4fv(location, (GLsizei)s.registerCount, regs.data());
    }
    GLuint SolidTexture(unsigned unit, const float rgba[4]) {
        GLuint t = 0;
        glGenTextures(1, &t);
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, t);
        unsigned char texel[16];
        for (int i = 0; i < 4; ++i)
            for (int c = 0; c < 4; ++c)
                texel[i * 4 + c] = (unsigned char)std::lround(rgba[c] * 255);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glActiveTexture(GL_TEXTURE0);
        mTextures.push_back(t);
        return t;
    }
    // Pixel (x, y) with y counted from the top, as RGBA bytes.
    static std::array<int, 4> Pixel(int x, int y) {
        unsigned char p[4] = {};
        glReadPixels(x, Size - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }
    static void ExpectPixel(int x, int y, std::array<int, 4> expected, int tolerance = 2) {
        const auto got = Pixel(x, y);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[c], expected[c], tolerance)
                << "pixel " << x << "," << y << " channel " << c << ": " << got[0] << " " << got[1] << " "
                << got[2] << " " << got[3];
    }
    // A quad of half-size s around (0, 0) in attribute 0 (positions), with texture coordinates
    // (0..1) in attribute 8 and white in attribute 4.
    static void DrawQuadAttributes(float s) {
        const float pos[] = {-s, -s, 0, 1, s, -s, 0, 1, s, s, 0, 1, -s, s, 0, 1};
        const float uv[] = {0, 1, 1, 1, 1, 0, 0, 0};
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, pos);
        glEnableVertexAttribArray(8);
        glVertexAttribPointer(8, 2, GL_FLOAT, GL_FALSE, 0, uv);
        glVertexAttrib4f(3, 0, 0, -1, 0); // NORMAL
        glVertexAttrib4f(6, 0, 0, 0, 0);  // TANGENT
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(8);
    }

    std::vector<GLuint> mPrograms, mTextures;
    static SDL_Window* mWindow;
    static SDL_GLContext mContext;
};

SDL_Window* ShaderGl::mWindow = nullptr;
SDL_GLContext ShaderGl::mContext = nullptr;

std::shared_ptr<const CompiledShader> Compile(const std::string& text, ShaderStage stage, const char* entry,
                                              const char* profile, const std::vector<SamplerBinding>& samplers = {}) {
    std::string error;
    auto s = CompileShader(text, stage, entry, profile, samplers, "gl.fx", error);
    EXPECT_TRUE(s) << error;
    return s;
}

// Register content of a matrix as Direct3D's effect framework puts it: column k of the matrix
// in register k (default packing), row k for row_major.
void PutMatrix(std::vector<float>& regs, const ShaderUniform& u, const float m[4][4]) {
    for (unsigned k = 0; k < (u.registersAreColumns ? u.columns : u.rows); ++k)
        for (unsigned j = 0; j < (u.registersAreColumns ? u.rows : u.columns); ++j)
            regs[(u.offset + k * u.matrixStride) / 4 + j] = u.registersAreColumns ? m[j][k] : m[k][j];
}

} // namespace

// mul(position, M) with M a translation in Direct3D's row-vector form (translation in row 3)
// moves the quad to the upper right: the matrix arrives as the shader expects it.
TEST_F(ShaderGl, MatricesArriveInDirect3DOrder) {
    for (const char* packing : {"", "row_major "}) {
        SCOPED_TRACE(packing);
        glClear(GL_COLOR_BUFFER_BIT);
        const std::string text = std::string("float4 Color; ") + packing +
                                 "float4x4 M : WORLDVIEWPROJECTION;\n"
                                 "float4 VS(float4 p : POSITION) : POSITION { return mul(p, M); }\n"
                                 "float4 PS() : COLOR { return Color; }\n";
        auto vs = Compile(text, ShaderStage_Vertex, "VS", "vs_1_1");
        auto ps = Compile(text, ShaderStage_Pixel, "PS", "ps_2_0");
        ASSERT_TRUE(vs && ps);
        GLuint program = Link(vs.get(), *ps);
        ASSERT_NE(program, 0u);
        const float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.5f, 0.5f, 0, 1}};
        std::vector<float> vregs(vs->registerCount * 4, 0.0f);
        for (const ShaderUniform& u : vs->uniforms)
            if (u.name == "M")
                PutMatrix(vregs, u, m);
        Upload(program, *vs, vregs);
        std::vector<float> pregs(ps->registerCount * 4, 0.0f);
        for (const ShaderUniform& u : ps->uniforms)
            if (u.name == "Color") {
                pregs[u.offset / 4] = 1;
                pregs[u.offset / 4 + 1] = 0.5f;
                pregs[u.offset / 4 + 3] = 1;
            }
        Upload(program, *ps, pregs);
        DrawQuadAttributes(0.25f);
        // The quad spans NDC 0.25 ... 0.75: pixels 40 ... 56 from the left, 8 ... 24 from the top.
        ExpectPixel(48, 16, {255, 128, 0, 255});
        ExpectPixel(32, 32, {0, 0, 0, 0});
        ExpectPixel(16, 48, {0, 0, 0, 0});
    }
}

// A float4x3 (three registers) and an array of vectors use the strides of the layout.
TEST_F(ShaderGl, NonSquareMatricesAndArrays) {
    const std::string text = "float4x3 M; float4 Colors[3]; float Pick;\n"
                             "float4 VS(float4 p : POSITION) : POSITION { return float4(mul(p, M), 1); }\n"
                             "float4 PS() : COLOR { return Colors[(int)Pick]; }\n";
    auto vs = Compile(text, ShaderStage_Vertex, "VS", "vs_2_0");
    auto ps = Compile(text, ShaderStage_Pixel, "PS", "ps_2_0");
    ASSERT_TRUE(vs && ps);
    GLuint program = Link(vs.get(), *ps);
    ASSERT_NE(program, 0u);
    const float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-0.5f, 0.5f, 0, 0}};
    std::vector<float> vregs(vs->registerCount * 4, 0.0f);
    ASSERT_EQ(vs->uniforms[0].name, "M");
    EXPECT_EQ(vs->uniforms[0].rows, 4u);
    EXPECT_EQ(vs->uniforms[0].columns, 3u);
    PutMatrix(vregs, vs->uniforms[0], m);
    Upload(program, *vs, vregs);
    std::vector<float> pregs(ps->registerCount * 4, 0.0f);
    const ShaderUniform* colors = nullptr;
    const ShaderUniform* pick = nullptr;
    for (const ShaderUniform& u : ps->uniforms) {
        if (u.name == "Colors")
            colors = &u;
        if (u.name == "Pick")
            pick = &u;
    }
    ASSERT_TRUE(colors && pick);
    ASSERT_EQ(colors->elements, 3u);
    for (int e = 0; e < 3; ++e)
        pregs[(colors->offset + e * colors->arrayStride) / 4 + (unsigned)e] = 1.0f; // red, green, blue
    for (int e = 0; e < 3; ++e)
        pregs[(colors->offset + e * colors->arrayStride) / 4 + 3] = 1.0f;
    pregs[pick->offset / 4] = 2;
    Upload(program, *ps, pregs);
    DrawQuadAttributes(0.25f);
    ExpectPixel(16, 16, {0, 0, 255, 255}); // upper left, blue
    ExpectPixel(48, 48, {0, 0, 0, 0});
}

// The blur shader reads colour, specular and texture coordinates from the compatibility
// built-ins that the fixed-function vertex stage writes (here a stand-in vertex stage that
// writes them as the fixed-function one does, with a specular alpha that GL's fixed-function
// secondary colour cannot carry).
TEST_F(ShaderGl, BlurPixelShaderReadsTheFixedFunctionOutputs) {
    EffectSource source;
    std::string error;
    const std::string text = EffectTest::LoadData("blur.fx");
    ASSERT_TRUE(ParseEffect(text.data(), text.size(), "blur.fx", {}, nullptr, source, error)) << error;
    auto ps = Compile(source.hlsl, ShaderStage_Pixel, "PS", "ps_1_1", {{"TexSamp1", -1}});
    ASSERT_TRUE(ps);
    const std::string fixedFunction = "#version 450 compatibility\n"
                                      "void main() {\n"
                                      "    gl_Position = gl_Vertex;\n"
                                      "    gl_FrontColor = gl_Color;\n"
                                      "    gl_FrontSecondaryColor = vec4(0.0, 0.0, 0.5, 0.25);\n"
                                      "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
                                      "}\n";
    ASSERT_NE(Link(fixedFunction, *ps), 0u);
    const float texel[4] = {0.8f, 0.6f, 0.4f, 1.0f};
    SolidTexture(0, texel);
    glBegin(GL_QUADS);
    glColor4f(1, 1, 1, 0.5f);
    for (auto [x, y] : {std::pair{-1.f, -1.f}, {1.f, -1.f}, {1.f, 1.f}, {-1.f, 1.f}}) {
        glTexCoord2f((x + 1) / 2, (y + 1) / 2);
        glVertex2f(x, y);
    }
    glEnd();
    // (t - 0.25) * 0.5 with the diffuse alpha 0.5.
    ExpectPixel(32, 32, {70, 45, 19, 128}, 3);
}

// A pixel shader alone runs on GL's own fixed-function vertex stage.
TEST_F(ShaderGl, PixelShaderAloneUsesTheFixedFunctionVertexStage) {
    auto ps = Compile("float4 PS(float4 c : COLOR0, float2 t : TEXCOORD1) : COLOR { return float4(c.rgb, t.x); }",
                      ShaderStage_Pixel, "PS", "ps_2_0");
    ASSERT_TRUE(ps);
    ASSERT_NE(Link(nullptr, *ps), 0u);
    glBegin(GL_QUADS);
    glColor4f(0.25f, 0.5f, 0.75f, 1);
    for (auto [x, y] : {std::pair{-1.f, -1.f}, {1.f, -1.f}, {1.f, 1.f}, {-1.f, 1.f}}) {
        glMultiTexCoord2f(GL_TEXTURE1, 0.5f, 0);
        glVertex2f(x, y);
    }
    glEnd();
    ExpectPixel(32, 32, {64, 128, 191, 128}, 3);
}

// The crossfade: alpha from the red of the second texture (unit 1, coordinate set 1) plus Fade.
TEST_F(ShaderGl, CrossfadeTakesAlphaFromTheSecondTexture) {
    EffectSource source;
    std::string error;
    const std::string text = EffectTest::LoadData("crossfade.fx");
    ASSERT_TRUE(ParseEffect(text.data(), text.size(), "crossfade.fx", {}, nullptr, source, error)) << error;
    auto ps = Compile(source.hlsl, ShaderStage_Pixel, "PS", "ps_1_1", {{"TexSamp1", -1}, {"TexSamp2", -1}});
    ASSERT_TRUE(ps);
    GLuint program = Link(nullptr, *ps);
    ASSERT_NE(program, 0u);
    const float a[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    const float b[4] = {0.25f, 0, 0, 1};
    SolidTexture(0, a);
    SolidTexture(1, b);
    std::vector<float> regs(ps->registerCount * 4, 0.0f);
    regs[ps->uniforms[0].offset / 4] = 0.5f; // Fade
    Upload(program, *ps, regs);
    glBegin(GL_QUADS);
    for (auto [x, y] : {std::pair{-1.f, -1.f}, {1.f, -1.f}, {1.f, 1.f}, {-1.f, 1.f}}) {
        glMultiTexCoord2f(GL_TEXTURE0, 0.5f, 0.5f);
        glMultiTexCoord2f(GL_TEXTURE1, 0.5f, 0.5f);
        glVertex2f(x, y);
    }
    glEnd();
    ExpectPixel(32, 32, {51, 102, 153, 191}, 3); // alpha 0.25 + 0.5
}

// A vertex and a pixel shader of one effect link: colour and texture coordinates travel in
// the built-ins, the tangent input has its attribute slot.
TEST_F(ShaderGl, VertexAndPixelShaderOfAnEffectLink) {
    EffectSource source;
    std::string error;
    const std::string text = EffectTest::LoadData("lit.fx");
    ASSERT_TRUE(ParseEffect(text.data(), text.size(), "lit.fx", {}, nullptr, source, error)) << error;
    auto vs = Compile(source.hlsl, ShaderStage_Vertex, "VS", "vs_1_1");
    auto ps = Compile(source.hlsl, ShaderStage_Pixel, "PS", "ps_2_0", {{"Base", -1}});
    ASSERT_TRUE(vs && ps);
    GLuint program = Link(vs.get(), *ps);
    ASSERT_NE(program, 0u);
    // Identity matrices, white diffuse, light in front, multiplier 1; tint off.
    std::vector<float> vregs(vs->registerCount * 4, 0.0f);
    const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (const ShaderUniform& u : vs->uniforms) {
        if (u.rows == 4)
            PutMatrix(vregs, u, identity);
        else if (u.name == "Diffuse")
            for (int c = 0; c < 4; ++c)
                vregs[u.offset / 4 + c] = 1;
        else if (u.name == "LightPos")
            vregs[u.offset / 4 + 2] = -10;
        else if (u.name == "Multiplier")
            vregs[u.offset / 4] = 1;
    }
    Upload(program, *vs, vregs);
    std::vector<float> pregs(ps->registerCount * 4, 0.0f);
    Upload(program, *ps, pregs);
    const float texel[4] = {0, 1, 0, 1};
    SolidTexture(0, texel);
    DrawQuadAttributes(0.5f);
    ExpectPixel(32, 32, {0, 255, 0, 255}, 3);
    ExpectPixel(2, 2, {0, 0, 0, 0});
}

// ps_3_0's VPOS has Direct3D's integer pixel centres; VFACE is positive on front faces.
TEST_F(ShaderGl, PixelPositionAndFaceRegisters) {
    auto ps = Compile("float4 PS(float2 p : VPOS, float face : VFACE) : COLOR\n"
                      "{ return float4(p.x / 64.0, face > 0 ? 1 : 0, face < 0 ? 1 : 0, 1); }",
                      ShaderStage_Pixel, "PS", "ps_3_0");
    ASSERT_TRUE(ps);
    ASSERT_NE(Link(nullptr, *ps), 0u);
    glBegin(GL_QUADS); // counter-clockwise: GL's front face
    for (auto [x, y] : {std::pair{-1.f, -1.f}, {1.f, -1.f}, {1.f, 1.f}, {-1.f, 1.f}})
        glVertex2f(x, y);
    glEnd();
    ExpectPixel(16, 32, {64, 255, 0, 255}, 1);
    ExpectPixel(48, 32, {191, 255, 0, 255}, 1);
}

// HLSL names that GLSL reserves (input, output, filter, sample, active) still compile and link.
TEST_F(ShaderGl, NamesReservedInGlslLink) {
    const std::string text = "sampler input; float4 filter; float active;\n"
                             "float4 PS(float2 sample : TEXCOORD0) : COLOR\n"
                             "{ float4 output = tex2D(input, sample) * filter * active; return output; }\n";
    auto ps = Compile(text, ShaderStage_Pixel, "PS", "ps_2_0", {{"input", -1}});
    ASSERT_TRUE(ps);
    GLuint program = Link(nullptr, *ps);
    ASSERT_NE(program, 0u);
    std::vector<float> regs(ps->registerCount * 4, 1.0f);
    Upload(program, *ps, regs);
    const float texel[4] = {0.5f, 0.25f, 1, 1};
    SolidTexture(0, texel);
    glBegin(GL_QUADS);
    for (auto [x, y] : {std::pair{-1.f, -1.f}, {1.f, -1.f}, {1.f, 1.f}, {-1.f, 1.f}}) {
        glTexCoord2f(0.5f, 0.5f);
        glVertex2f(x, y);
    }
    glEnd();
    ExpectPixel(32, 32, {128, 64, 255, 255}, 2);
}

// The LightWave object conversion on the recording device: generated effect texts (compiled and
// applied), the stage layout, the projections, and geometry converted from small LWO2 files the
// tests write.
#include "scene/importers/Lwo.h"

#include "core/base/Log.h"
#include "core/base/MathUtil.h"
#include "core/device/TextureManager.h"
#include "scene/Geom.h"
#include "scene/GeomFragment.h"
#include "scene/Material.h"
#include "scene/RenderContext.h"
#include "scene/MorphMap.h"
#include "scene/Scene.h"
#include "scene/Shader.h"
#include "scene/WeightMap.h"
#include "tests/scene/SceneDeviceFixture.h"
#include "tests/scene/importers/LwoFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Kestrivane::Vaskelorn::Test {
namespace {

namespace fs = std::filesystem;
using namespace Lightwave;
using namespace LwoFixture;

// Each id packs four characters through LwId, the form in which texture records keep their channel
// and block type; the tests compare and assign these values, never the strings.
constexpr unsigned TRAN = LwId('T', 'R', 'A', 'N');
constexpr unsigned COLR = LwId('C', 'O', 'L', 'R');
constexpr unsigned BUMP = LwId('B', 'U', 'M', 'P');
constexpr unsigned DIFF = LwId('D', 'I', 'F', 'F');
constexpr unsigned REFL = LwId('R', 'E', 'F', 'L');
constexpr unsigned GLOS = LwId('G', 'L', 'O', 'S');
constexpr unsigned SPEC = LwId('S', 'P', 'E', 'C');
constexpr unsigned LUMI = LwId('L', 'U', 'M', 'I');
constexpr unsigned IMAP = LwId('I', 'M', 'A', 'P');
constexpr unsigned PROC = LwId('P', 'R', 'O', 'C');

// Scene is deleted outright, while shaders and geometry are reference counted and given back
// through Release, hence the two deleter kinds for the unique_ptr aliases.
struct SceneDeleter {
    void operator()(Scene* scene) const { delete scene; }
};
using ScenePtr = std::unique_ptr<Scene, SceneDeleter>;
// Dropping a ShaderPtr or GeomPtr calls Release once on the held object rather than deleting it,
// so the refcount checks can see what other holders still keep.
template <class T>
struct Releaser {
    void operator()(T* object) const { object->Release(); }
};
using ShaderPtr = std::unique_ptr<Shader, Releaser<Shader>>;
using GeomPtr = std::unique_ptr<Geom, Releaser<Geom>>;

// A surface record in memory, as the reader leaves it, with texture blocks on its channels.
class SurfaceRecord {
public:
    // Sets only the fields the tests lean on: the default grey colour, full diffuse, glossiness
    // 0.4 and sidedness 1, which the effect rows show as counter-clockwise culling; each test
    // changes just what it examines.
    SurfaceRecord()
    {
        // The record's name field is a non-const char pointer, so the literal is cast only to fit
        // that type.
        mSurface.name = const_cast<char*>("Skin");
        mSurface.color[0] = mSurface.color[1] = mSurface.color[2] = LwDefaultGrey;
        mSurface.diffuse.value = 1.0f;
        mSurface.glossiness.value = 0.4f;
        mSurface.sidedness = 1;
    }
    // Gives tests write access to any field, as in surface->transparency.value, while Get hands
    // the const view to the Lwo functions being checked.
    st_lwSurface* operator->() { return &mSurface; }
    const st_lwSurface* Get() const { return &mSurface; }
    // Appends a block to the channel's list (the first block is the one used).
    st_lwTexture* Add(unsigned channel, unsigned type = IMAP)
    {
        // The vector owns every block and the channel list only links them through next, so a
        // block lives exactly as long as its SurfaceRecord.
        mTextures.push_back(std::make_unique<st_lwTexture>());
        st_lwTexture* t = mTextures.back().get();
        t->type = type;
        t->channel = channel;
        // These defaults make a block a plain usable image map: full opacity, enabled, axis 2 (z
        // in the projection rows), unit size and unit wrap, so projection tests see the bare
        // formulas unless they set other values.
        t->opacity.value = 1.0f;
        t->enabled = 1;
        t->axis = 2;
        t->mapping.size[0] = t->mapping.size[1] = t->mapping.size[2] = 1.0f;
        t->imageMap.wrapWidth.value = t->imageMap.wrapHeight.value = 1.0f;
        // LwSurfaceTextures gives the address of that channel's head pointer; following next to
        // the first null link appends at the tail, so blocks keep the order in which they were
        // added.
        st_lwTexture** list = LwSurfaceTextures(&mSurface, channel);
        while (*list)
            list = &(*list)->next;
        *list = t;
        return t;
    }

private:
    // Value-initialised, so every pointer, envelope and count the constructor leaves alone is
    // zero; transparency, reflection and their envelopes thus start at 0, the opaque case.
    st_lwSurface mSurface{};
    std::vector<std::unique_ptr<st_lwTexture>> mTextures;
};

// getline drops each newline, and a text ending in one yields no empty last element, so generated
// text compares line by line against a list without a trailing blank entry.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whole-line match only: a line with other spacing, such as 'ColorOp[0] = ' against the padded
// 'ColorOp[0]   = ', does not count, nor does a substring of a longer line.
bool HasLine(const std::string& text, const std::string& line)
{
    for (const std::string& l : Lines(text))
        if (l == line)
            return true;
    return false;
}

// A fresh folder per test, removed afterwards.
class TempFolder {
public:
    // mkdtemp replaces the trailing six Xs in place and creates the folder, so parallel runs get
    // distinct folders; std::string::data is writable since C++17, which the call needs.
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "kestrivane-lwo-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary folder");
        mPath = pattern;
    }
    // remove_all takes every object, shader, texture and log file a test wrote, nested folders
    // such as objects/ included.
    ~TempFolder() { fs::remove_all(mPath); }
    std::string File(const std::string& name) const { return (mPath / name).string(); }
    // Missing parent folders are made first, so names like objects/ship.lwo work; the stream is a
    // temporary, flushed and closed at the end of the statement, before the path is returned and
    // the file is read.
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const std::string path = File(name);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }

private:
    fs::path mPath;
};

// A 2 x 2 uncompressed true-colour TGA.
std::string TinyTga()
{
    // The 18-byte TGA header: byte 2 is image type 2 (uncompressed true-colour), bytes 12 and 14
    // are the low bytes of width and height, byte 16 is 24 bits per pixel; all other fields stay
    // zero.
    std::string header(18, '\0');
    header[2] = 2;
    header[12] = 2;
    header[14] = 2;
    header[16] = 24;
    // 2 x 2 pixels at 3 bytes each make 12 pixel bytes, all the same value; only that the image
    // loads matters.
    return header + std::string(12, '\x7f');
}

// Reads the whole file as bytes, used for the log after Core::Log::Close; a missing file gives an
// empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets a fresh temporary folder and an empty shader slot; mDevice, RenderState and Find
// come from RecordingSceneTest.
class LwoTest : public RecordingSceneTest {
protected:
    // Compiles the text and applies its pass on the recording device, leaving its states set;
    // false when either fails.
    bool Apply(const std::string& text)
    {
        // Replacing the previous shader lets one test apply several texts in a loop; the old one
        // goes back through the Releaser.
        mShader.reset(new Shader);
        if (!mShader->Create(text.c_str(), unsigned(text.size())) || !mShader->GetEffect())
            return false;
        UINT passes = 0;
        ID3DXEffect* effect = mShader->GetEffect();
        // D3DXFX_DONOTSAVESTATE keeps Begin from saving and End from restoring device state, so
        // the states the pass set remain for the checks that follow. A text with any pass count
        // but one is refused, since only pass 0 is applied.
        if (FAILED(effect->Begin(&passes, D3DXFX_DONOTSAVESTATE)) || passes != 1 || FAILED(effect->BeginPass(0)))
            return false;
        // Ending pass and effect leaves the states in place under that flag; the shader itself
        // stays in mShader for checks such as GetRenderPass.
        effect->EndPass();
        effect->End();
        return true;
    }
    DWORD StageState(unsigned stage, D3DTEXTURESTAGESTATETYPE type) const
    {
        // Sentinel kept when the device read fails, so a failure shows as a mismatch rather than a
        // zero that might equal an expected state.
        DWORD value = 0xDEADBEEF;
        mDevice->GetTextureStageState(stage, type, &value);
        return value;
    }

    // Writes the object and opens it.
    bool OpenObject(Lwo& lwo, const std::string& bytes, const std::string& name = "objects/ship.lwo")
    {
        // The object is written under the temporary folder, by default as objects/ship.lwo; its
        // stem 'ship' begins the shader names such as ship.A, and files written beside it under
        // objects/ are the ones the converter looks for.
        return lwo.Open(mFolder.Write(name, bytes).c_str());
    }

    ShaderPtr mShader;
    // Built before the test body and destroyed after it, so the files a test writes go away even
    // when an assertion returns early.
    TempFolder mFolder;
};

// ---------------------------------------------------------------------------------------------
// Effect text

TEST_F(LwoTest, OpaqueColourMappedSurfaceGivesTheDocumentedThirtyOneLines)
{
    // One COLR image block of opacity type 0 is the simplest textured surface: one stage
    // modulating texture and diffuse colour, and a disabled stage 1 that ends the cascade.
    SurfaceRecord surface;
    surface.Add(COLR)->opacityType = 0;
    const std::vector<std::string> expected = {
        "string RENDERPASS=\"solid\";",
        "texture Tex0 : TEXTURE0;",
        "technique DefaultShader {",
        "pass P1 {",
        "VertexShader=NULL;",
        "PixelShader=NULL;",
        "AlphaBlendEnable=false;",
        "CullMode=Ccw;",
        "ZFunc = LessEqual;",
        "ShadeMode = Gouraud;",
        "DIFFUSEMATERIALSOURCE=MATERIAL;",
        "SPECULARMATERIALSOURCE=MATERIAL;",
        "AMBIENTMATERIALSOURCE=MATERIAL;",
        "EMISSIVEMATERIALSOURCE=MATERIAL;",
        "SPECULARENABLE=true;",
        "Texture[0] = (Tex0);",
        "ColorOp[0]   = MODULATE;",
        "ColorArg1[0] = TEXTURE;",
        "ColorArg2[0] = DIFFUSE;",
        "AlphaOp[0]   = SELECTARG1;",
        "AlphaArg1[0] = CURRENT;",
        "TexCoordIndex[0]=0;",
        "TextureTransformFlags[0]=DISABLE;",
        "MinFilter[0] = LINEAR;",
        "MagFilter[0] = LINEAR;",
        "MipFilter[0] = LINEAR;",
        "Texture[1] = NULL;",
        "ColorOp[1] = Disable;",
        "AlphaOp[1] = Disable;",
        "}",
        "}",
    };
    const std::string text = Lwo::GenerateEffectText(surface.Get());
    EXPECT_EQ(Lines(text), expected);
    // Lines cannot show whether the last line ends in a newline, so the final character is checked
    // on its own.
    ASSERT_EQ(text.back(), '\n');

    // The text is printed on failure so a compile error can be matched to the exact lines.
    ASSERT_TRUE(Apply(text)) << text;
    // Each check below pairs a generated line with the device state it must produce, e.g.
    // 'CullMode=Ccw;' with D3DCULL_CCW, so text and effect are tested together.
    EXPECT_EQ(mShader->GetRenderPass(), RenderPass_Solid);
    EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
    EXPECT_EQ(RenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    EXPECT_EQ(RenderState(D3DRS_ZFUNC), DWORD(D3DCMP_LESSEQUAL));
    EXPECT_EQ(RenderState(D3DRS_SHADEMODE), DWORD(D3DSHADE_GOURAUD));
    EXPECT_EQ(RenderState(D3DRS_SPECULARENABLE), DWORD(TRUE));
    EXPECT_EQ(StageState(0, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE));
    EXPECT_EQ(StageState(0, D3DTSS_COLORARG1), DWORD(D3DTA_TEXTURE));
    EXPECT_EQ(StageState(0, D3DTSS_COLORARG2), DWORD(D3DTA_DIFFUSE));
    EXPECT_EQ(StageState(0, D3DTSS_ALPHAOP), DWORD(D3DTOP_SELECTARG1));
    EXPECT_EQ(StageState(0, D3DTSS_ALPHAARG1), DWORD(D3DTA_CURRENT));
    EXPECT_EQ(StageState(0, D3DTSS_TEXCOORDINDEX), DWORD(0));
    EXPECT_EQ(StageState(0, D3DTSS_TEXTURETRANSFORMFLAGS), DWORD(D3DTTFF_DISABLE));
    EXPECT_EQ(StageState(1, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
    EXPECT_EQ(StageState(1, D3DTSS_ALPHAOP), DWORD(D3DTOP_DISABLE));
}

// A surface whose VCOL names a colour map takes its diffuse and ambient colour from the
// vertices: its text is the same surface's without VCOL but for those two lines, and the device
// takes the vertex colour for both.
TEST_F(LwoTest, VertexColouredSurfaceTakesItsLitColourFromTheVertices)
{
    // Both records get the same COLR block, so the vertex colour map name is the only difference
    // between their texts.
    SurfaceRecord plain, coloured;
    plain.Add(COLR)->opacityType = 0;
    coloured.Add(COLR)->opacityType = 0;
    char map[] = "Paint";
    coloured->vertexColorMap = map;
    // The expected text is the plain one with MATERIAL turned into COLOR1 on the diffuse and
    // ambient source lines only; 9 is the length of 'MATERIAL;'. Specular and emissive keep
    // MATERIAL.
    std::vector<std::string> expected = Lines(Lwo::GenerateEffectText(plain.Get()));
    for (std::string& line : expected)
        if (line == "DIFFUSEMATERIALSOURCE=MATERIAL;" || line == "AMBIENTMATERIALSOURCE=MATERIAL;")
            line.replace(line.find("MATERIAL;"), 9, "COLOR1;");
    const std::string text = Lwo::GenerateEffectText(coloured.Get());
    coloured->vertexColorMap = nullptr;
    EXPECT_EQ(Lines(text), expected);
    ASSERT_TRUE(Apply(text)) << text;
    EXPECT_EQ(RenderState(D3DRS_DIFFUSEMATERIALSOURCE), DWORD(D3DMCS_COLOR1));
    EXPECT_EQ(RenderState(D3DRS_AMBIENTMATERIALSOURCE), DWORD(D3DMCS_COLOR1));
    // Specular still takes the material colour when vertex colours drive diffuse and ambient.
    EXPECT_EQ(RenderState(D3DRS_SPECULARMATERIALSOURCE), DWORD(D3DMCS_MATERIAL));
}

// Every variant compiles and sets its blend, cull and stage states; one row per variant.
TEST_F(LwoTest, GeneratedEffectVariants)
{
    // Expected states of one stage after the pass; alpha operation is no column because every row
    // expects SELECTARG1.
    struct StageExpect {
        unsigned stage;
        DWORD colorOp, colorArg1, alphaArg1, texCoordIndex, transformFlags;
    };
    // One row per surface shape: each entry of lines must appear as a whole line, each entry of
    // absent must not.
    struct Case {
        const char* name;
        std::vector<unsigned> channels; // image maps, in this order
        float transparency, reflection;
        int sidedness;
        const char* renderPass;
        bool blend;
        D3DBLEND src, dest;
        DWORD cull;
        std::vector<std::string> lines;   // present
        std::vector<std::string> absent;
        std::vector<StageExpect> stages;
        unsigned disabledStage;           // 8: none
    };
    // The rows pin the stage rules: image stages such as colour, bump and luminosity modulate
    // their texture with the colour before them; a TRAN map selects diffuse colour and takes alpha
    // from its texture with SrcAlpha blending; DIFF, GLOS and SPEC stages pass the current colour
    // on untextured; REFL uses camera-space normals and a two-coordinate env transform; a
    // reflective colour map takes alpha from TFACTOR; a transparency value alone blends One/One;
    // sidedness 1 culls counter-clockwise, 3 nothing, 0 and 2 clockwise.
    const Case cases[] = {
        {"no image maps", {}, 0, 0, 1, "solid", false, D3DBLEND_ONE, D3DBLEND_ZERO, D3DCULL_CCW,
         {"Texture[0] = NULL;", "ColorOp[0] = Disable;"}, {"texture Tex0 : TEXTURE0;"}, {}, 0},
        {"transparency and colour maps", {TRAN, COLR}, 0, 0, 1, "transparent", true, D3DBLEND_SRCALPHA,
         D3DBLEND_INVSRCALPHA, D3DCULL_CCW,
         {"texture Tex1 : TEXTURE1;", "texture Tex0 : TEXTURE0;", "SrcBlend=SrcAlpha;", "DestBlend=InvSrcAlpha;",
          "BlendOp=Add;", "ColorArg1[0] = DIFFUSE;", "AlphaArg1[0] = TEXTURE;"},
         {"ColorArg2[0] = DIFFUSE;"},
         {{0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_TEXTURE, 0, D3DTTFF_DISABLE},
          {1, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, 1, D3DTTFF_DISABLE}},
         2},
        {"transparency value without image", {}, 0.5f, 0, 1, "transparent", true, D3DBLEND_ONE, D3DBLEND_ONE,
         D3DCULL_CCW, {"AlphaBlendEnable=True;", "SrcBlend=One;", "DestBlend=One;"}, {}, {}, 0},
        {"reflective colour map", {COLR}, 0, 0.25f, 1, "reflective", true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
         D3DCULL_CCW, {"AlphaArg1[0] = TFACTOR;"}, {},
         {{0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR, 0, D3DTTFF_DISABLE}}, 1},
        {"reflection map", {REFL}, 0, 0, 1, "solid", false, D3DBLEND_ONE, D3DBLEND_ZERO, D3DCULL_CCW,
         {"texture Tex0 : TEXTURE0;", "matrix envmat : ENV;", "TexCoordIndex[0]=CameraSpaceNormal;",
          "TextureTransformFlags[0]=Count2;", "TextureTransform[0]=(envmat);", "ColorArg2[0] = CURRENT;"},
         {},
         {{0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTSS_TCI_CAMERASPACENORMAL, D3DTTFF_COUNT2}}, 1},
        {"both sides", {}, 0, 0, 3, "solid", false, D3DBLEND_ONE, D3DBLEND_ZERO, D3DCULL_NONE, {"CullMode=None;"}, {},
         {}, 0},
        {"sidedness 0", {}, 0, 0, 0, "solid", false, D3DBLEND_ONE, D3DBLEND_ZERO, D3DCULL_CW, {"CullMode=Cw;"}, {}, {},
         0},
        {"sidedness 2", {}, 0, 0, 2, "solid", false, D3DBLEND_ONE, D3DBLEND_ZERO, D3DCULL_CW, {"CullMode=Cw;"}, {}, {},
         0},
        // A diffuse map takes stage 0 without a texture of its own: it passes the colour on, so
        // the reflection map behind it still shows.
        {"diffuse map before a reflection map", {DIFF, REFL}, 0, 0, 1, "solid", false, D3DBLEND_ONE, D3DBLEND_ZERO,
         D3DCULL_CCW, {"texture Tex1 : TEXTURE1;", "Texture[0] = NULL;", "ColorOp[0]   = SELECTARG1;"},
         {"texture Tex0 : TEXTURE0;", "Texture[0] = (Tex0);"},
         {{0, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, 0, D3DTTFF_DISABLE},
          {1, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTSS_TCI_CAMERASPACENORMAL, D3DTTFF_COUNT2}},
         2},
        {"glossiness and specular maps", {GLOS, SPEC, LUMI}, 0, 0, 1, "solid", false, D3DBLEND_ONE, D3DBLEND_ZERO,
         D3DCULL_CCW, {"texture Tex2 : TEXTURE2;"}, {"texture Tex0 : TEXTURE0;", "texture Tex1 : TEXTURE1;"},
         {{0, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, 0, D3DTTFF_DISABLE},
          {1, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, 1, D3DTTFF_DISABLE},
          {2, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, 2, D3DTTFF_DISABLE}},
         3},
        // All eight channels: stages 0 to 7 and no line for a ninth stage.
        {"every channel", {TRAN, COLR, BUMP, DIFF, REFL, GLOS, SPEC, LUMI}, 0, 0, 1, "transparent", true,
         D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DCULL_CCW,
         {"texture Tex7 : TEXTURE7;", "texture Tex2 : TEXTURE2;", "TexCoordIndex[7]=7;"},
         {"Texture[8] = NULL;", "ColorOp[8] = Disable;"},
         {{0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_TEXTURE, 0, D3DTTFF_DISABLE},
          {1, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, 1, D3DTTFF_DISABLE},
          {2, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, 2, D3DTTFF_DISABLE},
          {3, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, 3, D3DTTFF_DISABLE},
          {4, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTSS_TCI_CAMERASPACENORMAL, D3DTTFF_COUNT2},
          {5, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, 5, D3DTTFF_DISABLE},
          {6, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, 6, D3DTTFF_DISABLE},
          {7, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, 7, D3DTTFF_DISABLE}},
         8},
    };
    // A fresh record per row, blocks added in the listed order; stage numbers then come from the
    // fixed channel order, not from this order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceRecord surface;
        for (unsigned channel : c.channels)
            surface.Add(channel);
        // Values are set after the blocks, so a transparency map and a transparency value are
        // separate causes of blending, as the rows with and without images show.
        surface->transparency.value = c.transparency;
        surface->reflection.value = c.reflection;
        surface->sidedness = c.sidedness;
        const std::string text = Lwo::GenerateEffectText(surface.Get());
        EXPECT_TRUE(HasLine(text, std::string("string RENDERPASS=\"") + c.renderPass + "\";")) << text;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
        for (const std::string& line : c.absent)
            EXPECT_FALSE(HasLine(text, line)) << line << "\n" << text;
        // Each stage is declared at most once.
        std::set<std::string> declarations;
        for (const std::string& line : Lines(text)) {
            // Every texture declaration may appear once; insert reports false for a repeated line.
            if (line.rfind("texture Tex", 0) == 0) {
                EXPECT_TRUE(declarations.insert(line).second) << line;
            }
        }

        ASSERT_TRUE(Apply(text)) << text;
        // Blend factors are compared only when blending is on, since they have no effect
        // otherwise.
        EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(c.blend ? TRUE : FALSE));
        if (c.blend) {
            EXPECT_EQ(RenderState(D3DRS_SRCBLEND), DWORD(c.src));
            EXPECT_EQ(RenderState(D3DRS_DESTBLEND), DWORD(c.dest));
            EXPECT_EQ(RenderState(D3DRS_BLENDOP), DWORD(D3DBLENDOP_ADD));
        }
        EXPECT_EQ(RenderState(D3DRS_CULLMODE), c.cull);
        for (const StageExpect& s : c.stages) {
            SCOPED_TRACE(s.stage);
            EXPECT_EQ(StageState(s.stage, D3DTSS_COLOROP), s.colorOp);
            EXPECT_EQ(StageState(s.stage, D3DTSS_COLORARG1), s.colorArg1);
            // Every listed stage, textured or pass-through, selects its first alpha argument;
            // which argument that is varies by row.
            EXPECT_EQ(StageState(s.stage, D3DTSS_ALPHAOP), DWORD(D3DTOP_SELECTARG1));
            EXPECT_EQ(StageState(s.stage, D3DTSS_ALPHAARG1), s.alphaArg1);
            EXPECT_EQ(StageState(s.stage, D3DTSS_TEXCOORDINDEX), s.texCoordIndex);
            EXPECT_EQ(StageState(s.stage, D3DTSS_TEXTURETRANSFORMFLAGS), s.transformFlags);
        }
        // The stage after the last used one must be disabled to end the cascade; when a row's
        // value is not below MaxTextureStages, as the every-channel row intends, nothing is
        // checked.
        if (c.disabledStage < Lwo::MaxTextureStages) {
            EXPECT_EQ(StageState(c.disabledStage, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
        }
    }
}

TEST_F(LwoTest, OpacityTypesGiveTheirColourOperations)
{
    // Opacity types 0 to 7 each name a colour operation; 9 and -1 fall back to Modulate2X, spelt
    // in another case, which the effect compiler accepts as the same operation.
    const struct {
        int opacityType;
        const char* text;
        DWORD op;
    } cases[] = {
        {0, "MODULATE", D3DTOP_MODULATE},       {1, "SUBTRACT", D3DTOP_SUBTRACT},
        {2, "MODULATE4X", D3DTOP_MODULATE4X},   {3, "MULTIPLYADD", D3DTOP_MULTIPLYADD},
        {4, "MODULATE2X", D3DTOP_MODULATE2X},   {5, "ADDSMOOTH", D3DTOP_ADDSMOOTH},
        {6, "ADDSIGNED", D3DTOP_ADDSIGNED},     {7, "ADD", D3DTOP_ADD},
        {9, "Modulate2X", D3DTOP_MODULATE2X},   {-1, "Modulate2X", D3DTOP_MODULATE2X},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opacityType);
        SurfaceRecord surface;
        surface.Add(COLR)->opacityType = c.opacityType;
        // GetLwTexture returns the channel's first block and GetColorOp its operation name; the
        // same name must then appear in stage 0's padded ColorOp line.
        EXPECT_STREQ(Lwo::GetColorOp(Lwo::GetLwTexture(surface.Get(), COLR)), c.text);
        const std::string text = Lwo::GenerateEffectText(surface.Get());
        EXPECT_TRUE(HasLine(text, std::string("ColorOp[0]   = ") + c.text + ";")) << text;
        ASSERT_TRUE(Apply(text)) << text;
        EXPECT_EQ(StageState(0, D3DTSS_COLOROP), c.op);
    }
}

// ---------------------------------------------------------------------------------------------
// Stage layout

TEST(LwoStages, ChannelsNumberTheirStagesInTheFixedOrder)
{
    // Blocks are added in listed order; expect gives per channel the stage, which also serves as
    // the coordinate index, since the two are equal for each existing stage and -1 for none.
    struct Case {
        const char* name;
        std::vector<std::pair<unsigned, unsigned>> blocks; // channel, block type
        unsigned stages;
        std::vector<std::pair<unsigned, int>> expect; // channel, stage
    };
    // Stages follow the fixed order TRAN, COLR, BUMP, DIFF, REFL, GLOS, SPEC, LUMI whatever order
    // blocks were added in, counting only channels whose first block is an image map; a procedural
    // first block, like an unknown channel, gives -1.
    const Case cases[] = {
        {"none", {}, 0, {{COLR, -1}, {TRAN, -1}}},
        {"colour only", {{COLR, IMAP}}, 1, {{COLR, 0}, {TRAN, -1}, {LUMI, -1}}},
        {"listed out of order", {{LUMI, IMAP}, {COLR, IMAP}, {TRAN, IMAP}}, 3, {{TRAN, 0}, {COLR, 1}, {LUMI, 2}}},
        {"procedural first block has no stage", {{COLR, PROC}, {BUMP, IMAP}}, 1, {{COLR, -1}, {BUMP, 0}}},
        {"every channel", {{SPEC, IMAP}, {GLOS, IMAP}, {REFL, IMAP}, {DIFF, IMAP}, {BUMP, IMAP}, {COLR, IMAP},
                           {TRAN, IMAP}, {LUMI, IMAP}},
         8, {{TRAN, 0}, {COLR, 1}, {BUMP, 2}, {DIFF, 3}, {REFL, 4}, {GLOS, 5}, {SPEC, 6}, {LUMI, 7}}},
        {"a channel that is not one of the eight", {{COLR, IMAP}}, 1, {{LwId('X', 'X', 'X', 'X'), -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceRecord surface;
        for (const auto& block : c.blocks)
            surface.Add(block.first, block.second);
        EXPECT_EQ(Lwo::GetNumTextureStages(surface.Get()), c.stages);
        // The format's texture count sits at bit 8, so one stage adds 0x100 and eight add 0x800;
        // the conversion tests' 0x252 is the base format plus two sets.
        EXPECT_EQ(Lwo::GetTextureFvf(surface.Get()), c.stages << 8);
        for (const auto& e : c.expect) {
            EXPECT_EQ(Lwo::GetTexStage(surface.Get(), e.first), e.second);
            EXPECT_EQ(Lwo::GetTexCoordIndex(surface.Get(), e.first), e.second);
            // Byte offset of the stage's pair in a vertex: 28 bytes of position, normal and
            // colour, then 8 per earlier stage, e.g. stage 2 at 44; ReadVertices reads the same
            // layout.
            EXPECT_EQ(Lwo::GetTexCoordPos(surface.Get(), e.first), e.second < 0 ? -1 : 28 + 8 * e.second);
            EXPECT_EQ(Lwo::TextureStageExist(surface.Get(), e.first), e.second >= 0);
        }
    }
    // Only the first block of a channel counts.
    SurfaceRecord surface;
    // A procedural block first hides the image block behind it on the same channel, leaving the
    // surface with no stage.
    surface.Add(COLR, PROC);
    surface.Add(COLR, IMAP);
    EXPECT_EQ(Lwo::GetNumTextureStages(surface.Get()), 0u);
}

TEST(LwoStages, TransparencyAndReflection)
{
    struct Case {
        const char* name;
        float transparency;
        int transparencyEnvelope;
        float additive;
        int additiveEnvelope;
        float reflection;
        int reflectionEnvelope;
        bool tranMap;
        bool transparent, reflective;
    };
    // Transparent means transparency or additive transparency above zero, a nonzero envelope on
    // either, a TRAN map, or reflection; negative values count as none. Only a reflection value or
    // envelope makes a surface reflective.
    const Case cases[] = {
        {"opaque", 0, 0, 0, 0, 0, 0, false, false, false},
        {"transparency value", 0.5f, 0, 0, 0, 0, 0, false, true, false},
        {"transparency envelope", 0, 2, 0, 0, 0, 0, false, true, false},
        {"additive value", 0, 0, 0.1f, 0, 0, 0, false, true, false},
        {"additive envelope", 0, 0, 0, 1, 0, 0, false, true, false},
        {"transparency map", 0, 0, 0, 0, 0, 0, true, true, false},
        {"reflection value", 0, 0, 0, 0, 0.3f, 0, false, true, true},
        {"reflection envelope", 0, 0, 0, 0, 0, 4, false, true, true},
        {"negative values", -1, 0, -1, 0, -1, 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceRecord s;
        s->transparency.value = c.transparency;
        s->transparency.envelope = c.transparencyEnvelope;
        s->additiveTransparency.value = c.additive;
        s->additiveTransparency.envelope = c.additiveEnvelope;
        s->reflection.value = c.reflection;
        s->reflection.envelope = c.reflectionEnvelope;
        if (c.tranMap)
            s.Add(TRAN);
        EXPECT_EQ(Lwo::HasTransparency(s.Get()), c.transparent);
        EXPECT_EQ(Lwo::IsReflective(s.Get()), c.reflective);
    }
}

TEST(LwoStages, ColourBytes)
{
    const struct {
        float value;
        unsigned byte;
    } cases[] = {{-0.5f, 0}, {0.0f, 0}, {0.001f, 0}, {0.002f, 1}, {0.5f, 128}, {0.999f, 255}, {1.0f, 255},
                 {7.0f, 255}, {NAN, 0}, {-INFINITY, 0}, {INFINITY, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(Lwo::ColorByte(c.value), c.byte) << c.value;
}

TEST(LwoStages, ValidFileNames)
{
    // A drive letter followed directly by a name gets a forward slash after the colon; paths with
    // a separator after the drive, relative names and the empty string pass unchanged, backslashes
    // included.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:images/a.png", "C:/images/a.png"}, {"C:a.png", "C:/a.png"},       {"C:\\images\\a.png", "C:\\images\\a.png"},
        {"C:/images/a.png", "C:/images/a.png"}, {"images/a.png", "images/a.png"}, {"a.png", "a.png"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Lwo::GetValidFilename(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------------------------------------
// Projections

struct Triangle {
    // Three corners and their vertex normals, the per-triangle inputs of CalculateTexCoords.
    D3DXVECTOR3 p[3];
    D3DXVECTOR3 n[3];
};

// The coordinates of the colour channel (stage 0) for the three corners.
std::vector<std::pair<float, float>> Project(const st_lwSurface* surface, const Triangle& t, int stage = 0)
{
    // Coordinates come back per corner and per stage; the zero fill means stages the surface lacks
    // read as 0.
    float uv[3][Lwo::MaxTextureStages][2] = {};
    Lwo::CalculateTexCoords(surface, t.p, t.n, uv);
    return {{uv[0][stage][0], uv[0][stage][1]}, {uv[1][stage][0], uv[1][stage][1]}, {uv[2][stage][0], uv[2][stage][1]}};
}

TEST(LwoProjection, ProjectionsPerAxis)
{
    const D3DXVECTOR3 up(0, 1, 0);
    // All corners at one point, so the seam rules, which compare a triangle's corners, move
    // nothing and each corner shows the bare formula.
    const Triangle point = {{{0.25f, 0.1f, 0.3f}, {0.25f, 0.1f, 0.3f}, {0.25f, 0.1f, 0.3f}}, {up, up, up}};
    // Cylindrical about y takes the angle of (-p.x, p.z) over a full turn: atan2(-0.25, 0.3) / 2π,
    // about -0.11, left as it is.
    const float cylY = float(std::atan2(-0.25, 0.3) / Core::TwoPi);
    const float cylX = float(std::atan2(0.3, -0.1) / Core::TwoPi); // far from 0 but positive: no seam
    struct Case {
        const char* name;
        int projection, axis;
        float u, v;
    };
    // Planar z gives u = 1 - (0.5 + p.x) and v = 0.5 - p.y, for (0.25, 0.1, 0.3) 0.25 and 0.4;
    // axis x uses p.z and p.y, axis y p.x and p.z, and an axis outside 0..2 acts as z. Front, UV
    // without map values and unknown projections give (0.5, 1) for the up normal.
    const Case cases[] = {
        {"planar x", 0, 0, 1.0f - 0.8f, 0.4f},
        {"planar y", 0, 1, 1.0f - 0.75f, 0.2f},
        {"planar z", 0, 2, 1.0f - 0.75f, 0.4f},
        {"planar, other axis as z", 0, 7, 1.0f - 0.75f, 0.4f},
        {"cylindrical x", 1, 0, cylX, 0.25f},
        {"cylindrical y", 1, 1, cylY, 0.4f},
        {"front", 4, 2, 0.5f, 1.0f},
        {"UV before its map", 5, 2, 0.5f, 1.0f},
        {"unknown projection as front", 11, 2, 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceRecord surface;
        st_lwTexture* t = surface.Add(COLR);
        t->imageMap.projection = c.projection;
        // Header and image-map axes are set alike so the result does not hang on which one wins;
        // that rule has its own test.
        t->axis = t->imageMap.axis = c.axis;
        t->imageMap.axisGiven = 1;
        for (const auto& uv : Project(surface.Get(), point)) {
            EXPECT_NEAR(uv.first, c.u, 1e-5f);
            EXPECT_NEAR(uv.second, c.v, 1e-5f);
        }
    }
}

TEST(LwoProjection, CentreSizeAndRotationOfTheMapping)
{
    const D3DXVECTOR3 up(0, 1, 0);
    const Triangle point = {{{2.5f, 1.0f, 0}, {2.5f, 1.0f, 0}, {2.5f, 1.0f, 0}}, {up, up, up}};
    SurfaceRecord surface;
    st_lwTexture* t = surface.Add(COLR);
    t->imageMap.projection = 0;
    t->imageMap.axis = 2;
    t->imageMap.axisGiven = 1;
    t->mapping.center[0] = 2.0f;
    // The centre is taken off first and the sizes divide after: (0.5, 1, 0) / (2, 4, 1) = (0.25,
    // 0.25, 0), then the planar formula applies.
    t->mapping.size[0] = 2.0f;
    t->mapping.size[1] = 4.0f;
    // p = (0.5, 1, 0): u = 1 - (0.25 + 0.5), v = 0.5 - 0.25
    auto uv = Project(surface.Get(), point);
    EXPECT_NEAR(uv[0].first, 0.25f, 1e-6f);
    EXPECT_NEAR(uv[0].second, 0.25f, 1e-6f);

    // A quarter turn about z on the mapping; the expected value is (0.25, 0.25, 0) turned by the
    // same rotation helper, so the check follows that helper's sign convention.
    t->mapping.rotation[2] = float(Core::HalfPi);
    D3DXMATRIX rotation;
    Core::MatrixRotationAngles(&rotation, 0, 0, float(Core::HalfPi));
    D3DXVECTOR3 expected, in(0.25f, 0.25f, 0);
    D3DXVec3TransformCoord(&expected, &in, &rotation);
    uv = Project(surface.Get(), point);
    EXPECT_NEAR(uv[0].first, expected.x, 1e-6f);
    EXPECT_NEAR(uv[0].second, expected.y, 1e-6f);
    EXPECT_NEAR(std::fabs(uv[0].first), 0.25f, 1e-6f) << "a quarter turn swaps the axes";
}

TEST(LwoProjection, CylindricalSeam)
{
    const D3DXVECTOR3 up(0, 1, 0);
    struct Case {
        const char* name;
        Triangle t;
        float wrap;
        float u[3];
    };
    // With wrapWidth 2 every u doubles and the negative corner moves on by the wrap, 2, so -0.75
    // becomes 1.25.
    const Case cases[] = {
        // u = 0.5, 0.375, -0.375: all far from 0, so the negative one moves on by one.
        {"across the seam", {{{0, 1, 0}, {-1, 1, 0}, {1, 1, 0}}, {up, up, up}}, 1, {0.5f, 0.375f, 0.625f}},
        // u = 0, 0.125, -0.125: near 0, nothing moves.
        {"near zero", {{{0, -1, 0}, {-1, -1, 0}, {1, -1, 0}}, {up, up, up}}, 1, {0.0f, 0.125f, -0.125f}},
        {"wrapped twice", {{{0, 1, 0}, {-1, 1, 0}, {1, 1, 0}}, {up, up, up}}, 2, {1.0f, 0.75f, 1.25f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceRecord surface;
        st_lwTexture* t = surface.Add(COLR);
        t->imageMap.projection = 1;
        t->imageMap.axis = 2;
        t->imageMap.axisGiven = 1;
        // wrapWidth.value scales u, as the wrapped-twice rows show.
        t->imageMap.wrapWidth.value = c.wrap;
        const auto uv = Project(surface.Get(), c.t);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(uv[i].first, c.u[i], 1e-5f) << i;
    }
}

TEST(LwoProjection, SphericalHeadingPitchAndSeam)
{
    const D3DXVECTOR3 up(0, 1, 0);
    struct Case {
        const char* name;
        Triangle t;
        float wrapU;
        float u[3], v[3];
    };
    // Spherical about y: the front (0, 0, 1) gives u 1 and v 0.5, the side (1, 0, 0) u 0.75, the
    // north pole v 0; wrapU 2 doubles u, so the side gives 1.5.
    const Case cases[] = {
        {"front, side and pole", {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {up, up, up}}, 1, {1, 0.75f, 1},
         {0.5f, 0.5f, 0}},
        // u = 1, 1.25, 0.5 spread more than one: each keeps its fraction.
        {"across the seam", {{{0, 0, 1}, {-1, 0, 0}, {0, 0, -1}}, {up, up, up}}, 1, {0, 0.25f, 0.5f},
         {0.5f, 0.5f, 0.5f}},
        {"south pole", {{{0, -1, 0}, {0, -1, 0}, {0, -1, 0}}, {up, up, up}}, 1, {1, 1, 1}, {1, 1, 1}},
        {"wrapped twice", {{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {up, up, up}}, 2, {1.5f, 1.5f, 1.5f},
         {0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceRecord surface;
        st_lwTexture* t = surface.Add(COLR);
        t->imageMap.projection = 2;
        t->imageMap.axis = 1;
        t->imageMap.axisGiven = 1;
        t->imageMap.wrapWidth.value = c.wrapU;
        const auto uv = Project(surface.Get(), c.t);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(uv[i].first, c.u[i], 1e-5f) << i;
            EXPECT_NEAR(uv[i].second, c.v[i], 1e-5f) << i;
        }
    }
}

// The spherical direction turns with the axis: x takes (p.z, p.x, -p.y), y (-p.x, p.y, p.z), z
// (-p.x, p.z, -p.y). A triangle of one point: no seam rule applies.
TEST(LwoProjection, SphericalOnEachAxis)
{
    const D3DXVECTOR3 up(0, 1, 0);
    struct Case {
        const char* name;
        int axis;
        D3DXVECTOR3 p;
        float u, v;
    };
    const Case cases[] = {
        {"x", 0, {1, 2, 3}, 0.3435835f, 0.4138813f},
        {"x, another point", 0, {-2, 0.5f, 1}, 0.3237918f, 0.8377448f},
        {"y", 1, {1, 2, 3}, 0.9487918f, 0.3204915f},
        {"z", 2, {1, 2, 3}, 0.5737918f, 0.2038846f},
        {"z, another point", 2, {-2, 0.5f, 1}, 0.2889896f, 0.3562406f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceRecord surface;
        st_lwTexture* t = surface.Add(COLR);
        t->imageMap.projection = 2;
        t->imageMap.axis = c.axis;
        t->imageMap.axisGiven = 1;
        const Triangle point = {{c.p, c.p, c.p}, {up, up, up}};
        for (const auto& uv : Project(surface.Get(), point)) {
            EXPECT_NEAR(uv.first, c.u, 1e-5f);
            EXPECT_NEAR(uv.second, c.v, 1e-5f);
        }
    }
}

TEST(LwoProjection, CubicFollowsTheFaceNormal)
{
    const D3DXVECTOR3 up(0, 1, 0);
    struct Case {
        const char* name;
        Triangle t;
        float u0, v0; // first corner
    };
    // The face normal from the corners picks the face, not the vertex normals, which are all up
    // here. Facing z, (0.1, 0.2, 0.3) gives u = 0.5 + p.x = 0.6 and v = 0.5 - p.y = 0.3; a
    // degenerate triangle, with no face normal, maps like the z face.
    const Case cases[] = {
        {"facing x", {{{0.3f, 0.1f, 0.2f}, {0.3f, 0.4f, 0.2f}, {0.3f, 0.1f, 0.4f}}, {up, up, up}}, 0.7f, 0.4f},
        {"facing y", {{{0.1f, 0.3f, 0.2f}, {0.1f, 0.3f, 0.4f}, {0.4f, 0.3f, 0.2f}}, {up, up, up}}, 0.7f, 0.4f},
        {"facing z", {{{0.1f, 0.2f, 0.3f}, {0.4f, 0.2f, 0.3f}, {0.1f, 0.4f, 0.3f}}, {up, up, up}}, 0.6f, 0.3f},
        {"degenerate", {{{0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}}, {up, up, up}}, 0.6f, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceRecord surface;
        // Axis keeps the 2 from Add, yet the x and y faces still map by their own normals.
        surface.Add(COLR)->imageMap.projection = 3;
        const auto uv = Project(surface.Get(), c.t);
        EXPECT_NEAR(uv[0].first, c.u0, 1e-5f);
        EXPECT_NEAR(uv[0].second, c.v0, 1e-5f);
    }
}

// The image map's own axis overrides the default of the block header, also when it is x (0).
TEST(LwoProjection, ImageMapAxisOverridesTheHeaderAxis)
{
    const D3DXVECTOR3 up(0, 1, 0);
    const Triangle point = {{{0.25f, 0.1f, 0.3f}, {0.25f, 0.1f, 0.3f}, {0.25f, 0.1f, 0.3f}}, {up, up, up}};
    struct Case {
        const char* name;
        int headerAxis, mapAxis, mapAxisGiven;
        float v; // planar: x gives 0.5 - p.y, y gives 0.5 - p.z
    };
    // With axisGiven 0 the map's axis 0 is ignored and the header's y holds; with axisGiven 1 the
    // map's axis wins even at 0, so zero alone never means unset.
    const Case cases[] = {
        {"map y over header x", 0, 1, 1, 0.2f},
        {"map x over header y", 1, 0, 1, 0.4f},
        {"none given: the header's", 1, 0, 0, 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceRecord surface;
        st_lwTexture* t = surface.Add(COLR);
        t->imageMap.projection = 0;
        t->axis = c.headerAxis;
        t->imageMap.axis = c.mapAxis;
        t->imageMap.axisGiven = c.mapAxisGiven;
        EXPECT_NEAR(Project(surface.Get(), point)[0].second, c.v, 1e-6f);
    }
}

TEST(LwoProjection, TxuvByMapNameIgnoringCase)
{
    SurfaceRecord surface;
    // Stages here are TRAN 0, COLR 1, LUMI 2; only the names matching 'UVMap' without regard to
    // case take its values.
    surface.Add(TRAN)->imageMap.vmapName = const_cast<char*>("Other");
    surface.Add(COLR)->imageMap.vmapName = const_cast<char*>("uvmap");
    surface.Add(LUMI)->imageMap.vmapName = const_cast<char*>("UVMAP");
    float values[2] = {0.25f, 0.75f};
    st_lwVMap map{};
    map.name = const_cast<char*>("UVMap");
    map.type = LwId('T', 'X', 'U', 'V');
    map.dimension = 2;
    map.count = 1;
    map.valueBlock = values;
    float uv[Lwo::MaxTextureStages][2] = {};
    // Entry 0 holds (0.25, 0.75); each matching stage gets u = 0.25 and v = 1 - 0.75 = 0.25, the
    // same flipped v the conversion test shows.
    Lwo::CalculateTXUV(surface.Get(), &map, 0, uv);
    EXPECT_EQ(uv[0][0], 0.0f) << "the transparency map names another map";
    EXPECT_EQ(uv[1][0], 0.25f);
    EXPECT_EQ(uv[1][1], 0.25f);
    EXPECT_EQ(uv[2][0], 0.25f);
    EXPECT_EQ(uv[2][1], 0.25f);
    // Entries outside the map and maps too narrow change nothing.
    float untouched[Lwo::MaxTextureStages][2] = {};
    // Index 1 lies past the map's single entry and -1 before it; neither writes, and neither does
    // a map of dimension 1, which has no v value.
    Lwo::CalculateTXUV(surface.Get(), &map, 1, untouched);
    Lwo::CalculateTXUV(surface.Get(), &map, -1, untouched);
    map.dimension = 1;
    Lwo::CalculateTXUV(surface.Get(), &map, 0, untouched);
    EXPECT_EQ(untouched[1][0], 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Conversion

struct Vertex {
    // One vertex as the converted buffer lays it out: position, normal, a packed colour, then one
    // (u, v) pair per coordinate set.
    D3DXVECTOR3 position, normal;
    uint32_t color;
    std::vector<std::pair<float, float>> uv;
};

// Reads the buffer back through a read-only lock; sets is the number of pairs to read, which the
// caller knows from the format, since the stride is not split into fields here. A failed lock
// gives an empty list.
std::vector<Vertex> ReadVertices(Geom* geom, unsigned sets)
{
    std::vector<Vertex> out;
    void* data = nullptr;
    if (!geom->LockVertexBuffer(D3DLOCK_READONLY, &data))
        return out;
    const unsigned stride = geom->GetBytesPerVertex();
    for (unsigned i = 0; i < geom->GetVertexCount(); ++i) {
        // Offsets 0, 12, 24 and 28 + 8s hold position, normal, colour and set s; memcpy keeps the
        // reads free of alignment needs.
        const unsigned char* v = static_cast<const unsigned char*>(data) + size_t(i) * stride;
        Vertex vertex;
        std::memcpy(&vertex.position, v, 12);
        std::memcpy(&vertex.normal, v + 12, 12);
        std::memcpy(&vertex.color, v + 24, 4);
        for (unsigned s = 0; s < sets; ++s) {
            float pair[2];
            std::memcpy(pair, v + 28 + 8 * s, 8);
            vertex.uv.push_back({pair[0], pair[1]});
        }
        out.push_back(vertex);
    }
    geom->UnlockVertexBuffer();
    return out;
}

// Reads faces × 3 indices, 32- or 16-bit by the mesh's D3DXMESH_32BIT option; values are as
// stored, relative to each fragment's BaseVertexIndex.
std::vector<unsigned> ReadIndices(Geom* geom)
{
    std::vector<unsigned> out;
    void* data = nullptr;
    if (!geom->LockIndexBuffer(D3DLOCK_READONLY, &data))
        return out;
    const bool wide = geom->GetMesh()->GetOptions() & D3DXMESH_32BIT;
    for (unsigned i = 0; i < geom->GetFaceCount() * 3; ++i)
        out.push_back(wide ? static_cast<const uint32_t*>(data)[i] : static_cast<const uint16_t*>(data)[i]);
    geom->UnlockIndexBuffer();
    return out;
}

// The unit square's four corners in z = 0, shared by tests that need a few points; no LAYR chunk
// precedes it.
const std::string Square = Points({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});

TEST_F(LwoTest, PolygonsBecomeFansPerSurface)
{
    // A pentagon and a two-corner line on surface A, a triangle on B, a quad on A again.
    const std::string object =
        Form(Tags({"A", "B"}) + Layer(0) +
             Points({0, 0, 0, 1, 0, 0, 2, 1, 0, 1, 2, 0, 0, 1, 0, 5, 5, 5}) +
             Faces({{0, 1, 2, 3, 4}, {0, 5}, {1, 2, 5}, {0, 1, 3, 4}}) +
             PolygonTags("SURF", {{0, 0}, {1, 0}, {2, 1}, {3, 0}}) + Surface("A") + Surface("B"));
    Lwo lwo;
    ASSERT_TRUE(OpenObject(lwo, object));
    ScenePtr scene(new Scene);
    // The pentagon gives 3 triangles, the two-corner line none, the triangle 1 and the quad 2: 5
    // for A, 1 for B. Each triangle gets three vertices of its own, so 18 vertices and 6 faces.
    GeomPtr geom(lwo.Convert(0, scene.get(), unsigned(-1), 1, unsigned(-1), false, false));
    ASSERT_NE(geom, nullptr);
    // The new geometry comes back holding a single reference, which GeomPtr then owns.
    EXPECT_EQ(geom->GetRefCount(), 1u);
    ASSERT_EQ(geom->GetFragmentCount(), 2u);
    EXPECT_EQ(geom->GetVertexCount(), 18u);
    EXPECT_EQ(geom->GetFaceCount(), 6u);
    // 0x52 is D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE (0x2, 0x10, 0x40) with no texture sets,
    // since neither surface has an image map.
    EXPECT_EQ(geom->GetMesh()->GetFVF(), DWORD(0x52));
    EXPECT_FALSE(geom->GetMesh()->GetOptions() & D3DXMESH_32BIT);

    const GeomFragment* a = geom->GetFragment(0);
    EXPECT_EQ(a->PrimitiveType, D3DPT_TRIANGLELIST);
    // A's 5 triangles take vertices and indices 0 to 14; B starts at 15 for both, its indices
    // counting from that base.
    EXPECT_EQ(a->BaseVertexIndex, 0);
    EXPECT_EQ(a->MinVertexIndex, 0u);
    EXPECT_EQ(a->NumVertices, 15u);
    EXPECT_EQ(a->StartIndex, 0u);
    EXPECT_EQ(a->PrimitiveCount, 5u);
    const GeomFragment* b = geom->GetFragment(1);
    EXPECT_EQ(b->BaseVertexIndex, 15);
    EXPECT_EQ(b->NumVertices, 3u);
    EXPECT_EQ(b->StartIndex, 15u);
    EXPECT_EQ(b->PrimitiveCount, 1u);

    // Fans around the first corner: (0 1 2) (0 2 3) (0 3 4), then the quad (0 1 3) (0 3 4).
    const std::vector<Vertex> v = ReadVertices(geom.get(), 0);
    // Fans from the first corner, each triangle writing its three positions in order; the line
    // adds nothing and B's triangle comes last.
    const float expected[][3] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {0, 0, 0}, {2, 1, 0}, {1, 2, 0},
                                 {0, 0, 0}, {1, 2, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 2, 0},
                                 {0, 0, 0}, {1, 2, 0}, {0, 1, 0}, {1, 0, 0}, {2, 1, 0}, {5, 5, 5}};
    for (unsigned i = 0; i < 18; ++i) {
        EXPECT_EQ(v[i].position, D3DXVECTOR3(expected[i][0], expected[i][1], expected[i][2])) << i;
        // Without a colour map every vertex is white with full alpha.
        EXPECT_EQ(v[i].color, 0xFFFFFFFFu);
    }
    EXPECT_NEAR(std::fabs(v[0].normal.z), 1.0f, 1e-5f) << "the corner normal of a flat polygon";
    // Indices count from the fragment's first vertex.
    const std::vector<unsigned> indices = ReadIndices(geom.get());
    // Within A indices simply count 0 to 14; B's run 0 to 2 though its vertices sit at 15 to 17.
    for (unsigned i = 0; i < 15; ++i)
        EXPECT_EQ(indices[i], i);
    EXPECT_EQ(indices[15], 0u);
    EXPECT_EQ(indices[17], 2u);
    const BoundingBox* box = geom->GetBoundingBox();
    ASSERT_TRUE(box->IsValid());

    // Both surfaces got a generated shader named after the object and the surface.
    ASSERT_NE(scene->FindShader("ship.A"), nullptr);
    ASSERT_NE(scene->FindShader("ship.B"), nullptr);
    EXPECT_EQ(a->GetShader(), scene->FindShader("ship.A"));
    EXPECT_EQ(b->GetShader(), scene->FindShader("ship.B"));

    // Each fragment draws its own range.
    RenderContext context;
    // Identity view and projection suffice, since only the recorded draw calls are checked.
    D3DXMatrixIdentity(&context.view);
    D3DXMatrixIdentity(&context.projection);
    mDevice->BeginScene();
    geom->Render(context, nullptr);
    mDevice->EndScene();
    // 4 is D3DPT_TRIANGLELIST; then base vertex, minimum index, vertex count, start index and
    // primitive count, each matching the fragment's fields.
    EXPECT_GE(Find("DrawIndexedPrimitive(4, 0, 0, 15, 0, 5)"), 0);
    EXPECT_GE(Find("DrawIndexedPrimitive(4, 15, 0, 3, 15, 1)"), 0);
}

// Area of the converted triangles, each counted positive, and how many face away from the
// direction given.
struct TriangleCover {
    double area = 0;
    unsigned turned = 0;
};
// Walks the vertices three at a time; the cross of two edges has length twice the triangle's area
// and points along its normal for counter-clockwise corners, so a negative dot with facing counts
// a triangle wound the other way.
TriangleCover CoverOf(const std::vector<Vertex>& v, const D3DXVECTOR3& facing)
{
    TriangleCover c;
    for (size_t t = 0; t + 2 < v.size(); t += 3) {
        D3DXVECTOR3 n;
        const D3DXVECTOR3 e1 = v[t + 1].position - v[t].position, e2 = v[t + 2].position - v[t].position;
        D3DXVec3Cross(&n, &e1, &e2);
        c.area += 0.5 * std::sqrt(double(D3DXVec3Dot(&n, &n)));
        c.turned += D3DXVec3Dot(&n, &facing) < 0.0f ? 1 : 0;
    }
    return c;
}

// A concave polygon and one bridged around a hole become count - 2 triangles that cover the
// polygon and nothing else, wound as the polygon is; the quad beside them keeps its fan.
TEST_F(LwoTest, ConcaveAndBridgedPolygonsAreCutInsideTheirOutline)
{
    // An L of area 3 numbered from a corner that does not see all of it; a 4 x 4 square around a
    // 2 x 2 hole, bridged from (0, 0) to (1, 1); a unit quad.
    const std::string object =
        Form(Tags({"L", "Ring", "Quad"}) + Layer(0) +
             Points({2, 1, 0, 1, 1, 0, 1, 2, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0,  // 0 .. 5
                     4, 0, 0, 4, 4, 0, 0, 4, 0, 1, 1, 0, 1, 3, 0, 3, 3, 0, 3, 1, 0, // 6 .. 12
                     5, 0, 0, 6, 0, 0, 6, 1, 0, 5, 1, 0}) +                           // 13 .. 16
             Faces({{0, 1, 2, 3, 4, 5}, {4, 6, 7, 8, 4, 9, 10, 11, 12, 9}, {13, 14, 15, 16}}) +
             PolygonTags("SURF", {{0, 0}, {1, 1}, {2, 2}}) + Surface("L") + Surface("Ring") + Surface("Quad"));
    Lwo lwo;
    ASSERT_TRUE(OpenObject(lwo, object));
    ScenePtr scene(new Scene);
    // The L (6 corners) gives 4 triangles, the bridged ring (10 corners) 8 and the quad 2: corners
    // minus two each, 14 faces, 42 vertices.
    GeomPtr geom(lwo.Convert(0, scene.get(), unsigned(-1), 1, unsigned(-1), false, false));
    ASSERT_NE(geom, nullptr);
    ASSERT_EQ(geom->GetFragmentCount(), 3u);
    EXPECT_EQ(geom->GetFaceCount(), 4u + 8u + 2u);
    const std::vector<Vertex> all = ReadVertices(geom.get(), 0);
    ASSERT_EQ(all.size(), 14u * 3u);
    const struct {
        const char* surface;
        double area;
    } expected[] = {{"L", 3.0}, {"Ring", 12.0}, {"Quad", 1.0}};
    for (unsigned f = 0; f < 3; ++f) {
        SCOPED_TRACE(expected[f].surface);
        const GeomFragment* fragment = geom->GetFragment(f);
        // The fragment's own vertices, by base and count, so area is summed per surface.
        const std::vector<Vertex> v(all.begin() + fragment->BaseVertexIndex,
                                    all.begin() + fragment->BaseVertexIndex + fragment->NumVertices);
        // The corners run counter-clockwise seen from +z.
        const TriangleCover cover = CoverOf(v, D3DXVECTOR3(0, 0, 1));
        // Areas 3, 16 - 4 = 12 and 1: a triangle reaching outside the outline, covering the hole
        // or overlapping another would raise the sum.
        EXPECT_NEAR(cover.area, expected[f].area, 1e-5);
        EXPECT_EQ(cover.turned, 0u);
    }
    // The quad keeps its fan: (0 1 2) (0 2 3).
    const GeomFragment* quad = geom->GetFragment(2);
    // The quad's fan (0 1 2)(0 2 3) comes out unchanged, not recut.
    const float fan[][3] = {{5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 0, 0}, {6, 1, 0}, {5, 1, 0}};
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(all[size_t(quad->BaseVertexIndex) + i].position, D3DXVECTOR3(fan[i][0], fan[i][1], fan[i][2]));
}

// An object whose chunks read but do not fit together is refused with what does not fit and
// where: a FORM claiming more bytes than the file holds, a polygon naming a tag past the TAGS
// list.
TEST_F(LwoTest, ObjectsWhosePartsDoNotFitAreRefusedWithWhatAndWhere)
{
    // Chunks of a valid one-triangle object; each row adds its own PTAG and SURF, so only the
    // damage differs.
    const std::string chunks = Tags({"Only"}) + Layer(0) + Points({0, 0, 0, 1, 0, 0, 0, 1, 0}) + Faces({{0, 1, 2}});
    std::string longForm = Form(chunks + PolygonTags("SURF", {{0, 0}}) + Surface("Only"));
    // The size field counts bytes after the FORM's id and size, i.e. file size - 8; claiming 40
    // more points past the file's end.
    const unsigned claimed = unsigned(longForm.size() - 8 + 40);
    // Bytes 4 to 7 are the FORM's big-endian size, replaced by U4 of the inflated count.
    longForm.replace(4, 4, U4(claimed));
    const struct {
        const char* name;
        std::string bytes, reason;
    } rows[] = {
        {"FORM past the file", longForm,
         "it is damaged: its FORM header gives " + std::to_string(claimed) +
             " bytes after the FORM's id and size, but the file holds " + std::to_string(longForm.size() - 8) +
             " (its last chunk ends at byte " + std::to_string(longForm.size()) + ")"},
        {"tag past the TAGS list", Form(chunks + PolygonTags("SURF", {{0, 3}}) + Surface("Only")),
         "it is damaged: polygon 0 of layer 0 names surface tag 3, but the TAGS list holds 1 name"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Lwo lwo;
        // Open must fail and GetFailure must give the exact sentence, its byte counts worked out
        // from the file just built.
        EXPECT_FALSE(OpenObject(lwo, row.bytes));
        EXPECT_EQ(lwo.GetFailure(), row.reason);
    }
}

// A U (area 7) whose two reflex corners at the notch's floor are doubled, by a second point at
// the same place or by the same point named twice: its triangles leave the notch open.
TEST_F(LwoTest, DoubledPointsAtReflexCornersKeepTheNotch)
{
    // Points 0 .. 7 run round the U counter-clockwise seen from +z; 8 and 9 repeat 4 and 5.
    const std::string points = Points({0, 0, 0, 3, 0, 0, 3, 3, 0, 2, 3, 0, 2, 1, 0, 1, 1, 0, 1, 3, 0, 0, 3, 0, //
                                       2, 1, 0, 1, 1, 0});
    // U area: the 3 x 3 square less the 1 x 2 notch, 9 - 2 = 7. Both rows have 10 corners, so 8
    // triangles and 24 vertices.
    const struct {
        const char* name;
        std::string faces;
    } rows[] = {
        {"by point", Faces({{0, 1, 2, 3, 4, 8, 5, 9, 6, 7}})},
        {"by index", Faces({{0, 1, 2, 3, 4, 4, 5, 5, 6, 7}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string object =
            Form(Tags({"U"}) + Layer(0) + points + row.faces + PolygonTags("SURF", {{0, 0}}) + Surface("U"));
        Lwo lwo;
        ASSERT_TRUE(OpenObject(lwo, object));
        ScenePtr scene(new Scene);
        GeomPtr geom(lwo.Convert(0, scene.get(), unsigned(-1), 1, unsigned(-1), false, false));
        ASSERT_NE(geom, nullptr);
        const std::vector<Vertex> v = ReadVertices(geom.get(), 0);
        ASSERT_EQ(v.size(), 8u * 3u);
        const TriangleCover cover = CoverOf(v, D3DXVECTOR3(0, 0, 1));
        EXPECT_NEAR(cover.area, 7.0, 1e-5);
        EXPECT_EQ(cover.turned, 0u);
        // Nothing inside the notch (1 < x < 2, 1 < y < 3): no triangle holds its centre.
        for (size_t t = 0; t + 2 < v.size(); t += 3) {
            // Twice the signed area of (a, b, point): positive when the point lies left of the
            // line from a to b.
            auto side = [](const D3DXVECTOR3& a, const D3DXVECTOR3& b, float x, float y) {
                return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
            };
            const D3DXVECTOR3 &a = v[t].position, &b = v[t + 1].position, &c = v[t + 2].position;
            // Left of all three edges means strictly inside a counter-clockwise triangle; (1.5, 2)
            // is the notch's centre.
            const bool holds = side(a, b, 1.5f, 2.0f) > 0 && side(b, c, 1.5f, 2.0f) > 0 && side(c, a, 1.5f, 2.0f) > 0;
            EXPECT_FALSE(holds) << "triangle " << t / 3;
        }
    }
}

// The package's concave polygon (66 corners in the plane x = -1.146): its triangles cover its
// area, where the fan covered more.
TEST_F(LwoTest, PackageConcavePolygonIsCoveredOnce)
{
    // Absolute path where the assimp test models package installs; the test skips when the file is
    // absent.
    const fs::path file = "/usr/share/assimp/models/LWO/LWO2/concave_polygon.lwo";
    if (!fs::exists(file))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    Lwo lwo;
    ASSERT_TRUE(lwo.Open(file.c_str()));
    const st_lwLayerData* layer = lwo.GetObject()->layers;
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->polygons.count, 1);
    const st_lwFaceData& face = layer->polygons.faces[0];
    // Newell's method: these terms summed over the corners give a normal whose length is twice the
    // area of a planar polygon, concave or not.
    D3DXVECTOR3 newell(0, 0, 0);
    for (int i = 0; i < face.cornerCount; ++i) {
        const float* a = layer->points.points[face.corners[i].point].position;
        const float* b = layer->points.points[face.corners[(i + 1) % face.cornerCount].point].position;
        newell = newell + D3DXVECTOR3((a[1] - b[1]) * (a[2] + b[2]), (a[2] - b[2]) * (a[0] + b[0]),
                                      (a[0] - b[0]) * (a[1] + b[1]));
    }
    const double area = 0.5 * std::sqrt(double(D3DXVec3Dot(&newell, &newell)));
    ScenePtr scene(new Scene);
    GeomPtr geom(lwo.Convert(unsigned(layer->number), scene.get(), unsigned(-1), 1, unsigned(-1), false, false));
    ASSERT_NE(geom, nullptr);
    const std::vector<Vertex> v = ReadVertices(geom.get(), 0);
    // k corners give k - 2 triangles, three vertices each.
    ASSERT_EQ(v.size(), size_t(face.cornerCount - 2) * 3);
    // The Newell normal follows the polygon's own winding, so no triangle may face against it.
    const TriangleCover cover = CoverOf(v, newell);
    EXPECT_NEAR(cover.area, area, area * 1e-4);
    EXPECT_EQ(cover.turned, 0u);
}

TEST_F(LwoTest, SurfaceOfOnlyShortPolygonsStillGetsAFragment)
{
    // No LAYR and no SURF chunks; the polygons name tags 'Line' and 'Face' only.
    const std::string object = Form(Tags({"Line", "Face"}) + Square + Faces({{0, 1}, {0, 1, 2}}) +
                                    PolygonTags("SURF", {{0, 0}, {1, 1}}));
    Lwo lwo;
    ASSERT_TRUE(OpenObject(lwo, object));
    ScenePtr scene(new Scene);
    GeomPtr geom(lwo.Convert(0, scene.get(), 0, 0, 0, false, false));
    ASSERT_NE(geom, nullptr);
    ASSERT_EQ(geom->GetFragmentCount(), 2u);
    // The line's surface keeps a fragment with no triangles, and since it adds no vertices the
    // triangle's fragment starts at vertex 0.
    EXPECT_EQ(geom->GetFragment(0)->PrimitiveCount, 0u);
    EXPECT_EQ(geom->GetFragment(1)->PrimitiveCount, 1u);
    EXPECT_EQ(geom->GetFragment(1)->BaseVertexIndex, 0);
}

TEST_F(LwoTest, LayerSelectionAndFailures)
{
    // Layer 0 holds one triangle of the square, layer 3 the whole quad; both use tag S.
    const std::string object = Form(Tags({"S"}) + Layer(0) + Square + Faces({{0, 1, 2}}) + PolygonTags("SURF", {{0, 0}}) +
                                    Layer(3) + Square + Faces({{0, 1, 2, 3}}) + PolygonTags("SURF", {{0, 0}}));
    Lwo lwo;
    ScenePtr scene(new Scene);
    // Before any Open there is no object to read, so Convert returns null.
    EXPECT_EQ(lwo.Convert(0, scene.get(), 0, 0, 0, false, false), nullptr) << "nothing loaded";
    EXPECT_FALSE(lwo.Open(mFolder.File("missing.lwo").c_str()));
    EXPECT_FALSE(lwo.Open(nullptr));
    // A FORM of type LWOB is refused, and no object is left loaded afterwards.
    EXPECT_FALSE(lwo.Open(mFolder.Write("bad.lwo", Form(Square, "LWOB")).c_str()));
    EXPECT_EQ(lwo.GetObject(), nullptr);
    ASSERT_TRUE(OpenObject(lwo, object));
    EXPECT_EQ(lwo.Convert(0, nullptr, 0, 0, 0, false, false), nullptr) << "no scene";
    // Convert takes the LAYR number, not a position in the list; there is no layer 1.
    EXPECT_EQ(lwo.Convert(1, scene.get(), 0, 0, 0, false, false), nullptr) << "no layer 1";

    GeomPtr first(lwo.Convert(0, scene.get(), 0, 0, 0, false, false));
    GeomPtr second(lwo.Convert(3, scene.get(), 0, 0, 0, false, false));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->GetFaceCount(), 1u);
    // Layer 3's quad gives 2 triangles, and the geometry keeps 3 as its layer index.
    EXPECT_EQ(second->GetFaceCount(), 2u);
    EXPECT_EQ(second->GetLayerIndex(), 3u);
    EXPECT_NE(first.get(), second.get()) << "each conversion builds a new geometry";
    EXPECT_EQ(scene->GetShaderCount(), 1u) << "the second conversion shares the surface's shader";

    // Buffers the device cannot make: no geometry, nothing left behind.
    Platform::GpuFailResourceCreation(1);
    // With resource creation made to fail, Convert returns null; once faults are cleared the same
    // call succeeds, so the failure left the object usable.
    EXPECT_EQ(lwo.Convert(0, scene.get(), 0, 0, 0, false, false), nullptr) << "no vertex buffer";
    Platform::GpuClearFaults();
    GeomPtr again(lwo.Convert(0, scene.get(), 0, 0, 0, false, false));
    EXPECT_NE(again, nullptr);
}

TEST_F(LwoTest, ShadersAreSharedByObjectAndSurfaceName)
{
    const std::string object =
        Form(Tags({"Hull"}) + Square + Faces({{0, 1, 2}}) + PolygonTags("SURF", {{0, 0}}) + Surface("Hull"));
    Lwo one, two, other;
    ASSERT_TRUE(OpenObject(one, object, "a/ship.lwo"));
    // 'ship.lwo' and 'SHIP.lwo' in different folders give ship.Hull and SHIP.Hull, which the scene
    // finds as one; the folder plays no part in the name.
    ASSERT_TRUE(OpenObject(two, object, "b/SHIP.lwo"));
    ASSERT_TRUE(OpenObject(other, object, "a/boat.lwo"));
    ScenePtr scene(new Scene);
    GeomPtr g1(one.Convert(0, scene.get(), 0, 0, 0, false, false));
    ASSERT_NE(g1, nullptr);
    ASSERT_EQ(scene->GetShaderCount(), 1u);
    Shader* shared = scene->GetShader(0);
    EXPECT_STREQ(shared->GetName(), "ship.Hull");
    GeomPtr g2(two.Convert(0, scene.get(), 0, 0, 0, false, false));
    ASSERT_NE(g2, nullptr);
    EXPECT_EQ(scene->GetShaderCount(), 1u) << "names compare ignoring case, as the scene finds them";
    EXPECT_EQ(g2->GetFragment(0)->GetShader(), shared);
    GeomPtr g3(other.Convert(0, scene.get(), 0, 0, 0, false, false));
    EXPECT_EQ(scene->GetShaderCount(), 2u);
    EXPECT_EQ(g3->GetFragment(0)->GetShader(), scene->FindShader("boat.Hull"));
}

TEST_F(LwoTest, EverySurfaceGetsAShaderAndTheMaterialFollowsTheSurface)
{
    // COLR (1, 0.5, 0.25), LUMI 0.5, DIFF 0.8, SPEC 0.2, GLOS 0.5 and REFL 0.3, each a value
    // followed by envelope index 0.
    const std::string surf = Surface("Paint", Sub("COLR", F4s(1, 0.5f, 0.25f) + VX(0)) + Sub("LUMI", F4(0.5f) + VX(0)) +
                                                  Sub("DIFF", F4(0.8f) + VX(0)) + Sub("SPEC", F4(0.2f) + VX(0)) +
                                                  Sub("GLOS", F4(0.5f) + VX(0)) + Sub("REFL", F4(0.3f) + VX(0)));
    const std::string object = Form(Tags({"Paint", "Unused"}) + Square + Faces({{0, 1, 2}}) +
                                    PolygonTags("SURF", {{0, 0}}) + surf + Surface("Unused"));
    Lwo lwo;
    ASSERT_TRUE(OpenObject(lwo, object));
    ScenePtr scene(new Scene);
    GeomPtr geom(lwo.Convert(0, scene.get(), 0, 0, 0, false, false));
    ASSERT_NE(geom, nullptr);
    EXPECT_EQ(geom->GetFragmentCount(), 1u);
    EXPECT_NE(scene->FindShader("ship.Unused"), nullptr) << "surfaces the layer does not use are converted too";
    Shader* shader = scene->FindShader("ship.Paint");
    ASSERT_NE(shader, nullptr);
    // REFL 0.3 makes the surface reflective, which selects the reflective pass.
    EXPECT_EQ(shader->GetRenderPass(), RenderPass_Reflective);
    EXPECT_FLOAT_EQ(shader->GetReflection()->value, 0.3f);
    Material* m = shader->GetMaterial();
    const D3DXCOLOR ambient = m->GetAmbient()->value, diffuse = m->GetDiffuse()->value,
                    specular = m->GetSpecular()->value;
    // Ambient is colour times luminosity with luminosity as alpha: red 1 × 0.5, green 0.5 × 0.5 =
    // 0.25, alpha 0.5.
    EXPECT_FLOAT_EQ(ambient.r, 0.5f);
    EXPECT_FLOAT_EQ(ambient.g, 0.25f);
    EXPECT_FLOAT_EQ(ambient.a, 0.5f);
    // Diffuse scales by 0.8: red 0.8, blue 0.25 × 0.8 = 0.2, alpha 0.8.
    EXPECT_FLOAT_EQ(diffuse.r, 0.8f);
    EXPECT_FLOAT_EQ(diffuse.b, 0.2f);
    EXPECT_FLOAT_EQ(diffuse.a, 0.8f);
    // Specular scales by 0.2: green 0.5 × 0.2 = 0.1, alpha 0.2; glossiness 0.5 comes out as power
    // 8.
    EXPECT_FLOAT_EQ(specular.g, 0.1f);
    EXPECT_FLOAT_EQ(specular.a, 0.2f);
    EXPECT_FLOAT_EQ(m->GetSpecularPower()->value, 8.0f);
}

TEST_F(LwoTest, ShaderFileBesideTheObjectIsUsedAndAMissingOneIsLogged)
{
    const std::string object = Form(Tags({"Hull", "Deck"}) + Square + Faces({{0, 1, 2}, {0, 2, 3}}) +
                                    PolygonTags("SURF", {{0, 0}, {1, 1}}));
    // A minimal effect: transparent pass and no culling, plainly unlike what the generator writes
    // for an opaque surface.
    const std::string effect = "string RENDERPASS=\"transparent\";\ntechnique T { pass P { CullMode=None; } }\n";
    // Object stem, surface name and .shader, in the object's own folder, where the converter
    // looks.
    mFolder.Write("objects/ship.Hull.shader", effect);
    Lwo lwo;
    ASSERT_TRUE(OpenObject(lwo, object));
    const std::string logFile = mFolder.File("log.txt");
    ASSERT_TRUE(Core::Log::Create(logFile.c_str()));
    ScenePtr scene(new Scene);
    GeomPtr geom(lwo.Convert(0, scene.get(), 0, 0, 0, false, false));
    Core::Log::Close();
    ASSERT_NE(geom, nullptr);
    Shader* hull = scene->FindShader("ship.Hull");
    ASSERT_NE(hull, nullptr);
    EXPECT_EQ(hull->GetRenderPass(), RenderPass_Transparent) << "the file's effect, not a generated one";
    ASSERT_NE(scene->FindShader("ship.Deck"), nullptr);
    // Deck has no file, so it gets a generated text, solid for an opaque surface.
    EXPECT_EQ(scene->FindShader("ship.Deck")->GetRenderPass(), RenderPass_Solid);
    const std::string log = ReadAll(logFile);
    const std::string folder = mFolder.File("objects/");
    // Both outcomes are logged with the full path of the file tried.
    EXPECT_NE(log.find("Shader '" + folder + "ship.Hull.shader' loaded..."), std::string::npos) << log;
    EXPECT_NE(log.find("Unable to load shader '" + folder + "ship.Deck.shader'"), std::string::npos) << log;
}

TEST_F(LwoTest, DefaultShaderReplacesEverySurface)
{
    const std::string object = Form(Tags({"A", "B"}) + Square + Faces({{0, 1, 2}, {0, 2, 3}}) +
                                    PolygonTags("SURF", {{0, 0}, {1, 1}}));
    Lwo lwo;
    ASSERT_TRUE(OpenObject(lwo, object));
    ShaderPtr common(new Shader);
    // The default shader is borrowed: the scene gets none of its own, and the fragments'
    // references go when the geometry does.
    lwo.SetDefaultShader(common.get());
    ScenePtr scene(new Scene);
    GeomPtr geom(lwo.Convert(0, scene.get(), unsigned(-1), 1, unsigned(-1), false, true));
    ASSERT_NE(geom, nullptr);
    EXPECT_EQ(scene->GetShaderCount(), 0u);
    ASSERT_EQ(geom->GetFragmentCount(), 2u);
    EXPECT_EQ(geom->GetFragment(0)->GetShader(), common.get());
    EXPECT_EQ(geom->GetFragment(1)->GetShader(), common.get());
    geom.reset();
    // Only common's own reference remains after the geometry is released.
    EXPECT_EQ(common->GetRefCount(), 1u) << "the fragments let their references go";

    lwo.SetDefaultShader(nullptr);
    // With the default cleared and the last argument false, both surfaces get generated shaders
    // added to the scene.
    geom.reset(lwo.Convert(0, scene.get(), 0, 0, 0, false, false));
    ASSERT_NE(geom, nullptr);
    EXPECT_EQ(scene->GetShaderCount(), 2u);
}

TEST_F(LwoTest, VertexMapsOverTwoSurfaces)
{
    // Points 0-2 on surface A's triangle, 3-5 on B's. The morph covers points 1 and 4, the
    // spot map point 5, the weight map points 0 and 3.
    const std::string object =
        Form(Tags({"A", "B"}) + Points({0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0, 2, 1, 0}) +
             Faces({{0, 1, 2}, {3, 4, 5}}) + PolygonTags("SURF", {{0, 0}, {1, 1}}) +
             VertexMap("MORF", 3, "Smile", {{1, {0, 0, 2}}, {4, {0.5f, 0, 0}}}) +
             VertexMap("SPOT", 3, "Open", {{5, {9, 9, 9}}}) + VertexMap("WGHT", 1, "Arm", {{0, {0.25f}}, {3, {0.75f}}}) +
             VertexMap("RGB ", 3, "Paint", {{2, {1, 0.5f, 0}}}) + VertexMap("RGBA", 4, "Glass", {{4, {0, 0, 1, 0.5f}}}) +
             VertexMap("PICK", 0, "Selection", {{0, {}}}) +
             VertexMap("TXUV", 2, "UV", {{0, {0.5f, 0.5f}}}, true));
    Lwo lwo;
    ASSERT_TRUE(OpenObject(lwo, object));
    ScenePtr scene(new Scene);
    GeomPtr geom(lwo.Convert(0, scene.get(), 0, 0, 0, false, false));
    ASSERT_NE(geom, nullptr);

    MorphMap* morphs = geom->GetMorphMap();
    ASSERT_NE(morphs, nullptr);
    EXPECT_EQ(morphs->GetGeometry(), geom.get());
    // MORF and SPOT both become displacement maps, 'Smile' and 'Open'; WGHT goes to the weight
    // list, while RGB, RGBA, PICK and the TXUV VMAD add no morph.
    ASSERT_EQ(morphs->GetMapCount(), 2u);
    VertexDisplacementMap* smile = morphs->FindMap("Smile");
    ASSERT_NE(smile, nullptr);
    ASSERT_EQ(smile->GetNumVertices(), 2u);
    // Capacity is trimmed to the two entries.
    EXPECT_EQ(smile->GetCapacity(), 2u) << "optimised";
    EXPECT_EQ(smile->GetVertex(0)->Index, 1u);
    // MORF values are offsets added to the point: (1, 0, 0) + (0, 0, 2) = (1, 0, 2), and (3, 0, 0)
    // + (0.5, 0, 0) for point 4.
    EXPECT_EQ(smile->GetVertex(0)->Position, D3DXVECTOR3(1, 0, 2));
    EXPECT_EQ(smile->GetVertex(1)->Index, 4u) << "surface B's own vertex";
    EXPECT_EQ(smile->GetVertex(1)->Position, D3DXVECTOR3(3.5f, 0, 0));
    EXPECT_NEAR(std::fabs(smile->GetVertex(0)->Normal.z), 1.0f, 1e-5f) << "normal (0 0 1) scaled by (0 0 2), normalised";
    EXPECT_EQ(smile->GetVertex(1)->Normal, D3DXVECTOR3(0, 0, 0)) << "nothing left to normalise";
    VertexDisplacementMap* open = morphs->FindMap("Open");
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(open->GetNumVertices(), 1u);
    EXPECT_EQ(open->GetVertex(0)->Index, 5u);
    EXPECT_EQ(open->GetVertex(0)->Position, D3DXVECTOR3(9, 9, 9)) << "spot maps hold absolute positions";

    WeightMapList* weights = geom->GetWeightMapList();
    ASSERT_NE(weights, nullptr);
    ASSERT_EQ(weights->GetMapCount(), 1u);
    WeightMap* arm = weights->FindMap("Arm");
    ASSERT_NE(arm, nullptr);
    ASSERT_EQ(arm->GetNumVertices(), 2u);
    EXPECT_EQ(arm->GetVertex(0)->Index, 0u);
    EXPECT_FLOAT_EQ(arm->GetVertex(0)->Weight, 0.25f);
    EXPECT_EQ(arm->GetVertex(1)->Index, 3u);
    EXPECT_FLOAT_EQ(arm->GetVertex(1)->Weight, 0.75f);

    const std::vector<Vertex> v = ReadVertices(geom.get(), 0);
    // Each triangle's points are in order, so vertex k is point k. Colours pack as ARGB bytes: RGB
    // (1, 0.5, 0) gives alpha FF, red FF, green 0x80, blue 00; RGBA (0, 0, 1, 0.5) gives alpha
    // 0x80 and blue FF.
    EXPECT_EQ(v[2].color, 0xFFFF8000u);
    EXPECT_EQ(v[4].color, 0x800000FFu);
    EXPECT_EQ(v[0].color, 0xFFFFFFFFu);
}

// A surface's VCOL names the colour map it shows: the other colour maps leave its vertices
// alone, an "RGB " VCOL takes no alpha from an "RGBA" map, and a point the map has no entry for
// carries the surface's colour (COLR 0.2, 0.4, 0.6). Without VCOL every colour map applies, the
// last one a point has an entry in wins, and a point none reaches is white.
TEST_F(LwoTest, SurfaceShowsTheColourMapItsVcolNames)
{
    struct Case {
        const char* name;
        std::string vcol;
        uint32_t colors[3];
    };
    // A surface with COLR (0.2, 0.4, 0.6) and a VCOL of intensity 1, envelope 0, then the map's
    // type and name.
    auto vcol = [](const char* type, const char* map) {
        return Sub("COLR", F4s(0.2f, 0.4f, 0.6f) + VX(0)) + Sub("VCOL", F4(1) + VX(0) + Id(type) + S0(map));
    };
    // The surface colour as a vertex colour: 0.2, 0.4 and 0.6 × 255 round to 51, 102 and 153, i.e.
    // 0x33, 0x66, 0x99, with full alpha.
    const uint32_t surface = 0xFF336699u;
    // 'Used' gives point 0 (1, 0, 0, 0.5) as 0x80FF0000 and point 2 (0, 0, 1, 0.25) as 0x400000FF,
    // 63.75 rounding to 64; point 1, with no entry, shows the surface. Without VCOL, 'Unused'
    // comes later in the file and wins at points 0 and 1.
    const Case cases[] = {
        {"RGBA map named", vcol("RGBA", "Used"), {0x80FF0000u, surface, 0x400000FFu}},
        {"RGB over an RGBA map", vcol("RGB ", "Used"), {0xFFFF0000u, surface, 0xFF0000FFu}},
        {"name in other case", vcol("RGBA", "used"), {0x80FF0000u, surface, 0x400000FFu}},
        {"map that does not exist", vcol("RGBA", "Missing"), {surface, surface, surface}},
        {"no VCOL", "", {0xFF00FF00u, 0xFF0000FFu, 0x400000FFu}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string object =
            Form(Tags({"A"}) + Points({0, 0, 0, 1, 0, 0, 0, 1, 0}) + Faces({{0, 1, 2}}) +
                 PolygonTags("SURF", {{0, 0}}) +
                 VertexMap("RGBA", 4, "Used", {{0, {1, 0, 0, 0.5f}}, {2, {0, 0, 1, 0.25f}}}) +
                 VertexMap("RGB ", 3, "Unused", {{0, {0, 1, 0}}, {1, {0, 0, 1}}}) + Surface("A", c.vcol));
        Lwo lwo;
        ASSERT_TRUE(OpenObject(lwo, object));
        ScenePtr scene(new Scene);
        GeomPtr geom(lwo.Convert(0, scene.get(), 0, 0, 0, false, false));
        ASSERT_NE(geom, nullptr);
        const std::vector<Vertex> v = ReadVertices(geom.get(), 0);
        ASSERT_EQ(v.size(), 3u);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(v[k].color, c.colors[k]) << "vertex " << k;
    }
}

// Maps grow with their records: every vertex of a larger object lands, in vertex order.
TEST_F(LwoTest, VertexMapsHoldEveryVertexOfALargerObject)
{
    // 150 points, one morph and one weight entry each, so both maps must take 150 entries in point
    // order.
    const unsigned triangles = 50;
    // Chunks are built by hand so the loop can append entries; each map body starts with type,
    // dimension and name, as VertexMap writes them.
    std::string points, polygons = Id("FACE"), tags = Id("SURF"), morph = Id("MORF") + U2(3) + S0("Grow"),
                        weight = Id("WGHT") + U2(1) + S0("All");
    for (unsigned i = 0; i < triangles * 3; ++i) {
        points += F4s(float(i), float(i % 3), 0);
        morph += VX(i) + F4s(0, 0, float(i));
        weight += VX(i) + F4(float(i) / 1000.0f);
    }
    for (unsigned i = 0; i < triangles; ++i) {
        polygons += U2(3) + VX(3 * i) + VX(3 * i + 1) + VX(3 * i + 2);
        tags += VX(i) + VX(0);
    }
    // Without a LAYR chunk Convert still finds layer 0, as in the other tests.
    const std::string object = Form(Tags({"A"}) + Chunk("PNTS", points) + Chunk("POLS", polygons) + Chunk("PTAG", tags) +
                                    Chunk("VMAP", morph) + Chunk("VMAP", weight));
    Lwo lwo;
    ASSERT_TRUE(OpenObject(lwo, object));
    ScenePtr scene(new Scene);
    GeomPtr geom(lwo.Convert(0, scene.get(), 0, 0, 0, false, false));
    ASSERT_NE(geom, nullptr);
    ASSERT_NE(geom->GetMorphMap(), nullptr);
    VertexDisplacementMap* grow = geom->GetMorphMap()->FindMap("Grow");
    ASSERT_NE(grow, nullptr);
    ASSERT_EQ(grow->GetNumVertices(), triangles * 3);
    // Capacity equals the count, as with the trimmed maps above.
    EXPECT_EQ(grow->GetCapacity(), triangles * 3);
    WeightMap* all = geom->FindWeightMap("All");
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->GetNumVertices(), triangles * 3);
    for (unsigned i = 0; i < triangles * 3; ++i) {
        EXPECT_EQ(grow->GetVertex(i)->Index, i);
        EXPECT_EQ(grow->GetVertex(i)->Position.z, float(i));
        EXPECT_EQ(all->GetVertex(i)->Index, i);
    }
}

TEST_F(LwoTest, ObjectWithoutVertexMapsHasNoDeformers)
{
    const std::string object = Form(Tags({"A"}) + Square + Faces({{0, 1, 2}}) + PolygonTags("SURF", {{0, 0}}));
    Lwo lwo;
    ASSERT_TRUE(OpenObject(lwo, object));
    ScenePtr scene(new Scene);
    GeomPtr geom(lwo.Convert(0, scene.get(), 0, 0, 0, false, false));
    ASSERT_NE(geom, nullptr);
    EXPECT_EQ(geom->GetMorphMap(), nullptr);
    EXPECT_EQ(geom->GetWeightMapList(), nullptr);
}

TEST_F(LwoTest, TextureCoordinatesOfTheRichestSurfaceAndTxuvMaps)
{
    // Surface A: colour map projected planar, luminosity map from UV map "uv"; B: no maps.
    ImageMap colour;
    // Planar z for the colour map; glow takes a TXUV map named 'UV', matching the chunk's 'uv'
    // only without regard to case.
    colour.projection = 0;
    colour.axis = 2;
    ImageMap glow;
    glow.channel = "LUMI";
    glow.vmap = "UV";
    // A's stages are COLR 0 and LUMI 1; B has none, yet every vertex carries two sets because all
    // share one format.
    const std::string object =
        Form(Tags({"A", "B"}) + StillClip(1, "tex.tga") + Square + Faces({{0, 1, 2}, {0, 2, 3}}) +
             PolygonTags("SURF", {{0, 0}, {1, 1}}) + VertexMap("TXUV", 2, "uv", {{1, {0.25f, 0.125f}}}) +
             Surface("A", colour.Block() + glow.Block()) + Surface("B"));
    Lwo lwo;
    ASSERT_TRUE(OpenObject(lwo, object));
    ScenePtr scene(new Scene);
    GeomPtr geom(lwo.Convert(0, scene.get(), 0, 0, 0, false, false));
    ASSERT_NE(geom, nullptr);
    // 0x252 is the 0x52 base format plus 2 << 8, two texture sets.
    EXPECT_EQ(geom->GetMesh()->GetFVF(), DWORD(0x252)) << "two coordinate sets for every vertex";
    const std::vector<Vertex> v = ReadVertices(geom.get(), 2);
    // Vertex 1 is point 1 = (1, 0, 0): planar z gives u = 1 - 1.5, v = 0.5.
    EXPECT_FLOAT_EQ(v[1].uv[0].first, -0.5f);
    EXPECT_FLOAT_EQ(v[1].uv[0].second, 0.5f);
    EXPECT_FLOAT_EQ(v[1].uv[1].first, 0.25f) << "the map's u";
    EXPECT_FLOAT_EQ(v[1].uv[1].second, 0.875f) << "1 - the map's v";
    // Point 0 has no entry in the UV map: it keeps its front projection from the normal.
    EXPECT_FLOAT_EQ(v[0].uv[1].first, 0.5f);
    EXPECT_FLOAT_EQ(v[0].uv[1].second, 0.5f);
    // B has no stages: its coordinates stay zero.
    EXPECT_EQ(v[3].uv[0].first, 0.0f);
    // Vertices 3 to 5 are B's triangle (0, 2, 3), converted after A's.
    EXPECT_EQ(v[5].uv[1].second, 0.0f);
}

// An image sequence has no file name of its own: its stage stays empty, with a log line
// naming the clip and the object.
TEST_F(LwoTest, AnImageSequenceClipIsNotReadAndSaysSo)
{
    ImageMap colour;
    // The block names clip 4, an ISEQ with a prefix and suffix rather than a still file.
    colour.clip = 4;
    const std::string sequence =
        Chunk("CLIP", U4(4) + Sub("ISEQ", U1(3) + U1(0) + U2(0) + U2(0) + U2(1) + U2(10) + S0("frame") + S0(".tga")));
    const std::string object = Form(Tags({"A"}) + sequence + Square + Faces({{0, 1, 2}}) +
                                    PolygonTags("SURF", {{0, 0}}) + Surface("A", colour.Block()));
    // A file a sequence frame could resolve to lies beside the object, so any load would change
    // the texture count.
    mFolder.Write("objects/frame001.tga", TinyTga());
    Lwo lwo;
    ASSERT_TRUE(OpenObject(lwo, object));
    const unsigned before = Core::TextureManager::GetTextureCount();
    const std::string logFile = mFolder.File("log.txt");
    ASSERT_TRUE(Core::Log::Create(logFile.c_str()));
    ScenePtr scene(new Scene);
    GeomPtr geom(lwo.Convert(0, scene.get(), 0, 0, 0, true, false));
    Core::Log::Close();
    ASSERT_NE(geom, nullptr);
    // No texture was added.
    EXPECT_EQ(Core::TextureManager::GetTextureCount(), before);
    const std::string log = ReadAll(logFile);
    EXPECT_NE(log.find("Image sequence clip 4 of '" + mFolder.File("objects/ship.lwo") + "' is not read"), std::string::npos)
        << log;
}

TEST_F(LwoTest, TexturesFromTheClipPathOrBesideTheObject)
{
    ImageMap colour;
    colour.clip = 1;
    ImageMap bump;
    bump.channel = "BUMP";
    bump.clip = 2;
    ImageMap glow;
    glow.channel = "LUMI";
    glow.clip = 3; // a clip with an empty name
    ImageMap tran;
    tran.channel = "TRAN";
    tran.clip = 9; // no such clip
    // Clip 1 names an absolute Windows path that does not exist, clip 2 a bare name; both files
    // are written beside the object.
    const std::string object = Form(Tags({"A"}) + StillClip(1, "C:\\art\\wood.tga") + StillClip(2, "bumps.tga") +
                                    StillClip(3, "") + Square + Faces({{0, 1, 2}}) + PolygonTags("SURF", {{0, 0}}) +
                                    Surface("A", colour.Block() + bump.Block() + glow.Block() + tran.Block()));
    mFolder.Write("objects/wood.tga", TinyTga());
    mFolder.Write("objects/bumps.tga", TinyTga());
    Lwo lwo;
    ASSERT_TRUE(OpenObject(lwo, object));
    // The manager's counts are global, so checks compare against the counts before the conversion.
    const unsigned before = Core::TextureManager::GetTextureCount();
    const unsigned normalsBefore = Core::TextureManager::GetNormalTextureCount();
    const std::string logFile = mFolder.File("log.txt");
    ASSERT_TRUE(Core::Log::Create(logFile.c_str()));
    ScenePtr scene(new Scene);
    GeomPtr geom(lwo.Convert(0, scene.get(), 0, 0, 0, true, false));
    Core::Log::Close();
    ASSERT_NE(geom, nullptr);
    EXPECT_NE(Core::TextureManager::FindTexture(mFolder.File("objects/wood.tga").c_str()), nullptr)
        << "found beside the object under its own name";
    EXPECT_NE(Core::TextureManager::FindNormalTexture(mFolder.File("objects/bumps.tga").c_str()), nullptr);
    // The colour image goes to the plain list and the bump image to the normal list; only wood and
    // bumps load, one each.
    EXPECT_EQ(Core::TextureManager::GetTextureCount(), before + 1);
    EXPECT_EQ(Core::TextureManager::GetNormalTextureCount(), normalsBefore + 1);
    // The empty clip name and the missing clip make no attempt at all.
    const std::string log = ReadAll(logFile);
    EXPECT_EQ(log.find("Unable to load texture ''"), std::string::npos) << log;
    // The given path is tried first and logged as failing; the bare file name beside the object is
    // then found.
    EXPECT_NE(log.find("Unable to load texture 'C:\\art\\wood.tga'"), std::string::npos) << log;

    // Stages: TRAN 0 (no clip), COLR 1, BUMP 2, LUMI 3 (empty name); the pass binds each texture
    // to its own stage.
    Shader* shader = scene->FindShader("ship.A");
    ASSERT_NE(shader, nullptr);
    // The generated effect is begun directly to read which texture each stage received.
    ID3DXEffect* effect = shader->GetEffect();
    UINT passes = 0;
    ASSERT_TRUE(SUCCEEDED(effect->Begin(&passes, D3DXFX_DONOTSAVESTATE)));
    ASSERT_TRUE(SUCCEEDED(effect->BeginPass(0)));
    IDirect3DBaseTexture9* bound[4] = {};
    // GetTexture adds a reference to each texture it returns; these are released at the end.
    for (DWORD stage = 0; stage < 4; ++stage)
        mDevice->GetTexture(stage, &bound[stage]);
    effect->EndPass();
    effect->End();
    // Stages without a loaded texture stay unbound: TRAN names no existing clip and LUMI an empty
    // name.
    EXPECT_EQ(bound[0], nullptr);
    EXPECT_EQ(bound[1], Core::TextureManager::FindTexture(mFolder.File("objects/wood.tga").c_str()));
    EXPECT_EQ(bound[2], Core::TextureManager::FindNormalTexture(mFolder.File("objects/bumps.tga").c_str()));
    EXPECT_EQ(bound[3], nullptr);
    for (IDirect3DBaseTexture9* texture : bound)
        if (texture)
            texture->Release();
}

// Above 65,535 vertices the indices are 32-bit and run on past 65,535 within the fragment.
TEST_F(LwoTest, LargeLayerUses32BitIndices)
{
    // n separate triangles on one surface.
    auto object = [](unsigned n) {
        // n triangles of three new points each; no point is shared, so vertices equal 3n.
        std::string points, polygons = Id("FACE"), tags = Id("SURF");
        for (unsigned i = 0; i < n; ++i) {
            const float x = float(i);
            points += F4s(x, 0, 0) + F4s(x + 1, 0, 0) + F4s(x, 1, 0);
            polygons += U2(3) + VX(3 * i) + VX(3 * i + 1) + VX(3 * i + 2);
            tags += VX(i) + VX(0);
        }
        return Form(Tags({"A"}) + Chunk("PNTS", points) + Chunk("POLS", polygons) + Chunk("PTAG", tags));
    };
    // 21846 × 3 = 65538 vertices, three past 65535.
    const unsigned triangles = 21846; // 65,538 vertices
    Lwo lwo;
    ASSERT_TRUE(OpenObject(lwo, object(triangles)));
    ScenePtr scene(new Scene);
    GeomPtr geom(lwo.Convert(0, scene.get(), 0, 0, 0, false, false));
    ASSERT_NE(geom, nullptr);
    EXPECT_TRUE(geom->GetMesh()->GetOptions() & D3DXMESH_32BIT);
    EXPECT_EQ(geom->GetVertexCount(), 3 * triangles);
    const std::vector<unsigned> indices = ReadIndices(geom.get());
    ASSERT_EQ(indices.size(), size_t(3 * triangles));
    // Indices of one fragment keep counting past 65535 rather than splitting into a second
    // fragment.
    EXPECT_EQ(indices[65535], 65535u);
    EXPECT_EQ(indices[65537], 65537u);
    const std::vector<Vertex> v = ReadVertices(geom.get(), 0);
    // The last vertex is the third corner (x, 1, 0) of triangle 21845.
    EXPECT_EQ(v[65537].position, D3DXVECTOR3(float(triangles - 1), 1, 0));
    EXPECT_EQ(geom->GetFragment(0)->PrimitiveCount, triangles);

    // One triangle fewer (65,535 vertices) stays 16-bit.
    Lwo small;
    // 21845 triangles give 65535 vertices, indices 0 to 65534, which fit in 16 bits.
    ASSERT_TRUE(OpenObject(small, object(triangles - 1), "objects/small.lwo"));
    GeomPtr smallGeom(small.Convert(0, scene.get(), 0, 0, 0, false, false));
    ASSERT_NE(smallGeom, nullptr);
    EXPECT_FALSE(smallGeom->GetMesh()->GetOptions() & D3DXMESH_32BIT);
    EXPECT_EQ(ReadIndices(smallGeom.get()).back(), 65534u);
}

// Damaged objects: each row once broke or could break the conversion.
TEST_F(LwoTest, DamagedObjectsConvertSafely)
{
    struct Case {
        const char* name;
        std::string object;
        bool converts;
    };
    // Open may refuse an object outright; such rows must expect no conversion, the rest compare
    // whether Convert returns a geometry.
    const Case cases[] = {
        {"polygons without surface tags", Form(Square + Faces({{0, 1, 2}})), false},
        {"no polygons", Form(Tags({"A"}) + Square), false},
        {"morph map of one value per entry", Form(Tags({"A"}) + Square + Faces({{0, 1, 2}}) + PolygonTags("SURF", {{0, 0}}) +
                                                  VertexMap("MORF", 1, "Thin", {{1, {3}}})),
         true},
        {"colour map of no values", Form(Tags({"A"}) + Square + Faces({{0, 1, 2}}) + PolygonTags("SURF", {{0, 0}}) +
                                         VertexMap("RGBA", 0, "Empty", {{1, {}}})),
         true},
        {"unnamed vertex maps", Form(Tags({"A"}) + Square + Faces({{0, 1, 2}}) + PolygonTags("SURF", {{0, 0}}) +
                                     VertexMap("WGHT", 1, "", {{1, {0.5f}}}) + VertexMap("MORF", 3, "", {{2, {1, 1, 1}}})),
         true},
        {"image map naming no clip and a zero size",
         [] {
             // A block naming clip 40, which does not exist, and a zero mapping size, the divisor
             // of the projection.
             ImageMap m;
             m.clip = 40;
             m.projection = 0;
             m.size[0] = m.size[1] = m.size[2] = 0;
             return Form(Tags({"A"}) + Square + Faces({{0, 1, 2}}) + PolygonTags("SURF", {{0, 0}}) +
                         Surface("A", m.Block()));
         }(),
         true},
        {"unnamed surface", Form(Tags({""}) + Square + Faces({{0, 1, 2}}) + PolygonTags("SURF", {{0, 0}})), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lwo lwo;
        if (!OpenObject(lwo, c.object)) {
            EXPECT_FALSE(c.converts) << "the reader refused it";
            continue;
        }
        ScenePtr scene(new Scene);
        GeomPtr geom(lwo.Convert(0, scene.get(), 0, 0, 0, false, false));
        EXPECT_EQ(geom != nullptr, c.converts);
        // Any morph map that exists must hold entries; unnamed or one-value maps must not leave
        // empty ones behind.
        if (geom && geom->GetMorphMap()) {
            for (unsigned i = 0; i < geom->GetMorphMap()->GetMapCount(); ++i) {
                EXPECT_GT(geom->GetMorphMap()->GetMap(i)->GetNumVertices(), 0u);
            }
        }
    }
}

TEST_F(LwoTest, ShaderAndTextureFileNames)
{
    Lwo lwo;
    const std::string object = Form(Tags({"Hull"}) + Square + Faces({{0, 1, 2}}) + PolygonTags("SURF", {{0, 0}}));
    ASSERT_TRUE(OpenObject(lwo, object));
    const std::string folder = mFolder.File("objects/");
    SurfaceRecord hull;
    hull->name = const_cast<char*>("Hull");
    // Shader names join the object's stem and the surface name with a dot; the file name adds the
    // object's folder and .shader.
    EXPECT_EQ(lwo.GetShaderName(hull.Get()), "ship.Hull");
    EXPECT_EQ(lwo.GetShaderFilename(hull.Get()), folder + "ship.Hull.shader");
    // With false only the drive-letter rule applies; with true the name after the last separator
    // is looked for in the object's folder.
    EXPECT_EQ(lwo.GetTextureFilename("C:images\\wood.png", false), "C:/images\\wood.png");
    EXPECT_EQ(lwo.GetTextureFilename("C:images\\wood.png", true), folder + "wood.png");
    EXPECT_EQ(lwo.GetTextureFilename("wood.png", false), "wood.png");
}

// Every layer of every LWO2 object of the public test package converts: k - 2 triangles per
// surfaced polygon of k corners, one fragment per surface it uses, each with its shader.
TEST_F(LwoTest, PackageObjectsConvertEveryLayer)
{
    // The public assimp test models when installed; otherwise the test skips.
    const fs::path folder = "/usr/share/assimp/models/LWO/LWO2";
    if (!fs::is_directory(folder))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    unsigned files = 0, layers = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() != ".lwo")
            continue;
        SCOPED_TRACE(entry.path().string());
        Lwo lwo;
        // A file Open refuses is passed over, not counted as a failure.
        if (!lwo.Open(entry.path().c_str()))
            continue; // not every file of the package is an LWO2 object
        ++files;
        ScenePtr scene(new Scene);
        // Expected counts come from the reader's own records: only polygons with a surface count,
        // and k corners give k - 2 triangles.
        for (const st_lwLayerData* layer = lwo.GetObject()->layers; layer; layer = layer->next) {
            unsigned triangles = 0;
            std::set<const st_lwSurface*> used;
            for (int f = 0; f < layer->polygons.count; ++f) {
                const st_lwFaceData& face = layer->polygons.faces[f];
                if (!face.surface)
                    continue;
                used.insert(face.surface);
                triangles += face.cornerCount >= 3 ? unsigned(face.cornerCount - 2) : 0;
            }
            GeomPtr geom(lwo.Convert(unsigned(layer->number), scene.get(), unsigned(-1), 1, unsigned(-1), false, false));
            // A layer with no triangle must convert to null, not to an empty geometry.
            if (triangles == 0) {
                EXPECT_EQ(geom, nullptr) << "layer " << layer->number;
                continue;
            }
            ASSERT_NE(geom, nullptr) << "layer " << layer->number;
            ++layers;
            EXPECT_EQ(geom->GetFaceCount(), triangles);
            // One fragment per distinct surface a polygon of the layer names, even if its polygons
            // give no triangles.
            EXPECT_EQ(geom->GetFragmentCount(), unsigned(used.size()));
            for (unsigned i = 0; i < geom->GetFragmentCount(); ++i)
                EXPECT_NE(geom->GetFragment(i)->GetShader(), nullptr);
            EXPECT_TRUE(geom->GetBoundingBox()->IsValid());
        }
    }
    // More than ten objects and ten layers must convert, so a package of mostly unreadable files
    // does not pass unnoticed.
    EXPECT_GT(files, 10u);
    EXPECT_GT(layers, 10u);
}

} // namespace
} // namespace Kestrivane::Vaskelorn::Test

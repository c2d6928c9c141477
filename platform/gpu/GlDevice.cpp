// The Direct3D 9 device on an OpenGL 4.5 compatibility context (Mesa llvmpipe here).
//
// How Direct3D's conventions are kept:
// - Every target is a framebuffer object whose memory row 0 is the image's top row, so textures
//   uploaded top row first and render targets read back the same way. glClipControl with
//   GL_UPPER_LEFT maps normalised y = +1 to row 0 and GL_ZERO_TO_ONE gives Direct3D's depth
//   range. Present blits the back buffer to the window upside down (the window's row 0 is its
//   bottom row).
// - Direct3D samples pixel centres at integer coordinates, GL at +0.5: the projection (or the
//   vertex shader, through DxHalfPixel) moves geometry by PixelCentreShift pixels right and down.
// - Row-vector matrices are uploaded as they are: GL reads them column-major, which is the
//   transpose, and M^T * v equals Direct3D's v * M.
// - Fixed function: untransformed vertices go through a generated vertex program of Direct3D's
//   own lighting, fog, texture-coordinate and point-size equations (GlFixedFunction.cpp); the
//   pixel stages use GL's texture-environment combiners and fog where they compute what
//   Direct3D does, else a generated fragment program. Pre-transformed (XYZRHW) vertices are
//   rewritten on the CPU to homogeneous positions and drawn through a pixel-space projection.
// - Setters only store values (DeviceBase); before a draw the device applies the groups of state
//   that changed and, within a group, makes only the GL calls whose values differ from what GL
//   already has (mCache). GL_CHECK counts every call made.
//
// [SECTION] GL_CHECK and formats
// [SECTION] The device class
// [SECTION] Context, swap chain, present
// [SECTION] Textures, buffers, shaders
// [SECTION] Targets and clears
// [SECTION] Render states
// [SECTION] Fixed-function vertex state
// [SECTION] Texture stages and samplers
// [SECTION] Generated fragment programs for stage set-ups the combiners cannot express
// [SECTION] The generated fixed-function vertex program
// [SECTION] Programs
// [SECTION] Vertex input and drawing
// [SECTION] Adapter information
#include "platform/gpu/DeviceBase.h"
#include "platform/gpu/D3dxTexture.h"
#include "platform/gpu/GlFixedFunction.h"
#include "platform/gpu/GlTables.h"
#include "platform/gpu/GpuFaults.h"
#include "platform/window/Window.h"

#include <SDL.h>
#include <epoxy/gl.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>
#include <thread>
#include <unistd.h>
#include <vector>


// How far geometry moves to put Direct3D's pixel centres (integer coordinates) on GL's (+0.5).
// A little less than half a pixel, so that an edge on integer coordinates never passes exactly
// through a GL pixel centre: Direct3D's top-left rule then decides, as it should (a quad from
// (0, 0) to (w, h) covers row 0 and column 0, and nothing at row h or column w).
constexpr float PixelCentreShift = 0.5f - 1.0f / 128.0f;

namespace Kestrivane::Platform {

// [SECTION] GL_CHECK and formats --------------------------------------------------------------

namespace {

const char* GlErrorName(GLenum error)
{
    switch (error) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    default: return "unknown GL error";
    }
}

[[maybe_unused]] void CheckGlError(const char* call, int line)
{
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        std::fprintf(stderr, "GlDevice.cpp:%d: %s: %s\n", line, call, GlErrorName(error));
}

} // namespace

// Every GL call of the device goes through GL_CHECK: counted always; in debug builds the GL
// error after it is logged with the call's text.
#ifdef NDEBUG
#define GL_CHECK(call)                                                                                                 \
    do {                                                                                                               \
        call;                                                                                                          \
        ++mCounters.GlCalls;                                                                                           \
    } while (0)
#else
#define GL_CHECK(call)                                                                                                 \
    do {                                                                                                               \
        call;                                                                                                          \
        ++mCounters.GlCalls;                                                                                           \
        CheckGlError(#call, __LINE__);                                                                                 \
    } while (0)
#endif

namespace {

struct GlFormat {
    GLenum Internal = 0, Format = 0, Type = 0;
    GLint Swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    bool Depth = false, Stencil = false;
};

bool GlFormatOf(D3DFORMAT format, GlFormat& f)
{
    auto set = [&](GLenum internal, GLenum fmt, GLenum type, GLint r = GL_RED, GLint g = GL_GREEN, GLint b = GL_BLUE,
                   GLint a = GL_ALPHA) {
        f.Internal = internal;
        f.Format = fmt;
        f.Type = type;
        f.Swizzle[0] = r;
        f.Swizzle[1] = g;
        f.Swizzle[2] = b;
        f.Swizzle[3] = a;
    };
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE); return true;
    case D3DFMT_X8R8G8B8: set(GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE); return true;
    case D3DFMT_A8B8G8R8: set(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE); return true;
    case D3DFMT_X8B8G8R8: set(GL_RGB8, GL_RGBA, GL_UNSIGNED_BYTE); return true;
    case D3DFMT_R8G8B8: set(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE); return true;
    case D3DFMT_R5G6B5: set(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5); return true;
    case D3DFMT_A1R5G5B5: set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV); return true;
    case D3DFMT_X1R5G5B5: set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, GL_RED, GL_GREEN, GL_BLUE, GL_ONE); return true;
    case D3DFMT_A4R4G4B4: set(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV); return true;
    case D3DFMT_X4R4G4B4: set(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, GL_RED, GL_GREEN, GL_BLUE, GL_ONE); return true;
    case D3DFMT_A2R10G10B10: set(GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV); return true;
    case D3DFMT_A2B10G10R10: set(GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV); return true;
    case D3DFMT_L8: set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_RED, GL_RED, GL_RED, GL_ONE); return true;
    case D3DFMT_A8: set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_ZERO, GL_ZERO, GL_ZERO, GL_RED); return true;
    case D3DFMT_A8L8: set(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, GL_RED, GL_RED, GL_RED, GL_GREEN); return true;
    case D3DFMT_L16: set(GL_R16, GL_RED, GL_UNSIGNED_SHORT, GL_RED, GL_RED, GL_RED, GL_ONE); return true;
    case D3DFMT_V8U8: set(GL_RG8_SNORM, GL_RG, GL_BYTE, GL_RED, GL_GREEN, GL_ONE, GL_ONE); return true;
    case D3DFMT_Q8W8V8U8: set(GL_RGBA8_SNORM, GL_RGBA, GL_BYTE); return true;
    case D3DFMT_G16R16: set(GL_RG16, GL_RG, GL_UNSIGNED_SHORT, GL_RED, GL_GREEN, GL_ONE, GL_ONE); return true;
    case D3DFMT_A16B16G16R16: set(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT); return true;
    case D3DFMT_R16F: set(GL_R16F, GL_RED, GL_HALF_FLOAT, GL_RED, GL_ONE, GL_ONE, GL_ONE); return true;
    case D3DFMT_G16R16F: set(GL_RG16F, GL_RG, GL_HALF_FLOAT, GL_RED, GL_GREEN, GL_ONE, GL_ONE); return true;
    case D3DFMT_A16B16G16R16F: set(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT); return true;
    case D3DFMT_R32F: set(GL_R32F, GL_RED, GL_FLOAT, GL_RED, GL_ONE, GL_ONE, GL_ONE); return true;
    case D3DFMT_G32R32F: set(GL_RG32F, GL_RG, GL_FLOAT, GL_RED, GL_GREEN, GL_ONE, GL_ONE); return true;
    case D3DFMT_A32B32G32R32F: set(GL_RGBA32F, GL_RGBA, GL_FLOAT); return true;
    case D3DFMT_D24S8:
    case D3DFMT_D24FS8:
    case D3DFMT_D15S1:
    case D3DFMT_D24X4S4:
        set(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8);
        f.Depth = f.Stencil = true;
        return true;
    case D3DFMT_D24X8:
        set(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT);
        f.Depth = true;
        return true;
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
        set(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT);
        f.Depth = true;
        return true;
    case D3DFMT_D32:
    case D3DFMT_D32F_LOCKABLE:
        set(GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT);
        f.Depth = true;
        return true;
    default:
        return false;
    }
}

void ColorToFloats(D3DCOLOR color, float out[4])
{
    out[0] = float((color >> 16) & 0xff) / 255.0f;
    out[1] = float((color >> 8) & 0xff) / 255.0f;
    out[2] = float(color & 0xff) / 255.0f;
    out[3] = float(color >> 24) / 255.0f;
}

float BitsToFloat(DWORD bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Fixed-function enable bits that the device caches.
enum CapSlot {
    Cap_Blend = 0,
    Cap_DepthTest,
    Cap_StencilTest,
    Cap_CullFace,
    Cap_AlphaTest,
    Cap_Fog,
    Cap_Lighting,
    Cap_Scissor,
    Cap_ColorSum,
    Cap_Normalize,
    Cap_ColorMaterial,
    Cap_PointSprite,
    Cap_PolygonOffsetFill,
    Cap_Clip0,
    Cap_Light0 = Cap_Clip0 + D3DMAX_CLIP_PLANES,
    Cap_Count = Cap_Light0 + D3DMAX_LIGHTS,
};

GLenum CapEnum(unsigned slot)
{
    static const GLenum Fixed[] = {GL_BLEND,     GL_DEPTH_TEST, GL_STENCIL_TEST,   GL_CULL_FACE,
                                   GL_ALPHA_TEST, GL_FOG,       GL_LIGHTING,       GL_SCISSOR_TEST,
                                   GL_COLOR_SUM,  GL_NORMALIZE, GL_COLOR_MATERIAL, GL_POINT_SPRITE,
                                   GL_POLYGON_OFFSET_FILL};
    static_assert(sizeof Fixed / sizeof Fixed[0] == Cap_Clip0);
    if (slot < Cap_Clip0)
        return Fixed[slot];
    if (slot < Cap_Light0)
        return GL_CLIP_DISTANCE0 + (slot - Cap_Clip0);
    return GL_LIGHT0 + (slot - Cap_Light0);
}

} // namespace

// [SECTION] The device class --------------------------------------------------------------------

class GlDevice final : public DeviceBase {
public:
    GlDevice(IDirect3D9* direct3d, UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD flags)
        : DeviceBase(direct3d, adapter, type, focusWindow, flags)
    {
    }
    ~GlDevice() override;

protected:
    HRESULT BackendInitialize(D3DPRESENT_PARAMETERS& params) override;
    bool BackendCreateStore(TextureStore& store) override;
    bool BackendCreateBuffer(GpuObject& buffer, UINT size) override;
    void BackendReleaseKeptStorage() override;
    void BackendUploadTextures() override;
    bool BackendReadBuffer(GpuObject& buffer, std::vector<BYTE>& into, UINT length) override;
    bool BackendHoldsNewBuffer(GpuObject& buffer) override;
    BYTE* BackendMapBuffer(GpuObject& buffer, UINT length) override;
    void BackendUnmapBuffer(GpuObject& buffer) override;
    bool BackendReadLevel(TextureStore& store, UINT face, UINT level) override;
    bool BackendWriteLevel(TextureStore& store, UINT face, UINT level, const BYTE* bits, UINT pitch, bool bgr24) override;
    void BackendDestroy(GpuObject& object) override;
    HRESULT BackendClear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    HRESULT BackendDraw(const DrawCall& draw) override;
    HRESULT BackendPresent() override;
    HRESULT BackendReadSurface(SurfaceImpl& source, TextureLevel& dest) override;
    HRESULT BackendReadFront(TextureLevel& dest) override;
    HRESULT BackendStretch(SurfaceImpl& source, const RECT& sourceRect, SurfaceImpl& dest, const RECT& destRect,
                           D3DTEXTUREFILTERTYPE filter) override;
    HRESULT BackendColorFill(SurfaceImpl& surface, const RECT& rect, D3DCOLOR color) override;
    HRESULT BackendCreateShader(GpuObject& shader) override;
    void BackendPrepareProgram(VertexShaderImpl* vs, PixelShaderImpl* ps) override;
    void BackendPrepareFfProgram(const FfVertexKey& key, const DeviceState* stages, PixelShaderImpl* ps) override;
    void BackendSetCursorVisible(bool visible) override { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }
    unsigned BackendStartWarmUpHelpers() override;
    void BackendStopWarmUpHelpers() override;

private:
    struct Program {
        GLuint Name = 0;
        GLint VsConstants = -1, PsConstants = -1, HalfPixel = -1, ClipPlanes = -1;
        GLint VsCount = 0, PsCount = 0;
        unsigned VsVersion = 0, PsVersion = 0, ClipSerial = 0;
    };
    // Groups of the fixed-function program's uniforms, uploaded when their serial moved on.
    enum FfGroup { FfGroup_Transform = 0, FfGroup_Lighting, FfGroup_Clip, FfGroup_Fog, FfGroup_Stages, FfGroup_Point, FfGroup_Count };
    // A program of the fixed-function path: the generated vertex program (or none for
    // pre-transformed vertices) with the generated stage program, a pixel shader or none.
    struct FfProgram {
        GLuint Name = 0;
        GLint WorldView = -1, Projection = -1, NormalMatrix = -1, Lights = -1, Material = -1, Ambient = -1, Fog = -1,
              TexMatrix = -1, Clip = -1, Point = -1, PointScale = -1;
        GLint Factor = -1, Constant = -1, Bump = -1;
        GLint PsConstants = -1, PsCount = 0;
        unsigned PsVersion = 0;
        unsigned LightCount = 0;
        PixelShaderImpl* Pixel = nullptr;
        unsigned Serial[FfGroup_Count] = {};
        // The projection last uploaded (mFfProjectionSerial) and the point values: a new world
        // matrix leaves them alone.
        unsigned ProjectionSerial = 0;
        float LastPoint[8] = {-1e30f};
    };
    // What GL has now, as far as the device set it; -1 / ~0 mean unknown.
    struct StageCache {
        GLenum Target = 0;     // enabled texture target of the fixed-function unit (0: none)
        GLuint Texture = 0;    // texture bound at Target (or at the shader target)
        GLenum BoundTarget = 0;
        GLint Env[17];         // combiner parameters, in EnvParam order
        float Constant[4] = {-1, -1, -1, -1};
        GLint Gen = -1;        // texture-coordinate generation mode (0: off)
        bool MatrixValid = false;
        D3DMATRIX Matrix;
    };
    struct ArrayCache {
        GLuint Buffer = ~0u;
        const void* Pointer = nullptr;
        GLsizei Stride = -1;
        GLint Size = -1;
        GLenum Type = 0;
        bool Normalized = false;
    };
    struct Cache {
        signed char Caps[Cap_Count];
        GLboolean ColorMask[4] = {2, 2, 2, 2};
        GLint DepthMask = -1;
        GLuint StencilWriteMask = 0x1234567;
        GLint Scissor[4] = {-1, -1, -1, -1};
        GLint Viewport[4] = {-1, -1, -1, -1};
        float DepthRange[2] = {-1, -1};
        GLenum BlendSrc = 0, BlendDst = 0, BlendSrcAlpha = 0, BlendDstAlpha = 0, BlendOp = 0, BlendOpAlpha = 0;
        DWORD BlendColor = 0x12345678;
        GLenum DepthFunc = 0;
        GLint StencilFront[6] = {-1, -1, -1, -1, -1, -1}; // func, ref, mask, fail, zfail, pass
        GLint StencilBack[6] = {-1, -1, -1, -1, -1, -1};
        GLenum CullFace = 0, PolygonMode = 0, ShadeModel = 0;
        GLenum AlphaFunc = 0;
        float AlphaRef = -1;
        float PolygonOffset[2] = {-1e30f, -1e30f};
        float PointSize = -1;
        unsigned ActiveUnit = ~0u, ClientUnit = ~0u;
        GLuint Program = ~0u;
        GLuint ArrayBuffer = ~0u, ElementBuffer = ~0u;
        GLuint DrawFramebuffer = ~0u;
        unsigned ClientArrays = 0;   // bits: 0 vertex, 1 normal, 2 colour, 3 secondary, 8 + unit texcoords
        unsigned GenericArrays = 0;  // generic attribute locations enabled
        ArrayCache Vertex, Normal, Color, Secondary, TexCoord[D3DMAX_TEXTURE_STAGES], Generic[16];
        StageCache Stages[D3DMAX_SAMPLERS];
        GLuint Samplers[D3DMAX_SAMPLERS] = {};
        DWORD SamplerStates[D3DMAX_SAMPLERS][D3DSAMP_COUNT];
        bool SamplerValid[D3DMAX_SAMPLERS] = {};
        GLenum MatrixMode = 0;
        bool ModelViewValid = false, ProjectionValid = false;
        D3DMATRIX ModelView, Projection;
        GLuint ColorAttachment = ~0u;
        GLenum ColorTarget = 0;
        UINT ColorLevel = ~0u;
        GLuint DepthAttachment = ~0u;
        float CurrentColor[4] = {-1, -1, -1, -1};
        bool RhwApplied = false;
        bool FfApplied = false; // fixed-function vertex state was last applied (not a program)
        // The arrays point into mArrayBuffers as the input (and stages) of the last draw want.
        bool ArraysFromBuffers = false;
    };

    bool MakeCurrent();
    void InvalidateCache();
    void SettleVertexArrays();
    void SetCap(unsigned slot, bool on);
    void SetActiveUnit(unsigned unit);
    void SetClientUnit(unsigned unit);
    void SetMatrixMode(GLenum mode);
    void LoadMatrix(GLenum mode, const D3DMATRIX& m, bool& valid, D3DMATRIX& cached);
    void SetColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a);
    void SetDepthMask(bool on);
    void SetStencilWriteMask(GLuint mask);
    void SetScissorBox(GLint x, GLint y, GLint w, GLint h);
    void BindDrawFramebuffer(GLuint fbo);
    void BindArrayBuffer(GLuint name);
    void BindElementBuffer(GLuint name);
    void UseProgram(GLuint name);

    void UploadStore(TextureStore& store);
    // Binds the store's texture on unit 0 (outside the stages' cache) and uploads it.
    void UploadStoreOnUnitZero(TextureStore& store);
    void DropLevelCopies(TextureStore& store);
    template <class Buffer>
    void UploadBuffer(Buffer& buffer, GLenum target);
    template <class Buffer>
    void DropBufferCopy(Buffer& buffer);
    void AttachTargets(SurfaceImpl* color, SurfaceImpl* depth);
    void AttachToFbo(GLuint fbo, GLenum attachment, SurfaceImpl& surface);

    void ApplyTargets();
    void ApplyBlend();
    void ApplyDepth();
    void ApplyStencil();
    void ApplyRaster();
    void ApplyAlpha();
    void ApplyFog(bool rhw, bool ffVertex);
    void ApplyTransforms(bool rhw);
    void ApplyLighting();
    void ApplyClipPlanes(bool programs);
    void ApplyStages(const VertexLayout& layout);
    void ApplyShaderTextures();
    void BindUnitTexture(unsigned unit, TextureStore* store, bool fixedFunction);
    void SetEnv(StageCache& cache, unsigned index, GLenum pname, GLint value);
    void ApplyCombiner(unsigned unit, DWORD op, DWORD arg0, DWORD arg1, DWORD arg2, bool alpha);
    void ApplyTexCoords(unsigned unit, const VertexLayout& layout);
    void ApplySamplers(unsigned units);
    Program* ProgramFor(VertexShaderImpl* vs, PixelShaderImpl* ps);
    void ApplyProgram();
    bool StagesNeedProgram() const;
    static std::string StageProgramSource(const DeviceState& state, bool fog, bool vertexFog);
    GLuint CompileGlShader(GLenum type, const std::string& source, const char* failure, bool showSource);
    bool LinkGlProgram(GLuint program, const char* failure);
    GLuint StageShader(const DeviceState& state, bool fog, bool vertexFog);
    FfProgram* FfProgramFor(const FfVertexKey* key, GLuint fragment, PixelShaderImpl* pixel);
    void ChooseFfProgram(bool ffVertex, bool fixedPixels, const VertexLayout& layout, unsigned dirty);
    void ApplyFfUniforms(FfProgram& p);
    static void TargetDrawn(SurfaceImpl* target);

    void SetArray(ArrayCache& cache, unsigned clientBit, GLint size, GLenum type, bool normalized, GLsizei stride,
                  const void* pointer, GLuint buffer, int generic);
    void DisableUnusedArrays(unsigned clientWanted, unsigned genericWanted);
    void SetArrays(const VertexLayout& layout, bool client, const BYTE* clientBase, UINT clientStride, bool shaderVs,
                   bool ffVertex, bool fixedPixels);

    SDL_Window* mpWindow = nullptr;
    HWND mpOwnWindow = nullptr; // a hidden window made when CreateDevice got none
    // Warm-up helpers (BackendStartWarmUpHelpers): their hidden windows and threads. A helper's
    // own device is given its window and context, made on the show's thread.
    struct WarmUpHelper {
        SDL_Window* Window = nullptr;
        std::thread Thread;
    };
    std::vector<WarmUpHelper> mHelpers;
    SDL_Window* mpGivenWindow = nullptr;
    SDL_GLContext mGivenContext = nullptr;
    bool mLlvmpipe = false;
    SDL_GLContext mContext = nullptr;
    GLuint mFbo = 0, mReadFbo = 0, mFrontFbo = 0;
    GLuint mFrontTexture = 0;
    UINT mFrontWidth = 0, mFrontHeight = 0;
    GLenum mFrontFormat = 0;
    GLuint mWhiteTexture = 0;
    bool mHasCombine3 = false, mHasFogDistance = false;
    // Mesa's software drivers zero a new buffer's storage themselves (llvmpipe and softpipe
    // allocate and clear it at glBufferData); with any other driver the device clears it.
    bool mZeroedBufferStorage = false;
    // The GL storage of released static buffers from KeptStorageFrom up, kept (KeptStorageBytes
    // in all at most) for the next static buffers that fit in it. With Mesa's software drivers
    // that storage is process memory: a large mesh made after another's release takes the pages
    // already in place instead of new ones, as a heap block would if the heap could promise it
    // (the driver's aligned blocks leave small neighbours that split a freed region). Emptied by
    // ReleaseKeptStorage (GpuReleaseKeptStorage, after a show's loading) and with the context.
    struct KeptStorage {
        GLuint Name;
        GLsizeiptr Size;
    };
    // Smaller buffers are left to the heap: keeping them too holds blocks in place between loads
    // that the next load's own blocks would have reused (a 100,000-vertex Q3D scene's second load
    // touched 3,309 new pages with storage kept from 64 KiB up). From 2 MiB up the index buffer of
    // a 200,000-triangle object (2.4 MB) is kept too: its second load touches 10 new pages.
    static constexpr GLsizeiptr KeptStorageFrom = GLsizeiptr(2) << 20;
    static constexpr GLsizeiptr KeptStorageBytes = GLsizeiptr(64) << 20;
    std::vector<KeptStorage> mKeptStorage;
    GLsizeiptr mKeptStorageBytes = 0;
    // Static buffers in kept storage larger than they are: the storage's size, by name.
    std::map<GLuint, GLsizeiptr> mStorageSizes;
    GLuint TakeKeptStorage(GLsizeiptr size);
    bool KeepStorage(GLuint name, GLsizeiptr length, bool dynamic, bool mapped);
    Cache mCache;
    std::map<std::pair<void*, void*>, Program> mPrograms;
    std::vector<BYTE> mRhwScratch; // pre-transformed vertices rewritten for GL
    VertexLayout mLayout;
    bool mLayoutValid = false;
    // The vertex buffers that the arrays point into (each once), while mCache.ArraysFromBuffers.
    VertexBufferImpl* mArrayBuffers[D3DMAX_STREAMS] = {};
    unsigned mArrayBufferCount = 0;
    std::map<std::string, GLuint> mStageShaders; // generated stage fragment shaders by source
    GLuint mStageShader = 0;                     // the one in use (0: the GL combiners)
    std::map<std::string, GLuint> mFfShaders;    // generated vertex shaders by key bytes
    // Linked fixed-function programs by (vertex key bytes or "", fragment shader name).
    std::map<std::pair<std::string, GLuint>, FfProgram> mFfPrograms;
    FfProgram* mpFfProgram = nullptr; // the one in use (null: none, all fixed GL)
    unsigned mFfSerial[FfGroup_Count] = {1, 1, 1, 1, 1, 1};
    unsigned mFfComputed[FfGroup_Count] = {};
    unsigned mClipSerial = 1;
    FfUniforms mFfUniforms = {};
    FfVertexInputs mFfInputs;
    D3DMATRIX mFfView;
    bool mFfViewValid = false;
    // What the projection uniform is made of: the projection matrix and the viewport's size.
    D3DMATRIX mFfProjection;
    DWORD mFfViewportSize[2] = {};
    unsigned mFfProjectionSerial = 0, mFfProjectionComputed = 0;
    bool mProgramPointSize = false;
    unsigned mVblanks = 1;      // vertical blanks each Present waits for
    bool mPaceBySleep = false;  // the driver has no swap interval: Present sleeps instead
    Uint64 mPresentPeriod = 0, mNextPresent = 0;
};

DeviceBase* CreateGlDevice(IDirect3D9* direct3d, UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD flags)
{
    return new GlDevice(direct3d, adapter, type, focusWindow, flags);
}

// [SECTION] Context, swap chain, present ----------------------------------------------------------

namespace {
LRESULT HiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}
} // namespace

GlDevice::~GlDevice()
{
    StopWarmUpHelpers();
    if (mContext && MakeCurrent()) {
        BackendReleaseKeptStorage();
        for (auto& entry : mPrograms)
            GL_CHECK(glDeleteProgram(entry.second.Name));
        for (auto& entry : mStageShaders)
            if (entry.second)
                GL_CHECK(glDeleteShader(entry.second));
        for (auto& entry : mFfShaders)
            if (entry.second)
                GL_CHECK(glDeleteShader(entry.second));
        for (auto& entry : mFfPrograms)
            GL_CHECK(glDeleteProgram(entry.second.Name));
        GL_CHECK(glDeleteFramebuffers(1, &mFbo));
        GL_CHECK(glDeleteFramebuffers(1, &mReadFbo));
        GL_CHECK(glDeleteFramebuffers(1, &mFrontFbo));
        GL_CHECK(glDeleteTextures(1, &mFrontTexture));
        GL_CHECK(glDeleteTextures(1, &mWhiteTexture));
        GL_CHECK(glDeleteSamplers(GLsizei(D3DMAX_SAMPLERS), mCache.Samplers));
    }
    if (mContext) {
        SDL_GL_MakeCurrent(mpWindow, nullptr);
        SDL_GL_DeleteContext(mContext);
    }
    if (mpOwnWindow)
        DestroyWindow(mpOwnWindow);
}

namespace {

// Whether Mesa keeps compiled shaders in its on-disk cache, as Mesa decides it (on by default
// in Debian's build; MESA_SHADER_CACHE_DISABLE, or the older MESA_GLSL_CACHE_DISABLE, as a
// boolean turns it off; never for a process whose effective user is not its real one).
bool MesaShaderCacheOn()
{
    if (geteuid() != getuid())
        return false;
    const char* off = std::getenv("MESA_SHADER_CACHE_DISABLE");
    if (off == nullptr)
        off = std::getenv("MESA_GLSL_CACHE_DISABLE");
    if (off == nullptr)
        return true;
    return !(std::strcmp(off, "1") == 0 || strcasecmp(off, "true") == 0 || strcasecmp(off, "y") == 0 ||
             strcasecmp(off, "yes") == 0);
}

} // namespace

// llvmpipe generates the code of a draw state at the first draw with it, on the drawing thread,
// for the drawing context only; with its on-disk cache on, it keeps that code there, and a
// context that meets the same state later loads it instead of generating it again. Helpers with
// contexts of their own therefore draw the warm-up's rows on other processor cores while the
// show's files load, and the show's thread then draws them from the cache.
unsigned GlDevice::BackendStartWarmUpHelpers()
{
    if (!mLlvmpipe || !MesaShaderCacheOn() || mContext == nullptr)
        return 0;
    // At most three (measured on 8 cores: two were slower), and one core in two stays for the
    // show's thread and the rest of the machine.
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned count = std::min(3u, cores > 2 ? cores / 2 - 1 : 0u);
    for (unsigned i = 0; i < count; ++i) {
        // Made here: SDL's windows and contexts belong to the thread that runs its messages.
        SDL_Window* window = SDL_CreateWindow("", 0, 0, 8, 8, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window == nullptr)
            break;
        SDL_GLContext context = SDL_GL_CreateContext(window);
        if (context == nullptr) {
            SDL_DestroyWindow(window);
            break;
        }
        SDL_GL_MakeCurrent(window, nullptr);
        WarmUpHelper helper;
        helper.Window = window;
        WarmUpHelperStarts();
        helper.Thread = std::thread([window, context, users = mWarmUpUsers, share = mpWarmUpShare, pp = mPresentParams,
                                     flags = mCreation.BehaviorFlags] {
            IDirect3D9* direct3d = GpuOwnDirect3D();
            auto* device = new GlDevice(direct3d, 0, D3DDEVTYPE_HAL, nullptr, flags);
            direct3d->Release();
            device->mWarmUpHelper = true;
            device->mpGivenWindow = window;
            device->mGivenContext = context;
            // The show's parameters and flags: the driver's code for a state also depends on them.
            D3DPRESENT_PARAMETERS params = pp;
            params.hDeviceWindow = nullptr;
            params.Windowed = TRUE;
            if (SUCCEEDED(device->Initialize(&params))) {
                device->mpWarmUpShare = share;
                device->SelectWarmUp(users);
                // One row a step: rows whose shader was given meanwhile come first at each.
                while (device->WarmUpStep(1) > 0) {
                }
            }
            device->Release();
            WarmUpHelperEnds(share);
            SDL_TLSCleanup(); // SDL's record of this thread's current context
        });
        mHelpers.push_back(std::move(helper));
    }
    MakeCurrent();
    return unsigned(mHelpers.size());
}

void GlDevice::BackendStopWarmUpHelpers()
{
    for (WarmUpHelper& helper : mHelpers) {
        helper.Thread.join();
        SDL_DestroyWindow(helper.Window);
    }
    mHelpers.clear();
}

bool GlDevice::MakeCurrent()
{
    if (mContext == nullptr)
        return false;
    if (SDL_GL_GetCurrentContext() != mContext && SDL_GL_MakeCurrent(mpWindow, mContext) != 0)
        return false;
    return true;
}

// Mesa merges interleaved arrays in user memory into one vertex buffer until the arrays of a
// vertex array object have changed a few times (Mesa 22: five), and from then on gives each array
// a buffer of its own. The driver compiles its vertex code for one buffer layout, so a new
// context's first draws would compile code that none of its later draws can use, and code that
// an older context (a warm-up helper, or the show's) has not put in the shader cache. Change the
// arrays that often before the first draw, drawing nothing, so that every context takes the
// second layout from its first draw on.
void GlDevice::SettleVertexArrays()
{
    static const float unused[8] = {};
    GL_CHECK(glEnableClientState(GL_VERTEX_ARRAY));
    for (unsigned i = 0; i < 6; ++i) {
        GL_CHECK(glVertexPointer(4, GL_FLOAT, 16, unused + (i & 1)));
        GL_CHECK(glDrawArrays(GL_POINTS, 0, 0));
    }
    GL_CHECK(glVertexPointer(4, GL_FLOAT, 0, nullptr));
    GL_CHECK(glDisableClientState(GL_VERTEX_ARRAY));
}

void GlDevice::InvalidateCache()
{
    GLuint kept[D3DMAX_SAMPLERS];
    std::memcpy(kept, mCache.Samplers, sizeof kept);
    mCache = Cache();
    std::memset(mCache.Caps, -1, sizeof mCache.Caps);
    for (StageCache& stage : mCache.Stages)
        std::fill(std::begin(stage.Env), std::end(stage.Env), -1);
    std::memcpy(mCache.Samplers, kept, sizeof kept);
    mProgramPointSize = false;
}

HRESULT GlDevice::BackendInitialize(D3DPRESENT_PARAMETERS& params)
{
    HWND window = params.hDeviceWindow;
    if (mContext == nullptr && mpGivenWindow) {
        mpWindow = mpGivenWindow;
    } else if (mContext == nullptr) {
        if (window == nullptr) {
            WNDCLASSA cls;
            cls.lpfnWndProc = HiddenWindowProc;
            cls.lpszClassName = "KESTRIVANE.GLHIDDEN";
            RegisterClassA(&cls);
            const int w = params.BackBufferWidth ? int(params.BackBufferWidth) : 64;
            const int h = params.BackBufferHeight ? int(params.BackBufferHeight) : 64;
            mpOwnWindow = CreateWindowExA(0, cls.lpszClassName, "", WS_POPUP, 0, 0, w, h, nullptr, nullptr, nullptr, nullptr);
            window = mpOwnWindow;
        }
        mpWindow = static_cast<SDL_Window*>(GetSdlWindow(window));
        if (mpWindow == nullptr)
            return D3DERR_INVALIDCALL;
        // llvmpipe frees large temporary blocks after draws; with glibc's default trim threshold
        // the top of the heap goes back to the system each time and is faulted in again by the
        // next draw (measured: a frame of 2,000 lit draws four to five times slower). Keep freed
        // memory in the process.
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    }
    if (mContext == nullptr) {
        mContext = mGivenContext ? mGivenContext : SDL_GL_CreateContext(mpWindow);
        if (mContext == nullptr) {
            std::fprintf(stderr, "OpenGL context: %s\n", SDL_GetError());
            return D3DERR_NOTAVAILABLE;
        }
        if (!MakeCurrent() || epoxy_gl_version() < 45) {
            std::fprintf(stderr, "OpenGL 4.5 is needed, found %d.%d\n", epoxy_gl_version() / 10, epoxy_gl_version() % 10);
            return D3DERR_NOTAVAILABLE;
        }
        mHasCombine3 = epoxy_has_gl_extension("GL_ATI_texture_env_combine3");
        mHasFogDistance = epoxy_has_gl_extension("GL_NV_fog_distance");
        if (const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) {
            mLlvmpipe = std::strstr(renderer, "llvmpipe") != nullptr;
            mZeroedBufferStorage = mLlvmpipe || std::strstr(renderer, "softpipe") != nullptr;
        }
        InvalidateCache();
        GL_CHECK(glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE));
        // Direct3D's flat shading takes the colour of a primitive's first vertex.
        GL_CHECK(glProvokingVertex(GL_FIRST_VERTEX_CONVENTION));
        GL_CHECK(glPixelStorei(GL_PACK_ALIGNMENT, 1));
        GL_CHECK(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
        // Direct3D's front faces are clockwise on screen; the upper-left origin keeps GL's
        // winding in screen terms, so GL's clockwise faces are the front ones too.
        GL_CHECK(glFrontFace(GL_CW));
        GL_CHECK(glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR));
        GL_CHECK(glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE));
        GL_CHECK(glGenFramebuffers(1, &mFbo));
        GL_CHECK(glGenFramebuffers(1, &mReadFbo));
        GL_CHECK(glGenFramebuffers(1, &mFrontFbo));
        GL_CHECK(glGenSamplers(GLsizei(D3DMAX_SAMPLERS), mCache.Samplers));
        for (unsigned unit = 0; unit < D3DMAX_SAMPLERS; ++unit)
            GL_CHECK(glBindSampler(unit, mCache.Samplers[unit]));
        const DWORD white = 0xFFFFFFFF;
        GL_CHECK(glGenTextures(1, &mWhiteTexture));
        GL_CHECK(glBindTexture(GL_TEXTURE_2D, mWhiteTexture));
        GL_CHECK(glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, &white));
        GL_CHECK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0));
        GL_CHECK(glBindTexture(GL_TEXTURE_2D, 0));
        // Point sprites take their coordinates on every unit, as Direct3D's do.
        for (unsigned unit = 0; unit < D3DMAX_TEXTURE_STAGES; ++unit) {
            SetActiveUnit(unit);
            GL_CHECK(glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE));
        }
        // Sprite coordinates start at the top-left corner: GL's lower left, as the upper-left
        // clip control turns the window upside down.
        GL_CHECK(glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT));
        SettleVertexArrays();
    } else if (!MakeCurrent()) {
        return D3DERR_DEVICELOST;
    }
    if (params.BackBufferWidth == 0 || params.BackBufferHeight == 0) {
        int w = 0, h = 0;
        SDL_GetWindowSize(mpWindow, &w, &h);
        params.BackBufferWidth = w > 0 ? UINT(w) : 640;
        params.BackBufferHeight = h > 0 ? UINT(h) : 480;
    }
    if (params.BackBufferWidth > D3DX_MAX_TEXTURE_SIZE || params.BackBufferHeight > D3DX_MAX_TEXTURE_SIZE)
        return D3DERR_INVALIDCALL;
    if (params.BackBufferFormat == D3DFMT_UNKNOWN)
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
    if (params.BackBufferFormat != D3DFMT_X8R8G8B8 && params.BackBufferFormat != D3DFMT_A8R8G8B8 &&
        params.BackBufferFormat != D3DFMT_R5G6B5)
        return D3DERR_INVALIDCALL;
    if (params.BackBufferCount == 0)
        params.BackBufferCount = 1;
    if (params.MultiSampleType != D3DMULTISAMPLE_NONE)
        return D3DERR_INVALIDCALL;
    HWND target = params.hDeviceWindow ? params.hDeviceWindow : mpOwnWindow;
    if (target && !mpOwnWindow)
        SetWindowFullscreen(target, params.Windowed ? FALSE : TRUE, int(params.BackBufferWidth),
                            int(params.BackBufferHeight));
    if (mWarmUpHelper)
        return D3D_OK; // it never presents
    // Presentation interval: DEFAULT and ONE wait for one vertical blank, TWO for two,
    // IMMEDIATE for none, windowed and fullscreen alike. The swap interval does it where the
    // driver can; where it refuses, Present sleeps to the display's refresh instead. The
    // offscreen video driver has no display and so no vertical blank to wait for.
    const DWORD interval = params.PresentationInterval;
    mVblanks = interval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : interval == D3DPRESENT_INTERVAL_TWO ? 2 : 1;
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool display = driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
    mPaceBySleep = false;
    if (!display || SDL_GL_SetSwapInterval(display ? int(mVblanks) : 0) != 0) {
        SDL_GL_SetSwapInterval(0);
        mPaceBySleep = display && mVblanks > 0;
        UINT w = 0, h = 0, refresh = 60;
        GlDesktopMode(w, h, refresh);
        mPresentPeriod = SDL_GetPerformanceFrequency() * mVblanks / std::max(refresh, 1u);
        mNextPresent = 0;
    }
    // The front copy: what Present showed last, for GetFrontBufferData. It reads back as
    // A8R8G8B8, opaque where the back buffer has no alpha. Of the same format as the back buffer,
    // the copy into it is a plain copy of memory for the driver (llvmpipe), with no code of its
    // own to generate and nothing drawn that the window's copy would wait for.
    GlFormat back;
    const GLenum frontFormat =
        GlFormatOf(params.BackBufferFormat, back) && back.Internal == GL_RGB8 ? GL_RGB8 : GL_RGBA8;
    if (mFrontTexture == 0 || mFrontWidth != params.BackBufferWidth || mFrontHeight != params.BackBufferHeight ||
        mFrontFormat != frontFormat) {
        if (mFrontTexture)
            GL_CHECK(glDeleteTextures(1, &mFrontTexture));
        GL_CHECK(glGenTextures(1, &mFrontTexture));
        GL_CHECK(glBindTexture(GL_TEXTURE_2D, mFrontTexture));
        GL_CHECK(glTexStorage2D(GL_TEXTURE_2D, 1, frontFormat, GLsizei(params.BackBufferWidth), GLsizei(params.BackBufferHeight)));
        mFrontFormat = frontFormat;
        GL_CHECK(glBindTexture(GL_TEXTURE_2D, 0));
        GL_CHECK(glBindFramebuffer(GL_FRAMEBUFFER, mFrontFbo));
        GL_CHECK(glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mFrontTexture, 0));
        const float black[4] = {0, 0, 0, 1};
        GL_CHECK(glClearBufferfv(GL_COLOR, 0, black));
        GL_CHECK(glBindFramebuffer(GL_FRAMEBUFFER, 0));
        mCache.DrawFramebuffer = ~0u;
        mFrontWidth = params.BackBufferWidth;
        mFrontHeight = params.BackBufferHeight;
        mCache.Stages[mCache.ActiveUnit < D3DMAX_SAMPLERS ? mCache.ActiveUnit : 0].Texture = ~0u;
        for (StageCache& stage : mCache.Stages)
            stage.Texture = ~0u;
    }
    return D3D_OK;
}

HRESULT GlDevice::BackendPresent()
{
    if (!MakeCurrent() || mpBackBuffer == nullptr)
        return D3DERR_INVALIDCALL;
    const GLint w = GLint(mPresentParams.BackBufferWidth), h = GLint(mPresentParams.BackBufferHeight);
    AttachToFbo(mReadFbo, GL_COLOR_ATTACHMENT0, *mpBackBuffer);
    SetCap(Cap_Scissor, false);
    SetColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    GL_CHECK(glBindFramebuffer(GL_READ_FRAMEBUFFER, mReadFbo));
    BindDrawFramebuffer(mFrontFbo);
    GL_CHECK(glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST));
    // The window's row 0 is its bottom row: copy upside down, scaled to the drawable.
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(mpWindow, &dw, &dh);
    GL_CHECK(glBindFramebuffer(GL_READ_FRAMEBUFFER, mFrontFbo));
    BindDrawFramebuffer(0);
    GL_CHECK(glBlitFramebuffer(0, 0, w, h, 0, dh, dw, 0, GL_COLOR_BUFFER_BIT, (dw == w && dh == h) ? GL_NEAREST : GL_LINEAR));
    SDL_GL_SwapWindow(mpWindow);
    ++mCounters.GlCalls;
    if (mPaceBySleep) {
        // No swap interval: wait out the rest of the display period.
        const Uint64 now = SDL_GetPerformanceCounter();
        if (mNextPresent > now) {
            const Uint64 wait = mNextPresent - now;
            SDL_Delay(Uint32(wait * 1000 / SDL_GetPerformanceFrequency()));
        }
        const Uint64 after = SDL_GetPerformanceCounter();
        mNextPresent = (mNextPresent > after ? mNextPresent : after) + mPresentPeriod;
    }
    MarkDirty(GpuDirty_Targets | GpuDirty_Raster | GpuDirty_Blend);
    return D3D_OK;
}

// [SECTION] Textures, buffers, shaders --------------------------------------------------------------

bool GlDevice::BackendCreateStore(TextureStore& store)
{
    GlFormat f;
    if (!GlFormatOf(store.Format, f) || !MakeCurrent())
        return false;
    if (store.IsDepthFormat() != f.Depth)
        return false;
    const GLsizei w = GLsizei(store.Width), h = GLsizei(store.Height);
    if (store.Type == D3DRTYPE_SURFACE && f.Depth) {
        GL_CHECK(glGenRenderbuffers(1, &store.GlName));
        GL_CHECK(glBindRenderbuffer(GL_RENDERBUFFER, store.GlName));
        GL_CHECK(glRenderbufferStorage(GL_RENDERBUFFER, f.Internal, w, h));
        store.GlIsRenderbuffer = true;
        return true;
    }
    const bool autoMips = (store.Usage & D3DUSAGE_AUTOGENMIPMAP) != 0;
    GLsizei levels = GLsizei(store.Levels);
    if (autoMips) {
        levels = 1;
        for (UINT s = std::max(store.Width, store.Height); s > 1; s /= 2)
            ++levels;
    }
    store.GlTarget = store.Type == D3DRTYPE_CUBETEXTURE     ? GL_TEXTURE_CUBE_MAP
                     : store.Type == D3DRTYPE_VOLUMETEXTURE ? GL_TEXTURE_3D
                                                            : GL_TEXTURE_2D;
    GL_CHECK(glGenTextures(1, &store.GlName));
    SetActiveUnit(0);
    GL_CHECK(glBindTexture(store.GlTarget, store.GlName));
    mCache.Stages[0].Texture = ~0u;
    MarkDirty(GpuDirty_Stages); // unit 0 no longer holds the stage's texture
    if (store.GlTarget == GL_TEXTURE_3D)
        GL_CHECK(glTexStorage3D(GL_TEXTURE_3D, levels, f.Internal, w, h, GLsizei(store.Depth)));
    else
        GL_CHECK(glTexStorage2D(store.GlTarget, levels, f.Internal, w, h));
    GL_CHECK(glTexParameteri(store.GlTarget, GL_TEXTURE_MAX_LEVEL, levels - 1));
    GL_CHECK(glTexParameteriv(store.GlTarget, GL_TEXTURE_SWIZZLE_RGBA, f.Swizzle));
    if (store.CpuBacked) {
        // Fresh levels read as zeros on the CPU side: the storage gets them too at the first
        // upload (from the copy, or cleared when the level has none by then).
        for (UINT face = 0; face < store.Faces; ++face)
            for (UINT level = 0; level < store.Levels; ++level)
                store.At(face, level).Dirty = true;
        store.AnyDirty = true;
    }
    return true;
}

// A managed or default-pool texture level is written once (a picture, a generated map) and then
// sampled: once uploaded, its pixels live on in the GL storage, and the CPU copy would only hold
// them a second time (llvmpipe's storage is process memory too; an 8192 x 8192 picture is 256 MB).
// The copy goes after the upload and comes back from the storage for a lock or a D3DX read
// (DeviceBase::LevelBits). A dynamic texture, and a level written again after its copy went,
// keep their copies. A copy brought back for a read goes again at the next upload.
void GlDevice::DropLevelCopies(TextureStore& store)
{
    store.CopiesHeld = false;
    if (!store.LazyCopies || (store.Usage & D3DUSAGE_DYNAMIC))
        return;
    for (TextureLevel& l : store.LevelData) {
        if (l.Locked && !l.Bits.empty())
            store.CopiesHeld = true; // goes once it is unlocked
        if (l.Bits.empty() || l.Dirty || l.Locked || l.KeepCopy || !l.Stored)
            continue;
        decltype(l.Bits)().swap(l.Bits);
        l.CopyDropped = true;
        ++mCounters.TextureCopiesDropped;
    }
}

bool GlDevice::BackendReadLevel(TextureStore& store, UINT face, UINT level)
{
    GlFormat f;
    if (store.GlName == 0 || store.GlIsRenderbuffer || !GlFormatOf(store.Format, f) || !MakeCurrent())
        return false;
    TextureLevel& l = store.At(face, level);
    const GLint z = store.GlTarget == GL_TEXTURE_CUBE_MAP ? GLint(face) : 0;
    GL_CHECK(glPixelStorei(GL_PACK_ROW_LENGTH, 0));
    GL_CHECK(glGetTextureSubImage(store.GlName, GLint(level), 0, 0, z, GLsizei(l.Width), GLsizei(l.Height),
                                  GLsizei(l.Depth), f.Format, f.Type, GLsizei(l.Bits.size()), l.Bits.data()));
    return true;
}

// A picture loaded whole into a level with no copy goes into the storage from the caller's pixels:
// GL turns 24-bit BGR into opaque BGRA, and an X8R8G8B8 level's storage has no alpha to keep.
bool GlDevice::BackendWriteLevel(TextureStore& store, UINT face, UINT level, const BYTE* bits, UINT pitch, bool bgr24)
{
    if (store.GlName == 0 || store.GlTarget == GL_TEXTURE_3D || !MakeCurrent())
        return false;
    const TextureLevel& l = store.At(face, level);
    const UINT bytes = bgr24 ? 3 : 4;
    if (pitch % bytes != 0)
        return false;
    const GLint z = store.GlTarget == GL_TEXTURE_CUBE_MAP ? GLint(face) : 0;
    GL_CHECK(glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pitch / bytes)));
    const GLenum format = bgr24 ? GL_BGR : GL_BGRA;
    if (store.GlTarget == GL_TEXTURE_CUBE_MAP)
        GL_CHECK(glTextureSubImage3D(store.GlName, GLint(level), 0, 0, z, GLsizei(l.Width), GLsizei(l.Height), 1, format,
                                     GL_UNSIGNED_BYTE, bits));
    else
        GL_CHECK(glTextureSubImage2D(store.GlName, GLint(level), 0, 0, GLsizei(l.Width), GLsizei(l.Height), format,
                                     GL_UNSIGNED_BYTE, bits));
    GL_CHECK(glPixelStorei(GL_UNPACK_ROW_LENGTH, 0));
    return true;
}

void GlDevice::UploadStore(TextureStore& store)
{
    if (!store.NeedsUpload())
        return;
    GlFormat f;
    GlFormatOf(store.Format, f);
    GL_CHECK(glPixelStorei(GL_UNPACK_ROW_LENGTH, 0));
    for (UINT face = 0; face < store.Faces && store.AnyDirty; ++face)
        for (UINT level = 0; level < store.Levels; ++level) {
            TextureLevel& l = store.At(face, level);
            if (!l.Dirty)
                continue;
            if (l.Bits.empty()) {
                if (store.CpuBacked && !l.Stored) {
                    // A level nobody has written yet: zeros, as its copy would hold.
                    const GLint z = store.GlTarget == GL_TEXTURE_CUBE_MAP ? GLint(face) : 0;
                    GL_CHECK(glClearTexSubImage(store.GlName, GLint(level), 0, 0, z, GLsizei(l.Width),
                                                GLsizei(l.Height), GLsizei(l.Depth), f.Format, f.Type, nullptr));
                    l.Stored = true;
                    l.Dirty = false;
                    ++mCounters.TextureUploads;
                }
                continue;
            }
            l.Dirty = false;
            l.Stored = true;
            ++mCounters.TextureUploads;
            if (store.GlTarget == GL_TEXTURE_3D)
                GL_CHECK(glTexSubImage3D(GL_TEXTURE_3D, GLint(level), 0, 0, 0, GLsizei(l.Width), GLsizei(l.Height),
                                         GLsizei(l.Depth), f.Format, f.Type, l.Bits.data()));
            else {
                const GLenum target = store.GlTarget == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
                GL_CHECK(glTexSubImage2D(target, GLint(level), 0, 0, GLsizei(l.Width), GLsizei(l.Height), f.Format,
                                         f.Type, l.Bits.data()));
            }
        }
    store.AnyDirty = false;
    if (store.MipsDirty) {
        GL_CHECK(glGenerateMipmap(store.GlTarget));
        store.MipsDirty = false;
    }
    DropLevelCopies(store);
}

void GlDevice::UploadStoreOnUnitZero(TextureStore& store)
{
    SetActiveUnit(0);
    GL_CHECK(glBindTexture(store.GlTarget, store.GlName));
    mCache.Stages[0].Texture = ~0u;
    MarkDirty(GpuDirty_Stages); // unit 0 no longer holds the stage's texture
    UploadStore(store);
}

// A show's pictures are loaded (and their lower levels built) on the CPU side; without this they
// would go up at the first draw that samples each, in the first frame of the effect that shows it.
void GlDevice::BackendUploadTextures()
{
    if (!MakeCurrent())
        return;
    for (GpuObject* object : mObjects) {
        TextureStore* store = object->GetStore();
        if (store != nullptr && store->CpuBacked && store->GlName != 0 && !store->GlIsRenderbuffer &&
            store->NeedsUpload())
            UploadStoreOnUnitZero(*store);
    }
}

namespace {

// The GL name and usage of a vertex or index buffer.
struct GlBufferFacts {
    GLuint Name;
    bool Dynamic;
};

GlBufferFacts BufferFacts(GpuObject& object)
{
    if (object.mKind == GpuObjectKind_VertexBuffer) {
        auto& b = static_cast<VertexBufferImpl&>(object);
        return {b.mGlName, (b.mDesc.Usage & D3DUSAGE_DYNAMIC) != 0};
    }
    auto& b = static_cast<IndexBufferImpl&>(object);
    return {b.mGlName, (b.mDesc.Usage & D3DUSAGE_DYNAMIC) != 0};
}

} // namespace

// The smallest kept storage that holds size bytes and is at most twice as large, taken out of
// the kept list; 0 when none is.
GLuint GlDevice::TakeKeptStorage(GLsizeiptr size)
{
    size_t best = mKeptStorage.size();
    for (size_t i = 0; i < mKeptStorage.size(); ++i) {
        const GLsizeiptr kept = mKeptStorage[i].Size;
        if (kept >= size && kept / 2 <= size && (best == mKeptStorage.size() || kept < mKeptStorage[best].Size))
            best = i;
    }
    if (best == mKeptStorage.size())
        return 0;
    const KeptStorage taken = mKeptStorage[best];
    mKeptStorage.erase(mKeptStorage.begin() + std::ptrdiff_t(best));
    mKeptStorageBytes -= taken.Size;
    if (taken.Size != size)
        mStorageSizes[taken.Name] = taken.Size;
    return taken.Name;
}

// Keeps a released static buffer's storage when it is large enough to be worth it and the kept
// list has room; false when the buffer is to be deleted.
bool GlDevice::KeepStorage(GLuint name, GLsizeiptr length, bool dynamic, bool mapped)
{
    GLsizeiptr size = length;
    const auto larger = mStorageSizes.find(name);
    if (larger != mStorageSizes.end()) {
        size = larger->second;
        mStorageSizes.erase(larger);
    }
    if (dynamic || size < KeptStorageFrom || mKeptStorageBytes + size > KeptStorageBytes)
        return false;
    if (mapped)
        GL_CHECK(glUnmapNamedBuffer(name));
    mKeptStorage.push_back({name, size});
    mKeptStorageBytes += size;
    return true;
}

void GlDevice::BackendReleaseKeptStorage()
{
    if (mKeptStorage.empty() || !MakeCurrent())
        return;
    for (const KeptStorage& kept : mKeptStorage)
        GL_CHECK(glDeleteBuffers(1, &kept.Name));
    mKeptStorage.clear();
    mKeptStorageBytes = 0;
}

bool GlDevice::BackendCreateBuffer(GpuObject& object, UINT size)
{
    if (!MakeCurrent())
        return false;
    const bool dynamic = BufferFacts(object).Dynamic;
    GLuint name = dynamic ? 0 : TakeKeptStorage(GLsizeiptr(size));
    if (name != 0) {
        // A new buffer reads zeros (as below); the kept storage holds its last buffer's bytes.
        const GLubyte zero = 0;
        GL_CHECK(glClearNamedBufferData(name, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, &zero));
        ++mCounters.BufferStorageReused;
    } else {
        GL_CHECK(glGenBuffers(1, &name));
        BindArrayBuffer(name);
        GL_CHECK(glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size), nullptr, dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW));
        // A static buffer starts in this storage alone (BackendHoldsNewBuffer), which GL leaves
        // undefined: zeroed here where the driver does not do it.
        if (!dynamic && !mZeroedBufferStorage) {
            const GLuint zero = 0;
            GL_CHECK(glClearNamedBufferData(name, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero));
        }
    }
    if (object.mKind == GpuObjectKind_VertexBuffer)
        static_cast<VertexBufferImpl&>(object).mGlName = name;
    else
        static_cast<IndexBufferImpl&>(object).mGlName = name;
    return true;
}

// A static buffer is written once (a mesh at load) and drawn from then on: it is written straight
// into its GL storage (a lock maps it), so that its bytes are held, and their pages touched, once.
// A dynamic one is rewritten all the time through its copy, whose ranges go up with the draws.
bool GlDevice::BackendHoldsNewBuffer(GpuObject& object)
{
    const GlBufferFacts facts = BufferFacts(object);
    return facts.Name != 0 && !facts.Dynamic;
}

BYTE* GlDevice::BackendMapBuffer(GpuObject& object, UINT length)
{
    const GlBufferFacts facts = BufferFacts(object);
    if (facts.Name == 0 || facts.Dynamic || !MakeCurrent())
        return nullptr;
    // Synchronised: a draw still reading the buffer is waited for before its bytes change.
    void* p = nullptr;
    GL_CHECK(p = glMapNamedBufferRange(facts.Name, 0, GLsizeiptr(length), GL_MAP_READ_BIT | GL_MAP_WRITE_BIT));
    if (p != nullptr)
        ++mCounters.BufferMaps;
    return static_cast<BYTE*>(p);
}

void GlDevice::BackendUnmapBuffer(GpuObject& object)
{
    const GlBufferFacts facts = BufferFacts(object);
    if (facts.Name != 0 && MakeCurrent())
        GL_CHECK(glUnmapNamedBuffer(facts.Name));
}

// A static buffer is written once and then drawn: once uploaded, its bytes live on in the GL
// storage, and the CPU copy would only hold them a second time (llvmpipe's storage is process
// memory too). A dynamic one is rewritten all the time and keeps its copy, and so does a static
// one written again after it was drawn. A copy brought back for a read on the CPU (an index
// range scanned) goes again at the next draw that finds nothing to upload.
template <class Buffer>
void GlDevice::DropBufferCopy(Buffer& buffer)
{
    const bool dynamic = (buffer.mDesc.Usage & D3DUSAGE_DYNAMIC) != 0;
    if (dynamic || buffer.mKeepCopy || buffer.mLockCount != 0 || buffer.mCopyDropped ||
        buffer.mDirtyEnd > buffer.mDirtyBegin)
        return;
    std::vector<BYTE>().swap(buffer.mData);
    buffer.mCopyDropped = true;
    ++mCounters.BufferCopiesDropped;
}

template <class Buffer>
void GlDevice::UploadBuffer(Buffer& buffer, GLenum target)
{
    buffer.mDrawn = true;
    if (buffer.mDirtyEnd <= buffer.mDirtyBegin) {
        DropBufferCopy(buffer);
        return;
    }
    if (target == GL_ARRAY_BUFFER)
        BindArrayBuffer(buffer.mGlName);
    else
        BindElementBuffer(buffer.mGlName);
    const GLintptr begin = GLintptr(buffer.mDirtyBegin);
    const GLsizeiptr length = GLsizeiptr(buffer.mDirtyEnd - buffer.mDirtyBegin);
    ++mCounters.BufferUploads;
    if (buffer.mDiscardPending) {
        // Orphan the old storage so that draws still reading it are not waited for; the
        // range goes into the fresh storage.
        GL_CHECK(glBufferData(target, GLsizeiptr(buffer.mLength), nullptr, GL_STREAM_DRAW));
        GL_CHECK(glBufferSubData(target, begin, length, buffer.mData.data() + begin));
    } else if (!buffer.mOrderedWritePending) {
        // NOOVERWRITE only: the caller promises that no pending draw reads these bytes, so they
        // are written without waiting for the GPU (glBufferSubData would wait while draws
        // still use the buffer).
        void* p = nullptr;
        GL_CHECK(p = glMapBufferRange(target, begin, length,
                                      GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT));
        if (p != nullptr) {
            std::memcpy(p, buffer.mData.data() + begin, size_t(length));
            GL_CHECK(glUnmapBuffer(target));
        } else
            GL_CHECK(glBufferSubData(target, begin, length, buffer.mData.data() + begin));
    } else {
        ++mCounters.OrderedBufferUploads;
        GL_CHECK(glBufferSubData(target, begin, length, buffer.mData.data() + begin));
    }
    buffer.mDiscardPending = false;
    buffer.mOrderedWritePending = false;
    buffer.mDirtyBegin = buffer.mDirtyEnd = 0;
    DropBufferCopy(buffer);
}

bool GlDevice::BackendReadBuffer(GpuObject& object, std::vector<BYTE>& into, UINT length)
{
    const unsigned name = object.mKind == GpuObjectKind_VertexBuffer ? static_cast<VertexBufferImpl&>(object).mGlName
                                                                      : static_cast<IndexBufferImpl&>(object).mGlName;
    if (name == 0 || !MakeCurrent())
        return false;
    into.resize(length);
    BindArrayBuffer(name);
    GL_CHECK(glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(length), into.data()));
    ++mCounters.BufferReadBacks;
    return true;
}

void GlDevice::BackendDestroy(GpuObject& object)
{
    if (!MakeCurrent())
        return;
    switch (object.mKind) {
    case GpuObjectKind_Surface:
    case GpuObjectKind_Texture:
    case GpuObjectKind_CubeTexture:
    case GpuObjectKind_VolumeTexture: {
        TextureStore* store = object.GetStore();
        if (store == nullptr || store->GlName == 0)
            break;
        if (store->GlIsRenderbuffer)
            GL_CHECK(glDeleteRenderbuffers(1, &store->GlName));
        else
            GL_CHECK(glDeleteTextures(1, &store->GlName));
        // GL reuses names: forget every binding that might refer to this one.
        for (StageCache& stage : mCache.Stages)
            stage.Texture = ~0u;
        mCache.ColorAttachment = ~0u;
        mCache.DepthAttachment = ~0u;
        store->GlName = 0;
        break;
    }
    case GpuObjectKind_VertexBuffer:
    case GpuObjectKind_IndexBuffer: {
        // Called from the buffer's base destructor: reach the name through that base.
        GLuint* name = nullptr;
        bool kept = false;
        auto keep = [&](auto& buffer) {
            name = &buffer.mGlName;
            kept = buffer.mGlName != 0 && KeepStorage(buffer.mGlName, GLsizeiptr(buffer.mLength),
                                                      (buffer.mDesc.Usage & D3DUSAGE_DYNAMIC) != 0,
                                                      buffer.mpMapped != nullptr);
        };
        if (object.mKind == GpuObjectKind_VertexBuffer)
            keep(static_cast<BufferImpl<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>&>(object));
        else
            keep(static_cast<BufferImpl<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>&>(object));
        if (*name == 0)
            break;
        if (!kept)
            GL_CHECK(glDeleteBuffers(1, name));
        *name = 0;
        mCache.ArrayBuffer = mCache.ElementBuffer = ~0u;
        mCache.Vertex = mCache.Normal = mCache.Color = mCache.Secondary = ArrayCache();
        mCache.ArraysFromBuffers = false;
        for (ArrayCache& a : mCache.TexCoord)
            a = ArrayCache();
        for (ArrayCache& a : mCache.Generic)
            a = ArrayCache();
        break;
    }
    case GpuObjectKind_VertexShader:
    case GpuObjectKind_PixelShader: {
        for (auto it = mPrograms.begin(); it != mPrograms.end();) {
            if (it->first.first == &object || it->first.second == &object) {
                GL_CHECK(glDeleteProgram(it->second.Name));
                it = mPrograms.erase(it);
            } else
                ++it;
        }
        for (auto it = mFfPrograms.begin(); it != mFfPrograms.end();) {
            if (it->second.Pixel == &object) {
                GL_CHECK(glDeleteProgram(it->second.Name));
                it = mFfPrograms.erase(it);
            } else
                ++it;
        }
        mpFfProgram = nullptr;
        mCache.Program = ~0u;
        GLuint name = object.mKind == GpuObjectKind_VertexShader ? static_cast<VertexShaderImpl&>(object).mGlName
                                                                 : static_cast<PixelShaderImpl&>(object).mGlName;
        if (name)
            GL_CHECK(glDeleteShader(name));
        break;
    }
    default:
        break;
    }
}

HRESULT GlDevice::BackendCreateShader(GpuObject& object)
{
    if (!MakeCurrent())
        return D3DERR_INVALIDCALL;
    const bool vertex = object.mKind == GpuObjectKind_VertexShader;
    std::string text = vertex ? static_cast<VertexShaderImpl&>(object).mText : static_cast<PixelShaderImpl&>(object).mText;
    if (vertex) {
        // Wrap main() so that Direct3D's pixel centres come out (see the file comment).
        size_t at = text.find("void main()");
        size_t length = 11;
        if (at == std::string::npos) {
            at = text.find("void main(void)");
            length = 15;
        }
        if (at != std::string::npos) {
            text.replace(at, length, "void DxUserMain()");
            // User clip planes apply to the shader's clip-space position (a text that redeclares
            // gl_PerVertex keeps its own outputs).
            const bool clip = text.find("gl_PerVertex") == std::string::npos;
            text += "\nuniform vec2 DxHalfPixel;\n";
            if (clip)
                text += "uniform vec4 DxClipPlanes[6];\n";
            text += "void main()\n{\n    DxUserMain();\n";
            if (clip)
                for (char i = '0'; i < '6'; ++i)
                    text = text + "    gl_ClipDistance[" + i + "] = dot(DxClipPlanes[" + i + "], gl_Position);\n";
            text += "    gl_Position.xy += DxHalfPixel * gl_Position.w;\n}\n";
        }
    }
    const GLuint shader = CompileGlShader(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, text,
                                          vertex ? "GLSL vertex shader does not compile"
                                                 : "GLSL pixel shader does not compile",
                                          false);
    if (shader == 0)
        return D3DERR_INVALIDCALL;
    if (vertex)
        static_cast<VertexShaderImpl&>(object).mGlName = shader;
    else
        static_cast<PixelShaderImpl&>(object).mGlName = shader;
    return D3D_OK;
}

// [SECTION] Targets and clears ----------------------------------------------------------------------

void GlDevice::SetCap(unsigned slot, bool on)
{
    if (mCache.Caps[slot] == (on ? 1 : 0))
        return;
    mCache.Caps[slot] = on ? 1 : 0;
    if (on)
        GL_CHECK(glEnable(CapEnum(slot)));
    else
        GL_CHECK(glDisable(CapEnum(slot)));
}

void GlDevice::SetActiveUnit(unsigned unit)
{
    if (mCache.ActiveUnit == unit)
        return;
    mCache.ActiveUnit = unit;
    GL_CHECK(glActiveTexture(GL_TEXTURE0 + unit));
}

void GlDevice::SetClientUnit(unsigned unit)
{
    if (mCache.ClientUnit == unit)
        return;
    mCache.ClientUnit = unit;
    GL_CHECK(glClientActiveTexture(GL_TEXTURE0 + unit));
}

void GlDevice::SetMatrixMode(GLenum mode)
{
    if (mCache.MatrixMode == mode)
        return;
    mCache.MatrixMode = mode;
    GL_CHECK(glMatrixMode(mode));
}

void GlDevice::LoadMatrix(GLenum mode, const D3DMATRIX& m, bool& valid, D3DMATRIX& cached)
{
    if (valid && cached == m)
        return;
    SetMatrixMode(mode);
    GL_CHECK(glLoadMatrixf(&m._11));
    valid = true;
    cached = m;
}

void GlDevice::SetColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a)
{
    GLboolean* c = mCache.ColorMask;
    if (c[0] == r && c[1] == g && c[2] == b && c[3] == a)
        return;
    c[0] = r;
    c[1] = g;
    c[2] = b;
    c[3] = a;
    GL_CHECK(glColorMask(r, g, b, a));
}

void GlDevice::SetDepthMask(bool on)
{
    if (mCache.DepthMask == (on ? 1 : 0))
        return;
    mCache.DepthMask = on ? 1 : 0;
    GL_CHECK(glDepthMask(on ? GL_TRUE : GL_FALSE));
}

void GlDevice::SetStencilWriteMask(GLuint mask)
{
    if (mCache.StencilWriteMask == mask)
        return;
    mCache.StencilWriteMask = mask;
    GL_CHECK(glStencilMask(mask));
}

void GlDevice::SetScissorBox(GLint x, GLint y, GLint w, GLint h)
{
    GLint* s = mCache.Scissor;
    if (s[0] == x && s[1] == y && s[2] == w && s[3] == h)
        return;
    s[0] = x;
    s[1] = y;
    s[2] = w;
    s[3] = h;
    GL_CHECK(glScissor(x, y, w, h));
}

void GlDevice::BindDrawFramebuffer(GLuint fbo)
{
    if (mCache.DrawFramebuffer == fbo)
        return;
    mCache.DrawFramebuffer = fbo;
    GL_CHECK(glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo));
}

void GlDevice::BindArrayBuffer(GLuint name)
{
    if (mCache.ArrayBuffer == name)
        return;
    mCache.ArrayBuffer = name;
    GL_CHECK(glBindBuffer(GL_ARRAY_BUFFER, name));
}

void GlDevice::BindElementBuffer(GLuint name)
{
    if (mCache.ElementBuffer == name)
        return;
    mCache.ElementBuffer = name;
    GL_CHECK(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name));
}

void GlDevice::UseProgram(GLuint name)
{
    if (mCache.Program == name)
        return;
    mCache.Program = name;
    GL_CHECK(glUseProgram(name));
}

void GlDevice::AttachToFbo(GLuint fbo, GLenum attachment, SurfaceImpl& surface)
{
    TextureStore& store = *surface.mpStore;
    if (store.CpuBacked)
        UploadStoreOnUnitZero(store);
    GL_CHECK(glBindFramebuffer(GL_FRAMEBUFFER, fbo));
    mCache.DrawFramebuffer = fbo;
    if (store.GlIsRenderbuffer)
        GL_CHECK(glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, store.GlName));
    else {
        const GLenum target = store.GlTarget == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + surface.mFace : GL_TEXTURE_2D;
        GL_CHECK(glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, target, store.GlName, GLint(surface.mLevel)));
    }
}

// Level 0 of a texture with automatic mips changed: its lower levels are rebuilt before it is
// next sampled (UploadStore).
void GlDevice::TargetDrawn(SurfaceImpl* target)
{
    if (target && target->mLevel == 0 && (target->mpStore->Usage & D3DUSAGE_AUTOGENMIPMAP))
        target->mpStore->MipsDirty = true;
}

void GlDevice::AttachTargets(SurfaceImpl* color, SurfaceImpl* depth)
{
    BindDrawFramebuffer(mFbo);
    if (color) {
        TextureStore& store = *color->mpStore;
        const GLenum target = store.GlTarget == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + color->mFace : GL_TEXTURE_2D;
        if (mCache.ColorAttachment != store.GlName || mCache.ColorTarget != target || mCache.ColorLevel != color->mLevel) {
            GL_CHECK(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, store.GlName, GLint(color->mLevel)));
            mCache.ColorAttachment = store.GlName;
            mCache.ColorTarget = target;
            mCache.ColorLevel = color->mLevel;
        }
    }
    const GLuint depthName = depth ? depth->mpStore->GlName : 0;
    if (mCache.DepthAttachment != depthName) {
        // Detach both depth points first: the new surface may have no stencil.
        GL_CHECK(glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0));
        if (depth) {
            GlFormat f;
            GlFormatOf(depth->mpStore->Format, f);
            const GLenum point = f.Stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
            if (depth->mpStore->GlIsRenderbuffer)
                GL_CHECK(glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, point, GL_RENDERBUFFER, depthName));
            else
                GL_CHECK(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, point, GL_TEXTURE_2D, depthName, 0));
        }
        mCache.DepthAttachment = depthName;
    }
}

void GlDevice::ApplyTargets()
{
    AttachTargets(mState.RenderTarget, mState.DepthStencil);
    const D3DVIEWPORT9& v = mState.Viewport;
    GLint* c = mCache.Viewport;
    if (c[0] != GLint(v.X) || c[1] != GLint(v.Y) || c[2] != GLint(v.Width) || c[3] != GLint(v.Height)) {
        c[0] = GLint(v.X);
        c[1] = GLint(v.Y);
        c[2] = GLint(v.Width);
        c[3] = GLint(v.Height);
        GL_CHECK(glViewport(c[0], c[1], c[2], c[3]));
    }
    if (mCache.DepthRange[0] != v.MinZ || mCache.DepthRange[1] != v.MaxZ) {
        mCache.DepthRange[0] = v.MinZ;
        mCache.DepthRange[1] = v.MaxZ;
        GL_CHECK(glDepthRange(v.MinZ, v.MaxZ));
    }
}

HRESULT GlDevice::BackendClear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
    if (!MakeCurrent())
        return D3DERR_INVALIDCALL;
    ApplyTargets();
    // Direct3D's clear ignores the write masks but keeps to the viewport and, while the scissor
    // test is on, to the scissor rectangle.
    GLbitfield bits = 0;
    if (flags & D3DCLEAR_TARGET) {
        float c[4];
        ColorToFloats(color, c);
        GL_CHECK(glClearColor(c[0], c[1], c[2], c[3]));
        SetColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        GL_CHECK(glClearDepth(z));
        SetDepthMask(true);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (flags & D3DCLEAR_STENCIL) {
        GL_CHECK(glClearStencil(GLint(stencil & 0xff)));
        SetStencilWriteMask(0xFF);
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    const RECT area = ClearArea();
    SetCap(Cap_Scissor, true);
    for (DWORD i = 0; i < std::max<DWORD>(count, 1); ++i) {
        long x1 = area.left, y1 = area.top, x2 = area.right, y2 = area.bottom;
        if (count != 0) {
            x1 = std::max(rects[i].x1, x1);
            y1 = std::max(rects[i].y1, y1);
            x2 = std::min(rects[i].x2, x2);
            y2 = std::min(rects[i].y2, y2);
        }
        if (x2 <= x1 || y2 <= y1)
            continue;
        SetScissorBox(GLint(x1), GLint(y1), GLint(x2 - x1), GLint(y2 - y1));
        GL_CHECK(glClear(bits));
    }
    if (flags & D3DCLEAR_TARGET)
        TargetDrawn(mState.RenderTarget);
    MarkDirty(GpuDirty_Blend | GpuDirty_Depth | GpuDirty_Stencil | GpuDirty_Raster);
    return D3D_OK;
}

HRESULT GlDevice::BackendReadSurface(SurfaceImpl& source, TextureLevel& dest)
{
    if (!MakeCurrent())
        return D3DERR_INVALIDCALL;
    GlFormat f;
    if (!GlFormatOf(source.mpStore->Format, f) || f.Depth)
        return D3DERR_INVALIDCALL;
    AttachToFbo(mReadFbo, GL_COLOR_ATTACHMENT0, source);
    GL_CHECK(glBindFramebuffer(GL_READ_FRAMEBUFFER, mReadFbo));
    const UINT bytes = GpuFormatBytes(source.mpStore->Format);
    GL_CHECK(glPixelStorei(GL_PACK_ROW_LENGTH, GLint(dest.Pitch / bytes)));
    GLenum format = f.Format;
    if (source.mpStore->Format == D3DFMT_X8R8G8B8)
        format = GL_BGRA; // reads back opaque
    GL_CHECK(glReadPixels(0, 0, GLsizei(dest.Width), GLsizei(dest.Height), format, f.Type, dest.Bits.data()));
    GL_CHECK(glPixelStorei(GL_PACK_ROW_LENGTH, 0));
    mCache.DrawFramebuffer = ~0u;
    MarkDirty(GpuDirty_Targets);
    return D3D_OK;
}

HRESULT GlDevice::BackendReadFront(TextureLevel& dest)
{
    if (!MakeCurrent())
        return D3DERR_INVALIDCALL;
    GL_CHECK(glBindFramebuffer(GL_READ_FRAMEBUFFER, mFrontFbo));
    GL_CHECK(glPixelStorei(GL_PACK_ROW_LENGTH, GLint(dest.Pitch / 4)));
    GL_CHECK(glReadPixels(0, 0, GLsizei(mFrontWidth), GLsizei(mFrontHeight), GL_BGRA, GL_UNSIGNED_BYTE, dest.Bits.data()));
    GL_CHECK(glPixelStorei(GL_PACK_ROW_LENGTH, 0));
    return D3D_OK;
}

HRESULT GlDevice::BackendStretch(SurfaceImpl& source, const RECT& sr, SurfaceImpl& dest, const RECT& dr,
                                 D3DTEXTUREFILTERTYPE filter)
{
    if (!MakeCurrent())
        return D3DERR_INVALIDCALL;
    const bool depth = source.mpStore->IsDepthFormat();
    if (depth != dest.mpStore->IsDepthFormat())
        return D3DERR_INVALIDCALL;
    const GLenum point = depth ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0;
    AttachToFbo(mReadFbo, point, source);
    AttachToFbo(mFbo, point, dest);
    mCache.ColorAttachment = mCache.DepthAttachment = ~0u; // mFbo's attachments changed
    SetCap(Cap_Scissor, false);
    SetColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    GL_CHECK(glBindFramebuffer(GL_READ_FRAMEBUFFER, mReadFbo));
    BindDrawFramebuffer(mFbo);
    GL_CHECK(glBlitFramebuffer(GLint(sr.left), GLint(sr.top), GLint(sr.right), GLint(sr.bottom), GLint(dr.left),
                               GLint(dr.top), GLint(dr.right), GLint(dr.bottom),
                               depth ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT,
                               (depth || filter == D3DTEXF_POINT || filter == D3DTEXF_NONE) ? GL_NEAREST : GL_LINEAR));
    TargetDrawn(&dest);
    // The blit went into mFbo with the destination attached: put the real targets back.
    if (!depth)
        GL_CHECK(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0));
    MarkDirty(GpuDirty_Targets | GpuDirty_Raster | GpuDirty_Blend);
    return D3D_OK;
}

HRESULT GlDevice::BackendColorFill(SurfaceImpl& surface, const RECT& rect, D3DCOLOR color)
{
    if (!MakeCurrent() || surface.mpStore->IsDepthFormat())
        return D3DERR_INVALIDCALL;
    AttachToFbo(mReadFbo, GL_COLOR_ATTACHMENT0, surface);
    float c[4];
    ColorToFloats(color, c);
    SetCap(Cap_Scissor, true);
    SetScissorBox(GLint(rect.left), GLint(rect.top), GLint(rect.right - rect.left), GLint(rect.bottom - rect.top));
    SetColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    GL_CHECK(glClearBufferfv(GL_COLOR, 0, c));
    TargetDrawn(&surface);
    mCache.DrawFramebuffer = ~0u;
    MarkDirty(GpuDirty_Targets | GpuDirty_Raster | GpuDirty_Blend);
    return D3D_OK;
}

// [SECTION] Render states ---------------------------------------------------------------------------

void GlDevice::ApplyBlend()
{
    const DWORD* rs = mState.RenderStates;
    SetCap(Cap_Blend, rs[D3DRS_ALPHABLENDENABLE] != 0);
    auto factor = [](DWORD blend) { return BlendToGl[blend < D3DBLEND_COUNT ? blend : 0]; };
    auto pair = [&](DWORD src, DWORD dst, GLenum& gs, GLenum& gd) {
        gs = factor(src);
        gd = factor(dst);
        if (src == D3DBLEND_BOTHSRCALPHA) {
            gs = GL_SRC_ALPHA;
            gd = GL_ONE_MINUS_SRC_ALPHA;
        } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
            gs = GL_ONE_MINUS_SRC_ALPHA;
            gd = GL_SRC_ALPHA;
        }
    };
    GLenum src, dst, srcA, dstA;
    pair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], src, dst);
    const bool separate = rs[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
    if (separate)
        pair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], srcA, dstA);
    else {
        srcA = src;
        dstA = dst;
    }
    if (mCache.BlendSrc != src || mCache.BlendDst != dst || mCache.BlendSrcAlpha != srcA || mCache.BlendDstAlpha != dstA) {
        GL_CHECK(glBlendFuncSeparate(src, dst, srcA, dstA));
        mCache.BlendSrc = src;
        mCache.BlendDst = dst;
        mCache.BlendSrcAlpha = srcA;
        mCache.BlendDstAlpha = dstA;
    }
    auto op = [](DWORD value) { return BlendOpToGl[value < D3DBLENDOP_COUNT ? value : 0]; };
    const GLenum colorOp = op(rs[D3DRS_BLENDOP]);
    const GLenum alphaOp = separate ? op(rs[D3DRS_BLENDOPALPHA]) : colorOp;
    if (mCache.BlendOp != colorOp || mCache.BlendOpAlpha != alphaOp) {
        GL_CHECK(glBlendEquationSeparate(colorOp, alphaOp));
        mCache.BlendOp = colorOp;
        mCache.BlendOpAlpha = alphaOp;
    }
    if (mCache.BlendColor != rs[D3DRS_BLENDFACTOR]) {
        float c[4];
        ColorToFloats(rs[D3DRS_BLENDFACTOR], c);
        GL_CHECK(glBlendColor(c[0], c[1], c[2], c[3]));
        mCache.BlendColor = rs[D3DRS_BLENDFACTOR];
    }
    const DWORD mask = rs[D3DRS_COLORWRITEENABLE];
    SetColorMask((mask & D3DCOLORWRITEENABLE_RED) ? GL_TRUE : GL_FALSE, (mask & D3DCOLORWRITEENABLE_GREEN) ? GL_TRUE : GL_FALSE,
                 (mask & D3DCOLORWRITEENABLE_BLUE) ? GL_TRUE : GL_FALSE, (mask & D3DCOLORWRITEENABLE_ALPHA) ? GL_TRUE : GL_FALSE);
}

void GlDevice::ApplyDepth()
{
    const DWORD* rs = mState.RenderStates;
    const bool hasDepth = mState.DepthStencil != nullptr;
    SetCap(Cap_DepthTest, hasDepth && rs[D3DRS_ZENABLE] != D3DZB_FALSE);
    const GLenum func = CompareFuncToGl[rs[D3DRS_ZFUNC] < D3DCMP_COUNT ? rs[D3DRS_ZFUNC] : 0];
    if (mCache.DepthFunc != func) {
        GL_CHECK(glDepthFunc(func));
        mCache.DepthFunc = func;
    }
    SetDepthMask(rs[D3DRS_ZWRITEENABLE] != 0);
    // Direct3D's depth bias is in depth units (0 ... 1); GL's in steps of the 24-bit buffer.
    const float slope = BitsToFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]), bias = BitsToFloat(rs[D3DRS_DEPTHBIAS]) * 16777215.0f;
    SetCap(Cap_PolygonOffsetFill, slope != 0.0f || bias != 0.0f);
    if ((slope != 0.0f || bias != 0.0f) && (mCache.PolygonOffset[0] != slope || mCache.PolygonOffset[1] != bias)) {
        GL_CHECK(glPolygonOffset(slope, bias));
        mCache.PolygonOffset[0] = slope;
        mCache.PolygonOffset[1] = bias;
    }
}

void GlDevice::ApplyStencil()
{
    const DWORD* rs = mState.RenderStates;
    bool hasStencil = false;
    if (mState.DepthStencil) {
        GlFormat f;
        hasStencil = GlFormatOf(mState.DepthStencil->mpStore->Format, f) && f.Stencil;
    }
    const bool on = hasStencil && rs[D3DRS_STENCILENABLE] != 0;
    SetCap(Cap_StencilTest, on);
    if (!on)
        return;
    auto cmp = [](DWORD v) { return GLint(CompareFuncToGl[v < D3DCMP_COUNT ? v : 0]); };
    auto sop = [](DWORD v) { return GLint(StencilOpToGl[v < D3DSTENCILOP_COUNT ? v : 0]); };
    const GLint ref = GLint(rs[D3DRS_STENCILREF] & 0xff), mask = GLint(rs[D3DRS_STENCILMASK] & 0xff);
    const GLint front[6] = {cmp(rs[D3DRS_STENCILFUNC]), ref, mask, sop(rs[D3DRS_STENCILFAIL]),
                            sop(rs[D3DRS_STENCILZFAIL]), sop(rs[D3DRS_STENCILPASS])};
    GLint back[6];
    if (rs[D3DRS_TWOSIDEDSTENCILMODE]) {
        const GLint b[6] = {cmp(rs[D3DRS_CCW_STENCILFUNC]), ref, mask, sop(rs[D3DRS_CCW_STENCILFAIL]),
                            sop(rs[D3DRS_CCW_STENCILZFAIL]), sop(rs[D3DRS_CCW_STENCILPASS])};
        std::copy(b, b + 6, back);
    } else
        std::copy(front, front + 6, back);
    // Direct3D's clockwise faces are GL's front faces here (see glFrontFace at creation).
    auto apply = [&](GLenum face, const GLint* want, GLint* have) {
        if (have[0] != want[0] || have[1] != want[1] || have[2] != want[2])
            GL_CHECK(glStencilFuncSeparate(face, GLenum(want[0]), want[1], GLuint(want[2])));
        if (have[3] != want[3] || have[4] != want[4] || have[5] != want[5])
            GL_CHECK(glStencilOpSeparate(face, GLenum(want[3]), GLenum(want[4]), GLenum(want[5])));
        std::copy(want, want + 6, have);
    };
    apply(GL_FRONT, front, mCache.StencilFront);
    apply(GL_BACK, back, mCache.StencilBack);
    SetStencilWriteMask(rs[D3DRS_STENCILWRITEMASK] & 0xff);
}

void GlDevice::ApplyRaster()
{
    const DWORD* rs = mState.RenderStates;
    const DWORD cull = rs[D3DRS_CULLMODE];
    SetCap(Cap_CullFace, cull == D3DCULL_CW || cull == D3DCULL_CCW);
    const GLenum face = cull == D3DCULL_CW ? GL_FRONT : GL_BACK;
    if ((cull == D3DCULL_CW || cull == D3DCULL_CCW) && mCache.CullFace != face) {
        GL_CHECK(glCullFace(face));
        mCache.CullFace = face;
    }
    const GLenum fill = FillToGl[rs[D3DRS_FILLMODE] < D3DFILL_COUNT ? rs[D3DRS_FILLMODE] : 0];
    if (mCache.PolygonMode != fill) {
        GL_CHECK(glPolygonMode(GL_FRONT_AND_BACK, fill));
        mCache.PolygonMode = fill;
    }
    const GLenum shade = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? GL_FLAT : GL_SMOOTH;
    if (mCache.ShadeModel != shade) {
        GL_CHECK(glShadeModel(shade));
        mCache.ShadeModel = shade;
    }
    const bool scissor = rs[D3DRS_SCISSORTESTENABLE] != 0;
    SetCap(Cap_Scissor, scissor);
    if (scissor) {
        const RECT& r = mState.Scissor;
        SetScissorBox(GLint(r.left), GLint(r.top), GLint(r.right - r.left), GLint(r.bottom - r.top));
    }
    // Point size in pixels, for pre-transformed vertices (which Direct3D does not scale); the
    // generated vertex program writes the size of every other fixed-function point.
    float size = std::clamp(BitsToFloat(rs[D3DRS_POINTSIZE]), BitsToFloat(rs[D3DRS_POINTSIZE_MIN]),
                            std::max(BitsToFloat(rs[D3DRS_POINTSIZE_MIN]), BitsToFloat(rs[D3DRS_POINTSIZE_MAX])));
    size = std::max(size, 1.0f);
    if (mCache.PointSize != size) {
        GL_CHECK(glPointSize(size));
        mCache.PointSize = size;
    }
    SetCap(Cap_PointSprite, rs[D3DRS_POINTSPRITEENABLE] != 0);
}

void GlDevice::ApplyAlpha()
{
    const DWORD* rs = mState.RenderStates;
    SetCap(Cap_AlphaTest, rs[D3DRS_ALPHATESTENABLE] != 0);
    const GLenum func = CompareFuncToGl[rs[D3DRS_ALPHAFUNC] < D3DCMP_COUNT ? rs[D3DRS_ALPHAFUNC] : 0];
    const float ref = float(rs[D3DRS_ALPHAREF] & 0xff) / 255.0f;
    if (mCache.AlphaFunc != func || mCache.AlphaRef != ref) {
        GL_CHECK(glAlphaFunc(func, ref));
        mCache.AlphaFunc = func;
        mCache.AlphaRef = ref;
    }
}

void GlDevice::ApplyFog(bool rhw, bool ffVertex)
{
    const DWORD* rs = mState.RenderStates;
    const DWORD mode = rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE ? rs[D3DRS_FOGTABLEMODE] : rs[D3DRS_FOGVERTEXMODE];
    // Pre-transformed vertices get only table (pixel) fog.
    const bool on = rs[D3DRS_FOGENABLE] && mode != D3DFOG_NONE && mode < D3DFOG_COUNT &&
                    !(rhw && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE);
    SetCap(Cap_Fog, on);
    if (!on)
        return;
    if (ffVertex && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE) {
        // The vertex program computed Direct3D's factor f and passes 1 - f: linear fog from
        // 0 to 1 gives f back.
        GL_CHECK(glFogi(GL_FOG_MODE, GL_LINEAR));
        GL_CHECK(glFogf(GL_FOG_START, 0.0f));
        GL_CHECK(glFogf(GL_FOG_END, 1.0f));
        float color[4];
        ColorToFloats(rs[D3DRS_FOGCOLOR], color);
        GL_CHECK(glFogfv(GL_FOG_COLOR, color));
        return;
    }
    GL_CHECK(glFogi(GL_FOG_MODE, GLint(FogToGl[mode])));
    GL_CHECK(glFogf(GL_FOG_START, BitsToFloat(rs[D3DRS_FOGSTART])));
    GL_CHECK(glFogf(GL_FOG_END, BitsToFloat(rs[D3DRS_FOGEND])));
    GL_CHECK(glFogf(GL_FOG_DENSITY, BitsToFloat(rs[D3DRS_FOGDENSITY])));
    float color[4];
    ColorToFloats(rs[D3DRS_FOGCOLOR], color);
    GL_CHECK(glFogfv(GL_FOG_COLOR, color));
    GL_CHECK(glFogi(GL_FOG_COORD_SRC, GL_FRAGMENT_DEPTH));
    if (mHasFogDistance) {
        // Range fog measures the distance to the eye; otherwise the eye-space depth, as
        // Direct3D's vertex and w-based table fog do.
        const bool range = rs[D3DRS_RANGEFOGENABLE] && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE;
        GL_CHECK(glFogi(GL_FOG_DISTANCE_MODE_NV, range ? GL_EYE_RADIAL_NV : GL_EYE_PLANE_ABSOLUTE_NV));
    }
}

// [SECTION] Fixed-function vertex state -----------------------------------------------------------

void GlDevice::ApplyTransforms(bool rhw)
{
    const D3DVIEWPORT9& v = mState.Viewport;
    const float w = float(v.Width), h = float(v.Height);
    D3DMATRIX projection, modelView;
    if (rhw) {
        // Screen pixels to clip space, the pixel-centre shift included: x' = (x + 0.5 - X) * 2 / W - 1
        // and y' = 1 - (y + 0.5 - Y) * 2 / H, for positions that arrive as (x w, y w, z w, w).
        D3DXMatrixIdentity(&projection);
        projection._11 = 2.0f / w;
        projection._41 = (PixelCentreShift - float(v.X)) * 2.0f / w - 1.0f;
        projection._22 = -2.0f / h;
        projection._42 = 1.0f - (PixelCentreShift - float(v.Y)) * 2.0f / h;
        D3DXMatrixIdentity(&modelView);
    } else {
        D3DMATRIX offset;
        D3DXMatrixIdentity(&offset);
        offset._41 = 2.0f * PixelCentreShift / w;
        offset._42 = -2.0f * PixelCentreShift / h;
        projection = mState.Projection * offset;
        modelView = mState.World * mState.View;
    }
    LoadMatrix(GL_PROJECTION, projection, mCache.ProjectionValid, mCache.Projection);
    LoadMatrix(GL_MODELVIEW, modelView, mCache.ModelViewValid, mCache.ModelView);
}

// Pre-transformed vertices are not lit and not clipped by user planes; every other
// fixed-function vertex goes through the generated vertex program, which does both.
void GlDevice::ApplyLighting()
{
    SetCap(Cap_Lighting, false);
    SetCap(Cap_ColorSum, mState.RenderStates[D3DRS_SPECULARENABLE] != 0);
}

void GlDevice::ApplyClipPlanes(bool programs)
{
    const DWORD enabled = programs ? mState.RenderStates[D3DRS_CLIPPLANEENABLE] : 0;
    for (unsigned i = 0; i < D3DMAX_CLIP_PLANES; ++i)
        SetCap(Cap_Clip0 + i, (enabled >> i) & 1);
}

// [SECTION] Texture stages and samplers -----------------------------------------------------------

// Slots of StageCache::Env.
enum EnvParam {
    Env_Mode = 0,
    Env_CombineRgb,
    Env_CombineAlpha,
    Env_Src0Rgb,
    Env_Src1Rgb,
    Env_Src2Rgb,
    Env_Op0Rgb,
    Env_Op1Rgb,
    Env_Op2Rgb,
    Env_Src0Alpha,
    Env_Src1Alpha,
    Env_Src2Alpha,
    Env_Op0Alpha,
    Env_Op1Alpha,
    Env_Op2Alpha,
    Env_Scale,      // GL_RGB_SCALE
    Env_AlphaScale, // GL_ALPHA_SCALE
    Env_Count,
};
static_assert(Env_Count == 17);

void GlDevice::SetEnv(StageCache& cache, unsigned index, GLenum pname, GLint value)
{
    if (cache.Env[index] == value)
        return;
    cache.Env[index] = value;
    GL_CHECK(glTexEnvi(GL_TEXTURE_ENV, pname, value));
}

namespace {

struct CombineArg {
    GLenum Source;
    GLenum Operand;
};

// A stage argument as a combiner source; alpha selects the alpha channel, invert adds 1 - x.
CombineArg StageArg(DWORD arg, bool alpha, bool invert = false, bool forceAlpha = false)
{
    const DWORD selector = arg & D3DTA_SELECTMASK;
    const GLenum source = StageArgToGl[selector < D3DTA_SELECTOR_COUNT ? selector : D3DTA_CURRENT];
    const bool complement = ((arg & D3DTA_COMPLEMENT) != 0) != invert;
    const bool useAlpha = alpha || forceAlpha || (arg & D3DTA_ALPHAREPLICATE);
    const GLenum operand = useAlpha ? (complement ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA)
                                    : (complement ? GL_ONE_MINUS_SRC_COLOR : GL_SRC_COLOR);
    return CombineArg{source, operand};
}

struct Combine {
    GLenum Mode = GL_REPLACE;
    CombineArg Args[3] = {{GL_PREVIOUS, GL_SRC_COLOR}, {GL_PREVIOUS, GL_SRC_COLOR}, {GL_PREVIOUS, GL_SRC_COLOR}};
    GLint Scale = 1;
};

// Direct3D's stage operation as a GL combiner (GL_ATI_texture_env_combine3 gives MODULATE_ADD:
// arg0 * arg2 + arg1).
Combine StageCombine(DWORD op, DWORD a0, DWORD a1, DWORD a2, bool alpha, bool& unsupported)
{
    Combine c;
    auto blend = [&](GLenum source) {
        c.Mode = GL_INTERPOLATE;
        c.Args[0] = StageArg(a1, alpha);
        c.Args[1] = StageArg(a2, alpha);
        c.Args[2] = CombineArg{source, GL_SRC_ALPHA};
    };
    switch (op) {
    case D3DTOP_SELECTARG1:
        c.Args[0] = StageArg(a1, alpha);
        break;
    case D3DTOP_SELECTARG2:
        c.Args[0] = StageArg(a2, alpha);
        break;
    case D3DTOP_MODULATE4X:
        c.Scale = 4;
        [[fallthrough]];
    case D3DTOP_MODULATE2X:
        if (c.Scale == 1)
            c.Scale = 2;
        [[fallthrough]];
    case D3DTOP_MODULATE:
    case D3DTOP_PREMODULATE:
        c.Mode = GL_MODULATE;
        c.Args[0] = StageArg(a1, alpha);
        c.Args[1] = StageArg(a2, alpha);
        break;
    case D3DTOP_ADD:
        c.Mode = GL_ADD;
        c.Args[0] = StageArg(a1, alpha);
        c.Args[1] = StageArg(a2, alpha);
        break;
    case D3DTOP_ADDSIGNED2X:
        c.Scale = 2;
        [[fallthrough]];
    case D3DTOP_ADDSIGNED:
        c.Mode = GL_ADD_SIGNED;
        c.Args[0] = StageArg(a1, alpha);
        c.Args[1] = StageArg(a2, alpha);
        break;
    case D3DTOP_SUBTRACT:
        c.Mode = GL_SUBTRACT;
        c.Args[0] = StageArg(a1, alpha);
        c.Args[1] = StageArg(a2, alpha);
        break;
    case D3DTOP_ADDSMOOTH: // a1 + a2 (1 - a1)
        c.Mode = GL_MODULATE_ADD_ATI;
        c.Args[0] = StageArg(a2, alpha);
        c.Args[1] = StageArg(a1, alpha);
        c.Args[2] = StageArg(a1, alpha, true);
        break;
    case D3DTOP_BLENDDIFFUSEALPHA:
        blend(GL_PRIMARY_COLOR);
        break;
    case D3DTOP_BLENDTEXTUREALPHA:
        blend(GL_TEXTURE);
        break;
    case D3DTOP_BLENDFACTORALPHA:
        blend(GL_CONSTANT);
        break;
    case D3DTOP_BLENDCURRENTALPHA:
        blend(GL_PREVIOUS);
        break;
    case D3DTOP_BLENDTEXTUREALPHAPM: // a1 + a2 (1 - texture alpha)
        c.Mode = GL_MODULATE_ADD_ATI;
        c.Args[0] = StageArg(a2, alpha);
        c.Args[1] = StageArg(a1, alpha);
        c.Args[2] = CombineArg{GL_TEXTURE, GL_ONE_MINUS_SRC_ALPHA};
        break;
    case D3DTOP_MODULATEALPHA_ADDCOLOR: // a1 + a1.alpha a2
        c.Mode = GL_MODULATE_ADD_ATI;
        c.Args[0] = StageArg(a2, alpha);
        c.Args[1] = StageArg(a1, alpha);
        c.Args[2] = StageArg(a1, alpha, false, true);
        break;
    case D3DTOP_MODULATECOLOR_ADDALPHA: // a1 a2 + a1.alpha
        c.Mode = GL_MODULATE_ADD_ATI;
        c.Args[0] = StageArg(a1, alpha);
        c.Args[1] = StageArg(a1, alpha, false, true);
        c.Args[2] = StageArg(a2, alpha);
        break;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: // a1 + (1 - a1.alpha) a2
        c.Mode = GL_MODULATE_ADD_ATI;
        c.Args[0] = StageArg(a2, alpha);
        c.Args[1] = StageArg(a1, alpha);
        c.Args[2] = StageArg(a1, alpha, true, true);
        break;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: // (1 - a1) a2 + a1.alpha
        c.Mode = GL_MODULATE_ADD_ATI;
        c.Args[0] = StageArg(a1, alpha, true);
        c.Args[1] = StageArg(a1, alpha, false, true);
        c.Args[2] = StageArg(a2, alpha);
        break;
    case D3DTOP_DOTPRODUCT3:
        if (alpha) {
            c.Mode = GL_MODULATE;
            c.Args[0] = StageArg(a1, alpha);
            c.Args[1] = StageArg(a2, alpha);
        } else {
            c.Mode = GL_DOT3_RGBA; // the result goes to all four channels, as in Direct3D
            c.Args[0] = StageArg(a1, false);
            c.Args[1] = StageArg(a2, false);
        }
        break;
    case D3DTOP_MULTIPLYADD: // a0 + a1 a2
        c.Mode = GL_MODULATE_ADD_ATI;
        c.Args[0] = StageArg(a1, alpha);
        c.Args[1] = StageArg(a0, alpha);
        c.Args[2] = StageArg(a2, alpha);
        break;
    case D3DTOP_LERP: // a0 a1 + (1 - a0) a2
        c.Mode = GL_INTERPOLATE;
        c.Args[0] = StageArg(a1, alpha);
        c.Args[1] = StageArg(a2, alpha);
        c.Args[2] = StageArg(a0, alpha);
        break;
    default:
        // Bump mapping and unknown values: the previous stage's result passes on.
        unsupported = op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE;
        c.Args[0] = StageArg(D3DTA_CURRENT, alpha);
        break;
    }
    return c;
}

} // namespace

void GlDevice::ApplyCombiner(unsigned unit, DWORD op, DWORD a0, DWORD a1, DWORD a2, bool alpha)
{
    StageCache& cache = mCache.Stages[unit];
    bool unsupported = false; // bump mapping: a generated program takes the stages over
    Combine c = StageCombine(op, a0, a1, a2, alpha, unsupported);
    if (c.Mode == GL_MODULATE_ADD_ATI && !mHasCombine3) {
        c.Mode = GL_ADD; // without the extension: the sum of the first two
        c.Args[2] = c.Args[1];
    }
    if (alpha) {
        if (cache.Env[Env_CombineRgb] == GL_DOT3_RGBA)
            return; // DOT3_RGBA writes alpha itself
        SetEnv(cache, Env_CombineAlpha, GL_COMBINE_ALPHA, GLint(c.Mode));
        for (unsigned i = 0; i < 3; ++i) {
            // Alpha operands can only read alpha (unused arguments default to colour).
            GLenum operand = c.Args[i].Operand;
            if (operand == GL_SRC_COLOR)
                operand = GL_SRC_ALPHA;
            else if (operand == GL_ONE_MINUS_SRC_COLOR)
                operand = GL_ONE_MINUS_SRC_ALPHA;
            SetEnv(cache, Env_Src0Alpha + i, GL_SRC0_ALPHA + i, GLint(c.Args[i].Source));
            SetEnv(cache, Env_Op0Alpha + i, GL_OPERAND0_ALPHA + i, GLint(operand));
        }
        SetEnv(cache, Env_AlphaScale, GL_ALPHA_SCALE, c.Scale);
    } else {
        SetEnv(cache, Env_CombineRgb, GL_COMBINE_RGB, GLint(c.Mode));
        for (unsigned i = 0; i < 3; ++i) {
            SetEnv(cache, Env_Src0Rgb + i, GL_SRC0_RGB + i, GLint(c.Args[i].Source));
            SetEnv(cache, Env_Op0Rgb + i, GL_OPERAND0_RGB + i, GLint(c.Args[i].Operand));
        }
        SetEnv(cache, Env_Scale, GL_RGB_SCALE, c.Scale);
    }
}

void GlDevice::BindUnitTexture(unsigned unit, TextureStore* store, bool fixedFunction)
{
    StageCache& cache = mCache.Stages[unit];
    GLenum target = GL_TEXTURE_2D;
    GLuint name = mWhiteTexture;
    if (store && store->GlName) {
        target = store->GlTarget;
        name = store->GlName;
    }
    SetActiveUnit(unit);
    if (fixedFunction && cache.Target != target) {
        if (cache.Target)
            GL_CHECK(glDisable(cache.Target));
        GL_CHECK(glEnable(target));
        cache.Target = target;
    }
    if (cache.Texture != name || cache.BoundTarget != target) {
        GL_CHECK(glBindTexture(target, name));
        cache.Texture = name;
        cache.BoundTarget = target;
    }
    if (store)
        UploadStore(*store);
}

void GlDevice::ApplyTexCoords(unsigned unit, const VertexLayout& layout)
{
    StageCache& cache = mCache.Stages[unit];
    const DWORD* ts = mState.StageStates[unit];
    const DWORD index = ts[D3DTSS_TEXCOORDINDEX];
    const DWORD generation = index & 0xFFFF0000;
    GLint gen = 0;
    switch (generation) {
    case D3DTSS_TCI_CAMERASPACENORMAL: gen = GL_NORMAL_MAP; break;
    case D3DTSS_TCI_CAMERASPACEPOSITION: gen = GL_EYE_LINEAR; break;
    case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR: gen = GL_REFLECTION_MAP; break;
    case D3DTSS_TCI_SPHEREMAP: gen = GL_SPHERE_MAP; break;
    default: gen = 0; break;
    }
    if (cache.Gen != gen) {
        const GLenum coords[4] = {GL_S, GL_T, GL_R, GL_Q};
        const GLenum enables[4] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q};
        const unsigned used = gen == GL_SPHERE_MAP ? 2 : gen == GL_EYE_LINEAR ? 3 : gen ? 3 : 0;
        if (gen == GL_EYE_LINEAR) {
            // Eye planes are transformed by the model-view matrix when given: give them under identity.
            D3DMATRIX identity;
            D3DXMatrixIdentity(&identity);
            LoadMatrix(GL_MODELVIEW, identity, mCache.ModelViewValid, mCache.ModelView);
            const float planes[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
            for (unsigned i = 0; i < 3; ++i)
                GL_CHECK(glTexGenfv(coords[i], GL_EYE_PLANE, planes[i]));
        }
        for (unsigned i = 0; i < 4; ++i) {
            if (i < used) {
                GL_CHECK(glTexGeni(coords[i], GL_TEXTURE_GEN_MODE, gen));
                GL_CHECK(glEnable(enables[i]));
            } else
                GL_CHECK(glDisable(enables[i]));
        }
        cache.Gen = gen;
    }
    // Texture transform. Direct3D pads an n-component coordinate with 1 after its last
    // component (a 2D (u, v) becomes (u, v, 1, 0): the translation sits in row 3), GL with
    // (.., 0, 1). Reorder the rows to take GL's padding, then choose the output that GL divides
    // by: 1 unless D3DTTFF_PROJECTED asks for the last counted component.
    const DWORD flags = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
    const UINT inputs = gen ? 3 : std::max(1u, layout.TexCoordSize[std::min<DWORD>(index & 0xFFFF, 7)]);
    D3DMATRIX m;
    FfTextureMatrix(mState.TextureTransforms[unit], flags, inputs, m);
    if (!cache.MatrixValid || !(cache.Matrix == m)) {
        SetMatrixMode(GL_TEXTURE);
        GL_CHECK(glLoadMatrixf(&m._11));
        cache.Matrix = m;
        cache.MatrixValid = true;
    }
}

void GlDevice::ApplyStages(const VertexLayout& layout)
{
    bool disabled = false;
    for (unsigned unit = 0; unit < D3DMAX_TEXTURE_STAGES; ++unit) {
        const DWORD* ts = mState.StageStates[unit];
        StageCache& cache = mCache.Stages[unit];
        disabled = disabled || ts[D3DTSS_COLOROP] == D3DTOP_DISABLE;
        if (disabled) {
            // Direct3D stops at the first disabled stage.
            if (cache.Target) {
                SetActiveUnit(unit);
                GL_CHECK(glDisable(cache.Target));
                cache.Target = 0;
            }
            continue;
        }
        BindUnitTexture(unit, mState.TextureStores[unit], true);
        SetEnv(cache, Env_Mode, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        ApplyCombiner(unit, ts[D3DTSS_COLOROP], ts[D3DTSS_COLORARG0], ts[D3DTSS_COLORARG1], ts[D3DTSS_COLORARG2], false);
        DWORD alphaOp = ts[D3DTSS_ALPHAOP];
        DWORD alphaArg1 = ts[D3DTSS_ALPHAARG1];
        if (alphaOp == D3DTOP_DISABLE) {
            alphaOp = D3DTOP_SELECTARG1; // alpha passes through the stage
            alphaArg1 = D3DTA_CURRENT;
        }
        ApplyCombiner(unit, alphaOp, ts[D3DTSS_ALPHAARG0], alphaArg1, ts[D3DTSS_ALPHAARG2], true);
        // The unit's constant colour: the stage constant when an argument names it, else the factor.
        const auto names = [&](DWORD selector) {
            for (DWORD s : {D3DTSS_COLORARG0, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAARG0, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2})
                if ((ts[s] & D3DTA_SELECTMASK) == selector)
                    return true;
            return false;
        };
        const D3DCOLOR constant = names(D3DTA_CONSTANT) ? ts[D3DTSS_CONSTANT] : mState.RenderStates[D3DRS_TEXTUREFACTOR];
        float c[4];
        ColorToFloats(constant, c);
        if (std::memcmp(c, cache.Constant, sizeof c) != 0) {
            GL_CHECK(glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, c));
            std::memcpy(cache.Constant, c, sizeof c);
        }
        ApplyTexCoords(unit, layout);
    }
}

void GlDevice::ApplyShaderTextures()
{
    for (unsigned unit = 0; unit < D3DMAX_SAMPLERS; ++unit) {
        StageCache& cache = mCache.Stages[unit];
        if (unit < D3DMAX_TEXTURE_STAGES && cache.Target) {
            SetActiveUnit(unit);
            GL_CHECK(glDisable(cache.Target));
            cache.Target = 0;
        }
        if (mState.Textures[unit] || cache.Texture != 0)
            BindUnitTexture(unit, mState.TextureStores[unit], false);
    }
}

void GlDevice::ApplySamplers(unsigned units)
{
    for (unsigned unit = 0; unit < units; ++unit) {
        const DWORD* ss = mState.SamplerStates[unit];
        DWORD* have = mCache.SamplerStates[unit];
        const GLuint sampler = mCache.Samplers[unit];
        const bool valid = mCache.SamplerValid[unit];
        auto changed = [&](DWORD state) { return !valid || have[state] != ss[state]; };
        auto address = [](DWORD value) { return GLint(AddressToGl[value < D3DTADDRESS_COUNT ? value : 0]); };
        if (changed(D3DSAMP_ADDRESSU))
            GL_CHECK(glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, address(ss[D3DSAMP_ADDRESSU])));
        if (changed(D3DSAMP_ADDRESSV))
            GL_CHECK(glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, address(ss[D3DSAMP_ADDRESSV])));
        if (changed(D3DSAMP_ADDRESSW))
            GL_CHECK(glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, address(ss[D3DSAMP_ADDRESSW])));
        if (changed(D3DSAMP_BORDERCOLOR)) {
            float c[4];
            ColorToFloats(ss[D3DSAMP_BORDERCOLOR], c);
            GL_CHECK(glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, c));
        }
        if (changed(D3DSAMP_MAGFILTER))
            GL_CHECK(glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, ss[D3DSAMP_MAGFILTER] == D3DTEXF_POINT ? GL_NEAREST : GL_LINEAR));
        if (changed(D3DSAMP_MINFILTER) || changed(D3DSAMP_MIPFILTER)) {
            const bool linear = ss[D3DSAMP_MINFILTER] != D3DTEXF_POINT && ss[D3DSAMP_MINFILTER] != D3DTEXF_NONE;
            GLint min;
            switch (ss[D3DSAMP_MIPFILTER]) {
            case D3DTEXF_POINT: min = linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST; break;
            case D3DTEXF_NONE: min = linear ? GL_LINEAR : GL_NEAREST; break;
            default: min = linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR; break;
            }
            GL_CHECK(glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, min));
        }
        if (changed(D3DSAMP_MINFILTER) || changed(D3DSAMP_MAXANISOTROPY)) {
            const float anisotropy = ss[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC ? float(std::clamp<DWORD>(ss[D3DSAMP_MAXANISOTROPY], 1, 16)) : 1.0f;
            GL_CHECK(glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, anisotropy));
        }
        if (changed(D3DSAMP_MIPMAPLODBIAS))
            GL_CHECK(glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, BitsToFloat(ss[D3DSAMP_MIPMAPLODBIAS])));
        if (changed(D3DSAMP_MAXMIPLEVEL))
            GL_CHECK(glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, float(ss[D3DSAMP_MAXMIPLEVEL])));
        std::memcpy(have, ss, sizeof(DWORD) * D3DSAMP_COUNT);
        mCache.SamplerValid[unit] = true;
    }
}

// [SECTION] Generated fragment programs for stage set-ups the combiners cannot express ------------
//
// Bump mapping (D3DTOP_BUMPENVMAP: the stage's du, dv texel, times the stage's 2 x 2 bump matrix,
// moves the next stage's coordinates), the temporary register, the specular argument and
// results into the temporary register have no GL combiner. For those set-ups the device writes a
// fragment program of Direct3D's stage formulas and runs it on the fixed-function vertex path
// (the compatibility profile feeds it gl_Color, gl_SecondaryColor, gl_TexCoord[] and
// gl_FogFragCoord). Programs are kept by their source text.

namespace {

// prefix followed by the decimal n (built by appending: GCC 12 misreads "literal" + temporary).
std::string Numbered(const char* prefix, unsigned n)
{
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

std::string StageArgText(DWORD arg, unsigned stage)
{
    std::string text;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: text = "diffuse"; break;
    case D3DTA_TEXTURE: text = Numbered("t", stage); break;
    case D3DTA_TFACTOR: text = "DxFactor"; break;
    case D3DTA_SPECULAR: text = "specular"; break;
    case D3DTA_TEMP: text = "temp"; break;
    case D3DTA_CONSTANT: text = Numbered("DxConstant[", stage) + "]"; break;
    default: text = "current"; break;
    }
    if (arg & D3DTA_ALPHAREPLICATE)
        text = text + ".aaaa";
    if (arg & D3DTA_COMPLEMENT)
        text = "(vec4(1.0) - " + text + ")";
    return text;
}

// Direct3D's operation on vec4 arguments; the caller takes .rgb or .a of the result.
std::string StageOpText(DWORD op, const std::string& a0, const std::string& a1, const std::string& a2, unsigned stage)
{
    const std::string t = Numbered("t", stage);
    switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE:
    case D3DTOP_PREMODULATE: return a1 + " * " + a2;
    case D3DTOP_MODULATE2X: return "2.0 * " + a1 + " * " + a2;
    case D3DTOP_MODULATE4X: return "4.0 * " + a1 + " * " + a2;
    case D3DTOP_ADD: return a1 + " + " + a2;
    case D3DTOP_ADDSIGNED: return a1 + " + " + a2 + " - vec4(0.5)";
    case D3DTOP_ADDSIGNED2X: return "2.0 * (" + a1 + " + " + a2 + " - vec4(0.5))";
    case D3DTOP_SUBTRACT: return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH: return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + a2 + ", " + a1 + ", diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + a2 + ", " + a1 + ", " + t + ".a)";
    case D3DTOP_BLENDFACTORALPHA: return "mix(" + a2 + ", " + a1 + ", DxFactor.a)";
    case D3DTOP_BLENDCURRENTALPHA: return "mix(" + a2 + ", " + a1 + ", current.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + " + " + a2 + " * (1.0 - " + t + ".a)";
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return a1 + " + " + a1 + ".a * " + a2;
    case D3DTOP_MODULATECOLOR_ADDALPHA: return a1 + " * " + a2 + " + " + a1 + ".aaaa";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return "(1.0 - " + a1 + ".a) * " + a2 + " + " + a1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return "(vec4(1.0) - " + a1 + ") * " + a2 + " + " + a1 + ".aaaa";
    case D3DTOP_DOTPRODUCT3: return "vec4(4.0 * dot(" + a1 + ".rgb - vec3(0.5), " + a2 + ".rgb - vec3(0.5)))";
    case D3DTOP_MULTIPLYADD: return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP: return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
    default: return "current"; // bump mapping passes the colour on
    }
}

} // namespace

bool GlDevice::StagesNeedProgram() const
{
    return FfStagesNeedProgram(mState);
}

std::string GlDevice::StageProgramSource(const DeviceState& state, bool fog, bool vertexFog)
{
    std::string head = "#version 450 compatibility\nuniform vec4 DxFactor;\nuniform vec4 DxConstant[8];\nuniform mat2 DxBump[8];\n";
    std::string body = "void main()\n{\n    vec4 diffuse = gl_Color;\n    vec4 specular = gl_SecondaryColor;\n"
                       "    vec4 current = diffuse;\n    vec4 temp = vec4(0.0);\n    vec2 bump = vec2(0.0);\n";
    for (unsigned unit = 0; unit < D3DMAX_TEXTURE_STAGES; ++unit) {
        const DWORD* ts = state.StageStates[unit];
        const DWORD op = ts[D3DTSS_COLOROP];
        if (op == D3DTOP_DISABLE)
            break;
        const std::string u = std::to_string(unit), t = Numbered("t", unit);
        TextureStore* store = state.TextureStores[unit];
        const GLenum target = store ? store->GlTarget : GL_TEXTURE_2D;
        const char* sampler = target == GL_TEXTURE_CUBE_MAP ? "samplerCube" : target == GL_TEXTURE_3D ? "sampler3D" : "sampler2D";
        head += "layout(binding = " + u + ") uniform " + sampler + " s" + u + ";\n";
        const std::string coord = "gl_TexCoord[" + u + "]";
        if (target == GL_TEXTURE_CUBE_MAP)
            body += "    vec4 " + t + " = texture(s" + u + ", " + coord + ".xyz);\n";
        else if (target == GL_TEXTURE_3D)
            body += "    vec4 " + t + " = textureProj(s" + u + ", " + coord + ");\n";
        else
            body += "    vec4 " + t + " = texture(s" + u + ", " + coord + ".xy / " + coord + ".w + bump);\n";
        body += "    bump = vec2(0.0);\n";
        const std::string color = StageOpText(op, StageArgText(ts[D3DTSS_COLORARG0], unit), StageArgText(ts[D3DTSS_COLORARG1], unit),
                                              StageArgText(ts[D3DTSS_COLORARG2], unit), unit);
        DWORD alphaOp = ts[D3DTSS_ALPHAOP], alphaArg1 = ts[D3DTSS_ALPHAARG1];
        if (alphaOp == D3DTOP_DISABLE) {
            alphaOp = D3DTOP_SELECTARG1;
            alphaArg1 = D3DTA_CURRENT;
        }
        const std::string alpha = StageOpText(alphaOp, StageArgText(ts[D3DTSS_ALPHAARG0], unit), StageArgText(alphaArg1, unit),
                                              StageArgText(ts[D3DTSS_ALPHAARG2], unit), unit);
        const std::string result = ts[D3DTSS_RESULTARG] == D3DTA_TEMP ? "temp" : "current";
        body += "    {\n        vec4 c = clamp(" + color + ", 0.0, 1.0);\n        vec4 a = clamp(" + alpha + ", 0.0, 1.0);\n";
        if (op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE)
            body += "        bump = DxBump[" + u + "] * " + t + ".rg;\n";
        if (op == D3DTOP_DOTPRODUCT3)
            body += "        " + result + " = c;\n    }\n"; // the dot product goes to alpha too
        else
            body += "        " + result + " = vec4(c.rgb, a.a);\n    }\n";
    }
    const DWORD* rs = state.RenderStates;
    if (rs[D3DRS_SPECULARENABLE])
        body += "    current.rgb = clamp(current.rgb + specular.rgb, 0.0, 1.0);\n";
    if (fog) {
        // Vertex fog arrives as the generated vertex program's factor under linear fog.
        const DWORD mode = rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE ? rs[D3DRS_FOGTABLEMODE]
                           : vertexFog                         ? DWORD(D3DFOG_LINEAR)
                                                               : rs[D3DRS_FOGVERTEXMODE];
        const char* factor = mode == D3DFOG_EXP    ? "exp(-gl_Fog.density * gl_FogFragCoord)"
                             : mode == D3DFOG_EXP2 ? "exp(-pow(gl_Fog.density * gl_FogFragCoord, 2.0))"
                                                   : "(gl_Fog.end - gl_FogFragCoord) * gl_Fog.scale";
        body += std::string("    current.rgb = mix(gl_Fog.color.rgb, current.rgb, clamp(") + factor + ", 0.0, 1.0));\n";
    }
    body += "    gl_FragColor = current;\n}\n";
    return head + body;
}

// Compiles one GLSL shader; on failure prints what failed with GL's log (and the source when
// asked), deletes the shader and gives 0.
GLuint GlDevice::CompileGlShader(GLenum type, const std::string& source, const char* failure, bool showSource)
{
    GLuint shader = 0;
    GL_CHECK(shader = glCreateShader(type));
    const char* text = source.c_str();
    GL_CHECK(glShaderSource(shader, 1, &text, nullptr));
    GL_CHECK(glCompileShader(shader));
    GLint ok = 0;
    GL_CHECK(glGetShaderiv(shader, GL_COMPILE_STATUS, &ok));
    if (ok)
        return shader;
    char log[2048] = {};
    GL_CHECK(glGetShaderInfoLog(shader, sizeof log, nullptr, log));
    std::fprintf(stderr, "%s:\n%s\n", failure, log);
    if (showSource)
        std::fprintf(stderr, "%s\n", text);
    GL_CHECK(glDeleteShader(shader));
    return 0;
}

// Links a program of the shaders attached to it; on failure prints what failed with GL's log.
bool GlDevice::LinkGlProgram(GLuint program, const char* failure)
{
    GL_CHECK(glLinkProgram(program));
    GLint ok = 0;
    GL_CHECK(glGetProgramiv(program, GL_LINK_STATUS, &ok));
    if (ok)
        return true;
    char log[2048] = {};
    GL_CHECK(glGetProgramInfoLog(program, sizeof log, nullptr, log));
    std::fprintf(stderr, "%s:\n%s\n", failure, log);
    return false;
}

GLuint GlDevice::StageShader(const DeviceState& state, bool fog, bool vertexFog)
{
    const std::string source = StageProgramSource(state, fog, vertexFog);
    auto it = mStageShaders.find(source);
    if (it != mStageShaders.end())
        return it->second;
    const GLuint shader = CompileGlShader(GL_FRAGMENT_SHADER, source, "stage program does not compile", true);
    mStageShaders.emplace(source, shader);
    return shader;
}

// [SECTION] The generated fixed-function vertex program ------------------------------------------
//
// Untransformed fixed-function vertices run through a vertex program written from the state
// (GlFixedFunction.cpp) and linked with the pixel side: the generated stage program, the bound
// pixel shader or nothing (GL's combiners). Programs are kept by vertex key and fragment
// shader; uniform groups are uploaded when their serial has moved on since the program last
// received them, so switching programs costs no re-upload of what it already holds.

GlDevice::FfProgram* GlDevice::FfProgramFor(const FfVertexKey* key, GLuint fragment, PixelShaderImpl* pixel)
{
    const std::string keyBytes = key ? key->Bytes() : std::string();
    const auto programKey = std::make_pair(keyBytes, fragment);
    auto it = mFfPrograms.find(programKey);
    if (it != mFfPrograms.end())
        return &it->second;
    GLuint vertex = 0;
    if (key) {
        auto shader = mFfShaders.find(keyBytes);
        if (shader == mFfShaders.end()) {
            vertex = CompileGlShader(GL_VERTEX_SHADER, FfVertexSource(*key),
                                     "fixed-function vertex program does not compile", true);
            shader = mFfShaders.emplace(keyBytes, vertex).first;
        }
        vertex = shader->second;
    }
    FfProgram p;
    p.Pixel = pixel;
    p.LightCount = key ? key->LightCount : 0;
    if (vertex || fragment) {
        ++mCounters.ProgramsBuilt;
        GL_CHECK(p.Name = glCreateProgram());
        if (vertex)
            GL_CHECK(glAttachShader(p.Name, vertex));
        if (fragment)
            GL_CHECK(glAttachShader(p.Name, fragment));
        if (!LinkGlProgram(p.Name, "fixed-function program does not link")) {
            GL_CHECK(glDeleteProgram(p.Name));
            p.Name = 0;
        }
    }
    if (p.Name) {
        auto at = [&](const char* name) {
            GLint location = -1;
            GL_CHECK(location = glGetUniformLocation(p.Name, name));
            return location;
        };
        p.WorldView = at("DxWorldView");
        p.Projection = at("DxProjection");
        p.NormalMatrix = at("DxNormalMatrix");
        p.Lights = at("DxLights");
        p.Material = at("DxMaterial");
        p.Ambient = at("DxAmbient");
        p.Fog = at("DxFog");
        p.TexMatrix = at("DxTexMatrix");
        p.Clip = at("DxClip");
        p.Point = at("DxPoint");
        p.PointScale = at("DxPointScale");
        p.Factor = at("DxFactor");
        p.Constant = at("DxConstant");
        p.Bump = at("DxBump");
        if (pixel) {
            GLint uniforms = 0;
            GL_CHECK(glGetProgramiv(p.Name, GL_ACTIVE_UNIFORMS, &uniforms));
            for (GLint i = 0; i < uniforms; ++i) {
                char name[128];
                GLint size = 0;
                GLenum type = 0;
                GL_CHECK(glGetActiveUniform(p.Name, GLuint(i), sizeof name, nullptr, &size, &type, name));
                if (std::strncmp(name, "PsConstants", 11) == 0) {
                    p.PsCount = std::min<GLint>(size, GLint(D3DMAX_PS_CONSTANTS));
                    p.PsConstants = at("PsConstants");
                }
            }
        }
    }
    return &mFfPrograms.emplace(programKey, p).first->second;
}

void GlDevice::ChooseFfProgram(bool ffVertex, bool fixedPixels, const VertexLayout& layout, unsigned dirty)
{
    // Which uniform groups changed: lights and planes are held in camera space, so a new view
    // matrix moves them too.
    if (dirty & GpuDirty_Transform)
        ++mFfSerial[FfGroup_Transform];
    // The view, projection and viewport only when one of them was set, not for a new world
    // matrix alone. Bytes compared: equal bytes give equal uniforms.
    if ((dirty & GpuDirty_Camera) || !mFfViewValid) {
        if (!mFfViewValid || std::memcmp(&mFfView, &mState.View, sizeof mFfView) != 0) {
            mFfView = mState.View;
            ++mFfSerial[FfGroup_Lighting];
            ++mFfSerial[FfGroup_Clip];
        }
        const DWORD size[2] = {mState.Viewport.Width, mState.Viewport.Height};
        if (!mFfViewValid || std::memcmp(mFfViewportSize, size, sizeof size) != 0 ||
            std::memcmp(&mFfProjection, &mState.Projection, sizeof mFfProjection) != 0) {
            mFfProjection = mState.Projection;
            ++mFfProjectionSerial;
            if (!mFfViewValid || mFfViewportSize[1] != size[1])
                ++mFfSerial[FfGroup_Point]; // the viewport height
            std::memcpy(mFfViewportSize, size, sizeof size);
        }
        mFfViewValid = true;
    }
    if (dirty & GpuDirty_Lighting)
        ++mFfSerial[FfGroup_Lighting];
    if (dirty & GpuDirty_Clip)
        ++mFfSerial[FfGroup_Clip];
    if (dirty & GpuDirty_Fog)
        ++mFfSerial[FfGroup_Fog];
    if (dirty & (GpuDirty_Stages | GpuDirty_Input | GpuDirty_Shaders))
        ++mFfSerial[FfGroup_Stages];
    if (dirty & GpuDirty_Raster)
        ++mFfSerial[FfGroup_Point];
    const unsigned keyGroups = GpuDirty_Lighting | GpuDirty_Fog | GpuDirty_Stages | GpuDirty_Input | GpuDirty_Shaders |
                               GpuDirty_Clip | GpuDirty_Raster;
    if (!(dirty & keyGroups) && mpFfProgram)
        return;
    mFfInputs = FfInputsOf(layout);
    PixelShaderImpl* pixel = mState.PixelShader;
    const DWORD* rs = mState.RenderStates;
    const bool vertexFog = ffVertex && rs[D3DRS_FOGENABLE] && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE;
    mStageShader = 0;
    if (fixedPixels && StagesNeedProgram())
        mStageShader = StageShader(mState, mCache.Caps[Cap_Fog] == 1, vertexFog);
    const GLuint fragment = pixel ? pixel->mGlName : mStageShader;
    if (!ffVertex) {
        mpFfProgram = FfProgramFor(nullptr, fragment, pixel);
        return;
    }
    const FfVertexKey key = FfMakeKey(mState, mFfInputs, FfStageCount(mState, fixedPixels));
    mpFfProgram = FfProgramFor(&key, fragment, pixel);
}

void GlDevice::ApplyFfUniforms(FfProgram& p)
{
    auto stale = [&](FfGroup group) {
        if (p.Serial[group] == mFfSerial[group])
            return false;
        p.Serial[group] = mFfSerial[group];
        return true;
    };
    auto compute = [&](FfGroup group) {
        if (mFfComputed[group] == mFfSerial[group])
            return;
        mFfComputed[group] = mFfSerial[group];
        switch (group) {
        case FfGroup_Transform:
            FfWorldViewUniforms(mState, mFfUniforms);
            if (mFfProjectionComputed != mFfProjectionSerial) {
                FfProjectionUniforms(mState, PixelCentreShift, mFfUniforms);
                mFfProjectionComputed = mFfProjectionSerial;
            }
            break;
        case FfGroup_Lighting: FfLightingUniforms(mState, mFfUniforms); break;
        case FfGroup_Clip: FfClipUniforms(mState, mFfUniforms); break;
        case FfGroup_Fog: FfFogUniforms(mState, mFfUniforms); break;
        case FfGroup_Stages: FfStageUniforms(mState, mFfInputs, mFfUniforms); break;
        case FfGroup_Point: FfPointUniforms(mState, mFfUniforms); break;
        default: break;
        }
    };
    FfUniforms& u = mFfUniforms;
    if (p.WorldView >= 0 && stale(FfGroup_Transform)) {
        compute(FfGroup_Transform);
        GL_CHECK(glUniformMatrix4fv(p.WorldView, 1, GL_FALSE, u.WorldView));
        if (p.ProjectionSerial != mFfProjectionSerial) {
            GL_CHECK(glUniformMatrix4fv(p.Projection, 1, GL_FALSE, u.Projection));
            p.ProjectionSerial = mFfProjectionSerial;
        }
        if (p.NormalMatrix >= 0)
            GL_CHECK(glUniformMatrix3fv(p.NormalMatrix, 1, GL_FALSE, u.NormalMatrix));
    }
    if ((p.Material >= 0 || p.Lights >= 0) && stale(FfGroup_Lighting)) {
        compute(FfGroup_Lighting);
        if (p.Lights >= 0)
            GL_CHECK(glUniform4fv(p.Lights, GLsizei(p.LightCount * FfLightRegisters), &u.Lights[0][0]));
        if (p.Material >= 0)
            GL_CHECK(glUniform4fv(p.Material, GLsizei(FfMaterialRegisters), &u.Material[0][0]));
        if (p.Ambient >= 0)
            GL_CHECK(glUniform4fv(p.Ambient, 1, u.Ambient));
    }
    if (p.Clip >= 0 && stale(FfGroup_Clip)) {
        compute(FfGroup_Clip);
        GL_CHECK(glUniform4fv(p.Clip, GLsizei(D3DMAX_CLIP_PLANES), &u.Clip[0][0]));
    }
    if (p.Fog >= 0 && stale(FfGroup_Fog)) {
        compute(FfGroup_Fog);
        GL_CHECK(glUniform4fv(p.Fog, 1, u.Fog));
    }
    if ((p.TexMatrix >= 0 || p.Factor >= 0 || p.Constant >= 0 || p.Bump >= 0) && stale(FfGroup_Stages)) {
        compute(FfGroup_Stages);
        if (p.TexMatrix >= 0)
            GL_CHECK(glUniformMatrix4fv(p.TexMatrix, 8, GL_FALSE, &u.TexMatrix[0][0]));
        if (p.Factor >= 0) {
            float factor[4];
            ColorToFloats(mState.RenderStates[D3DRS_TEXTUREFACTOR], factor);
            GL_CHECK(glUniform4fv(p.Factor, 1, factor));
        }
        float constants[D3DMAX_TEXTURE_STAGES][4];
        float bump[D3DMAX_TEXTURE_STAGES][4];
        for (unsigned unit = 0; unit < D3DMAX_TEXTURE_STAGES; ++unit) {
            const DWORD* ts = mState.StageStates[unit];
            ColorToFloats(ts[D3DTSS_CONSTANT], constants[unit]);
            // mat2 columns: Direct3D's du' = M00 du + M10 dv, dv' = M01 du + M11 dv.
            bump[unit][0] = BitsToFloat(ts[D3DTSS_BUMPENVMAT00]);
            bump[unit][1] = BitsToFloat(ts[D3DTSS_BUMPENVMAT01]);
            bump[unit][2] = BitsToFloat(ts[D3DTSS_BUMPENVMAT10]);
            bump[unit][3] = BitsToFloat(ts[D3DTSS_BUMPENVMAT11]);
        }
        if (p.Constant >= 0)
            GL_CHECK(glUniform4fv(p.Constant, GLsizei(D3DMAX_TEXTURE_STAGES), &constants[0][0]));
        if (p.Bump >= 0)
            GL_CHECK(glUniformMatrix2fv(p.Bump, GLsizei(D3DMAX_TEXTURE_STAGES), GL_FALSE, &bump[0][0]));
    }
    if ((p.Point >= 0 || p.PointScale >= 0) && stale(FfGroup_Point)) {
        compute(FfGroup_Point);
        if (std::memcmp(p.LastPoint, u.Point, sizeof u.Point) != 0 || std::memcmp(p.LastPoint + 4, u.PointScale, sizeof u.PointScale) != 0) {
            if (p.Point >= 0)
                GL_CHECK(glUniform4fv(p.Point, 1, u.Point));
            if (p.PointScale >= 0)
                GL_CHECK(glUniform4fv(p.PointScale, 1, u.PointScale));
            std::memcpy(p.LastPoint, u.Point, sizeof u.Point);
            std::memcpy(p.LastPoint + 4, u.PointScale, sizeof u.PointScale);
        }
    }
    if (p.PsConstants >= 0 && p.PsVersion != mState.PsConstantsVersion) {
        GL_CHECK(glUniform4fv(p.PsConstants, p.PsCount, &mState.PsConstants[0][0]));
        p.PsVersion = mState.PsConstantsVersion;
    }
}

// [SECTION] Programs ----------------------------------------------------------------------------------

GlDevice::Program* GlDevice::ProgramFor(VertexShaderImpl* vs, PixelShaderImpl* ps)
{
    const auto key = std::make_pair(static_cast<void*>(vs), static_cast<void*>(ps));
    auto it = mPrograms.find(key);
    if (it != mPrograms.end())
        return &it->second;
    Program p;
    ++mCounters.ProgramsBuilt;
    GL_CHECK(p.Name = glCreateProgram());
    if (vs)
        GL_CHECK(glAttachShader(p.Name, vs->mGlName));
    if (ps)
        GL_CHECK(glAttachShader(p.Name, ps->mGlName));
    LinkGlProgram(p.Name, "GLSL program does not link");
    // The register arrays and their declared sizes.
    GLint uniforms = 0;
    GL_CHECK(glGetProgramiv(p.Name, GL_ACTIVE_UNIFORMS, &uniforms));
    for (GLint i = 0; i < uniforms; ++i) {
        char name[128];
        GLint size = 0;
        GLenum type = 0;
        GL_CHECK(glGetActiveUniform(p.Name, GLuint(i), sizeof name, nullptr, &size, &type, name));
        if (std::strncmp(name, "VsConstants", 11) == 0) {
            p.VsCount = std::min<GLint>(size, GLint(D3DMAX_VS_CONSTANTS));
            GL_CHECK(p.VsConstants = glGetUniformLocation(p.Name, "VsConstants"));
        } else if (std::strncmp(name, "PsConstants", 11) == 0) {
            p.PsCount = std::min<GLint>(size, GLint(D3DMAX_PS_CONSTANTS));
            GL_CHECK(p.PsConstants = glGetUniformLocation(p.Name, "PsConstants"));
        }
    }
    GL_CHECK(p.HalfPixel = glGetUniformLocation(p.Name, "DxHalfPixel"));
    GL_CHECK(p.ClipPlanes = glGetUniformLocation(p.Name, "DxClipPlanes"));
    return &mPrograms.emplace(key, p).first->second;
}

void GlDevice::BackendPrepareProgram(VertexShaderImpl* vs, PixelShaderImpl* ps)
{
    if (MakeCurrent())
        ProgramFor(vs, ps);
}

void GlDevice::BackendPrepareFfProgram(const FfVertexKey& key, const DeviceState* stages, PixelShaderImpl* ps)
{
    if (!MakeCurrent())
        return;
    // Fog is off in every set-up of a stage program that the engine draws with.
    const GLuint fragment = ps ? ps->mGlName : stages ? StageShader(*stages, false, false) : 0;
    FfProgramFor(&key, fragment, ps);
}

void GlDevice::ApplyProgram()
{
    VertexShaderImpl* vs = mState.VertexShader;
    PixelShaderImpl* ps = mState.PixelShader;
    if (vs == nullptr) {
        FfProgram* ff = mpFfProgram;
        UseProgram(ff ? ff->Name : 0);
        if (ff && ff->Name)
            ApplyFfUniforms(*ff);
        return;
    }
    Program* p = ProgramFor(vs, ps);
    UseProgram(p->Name);
    // User clip planes: with a vertex shader Direct3D gives them in clip space. A disabled
    // plane goes up as zeros (distance 0 clips nothing): llvmpipe clips by every distance the
    // shader writes, enabled or not.
    if (p->ClipPlanes >= 0 && p->ClipSerial != mClipSerial) {
        float planes[D3DMAX_CLIP_PLANES][4] = {};
        const DWORD enabled = mState.RenderStates[D3DRS_CLIPPLANEENABLE];
        for (unsigned i = 0; i < D3DMAX_CLIP_PLANES; ++i)
            if ((enabled >> i) & 1)
                std::memcpy(planes[i], mState.ClipPlanes[i], sizeof planes[i]);
        GL_CHECK(glUniform4fv(p->ClipPlanes, GLsizei(D3DMAX_CLIP_PLANES), &planes[0][0]));
        p->ClipSerial = mClipSerial;
    }
    if (p->VsConstants >= 0 && p->VsVersion != mState.VsConstantsVersion) {
        GL_CHECK(glUniform4fv(p->VsConstants, p->VsCount, &mState.VsConstants[0][0]));
        p->VsVersion = mState.VsConstantsVersion;
    }
    if (p->PsConstants >= 0 && p->PsVersion != mState.PsConstantsVersion) {
        GL_CHECK(glUniform4fv(p->PsConstants, p->PsCount, &mState.PsConstants[0][0]));
        p->PsVersion = mState.PsConstantsVersion;
    }
    if (p->HalfPixel >= 0)
        GL_CHECK(glUniform2f(p->HalfPixel, 2.0f * PixelCentreShift / float(mState.Viewport.Width),
                             -2.0f * PixelCentreShift / float(mState.Viewport.Height)));
}

// [SECTION] Vertex input and drawing --------------------------------------------------------------

void GlDevice::SetArray(ArrayCache& cache, unsigned clientBit, GLint size, GLenum type, bool normalized, GLsizei stride,
                        const void* pointer, GLuint buffer, int generic)
{
    BindArrayBuffer(buffer);
    if (cache.Buffer == buffer && cache.Pointer == pointer && cache.Stride == stride && cache.Size == size &&
        cache.Type == type && cache.Normalized == normalized)
        return;
    cache = ArrayCache{buffer, pointer, stride, size, type, normalized};
    if (generic >= 0) {
        GL_CHECK(glVertexAttribPointer(GLuint(generic), size, type, normalized ? GL_TRUE : GL_FALSE, stride, pointer));
        return;
    }
    switch (clientBit) {
    case 0: GL_CHECK(glVertexPointer(size, type, stride, pointer)); break;
    case 1: GL_CHECK(glNormalPointer(type, stride, pointer)); break;
    case 2: GL_CHECK(glColorPointer(size, type, stride, pointer)); break;
    case 3: GL_CHECK(glSecondaryColorPointer(size, type, stride, pointer)); break;
    default:
        SetClientUnit(clientBit - 8);
        GL_CHECK(glTexCoordPointer(size, type, stride, pointer));
        break;
    }
}

void GlDevice::DisableUnusedArrays(unsigned clientWanted, unsigned genericWanted)
{
    const unsigned clientChange = mCache.ClientArrays ^ clientWanted;
    if (clientChange) {
        static const GLenum Arrays[4] = {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY, GL_SECONDARY_COLOR_ARRAY};
        for (unsigned bit = 0; bit < 16; ++bit) {
            if (!((clientChange >> bit) & 1))
                continue;
            const bool on = (clientWanted >> bit) & 1;
            GLenum array;
            if (bit < 4)
                array = Arrays[bit];
            else if (bit >= 8) {
                SetClientUnit(bit - 8);
                array = GL_TEXTURE_COORD_ARRAY;
            } else
                continue;
            if (on)
                GL_CHECK(glEnableClientState(array));
            else
                GL_CHECK(glDisableClientState(array));
            // A colour array switched off leaves GL's current colour behind: Direct3D's default
            // vertex colours are opaque white diffuse and black specular.
            if (!on && bit == 2)
                GL_CHECK(glColor4f(1.0f, 1.0f, 1.0f, 1.0f));
            if (!on && bit == 3)
                GL_CHECK(glSecondaryColor3f(0.0f, 0.0f, 0.0f));
        }
        mCache.ClientArrays = clientWanted;
    }
    const unsigned genericChange = mCache.GenericArrays ^ genericWanted;
    if (genericChange) {
        for (unsigned location = 0; location < 16; ++location) {
            if (!((genericChange >> location) & 1))
                continue;
            if ((genericWanted >> location) & 1)
                GL_CHECK(glEnableVertexAttribArray(location));
            else
                GL_CHECK(glDisableVertexAttribArray(location));
        }
        mCache.GenericArrays = genericWanted;
    }
}

namespace {

void GlAttribFormat(BYTE type, GLint& size, GLenum& glType, bool& normalized)
{
    normalized = false;
    switch (type) {
    case D3DDECLTYPE_FLOAT1: size = 1; glType = GL_FLOAT; break;
    case D3DDECLTYPE_FLOAT2: size = 2; glType = GL_FLOAT; break;
    case D3DDECLTYPE_FLOAT3: size = 3; glType = GL_FLOAT; break;
    case D3DDECLTYPE_FLOAT4: size = 4; glType = GL_FLOAT; break;
    case D3DDECLTYPE_D3DCOLOR: size = GL_BGRA; glType = GL_UNSIGNED_BYTE; normalized = true; break;
    case D3DDECLTYPE_UBYTE4: size = 4; glType = GL_UNSIGNED_BYTE; break;
    case D3DDECLTYPE_UBYTE4N: size = 4; glType = GL_UNSIGNED_BYTE; normalized = true; break;
    case D3DDECLTYPE_SHORT2: size = 2; glType = GL_SHORT; break;
    case D3DDECLTYPE_SHORT4: size = 4; glType = GL_SHORT; break;
    case D3DDECLTYPE_SHORT2N: size = 2; glType = GL_SHORT; normalized = true; break;
    case D3DDECLTYPE_SHORT4N: size = 4; glType = GL_SHORT; normalized = true; break;
    case D3DDECLTYPE_USHORT2N: size = 2; glType = GL_UNSIGNED_SHORT; normalized = true; break;
    case D3DDECLTYPE_USHORT4N: size = 4; glType = GL_UNSIGNED_SHORT; normalized = true; break;
    case D3DDECLTYPE_FLOAT16_2: size = 2; glType = GL_HALF_FLOAT; break;
    case D3DDECLTYPE_FLOAT16_4: size = 4; glType = GL_HALF_FLOAT; break;
    default: size = 4; glType = GL_INT_2_10_10_10_REV; normalized = true; break;
    }
}

} // namespace

// Points GL's arrays at the layout's elements: in the bound buffers, or for a client draw at
// clientBase (user memory or rewritten pre-transformed vertices, one stream).
void GlDevice::SetArrays(const VertexLayout& layout, bool client, const BYTE* clientBase, UINT clientStride,
                         bool shaderVs, bool ffVertex, bool fixedPixels)
{
    unsigned clientWanted = 0, genericWanted = 0;
    for (const VertexAttr& a : layout.Attrs) {
        const StreamBinding& stream = mState.Streams[a.Stream];
        GLuint buffer = 0;
        const BYTE* pointer;
        GLsizei stride;
        if (client) {
            if (a.Stream != 0)
                continue; // user-memory draws have one stream
            pointer = clientBase + a.Offset;
            stride = GLsizei(clientStride);
        } else {
            buffer = stream.Buffer->mGlName;
            pointer = reinterpret_cast<const BYTE*>(uintptr_t(stream.Offset + a.Offset));
            stride = GLsizei(stream.Stride);
        }
        GLint size;
        GLenum type;
        bool normalized;
        GlAttribFormat(a.Type, size, type, normalized);
        if (shaderVs) {
            const int location = D3DDeclUsageLocation(a.Usage, a.Index);
            if (location < 0)
                continue;
            SetArray(mCache.Generic[location], 0, size, type, normalized, stride, pointer, buffer, location);
            genericWanted |= 1u << location;
            continue;
        }
        switch (a.Usage) {
        case D3DDECLUSAGE_POSITIONT:
            SetArray(mCache.Vertex, 0, 4, GL_FLOAT, false, stride, pointer, 0, -1);
            clientWanted |= 1u << 0;
            break;
        case D3DDECLUSAGE_POSITION:
            if (a.Index == 0) {
                SetArray(mCache.Vertex, 0, std::min(size, 4), type, false, stride, pointer, buffer, -1);
                clientWanted |= 1u << 0;
            }
            break;
        case D3DDECLUSAGE_NORMAL:
            SetArray(mCache.Normal, 1, 3, type, false, stride, pointer, buffer, -1);
            clientWanted |= 1u << 1;
            break;
        case D3DDECLUSAGE_PSIZE:
            if (ffVertex && a.Index == 0) {
                SetArray(mCache.Generic[FfPointSizeLocation], 0, 1, type, false, stride, pointer, buffer,
                         int(FfPointSizeLocation));
                genericWanted |= 1u << FfPointSizeLocation;
            }
            break;
        case D3DDECLUSAGE_COLOR:
            if (a.Index < 2) {
                SetArray(a.Index == 0 ? mCache.Color : mCache.Secondary, 2 + a.Index, size, type, normalized, stride,
                         pointer, buffer, -1);
                clientWanted |= 1u << (2 + a.Index);
            }
            break;
        case D3DDECLUSAGE_TEXCOORD:
            // Each active stage reads the coordinate set its D3DTSS_TEXCOORDINDEX names.
            for (unsigned unit = 0; unit < D3DMAX_TEXTURE_STAGES; ++unit) {
                const DWORD tci = mState.StageStates[unit][D3DTSS_TEXCOORDINDEX];
                if ((tci & 0xFFFF) != a.Index || (tci & 0xFFFF0000) != 0)
                    continue;
                if (fixedPixels && mCache.Stages[unit].Target == 0)
                    continue;
                SetArray(mCache.TexCoord[unit], 8 + unit, size, type, false, stride, pointer, buffer, -1);
                clientWanted |= 1u << (8 + unit);
            }
            break;
        default:
            break;
        }
    }
    DisableUnusedArrays(clientWanted, genericWanted);
    mCache.ArraysFromBuffers = !client;
}

HRESULT GlDevice::BackendDraw(const DrawCall& draw)
{
    if (!MakeCurrent())
        return D3DERR_INVALIDCALL;
    // The vertex layout changes only with the FVF or the declaration (both mark the input).
    if (!mLayoutValid || (mDirty & GpuDirty_Input)) {
        LayoutFromState(mState, mLayout);
        mLayoutValid = true;
    }
    const VertexLayout& layout = mLayout;
    const bool shaderVs = mState.VertexShader != nullptr;
    const bool rhw = layout.Rhw && !shaderVs;
    const bool fixedPixels = mState.PixelShader == nullptr;
    const bool ffVertex = !shaderVs && !rhw; // the generated vertex program

    // State, group by group: only what changed since the last draw.
    // (A camera set while shaders drew has not been looked at by the fixed-function path yet.)
    if (rhw != mCache.RhwApplied || mCache.FfApplied == shaderVs)
        MarkDirty(GpuDirty_Transform | GpuDirty_Camera | GpuDirty_Lighting | GpuDirty_Fog | GpuDirty_Clip |
                  GpuDirty_Stages);
    if (mDirty & (GpuDirty_Input | GpuDirty_Shaders))
        MarkDirty(GpuDirty_Lighting | GpuDirty_Stages); // vertex colours and coordinate sizes may differ
    const unsigned dirty = mDirty;
    if (dirty & GpuDirty_Targets)
        ApplyTargets(); // with the viewport, which marks the targets too
    if (dirty & GpuDirty_Blend)
        ApplyBlend();
    if (dirty & GpuDirty_Depth)
        ApplyDepth();
    if (dirty & GpuDirty_Stencil)
        ApplyStencil();
    if (dirty & (GpuDirty_Raster | GpuDirty_Targets))
        ApplyRaster();
    if (dirty & GpuDirty_Alpha)
        ApplyAlpha();
    if (dirty & GpuDirty_Fog)
        ApplyFog(rhw, ffVertex);
    if (!shaderVs)
        ChooseFfProgram(ffVertex, fixedPixels, layout, dirty);
    if (dirty & GpuDirty_Clip)
        ++mClipSerial;
    ApplyProgram();
    // GL adds the specular colour after the stages; the programs write gl_ClipDistance and GL
    // clips by the enabled ones.
    if ((dirty & GpuDirty_Lighting) && !shaderVs)
        ApplyLighting();
    if (dirty & GpuDirty_Clip)
        ApplyClipPlanes(!rhw);
    if (mProgramPointSize != ffVertex) {
        if (ffVertex)
            GL_CHECK(glEnable(GL_PROGRAM_POINT_SIZE));
        else
            GL_CHECK(glDisable(GL_PROGRAM_POINT_SIZE));
        mProgramPointSize = ffVertex;
    }
    if (dirty & (GpuDirty_Stages | GpuDirty_Shaders)) {
        if (fixedPixels)
            ApplyStages(layout);
        else
            ApplyShaderTextures();
    } else {
        // Textures may have been written since they were bound (a lock, a render target with
        // automatic mips drawn into): only the units that hold one are looked at.
        for (unsigned units = mState.TextureUnits; units != 0; units &= units - 1) {
            const unsigned unit = unsigned(__builtin_ctz(units));
            TextureStore* store = mState.TextureStores[unit];
            if (!store->NeedsUpload())
                continue;
            SetActiveUnit(unit);
            GL_CHECK(glBindTexture(store->GlTarget, store->GlName));
            mCache.Stages[unit].Texture = store->GlName;
            mCache.Stages[unit].BoundTarget = store->GlTarget;
            UploadStore(*store);
        }
    }
    if (dirty & (GpuDirty_Samplers | GpuDirty_Stages | GpuDirty_Shaders))
        ApplySamplers(fixedPixels ? D3DMAX_TEXTURE_STAGES : D3DMAX_SAMPLERS);
    // Last: lights, planes and eye planes were given under other model-view matrices.
    if (rhw && (dirty & (GpuDirty_Transform | GpuDirty_Lighting | GpuDirty_Clip | GpuDirty_Stages | GpuDirty_Targets)))
        ApplyTransforms(rhw);
    mCache.RhwApplied = rhw;
    mCache.FfApplied = !shaderVs;
    mDirty = 0;

    // Where the vertices come from: user memory, or buffers (uploaded now if written). Pre-
    // transformed vertices always go through the CPU: their positions are rewritten.
    const bool user = draw.UserVertices != nullptr;
    const bool client = user || rhw;
    // The arrays stay as the last draw from buffers set them while no input, shader or stage
    // state changed (each marks its group; the stages decide which coordinate sets are read):
    // the same buffers at the same offsets, uploaded again only where written since.
    const bool sameArrays =
        !client && mCache.ArraysFromBuffers && !(dirty & (GpuDirty_Input | GpuDirty_Shaders | GpuDirty_Stages));
    const BYTE* clientBase = nullptr;
    UINT clientStride = 0;
    const void* clientIndices = draw.UserIndices;
    UINT first = draw.StartVertex;
    if (user) {
        clientBase = static_cast<const BYTE*>(draw.UserVertices);
        clientStride = draw.UserStride;
        first = 0;
    } else if (rhw) {
        const StreamBinding& s0 = mState.Streams[0];
        // Pre-transformed vertices are rewritten on the CPU from the buffers' bytes.
        if (!s0.Buffer->EnsureCopy() || (draw.Indexed && !mState.Indices->EnsureCopy()))
            return D3DERR_INVALIDCALL;
        clientStride = s0.Stride;
        if (draw.Indexed) {
            clientBase = s0.Buffer->mData.data() + s0.Offset + size_t(draw.BaseVertex) * s0.Stride;
            const UINT indexBytes = draw.IndexFormat == D3DFMT_INDEX32 ? 4 : 2;
            clientIndices = mState.Indices->mData.data() + size_t(draw.StartIndex) * indexBytes;
        } else {
            clientBase = s0.Buffer->mData.data() + s0.Offset + size_t(draw.StartVertex) * s0.Stride;
            first = 0;
        }
    } else if (sameArrays) {
        for (unsigned i = 0; i < mArrayBufferCount; ++i)
            UploadBuffer(*mArrayBuffers[i], GL_ARRAY_BUFFER);
    } else {
        mCache.ArraysFromBuffers = false;
        mArrayBufferCount = 0;
        for (const VertexAttr& a : layout.Attrs) {
            VertexBufferImpl* buffer = mState.Streams[a.Stream].Buffer;
            if (buffer == nullptr)
                return D3DERR_INVALIDCALL; // an element reads a stream with no buffer
            UploadBuffer(*buffer, GL_ARRAY_BUFFER);
            VertexBufferImpl** end = mArrayBuffers + mArrayBufferCount;
            if (std::find(mArrayBuffers, end, buffer) == end)
                mArrayBuffers[mArrayBufferCount++] = buffer;
        }
    }
    const UINT vertexCount = draw.Indexed ? draw.MinIndex + draw.NumVertices : draw.VertexCount;
    if (rhw) {
        // A copy of the vertices with each screen position (x, y, z, 1/w) rewritten in place as the
        // homogeneous (x w, y w, z w, w): both take four floats, so one interleaved copy serves
        // every attribute.
        UINT offset = 0;
        for (const VertexAttr& a : layout.Attrs)
            if (a.Usage == D3DDECLUSAGE_POSITIONT)
                offset = a.Offset;
        mRhwScratch.resize(size_t(vertexCount) * clientStride);
        std::memcpy(mRhwScratch.data(), clientBase, mRhwScratch.size());
        for (UINT i = 0; i < vertexCount; ++i) {
            float p[4];
            BYTE* at = mRhwScratch.data() + size_t(i) * clientStride + offset;
            std::memcpy(p, at, sizeof p);
            const float w = p[3] != 0.0f ? 1.0f / p[3] : 1.0f;
            const float out[4] = {p[0] * w, p[1] * w, p[2] * w, w};
            std::memcpy(at, out, sizeof out);
        }
        clientBase = mRhwScratch.data();
    }

    if (!sameArrays)
        SetArrays(layout, client, clientBase, clientStride, shaderVs, ffVertex, fixedPixels);

    const GLenum mode = PrimitiveToGl[draw.Type < D3DPT_COUNT ? DWORD(draw.Type) : 0u];
    TargetDrawn(mState.RenderTarget);
    if (!draw.Indexed) {
        GL_CHECK(glDrawArrays(mode, GLint(first), GLsizei(draw.VertexCount)));
        return D3D_OK;
    }
    const GLenum indexType = draw.IndexFormat == D3DFMT_INDEX32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    if (clientIndices) {
        BindElementBuffer(0);
        GL_CHECK(glDrawElements(mode, GLsizei(draw.IndexCount), indexType, clientIndices));
    } else {
        UploadBuffer(*mState.Indices, GL_ELEMENT_ARRAY_BUFFER);
        BindElementBuffer(mState.Indices->mGlName);
        const UINT indexBytes = draw.IndexFormat == D3DFMT_INDEX32 ? 4 : 2;
        GL_CHECK(glDrawElementsBaseVertex(mode, GLsizei(draw.IndexCount), indexType,
                                          reinterpret_cast<const void*>(uintptr_t(draw.StartIndex) * indexBytes),
                                          GLint(draw.BaseVertex)));
    }
    return D3D_OK;
}

// [SECTION] Adapter information ---------------------------------------------------------------------

bool GlDescribeAdapter(std::string& renderer, std::string& vendor, std::string& version)
{
    static std::string sRenderer, sVendor, sVersion;
    static bool sKnown = false;
    if (!sKnown) {
        if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return false;
        SDL_GLContext previous = SDL_GL_GetCurrentContext();
        SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        SDL_Window* window = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window == nullptr)
            return false;
        SDL_GLContext context = SDL_GL_CreateContext(window);
        if (context) {
            auto text = [](GLenum name) {
                const GLubyte* s = glGetString(name);
                return std::string(s ? reinterpret_cast<const char*>(s) : "");
            };
            sRenderer = text(GL_RENDERER);
            sVendor = text(GL_VENDOR);
            sVersion = text(GL_VERSION);
            sKnown = true;
            SDL_GL_MakeCurrent(window, nullptr);
            SDL_GL_DeleteContext(context);
        }
        SDL_DestroyWindow(window);
        if (previous)
            SDL_GL_MakeCurrent(previousWindow, previous);
        if (!sKnown)
            return false;
    }
    renderer = sRenderer;
    vendor = sVendor;
    version = sVersion;
    return true;
}

bool GlDesktopMode(UINT& width, UINT& height, UINT& refresh)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return false;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0)
        return false;
    width = UINT(mode.w);
    height = UINT(mode.h);
    refresh = mode.refresh_rate > 0 ? UINT(mode.refresh_rate) : 60;
    return true;
}

} // namespace Kestrivane::Platform

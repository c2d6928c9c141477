// D3DX math and texture helpers: row-vector, left-handed conventions with known values, vertex
// sizes of flexible vertex formats, format conversion, filtering, normal maps and image files
// in memory (on the recording device, whose textures keep CPU copies).
#include "platform/gpu/D3dxTexture.h"
#include "platform/gpu/RecordingDevice.h"
#include "tools/imagefixtures/ImageFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace Kestrivane::Platform::Test {
namespace {

constexpr float Pi = 3.14159265f;

// Compares each component within 1e-5, which absorbs the float rounding of sines and cosines taken
// at the float value of Pi / 2.
void ExpectVector(const D3DXVECTOR3& v, float x, float y, float z)
{
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

TEST(D3dxMathTest, RowVectorsApplyTheLeftMatrixFirst)
{
    D3DXMATRIX scale, move, both;
    D3DXMatrixScaling(&scale, 2, 2, 2);
    D3DXMatrixTranslation(&move, 1, 2, 3);
    D3DXMatrixMultiply(&both, &scale, &move); // scale, then move
    D3DXVECTOR3 p(1, 0, 0), out;
    D3DXVec3TransformCoord(&out, &p, &both);
    // Traced: (1, 0, 0) scaled by 2 is (2, 0, 0), and adding (1, 2, 3) gives (3, 2, 3).
    ExpectVector(out, 3, 2, 3);
    D3DXMatrixMultiply(&both, &move, &scale); // move, then scale
    D3DXVec3TransformCoord(&out, &p, &both);
    // Traced: (1, 0, 0) moved is (2, 2, 3), and doubling that gives (4, 4, 6), so the order of the
    // multiply operands decides the result.
    ExpectVector(out, 4, 4, 6);
    D3DXVec3TransformNormal(&out, &p, &move); // directions ignore the translation
    ExpectVector(out, 1, 0, 0);
}

TEST(D3dxMathTest, RotationsAreLeftHanded)
{
    D3DXMATRIX r;
    D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0), out;
    // With row vectors in a left-handed frame, a quarter turn about y carries +x to -z, a quarter
    // turn about x carries +y to +z, and one about z carries +x to +y.
    D3DXMatrixRotationY(&r, Pi / 2);
    D3DXVec3TransformCoord(&out, &x, &r);
    ExpectVector(out, 0, 0, -1);
    D3DXMatrixRotationX(&r, Pi / 2);
    D3DXVec3TransformCoord(&out, &y, &r);
    ExpectVector(out, 0, 0, 1);
    D3DXMatrixRotationZ(&r, Pi / 2);
    D3DXVec3TransformCoord(&out, &x, &r);
    ExpectVector(out, 0, 1, 0);
}

TEST(D3dxMathTest, InverseUndoesAndSingularMatricesAreRefused)
{
    D3DXMATRIX m, inverse, product, singular;
    D3DXMatrixRotationYawPitchRoll(&m, 0.3f, -0.7f, 1.1f);
    // The translation goes into the bottom row, which leaves the upper 3 x 3 rotation and so the
    // determinant at 1; the inverse must still undo the move.
    m._41 = 5;
    m._42 = -2;
    float determinant = 0;
    ASSERT_NE(D3DXMatrixInverse(&inverse, &determinant, &m), nullptr);
    EXPECT_NEAR(determinant, 1.0f, 1e-5f);
    D3DXMatrixMultiply(&product, &m, &inverse);
    // m times its inverse must be the identity in all sixteen entries, translation row included.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(product.m[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
    // A zero y scale makes the determinant 0, so the inverse is refused with a null result; the
    // determinant pointer may be null.
    D3DXMatrixScaling(&singular, 1, 0, 1);
    EXPECT_EQ(D3DXMatrixInverse(&inverse, nullptr, &singular), nullptr);
}

TEST(D3dxMathTest, LookAtAndPerspectiveMapTheFrustumToDepthZeroToOne)
{
    D3DXMATRIX view, projection, both;
    D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0), out;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXVec3TransformCoord(&out, &at, &view);
    ExpectVector(out, 0, 0, 5); // in front of the eye: positive z
    // A 90 degree field of view, aspect 1, near plane 1 and far plane 9. The eye is at z = -5, so
    // world z = -4 lies at view depth 1 (the near plane) and world z = 4 at view depth 9 (the far
    // plane).
    D3DXMatrixPerspectiveFovLH(&projection, Pi / 2, 1.0f, 1.0f, 9.0f);
    D3DXMatrixMultiply(&both, &view, &projection);
    D3DXVECTOR3 nearPoint(0, 0, -4), farPoint(0, 0, 4), corner(1, 1, -4);
    D3DXVec3TransformCoord(&out, &nearPoint, &both);
    EXPECT_NEAR(out.z, 0.0f, 1e-5f);
    D3DXVec3TransformCoord(&out, &farPoint, &both);
    EXPECT_NEAR(out.z, 1.0f, 1e-5f);
    // tan(45 degrees) is 1, so at view depth 1 the frustum edge is at x = y = 1, which projects to
    // 1 on both axes.
    D3DXVec3TransformCoord(&out, &corner, &both); // 90 degrees: the near plane's corner
    EXPECT_NEAR(out.x, 1.0f, 1e-5f);
    EXPECT_NEAR(out.y, 1.0f, 1e-5f);
}

TEST(D3dxMathTest, ColourToArgbClampsAndTakesNanAsZero)
{
    // Components pack as A, R, G, B from high byte to low: 0.5 gives 0x80, 1.5 clamps to 0xFF, -2
    // clamps to 0, and alpha 1 gives 0xFF.
    EXPECT_EQ(uint32_t(D3DXCOLOR(0.5f, 1.5f, -2.0f, 1.0f)), 0xFF80FF00u);
    // NaN in red and alpha becomes 0, +infinity in green clamps to 0xFF, and -infinity in blue
    // clamps to 0.
    EXPECT_EQ(uint32_t(D3DXCOLOR(NAN, INFINITY, -INFINITY, -NAN)), 0x0000FF00u);
}

TEST(D3dxFvfTest, VertexSizesAndDeclarations)
{
    // Rows: format, bytes per vertex.
    const struct {
        DWORD fvf;
        UINT size;
    } cases[] = {
        {D3DFVF_XYZ, 12},
        {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1, 24},
        {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 28},
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, 40},
        {D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0), 24},
        {D3DFVF_XYZB2 | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_SPECULAR, 40},
        {D3DFVF_XYZ | 0x900, 0}, // nine coordinate sets
        {0x000E | 0x4000, 0},    // not a position type
    };
    for (const auto& c : cases)
        EXPECT_EQ(D3DXGetFVFVertexSize(c.fvf), c.size) << std::hex << c.fvf;
    D3DVERTEXELEMENT9 d[MAX_FVF_DECL_SIZE];
    // Elements come in the order position, normal, colour, texture coordinate. Each offset is the
    // running sum of the sizes before it: 12 for the normal, 12 + 12 = 24 for the colour, and 24 +
    // 4 = 28 for the coordinates.
    ASSERT_EQ(D3DXDeclaratorFromFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, d), D3D_OK);
    EXPECT_EQ(d[0].Usage, D3DDECLUSAGE_POSITION);
    EXPECT_EQ(d[1].Usage, D3DDECLUSAGE_NORMAL);
    EXPECT_EQ(d[1].Offset, 12);
    EXPECT_EQ(d[2].Usage, D3DDECLUSAGE_COLOR);
    EXPECT_EQ(d[2].Offset, 24);
    EXPECT_EQ(d[3].Usage, D3DDECLUSAGE_TEXCOORD);
    EXPECT_EQ(d[3].Offset, 28);
    // Stream 0xFF in the element after the last one marks the end of the declaration.
    EXPECT_EQ(d[4].Stream, 0xFF);
    // The test fixes only these two values: texture coordinate set 3 maps to 11, and point size
    // has no location (-1).
    EXPECT_EQ(D3DDeclUsageLocation(D3DDECLUSAGE_TEXCOORD, 3), 11);
    EXPECT_EQ(D3DDeclUsageLocation(D3DDECLUSAGE_PSIZE, 0), -1);
}

// Each test runs on the recording device, whose textures keep CPU copies, so pixels can be read
// back after loads and filters.
class D3dxTextureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The device kind has to be chosen before Direct3DCreate9, which creates the device that
        // CreateDevice then returns.
        GpuSetDeviceKind(GpuDeviceKind_Recording);
        mD3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp;
        pp.BackBufferWidth = 16;
        pp.BackBufferHeight = 16;
        ASSERT_EQ(mD3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &mDevice), D3D_OK);
    }
    void TearDown() override
    {
        // Expects no reference to remain after this release, so a test that still holds references
        // on the device fails here. The kind is then switched back to OpenGL for the tests that
        // follow.
        EXPECT_EQ(mDevice->Release(), 0u);
        mD3d->Release();
        GpuSetDeviceKind(GpuDeviceKind_OpenGL);
    }
    void LevelsFromPixelsMatchLevelsFromLevelZero(UINT W, UINT H, UINT levels);
    // Uses EXPECT rather than ASSERT, so on failure it returns null and the caller's next use
    // fails. A level count of 0 asks for the whole chain.
    IDirect3DTexture9* Texture(UINT w, UINT h, D3DFORMAT format, UINT levels = 1)
    {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(D3DXCreateTexture(mDevice, w, h, levels, 0, format, D3DPOOL_MANAGED, &t), D3D_OK);
        return t;
    }
    template <class T>
    static T Read(IDirect3DTexture9* t, UINT x, UINT y, UINT level = 0)
    {
        D3DLOCKED_RECT lr;
        t->LockRect(level, &lr, nullptr, D3DLOCK_READONLY);
        T value;
        std::memcpy(&value, static_cast<const BYTE*>(lr.pBits) + size_t(y) * lr.Pitch + x * sizeof(T), sizeof(T));
        t->UnlockRect(level);
        return value;
    }
    // Fills level 0 only, reading a w x h rectangle with a tightly packed pitch of w times the
    // format's bytes per pixel. The destination rectangle is null, so the whole surface is filled
    // and a source of another size is scaled with the filter. key is passed on as the colour key.
    static HRESULT Load(IDirect3DTexture9* t, const void* pixels, D3DFORMAT format, UINT w, UINT h, DWORD filter,
                        D3DCOLOR key = 0)
    {
        IDirect3DSurface9* s = nullptr;
        t->GetSurfaceLevel(0, &s);
        const RECT r{0, 0, long(w), long(h)};
        const HRESULT hr = D3DXLoadSurfaceFromMemory(s, nullptr, nullptr, pixels, format, w * GpuFormatBytes(format),
                                                     nullptr, &r, filter, key);
        s->Release();
        return hr;
    }

    IDirect3D9* mD3d = nullptr;
    IDirect3DDevice9* mDevice = nullptr;
};

TEST_F(D3dxTextureTest, CreationDefaultsAndLimits)
{
    // An edge of 0 is 1; D3DX_DEFAULT copies the other edge, both D3DX_DEFAULT give 256; a level
    // count of 0 is the whole chain down to 1 x 1.
    const struct {
        UINT width, height, depth;
        UINT wantWidth, wantHeight, wantDepth, wantLevels;
    } sizes[] = {
        {0, 0, 0, 1, 1, 1, 1},
        {0, 8, 0, 1, 8, 1, 4},
        {16, 0, 2, 16, 1, 2, 5},
        {D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 256, 256, 1, 9},
        {D3DX_DEFAULT, 32, 1, 32, 32, 1, 6},
        {8, D3DX_DEFAULT, 4, 8, 8, 4, 4},
        {0, D3DX_DEFAULT, 1, 1, 1, 1, 1},
    };
    for (const auto& row : sizes) {
        SCOPED_TRACE(testing::Message() << row.width << " x " << row.height << " x " << row.depth);
        IDirect3DTexture9* plain = nullptr;
        ASSERT_EQ(D3DXCreateTexture(mDevice, row.width, row.height, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &plain),
                  D3D_OK);
        D3DSURFACE_DESC desc;
        plain->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Width, row.wantWidth);
        EXPECT_EQ(desc.Height, row.wantHeight);
        EXPECT_EQ(plain->GetLevelCount(), row.wantLevels);
        plain->Release();
        // The volume is created with one level, so only its sizes are checked against the row.
        IDirect3DVolumeTexture9* volume = nullptr;
        ASSERT_EQ(D3DXCreateVolumeTexture(mDevice, row.width, row.height, row.depth, 1, 0, D3DFMT_A8R8G8B8,
                                          D3DPOOL_MANAGED, &volume),
                  D3D_OK);
        D3DVOLUME_DESC volumeDesc;
        volume->GetLevelDesc(0, &volumeDesc);
        EXPECT_EQ(volumeDesc.Width, row.wantWidth);
        EXPECT_EQ(volumeDesc.Height, row.wantHeight);
        EXPECT_EQ(volumeDesc.Depth, row.wantDepth);
        volume->Release();
    }
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(D3DXCreateTexture(mDevice, D3DX_MAX_TEXTURE_SIZE + 1, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t),
              D3DERR_INVALIDCALL);
    ASSERT_EQ(D3DXCreateTexture(mDevice, 4, 4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK); // adjusted as D3DX does
    // A 4 x 4 texture has only the levels 4, 2 and 1, so a request for 4 levels yields 3.
    EXPECT_EQ(t->GetLevelCount(), 3u);
    t->Release();
    EXPECT_EQ(D3DXCreateTexture(mDevice, 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t),
              D3DERR_INVALIDCALL); // render targets live in the default pool
}

TEST_F(D3dxTextureTest, LoadingConvertsFormats)
{
    const uint32_t argb[2] = {0x80FF8000, 0x000000FF};
    IDirect3DTexture9* rgb565 = Texture(2, 1, D3DFMT_R5G6B5);
    ASSERT_EQ(Load(rgb565, argb, D3DFMT_A8R8G8B8, 2, 1, D3DX_FILTER_NONE), D3D_OK);
    // 0x80FF8000 has red 0xFF, which gives 31 in 5 bits, green 0x80, which gives 32 in 6 bits, and
    // blue 0, which gives 0. The second source pixel is pure blue, 31 in the low 5 bits.
    EXPECT_EQ(Read<uint16_t>(rgb565, 0, 0), uint16_t((31 << 11) | (32 << 5)));
    EXPECT_EQ(Read<uint16_t>(rgb565, 1, 0), uint16_t(31));
    IDirect3DTexture9* opaque = Texture(2, 1, D3DFMT_A8R8G8B8);
    ASSERT_EQ(Load(opaque, argb, D3DFMT_X8R8G8B8, 2, 1, D3DX_FILTER_NONE), D3D_OK);
    EXPECT_EQ(Read<uint32_t>(opaque, 0, 0), 0xFFFF8000u); // X8 sources are opaque
    IDirect3DTexture9* luminance = Texture(2, 1, D3DFMT_L8);
    const uint32_t white[2] = {0xFFFFFFFF, 0xFF000000};
    ASSERT_EQ(Load(luminance, white, D3DFMT_A8R8G8B8, 2, 1, D3DX_FILTER_NONE), D3D_OK);
    EXPECT_EQ(Read<uint8_t>(luminance, 0, 0), 255);
    EXPECT_EQ(Read<uint8_t>(luminance, 1, 0), 0);
    // A colour key turns its pixels transparent black.
    ASSERT_EQ(Load(opaque, argb, D3DFMT_A8R8G8B8, 2, 1, D3DX_FILTER_NONE, 0x000000FF), D3D_OK);
    EXPECT_EQ(Read<uint32_t>(opaque, 1, 0), 0u);
    EXPECT_EQ(Read<uint32_t>(opaque, 0, 0), 0x80FF8000u);
    for (auto* t : {rgb565, opaque, luminance})
        t->Release();
}

// The image files DevIL misreads load through D3DX as through the texture manager: exact pixels,
// or a failure where the file cannot be shown as it means.
TEST_F(D3dxTextureTest, FilesDevilMisreadsGiveTheirPixelsOrFail)
{
    // A fixture with a non-empty Reason must be refused. Any other must match its expected pixels
    // exactly at level 0.
    for (const Tools::ImageFixture& f : Tools::MakeImageFixtures()) {
        SCOPED_TRACE(f.Name);
        IDirect3DTexture9* t = nullptr;
        const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
            mDevice, f.Bytes.data(), UINT(f.Bytes.size()), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8,
            D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, nullptr, nullptr, &t);
        if (!f.Reason.empty()) {
            EXPECT_EQ(hr, D3DERR_INVALIDCALL);
            continue;
        }
        ASSERT_EQ(hr, D3D_OK);
        for (UINT y = 0; y < f.Height; ++y)
            for (UINT x = 0; x < f.Width; ++x) {
                const unsigned char* p = f.Bgra.data() + (size_t(y) * f.Width + x) * 4;
                // Bgra holds bytes in B, G, R, A order, so assembling them little-end first gives
                // the 0xAARRGGBB value an A8R8G8B8 texel holds.
                EXPECT_EQ(Read<uint32_t>(t, x, y), uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24)
                    << x << ", " << y;
            }
        t->Release();
    }
}

TEST_F(D3dxTextureTest, ScalingFiltersAndMipChains)
{
    const uint32_t two[4] = {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000};
    IDirect3DTexture9* t = Texture(4, 4, D3DFMT_A8R8G8B8, 0);
    ASSERT_EQ(Load(t, two, D3DFMT_A8R8G8B8, 2, 2, D3DX_FILTER_POINT), D3D_OK);
    // A 2 x 2 checker stretched to 4 x 4: texel (1, 1) lies in the top-left black block, and (2,
    // 1) lies in the top-right white block.
    EXPECT_EQ(Read<uint32_t>(t, 1, 1), 0xFF000000u); // each source pixel covers 2 x 2
    EXPECT_EQ(Read<uint32_t>(t, 2, 1), 0xFFFFFFFFu);
    ASSERT_EQ(Load(t, two, D3DFMT_A8R8G8B8, 2, 2, D3DX_FILTER_LINEAR), D3D_OK);
    const uint32_t mid = Read<uint32_t>(t, 1, 1) & 0xFF;
    EXPECT_GT(mid, 0x10u); // bilinear: between black and white
    EXPECT_LT(mid, 0xF0u);
    // The chain of the 4 x 4 texture is 4, 2, 1, so level 2 is the single texel. Half the checker
    // is black and half white, so it averages about 128 in blue.
    ASSERT_EQ(D3DXFilterTexture(t, nullptr, 0, D3DX_FILTER_BOX), D3D_OK);
    EXPECT_NEAR(double(Read<uint32_t>(t, 0, 0, 2) & 0xFF), 128.0, 2.0); // the 1 x 1 level averages all
    t->Release();
}

// Levels made from the pixels level 0 was loaded from are the levels D3DXFilterTexture makes
// from level 0, for each source and texture format the texture manager loads with and each
// filter: at an odd size, so that the box filter meets its bilinear fallback at once, at sizes
// that halve down to one pixel, where every level is a box of the one above, and at one that
// halves twice before it meets an odd size.
TEST_F(D3dxTextureTest, LevelsFromTheLoadedPixelsMatchLevelsFromLevelZero)
{
    struct Size {
        UINT W, H, Levels;
    } sizes[] = {{12, 7, 4}, {16, 8, 5}, {1, 8, 4}, {32, 2, 6}, {20, 12, 5}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.W << " x " << size.H);
        LevelsFromPixelsMatchLevelsFromLevelZero(size.W, size.H, size.Levels);
    }
}

void D3dxTextureTest::LevelsFromPixelsMatchLevelsFromLevelZero(UINT W, UINT H, UINT levels)
{
    struct Case {
        D3DFORMAT Source, Texture;
        DWORD Filter;
    } cases[] = {
        {D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DX_FILTER_BOX},    {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DX_FILTER_BOX},
        {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DX_FILTER_TRIANGLE}, {D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, D3DX_DEFAULT},
        {D3DFMT_R8G8B8, D3DFMT_A8R8G8B8, D3DX_FILTER_LINEAR},   {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DX_FILTER_POINT},
        {D3DFMT_X8R8G8B8, D3DFMT_A4R4G4B4, D3DX_FILTER_BOX},    {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DX_DEFAULT},
        {D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER},
    };
    // Sized at 4 bytes per pixel, so it also covers the 3-byte R8G8B8 rows. The byte pattern is
    // fixed, so any mismatch can be reproduced.
    std::vector<BYTE> pixels(W * H * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = BYTE((i * 37 + i / 7 * 11) & 0xFF);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << c.Source << ", texture " << c.Texture << ", filter "
                                        << c.Filter);
        // The pitch follows the source format, so R8G8B8 rows are read 3 bytes per pixel from the
        // same buffer.
        const UINT pitch = W * GpuFormatBytes(c.Source);
        IDirect3DTexture9* fromLevel = Texture(W, H, c.Texture, 0);
        IDirect3DTexture9* fromPixels = Texture(W, H, c.Texture, 0);
        // Both textures get identical level 0 contents. Only the path that builds levels 1 and up
        // differs, which is why level 0 is not compared.
        ASSERT_EQ(Load(fromLevel, pixels.data(), c.Source, W, H, D3DX_FILTER_NONE), D3D_OK);
        ASSERT_EQ(Load(fromPixels, pixels.data(), c.Source, W, H, D3DX_FILTER_NONE), D3D_OK);
        ASSERT_EQ(D3DXFilterTexture(fromLevel, nullptr, 0, c.Filter), D3D_OK);
        ASSERT_EQ(GpuFilterTextureFromPixels(fromPixels, pixels.data(), c.Source, pitch, W, H, c.Filter), D3D_OK);
        ASSERT_EQ(fromLevel->GetLevelCount(), levels);
        for (UINT level = 1; level < fromLevel->GetLevelCount(); ++level) {
            D3DSURFACE_DESC desc;
            fromLevel->GetLevelDesc(level, &desc);
            // A4R4G4B4 and R5G6B5 texels are 2 bytes and the rest are 4, so the read width follows
            // the texture format. A texel must match bit for bit; ASSERT_TRUE leaves this helper
            // at the first mismatch.
            const UINT bytes = GpuFormatBytes(c.Texture);
            for (UINT y = 0; y < desc.Height; ++y)
                for (UINT x = 0; x < desc.Width; ++x) {
                    const bool same =
                        bytes == 4 ? Read<uint32_t>(fromLevel, x, y, level) == Read<uint32_t>(fromPixels, x, y, level)
                                   : Read<uint16_t>(fromLevel, x, y, level) == Read<uint16_t>(fromPixels, x, y, level);
                    ASSERT_TRUE(same) << "level " << level << " at " << x << "," << y;
                }
        }
        // Pixels of another size than level 0 are no source for its levels.
        EXPECT_EQ(GpuFilterTextureFromPixels(fromPixels, pixels.data(), c.Source, pitch, W, H - 1, c.Filter),
                  D3DERR_INVALIDCALL);
        fromLevel->Release();
        fromPixels->Release();
    }
}

TEST_F(D3dxTextureTest, NormalMapOfHeights)
{
    IDirect3DTexture9* heights = Texture(4, 4, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* normals = Texture(4, 4, D3DFMT_A8R8G8B8);
    std::vector<uint32_t> ramp(16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            ramp[size_t(y) * 4 + x] = 0xFF000000u | (uint32_t(y * 80) << 16);
    ASSERT_EQ(Load(heights, ramp.data(), D3DFMT_A8R8G8B8, 4, 4, D3DX_FILTER_NONE), D3D_OK);
    ASSERT_EQ(D3DXComputeNormalMap(normals, heights, nullptr, D3DX_NORMALMAP_MIRROR, D3DX_CHANNEL_RED, 2.0f), D3D_OK);
    const uint32_t n = Read<uint32_t>(normals, 1, 1);
    // A zero slope encodes as the midpoint 0x80, and the green component falls below 0x80 because
    // red grows with y.
    EXPECT_EQ((n >> 16) & 0xFF, 0x80u); // no slope along x
    EXPECT_LT((n >> 8) & 0xFF, 0x80u);  // heights grow downwards: the normal leans to -y
    // Passing no channel flags leaves no height source, so the call is refused.
    EXPECT_EQ(D3DXComputeNormalMap(normals, heights, nullptr, 0, 0, 1.0f), D3DERR_INVALIDCALL); // no channel
    heights->Release();
    normals->Release();
}

TEST_F(D3dxTextureTest, ImageFilesFromMemory)
{
    // An uncompressed 24-bit TGA of 2 x 1 pixels, stored top row first (descriptor bit 5).
    const unsigned char tga[18 + 6] = {
        0, 0, 2,          // no id, no colour map, true colour
        0, 0, 0, 0, 0,    // colour map: first entry, length, entry size
        0, 0, 0, 0,       // x and y origin
        2, 0, 1, 0,       // width 2, height 1
        24, 0x20,         // 24 bits per pixel, top-left origin
        0, 0, 255,        // red (B, G, R)
        0, 255, 0,        // green
    };
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(mDevice, tga, sizeof tga, D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                                  D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0,
                                                  nullptr, nullptr, &t), D3D_OK);
    // Pixels are stored B, G, R and the file has 24 bits with no alpha, so they load as opaque red
    // and opaque green.
    EXPECT_EQ(Read<uint32_t>(t, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(Read<uint32_t>(t, 1, 0), 0xFF00FF00u);
    t->Release();
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(tga, sizeof tga, &info), D3D_OK);
    EXPECT_EQ(info.Width, 2u);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_TGA);
    // Damaged input: a header cut short, garbage, nothing.
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(mDevice, tga, 12, &t), D3DERR_INVALIDCALL);
    const unsigned char garbage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(mDevice, garbage, sizeof garbage, &t), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(mDevice, nullptr, 0, &t), D3DERR_INVALIDCALL);
    IDirect3DCubeTexture9* cube = nullptr;
    // A plain 2D image cannot fill six cube faces.
    EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemory(mDevice, tga, sizeof tga, &cube), D3DERR_INVALIDCALL); // not a cube map
}

} // namespace
} // namespace Kestrivane::Platform::Test

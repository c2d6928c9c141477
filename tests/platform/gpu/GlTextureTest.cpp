// Managed textures on the OpenGL device: a level is held once, in the GL storage, after its
// upload (or from the start, for a whole level loaded by D3DX); a lock brings its pixels back from
// there, a partial lock or D3DX load writes only its rectangle, and every texture kind keeps its
// pixels over a device loss and reset.
#include "platform/gpu/D3dxTexture.h"
#include "tests/platform/gpu/GpuTestDevice.h"

namespace Kestrivane::Platform::Test {
namespace {

// A pixel no other level, face or position has: alpha 0xFF, then kind, face/slice, level, x, y.
uint32_t PixelOf(unsigned kind, unsigned face, unsigned level, unsigned x, unsigned y)
{
    return 0xFF000000u | (kind << 20) | (face << 16) | (level << 12) | (x << 6) | y;
}

// Fills (or checks) every pixel of a locked rectangle of the given size.
void Fill(const D3DLOCKED_RECT& lr, UINT w, UINT h, unsigned kind, unsigned face, unsigned level)
{
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            const uint32_t p = PixelOf(kind, face, level, x, y);
            std::memcpy(static_cast<BYTE*>(lr.pBits) + size_t(y) * lr.Pitch + x * 4, &p, 4);
        }
}

::testing::AssertionResult Holds(const D3DLOCKED_RECT& lr, UINT w, UINT h, unsigned kind, unsigned face, unsigned level)
{
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            uint32_t p;
            std::memcpy(&p, static_cast<const BYTE*>(lr.pBits) + size_t(y) * lr.Pitch + x * 4, 4);
            if (p != PixelOf(kind, face, level, x, y))
                return ::testing::AssertionFailure() << "kind " << kind << " face " << face << " level " << level
                                                     << " pixel (" << x << ", " << y << "): " << std::hex << p;
        }
    return ::testing::AssertionSuccess();
}

// One of each managed texture kind, every level written through a lock, so that a reset and the
// drop of the CPU copies can be checked against the same pixels.
struct ManagedTextures {
    IDirect3DTexture9* Plain = nullptr;      // 8 x 8, 4 levels
    IDirect3DCubeTexture9* Cube = nullptr;   // 4 x 4, 3 levels
    IDirect3DVolumeTexture9* Volume = nullptr; // 4 x 4 x 2, 2 levels
    static constexpr unsigned CopyCount = 4 + 6 * 3 + 2;

    void Make(IDirect3DDevice9* device)
    {
        ASSERT_EQ(device->CreateTexture(8, 8, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &Plain, nullptr), D3D_OK);
        ASSERT_EQ(device->CreateCubeTexture(4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &Cube, nullptr), D3D_OK);
        ASSERT_EQ(device->CreateVolumeTexture(4, 4, 2, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &Volume, nullptr), D3D_OK);
        Visit([](const D3DLOCKED_RECT& lr, UINT w, UINT h, unsigned kind, unsigned face, unsigned level) {
            Fill(lr, w, h, kind, face, level);
        }, 0);
    }

    // Locks every level (and face, and slice) with the flags and calls f on it.
    template <class F>
    void Visit(F f, DWORD flags)
    {
        D3DLOCKED_RECT lr;
        for (UINT level = 0; level < 4; ++level) {
            ASSERT_EQ(Plain->LockRect(level, &lr, nullptr, flags), D3D_OK);
            f(lr, 8 >> level, 8 >> level, 1, 0, level);
            Plain->UnlockRect(level);
        }
        for (UINT face = 0; face < 6; ++face)
            for (UINT level = 0; level < 3; ++level) {
                ASSERT_EQ(Cube->LockRect(D3DCUBEMAP_FACES(face), level, &lr, nullptr, flags), D3D_OK);
                f(lr, 4 >> level, 4 >> level, 2, face, level);
                Cube->UnlockRect(D3DCUBEMAP_FACES(face), level);
            }
        for (UINT level = 0; level < 2; ++level) {
            D3DLOCKED_BOX lb;
            ASSERT_EQ(Volume->LockBox(level, &lb, nullptr, flags), D3D_OK);
            const UINT depth = 2 >> level;
            for (UINT slice = 0; slice < depth; ++slice) {
                lr.Pitch = lb.RowPitch;
                lr.pBits = static_cast<BYTE*>(lb.pBits) + size_t(slice) * lb.SlicePitch;
                f(lr, 4 >> level, 4 >> level, 3, slice, level);
            }
            Volume->UnlockBox(level);
        }
    }

    void ExpectPixels()
    {
        Visit([](const D3DLOCKED_RECT& lr, UINT w, UINT h, unsigned kind, unsigned face, unsigned level) {
            EXPECT_TRUE(Holds(lr, w, h, kind, face, level));
        }, D3DLOCK_READONLY);
    }

    void Release()
    {
        EXPECT_EQ(Volume->Release(), 0u);
        EXPECT_EQ(Cube->Release(), 0u);
        EXPECT_EQ(Plain->Release(), 0u);
    }
};

class GlTexture : public GpuDeviceTest {
protected:
    // One draw with each texture on stage 0 (which uploads what it has to).
    void DrawWithEach(ManagedTextures& managed)
    {
        PlainStates();
        for (IDirect3DBaseTexture9* t : {static_cast<IDirect3DBaseTexture9*>(managed.Plain),
                                         static_cast<IDirect3DBaseTexture9*>(managed.Cube),
                                         static_cast<IDirect3DBaseTexture9*>(managed.Volume)}) {
            mDevice->SetTexture(0, t);
            DrawFullQuad(0xFF808080u);
        }
        mDevice->SetTexture(0, nullptr);
    }
};

TEST_F(GlTexture, LevelsAreHeldOnceAndEveryKindKeepsItsPixelsOverAReset)
{
    ManagedTextures managed;
    managed.Make(mDevice);
    IDirect3DTexture9* target = nullptr;
    auto makeTarget = [&]() {
        ASSERT_EQ(mDevice->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
                  D3D_OK);
    };
    makeTarget();
    GpuResetCounters(mDevice);
    DrawWithEach(managed); // one draw with each texture on stage 0 uploads it
    EXPECT_EQ(GpuGetCounters(mDevice).TextureCopiesDropped, ManagedTextures::CopyCount) << "every level, once uploaded";
    EXPECT_EQ(GpuGetCounters(mDevice).TextureReadBacks, 0u);
    managed.ExpectPixels();
    EXPECT_EQ(GpuGetCounters(mDevice).TextureReadBacks, ManagedTextures::CopyCount) << "a lock reads the GL storage";
    DrawWithEach(managed);
    EXPECT_EQ(GpuGetCounters(mDevice).TextureCopiesDropped, 2 * ManagedTextures::CopyCount)
        << "copies read back go again at the next upload";

    // The render target's pixels, drawn into it, as its owner would draw them again.
    auto drawIntoTarget = [&](D3DCOLOR color) {
        IDirect3DSurface9* surface = nullptr;
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(target->GetSurfaceLevel(0, &surface), D3D_OK);
        mDevice->GetRenderTarget(0, &back);
        mDevice->SetRenderTarget(0, surface);
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0);
        const auto pixels = ReadBack(surface);
        EXPECT_EQ(Pixel(pixels, 3, 12), color);
        mDevice->SetRenderTarget(0, back);
        back->Release();
        surface->Release();
    };
    drawIntoTarget(0xFF204060u);

    GpuLoseDevice(mDevice);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = Params();
    target->Release();
    ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
    makeTarget();
    drawIntoTarget(0xFF604020u);
    managed.ExpectPixels();
    DrawWithEach(managed);
    managed.ExpectPixels();

    // Sampled after the reset: the plain texture's level 0, stretched over the back buffer with
    // point filtering, shows its own pixels.
    PlainStates();
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    mDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    mDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    mDevice->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    mDevice->SetTexture(0, managed.Plain);
    DrawFullQuad(0xFFFFFFFFu);
    mDevice->SetTexture(0, nullptr);
    const auto pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 4, 4) & 0xFFFFFF, PixelOf(1, 0, 0, 0, 0) & 0xFFFFFF);
    EXPECT_EQ(Pixel(pixels, 60, 20) & 0xFFFFFF, PixelOf(1, 0, 0, 7, 2) & 0xFFFFFF);

    target->Release();
    managed.Release();
}

// Levels written while a show loads go up when its loading is done (GpuUploadTextures), so the
// first draw with each uploads nothing; with preparation ahead off they go up at that draw.
TEST_F(GlTexture, WrittenLevelsGoUpAheadOfTheirFirstDrawWhilePreparingAhead)
{
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "prepared ahead" : "at the first draw");
        ManagedTextures managed;
        managed.Make(mDevice);
        GpuResetCounters(mDevice);
        GpuSetPrepareAhead(ahead);
        GpuUploadTextures(mDevice);
        GpuSetPrepareAhead(true);
        EXPECT_EQ(GpuGetCounters(mDevice).TextureUploads, ahead ? ManagedTextures::CopyCount : 0u);
        EXPECT_EQ(GpuGetCounters(mDevice).TextureCopiesDropped, ahead ? ManagedTextures::CopyCount : 0u);
        GpuResetCounters(mDevice);
        DrawWithEach(managed);
        EXPECT_EQ(GpuGetCounters(mDevice).TextureUploads, ahead ? 0u : ManagedTextures::CopyCount);
        managed.ExpectPixels();

        // Written again after its upload: that level alone goes up at the next call.
        D3DLOCKED_RECT lr;
        ASSERT_EQ(managed.Plain->LockRect(1, &lr, nullptr, 0), D3D_OK);
        Fill(lr, 4, 4, 1, 0, 1);
        managed.Plain->UnlockRect(1);
        GpuResetCounters(mDevice);
        GpuUploadTextures(mDevice);
        EXPECT_EQ(GpuGetCounters(mDevice).TextureUploads, 1u);
        managed.ExpectPixels();
        managed.Release();
    }
    GpuUploadTextures(nullptr);
}

TEST_F(GlTexture, PartialWritesKeepTheRestOfTheLevel)
{
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(mDevice->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
    Fill(lr, 8, 8, 1, 0, 0);
    texture->UnlockRect(0);
    auto upload = [&]() {
        PlainStates();
        mDevice->SetTexture(0, texture);
        DrawFullQuad(0xFF808080u);
        mDevice->SetTexture(0, nullptr);
    };
    GpuResetCounters(mDevice);
    upload();
    EXPECT_EQ(GpuGetCounters(mDevice).TextureCopiesDropped, 1u) << "level 1 never had a copy";

    // Level 1 was never written: it reads as zeros, as a fresh level does.
    ASSERT_EQ(texture->LockRect(1, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 4; ++x)
            EXPECT_EQ(static_cast<const uint32_t*>(lr.pBits)[y * lr.Pitch / 4 + x], 0u) << x << ", " << y;
    texture->UnlockRect(1);

    // A lock of a rectangle after the copy went, and a D3DX load of another: the rest of the
    // level keeps what was uploaded.
    const uint32_t locked = 0xFFABCDEFu, loaded = 0xFF123456u;
    const RECT lockRect{2, 3, 5, 6}, loadRect{6, 0, 8, 2};
    ASSERT_EQ(texture->LockRect(0, &lr, &lockRect, 0), D3D_OK);
    for (long y = 0; y < 3; ++y)
        for (long x = 0; x < 3; ++x)
            std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, &locked, 4);
    texture->UnlockRect(0);
    upload();
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), D3D_OK);
    const uint32_t source[4] = {loaded, loaded, loaded, loaded};
    const RECT sourceRect{0, 0, 2, 2};
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, &loadRect, source, D3DFMT_A8R8G8B8, 8, nullptr, &sourceRect,
                                        D3DX_FILTER_NONE, 0),
              D3D_OK);
    surface->Release();
    upload();
    auto inside = [](const RECT& r, long x, long y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
    ASSERT_EQ(texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (long y = 0; y < 8; ++y)
        for (long x = 0; x < 8; ++x) {
            const uint32_t want = inside(lockRect, x, y)   ? locked
                                  : inside(loadRect, x, y) ? loaded
                                                           : PixelOf(1, 0, 0, unsigned(x), unsigned(y));
            EXPECT_EQ(static_cast<const uint32_t*>(lr.pBits)[y * lr.Pitch / 4 + x], want) << x << ", " << y;
        }
    texture->UnlockRect(0);
    // Written again after its copy went: the level keeps its copy from then on (a texture
    // rewritten every frame is not read back at every lock).
    const auto counters = GpuGetCounters(mDevice);
    EXPECT_EQ(counters.TextureReadBacks, 2u) << "level 1 for its read, level 0 for the first partial write";
    EXPECT_EQ(counters.TextureCopiesDropped, 2u) << "level 1's copy went again after its read; level 0's stayed";
    EXPECT_EQ(texture->Release(), 0u);
}

// A whole level loaded by D3DX from 32-bit or 24-bit pixels goes into the GL storage without a
// copy of its own; a lock then reads the loaded pixels back, alpha opaque where either side has none.
TEST_F(GlTexture, WholeLevelsLoadedByD3dxHaveNoCopyAndReadBackAsLoaded)
{
    struct Case {
        D3DFORMAT Source, Level;
        bool Opaque;
    };
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, false},
        {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, true},
        {D3DFMT_R8G8B8, D3DFMT_A8R8G8B8, true},
        {D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, true},
        {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, true}, // alpha set on the way: through a copy
    };
    constexpr UINT W = 5, H = 3; // rows of 15 bytes for the 24-bit source
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << c.Source << ", level " << c.Level);
        const UINT bytes = c.Source == D3DFMT_R8G8B8 ? 3 : 4;
        std::vector<BYTE> source(size_t(W) * H * bytes);
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = BYTE(i * 7 + 1);
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(mDevice->CreateTexture(W, H, 1, 0, c.Level, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), D3D_OK);
        const RECT whole{0, 0, long(W), long(H)};
        GpuResetCounters(mDevice);
        ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, source.data(), c.Source, W * bytes, nullptr,
                                            &whole, D3DX_FILTER_NONE, 0),
                  D3D_OK);
        surface->Release();
        PlainStates();
        mDevice->SetTexture(0, texture);
        DrawFullQuad(0xFF808080u);
        mDevice->SetTexture(0, nullptr);
        const bool direct = c.Source != D3DFMT_X8R8G8B8;
        EXPECT_EQ(GpuGetCounters(mDevice).TextureCopiesDropped, direct ? 0u : 1u);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(GpuGetCounters(mDevice).TextureReadBacks, 1u) << "the level had no copy";
        for (UINT y = 0; y < H; ++y)
            for (UINT x = 0; x < W; ++x) {
                const BYTE* p = source.data() + (size_t(y) * W + x) * bytes;
                const uint32_t rgb = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
                const uint32_t want = (c.Opaque ? 0xFF000000u : uint32_t(p[3]) << 24) | rgb;
                EXPECT_EQ(static_cast<const uint32_t*>(lr.pBits)[y * lr.Pitch / 4 + x], want) << x << ", " << y;
            }
        texture->UnlockRect(0);
        EXPECT_EQ(texture->Release(), 0u);
    }
}

} // namespace
} // namespace Kestrivane::Platform::Test

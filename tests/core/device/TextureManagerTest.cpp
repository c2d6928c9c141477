// The texture manager on the recording device (textures keep CPU copies, so their pixels can be
// read back): caching and its keys, alpha from a second image, log lines, refused sizes, normal
// maps, raw pixels.
#include "core/base/MemStream.h"
#include "core/device/RenderDevice.h"
#include "core/device/TextureManager.h"
#include "platform/gpu/D3dxTexture.h"
#include "platform/gpu/RecordingDevice.h"
#include "tests/core/device/DeviceTestSupport.h"
#include "tools/imagefixtures/ImageFixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <memory>

namespace Kestrivane::Core::Test {
namespace {

using namespace Kestrivane::Platform;

class TextureManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GpuSetDeviceKind(GpuDeviceKind_Recording);
        RenderMode mode;
        mode.Width = 64;
        mode.Height = 64;
        ASSERT_TRUE(mDevice.Open(mode, "Textures", nullptr));
    }
    void TearDown() override
    {
        mDevice.Close(); // releases the caches
        GpuSetDeviceKind(GpuDeviceKind_OpenGL);
    }
    std::string Image(const std::string& name, unsigned width, unsigned height, const std::vector<unsigned char>& rgba,
                      ILenum type)
    {
        const std::string path = mLog.Folder().Path(name);
        EXPECT_TRUE(WriteImage(path, width, height, rgba, type));
        return path;
    }
    static uint32_t Texel(IDirect3DTexture9* texture, unsigned x, unsigned y, unsigned level = 0)
    {
        D3DLOCKED_RECT lr;
        EXPECT_EQ(texture->LockRect(level, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        uint32_t value = 0;
        std::memcpy(&value, static_cast<const BYTE*>(lr.pBits) + size_t(y) * lr.Pitch + size_t(x) * 4, 4);
        texture->UnlockRect(level);
        return value;
    }
    IDirect3DTexture9* Load(const std::string& name, const char* alpha = nullptr, D3DFORMAT format = D3DFMT_A8R8G8B8,
                            unsigned mips = 1)
    {
        return TextureManager::LoadTexture(name.c_str(), alpha, format, D3DPOOL_MANAGED, D3DX_FILTER_NONE, mips,
                                           D3DX_FILTER_BOX, 0);
    }

    CapturedLog mLog;
    RenderDevice mDevice;
};

TEST_F(TextureManagerTest, NamesDifferingInCaseShareOneTexture)
{
    const std::string path = Image("Wall.JPG", 4, 4, Solid(4, 4, 200, 100, 50), IL_JPG);
    std::string lower = path;
    lower.replace(lower.size() - 8, 8, "wall.jpg"); // File finds the file ignoring case
    IDirect3DTexture9* a = Load(path);
    ASSERT_NE(a, nullptr);
    IDirect3DTexture9* b = Load(lower);
    EXPECT_EQ(a, b);
    EXPECT_EQ(mLog.Count("Texture '"), 1u);
    EXPECT_EQ(mLog.Count("Texture '" + path + "' loaded\n"), 1u);
    EXPECT_EQ(TextureManager::GetTextureCount(), 1u);
    EXPECT_EQ(TextureManager::FindTexture(lower.c_str()), a);
    // The cache's reference and the two callers'.
    EXPECT_EQ(a->AddRef(), 4u);
    a->Release();
    a->Release();
    b->Release();
}

TEST_F(TextureManagerTest, UnknownExtensionsAndMissingFilesGiveNull)
{
    const std::string before = mLog.Text();
    EXPECT_EQ(Load(mLog.Folder().Path("picture.bmp")), nullptr);
    EXPECT_EQ(Load(mLog.Folder().Path("picture.jpeg")), nullptr);
    EXPECT_EQ(mLog.Text(), before); // no log line for a type that cannot load
    const std::string missing = mLog.Folder().Path("missing.png");
    EXPECT_EQ(Load(missing), nullptr);
    EXPECT_EQ(mLog.Count("Unable to load texture '" + missing + "': No such file or directory\n"), 1u);
    // Garbage under a known extension fails too.
    mLog.Folder().Write("broken.png", std::string("\x89PNG\r\n\x1a\n garbage", 17));
    EXPECT_EQ(Load(mLog.Folder().Path("broken.png")), nullptr);
    EXPECT_EQ(mLog.Count("Unable to load texture '"), 2u);
}

// A bump image (loaded as a normal map) that cannot load gets the colour image's line.
TEST_F(TextureManagerTest, ABumpImageThatDoesNotLoadIsLoggedAsAColourImageIs)
{
    const std::string missing = mLog.Folder().Path("missing.png");
    mLog.Folder().Write("broken.png", std::string("\x89PNG\r\n\x1a\n garbage", 17));
    const std::string broken = mLog.Folder().Path("broken.png");
    for (const std::string& path : {missing, broken}) {
        SCOPED_TRACE(path);
        const size_t start = mLog.Text().size();
        EXPECT_EQ(Load(path), nullptr);
        const std::string colour = mLog.Text().substr(start);
        EXPECT_EQ(TextureManager::LoadNormalMap(D3DX_CHANNEL_RED, 1.0f, path.c_str(), D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                D3DX_DEFAULT, 1, D3DX_DEFAULT, 0),
                  nullptr);
        const std::string bump = mLog.Text().substr(start + colour.size());
        EXPECT_EQ(colour.rfind("Unable to load texture '" + path + "'", 0), 0u) << colour;
        EXPECT_EQ(bump, colour);
    }
    // A type that cannot load is silent for both.
    const std::string before = mLog.Text();
    EXPECT_EQ(TextureManager::LoadNormalMap(D3DX_CHANNEL_RED, 1.0f, mLog.Folder().Path("bump.bmp").c_str(), D3DFMT_A8R8G8B8,
                                            D3DPOOL_MANAGED, D3DX_DEFAULT, 1, D3DX_DEFAULT, 0),
              nullptr);
    EXPECT_EQ(mLog.Text(), before);
}

TEST_F(TextureManagerTest, AlphaImageBrightnessBecomesAlpha)
{
    const std::string color = Image("color.png", 2, 2, Solid(2, 2, 10, 20, 30), IL_PNG);
    // Rows: alpha image grey level, expected alpha: 3 * g / 255 * 0.34 clamped, * 255 + 0.5.
    const struct {
        unsigned char grey;
        uint32_t alpha;
    } cases[] = {{255, 255}, {128, 131}, {0, 0}};
    for (const auto& c : cases) {
        const std::string alpha = Image("alpha" + std::to_string(c.grey) + ".png", 2, 2, Solid(2, 2, c.grey, c.grey, c.grey), IL_PNG);
        IDirect3DTexture9* texture = Load(color, alpha.c_str());
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(Texel(texture, 1, 1), (c.alpha << 24) | 0x0A141Eu) << "grey " << int(c.grey);
        texture->Release();
    }
    // Without an alpha image the texture is opaque (the pixels load as X8R8G8B8).
    IDirect3DTexture9* plain = Load(color);
    EXPECT_EQ(Texel(plain, 0, 0), 0xFF0A141Eu);
    plain->Release();
}

// The picture reaches the texture in each layout DevIL decodes it to: RGBA (a PNG with alpha,
// its red and blue swapped in DevIL's buffer), RGB (a PNG without alpha, handed over as 24-bit
// BGR) and BGRA (a 32-bit TGA), the first and last with an alpha name of a type that does not
// load, so that their own alpha stays. Every pixel differs, so a swapped channel or a wrong row
// or pixel step shows; an alpha image takes the RGB picture through 32-bit pixels instead.
TEST_F(TextureManagerTest, EveryDecodedLayoutGivesTheSameTexels)
{
    const unsigned width = 3, height = 2;
    std::vector<unsigned char> rgba, rgb;
    for (unsigned i = 0; i < width * height; ++i) {
        const unsigned char r = (unsigned char)(10 + i), g = (unsigned char)(100 + i), b = (unsigned char)(200 + i);
        rgba.insert(rgba.end(), {r, g, b, 0x80});
        rgb.insert(rgb.end(), {r, g, b});
    }
    const std::string rgbPath = mLog.Folder().Path("rgb.png");
    ilInit();
    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    ASSERT_EQ(ilTexImage(width, height, 1, 3, IL_RGB, IL_UNSIGNED_BYTE, rgb.data()), IL_TRUE);
    ilRegisterOrigin(IL_ORIGIN_UPPER_LEFT);
    ilEnable(IL_FILE_OVERWRITE);
    ASSERT_EQ(ilSave(IL_PNG, rgbPath.c_str()), IL_TRUE);
    ilDeleteImages(1, &image);
    const std::string white = Image("white.png", width, height, Solid(width, height, 255, 255, 255), IL_PNG);
    const struct {
        std::string path;
        const char* alpha;
        uint32_t alphaBits;
    } cases[] = {
        {Image("rgba.png", width, height, rgba, IL_PNG), "keep.bmp", 0x80000000u},
        {rgbPath, nullptr, 0xFF000000u},
        {rgbPath, white.c_str(), 0xFF000000u},
        {Image("bgra.tga", width, height, rgba, IL_TGA), "keep.bmp", 0x80000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.alpha ? std::string(" with alpha name ") + c.alpha : std::string()));
        const std::string alpha = c.alpha ? c.alpha : "";
        IDirect3DTexture9* texture = Load(c.path, c.alpha ? alpha.c_str() : nullptr);
        ASSERT_NE(texture, nullptr);
        for (unsigned i : {0u, 4u}) {
            const uint32_t rgbBits = uint32_t(10 + i) << 16 | uint32_t(100 + i) << 8 | uint32_t(200 + i);
            EXPECT_EQ(Texel(texture, i % width, i / width), c.alphaBits | rgbBits) << "pixel " << i;
        }
        texture->Release();
        TextureManager::ReleaseAllTextures();
    }
}

// An alpha file name of a type that cannot load still makes the pixels load with alpha: the
// colour image keeps its own alpha channel, where no alpha name gives an opaque texture.
TEST_F(TextureManagerTest, AlphaNameOfUnknownTypeKeepsTheImagesOwnAlpha)
{
    std::vector<unsigned char> rgba;
    for (int i = 0; i < 4; ++i)
        rgba.insert(rgba.end(), {10, 20, 30, 0x40});
    const std::string color = Image("glass.png", 2, 2, rgba, IL_PNG);
    const struct {
        const char* alpha;
        uint32_t texel;
    } cases[] = {
        {nullptr, 0xFF0A141Eu},
        {"", 0xFF0A141Eu},
        {"mask.bmp", 0x400A141Eu},
        {"no-extension", 0x400A141Eu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alpha ? c.alpha : "(null)");
        const std::string alphaPath = c.alpha && c.alpha[0] ? mLog.Folder().Path(c.alpha) : "";
        IDirect3DTexture9* texture = Load(color, c.alpha ? (c.alpha[0] ? alphaPath.c_str() : "") : nullptr);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(Texel(texture, 1, 1), c.texel);
        texture->Release();
    }
}

TEST_F(TextureManagerTest, OneFileUsedTwoWaysGivesTwoCorrectObjects)
{
    const std::string color = Image("tile.png", 4, 4, Solid(4, 4, 255, 0, 0), IL_PNG);
    const std::string alpha = Image("mask.png", 4, 4, Solid(4, 4, 0, 0, 0), IL_PNG);
    IDirect3DTexture9* opaque = Load(color);
    IDirect3DTexture9* masked = Load(color, alpha.c_str());
    IDirect3DTexture9* small = Load(color, nullptr, D3DFMT_R5G6B5);
    IDirect3DTexture9* mipped = Load(color, nullptr, D3DFMT_A8R8G8B8, 0);
    ASSERT_TRUE(opaque && masked && small && mipped);
    EXPECT_NE(opaque, masked);
    EXPECT_NE(opaque, small);
    EXPECT_NE(opaque, mipped);
    EXPECT_EQ(Texel(opaque, 0, 0) >> 24, 0xFFu);
    EXPECT_EQ(Texel(masked, 0, 0) >> 24, 0x00u);
    D3DSURFACE_DESC desc;
    small->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_R5G6B5);
    EXPECT_EQ(mipped->GetLevelCount(), 3u);
    EXPECT_EQ(TextureManager::GetTextureCount(), 4u);
    // The second load of each way comes from the cache.
    IDirect3DTexture9* again = Load(color, alpha.c_str());
    EXPECT_EQ(again, masked);
    for (IDirect3DTexture9* t : {opaque, masked, small, mipped, again})
        t->Release();
}

TEST_F(TextureManagerTest, MipLevelsAreFilteredFromLevelZero)
{
    std::vector<unsigned char> pixels;
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 4; ++x)
            pixels.insert(pixels.end(), {(unsigned char)((x + y) % 2 ? 255 : 0), 0, 0, 255});
    const std::string path = Image("checker.png", 4, 4, pixels, IL_PNG);
    IDirect3DTexture9* texture = Load(path, nullptr, D3DFMT_A8R8G8B8, 0);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(Texel(texture, 0, 0, 2), 0xFF800000u); // the 1 x 1 level is the average
    texture->Release();
}

TEST_F(TextureManagerTest, ReleaseAllTexturesEmptiesTheCachesAndTheNextLoadDecodesAgain)
{
    const std::string path = Image("once.tga", 2, 2, Solid(2, 2, 1, 2, 3), IL_TGA);
    IDirect3DTexture9* texture = Load(path);
    ASSERT_NE(texture, nullptr);
    IDirect3DTexture9* normals = TextureManager::LoadNormalMap(D3DX_CHANNEL_RED, 1.0f, path.c_str(), D3DFMT_A8R8G8B8,
                                                               D3DPOOL_MANAGED, D3DX_FILTER_NONE, 1, D3DX_FILTER_BOX, 0);
    ASSERT_NE(normals, nullptr);
    EXPECT_EQ(TextureManager::GetNormalTextureCount(), 1u);
    TextureManager::ReleaseAllTextures();
    EXPECT_EQ(TextureManager::GetTextureCount(), 0u);
    EXPECT_EQ(TextureManager::GetNormalTextureCount(), 0u);
    EXPECT_EQ(texture->Release(), 0u); // only the caller's reference was left
    normals->Release();
    IDirect3DTexture9* reloaded = Load(path);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(mLog.Count("Texture '" + path + "' loaded\n"), 2u);
    reloaded->Release();
}

TEST_F(TextureManagerTest, NormalMapOfAFlatImagePointsUpAndARampTilts)
{
    const std::string flat = Image("flat.png", 4, 4, Solid(4, 4, 128, 128, 128), IL_PNG);
    IDirect3DTexture9* up = TextureManager::LoadNormalMap(D3DX_CHANNEL_RED, 4.0f, flat.c_str(), D3DFMT_A8R8G8B8,
                                                          D3DPOOL_MANAGED, D3DX_FILTER_NONE, 1, D3DX_FILTER_BOX, 0);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(Texel(up, 1, 1) & 0xFFFFFF, 0x8080FFu); // (0, 0, 1) stored as (x + 1) / 2
    std::vector<unsigned char> ramp;
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 4; ++x)
            ramp.insert(ramp.end(), {(unsigned char)(x * 60), 0, 0, 255});
    const std::string rising = Image("ramp.png", 4, 4, ramp, IL_PNG);
    IDirect3DTexture9* tilted = TextureManager::LoadNormalMap(D3DX_CHANNEL_RED, 4.0f, rising.c_str(), D3DFMT_A8R8G8B8,
                                                              D3DPOOL_MANAGED, D3DX_FILTER_NONE, 1, D3DX_FILTER_BOX, 0);
    ASSERT_NE(tilted, nullptr);
    const uint32_t n = Texel(tilted, 1, 1);
    EXPECT_LT((n >> 16) & 0xFF, 0x80u); // height rises with x: the normal leans to -x
    EXPECT_EQ((n >> 8) & 0xFF, 0x80u);
    up->Release();
    tilted->Release();
}

TEST_F(TextureManagerTest, LoadTextureToMemoryReturnsTheBgraBytes)
{
    std::vector<unsigned char> pixels;
    for (unsigned i = 0; i < 8; ++i)
        pixels.insert(pixels.end(), {(unsigned char)(i * 10), 1, 2, 255});
    const std::string path = Image("four.png", 4, 2, pixels, IL_PNG);
    unsigned width = 0, height = 0;
    std::unique_ptr<Stream> stream(TextureManager::LoadTextureToMemory(path.c_str(), &width, &height));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetSize(), 32u);
    EXPECT_EQ(width, 4u);
    EXPECT_EQ(height, 2u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(static_cast<MemStream*>(stream.get())->GetDataPtr());
    EXPECT_EQ(bytes[0], 2);  // blue first
    EXPECT_EQ(bytes[2], 0);  // red of the first pixel
    EXPECT_EQ(bytes[4 * 5 + 2], 50); // sixth pixel, second row: rows top first
    EXPECT_EQ(TextureManager::GetTextureCount(), 0u); // nothing cached
    EXPECT_EQ(TextureManager::LoadTextureToMemory(mLog.Folder().Path("none.png").c_str(), nullptr, nullptr), nullptr);
}

TEST_F(TextureManagerTest, ImagesWiderThanTheLimitAreRefused)
{
    const unsigned width = TextureManager::MaxImageSize + 1;
    const std::string path = Image("wide.tga", width, 1, Solid(width, 1, 9, 9, 9), IL_TGA);
    EXPECT_EQ(Load(path), nullptr);
    EXPECT_EQ(mLog.Count("Unable to load texture '" + path + "': 8193 x 1 pixels, larger than the device's limit of "
                         "8192 x 8192\n"),
              1u);
    EXPECT_EQ(TextureManager::LoadTextureToMemory(path.c_str(), nullptr, nullptr), nullptr);
}

// Every way a texture fails to load gives one line naming the file and the reason.
TEST_F(TextureManagerTest, EachFailureNamesTheFileAndItsReason)
{
    const TempFolder& folder = mLog.Folder();
    std::filesystem::create_directory(folder.Path("folder.png"));
    folder.Write("empty.png", "");
    folder.Write("broken.png", std::string("\x89PNG\r\n\x1a\n garbage", 17));
    folder.Write("broken.jpg", "\xFF\xD8\xFF\xE0 not a picture");
    // Only a header, claiming 16384 x 16384: refused before anything is decoded.
    std::string header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x40\0\0\0\x40\0\x08\x02\0\0\0", 29);
    folder.Write("huge.png", header + std::string(64, '\0'));
    const std::string color = Image("color.png", 2, 2, Solid(2, 2, 10, 20, 30), IL_PNG);
    const std::string big = Image("big.png", 4, 4, Solid(4, 4, 255, 255, 255), IL_PNG);
    // Pictures under the name of another format (a TGA has no signature to tell it by).
    folder.Write("png.tga", folder.ReadAll("color.png"));
    folder.Write("jpeg.tga", "\xFF\xD8\xFF\xE0 a JPEG picture");
    folder.Write("png.jpg", folder.ReadAll("color.png"));
    const struct {
        std::string name, alpha, line;
        bool loads;
    } cases[] = {
        {folder.Path("missing.png"), "", "': No such file or directory\n", false},
        {folder.Path("folder.png"), "", "': Is a directory\n", false},
        {folder.Path("empty.png"), "", "': the file is empty\n", false},
        {folder.Path("broken.png"), "", "': chunk 'bage' at byte 8 runs past the end of the file\n", false},
        {folder.Path("broken.jpg"), "", "': not a decodable JPEG file\n", false},
        {folder.Path("huge.png"), "", "': 16384 x 16384 pixels, larger than the device's limit of 8192 x 8192\n", false},
        {folder.Path("png.tga"), "", "': not a TGA file: its bytes are a PNG picture\n", false},
        {folder.Path("jpeg.tga"), "", "': not a TGA file: its bytes are a JPEG picture\n", false},
        {folder.Path("png.jpg"), "", "': not a JPEG file: its bytes are a PNG picture\n", false},
        {color, folder.Path("nothing.png"),
         "': its alpha image '" + folder.Path("nothing.png") + "' does not load: No such file or directory\n", false},
        {color, big, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.alpha);
        const std::string before = mLog.Text();
        IDirect3DTexture9* texture = Load(c.name, c.alpha.empty() ? nullptr : c.alpha.c_str());
        EXPECT_EQ(texture != nullptr, c.loads);
        if (texture)
            texture->Release();
        const std::string added = mLog.Text().substr(before.size());
        if (c.loads)
            EXPECT_EQ(added, "Alpha image '" + big + "' is 4 x 4, scaled to the 2 x 2 of '" + color + "'\nTexture '" +
                                 color + "' loaded\n");
        else
            EXPECT_EQ(added, "Unable to load texture '" + c.name + c.line);
    }
}

// PNG files built chunk by chunk: a chunk is its big-endian length (the data's, unless given),
// its type, its data and the CRC of type and data.
std::string Be32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string Chunk(const std::string& type, const std::string& data, int64_t length = -1)
{
    const std::string body = type + data;
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    return Be32(length < 0 ? uint32_t(data.size()) : uint32_t(length)) + body + Be32(crc);
}
const std::string PngSignature("\x89PNG\r\n\x1a\n", 8);
// IHDR of a size x size 8-bit greyscale picture.
std::string GreyHeader(uint32_t size)
{
    return Chunk("IHDR", Be32(size) + Be32(size) + std::string("\x08\x00\x00\x00\x00", 5));
}
// IDAT of a size x size 8-bit greyscale picture of zeros (each row: filter byte 0 and its pixels).
std::string GreyData(uint32_t size)
{
    const std::string raw(size_t(size) * (size + 1), '\0');
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
             uLong(raw.size()));
    packed.resize(packedSize);
    return Chunk("IDAT", packed);
}

// Damaged PNG and TGA files that DevIL would read past their end (PNG: for ever, inside libpng's
// chunk reading, when a chunk before the image data runs past the end; TGA: reporting success over
// pixels it never read) are refused from their layout with a line naming the part and its byte.
// JPEG damage of the same kinds is refused by the decoder itself.
TEST_F(TextureManagerTest, DamagedImagesAreRefusedFromTheirLayout)
{
    const TempFolder& folder = mLog.Folder();
    const std::string iend = Chunk("IEND", "");
    const std::string head = PngSignature + GreyHeader(4); // 33 bytes: the first chunk after it is at byte 33
    // A 64 x 64 picture with a tIME chunk (at byte 33) before its data.
    const std::string time = Chunk("tIME", std::string("\x07\xE4\x01\x02\x03\x04\x05", 7));
    std::string flipped = PngSignature + GreyHeader(64) + time + GreyData(64) + iend;
    flipped[33 + 1] ^= 0x40; // the second byte of the tIME chunk's length
    const std::string text = Chunk("tEXt", std::string("Title\0picture", 13));
    const std::string whole = head + text + GreyData(4) + iend;
    // TGA: an 18-byte header (id length, colour-map type, image type, colour map first entry,
    // length and entry bits, x and y origin, width, height, bits per pixel, descriptor).
    auto tga = [](uint8_t idLength, uint8_t mapType, uint8_t type, uint16_t mapLength, uint8_t mapBits, uint8_t bits) {
        const char header[18] = {char(idLength), char(mapType), char(type), 0, 0, char(mapLength & 0xFF),
                                 char(mapLength >> 8), char(mapBits), 0, 0, 0, 0, 4, 0, 4, 0, char(bits), 0};
        return std::string(header, 18);
    };
    Image("solid.jpg", 16, 16, Solid(16, 16, 90, 90, 90), IL_JPG);
    const std::string jpeg = folder.ReadAll("solid.jpg");
    const struct {
        std::string name, bytes, reason;
    } cases[] = {
        // The tEXt chunk gives 100 bytes where 3 follow (before a valid IDAT and IEND).
        {"text.png", head + Chunk("tEXt", std::string("a\0b", 3), 100) + GreyData(4) + iend,
         "chunk 'tEXt' at byte 33 runs past the end of the file"},
        {"time.png", flipped, "chunk 'tIME' at byte 33 runs past the end of the file"},
        {"cut.png", whole.substr(0, 44), "chunk 'tEXt' at byte 33 runs past the end of the file"},
        {"cut-header.png", whole.substr(0, 38), "the chunk header at byte 33 runs past the end of the file"},
        {"long.png", head + Chunk("tEXt", "a", 0xFFFFFFFF) + GreyData(4) + iend,
         "chunk 'tEXt' at byte 33 gives a length of 4294967295, above 2^31 - 1"},
        {"untyped.png", head + Chunk(std::string("t\0Xt", 4), "a") + GreyData(4) + iend,
         "the chunk at byte 33 has no valid type"},
        {"no-header.png", PngSignature + text + GreyData(4) + iend, "the first chunk is 'tEXt', not 'IHDR'"},
        {"no-data.png", head + text + iend, "the file has no 'IDAT' chunk"},
        {"empty-data.png", head + Chunk("IDAT", "") + iend, "not a decodable PNG file"},
        // JPEG: the second segment's length (at byte 22) set to 0xFFFF, past the end.
        {"segment.jpg", jpeg.substr(0, 22) + "\xFF\xFF" + jpeg.substr(24), "not a decodable JPEG file"},
        {"id.tga", tga(255, 0, 2, 0, 0, 24) + std::string(48, 'x'),
         "the image id (255 bytes at byte 18) runs past the end of the file"},
        {"map.tga", tga(0, 1, 1, 300, 24, 8) + std::string(256 * 3 + 16, 'x'),
         "the colour map (900 bytes at byte 18) runs past the end of the file"},
        {"pixels.tga", tga(0, 0, 2, 0, 0, 24) + std::string(47, 'x'),
         "the image data (48 bytes at byte 18) runs past the end of the file"},
        // Run-length data: a run of 15 pixels, then a raw packet of 2 of which 1 is there.
        {"runs.tga", tga(0, 0, 10, 0, 0, 24) + "\x8E" "abc" "\x01" "abc",
         "the run-length image data at byte 18 runs past the end of the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder.Write(c.name, c.bytes);
        const std::string path = folder.Path(c.name);
        const size_t start = mLog.Text().size();
        EXPECT_EQ(Load(path), nullptr);
        EXPECT_EQ(mLog.Text().substr(start), "Unable to load texture '" + path + "': " + c.reason + "\n");
        EXPECT_EQ(TextureManager::LoadTextureToMemory(path.c_str(), nullptr, nullptr), nullptr);
        EXPECT_EQ(TextureManager::LoadCubeTexture(path.c_str()), nullptr);
    }
    // What the layout allows still loads: a PNG that ends after its data without IEND, or whose
    // damage lies after its data (the decoder stops reading there), and the undamaged files.
    const struct {
        std::string name, bytes;
    } loads[] = {
        {"no-end.png", head + text + GreyData(4)},
        {"late-text.png", head + GreyData(4) + Chunk("tEXt", "a", 100) + iend},
        {"cut-end.png", whole.substr(0, whole.size() - 5)},
        {"whole.png", whole},
        {"runs-whole.tga", tga(0, 0, 10, 0, 0, 24) + "\x8F" "abc"},
        {"map-whole.tga", tga(0, 1, 1, 2, 24, 8) + "abcdef" + std::string(16, '\1')},
    };
    for (const auto& c : loads) {
        SCOPED_TRACE(c.name);
        folder.Write(c.name, c.bytes);
        IDirect3DTexture9* texture = Load(folder.Path(c.name));
        ASSERT_NE(texture, nullptr) << mLog.Text();
        texture->Release();
    }
}

// Pictures DevIL misreads (colour maps that start above entry 0, 15- and 16-bit map entries, an
// unused colour map, 16-bit grey and alpha, right-to-left rows, colour-indexed PNG files, CMYK
// JPEG) give their exact pixels or one line with the reason; colour indices outside the map
// refuse the file.
TEST_F(TextureManagerTest, PicturesDevilMisreadsGiveTheirPixelsOrAReason)
{
    const TempFolder& folder = mLog.Folder();
    for (const Tools::ImageFixture& f : Tools::MakeImageFixtures()) {
        SCOPED_TRACE(f.Name);
        folder.Write(f.Name, f.Bytes);
        const std::string path = folder.Path(f.Name);
        const size_t start = mLog.Text().size();
        IDirect3DTexture9* texture = Load(path, nullptr, D3DFMT_A8R8G8B8);
        if (!f.Reason.empty()) {
            EXPECT_EQ(texture, nullptr);
            EXPECT_EQ(mLog.Text().substr(start), "Unable to load texture '" + path + "': " + f.Reason + "\n");
            EXPECT_EQ(TextureManager::LoadTextureToMemory(path.c_str(), nullptr, nullptr), nullptr);
            continue;
        }
        ASSERT_NE(texture, nullptr) << mLog.Text().substr(start);
        EXPECT_EQ(mLog.Text().substr(start), "Texture '" + path + "' loaded\n");
        for (unsigned y = 0; y < f.Height; ++y)
            for (unsigned x = 0; x < f.Width; ++x) {
                const unsigned char* p = f.Bgra.data() + (size_t(y) * f.Width + x) * 4;
                // Without an alpha image the texture is opaque (X8R8G8B8 pixels); the stream keeps the alpha.
                EXPECT_EQ(Texel(texture, x, y), uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | 0xFF000000u)
                    << x << ", " << y;
            }
        texture->Release();
        unsigned width = 0, height = 0;
        std::unique_ptr<Stream> memory(TextureManager::LoadTextureToMemory(path.c_str(), &width, &height));
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(width, f.Width);
        EXPECT_EQ(height, f.Height);
        ASSERT_EQ(memory->GetSize(), f.Bgra.size());
        const auto* bytes = reinterpret_cast<const unsigned char*>(static_cast<MemStream*>(memory.get())->GetDataPtr());
        EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + f.Bgra.size()), f.Bgra);
    }
}

TEST_F(TextureManagerTest, CubeTexturesShareThePlainCacheUnderTheirOwnKey)
{
    const std::string path = Image("plain.png", 4, 4, Solid(4, 4, 1, 1, 1), IL_PNG);
    IDirect3DTexture9* plain = Load(path);
    ASSERT_NE(plain, nullptr);
    // A 2D image is no cube map: the cube load fails without touching the plain entry.
    EXPECT_EQ(TextureManager::LoadCubeTexture(path.c_str()), nullptr);
    EXPECT_EQ(TextureManager::GetTextureCount(), 1u);
    EXPECT_EQ(TextureManager::LoadCubeTexture(mLog.Folder().Path("nothing.dds").c_str()), nullptr);
    plain->Release();
}

// A DDS cube map: six faces of 4 x 4, each its own colour, with one marked texel on the first
// face's top row; they come back in face order, rows top first, and the second load is cached.
TEST_F(TextureManagerTest, DdsCubeMapLoadsItsSixFacesInOrder)
{
    const uint32_t colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    std::vector<std::vector<uint32_t>> faces;
    for (uint32_t colour : colours)
        faces.emplace_back(16, colour);
    faces[0][3] = 0xFF102030; // face +x, row 0, column 3
    const std::string path = mLog.Folder().Path("sky.dds");
    ASSERT_TRUE(WriteDdsCube(path, 4, faces));
    IDirect3DCubeTexture9* cube = TextureManager::LoadCubeTexture(path.c_str());
    ASSERT_NE(cube, nullptr);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(cube->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 4u);
    EXPECT_EQ(desc.Height, 4u);
    auto texel = [&](int face, unsigned x, unsigned y) {
        D3DLOCKED_RECT lr;
        EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        uint32_t value = 0;
        if (lr.pBits != nullptr)
            std::memcpy(&value, static_cast<const BYTE*>(lr.pBits) + size_t(y) * lr.Pitch + size_t(x) * 4, 4);
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
        return value;
    };
    for (int face = 0; face < 6; ++face) {
        EXPECT_EQ(texel(face, 1, 2), colours[face]) << "face " << face;
        EXPECT_EQ(texel(face, 0, 3), colours[face]) << "face " << face;
    }
    EXPECT_EQ(texel(D3DCUBEMAP_FACE_POSITIVE_X, 3, 0), 0xFF102030u);
    EXPECT_EQ(texel(D3DCUBEMAP_FACE_POSITIVE_X, 3, 3), colours[0]);
    EXPECT_EQ(TextureManager::LoadCubeTexture(path.c_str()), cube);
    EXPECT_EQ(TextureManager::GetTextureCount(), 1u);
    cube->Release();
    cube->Release();
}

} // namespace
} // namespace Kestrivane::Core::Test

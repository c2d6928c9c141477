// Fonts: glyphs 32 ... 126 rendered once by FreeType into one texture (white, coverage in
// alpha), drawn as screen-space quads (pre-transformed vertices) modulated by the text colour.
#include "platform/gpu/font/D3dxFont.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

namespace Kestrivane::Platform {

namespace {

// Only printable ASCII, 32 to 126, gets a glyph, so GlyphCount is 95; any other byte has advance 0
// and draws nothing.
constexpr int FirstGlyph = 32;
constexpr int LastGlyph = 126;
constexpr int GlyphCount = LastGlyph - FirstGlyph + 1;
// Glyphs are packed with a one-pixel margin at the atlas edge and a one-pixel gap between
// neighbours, which is why a glyph may be at most AtlasWidth - 2 = 254 pixels wide.
constexpr int AtlasWidth = 256;
// The largest glyph height in pixels: a glyph is at most the atlas's width.
constexpr long MaxHeight = AtlasWidth - 2;
// Used when lfFaceName is empty or names no installed family; it is looked up without the
// exact-family check, so whatever fontconfig substitutes for it is accepted too.
constexpr const char* FallbackFace = "DejaVu Sans";

struct Glyph {
    int x = 0, y = 0;          // place in the atlas
    int width = 0, height = 0; // bitmap size
    int left = 0, top = 0;     // bitmap offset from the pen position (top: above the baseline)
    int advance = 0;           // pen advance in pixels
};

// Screen-space vertex: D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1.
struct TextVertex {
    // Field order and sizes must match TextVertexFormat: position with rhw, then the diffuse
    // colour, then one 2D texture coordinate.
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
constexpr DWORD TextVertexFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// The file of the installed face that fontconfig matches for family, or empty when fontconfig
// only finds another family.
std::string FindFaceFile(const char* family, bool bold, bool italic, bool exact)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Fills in fontconfig's configured and default values so that FcFontMatch can rank fonts; the
    // match always picks some installed font, even of another family.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string file;
    if (match != nullptr) {
        FcChar8* path = nullptr;
        FcChar8* matched = nullptr;
        // The family test is case-insensitive and reads only the match's first family, so "arial"
        // matches "Arial", while a substitute such as a different sans family leaves file empty
        // when exact is set.
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch &&
            FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch &&
            (!exact || strcasecmp(reinterpret_cast<const char*>(matched), family) == 0))
            file = reinterpret_cast<const char*>(path);
        // The path is copied into file above because the strings FcPatternGetString hands out
        // belong to the match pattern freed here.
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
}

// A reference-counted font that starts with one reference, the one D3DXCreateFontIndirect returns,
// and holds a device reference for as long as it lives.
class Font : public ID3DXFont {
public:
    Font(IDirect3DDevice9* device, const LOGFONTA& description) : mpDevice(device), mDescription(description)
    {
        mpDevice->AddRef();
    }

    ~Font() override
    {
        if (mpTexture)
            mpTexture->Release();
        mpDevice->Release();
    }

    bool Build();

    ULONG AddRef() override { return ++mReferences; }
    // The count is copied to a local before delete this, since the member is gone once the object
    // is freed.
    ULONG Release() override
    {
        const ULONG count = --mReferences;
        if (count == 0)
            delete this;
        return count;
    }
    // The caller receives its own device reference and must release it.
    HRESULT GetDevice(IDirect3DDevice9** device) override
    {
        if (device == nullptr)
            return D3DERR_INVALIDCALL;
        mpDevice->AddRef();
        *device = mpDevice;
        return D3D_OK;
    }
    // Returns the description as passed in, not the face or size that Build actually chose.
    HRESULT GetLogFont(LOGFONTA* description) override
    {
        if (description == nullptr)
            return D3DERR_INVALIDCALL;
        *description = mDescription;
        return D3D_OK;
    }
    HRESULT Begin() override;
    HRESULT End() override;
    INT DrawTextA(const char* text, INT count, RECT* rect, DWORD format, D3DCOLOR color) override;
    // The atlas is created in D3DPOOL_MANAGED, which the runtime restores across a reset, so there
    // is nothing to release or rebuild here.
    HRESULT OnLostDevice() override { return D3D_OK; }
    HRESULT OnResetDevice() override { return D3D_OK; }

private:
    // width is the sum of the advances of the characters in [begin, end), not counting a space or
    // line feed the line broke at.
    struct Line {
        size_t begin, end; // characters [begin, end) of the text
        int width;
    };
    int Advance(unsigned char c) const { return c >= FirstGlyph && c <= LastGlyph ? mGlyphs[c - FirstGlyph].advance : 0; }
    std::vector<Line> Layout(const char* text, size_t length, int maxWidth, bool wordBreak) const;
    void SaveStates();
    void RestoreStates();

    IDirect3DDevice9* mpDevice;
    LOGFONTA mDescription;
    // Starts at 1 for the reference handed out on creation; Release deletes the object when it
    // reaches 0.
    ULONG mReferences = 1;
    IDirect3DTexture9* mpTexture = nullptr;
    // The smallest power of two, at least 16, that holds every placed glyph; used to turn atlas
    // pixels into texture coordinates.
    int mAtlasHeight = 0;
    // Both in whole pixels: mLineHeight is the step between baselines, mAscent the distance from a
    // line's top to its baseline.
    int mLineHeight = 0;
    int mAscent = 0;
    Glyph mGlyphs[GlyphCount];
    // Set between Begin and End; while set, DrawTextA leaves saving and restoring the device
    // states to them.
    bool mBegun = false;

    // The device states DrawTextA changes, saved by Begin and put back by End.
    static constexpr D3DRENDERSTATETYPE SavedRenderStates[] = {
        D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_BLENDOP, D3DRS_ALPHATESTENABLE,
        D3DRS_ZENABLE, D3DRS_ZWRITEENABLE, D3DRS_CULLMODE, D3DRS_FOGENABLE, D3DRS_LIGHTING,
        D3DRS_STENCILENABLE, D3DRS_SEPARATEALPHABLENDENABLE};
    // Only stage 0 is saved from this list; stage 1's colour op is kept apart in mStage1ColorOp
    // because DrawTextA only disables that stage.
    static constexpr D3DTEXTURESTAGESTATETYPE SavedStageStates[] = {
        D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2};
    static constexpr D3DSAMPLERSTATETYPE SavedSamplerStates[] = {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER,
                                                                 D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV};
    // Each array is parallel to its list above: element i holds the value of state i.
    DWORD mRenderStates[std::size(SavedRenderStates)] = {};
    DWORD mStageStates[std::size(SavedStageStates)] = {};
    DWORD mStage1ColorOp = 0;
    DWORD mSamplerStates[std::size(SavedSamplerStates)] = {};
    DWORD mFvf = 0;
    // These hold the references that the Get calls add, from SaveStates until RestoreStates
    // releases them.
    IDirect3DBaseTexture9* mpSavedTexture = nullptr;
    IDirect3DVertexShader9* mpSavedVertexShader = nullptr;
    IDirect3DPixelShader9* mpSavedPixelShader = nullptr;
};

bool Font::Build()
{
    const bool bold = mDescription.lfWeight >= 700;
    const bool italic = mDescription.lfItalic != 0;
    // The buffer is one byte longer than lfFaceName and zeroed, so a name that fills the whole
    // field still ends in a terminator.
    char face[sizeof mDescription.lfFaceName + 1] = {};
    std::memcpy(face, mDescription.lfFaceName, sizeof mDescription.lfFaceName);
    // An empty face name goes straight to the fallback; otherwise only an installed family of
    // exactly that name is used.
    std::string file = face[0] ? FindFaceFile(face, bold, italic, true) : std::string();
    if (file.empty())
        file = FindFaceFile(FallbackFace, bold, italic, false);
    if (file.empty())
        return false;

    FT_Library library;
    // Each Build makes and frees its own FreeType library, and every early return frees what was
    // already created.
    if (FT_Init_FreeType(&library) != 0)
        return false;
    FT_Face ftFace;
    if (FT_New_Face(library, file.c_str(), 0, &ftFace) != 0) {
        FT_Done_FreeType(library);
        return false;
    }
    // The sign of the height is ignored (Win32 tells cell from character height by it); sizes
    // past MaxHeight are drawn at MaxHeight, as the glyph atlas has no room for larger glyphs.
    const long requested = mDescription.lfHeight;
    // Worked values: lfHeight 0 gives 16 pixels, -12 or 12 gives 12, and -300 or 300 gives 254.
    const long height = requested == 0 ? 16 : (requested < -MaxHeight || requested > MaxHeight) ? MaxHeight
                                        : (requested < 0 ? -requested : requested);
    if (FT_Set_Pixel_Sizes(ftFace, 0, static_cast<FT_UInt>(height)) != 0) {
        FT_Done_Face(ftFace);
        FT_Done_FreeType(library);
        return false;
    }
    // FreeType metrics are 26.6 fixed point, so shifting by 6 drops the fraction: an ascender of
    // 832 gives 13 pixels.
    mAscent = static_cast<int>(ftFace->size->metrics.ascender >> 6);
    mLineHeight = static_cast<int>(ftFace->size->metrics.height >> 6);

    // Render every glyph and place it in rows of the atlas.
    std::vector<std::vector<unsigned char>> bitmaps(GlyphCount);
    // Starting at (1, 1) leaves the one-pixel margin along the atlas's top and left edges.
    int penX = 1, penY = 1, rowHeight = 0;
    for (int i = 0; i < GlyphCount; ++i) {
        Glyph& glyph = mGlyphs[i];
        // A glyph FreeType cannot load keeps all-zero fields: it takes no atlas space, draws
        // nothing and has advance 0.
        if (FT_Load_Char(ftFace, FirstGlyph + i, FT_LOAD_RENDER) != 0)
            continue;
        const FT_GlyphSlot slot = ftFace->glyph;
        glyph.width = static_cast<int>(slot->bitmap.width);
        glyph.height = static_cast<int>(slot->bitmap.rows);
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.advance = static_cast<int>(slot->advance.x >> 6);
        if (glyph.width > AtlasWidth - 2)
            glyph.width = AtlasWidth - 2;
        // A glyph that, with its gap, would pass the right edge opens a new row below the tallest
        // glyph of the current one: at penX 240 a 20-pixel glyph needs 261 > 256, so it goes to x
        // 1 of the next row.
        if (penX + glyph.width + 1 > AtlasWidth) {
            penX = 1;
            penY += rowHeight + 1;
            rowHeight = 0;
        }
        glyph.x = penX;
        glyph.y = penY;
        penX += glyph.width + 1;
        rowHeight = glyph.height > rowHeight ? glyph.height : rowHeight;
        auto& pixels = bitmaps[i];
        // Rows are copied one by one because the FreeType bitmap's pitch can differ from its
        // width, and only the possibly clamped width of each row is kept.
        pixels.resize(size_t(glyph.width) * glyph.height);
        for (int row = 0; row < glyph.height; ++row)
            std::memcpy(&pixels[size_t(row) * glyph.width], slot->bitmap.buffer + row * slot->bitmap.pitch, glyph.width);
    }
    // Every bitmap has been copied into bitmaps, so the face and library can go before the texture
    // exists.
    FT_Done_Face(ftFace);
    FT_Done_FreeType(library);

    // Doubling from 16 until the last row and its bottom margin fit: if penY + rowHeight + 1 is
    // 90, the height goes 16, 32, 64, 128 and stops at 128.
    mAtlasHeight = 16;
    while (mAtlasHeight < penY + rowHeight + 1)
        mAtlasHeight *= 2;
    // One mip level in the managed pool; if creation or locking fails, Build returns false and the
    // destructor releases whatever texture was made.
    if (FAILED(mpDevice->CreateTexture(AtlasWidth, mAtlasHeight, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &mpTexture, nullptr)))
        return false;
    D3DLOCKED_RECT locked;
    if (FAILED(mpTexture->LockRect(0, &locked, nullptr, 0)))
        return false;
    // Every row is cleared, through Pitch because a row may be longer than AtlasWidth * 4 bytes,
    // so the margins, gaps and unused space have zero alpha.
    for (int y = 0; y < mAtlasHeight; ++y)
        std::memset(static_cast<char*>(locked.pBits) + y * locked.Pitch, 0, AtlasWidth * 4);
    for (int i = 0; i < GlyphCount; ++i) {
        const Glyph& glyph = mGlyphs[i];
        for (int row = 0; row < glyph.height; ++row) {
            auto* out = reinterpret_cast<uint32_t*>(static_cast<char*>(locked.pBits) + (glyph.y + row) * locked.Pitch) + glyph.x;
            for (int column = 0; column < glyph.width; ++column)
                out[column] = (uint32_t(bitmaps[i][size_t(row) * glyph.width + column]) << 24) | 0x00FFFFFFu;
        }
    }
    mpTexture->UnlockRect(0);
    return true;
}

// A second Begin before End is refused, so the saved states and the references they hold are not
// overwritten.
HRESULT Font::Begin()
{
    if (mBegun)
        return D3DERR_INVALIDCALL;
    SaveStates();
    mBegun = true;
    return D3D_OK;
}

HRESULT Font::End()
{
    if (!mBegun)
        return D3DERR_INVALIDCALL;
    RestoreStates();
    mBegun = false;
    return D3D_OK;
}

// Every SaveStates must be followed by RestoreStates before the next one, since the Get calls
// below add references that only RestoreStates releases.
void Font::SaveStates()
{
    for (size_t i = 0; i < std::size(SavedRenderStates); ++i)
        mpDevice->GetRenderState(SavedRenderStates[i], &mRenderStates[i]);
    for (size_t i = 0; i < std::size(SavedStageStates); ++i)
        mpDevice->GetTextureStageState(0, SavedStageStates[i], &mStageStates[i]);
    mpDevice->GetTextureStageState(1, D3DTSS_COLOROP, &mStage1ColorOp);
    for (size_t i = 0; i < std::size(SavedSamplerStates); ++i)
        mpDevice->GetSamplerState(0, SavedSamplerStates[i], &mSamplerStates[i]);
    mpDevice->GetFVF(&mFvf);
    mpDevice->GetTexture(0, &mpSavedTexture);
    mpDevice->GetVertexShader(&mpSavedVertexShader);
    mpDevice->GetPixelShader(&mpSavedPixelShader);
}

// Puts back each value SaveStates read, then drops the references the Get calls took, after the
// Set calls have taken the device's own.
void Font::RestoreStates()
{
    for (size_t i = 0; i < std::size(SavedRenderStates); ++i)
        mpDevice->SetRenderState(SavedRenderStates[i], mRenderStates[i]);
    for (size_t i = 0; i < std::size(SavedStageStates); ++i)
        mpDevice->SetTextureStageState(0, SavedStageStates[i], mStageStates[i]);
    mpDevice->SetTextureStageState(1, D3DTSS_COLOROP, mStage1ColorOp);
    for (size_t i = 0; i < std::size(SavedSamplerStates); ++i)
        mpDevice->SetSamplerState(0, SavedSamplerStates[i], mSamplerStates[i]);
    mpDevice->SetFVF(mFvf);
    mpDevice->SetTexture(0, mpSavedTexture);
    mpDevice->SetVertexShader(mpSavedVertexShader);
    mpDevice->SetPixelShader(mpSavedPixelShader);
    // The Get calls added a reference to each object.
    if (mpSavedTexture)
        mpSavedTexture->Release();
    if (mpSavedVertexShader)
        mpSavedVertexShader->Release();
    if (mpSavedPixelShader)
        mpSavedPixelShader->Release();
    mpSavedTexture = nullptr;
    mpSavedVertexShader = nullptr;
    mpSavedPixelShader = nullptr;
}

// Lines end at each line feed and, with wordBreak, before the character that would pass maxWidth;
// text ending in a line feed gets a trailing empty line, and empty text still gives one empty
// line.
std::vector<Font::Line> Font::Layout(const char* text, size_t length, int maxWidth, bool wordBreak) const
{
    std::vector<Line> lines;
    size_t begin = 0;
    while (begin <= length) {
        size_t end = begin;
        int width = 0;
        size_t lastSpace = std::string::npos;
        int widthAtSpace = 0;
        while (end < length && text[end] != '\n') {
            const int advance = Advance(static_cast<unsigned char>(text[end]));
            // A line is only broken once it holds a character, so one character wider than
            // maxWidth still gets a line and the loop always moves on. With 12-pixel advances and
            // maxWidth 50, "ab cd" breaks at the space: "ab" is 24 wide, then "cd" starts after
            // the space.
            if (wordBreak && width + advance > maxWidth && end > begin) {
                if (lastSpace != std::string::npos) {
                    end = lastSpace;
                    width = widthAtSpace;
                }
                break;
            }
            if (text[end] == ' ') {
                lastSpace = end;
                widthAtSpace = width;
            }
            width += advance;
            ++end;
        }
        lines.push_back({begin, end, width});
        if (end >= length)
            break;
        // Skip the line feed, or the space the line broke at.
        begin = end + ((text[end] == '\n' || text[end] == ' ') ? 1 : 0);
    }
    return lines;
}

// A negative count means a NUL-terminated string; the result is the number of lines times
// mLineHeight. Only DT_WORDBREAK, DT_CALCRECT, DT_CENTER and DT_RIGHT are read from format.
INT Font::DrawTextA(const char* text, INT count, RECT* rect, DWORD format, D3DCOLOR color)
{
    if (text == nullptr || rect == nullptr || mpTexture == nullptr)
        return 0;
    const size_t length = count < 0 ? std::strlen(text) : static_cast<size_t>(count);
    const int maxWidth = static_cast<int>(rect->right - rect->left);
    const std::vector<Line> lines = Layout(text, length, maxWidth, (format & DT_WORDBREAK) != 0);
    const int height = static_cast<int>(lines.size()) * mLineHeight;
    // Measuring only: the rectangle is widened or narrowed to the widest line and the text's
    // height, and nothing is drawn.
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const Line& line : lines)
            widest = line.width > widest ? line.width : widest;
        rect->right = rect->left + widest;
        rect->bottom = rect->top + height;
        return height;
    }

    std::vector<TextVertex> vertices;
    // Six vertices per character is the most the loop below can add.
    vertices.reserve(length * 6);
    const float invWidth = 1.0f / AtlasWidth, invHeight = 1.0f / static_cast<float>(mAtlasHeight);
    int baseline = static_cast<int>(rect->top) + mAscent;
    for (const Line& line : lines) {
        int pen = static_cast<int>(rect->left);
        if (format & DT_CENTER)
            pen += (maxWidth - line.width) / 2;
        else if (format & DT_RIGHT)
            pen += maxWidth - line.width;
        for (size_t i = line.begin; i < line.end; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c < FirstGlyph || c > LastGlyph)
                continue;
            const Glyph& glyph = mGlyphs[c - FirstGlyph];
            // Glyphs without a bitmap, such as the space, only move the pen.
            if (glyph.width > 0 && glyph.height > 0) {
                // Texel centres on pixel centres: Direct3D 9 samples pixel (x, y) at x + 0.5,
                // so the quad starts half a pixel up and to the left.
                const float x0 = float(pen + glyph.left) - 0.5f, y0 = float(baseline - glyph.top) - 0.5f;
                const float x1 = x0 + glyph.width, y1 = y0 + glyph.height;
                // Coordinates land on texel edges; with the half-pixel shift above, each pixel of
                // the quad reads exactly one texel, so a glyph at x 10 that is 8 wide spans u from
                // 10/256 to 18/256.
                const float u0 = glyph.x * invWidth, v0 = glyph.y * invHeight;
                const float u1 = (glyph.x + glyph.width) * invWidth, v1 = (glyph.y + glyph.height) * invHeight;
                // Two triangles covering the quad; culling is turned off below, so their winding
                // does not matter.
                const TextVertex quad[6] = {{x0, y0, 0, 1, color, u0, v0}, {x1, y0, 0, 1, color, u1, v0},
                                            {x1, y1, 0, 1, color, u1, v1}, {x0, y0, 0, 1, color, u0, v0},
                                            {x1, y1, 0, 1, color, u1, v1}, {x0, y1, 0, 1, color, u0, v1}};
                vertices.insert(vertices.end(), quad, quad + 6);
            }
            pen += glyph.advance;
        }
        baseline += mLineHeight;
    }
    // Text with nothing to draw, such as spaces only, returns its height without touching any
    // device state.
    if (vertices.empty())
        return height;

    // Without Begin, the states are saved and restored around this one draw.
    const bool own = !mBegun;
    if (own)
        SaveStates();
    // With no shaders, the pre-transformed vertices go through the fixed-function path, blended by
    // the texture alpha times the diffuse alpha.
    mpDevice->SetVertexShader(nullptr);
    mpDevice->SetPixelShader(nullptr);
    mpDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // Off, so that the destination alpha blends with the same source-alpha factors as the colour.
    mpDevice->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
    mpDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    mpDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    mpDevice->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    mpDevice->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    mpDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    mpDevice->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    mpDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    mpDevice->SetRenderState(D3DRS_FOGENABLE, FALSE);
    mpDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
    mpDevice->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    mpDevice->SetTexture(0, mpTexture);
    mpDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    mpDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    mpDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    mpDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    mpDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    mpDevice->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    // Disabling stage 1 lets only stage 0's modulated result reach the blend.
    mpDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    // Point sampling and clamping keep each texel-aligned quad from reading the neighbouring
    // glyphs; the atlas has no mip levels to sample.
    mpDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    mpDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    mpDevice->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    mpDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    mpDevice->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    mpDevice->SetFVF(TextVertexFormat);
    // Each triangle takes three vertices, so vertices.size() / 3 triangles are drawn straight from
    // this vector's memory.
    mpDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(vertices.size() / 3), vertices.data(), sizeof(TextVertex));
    if (own)
        RestoreStates();
    return height;
}

} // namespace

bool FontFaceInstalled(const char* face)
{
    // True only when a regular, upright style of a family of exactly this name is installed.
    return face != nullptr && face[0] != '\0' && !FindFaceFile(face, false, false, true).empty();
}

HRESULT D3DXCreateFontIndirect(IDirect3DDevice9* device, const LOGFONTA* description, ID3DXFont** font)
{
    if (device == nullptr || description == nullptr || font == nullptr)
        return D3DERR_INVALIDCALL;
    // Build failure releases the only reference, which deletes the font, and leaves *font
    // unchanged.
    auto* created = new Font(device, *description);
    if (!created->Build()) {
        created->Release();
        return D3DERR_NOTAVAILABLE;
    }
    *font = created;
    return D3D_OK;
}

} // namespace Kestrivane::Platform

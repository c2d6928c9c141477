/*
 * Implements the recording device's backend: creation, program and draw-state bookkeeping, log
 * queries, and clears, fills, stretches and presents done on the CPU copies of the surfaces. Each
 * draw works out the program identity the OpenGL device would need and hands it to NoteProgram,
 * which counts each identity once; a draw that follows one of the same primitive type, with only
 * the transforms changed since, skips that work. Clear, ColorFill and Stretch write straight into
 * TextureLevel bytes, and when quiet they leave the pixels alone. Present keeps a copy of the back
 * buffer that BackendReadFront later reads.
 */
#include "platform/gpu/RecordingDevice.h"

#include "platform/gpu/D3dxTexture.h"
#include "platform/gpu/GlFixedFunction.h"
#include "platform/gpu/GpuFaults.h"
#include "platform/window/Window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Kestrivane::Platform {

DeviceBase* CreateRecordingDevice(IDirect3D9* direct3d, UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD flags,
                                  bool quiet)
{
    return new RecordingDevice(direct3d, adapter, type, focusWindow, flags, quiet);
}

RecordingDevice::RecordingDevice(IDirect3D9* direct3d, UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD flags,
                                 bool quiet)
    : DeviceBase(direct3d, adapter, type, focusWindow, flags), mQuiet(quiet)
{
    mRecording = true;
    // A quiet device keeps no call log.
    mLogCalls = !quiet;
}

RecordingDevice::~RecordingDevice() = default;

namespace {

std::string Serial(const GpuObject* object)
{
    // A null object prints as "#0".
    return "#" + std::to_string(object ? object->mSerial : 0);
}

// The stage states that a generated stage program's text depends on.
std::string StageProgramIdentity(const DeviceState& state)
{
    std::string id = " stages";
    // The loop stops at the first stage whose colour operation is disabled, so later stages never
    // enter the identity: with stage 0 modulating and stage 1 disabled, only " 0:..." is added.
    for (unsigned unit = 0; unit < D3DMAX_TEXTURE_STAGES && state.StageStates[unit][D3DTSS_COLOROP] != D3DTOP_DISABLE;
         ++unit) {
        id += " " + std::to_string(unit) + ":";
        for (DWORD s : {D3DTSS_COLOROP, D3DTSS_COLORARG0, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAOP,
                        D3DTSS_ALPHAARG0, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2, D3DTSS_RESULTARG})
            id += std::to_string(state.StageStates[unit][s]) + ",";
        // No texture samples as a 2D one, as in the OpenGL device's program.
        const TextureStore* store = state.TextureStores[unit];
        id += std::to_string(store ? int(store->Type) : int(D3DRTYPE_TEXTURE));
    }
    const DWORD* rs = state.RenderStates;
    // Fog and specular settings are part of the identity because the stage program's text depends
    // on them as well.
    id += " fog " + std::to_string(rs[D3DRS_FOGENABLE]) + "," + std::to_string(rs[D3DRS_FOGTABLEMODE]) + "," +
          std::to_string(rs[D3DRS_FOGVERTEXMODE]) + " specular " + std::to_string(rs[D3DRS_SPECULARENABLE]);
    return id;
}

} // namespace

void RecordingDevice::NoteProgram(const std::string& identity)
{
    // insert reports false for an identity already seen, so each program is counted and listed
    // once.
    if (!mProgramsKnown.insert(identity).second)
        return;
    ++mCounters.ProgramsBuilt;
    mProgramsMade.push_back(identity);
}

void RecordingDevice::BackendPrepareProgram(VertexShaderImpl* vs, PixelShaderImpl* ps)
{
    NoteProgram("vs " + Serial(vs) + " ps " + Serial(ps));
}

void RecordingDevice::BackendPrepareFfProgram(const FfVertexKey& key, const DeviceState* stages, PixelShaderImpl* ps)
{
    // A pixel shader takes precedence over the stage states; with neither, the identity is the key
    // text alone.
    NoteProgram("fixed function " + FfKeyText(key) + (ps ? " ps " + Serial(ps) : stages ? StageProgramIdentity(*stages) : ""));
}

HRESULT RecordingDevice::BackendDraw(const DrawCall& draw)
{
    // A draw in the state of the draw before it (the letters of a text, the quads of a blur), but
    // for its transforms, needs no new program and shows no new draw state: neither depends on the
    // matrices.
    const unsigned matrices = GpuDirty_Transform | GpuDirty_Camera;
    // The draw is skipped only when not replaying, when the previous draw had the same primitive
    // type, and when every dirty bit set is a transform or camera bit: mDirty ==
    // GpuDirty_Transform with the same type skips, and any other bit forces the work.
    const bool sameState = !mReplaying && mSameStateAs == draw.Type && (mDirty & ~matrices) == 0;
    // Resetting before a replayed draw means the next draw outside the replay always works its
    // program out again.
    mSameStateAs.reset();
    if (!mReplaying) {
        mDirty = GpuDirty_None;
        mSameStateAs = draw.Type;
    }
    if (!sameState) {
        if (mState.VertexShader) {
            BackendPrepareProgram(mState.VertexShader, mState.PixelShader);
        } else {
            VertexLayout layout;
            LayoutFromState(mState, layout);
            const bool fixedPixels = mState.PixelShader == nullptr;
            // The fragment part is the pixel shader's serial, or the stage identity when the
            // stages need a generated program, or empty.
            const std::string fragment = !fixedPixels                  ? " ps " + Serial(mState.PixelShader)
                                         : FfStagesNeedProgram(mState) ? StageProgramIdentity(mState)
                                                                       : std::string();
            // Pre-transformed vertices with no fragment part need no program, so nothing is noted.
            if (layout.Rhw) {
                if (!fragment.empty())
                    NoteProgram("pretransformed" + fragment);
            } else {
                const FfVertexKey key = FfMakeKey(mState, FfInputsOf(layout), FfStageCount(mState, fixedPixels));
                NoteProgram("fixed function " + FfKeyText(key) + fragment);
            }
        }
        // Draw states are gathered only outside replay and only once for each distinct text.
        if (!mReplaying) {
            std::string text = DrawStateText(draw.Type);
            if (!text.empty() && mDrawStatesKnown.insert(text).second)
                mDrawStates.push_back(std::move(text));
        }
    }
    // Only non-indexed draws from user memory are captured; their byte count is VertexCount times
    // UserStride, so 4 vertices of stride 24 give 96 bytes.
    if (!mQuiet && !mReplaying && !draw.Indexed && draw.UserVertices != nullptr) {
        const auto* bytes = static_cast<const BYTE*>(draw.UserVertices);
        mDrawnVertices.emplace_back(bytes, bytes + size_t(draw.VertexCount) * draw.UserStride);
    }
    return D3D_OK;
}

RecordingDevice* RecordingDevice::From(IDirect3DDevice9* device)
{
    return dynamic_cast<RecordingDevice*>(device);
}

void RecordingDevice::Record(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a line longer than 511 characters short and still ends it with a null.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    mCalls.emplace_back(text);
}

size_t RecordingDevice::Count(const char* prefix) const
{
    const size_t length = std::strlen(prefix);
    // An empty prefix matches every logged call.
    return size_t(std::count_if(mCalls.begin(), mCalls.end(),
                                [&](const std::string& call) { return call.compare(0, length, prefix) == 0; }));
}

bool RecordingDevice::Contains(const std::string& text) const
{
    return Find(text) >= 0;
}

long RecordingDevice::Find(const std::string& text, size_t from) const
{
    for (size_t i = from; i < mCalls.size(); ++i)
        if (mCalls[i] == text)
            return long(i);
    return -1;
}

GpuObjectState RecordingDevice::StateOf(IDirect3DResource9* resource)
{
    auto* object = dynamic_cast<GpuObject*>(resource);
    // Resources that are not GpuObjects, including null, report GpuObjectState_Failed.
    return object ? object->mState : GpuObjectState_Failed;
}

D3DCOLOR RecordingDevice::BackBufferPixel(UINT x, UINT y) const
{
    if (mpBackBuffer == nullptr)
        return 0;
    const TextureLevel& level = mpBackBuffer->mOwnStore.LevelData[0];
    if (x >= level.Width || y >= level.Height || level.Bits.empty())
        return 0;
    D3DCOLOR color;
    // The pixel sits at y times Pitch plus x times 4: (3, 2) with a pitch of 2560 is at byte 5132.
    std::memcpy(&color, level.Bits.data() + size_t(y) * level.Pitch + size_t(x) * 4, 4);
    return color;
}

HRESULT RecordingDevice::BackendInitialize(D3DPRESENT_PARAMETERS& params)
{
    // A zero width or height falls back to the window's client size, and then to 640 by 480 where
    // that size is not positive.
    if (params.BackBufferWidth == 0 || params.BackBufferHeight == 0) {
        int width = 0, height = 0;
        GetWindowClientSize(params.hDeviceWindow, &width, &height);
        params.BackBufferWidth = width > 0 ? UINT(width) : 640;
        params.BackBufferHeight = height > 0 ? UINT(height) : 480;
    }
    if (params.BackBufferFormat == D3DFMT_UNKNOWN)
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
    if (params.BackBufferCount == 0)
        params.BackBufferCount = 1;
    // Only sizes up to D3DX_MAX_TEXTURE_SIZE and 4-byte formats are accepted, since the CPU paths
    // here copy 4-byte pixels.
    if (params.BackBufferWidth > D3DX_MAX_TEXTURE_SIZE || params.BackBufferHeight > D3DX_MAX_TEXTURE_SIZE ||
        GpuFormatBytes(params.BackBufferFormat) != 4)
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

namespace {

void FillLevel(TextureLevel& level, const RECT& rect, DWORD value, UINT bytes)
{
    if (level.Bits.empty())
        return;
    // The rectangle is clamped to the level, so parts outside it, and empty or inverted
    // rectangles, write nothing.
    for (long y = std::max(0L, rect.top); y < std::min(long(level.Height), rect.bottom); ++y)
        for (long x = std::max(0L, rect.left); x < std::min(long(level.Width), rect.right); ++x)
            std::memcpy(level.Bits.data() + size_t(y) * level.Pitch + size_t(x) * bytes, &value, bytes);
}

} // namespace

HRESULT RecordingDevice::BackendClear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                                      DWORD stencil)
{
    if (mQuiet)
        return D3D_OK;
    std::vector<RECT> areas;
    const RECT clip = ClearArea();
    // With no rectangles the whole clear area is cleared; otherwise each rectangle is first cut to
    // that area.
    if (count == 0)
        areas.push_back(clip);
    for (DWORD i = 0; i < count; ++i)
        areas.push_back(RECT{std::max(rects[i].x1, clip.left), std::max(rects[i].y1, clip.top),
                             std::min(rects[i].x2, clip.right), std::min(rects[i].y2, clip.bottom)});
    for (const RECT& area : areas) {
        // The colour target is filled only when its pixels are 4 bytes wide.
        if ((flags & D3DCLEAR_TARGET) && mState.RenderTarget && GpuFormatBytes(mState.RenderTarget->mpStore->Format) == 4)
            FillLevel(mState.RenderTarget->Level(), area, color, 4);
        if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && mState.DepthStencil) {
            // Depth in the low 24 bits, stencil in the top 8, as D24S8 packs them.
            const DWORD value = (DWORD(z * 16777215.0f + 0.5f) & 0xFFFFFF) | ((stencil & 0xFF) << 24);
            FillLevel(mState.DepthStencil->Level(), area, value, 4);
        }
    }
    return D3D_OK;
}

HRESULT RecordingDevice::BackendPresent()
{
    if (mpBackBuffer && !mQuiet)
        mFront = mpBackBuffer->Level();
    return D3D_OK;
}

HRESULT RecordingDevice::BackendReadSurface(SurfaceImpl& source, TextureLevel& dest)
{
    const TextureLevel& s = source.Level();
    // No conversion is done: source and destination must hold the same number of bytes.
    if (s.Bits.size() != dest.Bits.size())
        return D3DERR_INVALIDCALL;
    dest.Bits = s.Bits;
    return D3D_OK;
}

HRESULT RecordingDevice::BackendReadFront(TextureLevel& dest)
{
    if (mFront.Bits.empty())
        return D3D_OK; // nothing presented yet: the surface keeps its content
    // Only the rows and row bytes that both levels have are copied.
    for (UINT y = 0; y < mFront.Height && y < dest.Height; ++y)
        std::memcpy(dest.Bits.data() + size_t(y) * dest.Pitch, mFront.Bits.data() + size_t(y) * mFront.Pitch,
                    std::min(mFront.Pitch, dest.Pitch));
    return D3D_OK;
}

HRESULT RecordingDevice::BackendStretch(SurfaceImpl& source, const RECT& sr, SurfaceImpl& dest, const RECT& dr,
                                        D3DTEXTUREFILTERTYPE)
{
    const UINT bytes = GpuFormatBytes(source.mpStore->Format);
    // Both surfaces must have the same nonzero bytes per pixel, since pixels are copied as raw
    // bytes.
    if (bytes != GpuFormatBytes(dest.mpStore->Format) || bytes == 0)
        return D3DERR_INVALIDCALL;
    if (mQuiet)
        return D3D_OK;
    TextureLevel& s = source.Level();
    TextureLevel& d = dest.Level();
    const long dw = dr.right - dr.left, dh = dr.bottom - dr.top, sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    for (long y = 0; y < dh; ++y)
        for (long x = 0; x < dw; ++x) {
            // Nearest-neighbour sampling by integer scaling: with a source width of 4 and a
            // destination width of 8, destination x = 3 reads source x = left + 12 / 8 = left + 1.
            const long sx = sr.left + x * sw / dw, sy = sr.top + y * sh / dh;
            std::memcpy(d.Bits.data() + size_t(dr.top + y) * d.Pitch + size_t(dr.left + x) * bytes,
                        s.Bits.data() + size_t(sy) * s.Pitch + size_t(sx) * bytes, bytes);
        }
    // Marking the level dirty notes that its CPU bytes changed.
    dest.mpStore->MarkDirty(dest.mFace, dest.mLevel);
    return D3D_OK;
}

HRESULT RecordingDevice::BackendColorFill(SurfaceImpl& surface, const RECT& rect, D3DCOLOR color)
{
    // Only 4-byte formats can be filled, since the colour is written as one 4-byte value.
    if (GpuFormatBytes(surface.mpStore->Format) != 4)
        return D3DERR_INVALIDCALL;
    if (mQuiet)
        return D3D_OK;
    FillLevel(surface.Level(), rect, color, 4);
    surface.mpStore->MarkDirty(surface.mFace, surface.mLevel);
    return D3D_OK;
}

} // namespace Kestrivane::Platform

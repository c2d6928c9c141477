// Warm-up draws: the GL driver compiles code of its own at the first draw with each state
// combination (llvmpipe: one fragment program per blend, depth, alpha-test, texture-format and
// sampler set-up, one vertex pipeline per vertex layout, Mesa's own programs for GL's
// fixed-function stages). A show meets those combinations when its effects begin, so each new
// effect's first frame would stall. The device therefore replays, while the show loads, the
// state combinations that the engine's own draw paths set (EngineDrawStates, found with the
// recording device), each onto one draw of a degenerate primitive into a small offscreen
// target of the same formats. Only device state is touched, and all of it is put
// back: no effect code runs.
//
// A draw state is one line of text (DrawStateText): "p4 f324 t21 d75 r27=1 s0.1=4 m0.5=2
// x0=3,21,256,256,1,9 l3" is a triangle list (p) of FVF 324 (f) onto an A8R8G8B8 target (t) with a
// D24S8 depth surface (d, 0 none), render state 27 set to 1 (r), stage 0's state 1 set to 4 (s),
// sampler 0's state 5 set to 2 (m), a texture on stage 0 of resource type 3, format 21, 256 x 256
// x 1 with 9 levels (x) and one enabled light of type 3 (l); "h<hash>" names the pixel shader
// of an effect by its text (ShaderTextHash); such a row waits until a shader of that text exists. States equal to Direct3D's defaults
// and values the driver reads as uniforms (colours, factors, fog distances, reference values,
// point sizes, bump matrices) are left out.
#include "platform/gpu/DeviceBase.h"
#include "platform/gpu/D3dxTexture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kestrivane::Platform {

namespace {

bool UniformRenderState(DWORD i)
{
    switch (i) {
    case D3DRS_ALPHAREF: case D3DRS_FOGCOLOR: case D3DRS_FOGSTART: case D3DRS_FOGEND: case D3DRS_FOGDENSITY:
    case D3DRS_STENCILREF: case D3DRS_STENCILMASK: case D3DRS_STENCILWRITEMASK: case D3DRS_TEXTUREFACTOR:
    case D3DRS_AMBIENT: case D3DRS_POINTSIZE: case D3DRS_POINTSIZE_MIN: case D3DRS_POINTSIZE_MAX:
    case D3DRS_POINTSCALE_A: case D3DRS_POINTSCALE_B: case D3DRS_POINTSCALE_C: case D3DRS_TWEENFACTOR:
    case D3DRS_BLENDFACTOR:
        return true;
    default:
        return false;
    }
}

bool UniformStageState(DWORD i)
{
    return (i >= D3DTSS_BUMPENVMAT00 && i <= D3DTSS_BUMPENVMAT11) || i == D3DTSS_BUMPENVLSCALE ||
           i == D3DTSS_BUMPENVLOFFSET || i == D3DTSS_CONSTANT;
}

// A texture of a draw state, as "type,format,width,height,depth,levels".
struct TextureShape {
    DWORD Type = 0, Format = 0, Width = 0, Height = 0, Depth = 0, Levels = 0;
};

} // namespace

// Each row of EngineDrawStates is drawn first by one device of a group (the show's and its
// helpers): a helper takes only rows that no one has taken; the show's device draws a row once it
// is drawn (the driver then finds its code in the cache), takes a free one, and waits for one
// being drawn, as it has nothing else to draw, at most RowWait before drawing it itself.
struct WarmUpShare {
    enum : unsigned char { Free, Drawing, Drawn };
    // A pixel shader made on the show's device: its text, for a helper to make one of its own for
    // the rows drawn with it.
    struct Shader {
        uint32_t Hash;
        DWORD Version;
        std::string Text;
    };
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<unsigned char> Rows;
    std::vector<Shader> Shaders;
    unsigned long long Changes = 0; // rows that became Drawn, shaders given and helpers that ended so far
    unsigned Helpers = 0;           // helpers still running
    bool Stopped = false;           // helpers take no more rows
    bool ShadersDone = false;       // no more shaders will be given: helpers wait for none
};

namespace {
constexpr auto RowWait = std::chrono::seconds(2);
} // namespace

// FNV-1a of a shader's text: how a draw state names the pixel shader it was drawn with.
uint32_t ShaderTextHash(const std::string& text)
{
    uint32_t hash = 2166136261u;
    for (unsigned char c : text)
        hash = (hash ^ c) * 16777619u;
    return hash;
}

std::string DeviceBase::DrawStateText(D3DPRIMITIVETYPE type) const
{
    if (!mpDefaultState || mState.VertexShader || mState.Declaration || !mState.RenderTarget)
        return std::string();
    const DeviceState& d = *mpDefaultState;
    char token[96];
    std::string text;
    auto add = [&](const char* format, auto... values) {
        std::snprintf(token, sizeof token, format, values...);
        if (!text.empty())
            text += ' ';
        text += token;
    };
    add("p%u", unsigned(type));
    add("f%u", unsigned(mState.Fvf));
    add("t%u", unsigned(mState.RenderTarget->mpStore->Format));
    add("d%u", mState.DepthStencil ? unsigned(mState.DepthStencil->mpStore->Format) : 0u);
    if (mState.PixelShader)
        add("h%u", unsigned(ShaderTextHash(mState.PixelShader->mText)));
    for (DWORD i = 0; i < D3DRS_COUNT; ++i)
        if (!UniformRenderState(i) && mState.RenderStates[i] != d.RenderStates[i])
            add("r%u=%u", unsigned(i), unsigned(mState.RenderStates[i]));
    for (unsigned stage = 0; stage < D3DMAX_TEXTURE_STAGES; ++stage) {
        for (DWORD i = 0; i < D3DTSS_COUNT; ++i)
            if (!UniformStageState(i) && mState.StageStates[stage][i] != d.StageStates[stage][i])
                add("s%u.%u=%u", stage, unsigned(i), unsigned(mState.StageStates[stage][i]));
        const TextureStore* store = mState.TextureStores[stage];
        if (store == nullptr)
            continue;
        for (DWORD i = 0; i < D3DSAMP_COUNT; ++i)
            if (i != D3DSAMP_BORDERCOLOR && mState.SamplerStates[stage][i] != d.SamplerStates[stage][i])
                add("m%u.%u=%u", stage, unsigned(i), unsigned(mState.SamplerStates[stage][i]));
        add("x%u=%u,%u,%u,%u,%u,%u", stage, unsigned(store->Type), unsigned(store->Format), store->Width, store->Height,
            store->Depth, store->Levels);
    }
    if (mState.RenderStates[D3DRS_LIGHTING])
        for (const LightSlot& slot : mState.Lights)
            if (slot.Enabled)
                add("l%u", unsigned(slot.Light.Type));
    return text;
}

void DeviceBase::QueueWarmUp()
{
    mpDefaultState = std::make_unique<DeviceState>(mState);
    FillWarmUpQueue();
}

void DeviceBase::SelectWarmUp(std::vector<std::string> users)
{
    mWarmUpSelected = true;
    mWarmUpUsers = std::move(users);
    FillWarmUpQueue();
    if (mWarmUpHelper || !GpuGetPrepareAhead())
        return;
    StopWarmUpHelpers();
    mpWarmUpShare = std::make_shared<WarmUpShare>();
    mpWarmUpShare->Rows.assign(EngineDrawStates().size(), WarmUpShare::Free);
    for (GpuObject* object : mObjects)
        if (object->mKind == GpuObjectKind_PixelShader)
            GiveWarmUpShader(*static_cast<PixelShaderImpl*>(object));
    mCounters.WarmUpHelpers = BackendStartWarmUpHelpers();
    if (mCounters.WarmUpHelpers == 0)
        mpWarmUpShare.reset();
}

void DeviceBase::GiveWarmUpShader(const PixelShaderImpl& shader)
{
    if (!mpWarmUpShare || mWarmUpHelper)
        return;
    {
        std::lock_guard<std::mutex> lock(mpWarmUpShare->Lock);
        mpWarmUpShare->Shaders.push_back({ShaderTextHash(shader.mText), shader.mVersion, shader.mText});
        ++mpWarmUpShare->Changes;
    }
    mpWarmUpShare->Changed.notify_all();
}

void DeviceBase::WarmUpHelperStarts()
{
    std::lock_guard<std::mutex> lock(mpWarmUpShare->Lock);
    ++mpWarmUpShare->Helpers;
}

void DeviceBase::WarmUpHelperEnds(const std::shared_ptr<WarmUpShare>& share)
{
    {
        std::lock_guard<std::mutex> lock(share->Lock);
        --share->Helpers;
        ++share->Changes;
    }
    share->Changed.notify_all();
}

void DeviceBase::EndWarmUpShaders()
{
    if (!mpWarmUpShare || mWarmUpHelper)
        return;
    {
        std::lock_guard<std::mutex> lock(mpWarmUpShare->Lock);
        mpWarmUpShare->ShadersDone = true;
    }
    mpWarmUpShare->Changed.notify_all();
}

unsigned DeviceBase::WarmUpHelpersRunning() const
{
    if (!mpWarmUpShare || mWarmUpHelper)
        return 0;
    std::lock_guard<std::mutex> lock(mpWarmUpShare->Lock);
    return mpWarmUpShare->Helpers;
}

void DeviceBase::FinishWarmUpHelpers()
{
    EndWarmUpShaders();
    BackendStopWarmUpHelpers();
}

void DeviceBase::StopWarmUpHelpers()
{
    if (!mpWarmUpShare || mWarmUpHelper) {
        mpWarmUpShare.reset(); // a helper stops no other
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mpWarmUpShare->Lock);
        mpWarmUpShare->Stopped = true;
        mpWarmUpShare->ShadersDone = true;
    }
    mpWarmUpShare->Changed.notify_all();
    BackendStopWarmUpHelpers();
    mpWarmUpShare.reset();
}

void DeviceBase::FillWarmUpQueue()
{
    mWarmUpRows.clear();
    mWarmUpDeferred.clear();
    mWarmUpNext = 0;
    const std::vector<EngineDrawState>& rows = EngineDrawStates();
    for (size_t i = 0; i < rows.size() && GpuGetPrepareAhead(); ++i) {
        bool used = !mWarmUpSelected;
        for (const char* user = rows[i].Users; !used && *user;) {
            const char* end = std::strchr(user, ' ');
            const size_t length = end ? size_t(end - user) : std::strlen(user);
            for (const std::string& wanted : mWarmUpUsers)
                used = used || wanted.compare(0, std::string::npos, user, length) == 0;
            user += length + (end ? 1 : 0);
        }
        if (used)
            mWarmUpRows.push_back(i);
    }
    mWarmUpCount = mWarmUpRows.size();
}

unsigned DeviceBase::WarmUpStep(unsigned maxDraws, unsigned maxMicroseconds)
{
    const auto start = std::chrono::steady_clock::now();
    const std::vector<EngineDrawState>& rows = EngineDrawStates();
    mWarmUpCount = std::min<size_t>(mWarmUpCount, mWarmUpRows.size());
    auto pending = [&] { return unsigned(mWarmUpCount - std::min(mWarmUpNext, mWarmUpCount) + mWarmUpDeferred.size()); };
    if (mLost) {
        // Nothing can be drawn until the device is reset, and Reset queues the rows again:
        // what is left now is dropped, so that a caller waiting for the count to fall is not
        // held up by a device that the frame loop resets only once the show plays.
        mWarmUpCount = 0;
        mWarmUpNext = 0;
        mWarmUpDeferred.clear();
        ReleaseWarmUpObjects();
        EndWarmUpShaders(); // no shader comes for the dropped rows: helpers waiting for one end
        return 0;
    }
    if (pending() == 0)
        ReleaseWarmUpObjects(); // a new selection may have emptied the queue
    if (maxDraws == 0 || pending() == 0)
        return pending();

    // What the caller has bound stays alive and comes back afterwards.
    auto saved = std::make_unique<DeviceState>(mState);
    DeviceState& s = *saved;
    const GpuDeviceCounters counters = mCounters;
    // One reference on each of them while the warm-up binds its own (+1), given back after (-1).
    auto holdBound = [&s](int change) {
        auto hold = [change](auto* object) {
            if (object)
                change > 0 ? object->AddRef() : object->Release();
        };
        for (IDirect3DBaseTexture9* t : s.Textures)
            hold(t);
        hold(s.RenderTarget);
        hold(s.DepthStencil);
        hold(s.Streams[0].Buffer);
        hold(s.Indices);
        hold(s.Declaration);
        hold(s.VertexShader);
        hold(s.PixelShader);
    };
    holdBound(+1);
    const bool logging = mLogCalls;
    mLogCalls = false;
    mReplaying = true;

    // The objects of earlier steps, else made now and kept (with the device references they take).
    auto kept = [this](const std::string& key, IDirect3DResource9** object) {
        for (auto& entry : mWarmUpObjects)
            if (entry.first == key) {
                *object = entry.second;
                return true;
            }
        return false;
    };
    auto keep = [this](std::string key, IDirect3DResource9* object, ULONG refsBefore) {
        mWarmUpRefs += mRefs - refsBefore;
        mWarmUpObjects.emplace_back(std::move(key), object);
    };
    auto textureFor = [&](const TextureShape& shape) -> IDirect3DBaseTexture9* {
        char key[96];
        std::snprintf(key, sizeof key, "x%u,%u,%u,%u,%u,%u", unsigned(shape.Type), unsigned(shape.Format),
                      unsigned(shape.Width), unsigned(shape.Height), unsigned(shape.Depth), unsigned(shape.Levels));
        IDirect3DResource9* known = nullptr;
        if (kept(key, &known))
            return static_cast<IDirect3DBaseTexture9*>(known);
        const ULONG refsBefore = mRefs;
        IDirect3DBaseTexture9* texture = nullptr;
        const auto format = D3DFORMAT(shape.Format);
        if (shape.Type == D3DRTYPE_CUBETEXTURE) {
            IDirect3DCubeTexture9* cube = nullptr;
            if (SUCCEEDED(CreateCubeTexture(shape.Width, shape.Levels, 0, format, D3DPOOL_MANAGED, &cube, nullptr)))
                texture = cube;
        } else if (shape.Type == D3DRTYPE_VOLUMETEXTURE) {
            IDirect3DVolumeTexture9* volume = nullptr;
            if (SUCCEEDED(CreateVolumeTexture(shape.Width, shape.Height, shape.Depth, shape.Levels, 0, format,
                                              D3DPOOL_MANAGED, &volume, nullptr)))
                texture = volume;
        } else {
            IDirect3DTexture9* plain = nullptr;
            if (SUCCEEDED(CreateTexture(shape.Width, shape.Height, shape.Levels, 0, format, D3DPOOL_MANAGED, &plain, nullptr)))
                texture = plain;
        }
        keep(key, texture, refsBefore);
        return texture;
    };
    auto surfaceFor = [&](DWORD format, bool depth) {
        const std::string key = (depth ? "d" : "t") + std::to_string(format);
        IDirect3DResource9* known = nullptr;
        if (kept(key, &known))
            return static_cast<IDirect3DSurface9*>(known);
        const ULONG refsBefore = mRefs;
        IDirect3DSurface9* surface = nullptr;
        const HRESULT hr = depth ? CreateDepthStencilSurface(8, 8, D3DFORMAT(format), D3DMULTISAMPLE_NONE, 0, FALSE, &surface, nullptr)
                                 : CreateRenderTarget(8, 8, D3DFORMAT(format), D3DMULTISAMPLE_NONE, 0, FALSE, &surface, nullptr);
        if (FAILED(hr))
            surface = nullptr;
        keep(key, surface, refsBefore);
        return surface;
    };

    const DeviceState& d = *mpDefaultState;
    unsigned drawn = 0;
    bool outOfTime = false;
    WarmUpShare* share = mpWarmUpShare.get();
    unsigned long long afterHelpers = 0;
    bool ownRows = false; // the show's device draws rows that helpers are drawing
    size_t shadersSeen = 0; // on a helper: the shaders given when it last looked
    const auto waitFrom = std::chrono::steady_clock::now();
    for (;;) {
        // Rows waiting for their pixel shader get one more try once every row was visited; then
        // those whose shader still does not exist are dropped.
        const bool lastTry = mWarmUpNext >= mWarmUpCount;
        std::vector<size_t> order(mWarmUpDeferred.begin(), mWarmUpDeferred.end());
        mWarmUpDeferred.clear();
        for (size_t next = mWarmUpNext; next < mWarmUpCount; ++next)
            order.push_back(next);
        unsigned busy = 0, shaderless = 0;
        unsigned long long changes = 0;
        for (size_t at = 0; at < order.size(); ++at) {
            const size_t index = order[at];
            if (drawn >= maxDraws || outOfTime) {
                if (index < mWarmUpNext)
                    mWarmUpDeferred.push_back(index); // not tried this time
                continue;
            }
            if (index >= mWarmUpNext)
                mWarmUpNext = index + 1;
            const char* row = rows[mWarmUpRows[index]].State;
            const size_t rowIndex = mWarmUpRows[index];
            // An effect's pixel shader: drawn only once a shader of that text exists (on a
            // helper: once the show's device has given one, of which the helper makes its own).
            if (const char* h = std::strstr(row, " h")) {
                const uint32_t hash = uint32_t(std::strtoul(h + 2, nullptr, 10));
                PixelShaderImpl* shader = nullptr;
                for (GpuObject* object : mObjects)
                    if (object->mKind == GpuObjectKind_PixelShader &&
                        ShaderTextHash(static_cast<PixelShaderImpl*>(object)->mText) == hash) {
                        shader = static_cast<PixelShaderImpl*>(object);
                        break;
                    }
                bool another = false; // a helper's row that another device has taken
                if (shader == nullptr && mWarmUpHelper && share)
                    shader = HelperShader(hash, rowIndex, &another, &shadersSeen);
                if (another)
                    continue;
                if (shader == nullptr) {
                    if (!lastTry || mWarmUpHelper) {
                        mWarmUpDeferred.push_back(index);
                        ++shaderless;
                    }
                    continue;
                }
                mWarmUpShader = shader;
            } else {
                mWarmUpShader = nullptr;
            }
            // Drawn first by one device of the group.
            bool taken = false;
            if (share) {
                std::lock_guard<std::mutex> lock(share->Lock);
                unsigned char& rowState = share->Rows[rowIndex];
                changes = share->Changes;
                if (mWarmUpHelper) {
                    if (rowState != WarmUpShare::Free || share->Stopped)
                        continue; // another device's
                } else if (!ownRows && (rowState == WarmUpShare::Drawing ||
                                        (rowState == WarmUpShare::Free && mWarmUpShader && share->Helpers > 0))) {
                    // Being drawn, or drawn with a shader just given, which a running helper takes
                    // as soon as it has made its own.
                    mWarmUpDeferred.push_back(index);
                    ++busy;
                    continue;
                }
                taken = rowState == WarmUpShare::Free;
                if (taken)
                    rowState = WarmUpShare::Drawing;
                else if (rowState == WarmUpShare::Drawn)
                    ++afterHelpers;
            }
            auto rowDone = [&] {
                if (!taken)
                    return;
                {
                    std::lock_guard<std::mutex> lock(share->Lock);
                    share->Rows[rowIndex] = WarmUpShare::Drawn;
                    ++share->Changes;
                }
                share->Changed.notify_all();
            };
            ++drawn;
            // Direct3D's defaults, then the row's states.
            std::memcpy(mState.RenderStates, d.RenderStates, sizeof mState.RenderStates);
            std::memcpy(mState.StageStates, d.StageStates, sizeof mState.StageStates);
            std::memcpy(mState.SamplerStates, d.SamplerStates, sizeof mState.SamplerStates);
            mState.Lights.clear();
            MarkDirty(GpuDirty_All);
            SetVertexShader(nullptr);
            SetPixelShader(mWarmUpShader);
            for (unsigned stage = 0; stage < D3DMAX_SAMPLERS; ++stage)
                SetTexture(stage, nullptr);
            auto type = D3DPT_TRIANGLELIST;
            DWORD fvf = 0;
            IDirect3DSurface9* target = nullptr;
            IDirect3DSurface9* depth = nullptr;
            unsigned lights = 0;
            bool usable = true;
            for (const char* p = row; *p && usable;) {
                char* end = nullptr;
                const char kind = *p++;
                const unsigned long a = std::strtoul(p, &end, 10);
                p = end;
                unsigned long b = 0, c = 0;
                if (*p == '.') {
                    b = std::strtoul(p + 1, &end, 10);
                    p = end;
                }
                if (*p == '=') {
                    c = std::strtoul(p + 1, &end, 10);
                    p = end;
                }
                switch (kind) {
                case 'p': type = D3DPRIMITIVETYPE(a); break;
                case 'f': fvf = DWORD(a); break;
                case 't': target = surfaceFor(DWORD(a), false); usable = target != nullptr; break;
                case 'd': depth = a ? surfaceFor(DWORD(a), true) : nullptr; break;
                case 'r': SetRenderState(D3DRENDERSTATETYPE(a), DWORD(c)); break;
                case 's': SetTextureStageState(DWORD(a), D3DTEXTURESTAGESTATETYPE(b), DWORD(c)); break;
                case 'm': SetSamplerState(DWORD(a), D3DSAMPLERSTATETYPE(b), DWORD(c)); break;
                case 'x': {
                    // a=type,format,width,height,depth,levels
                    TextureShape shape;
                    shape.Type = DWORD(c);
                    DWORD* fields[] = {&shape.Format, &shape.Width, &shape.Height, &shape.Depth, &shape.Levels};
                    for (DWORD* field : fields) {
                        if (*p != ',')
                            break;
                        *field = DWORD(std::strtoul(p + 1, &end, 10));
                        p = end;
                    }
                    if (IDirect3DBaseTexture9* texture = textureFor(shape))
                        SetTexture(DWORD(a), texture);
                    break;
                }
                case 'h': break; // the pixel shader, bound above
                case 'l': {
                    D3DLIGHT9 light = {};
                    light.Type = D3DLIGHTTYPE(a);
                    light.Direction.z = 1.0f;
                    light.Range = 1.0f;
                    light.Attenuation0 = 1.0f;
                    light.Phi = 1.0f;
                    light.Theta = 0.5f;
                    SetLight(lights, &light);
                    LightEnable(lights, TRUE);
                    ++lights;
                    break;
                }
                default: usable = false; break;
                }
                while (*p == ' ')
                    ++p;
            }
            const UINT stride = D3DXGetFVFVertexSize(fvf);
            if (!usable || stride == 0) {
                rowDone();
                continue;
            }
            SetRenderTarget(0, target);
            SetDepthStencilSurface(depth);
            SetFVF(fvf);
            // One primitive at a single point of the small target (a point or a line may touch a
            // pixel of it). Pre-transformed positions get 1 / w = 1.
            std::vector<float> vertices((stride / 4 + 1) * 3, 0.0f);
            if ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW)
                for (UINT v = 0; v < 3; ++v)
                    vertices[v * (stride / 4) + 3] = 1.0f;
            DrawPrimitiveUP(type, 1, vertices.data(), stride);
            rowDone();
            // A row may cost tens of milliseconds of compilation: the time is checked after each.
            outOfTime = maxMicroseconds != 0 &&
                        std::chrono::steady_clock::now() - start >= std::chrono::microseconds(maxMicroseconds);
        }
        if (mWarmUpHelper && share && drawn == 0 && shaderless > 0 && !outOfTime) {
            // Only rows waiting for their shader are left: wait for the show's device to give one.
            std::unique_lock<std::mutex> lock(share->Lock);
            share->Changed.wait(lock, [&] { return share->Stopped || share->ShadersDone || share->Shaders.size() != shadersSeen; });
            if (share->Stopped || share->ShadersDone) {
                mWarmUpDeferred.clear();
                mWarmUpNext = mWarmUpCount;
                break;
            }
            continue;
        }
        // Only rows that helpers are drawing are left: wait for one of them (a helper needs at most
        // the time this device would), then draw it from the cache; past RowWait, draw them here.
        if (drawn > 0 || busy == 0 || outOfTime || ownRows)
            break;
        std::unique_lock<std::mutex> lock(share->Lock);
        ownRows = !share->Changed.wait_until(lock, waitFrom + RowWait, [&] { return share->Changes != changes; });
    }

    // Back to what the caller had.
    SetRenderTarget(0, s.RenderTarget);
    SetDepthStencilSurface(s.DepthStencil);
    for (unsigned stage = 0; stage < D3DMAX_SAMPLERS; ++stage)
        SetTexture(stage, s.Textures[stage]);
    SetStreamSource(0, s.Streams[0].Buffer, s.Streams[0].Offset, s.Streams[0].Stride);
    SetIndices(s.Indices);
    if (s.Declaration)
        SetVertexDeclaration(s.Declaration);
    else
        SetFVF(s.Fvf);
    SetVertexShader(s.VertexShader);
    SetPixelShader(s.PixelShader);
    std::memcpy(mState.RenderStates, s.RenderStates, sizeof mState.RenderStates);
    std::memcpy(mState.StageStates, s.StageStates, sizeof mState.StageStates);
    std::memcpy(mState.SamplerStates, s.SamplerStates, sizeof mState.SamplerStates);
    mState.Lights = s.Lights;
    mState.Viewport = s.Viewport;
    mState.Scissor = s.Scissor;
    MarkDirty(GpuDirty_All);
    holdBound(-1);
    mReplaying = false;
    mLogCalls = logging;
    const unsigned long long built = mCounters.ProgramsBuilt;
    mCounters = counters;
    mCounters.ProgramsBuilt = built;
    mCounters.WarmUpRowsAfterHelpers += afterHelpers;
    mWarmUpShader = nullptr;
    if (pending() == 0) {
        ReleaseWarmUpObjects();
        EndWarmUpShaders(); // this device needs no more rows: helpers wait for no shader
    }
    return pending();
}

PixelShaderImpl* DeviceBase::HelperShader(uint32_t hash, size_t rowIndex, bool* another, size_t* seen)
{
    WarmUpShare::Shader given;
    {
        std::lock_guard<std::mutex> lock(mpWarmUpShare->Lock);
        *seen = mpWarmUpShare->Shaders.size();
        if (mpWarmUpShare->Rows[rowIndex] != WarmUpShare::Free || mpWarmUpShare->Stopped) {
            *another = true;
            return nullptr;
        }
        auto at = std::find_if(mpWarmUpShare->Shaders.begin(), mpWarmUpShare->Shaders.end(),
                               [hash](const WarmUpShare::Shader& shader) { return shader.Hash == hash; });
        if (at == mpWarmUpShare->Shaders.end())
            return nullptr;
        given = *at;
    }
    D3DGLSLSHADER code;
    code.Stage = D3DGLSLSTAGE_PIXEL;
    code.Version = given.Version;
    code.Text = given.Text.c_str();
    const ULONG refsBefore = mRefs;
    IDirect3DPixelShader9* shader = nullptr;
    if (FAILED(CreatePixelShader(reinterpret_cast<const DWORD*>(&code), &shader))) {
        *another = true; // not drawn here: the show's device draws it
        return nullptr;
    }
    mWarmUpRefs += mRefs - refsBefore;
    mWarmUpShaders.push_back(shader);
    return static_cast<PixelShaderImpl*>(shader);
}

void DeviceBase::ReleaseWarmUpObjects()
{
    std::vector<std::pair<std::string, IDirect3DResource9*>> objects;
    objects.swap(mWarmUpObjects);
    std::vector<IDirect3DPixelShader9*> shaders;
    shaders.swap(mWarmUpShaders);
    mWarmUpRefs = 0;
    for (auto& entry : objects)
        if (entry.second)
            entry.second->Release();
    for (IDirect3DPixelShader9* shader : shaders)
        shader->Release();
}

} // namespace Kestrivane::Platform

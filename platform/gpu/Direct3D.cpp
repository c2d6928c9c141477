// The Direct3D object: one adapter (the OpenGL implementation), its modes and capabilities,
// device creation with the fault switches that tests use, and those switches themselves.
#include "platform/gpu/DeviceBase.h"
#include "platform/gpu/GpuFaults.h"

#include <cstdio>
#include <cstring>

namespace Kestrivane::Platform {

namespace {

// Fault switches; main thread only, like the device.
struct GpuFaultState {
    // Chooses the device CreateDevice builds and whether the adapter queries ask OpenGL at all;
    // GpuClearFaults keeps it.
    GpuDeviceKind Kind = GpuDeviceKind_OpenGL;
    // Behaviour flags that make CreateDevice fail: any bit shared with the caller's flags triggers
    // the failure, so a mask of 0 never does.
    DWORD CreateDeviceMask = 0;
    HRESULT CreateDeviceCode = D3DERR_NOTAVAILABLE;
    // While set, Direct3DCreate9 returns null; GpuOwnDirect3D ignores it.
    bool FailCreate = false;
    // A countdown: each GpuConsumeResourceFault call takes one failure until it reaches zero.
    unsigned ResourceFailures = 0;
};
// The single fault state of the process; GpuFaultState() gives its defaults again.
GpuFaultState gFaults;

// Display modes offered for fullscreen: the sizes the player's settings dialog lists.
struct ModeSize {
    UINT Width, Height;
};
// Mode indices follow this order: EnumAdapterModes with mode 3 reports 640 x 480.
constexpr ModeSize ModeSizes[] = {{320, 240}, {400, 300}, {512, 384}, {640, 480}, {800, 600}, {1024, 768}, {1152, 864}, {1280, 960}, {1280, 1024}};

// Reports one adapter, ordinal 0; every query rejects any other ordinal.
class Direct3D final : public IDirect3D9 {
public:
    ULONG AddRef() override { return ++mRefs; }
    // The count starts at 1, so the creator holds the first reference; the object deletes itself
    // when the count reaches zero.
    ULONG Release() override
    {
        const ULONG refs = --mRefs;
        if (refs == 0)
            delete this;
        return refs;
    }
    UINT GetAdapterCount() override { return 1; }

    HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* identifier) override
    {
        if (adapter != 0 || identifier == nullptr)
            return D3DERR_INVALIDCALL;
        *identifier = D3DADAPTER_IDENTIFIER9();
        // The values reported when Kind is not OpenGL, so recording and null devices never touch
        // GL here.
        std::string renderer = "Recording device", vendor = "Kestrivane", version = "1.0";
        // GlDescribeAdapter fails when SDL video or a context cannot be set up; the identifier is
        // then left zeroed.
        if (gFaults.Kind == GpuDeviceKind_OpenGL && !GlDescribeAdapter(renderer, vendor, version))
            return D3DERR_NOTAVAILABLE;
        // snprintf truncates to each fixed-size field and always terminates it.
        std::snprintf(identifier->Description, sizeof identifier->Description, "%s (%s)", renderer.c_str(),
                      vendor.c_str());
        std::snprintf(identifier->Driver, sizeof identifier->Driver, "OpenGL %s", version.c_str());
        std::snprintf(identifier->DeviceName, sizeof identifier->DeviceName, "\\\\.\\DISPLAY1");
        return D3D_OK;
    }

    // Gives 9 for the two 32-bit formats on adapter 0 and 0 otherwise, which makes
    // EnumAdapterModes reject every index for other formats.
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override
    {
        if (adapter != 0 || (format != D3DFMT_X8R8G8B8 && format != D3DFMT_A8R8G8B8))
            return 0;
        return UINT(sizeof ModeSizes / sizeof ModeSizes[0]);
    }

    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override
    {
        // The count check also validates the adapter and format, since a bad one gives a count of
        // 0.
        if (out == nullptr || mode >= GetAdapterModeCount(adapter, format))
            return D3DERR_INVALIDCALL;
        out->Width = ModeSizes[mode].Width;
        out->Height = ModeSizes[mode].Height;
        // Every listed mode reports 60 Hz, whatever the desktop runs at.
        out->RefreshRate = 60;
        out->Format = format;
        return D3D_OK;
    }

    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override
    {
        if (adapter != 0 || mode == nullptr)
            return D3DERR_INVALIDCALL;
        // Kept when Kind is not OpenGL, and also when GlDesktopMode fails, because it writes
        // nothing then.
        UINT width = 1024, height = 768, refresh = 60;
        if (gFaults.Kind == GpuDeviceKind_OpenGL)
            GlDesktopMode(width, height, refresh);
        mode->Width = width;
        mode->Height = height;
        mode->RefreshRate = refresh;
        mode->Format = D3DFMT_X8R8G8B8;
        return D3D_OK;
    }

    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE,
                              D3DFORMAT check) override
    {
        if (adapter != 0)
            return D3DERR_INVALIDCALL;
        // With depth-stencil usage, only these four formats pass and the colour list below is not
        // consulted.
        if (usage & D3DUSAGE_DEPTHSTENCIL)
            return check == D3DFMT_D24S8 || check == D3DFMT_D24X8 || check == D3DFMT_D16 || check == D3DFMT_D32
                       ? D3D_OK
                       : D3DERR_NOTAVAILABLE;
        switch (check) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
        case D3DFMT_A8B8G8R8:
        case D3DFMT_X8B8G8R8:
        case D3DFMT_R5G6B5:
        case D3DFMT_A1R5G5B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A4R4G4B4:
        case D3DFMT_L8:
        case D3DFMT_A8:
        case D3DFMT_A8L8:
        case D3DFMT_V8U8:
        case D3DFMT_Q8W8V8U8:
        case D3DFMT_R16F:
        case D3DFMT_G16R16F:
        case D3DFMT_A16B16G16R16F:
        case D3DFMT_R32F:
        case D3DFMT_G32R32F:
        case D3DFMT_A32B32G32R32F:
            return D3D_OK;
        case D3DFMT_DXT1:
        case D3DFMT_DXT2:
        case D3DFMT_DXT3:
        case D3DFMT_DXT4:
        case D3DFMT_DXT5:
            // Compressed formats can be sampled but not rendered to.
            return (usage & D3DUSAGE_RENDERTARGET) ? D3DERR_NOTAVAILABLE : D3D_OK;
        default:
            return D3DERR_NOTAVAILABLE;
        }
    }

    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE type,
                                       DWORD* qualityLevels) override
    {
        if (adapter != 0)
            return D3DERR_INVALIDCALL;
        // Multisampled swap chains are not offered: the back buffer is a plain texture.
        if (type != D3DMULTISAMPLE_NONE)
            return D3DERR_NOTAVAILABLE;
        // Without multisampling there is exactly one quality level.
        if (qualityLevels)
            *qualityLevels = 1;
        return D3D_OK;
    }

    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override
    {
        if (adapter != 0 || caps == nullptr)
            return D3DERR_INVALIDCALL;
        *caps = D3DCAPS9();
        // The requested device type is echoed back without being checked.
        caps->DeviceType = type;
        caps->AdapterOrdinal = adapter;
        caps->PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
        caps->MaxTextureWidth = 8192;
        caps->MaxTextureHeight = 8192;
        caps->MaxVolumeExtent = 2048;
        caps->MaxTextureRepeat = 8192;
        caps->MaxTextureAspectRatio = 8192;
        caps->MaxAnisotropy = 16;
        caps->MaxVertexW = 1e10f;
        caps->GuardBandLeft = -8192;
        caps->GuardBandTop = -8192;
        caps->GuardBandRight = 8192;
        caps->GuardBandBottom = 8192;
        caps->MaxTextureBlendStages = D3DMAX_TEXTURE_STAGES;
        caps->MaxSimultaneousTextures = D3DMAX_TEXTURE_STAGES;
        caps->MaxActiveLights = D3DMAX_LIGHTS;
        caps->MaxUserClipPlanes = D3DMAX_CLIP_PLANES;
        caps->MaxPointSize = 64;
        caps->MaxPrimitiveCount = 0xFFFFFF;
        caps->MaxVertexIndex = 0xFFFFFF;
        caps->MaxStreams = D3DMAX_STREAMS;
        caps->MaxStreamStride = 255;
        caps->VertexShaderVersion = D3DVS_VERSION(3, 0);
        caps->MaxVertexShaderConst = D3DMAX_VS_CONSTANTS;
        caps->PixelShaderVersion = D3DPS_VERSION(3, 0);
        caps->PixelShader1xMaxValue = 8;
        caps->NumberOfAdaptersInGroup = 1;
        caps->NumSimultaneousRTs = 1;
        caps->MaxVShaderInstructionsExecuted = 65535;
        caps->MaxPShaderInstructionsExecuted = 65535;
        caps->MaxVertexShader30InstructionSlots = 32768;
        caps->MaxPixelShader30InstructionSlots = 32768;
        return D3D_OK;
    }

    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD flags, D3DPRESENT_PARAMETERS* params,
                         IDirect3DDevice9** device) override
    {
        if (device == nullptr || params == nullptr || adapter != 0)
            return D3DERR_INVALIDCALL;
        *device = nullptr;
        // Only one of the three bits may be set: 0, or HARDWARE together with MIXED, matches none
        // of the accepted values and is rejected.
        const DWORD processing = flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                          D3DCREATE_MIXED_VERTEXPROCESSING);
        // Exactly one kind of vertex processing, as Direct3D demands.
        if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
            processing != D3DCREATE_MIXED_VERTEXPROCESSING)
            return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF)
            return D3DERR_NOTAVAILABLE;
        HRESULT code = D3D_OK;
        // Checked after validation, so malformed calls still report D3DERR_INVALIDCALL while a
        // fault is armed.
        if (GpuCreateDeviceFault(flags, &code))
            return code;
        // For any kind but OpenGL a recording device is made; its last argument tells it whether
        // the kind is Null.
        DeviceBase* d = gFaults.Kind == GpuDeviceKind_OpenGL
                            ? CreateGlDevice(this, adapter, type, focusWindow, flags)
                            : CreateRecordingDevice(this, adapter, type, focusWindow, flags, gFaults.Kind == GpuDeviceKind_Null);
        if (d == nullptr)
            return D3DERR_NOTAVAILABLE;
        // Initialize receives the caller's parameters. On failure the new device is released
        // rather than returned, and its error code passes through.
        const HRESULT hr = d->Initialize(params);
        if (FAILED(hr)) {
            d->Release();
            return hr;
        }
        *device = d;
        return D3D_OK;
    }

private:
    // Private, so destruction only happens through Release.
    ~Direct3D() override = default;
    ULONG mRefs = 1;
};

} // namespace

// Bypasses both the SDK version check and the FailCreate fault; the caller holds the one
// reference.
IDirect3D9* GpuOwnDirect3D()
{
    return new Direct3D();
}

// With ResourceFailures at 2, the calls return true, true, then false from then on.
bool GpuConsumeResourceFault()
{
    if (gFaults.ResourceFailures == 0)
        return false;
    --gFaults.ResourceFailures;
    return true;
}

// Writes code only when it returns true; the value comes from GpuFailCreateDevice, else
// D3DERR_NOTAVAILABLE.
bool GpuCreateDeviceFault(DWORD behaviorFlags, HRESULT* code)
{
    if ((behaviorFlags & gFaults.CreateDeviceMask) == 0)
        return false;
    *code = gFaults.CreateDeviceCode;
    return true;
}

bool GpuDirect3DCreateFault()
{
    return gFaults.FailCreate;
}

void GpuSetDeviceKind(GpuDeviceKind kind)
{
    gFaults.Kind = kind;
}

GpuDeviceKind GpuGetDeviceKind()
{
    return gFaults.Kind;
}

// A mask of 0 disarms the fault; the code is kept either way.
void GpuFailCreateDevice(DWORD vertexProcessingMask, HRESULT code)
{
    gFaults.CreateDeviceMask = vertexProcessingMask;
    gFaults.CreateDeviceCode = code;
}

void GpuFailDirect3DCreate(bool fail)
{
    gFaults.FailCreate = fail;
}

void GpuFailResourceCreation(unsigned count)
{
    gFaults.ResourceFailures = count;
}

// Resets every switch to its default except the device kind, which survives.
void GpuClearFaults()
{
    const GpuDeviceKind kind = gFaults.Kind;
    gFaults = GpuFaultState();
    gFaults.Kind = kind;
}

// A null device, or one that is not a DeviceBase, makes this and the helpers below do nothing.
void GpuLoseDevice(IDirect3DDevice9* device)
{
    if (auto* d = dynamic_cast<DeviceBase*>(device))
        d->LoseDevice();
}

void GpuHoldDeviceLost(IDirect3DDevice9* device, bool hold)
{
    if (auto* d = dynamic_cast<DeviceBase*>(device))
        d->HoldLost(hold);
}

// Copies the stored counters and fills in two that are computed live; a non-DeviceBase device
// gives zeroed counters.
GpuDeviceCounters GpuGetCounters(IDirect3DDevice9* device)
{
    auto* d = dynamic_cast<DeviceBase*>(device);
    if (d == nullptr)
        return GpuDeviceCounters();
    GpuDeviceCounters counters = d->mCounters;
    counters.DefaultPoolObjects = d->LiveDefaultObjects();
    counters.WarmUpHelpersRunning = d->WarmUpHelpersRunning();
    return counters;
}

void GpuResetCounters(IDirect3DDevice9* device)
{
    if (auto* d = dynamic_cast<DeviceBase*>(device))
        d->mCounters = GpuDeviceCounters();
}

void GpuReleaseKeptStorage(IDirect3DDevice9* device)
{
    if (auto* d = dynamic_cast<DeviceBase*>(device))
        d->ReleaseKeptStorage();
}

// Does nothing while prepare-ahead is off.
void GpuUploadTextures(IDirect3DDevice9* device)
{
    auto* d = dynamic_cast<DeviceBase*>(device);
    if (d != nullptr && GpuGetPrepareAhead())
        d->UploadTextures();
}

namespace {
// Kept outside gFaults, so GpuClearFaults leaves it as set; it starts on.
bool gPrepareAhead = true;
} // namespace

void GpuSetPrepareAhead(bool on)
{
    gPrepareAhead = on;
}

bool GpuGetPrepareAhead()
{
    return gPrepareAhead;
}

// Gives 0 for a device that is not a DeviceBase; otherwise whatever that device's WarmUpStep
// returns.
unsigned GpuWarmUpStep(IDirect3DDevice9* device, unsigned maxDraws, unsigned maxMicroseconds)
{
    auto* d = dynamic_cast<DeviceBase*>(device);
    return d ? d->WarmUpStep(maxDraws, maxMicroseconds) : 0;
}

void GpuFinishWarmUpHelpers(IDirect3DDevice9* device)
{
    if (auto* d = dynamic_cast<DeviceBase*>(device))
        d->FinishWarmUpHelpers();
}

// A null list is accepted only with count 0, which selects an empty list; a null list with a
// nonzero count is ignored.
void GpuSelectWarmUp(IDirect3DDevice9* device, const char* const* pluginIds, unsigned count)
{
    auto* d = dynamic_cast<DeviceBase*>(device);
    if (d == nullptr || (pluginIds == nullptr && count != 0))
        return;
    // The identifiers are copied into strings, so the caller's array need not outlive the call.
    d->SelectWarmUp(std::vector<std::string>(pluginIds, pluginIds + count));
}

HRESULT GpuPrepareProgram(IDirect3DDevice9* device, IDirect3DVertexShader9* vertexShader,
                          IDirect3DPixelShader9* pixelShader)
{
    auto* d = dynamic_cast<DeviceBase*>(device);
    if (d == nullptr)
        return D3DERR_INVALIDCALL;
    // Returns the device's own result; only a device that is not a DeviceBase yields
    // D3DERR_INVALIDCALL.
    return d->PrepareProgram(vertexShader, pixelShader);
}

} // namespace Kestrivane::Platform

IDirect3D9* Direct3DCreate9(UINT sdkVersion)
{
    // Accepts version 31 or this build's D3D_SDK_VERSION, and yields null while FailCreate is
    // armed.
    if ((sdkVersion != 31 && sdkVersion != D3D_SDK_VERSION) || Kestrivane::Platform::GpuDirect3DCreateFault())
        return nullptr;
    // The caller owns the single reference and frees it with Release.
    return new Kestrivane::Platform::Direct3D();
}

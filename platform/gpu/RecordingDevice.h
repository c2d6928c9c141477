// The recording device: a Direct3D 9 device with no GPU behind it, for tests. It keeps every
// object and state exactly as the OpenGL device does (the same DeviceBase), logs each call as a
// line of text, and clears, fills, copies and presents in CPU memory so that read-back works.
// Draw calls are logged, not rasterised.
//
// Use: GpuSetDeviceKind(GpuDeviceKind_Recording) before CreateDevice, then
// RecordingDevice::From(device) to read the log.
//
// Quiet (GpuDeviceKind_Null): the same device keeps no log and does no pixel work: clears,
// colour fills and stretches leave the surfaces as they are and Present keeps no copy of the
// frame. What a frame costs on it is the engine's own work and the device's state keeping.
//
// Log lines: the method name and its arguments as numbers, objects as "#serial" (creation
// order, 0 for null), e.g. "SetRenderState(27, 1)", "SetTexture(0, #3)", "DrawPrimitiveUP(5, 2, 24)",
// "SetStreamSource(0, #2, 0, 28)", "Clear(0, 0x3, 0xff000000, 1, 0)", "Present()",
// "LockVertexBuffer(#2, 10000, 10000, 0x1000)", "UnlockVertexBuffer(#2)",
// "SetAutoGenFilterType(#3, 2)".
#pragma once

#include "platform/gpu/DeviceBase.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Kestrivane::Platform {

class RecordingDevice final : public DeviceBase {
public:
    RecordingDevice(IDirect3D9* direct3d, UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD flags, bool quiet);
    ~RecordingDevice() override;

    // The recording device behind a device; null for another implementation.
    static RecordingDevice* From(IDirect3DDevice9* device);

    const std::vector<std::string>& Calls() const { return mCalls; }
    void ClearCalls()
    {
        mCalls.clear();
        mDrawnVertices.clear();
    }
    // The vertices of each DrawPrimitiveUP since the last ClearCalls, as their bytes (vertex
    // count times stride), in draw order; none when quiet.
    const std::vector<std::vector<BYTE>>& DrawnVertices() const { return mDrawnVertices; }
    // Number of logged calls that begin with prefix (such as "DrawPrimitive").
    size_t Count(const char* prefix) const;
    // Whether a call equal to text was logged.
    bool Contains(const std::string& text) const;
    // Index of the first logged call equal to text at or after from; -1 when none.
    long Find(const std::string& text, size_t from = 0) const;
    // Live objects of the device (all kinds) and live default-pool objects.
    size_t ObjectCount() const { return mObjects.size(); }
    unsigned DefaultPoolCount() const { return LiveDefaultObjects(); }
    // The state of an object of this device (for tests of the release-and-rebuild paths).
    static GpuObjectState StateOf(IDirect3DResource9* resource);
    // The programs the OpenGL device would have made for the calls so far, each as one line in
    // the order made (also counted in GpuDeviceCounters::ProgramsBuilt): "vs #a ps #b" for a
    // shader pair, "pretransformed ps #b" or "pretransformed stages ..." for pre-transformed
    // vertices with a pixel shader or a generated stage program, and "fixed function {key}"
    // (FfKeyText) with " ps #b" or " stages ..." for the fixed-function vertex path.
    const std::vector<std::string>& ProgramsMade() const { return mProgramsMade; }
    // The distinct states of the fixed-function draws so far, in DeviceBase::DrawStateText's form
    // and in the order met (not those of the warm-up's own draws).
    const std::vector<std::string>& DrawStates() const { return mDrawStates; }
    // The pixel at (x, y) of the current back buffer's CPU copy as ARGB (after Clear / ColorFill).
    D3DCOLOR BackBufferPixel(UINT x, UINT y) const;

protected:
    HRESULT BackendInitialize(D3DPRESENT_PARAMETERS& params) override;
    bool BackendCreateStore(TextureStore&) override { return true; }
    bool BackendCreateBuffer(GpuObject&, UINT) override { return true; }
    void BackendDestroy(GpuObject&) override {}
    HRESULT BackendClear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    HRESULT BackendDraw(const DrawCall& draw) override;
    HRESULT BackendPresent() override;
    HRESULT BackendReadSurface(SurfaceImpl& source, TextureLevel& dest) override;
    HRESULT BackendReadFront(TextureLevel& dest) override;
    HRESULT BackendStretch(SurfaceImpl& source, const RECT& sourceRect, SurfaceImpl& dest, const RECT& destRect,
                           D3DTEXTUREFILTERTYPE filter) override;
    HRESULT BackendColorFill(SurfaceImpl& surface, const RECT& rect, D3DCOLOR color) override;
    HRESULT BackendCreateShader(GpuObject&) override { return D3D_OK; }
    void BackendPrepareProgram(VertexShaderImpl* vs, PixelShaderImpl* ps) override;
    void BackendPrepareFfProgram(const FfVertexKey& key, const DeviceState* stages, PixelShaderImpl* ps) override;
    void BackendSetCursorVisible(bool) override {}
    void Record(const char* format, ...) override __attribute__((format(printf, 2, 3)));

private:
    // Counts a program the first time its identity comes up, as the OpenGL device's caches do.
    void NoteProgram(const std::string& identity);

    std::vector<std::string> mCalls;
    std::vector<std::string> mProgramsMade;
    std::set<std::string> mProgramsKnown;
    std::vector<std::string> mDrawStates;
    std::set<std::string> mDrawStatesKnown;
    std::vector<std::vector<BYTE>> mDrawnVertices;
    // The primitive type of the last draw outside the warm-up, while no state but the transforms
    // changed since (none: the next draw works out its program and draw state again).
    std::optional<D3DPRIMITIVETYPE> mSameStateAs;
    const bool mQuiet;
    TextureLevel mFront; // the last presented frame
};

} // namespace Kestrivane::Platform

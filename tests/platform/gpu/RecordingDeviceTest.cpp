// The device rules every implementation shares, on the recording device: object lifetime and
// reference counts, bindings, the default-pool list, validation of calls, state storage, the
// loss fault, and the call log itself.
#include "platform/gpu/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Kestrivane::Platform::Test {
namespace {

class RecordingDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GpuSetDeviceKind(GpuDeviceKind_Recording);
        mD3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(mD3d, nullptr);
        D3DPRESENT_PARAMETERS pp = Params();
        ASSERT_EQ(mD3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &mDevice), D3D_OK);
        mRecorder = RecordingDevice::From(mDevice);
        ASSERT_NE(mRecorder, nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(mDevice->Release(), 0u);
        mD3d->Release();
        GpuClearFaults();
        GpuSetDeviceKind(GpuDeviceKind_OpenGL);
    }
    static D3DPRESENT_PARAMETERS Params()
    {
        D3DPRESENT_PARAMETERS pp;
        pp.BackBufferWidth = 32;
        pp.BackBufferHeight = 16;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        return pp;
    }

    IDirect3D9* mD3d = nullptr;
    IDirect3DDevice9* mDevice = nullptr;
    RecordingDevice* mRecorder = nullptr;
};

TEST_F(RecordingDeviceTest, BoundObjectsLiveUntilUnbound)
{
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    const size_t objects = mRecorder->ObjectCount();
    IDirect3DSurface9* level = nullptr;
    texture->GetSurfaceLevel(0, &level);
    EXPECT_EQ(texture->AddRef(), 3u); // the level counts on its texture
    texture->Release();
    level->Release();
    mDevice->SetTexture(0, texture);
    EXPECT_EQ(texture->Release(), 0u);
    EXPECT_EQ(mRecorder->ObjectCount(), objects); // still bound to stage 0
    IDirect3DBaseTexture9* bound = nullptr;
    mDevice->GetTexture(0, &bound);
    EXPECT_EQ(bound, texture);
    bound->Release();
    mDevice->SetTexture(0, nullptr);
    EXPECT_EQ(mRecorder->ObjectCount(), objects - 1);
}

TEST_F(RecordingDeviceTest, DefaultPoolObjectsBlockResetUntilReleased)
{
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(mDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    EXPECT_EQ(mRecorder->DefaultPoolCount(), 1u); // a back buffer held by the caller counts too
    D3DPRESENT_PARAMETERS pp = Params();
    EXPECT_EQ(mDevice->Reset(&pp), D3DERR_INVALIDCALL);
    // The refused Reset leaves the device lost until a Reset succeeds.
    EXPECT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    back->Release();
    IDirect3DVertexBuffer9* managed = nullptr;
    ASSERT_EQ(mDevice->CreateVertexBuffer(64, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    EXPECT_EQ(mRecorder->DefaultPoolCount(), 0u);
    EXPECT_EQ(mDevice->Reset(&pp), D3D_OK);
    EXPECT_EQ(RecordingDevice::StateOf(managed), GpuObjectState_Valid);
    managed->Release();
}

// A loss in its two phases: first the device cannot be reset (D3DERR_DEVICELOST, Reset
// refused), then it can (D3DERR_DEVICENOTRESET); draws are dropped throughout.
TEST_F(RecordingDeviceTest, LostDeviceDropsDrawsAndReportsLostThenNotReset)
{
    GpuLoseDevice(mDevice);
    GpuHoldDeviceLost(mDevice, true);
    EXPECT_EQ(mDevice->TestCooperativeLevel(), D3D_OK); // lost when the next frame is shown
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = Params();
    EXPECT_EQ(mDevice->Reset(&pp), D3DERR_DEVICELOST);
    const float tri[9] = {};
    mDevice->SetFVF(D3DFVF_XYZ);
    GpuResetCounters(mDevice);
    EXPECT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, 12), D3D_OK);
    EXPECT_EQ(GpuGetCounters(mDevice).DrawCalls, 0u); // nothing reached the back end
    GpuHoldDeviceLost(mDevice, false);
    EXPECT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(mDevice->Reset(&pp), D3D_OK);
    EXPECT_EQ(mDevice->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST_F(RecordingDeviceTest, InvalidCallsAreRefused)
{
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(mDevice->CreateVertexBuffer(36, D3DUSAGE_DYNAMIC, D3DFVF_XYZ, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
    void* data = nullptr;
    EXPECT_EQ(vb->Lock(30, 10, &data, 0), D3DERR_INVALIDCALL); // past the end
    mDevice->SetFVF(D3DFVF_XYZ);
    EXPECT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL); // no stream
    mDevice->SetStreamSource(0, vb, 0, 12);
    // Locks nest, each with its own Unlock; no draw reads the buffer while one is open.
    ASSERT_EQ(vb->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
    void* again = nullptr;
    ASSERT_EQ(vb->Lock(12, 12, &again, 0), D3D_OK);
    EXPECT_EQ(static_cast<BYTE*>(again), static_cast<BYTE*>(data) + 12);
    EXPECT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL); // one lock still open
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
    EXPECT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    EXPECT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3DERR_INVALIDCALL); // reads past the buffer
    EXPECT_EQ(mDevice->SetRenderState(D3DRENDERSTATETYPE(500), 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(mDevice->SetTextureStageState(8, D3DTSS_COLOROP, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(mDevice->SetFVF(0x900 | D3DFVF_XYZ), D3DERR_INVALIDCALL);
    EXPECT_EQ(mDevice->BeginScene(), D3D_OK);
    EXPECT_EQ(mDevice->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL); // inside a scene
    EXPECT_EQ(mDevice->EndScene(), D3D_OK);
    mDevice->SetDepthStencilSurface(nullptr);
    EXPECT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL); // no depth surface
    const D3DVERTEXELEMENT9 endless[2] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_UNUSED, 0, 0, 0}}; // bad type, no end marker
    IDirect3DVertexDeclaration9* decl = nullptr;
    EXPECT_EQ(mDevice->CreateVertexDeclaration(endless, &decl), D3DERR_INVALIDCALL);
    mDevice->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
    D3DPRESENT_PARAMETERS pp = Params();
    IDirect3DDevice9* second = nullptr;
    EXPECT_EQ(mD3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                 D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &second),
              D3DERR_INVALIDCALL); // one kind of vertex processing
}

TEST_F(RecordingDeviceTest, StatesStartAtDirect3DDefaultsAndUnchangedValuesCostNothing)
{
    DWORD value = 0;
    // Rows: render state, Direct3D's default.
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } defaults[] = {
        {D3DRS_ZENABLE, D3DZB_TRUE},       {D3DRS_LIGHTING, TRUE},        {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},    {D3DRS_DESTBLEND, D3DBLEND_ZERO}, {D3DRS_COLORWRITEENABLE, 0xF},
        {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF}, {D3DRS_STENCILMASK, 0xFFFFFFFF},  {D3DRS_FOGEND, 0x3F800000},
    };
    for (const auto& d : defaults) {
        mDevice->GetRenderState(d.state, &value);
        EXPECT_EQ(value, d.value) << d.state;
    }
    mDevice->GetTextureStageState(0, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, DWORD(D3DTOP_MODULATE));
    mDevice->GetTextureStageState(1, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, DWORD(D3DTOP_DISABLE));
    mDevice->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &value);
    EXPECT_EQ(value, 3u);
    mDevice->GetSamplerState(0, D3DSAMP_MINFILTER, &value);
    EXPECT_EQ(value, DWORD(D3DTEXF_POINT));
    D3DVIEWPORT9 vp;
    mDevice->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 32u);
    EXPECT_EQ(vp.Height, 16u);
    GpuResetCounters(mDevice);
    mDevice->SetRenderState(D3DRS_LIGHTING, TRUE);
    EXPECT_EQ(GpuGetCounters(mDevice).StateChanges, 0u);
    mDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
    EXPECT_EQ(GpuGetCounters(mDevice).StateChanges, 1u);
}

// A draw from user memory leaves stream 0 unset, an indexed one the indices too; an index
// buffer that is still locked keeps an indexed draw from running.
TEST_F(RecordingDeviceTest, UserMemoryDrawsUnsetStreamZeroAndIndexedOnesTheIndices)
{
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(mDevice->CreateVertexBuffer(36, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    mDevice->SetFVF(D3DFVF_XYZ);
    mDevice->SetStreamSource(0, vb, 0, 12);
    mDevice->SetIndices(ib);
    void* data = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
    EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK); // reads no indices
    ib->Unlock();
    EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3D_OK);

    auto bound = [this](IDirect3DVertexBuffer9*& stream, IDirect3DIndexBuffer9*& indices) {
        UINT offset = 0, stride = 0;
        mDevice->GetStreamSource(0, &stream, &offset, &stride);
        mDevice->GetIndices(&indices);
        if (stream)
            stream->Release();
        if (indices)
            indices->Release();
    };
    const float triangle[9] = {};
    const WORD order[3] = {0, 1, 2};
    IDirect3DVertexBuffer9* stream = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, 12), D3D_OK);
    bound(stream, indices);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(indices, ib);
    mDevice->SetStreamSource(0, vb, 0, 12);
    ASSERT_EQ(mDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, order, D3DFMT_INDEX16, triangle, 12), D3D_OK);
    bound(stream, indices);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(indices, nullptr);
    vb->Release();
    ib->Release();
}

// SetLight takes what Direct3D takes and refuses the rest, keeping the slot's last light.
TEST_F(RecordingDeviceTest, SetLightRefusesValuesDirect3DRefuses)
{
    auto spot = [] {
        D3DLIGHT9 light = {};
        light.Type = D3DLIGHT_SPOT;
        light.Direction.z = 1.0f;
        light.Range = 10.0f;
        light.Attenuation0 = 1.0f;
        light.Theta = 0.5f;
        light.Phi = 1.0f;
        return light;
    };
    const float largestRange = std::sqrt(FLT_MAX);
    const struct {
        const char* what;
        std::function<void(D3DLIGHT9&)> change;
        HRESULT result;
    } rows[] = {
        {"a spot light", [](D3DLIGHT9&) {}, D3D_OK},
        {"the largest range", [=](D3DLIGHT9& l) { l.Range = largestRange; }, D3D_OK},
        {"a range above the square root of FLT_MAX", [=](D3DLIGHT9& l) { l.Range = std::nextafter(largestRange, FLT_MAX); }, D3DERR_INVALIDCALL},
        {"a negative range", [](D3DLIGHT9& l) { l.Range = -1.0f; }, D3DERR_INVALIDCALL},
        {"a NaN range", [](D3DLIGHT9& l) { l.Range = std::nanf(""); }, D3DERR_INVALIDCALL},
        {"a negative constant attenuation", [](D3DLIGHT9& l) { l.Attenuation0 = -0.5f; }, D3DERR_INVALIDCALL},
        {"a negative linear attenuation", [](D3DLIGHT9& l) { l.Attenuation1 = -0.5f; }, D3DERR_INVALIDCALL},
        {"a negative quadratic attenuation", [](D3DLIGHT9& l) { l.Attenuation2 = -0.5f; }, D3DERR_INVALIDCALL},
        {"Theta equal to Phi", [](D3DLIGHT9& l) { l.Theta = l.Phi; }, D3D_OK},
        {"Theta greater than Phi", [](D3DLIGHT9& l) { l.Theta = 1.5f; }, D3DERR_INVALIDCALL},
        {"a zero direction", [](D3DLIGHT9& l) { l.Direction.z = 0.0f; }, D3DERR_INVALIDCALL},
        {"a point light with a zero direction and Theta above Phi", [](D3DLIGHT9& l) {
             l.Type = D3DLIGHT_POINT;
             l.Direction.z = 0.0f;
             l.Theta = 2.0f;
         }, D3D_OK},
        {"a directional light with a zero direction", [](D3DLIGHT9& l) {
             l.Type = D3DLIGHT_DIRECTIONAL;
             l.Direction.z = 0.0f;
         }, D3DERR_INVALIDCALL},
        {"a directional light with a range and attenuation it ignores", [](D3DLIGHT9& l) {
             l.Type = D3DLIGHT_DIRECTIONAL;
             l.Range = -1.0f;
             l.Attenuation1 = -1.0f;
         }, D3D_OK},
        {"an unknown type", [](D3DLIGHT9& l) { l.Type = D3DLIGHTTYPE(4); }, D3DERR_INVALIDCALL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        D3DLIGHT9 kept = spot();
        kept.Range = 3.0f;
        ASSERT_EQ(mDevice->SetLight(1, &kept), D3D_OK);
        D3DLIGHT9 light = spot();
        row.change(light);
        EXPECT_EQ(mDevice->SetLight(1, &light), row.result);
        D3DLIGHT9 got = {};
        ASSERT_EQ(mDevice->GetLight(1, &got), D3D_OK);
        EXPECT_EQ(got.Range, row.result == D3D_OK ? light.Range : 3.0f);
    }
}

TEST_F(RecordingDeviceTest, SettingATargetResetsTheViewportAndClearsStayInItAndInTheScissor)
{
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(mDevice->CreateRenderTarget(8, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    mDevice->GetRenderTarget(0, &back);
    mDevice->SetRenderTarget(0, target);
    D3DVIEWPORT9 vp;
    mDevice->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 8u);
    EXPECT_EQ(vp.Height, 4u);
    mDevice->SetRenderTarget(0, back);
    D3DVIEWPORT9 half{0, 0, 16, 16, 0, 1};
    mDevice->SetViewport(&half);
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    EXPECT_EQ(mRecorder->BackBufferPixel(15, 15), 0xFF00FF00u);
    EXPECT_EQ(mRecorder->BackBufferPixel(16, 0), 0u);
    // The scissor rectangle, once its test is on, narrows the clear too.
    const RECT scissor{4, 2, 24, 8};
    mDevice->SetScissorRect(&scissor);
    mDevice->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    EXPECT_EQ(mRecorder->BackBufferPixel(4, 2), 0xFF0000FFu);
    EXPECT_EQ(mRecorder->BackBufferPixel(15, 7), 0xFF0000FFu);
    EXPECT_EQ(mRecorder->BackBufferPixel(3, 2), 0xFF00FF00u);
    EXPECT_EQ(mRecorder->BackBufferPixel(15, 8), 0xFF00FF00u);
    EXPECT_EQ(mRecorder->BackBufferPixel(16, 2), 0u); // still within the viewport
    D3DVIEWPORT9 tooWide{0, 0, 33, 16, 0, 1};
    EXPECT_EQ(mDevice->SetViewport(&tooWide), D3DERR_INVALIDCALL);
    back->Release();
    target->Release();
}

TEST_F(RecordingDeviceTest, CallsAreLoggedWithNumbersAndSerials)
{
    mRecorder->ClearCalls();
    IDirect3DTexture9* texture = nullptr;
    mDevice->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    mDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    mDevice->SetTexture(0, texture);
    const float quad[4 * 3] = {};
    mDevice->SetFVF(D3DFVF_XYZ);
    mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, 12);
    mDevice->SetTexture(0, nullptr);
    const auto& calls = mRecorder->Calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], "CreateTexture(2, 2, 1, 0x0, 21, 1)");
    EXPECT_EQ(calls[1], "SetRenderState(27, 1)");
    EXPECT_EQ(calls[2].rfind("SetTexture(0, #", 0), 0u);
    EXPECT_EQ(calls[3], "SetFVF(0x2)");
    EXPECT_EQ(calls[4], "DrawPrimitiveUP(5, 2, 12)");
    EXPECT_EQ(calls[5], "SetTexture(0, #0)");
    EXPECT_EQ(mRecorder->Count("Set"), 4u);
    texture->Release();
}

TEST_F(RecordingDeviceTest, ResourceCreationFaultsFailTheNextCreations)
{
    GpuFailResourceCreation(2);
    IDirect3DTexture9* texture = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    EXPECT_EQ(mDevice->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(mDevice->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3DERR_OUTOFVIDEOMEMORY);
    ASSERT_EQ(mDevice->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    ib->Release();
}

TEST_F(RecordingDeviceTest, TransformsAreKeptForGetTransform)
{
    // Each kind of transform gets its own matrix (a translation by its state number), then every
    // one reads back as set; a Reset restores the identity.
    const D3DTRANSFORMSTATETYPE states[] = {D3DTS_WORLD,    D3DTS_VIEW,           D3DTS_PROJECTION,
                                            D3DTS_TEXTURE0, D3DTS_TEXTURE7,       D3DTS_WORLD1,
                                            D3DTS_WORLD3,   D3DTS_WORLDMATRIX(255)};
    auto matrixFor = [](D3DTRANSFORMSTATETYPE state) {
        D3DXMATRIX m;
        D3DXMatrixTranslation(&m, float(state), 2, 3);
        m._12 = 0.5f; // not symmetric, so a transposed copy would show
        return m;
    };
    for (D3DTRANSFORMSTATETYPE state : states) {
        const D3DXMATRIX m = matrixFor(state);
        ASSERT_EQ(mDevice->SetTransform(state, &m), D3D_OK) << state;
    }
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (D3DTRANSFORMSTATETYPE state : states) {
        D3DXMATRIX got;
        ASSERT_EQ(mDevice->GetTransform(state, &got), D3D_OK) << state;
        EXPECT_EQ(got, matrixFor(state)) << state;
    }
    D3DXMATRIX untouched;
    ASSERT_EQ(mDevice->GetTransform(D3DTS_WORLD2, &untouched), D3D_OK);
    EXPECT_EQ(untouched, identity);
    // MultiplyTransform puts the new matrix first: world = scale x world.
    D3DXMATRIX scale, expected;
    D3DXMatrixScaling(&scale, 2, 2, 2);
    ASSERT_EQ(mDevice->MultiplyTransform(D3DTS_WORLD, &scale), D3D_OK);
    const D3DXMATRIX before = matrixFor(D3DTS_WORLD);
    D3DXMatrixMultiply(&expected, &scale, &before);
    D3DXMATRIX world;
    mDevice->GetTransform(D3DTS_WORLD, &world);
    EXPECT_EQ(world, expected);

    for (DWORD bad : {0u, 1u, 4u, 15u, 24u, 255u, 512u}) {
        D3DXMATRIX m;
        EXPECT_EQ(mDevice->GetTransform(D3DTRANSFORMSTATETYPE(bad), &m), D3DERR_INVALIDCALL) << bad;
        EXPECT_EQ(mDevice->SetTransform(D3DTRANSFORMSTATETYPE(bad), &identity), D3DERR_INVALIDCALL) << bad;
    }
    EXPECT_EQ(mDevice->GetTransform(D3DTS_WORLD, nullptr), D3DERR_INVALIDCALL);

    D3DPRESENT_PARAMETERS pp = Params();
    ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
    for (D3DTRANSFORMSTATETYPE state : states) {
        D3DXMATRIX got;
        ASSERT_EQ(mDevice->GetTransform(state, &got), D3D_OK);
        EXPECT_EQ(got, identity) << state;
    }
}

// The benchmarks' device: the same objects and states, but no log and no pixel work.
TEST(QuietRecordingDeviceTest, KeepsStatesButNoLogAndNoPixels)
{
    GpuSetDeviceKind(GpuDeviceKind_Null);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 16;
    pp.BackBufferHeight = 8;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
    RecordingDevice* quiet = RecordingDevice::From(device);
    ASSERT_NE(quiet, nullptr);

    const D3DCOLOR before = quiet->BackBufferPixel(3, 3);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(quiet->BackBufferPixel(3, 3), before);
    EXPECT_NE(before, 0xFFFF0000u);
    EXPECT_TRUE(quiet->Calls().empty());
    DWORD blend = 0;
    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
    EXPECT_EQ(blend, DWORD(TRUE));

    EXPECT_EQ(device->Release(), 0u);
    d3d->Release();
    GpuSetDeviceKind(GpuDeviceKind_OpenGL);
}

// The warm-up replays the engine's draw states and leaves the device as it found it: the caller's
// states, texture, stream, target and light are back, nothing is logged, the counters (but for
// the programs made) are unchanged and no object is left behind.
TEST_F(RecordingDeviceTest, WarmUpLeavesTheDeviceAsItWas)
{
    const unsigned queued = GpuWarmUpStep(mDevice, 0);
    ASSERT_GT(queued, 1u);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(mDevice->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
    mDevice->SetTexture(1, texture);
    mDevice->SetStreamSource(0, buffer, 4, 16);
    mDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    mDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    mDevice->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_POINT;
    light.Range = 5;
    mDevice->SetLight(2, &light);
    mDevice->LightEnable(2, TRUE);
    texture->Release(); // the device's binding keeps it
    buffer->Release();
    const size_t objects = mRecorder->ObjectCount();
    const GpuDeviceCounters before = GpuGetCounters(mDevice);
    mRecorder->ClearCalls();

    // Rows drawn with an effect's pixel shader wait for it; with no such shader they are
    // dropped at the next step after every row was visited.
    size_t waiting = 0;
    for (const EngineDrawState& row : EngineDrawStates())
        waiting += std::strstr(row.State, " h") != nullptr;
    EXPECT_EQ(GpuWarmUpStep(mDevice, 1), queued - 1);
    EXPECT_EQ(GpuWarmUpStep(mDevice, 1000), waiting);
    EXPECT_EQ(GpuWarmUpStep(mDevice, 1000), 0u);
    EXPECT_EQ(GpuWarmUpStep(mDevice, 1000), 0u);

    EXPECT_TRUE(mRecorder->Calls().empty());
    EXPECT_EQ(mRecorder->ObjectCount(), objects);
    const GpuDeviceCounters after = GpuGetCounters(mDevice);
    EXPECT_EQ(after.DrawCalls, before.DrawCalls);
    EXPECT_EQ(after.StateChanges, before.StateChanges);
    EXPECT_EQ(after.DefaultPoolObjects, before.DefaultPoolObjects);
    DWORD value = 0;
    mDevice->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
    EXPECT_EQ(value, DWORD(TRUE));
    mDevice->GetRenderState(D3DRS_LIGHTING, &value);
    EXPECT_EQ(value, DWORD(FALSE));
    mDevice->GetTextureStageState(0, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, DWORD(D3DTOP_ADD));
    mDevice->GetSamplerState(1, D3DSAMP_ADDRESSU, &value);
    EXPECT_EQ(value, DWORD(D3DTADDRESS_CLAMP));
    mDevice->GetFVF(&value);
    EXPECT_EQ(value, DWORD(D3DFVF_XYZ | D3DFVF_DIFFUSE));
    IDirect3DBaseTexture9* bound = nullptr;
    mDevice->GetTexture(1, &bound);
    EXPECT_EQ(bound, texture);
    if (bound)
        bound->Release();
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT offset = 0, stride = 0;
    mDevice->GetStreamSource(0, &stream, &offset, &stride);
    EXPECT_EQ(stream, buffer);
    EXPECT_EQ(offset, 4u);
    EXPECT_EQ(stride, 16u);
    if (stream)
        stream->Release();
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* backBuffer = nullptr;
    mDevice->GetRenderTarget(0, &target);
    mDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
    EXPECT_EQ(target, backBuffer);
    target->Release();
    backBuffer->Release();
    D3DLIGHT9 got = {};
    BOOL enabled = FALSE;
    EXPECT_EQ(mDevice->GetLight(2, &got), D3D_OK);
    EXPECT_EQ(got.Type, D3DLIGHT_POINT);
    EXPECT_EQ(mDevice->GetLightEnable(2, &enabled), D3D_OK);
    EXPECT_TRUE(enabled);
    mDevice->SetTexture(1, nullptr);
    mDevice->SetStreamSource(0, nullptr, 0, 0);

    // Switched off, a new device queues nothing.
    GpuSetPrepareAhead(false);
    IDirect3DDevice9* plain = nullptr;
    D3DPRESENT_PARAMETERS pp = Params();
    ASSERT_EQ(mD3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &plain), D3D_OK);
    GpuSetPrepareAhead(true);
    EXPECT_EQ(GpuWarmUpStep(plain, 0), 0u);
    EXPECT_EQ(GpuGetCounters(plain).ProgramsBuilt, 0u);
    plain->Release();
}

// A lost device cannot draw the warm-up's rows: a step drops what is pending and gives 0 (so a
// loading that waits for the count to fall goes on), and the Reset queues the rows again.
TEST_F(RecordingDeviceTest, ALostDeviceDropsItsWarmUpRowsAndItsResetQueuesThemAgain)
{
    const unsigned queued = GpuWarmUpStep(mDevice, 0);
    ASSERT_GT(queued, 1u);
    ASSERT_EQ(GpuWarmUpStep(mDevice, 1), queued - 1);
    GpuLoseDevice(mDevice);
    ASSERT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(GpuWarmUpStep(mDevice, 1000), 0u);
    EXPECT_EQ(GpuWarmUpStep(mDevice, 0), 0u);
    D3DPRESENT_PARAMETERS pp = Params();
    ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
    EXPECT_EQ(GpuWarmUpStep(mDevice, 0), queued);
    EXPECT_EQ(GpuWarmUpStep(mDevice, 1), queued - 1);
}

// The time budget ends a step after the row that used it up: with 1 microsecond every step draws
// exactly one row, however many it may draw (rows waiting for a pixel shader draw nothing and
// stay pending).
TEST_F(RecordingDeviceTest, AWarmUpBudgetOfOneMicrosecondDrawsOneRowPerStep)
{
    unsigned pending = GpuWarmUpStep(mDevice, 0);
    unsigned waiting = 0;
    for (const EngineDrawState& row : EngineDrawStates())
        waiting += std::strstr(row.State, " h") != nullptr;
    ASSERT_GT(pending, waiting + 1);
    while (pending > waiting) {
        const unsigned after = GpuWarmUpStep(mDevice, 1000, 1);
        ASSERT_EQ(after, pending - 1);
        pending = after;
    }
}

// The warm-up's textures and targets are made once for the whole queue: they stay from one step
// to the next, go once the queue is empty, go before a Reset (the targets are default-pool
// objects, which would refuse it), and do not keep a released device alive.
TEST_F(RecordingDeviceTest, WarmUpKeepsItsObjectsBetweenStepsUntilTheQueueIsEmpty)
{
    const size_t objects = mRecorder->ObjectCount();
    ASSERT_GT(GpuWarmUpStep(mDevice, 0), 2u);
    GpuWarmUpStep(mDevice, 1);
    const size_t kept = mRecorder->ObjectCount();
    EXPECT_GT(kept, objects) << "a target at least";
    D3DPRESENT_PARAMETERS pp = Params();
    ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
    EXPECT_EQ(mRecorder->ObjectCount(), objects);
    const unsigned queued = GpuWarmUpStep(mDevice, 0);
    GpuWarmUpStep(mDevice, 1);
    EXPECT_EQ(mRecorder->ObjectCount(), kept);
    while (GpuWarmUpStep(mDevice, 1000) != 0) {
    }
    EXPECT_EQ(mRecorder->ObjectCount(), objects);
    EXPECT_GT(queued, 0u);

    IDirect3DDevice9* other = nullptr;
    ASSERT_EQ(mD3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &other), D3D_OK);
    GpuWarmUpStep(other, 1);
    EXPECT_EQ(other->Release(), 0u);
}

// The warm-up queues only the draw states of the users a show holds (its effects, its main
// library's loading screen); names are compared exactly, and a reset queues the same choice.
TEST_F(RecordingDeviceTest, WarmUpQueuesOnlyTheDrawStatesOfTheNamedEffects)
{
    auto rowsOf = [](std::vector<std::string> ids) {
        unsigned count = 0;
        for (const EngineDrawState& row : EngineDrawStates()) {
            std::string users = std::string(" ") + row.Users + " ";
            bool used = false;
            for (const std::string& id : ids)
                used = used || users.find(" " + id + " ") != std::string::npos;
            count += used ? 1 : 0;
        }
        return count;
    };
    const unsigned everything = GpuWarmUpStep(mDevice, 0);
    EXPECT_EQ(everything, unsigned(EngineDrawStates().size()));
    EXPECT_GT(everything, rowsOf({"brel.renderscene"}));
    EXPECT_GT(rowsOf({"brel.renderscene"}), 0u);

    const char* const scene[] = {"brel.renderscene", "brel.clearscreen"};
    GpuSelectWarmUp(mDevice, scene, 2);
    EXPECT_EQ(GpuWarmUpStep(mDevice, 0), rowsOf({"brel.renderscene"}));
    const char* const prefix[] = {"brel.render"};
    GpuSelectWarmUp(mDevice, prefix, 1);
    EXPECT_EQ(GpuWarmUpStep(mDevice, 0), 0u);
    const char* const shared[] = {"zarvo.scene"};
    GpuSelectWarmUp(mDevice, shared, 1);
    EXPECT_EQ(GpuWarmUpStep(mDevice, 0), rowsOf({"zarvo.scene"}));
    EXPECT_EQ(rowsOf({"zarvo.scene"}), rowsOf({"zarvo.distobj"}));
    EXPECT_GT(GpuWarmUpStep(mDevice, 0), 0u);
    D3DPRESENT_PARAMETERS pp = Params();
    ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
    EXPECT_EQ(GpuWarmUpStep(mDevice, 0), rowsOf({"zarvo.scene"}));
    GpuSelectWarmUp(mDevice, nullptr, 0);
    EXPECT_EQ(GpuWarmUpStep(mDevice, 0), 0u);
}

} // namespace
} // namespace Kestrivane::Platform::Test

#include "core/device/RenderDevice.h"

#include "core/base/Log.h"
#include "core/base/Message.h"
#include "core/device/TextureManager.h"
#include "platform/gpu/effect/D3dxEffect.h"

#include <IL/il.h>
#include <IL/ilu.h>

#include <algorithm>
#include <cstring>

namespace Kestrivane::Core {

using namespace Kestrivane::Platform;

RenderDevice* RenderDevice::mpInstance = nullptr;
std::vector<D3DObject*>* D3DObjectManager::mpObjects = nullptr;

// D3DObject and its registry --------------------------------------------------------------------

D3DObject::D3DObject()
{
    D3DObjectManager::Register(this);
}

D3DObject::~D3DObject()
{
    D3DObjectManager::Unregister(this);
}

bool D3DObjectManager::Register(D3DObject* object)
{
    if (object == nullptr || Find(object))
        return false;
    if (mpObjects == nullptr)
        mpObjects = new std::vector<D3DObject*>;
    mpObjects->push_back(object);
    return true;
}

bool D3DObjectManager::Unregister(D3DObject* object)
{
    if (!Find(object))
        return false;
    mpObjects->erase(std::find(mpObjects->begin(), mpObjects->end(), object));
    if (mpObjects->empty()) {
        delete mpObjects;
        mpObjects = nullptr;
    }
    return true;
}

bool D3DObjectManager::Find(D3DObject* object)
{
    return mpObjects != nullptr && std::find(mpObjects->begin(), mpObjects->end(), object) != mpObjects->end();
}

bool D3DObjectManager::OnLostDevice()
{
    if (mpObjects == nullptr)
        return true;
    for (D3DObject* object : *mpObjects)
        if (!object->OnLostDevice())
            return false;
    return true;
}

bool D3DObjectManager::OnResetDevice()
{
    if (mpObjects == nullptr)
        return true;
    for (D3DObject* object : *mpObjects)
        if (!object->OnResetDevice())
            return false;
    return true;
}

// Lifetime ---------------------------------------------------------------------------------------

RenderDevice::RenderDevice()
{
    mpInstance = this;
}

RenderDevice::~RenderDevice()
{
    Close();
    if (mpInstance == this)
        mpInstance = nullptr;
}

void RenderDevice::Run()
{
}

void RenderDevice::Render(float, float)
{
}

void RenderDevice::OnPreCreateWindow(int&, int&)
{
}

void RenderDevice::OnPostCreateWindow()
{
}

namespace {

const char* const WindowClassName = "KESTRIVANE.WINDOW";
constexpr int WindowStyleFullscreen = int(0x90000000);       // WS_POPUP | WS_VISIBLE
constexpr int WindowStyleWindowed = int(0x90CA0000);         // ... | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX

} // namespace

bool RenderDevice::Open(const RenderMode& mode, const char* title, HWND window)
{
    mPresentParams = D3DPRESENT_PARAMETERS();
    mPresentParams.BackBufferWidth = UINT(std::max(0, mode.Width));
    mPresentParams.BackBufferHeight = UINT(std::max(0, mode.Height));
    Log::Output("Creating renderdevice, width: %d, height: %d\n", mode.Width, mode.Height);
    // Effects are made while the show loads; the compiler's own set-up goes on meanwhile, beside
    // the window's and the device's creation.
    EffectPrepareCompiler();

    if (window != nullptr) {
        mpWindow = window;
        mOwnsWindow = false;
    } else {
        mOwnsWindow = true;
        WNDCLASSA cls;
        cls.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
        cls.lpfnWndProc = MsgProc;
        cls.cbWndExtra = 4;
        cls.hInstance = GetModuleHandleA(nullptr);
        cls.hIcon = LoadIconA(cls.hInstance, "KESTRIVANECLIENT");
        cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        cls.hbrBackground = GetStockBrush(BLACK_BRUSH);
        cls.lpszClassName = WindowClassName;
        RegisterClassA(&cls); // the result is not tested, as a second registration is harmless
        int style = mode.Fullscreen ? WindowStyleFullscreen : WindowStyleWindowed;
        int exStyle = 0;
        OnPreCreateWindow(style, exStyle);
        RECT rect{0, 0, mode.Width, mode.Height};
        AdjustWindowRect(&rect, DWORD(style), FALSE);
        // Centred on the screen; a window larger than the screen starts at the screen's corner
        // (halving a negative difference as unsigned would put it far off screen).
        const int x = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - mode.Width) / 2);
        const int y = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - mode.Height) / 2);
        mpWindow = CreateWindowExA(DWORD(exStyle), WindowClassName, title, DWORD(style), x, y,
                                   int(rect.right - rect.left), int(rect.bottom - rect.top), nullptr, nullptr,
                                   cls.hInstance, nullptr);
        if (mpWindow == nullptr) {
            Log::Output("Unable to create render window\n");
            return false;
        }
        SetWindowLongA(mpWindow, 0, reinterpret_cast<long>(this));
        ShowWindow(mpWindow, SW_SHOWDEFAULT);
        UpdateWindow(mpWindow);
        OnPostCreateWindow();
    }
    SetMessageOwner(GetSdlWindow(mpWindow));

    mpDirect3D = Direct3DCreate9(31);
    if (mpDirect3D == nullptr) {
        Log::Output("Unable to create Direct-3D object\n");
        return false;
    }
    D3DFORMAT backBuffer = D3DFMT_UNKNOWN, depthStencil = D3DFMT_UNKNOWN;
    FindBestFormat(mode, backBuffer, depthStencil);
    mPresentParams.Windowed = mode.Fullscreen ? FALSE : TRUE;
    mPresentParams.hDeviceWindow = mpWindow;
    mPresentParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
    mPresentParams.EnableAutoDepthStencil = TRUE;
    mPresentParams.BackBufferFormat = backBuffer;
    mPresentParams.AutoDepthStencilFormat = depthStencil;
    mPresentParams.MultiSampleType = D3DMULTISAMPLE_TYPE(mode.MultiSampleType);
    mPresentParams.Flags = DWORD(mode.PresentFlags);
    if (mode.MultiSampleType != 0) {
        DWORD targetLevels = 0, depthLevels = 0;
        const HRESULT target = mpDirect3D->CheckDeviceMultiSampleType(
            UINT(mode.Adapter), D3DDEVTYPE(mode.DeviceType), backBuffer, mPresentParams.Windowed,
            D3DMULTISAMPLE_TYPE(mode.MultiSampleType), &targetLevels);
        const HRESULT depth = mpDirect3D->CheckDeviceMultiSampleType(
            UINT(mode.Adapter), D3DDEVTYPE(mode.DeviceType), depthStencil, mPresentParams.Windowed,
            D3DMULTISAMPLE_TYPE(mode.MultiSampleType), &depthLevels);
        if (FAILED(target) || FAILED(depth)) {
            String targetText, depthText;
            TranslateErrorMsg(target, targetText);
            TranslateErrorMsg(depth, depthText);
            Log::Output("The device doesn't support the specified multisample type, target: %s, depth: %s\n",
                        targetText.c_str(), depthText.c_str());
            mPresentParams.MultiSampleType = D3DMULTISAMPLE_NONE;
            mPresentParams.MultiSampleQuality = 0;
        } else {
            mPresentParams.MultiSampleQuality = depthLevels > 0 ? depthLevels - 1 : 0;
        }
    }
    if (mPresentParams.Windowed) {
        mPresentParams.BackBufferCount = 1;
    } else {
        mPresentParams.BackBufferCount = 3;
        mPresentParams.FullScreen_RefreshRateInHz = 0;
        mPresentParams.PresentationInterval = mode.VerticalSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    }
    if (!CreateDevice(mode))
        return false;
    mActive = true;
    SetDefaultStates();
    Log::Output("Renderdevice created\n");
    ilInit();
    iluInit();
    return true;
}

bool RenderDevice::CreateDevice(const RenderMode& mode)
{
    String text;
    if (mode.ReferenceDriver) {
        D3DPRESENT_PARAMETERS params = mPresentParams;
        const HRESULT hr = mpDirect3D->CreateDevice(UINT(mode.Adapter), D3DDEVTYPE_REF, mpWindow,
                                                    D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &mpDevice);
        if (FAILED(hr)) {
            TranslateErrorMsg(hr, text);
            Log::Output("Unable to create Direct-3D device: '%s', devtype: REF, vertexprocessing: Software\n", text.c_str());
            mpDevice = nullptr;
            return false;
        }
        mPresentParams = params;
        Log::Output("Direct-3D device created, devtype: REF, vertexprocessing: Software\n");
        return true;
    }
    // Hardware vertex processing first, then mixed, then software: the first that works.
    static const struct {
        DWORD Flag;
        const char* Name;
    } Attempts[] = {
        {D3DCREATE_HARDWARE_VERTEXPROCESSING, "Hardware"},
        {D3DCREATE_MIXED_VERTEXPROCESSING, "Mixed"},
        {D3DCREATE_SOFTWARE_VERTEXPROCESSING, "Software"},
    };
    for (const auto& attempt : Attempts) {
        D3DPRESENT_PARAMETERS params = mPresentParams;
        const HRESULT hr = mpDirect3D->CreateDevice(UINT(mode.Adapter), D3DDEVTYPE(mode.DeviceType), mpWindow,
                                                    attempt.Flag, &params, &mpDevice);
        if (SUCCEEDED(hr) && mpDevice != nullptr) {
            mPresentParams = params;
            Log::Output("Direct-3D device created, vertexprocessing: %s\n", attempt.Name);
            return true;
        }
        mpDevice = nullptr;
        TranslateErrorMsg(hr, text);
        Log::Output("Unable to create Direct-3D device: '%s', vertexprocessing: %s\n", text.c_str(), attempt.Name);
    }
    return false;
}

void RenderDevice::Close()
{
    Log::Output("Closing renderdevice...\n");
    ilShutDown();
    TextureManager::ReleaseAllTextures();
    if (mpDevice) {
        mpDevice->Release();
        mpDevice = nullptr;
    }
    if (mpDirect3D) {
        mpDirect3D->Release();
        mpDirect3D = nullptr;
    }
    if (mpWindow)
        SetMessageOwner(nullptr);
    if (mOwnsWindow && mpWindow) {
        SetWindowLongA(mpWindow, 0, 0); // no messages reach this device any more
        DestroyWindow(mpWindow);
    }
    mOwnsWindow = false;
    mpWindow = nullptr;
    mActive = false;
    mHasFocus = false;
}

bool RenderDevice::Reset(const D3DPRESENT_PARAMETERS* params)
{
    if (mpDevice == nullptr || params == nullptr)
        return false;
    D3DPRESENT_PARAMETERS copy = *params;
    if (mpDevice->Reset(&copy) != D3D_OK)
        return false;
    mPresentParams = copy;
    return true;
}

void RenderDevice::GetRenderTargetSize(unsigned* width, unsigned* height)
{
    if (mpDevice == nullptr)
        return;
    IDirect3DSurface9* target = nullptr;
    if (FAILED(mpDevice->GetRenderTarget(0, &target)) || target == nullptr)
        return;
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(target->GetDesc(&desc))) {
        if (width)
            *width = desc.Width;
        if (height)
            *height = desc.Height;
    }
    target->Release();
}

void RenderDevice::FindBestFormat(const RenderMode& mode, D3DFORMAT& backBuffer, D3DFORMAT& depthStencil)
{
    depthStencil = D3DFMT_D24S8;
    if (mode.Fullscreen) {
        backBuffer = D3DFMT_A8R8G8B8;
        return;
    }
    D3DDISPLAYMODE display;
    backBuffer = mpDirect3D && SUCCEEDED(mpDirect3D->GetAdapterDisplayMode(0, &display)) ? display.Format : D3DFMT_X8R8G8B8;
}

void RenderDevice::SetDefaultStates()
{
    IDirect3DDevice9* d = mpDevice;
    if (d == nullptr)
        return;
    // Seven stages; stage 7 keeps the device's defaults.
    for (DWORD stage = 0; stage < 7; ++stage) {
        d->SetTexture(stage, nullptr);
        d->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
        d->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 0);
        d->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        d->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + stage), &identity);
        d->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        d->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        d->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        d->SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        d->SetTextureStageState(stage, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        d->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
        d->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    }
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    d->SetRenderState(D3DRS_FOGENABLE, FALSE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    d->SetRenderState(D3DRS_CLIPPING, TRUE);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_DITHERENABLE, TRUE);
    d->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    d->SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
    d->SetRenderState(D3DRS_LOCALVIEWER, FALSE);
    d->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    d->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    d->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    d->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
    d->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
}

LRESULT RenderDevice::MsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* device = reinterpret_cast<RenderDevice*>(GetWindowLongA(window, 0));
    if (device != nullptr) {
        const LRESULT result = device->MessageHandler(window, message, wParam, lParam);
        if (result != 0)
            return result;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT RenderDevice::MessageHandler(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        mActive = !(wParam == SIZE_MINIMIZED || wParam == SIZE_MAXHIDE);
        return 0;
    case WM_ACTIVATEAPP:
        mHasFocus = wParam != 0;
        return 0;
    case WM_SETCURSOR:
        if (mpDevice) {
            SetCursor(nullptr);
            mpDevice->ShowCursor(FALSE);
        }
        return 1; // the cursor stays hidden over the window
    case WM_GETMINMAXINFO:
        if (auto* info = reinterpret_cast<MINMAXINFO*>(lParam)) {
            info->ptMinTrackSize.x = long(mPresentParams.BackBufferWidth);
            info->ptMinTrackSize.y = long(mPresentParams.BackBufferHeight);
        }
        return 0;
    case WM_NCHITTEST:
        return IsWindowed() ? 0 : HTCLIENT;
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_KEYMENU:
            return 1; // no menu activation by the keyboard
        case SC_SIZE:
        case SC_MOVE:
        case SC_MAXIMIZE:
        case SC_MONITORPOWER:
            return IsWindowed() ? 0 : 1;
        default:
            return 0;
        }
    default:
        return 0;
    }
}

void RenderDevice::Screenshot(const char* path, bool png)
{
    if (mpDevice == nullptr || path == nullptr)
        return;
    // The frame is the back buffer's size: the engine's own image, not the display around it.
    const UINT width = mPresentParams.BackBufferWidth, height = mPresentParams.BackBufferHeight;
    if (width == 0 || height == 0)
        return;
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(mpDevice->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr)))
        return;
    D3DLOCKED_RECT locked;
    if (FAILED(mpDevice->GetFrontBufferData(0, surface)) || FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        surface->Release();
        return;
    }
    // Rows from the bottom surface row to the top one: DevIL's images start at the lower left,
    // so the file comes out upright. Each pixel as red, green, blue.
    auto* pixels = new unsigned char[size_t(width) * height * 3 + 1];
    unsigned char* out = pixels;
    for (UINT row = height; row-- > 0;) {
        const auto* in = static_cast<const unsigned char*>(locked.pBits) + size_t(row) * UINT(locked.Pitch);
        for (UINT x = 0; x < width; ++x, in += 4) {
            *out++ = in[2];
            *out++ = in[1];
            *out++ = in[0];
        }
    }
    surface->UnlockRect();
    surface->Release();
    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    ilTexImage(width, height, 1, 3, IL_RGB, IL_UNSIGNED_BYTE, pixels);
    ilRegisterOrigin(IL_ORIGIN_LOWER_LEFT);
    ilEnable(IL_FILE_OVERWRITE);
    ilSave(png ? IL_PNG : IL_JPG, path);
    ilBindImage(0);
    ilDeleteImages(1, &image);
    delete[] pixels;
}

bool RenderDevice::EnumAdapters(std::vector<String>& out)
{
    out.clear();
    IDirect3D9* direct3d = Direct3DCreate9(31);
    if (direct3d == nullptr)
        return false;
    for (UINT adapter = 0; adapter < direct3d->GetAdapterCount(); ++adapter) {
        D3DADAPTER_IDENTIFIER9 id;
        if (FAILED(direct3d->GetAdapterIdentifier(adapter, 0, &id)))
            continue;
        out.push_back(String(id.Description) + " (" + String(id.Driver) + ")");
    }
    direct3d->Release();
    return true;
}

bool RenderDevice::TranslateErrorMsg(long code, String& text)
{
    static const struct {
        uint32_t Code;
        const char* Text;
    } Errors[] = {
        {0x80004005, "undetermined error occurred inside the Direct3D subsystem"},
        {0x8007000E, "Direct3D could not allocate sufficient memory to complete the call"},
        {0x80070057, "invalid parameter was passed to the returning function"},
        {0x8876017C, "out of memory"},
        {0x88760818, "pixel format of the texture surface is not valid"},
        {0x88760819, "device does not support a specified texture-blending operation for color values"},
        {0x8876081A, "device does not support a specified texture-blending argument for color values"},
        {0x8876081B, "device does not support a specified texture-blending operation for the alpha channel"},
        {0x8876081C, "device does not support a specified texture-blending argument for the alpha channel"},
        {0x8876081D, "application is requesting more texture-filtering operations than the device supports"},
        {0x8876081E, "current texture filters cannot be used together"},
        {0x8876081F, "device does not support the specified texture factor value"},
        {0x88760821, "currently set render states cannot be used together"},
        {0x88760822, "device does not support the specified texture filter"},
        {0x88760826, "current textures cannot be used simultaneously"},
        {0x88760827, "internal driver error"},
        {0x88760866, "requested item was not found"},
        {0x88760867, "there is more data available than the specified buffer size can hold"},
        {0x88760868, "device has been lost but cannot be reset at this time and therefore, rendering is not possible"},
        {0x88760869, "device has been lost but can be reset at this time"},
        {0x8876086A, "device does not support the queried technique"},
        {0x8876086B, "devicetype does not apply to this adapter"},
        {0x8876086C, "invalid call"},
    };
    if (code == 0) {
        text = "no error occured";
        return false;
    }
    // Codes arrive as 32-bit values, sign-extended or not.
    const uint32_t value = uint32_t(code);
    for (const auto& e : Errors)
        if (e.Code == value) {
            text = e.Text;
            return true;
        }
    text = "Ambigious Error";
    return false;
}

} // namespace Kestrivane::Core

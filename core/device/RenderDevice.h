// The render device: the process's render window and Direct3D device, the default render
// states, window messages shared with the application, device reset, screenshots, the adapter
// list and the texts of Direct3D error codes; plus the registry of device objects.
#pragma once

#include "core/base/String.h"
#include "platform/gpu/D3d9.h"
#include "platform/window/Window.h"

#include <vector>

namespace Kestrivane::Core {

// How to open the device; filled by the caller of RenderDevice::Open.
struct RenderMode {
    int Adapter = 0;           // Direct3D adapter ordinal
    int DeviceType = 1;        // a D3DDEVTYPE: 1 hardware
    int Width = 640;           // back buffer
    int Height = 480;
    bool Fullscreen = false;
    bool VerticalSync = false;
    int MultiSampleType = 0;   // a D3DMULTISAMPLE_TYPE
    int PresentFlags = 0;      // copied to the present parameters' Flags
    bool ReferenceDriver = false; // ask for the reference rasteriser
};

// A device object that can release its Direct3D resources before a device reset and rebuild them
// after it. The constructor registers it with D3DObjectManager, the destructor unregisters it.
class D3DObject {
public:
    D3DObject();
    virtual ~D3DObject();
    D3DObject(const D3DObject&) = delete;
    D3DObject& operator=(const D3DObject&) = delete;
    virtual bool OnLostDevice() = 0;
    virtual bool OnResetDevice() = 0;
};

class D3DObjectManager {
public:
    // False when already registered; else appended.
    static bool Register(D3DObject* object);
    // False when not registered; else removed, the others keeping their order.
    static bool Unregister(D3DObject* object);
    static bool Find(D3DObject* object);
    // Call the objects' operation in registration order; stop at the first false and return it.
    static bool OnLostDevice();
    static bool OnResetDevice();

private:
    // The registered objects in registration order; null while none is registered. Main thread only.
    static std::vector<D3DObject*>* mpObjects;
};

class RenderDevice {
public:
    // Nothing open; becomes the instance.
    RenderDevice();
    // Close(), then the instance is gone.
    virtual ~RenderDevice();
    RenderDevice(const RenderDevice&) = delete;
    RenderDevice& operator=(const RenderDevice&) = delete;

    // Window messages of the render window; 0 lets the default window procedure handle one.
    virtual LRESULT MessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual void Run();
    virtual void Render(float time, float delta);
    // Before the window is made: may change its style and extended style.
    virtual void OnPreCreateWindow(int& style, int& exStyle);
    virtual void OnPostCreateWindow();

    // The one render device (the application), or null. Set by the constructor, cleared by the
    // destructor; main thread only.
    static RenderDevice* GetInstance() { return mpInstance; }

    // Opens the window (unless window is given) and the Direct3D device; logs each step. False
    // on failure; what was made stays for Close.
    bool Open(const RenderMode& mode, const char* title, HWND window);
    // Releases the textures of the texture manager, the device, the Direct3D object and the
    // window this device made. Safe on a device that was never opened.
    void Close();
    // The device's Reset with params; on success the parameters are kept and true returned.
    bool Reset(const D3DPRESENT_PARAMETERS* params);

    IDirect3DDevice9* GetDirect3DDevice() const { return mpDevice; }
    IDirect3D9* GetDirect3D() const { return mpDirect3D; }
    HWND GetRenderWindow() const { return mpWindow; }
    const D3DPRESENT_PARAMETERS& GetPresentParams() const { return mPresentParams; }
    unsigned GetDeviceWidth() const { return mPresentParams.BackBufferWidth; }
    unsigned GetDeviceHeight() const { return mPresentParams.BackBufferHeight; }
    // Size of render target 0; either pointer may be null; nothing written when there is none.
    void GetRenderTargetSize(unsigned* width, unsigned* height);
    bool IsActive() const { return mActive; }
    bool IsWindowed() const { return mPresentParams.Windowed != FALSE; }
    bool HasFocus() const { return mHasFocus; }

    // Fullscreen: A8R8G8B8 and D24S8; windowed: the display format of adapter 0 and D24S8.
    void FindBestFormat(const RenderMode& mode, D3DFORMAT& backBuffer, D3DFORMAT& depthStencil);
    void SetDefaultStates();
    // The window procedure of the window that Open makes.
    static LRESULT MsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Saves the last presented frame (the engine's own image, not the desktop) upright as RGB,
    // JPEG or PNG. Fails silently.
    void Screenshot(const char* path, bool png);
    // "description (driver)" of every adapter; false when Direct3D cannot start.
    bool EnumAdapters(std::vector<String>& out);
    // The text of a Direct3D result code; false for 0 ("no error occured") and unknown codes
    // ("Ambigious Error").
    bool TranslateErrorMsg(long code, String& text);

protected:
    IDirect3DDevice9* mpDevice = nullptr;
    IDirect3D9* mpDirect3D = nullptr;
    bool mOwnsWindow = false;
    HWND mpWindow = nullptr;
    bool mActive = false;
    bool mHasFocus = false;
    D3DPRESENT_PARAMETERS mPresentParams;

private:
    bool CreateDevice(const RenderMode& mode);

    static RenderDevice* mpInstance;
};

} // namespace Kestrivane::Core

// Test library "AppTest.fx": an effect and a resource that note every call the application
// makes into the shared journal, and every optional export of the protocol.
//
// app.effect    "name" (string), "value" (float, for animation), "failinit" (1: Initialise fails)
// app.resource  "name", "fail" (1: Import fails), "texture" (1: holds a default-pool render
//               target, released on device loss), "sound" (a file the sound device loads)
#include "core/application/Application.h"
#include "core/application/Effect.h"
#include "core/application/PluginFactory.h"
#include "core/application/Resource.h"
#include "core/device/Sound.h"
#include "core/device/SoundDevice.h"
#include "tests/core/app/journal/AppJournal.h"

using namespace Kestrivane::Core;
using AppTest::Note;

namespace {

IDirect3DDevice9* Device()
{
    RenderDevice* device = RenderDevice::GetInstance();
    return device != nullptr ? device->GetDirect3DDevice() : nullptr;
}

class JournalEffect : public Effect {
public:
    JournalEffect()
    {
        AddProperty("name", "fx", PropertyType_String, &mName, "");
        AddProperty("value", "0", PropertyType_Float, &mValue, "");
        AddProperty("failinit", "0", PropertyType_Int, &mFailInit, "");
    }
    ~JournalEffect() override { Note("~effect %s", mName.c_str()); }

    bool Initialise() override
    {
        Note("init %s", mName.c_str());
        return mFailInit == 0;
    }
    void Eval(float time, float delta) override
    {
        Effect::Eval(time, delta);
        Note("eval %s %.9g %.9g", mName.c_str(), double(time), double(mValue));
    }
    void BeginFrame(float time, float delta) override
    {
        Note("begin %s %.9g", mName.c_str(), double(time));
        Effect::BeginFrame(time, delta);
    }
    void EndFrame(float time, float delta) override
    {
        Effect::EndFrame(time, delta);
        Note("end %s", mName.c_str());
    }
    void OnEvent(Event event) override
    {
        Note("event %s %d %.9g %.9g", mName.c_str(), int(event.type), double(event.a), double(event.b));
        Effect::OnEvent(event);
    }
    void OnLostDeviceBegin() override
    {
        Note("lost %s", mName.c_str());
        Effect::OnLostDeviceBegin();
    }
    bool OnLostDeviceEnd() override
    {
        Note("rebuilt %s", mName.c_str());
        return Effect::OnLostDeviceEnd();
    }

private:
    String mName;
    float mValue = 0;
    int mFailInit = 0;
};

class JournalResource : public Resource {
public:
    JournalResource()
    {
        AddProperty("name", "res", PropertyType_String, &mName, "");
        AddProperty("fail", "0", PropertyType_Int, &mFail, "");
        AddProperty("texture", "0", PropertyType_Int, &mUseTexture, "");
        AddProperty("sound", "", PropertyType_String, &mSoundFile, "");
    }
    ~JournalResource() override
    {
        SoundDevice* sound = SoundDevice::GetInstance();
        Note("~resource %s sound=%d device=%d", mName.c_str(), sound != nullptr && sound->IsOpened() ? 1 : 0,
             Device() != nullptr ? 1 : 0);
        delete mpSound;
        ReleaseTexture();
    }

    const char* GetResourceType() override { return "app.resource"; }
    void* GetResourceData() override { return this; }
    bool Import() override
    {
        Note("import %s", mName.c_str());
        if (mUseTexture != 0 && !CreateTexture())
            return false;
        if (!mSoundFile.IsNull()) {
            SoundDevice* sound = SoundDevice::GetInstance();
            mpSound = sound != nullptr ? sound->Load(mSoundFile.c_str(), 0) : nullptr;
            if (mpSound == nullptr)
                return false;
        }
        return mFail == 0;
    }
    void OnLostDeviceBegin() override
    {
        Note("lost %s", mName.c_str());
        ReleaseTexture();
    }
    bool OnLostDeviceEnd() override
    {
        Note("rebuilt %s", mName.c_str());
        return mUseTexture == 0 || CreateTexture();
    }

private:
    bool CreateTexture()
    {
        IDirect3DDevice9* device = Device();
        return device != nullptr && SUCCEEDED(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                                                    D3DPOOL_DEFAULT, &mpTexture, nullptr));
    }
    void ReleaseTexture()
    {
        if (mpTexture != nullptr)
            mpTexture->Release();
        mpTexture = nullptr;
    }

    String mName;
    int mFail = 0;
    int mUseTexture = 0;
    String mSoundFile;
    Sound* mpSound = nullptr;
    IDirect3DTexture9* mpTexture = nullptr;
};

struct Row {
    const char* id;
    Plugin* (*create)();
};

const Row Rows[] = {
    {"app.effect", [] { return static_cast<Plugin*>(new JournalEffect); }},
    {"app.resource", [] { return static_cast<Plugin*>(new JournalResource); }},
};

} // namespace

KESTRIVANE_PLUGIN_EXPORT void* PluginAction(int action, int index)
{
    if (index < 0 || index >= int(sizeof Rows / sizeof Rows[0]))
        return nullptr;
    if (action == PluginActionType_GetId)
        return const_cast<char*>(Rows[index].id);
    if (action == PluginActionType_Create) {
        Plugin* plugin = Rows[index].create();
        plugin->SetId(Rows[index].id);
        return plugin;
    }
    return nullptr;
}

KESTRIVANE_PLUGIN_EXPORT bool OnStartup(Application* application)
{
    Note("lib startup app=%d device=%d sound=%d", application == Application::GetApplicationInstance() ? 1 : 0,
         Device() != nullptr ? 1 : 0, application->GetSoundDevice() != nullptr ? 1 : 0);
    return AppTest::Control().startupResult;
}

KESTRIVANE_PLUGIN_EXPORT void OnProgress(float fraction)
{
    Note("lib progress %.9g", double(fraction));
}

KESTRIVANE_PLUGIN_EXPORT void OnProgressDone()
{
    Note("lib progress done");
}

KESTRIVANE_PLUGIN_EXPORT bool OnSetupDialog()
{
    Note("lib setup dialog");
    return AppTest::Control().setupResult;
}

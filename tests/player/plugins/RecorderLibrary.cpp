// Test library "Recorder": one effect, "recorder.read", that reads the file its property "File"
// names through the engine's File class when it is initialised and logs what it got, and logs
// its first frame. With "HoldUntilQuit" its initialisation lasts until the player is asked to quit
// (at most a minute), so that tests can act while the show loads, however slowly the machine
// runs. The player tests read these lines from the log.
#include "core/application/Effect.h"
#include "core/application/PluginFactory.h"
#include "core/base/File.h"
#include "core/base/Log.h"
#include "platform/os/OsProcess.h"

#include <vector>

namespace {

using namespace Kestrivane::Core;

class ReadEffect : public Effect {
public:
    ReadEffect()
    {
        AddProperty("File", "", PropertyType_String, &mFile, "");
        AddProperty("HoldUntilQuit", "0", PropertyType_Int, &mHoldUntilQuit, "");
    }

    bool Initialise() override
    {
        if (mHoldUntilQuit != 0) {
            Log::Output("recorder: initialising slowly\n");
            for (int waited = 0; waited < 60000 && !Kestrivane::Platform::OsQuitRequested(); waited += 10)
                Kestrivane::Platform::OsSleep(10);
        }
        File file;
        if (!file.Open(mFile, true)) {
            Log::Output("recorder: cannot open %s: %s\n", mFile.c_str(), File::GetLastFailure());
            return true;
        }
        std::vector<char> bytes(file.GetSize() + 1, '\0');
        const unsigned got = file.Read(bytes.data(), file.GetSize());
        Log::Output("recorder: read %u bytes of %s: %s\n", got, mFile.c_str(), bytes.data());
        return true;
    }

    void BeginFrame(float time, float delta) override
    {
        if (!mDrawn)
            Log::Output("recorder: first frame\n");
        mDrawn = true;
        Effect::BeginFrame(time, delta);
    }

private:
    String mFile;
    int mHoldUntilQuit = 0;
    bool mDrawn = false;
};

} // namespace

KESTRIVANE_PLUGIN_EXPORT void* PluginAction(int action, int index)
{
    if (index != 0)
        return nullptr;
    if (action == 0)
        return const_cast<char*>("recorder.read");
    if (action != 1)
        return nullptr;
    auto* effect = new ReadEffect;
    effect->SetId("recorder.read");
    return static_cast<Plugin*>(effect);
}

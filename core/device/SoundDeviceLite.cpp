// The built-in sound device: XM modules on the built-in player, read through File.
#include "core/device/SoundDeviceLite.h"

#include "core/base/File.h"
#include "core/base/Log.h"
#include "core/music/XmPlayer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Kestrivane::Core {

namespace {

// The built-in player's output rate.
constexpr unsigned LiteOutputRate = 44100;

// Why the last open through the file callbacks failed; null when it opened.
const char* gLiteOpenFailure = nullptr;

} // namespace

SoundDeviceLite::~SoundDeviceLite() { SoundDeviceLite::Close(); }

bool SoundDeviceLite::Open(int, unsigned, unsigned) {
    XmPlayer::SetFileCallbacks(LiteFileOpen, LiteFileClose, LiteFileRead, LiteFileSeek, LiteFileTell);
    return XmPlayer::OpenOutput(LiteOutputRate);
}

void SoundDeviceLite::Close() { XmPlayer::CloseOutput(); }

void SoundDeviceLite::GetDeviceDesc(unsigned, String& out) { out = String("Default Sound Device"); }

Sound* SoundDeviceLite::LoadStream(const char* path, unsigned) {
    Log::Output("Unable to load sound \"%s\": the built-in sound device (sounddevicetype 2) plays XM modules only\n",
                path ? path : "");
    return nullptr;
}

Sound* SoundDeviceLite::LoadSid(const char* path, unsigned flags) { return LoadStream(path, flags); }

Sound* SoundDeviceLite::LoadMusic(const char* path, unsigned) {
    // A null path is taken as an empty one, which fails to open with its own reason.
    const char* name = path ? path : "";
    XmPlayer::XmLoadReport report = {};
    gLiteOpenFailure = "the built-in player has no file callbacks";
    XmModule* module = XmPlayer::LoadModule(name, nullptr, &report);
    if (module == nullptr) {
        if (gLiteOpenFailure != nullptr)
            Log::Output("Unable to load module \"%s\": the file does not open: %s\n", name, gLiteOpenFailure);
        else
            Log::Output("Unable to load module \"%s\": the file is no valid XM module: %s\n", name, report.refusal);
        return nullptr;
    }
    if (report.ending[0] != 0)
        Log::Output("Module \"%s\" %s\n", name, report.ending);
    auto* sound = new LiteMusicSound();
    sound->SetModule(module);
    return sound;
}

// File callbacks ------------------------------------------------------------------------------

void* LiteFileOpen(const char* name) {
    File file;
    gLiteOpenFailure = nullptr;
    if (!file.Open(name, true)) { // a null name fails as an empty one does
        gLiteOpenFailure = File::GetLastFailure();
        return nullptr;
    }
    const unsigned size = file.GetSize();
    if (size > 0x7FFFFFFFu) {
        gLiteOpenFailure = "the file is larger than 2 GB";
        return nullptr;
    }
    auto* record = new (std::nothrow) LiteFile();
    if (record == nullptr) {
        gLiteOpenFailure = "out of memory";
        return nullptr;
    }
    record->data.resize(size);
    record->size = long(file.Read(record->data.data(), size));
    return record;
}

void LiteFileClose(void* file) { delete static_cast<LiteFile*>(file); }

unsigned LiteFileRead(void* buffer, unsigned count, void* file) {
    auto* record = static_cast<LiteFile*>(file);
    if (record == nullptr || buffer == nullptr)
        return 0;
    const long left = record->size - record->position;
    const unsigned n = unsigned(std::min<long>(long(count), std::max<long>(0, left)));
    if (n > 0)
        std::memcpy(buffer, record->data.data() + record->position, n);
    record->position += long(n);
    return n;
}

void LiteFileSeek(void* file, long offset, int origin) {
    auto* record = static_cast<LiteFile*>(file);
    if (record == nullptr)
        return;
    // In 64 bits, so that no offset can overflow the sum.
    long long target = record->position;
    if (origin == 0)
        target = offset;
    else if (origin == 1)
        target = (long long)record->position + offset;
    else if (origin == 2)
        target = (long long)record->size + offset;
    // A seek before the start stops at the start: a read never leaves the file's data.
    record->position = long(std::clamp<long long>(target, 0, record->size));
}

long LiteFileTell(void* file) {
    auto* record = static_cast<LiteFile*>(file);
    return record ? record->position : 0;
}

} // namespace Kestrivane::Core

// The waveOut-style output: one looping buffer of 16-bit PCM played in order, with its byte
// position readable at any time, and the priority of the thread that keeps it filled.
//
// The calls, structures and numbers keep the shape of the Windows multimedia interface that the
// XM player was written against (open the default device for a PCM format, prepare a header,
// queue it looping, read the position in bytes, reset, unprepare, close). Only what that player
// uses exists: one device at a time, one looping header, no callback, no volume.
#pragma once

#include <cstdint>

namespace Kestrivane::Platform {

using MMRESULT = uint32_t;
enum : MMRESULT {
    MMSYSERR_NOERROR = 0,
    MMSYSERR_ERROR = 1,
    MMSYSERR_BADDEVICEID = 2,
    MMSYSERR_INVALHANDLE = 5,
    MMSYSERR_NODRIVER = 6,
    MMSYSERR_INVALPARAM = 11,
    WAVERR_BADFORMAT = 32,
    WAVERR_UNPREPARED = 34,
};

constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFF; // the default output device
constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint32_t CALLBACK_NULL = 0;

struct WAVEFORMATEX {
    uint16_t wFormatTag;      // WAVE_FORMAT_PCM
    uint16_t nChannels;       // 1 or 2
    uint32_t nSamplesPerSec;  // frames per second
    uint32_t nAvgBytesPerSec; // nSamplesPerSec * nBlockAlign
    uint16_t nBlockAlign;     // bytes per frame
    uint16_t wBitsPerSample;  // 16
    uint16_t cbSize;          // 0
};

// Header flags.
enum : uint32_t {
    WHDR_DONE = 1 << 0,      // the device has finished with the buffer
    WHDR_PREPARED = 1 << 1,  // set by waveOutPrepareHeader
    WHDR_BEGINLOOP = 1 << 2, // the buffer starts a loop
    WHDR_ENDLOOP = 1 << 3,   // the buffer ends a loop
    WHDR_INQUEUE = 1 << 4,   // queued on the device
};

struct WAVEHDR {
    char* lpData;            // the PCM bytes; the caller keeps them while the header is queued
    uint32_t dwBufferLength; // bytes, a whole number of frames
    uint32_t dwBytesRecorded;
    uintptr_t dwUser;
    uint32_t dwFlags;        // WHDR_* bits
    uint32_t dwLoops;        // times to play a looping buffer; 0xFFFFFFFF: until reset
    WAVEHDR* lpNext;
    uintptr_t reserved;
};

// Position query formats.
enum : uint32_t {
    TIME_MS = 1,
    TIME_SAMPLES = 2,
    TIME_BYTES = 4,
};

struct MMTIME {
    uint32_t wType; // TIME_BYTES, TIME_SAMPLES or TIME_MS on the way in; what was given on the way out
    union {
        uint32_t ms;
        uint32_t sample;
        uint32_t cb;
    } u;
};

struct WaveOutDevice;
using HWAVEOUT = WaveOutDevice*;

// Opens the output (deviceId WAVE_MAPPER) for the given 16-bit PCM format; no callback is
// supported (callback and instance must be 0). Without a sound card the output runs silently at
// real-time pace, so that the position still advances.
MMRESULT waveOutOpen(HWAVEOUT* device, uint32_t deviceId, const WAVEFORMATEX* format, uintptr_t callback,
    uintptr_t instance, uint32_t flags);
// Stops playing, returns queued headers to the caller (WHDR_DONE) and sets the position to 0.
MMRESULT waveOutReset(HWAVEOUT device);
// Resets and closes the device; the handle is invalid afterwards.
MMRESULT waveOutClose(HWAVEOUT device);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size);
// WAVERR_STILLPLAYING is not modelled: unpreparing a queued header resets the device first.
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size);
// Queues a prepared header. A header with WHDR_BEGINLOOP | WHDR_ENDLOOP and dwLoops 0xFFFFFFFF
// plays its buffer over and over until waveOutReset.
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, uint32_t size);
// Bytes played since the last reset (TIME_BYTES; other types are answered in bytes too, as
// Windows does for formats it does not support).
MMRESULT waveOutGetPosition(HWAVEOUT device, MMTIME* time, uint32_t size);

// Raises the calling thread to the highest priority the process may take without privileges:
// real-time round-robin scheduling where the limits allow it, else the lowest nice value
// allowed. True when the priority was raised at all.
bool WaveOutRaiseThreadPriority();

} // namespace Kestrivane::Platform

// Audio library stand-in: the BASS 2.0 calls the engine makes (devices, streams, samples, module
// music, channels, 3D, spectrum data), mixed by our own mixer onto SDL2 audio.
//
// Sections: [types and handles] [flags and constants] [errors] [device] [3D listener]
// [streams] [samples] [module music] [channels]
//
// Conventions every call shares:
// - Calls return false, 0 or -1 (as an unsigned value) on failure and then set the code that
//   BASS_ErrorGetCode reports on the calling thread; a success sets BASS_OK.
// - Handles are 32-bit numbers that are never reused in a process. Pointers (user values of user
//   streams) are kept at their full width.
// - Positions and lengths are in bytes of the channel's own sample format: frames * channels *
//   bytes per sample (2 for 16-bit, 1 with BASS_SAMPLE_8BITS, 4 with BASS_SAMPLE_FLOAT), at the
//   channel's original rate. Module music renders 16-bit stereo at the device rate.
// - Every call may be made from any thread; the mixer and the user-stream procedures run on the
//   audio output thread, under the same lock as the calls (a stream procedure may call back in).
#pragma once

#include <cstdint>

// [types and handles] ---------------------------------------------------------------------------

typedef uint32_t HSTREAM;  // a file, memory or user stream
typedef uint32_t HSAMPLE;  // a sample: decoded sound data that plays on sample channels
typedef uint32_t HCHANNEL; // one playing instance of a sample
typedef uint32_t HMUSIC;   // a tracker module
typedef uint32_t HFX;      // a channel effect

// A user stream's procedure: fills buffer with up to length bytes of the stream's format and
// returns the number written; OR BASS_STREAMPROC_END into the result to end the stream after that
// data. Called on the audio output thread.
typedef uint32_t STREAMPROC(HSTREAM handle, void* buffer, uint32_t length, void* user);

// A 3D vector in the library's left-handed coordinates (x right, y up, z ahead), in the distance
// unit set by the distance factor.
struct BASS_3DVECTOR {
    float x = 0, y = 0, z = 0;
};

// A sample's defaults, used by every channel that BASS_SamplePlay starts from it.
struct BASS_SAMPLE {
    uint32_t freq;     // default playback rate in Hz
    uint32_t volume;   // default volume, 0 (silent) to 100 (full)
    int pan;           // default panning, -100 (left) to 100 (right)
    uint32_t flags;    // BASS_SAMPLE_* flags
    uint32_t length;   // length in bytes
    uint32_t max;      // number of channels that may play at once
    uint32_t mode3d;   // BASS_3DMODE_*
    float mindist;     // distance at which the volume begins to fall
    float maxdist;     // distance beyond which the volume falls no more
    uint32_t iangle;   // inside projection cone angle in degrees, 0 to 360
    uint32_t oangle;   // outside projection cone angle in degrees, 0 to 360
    uint32_t outvol;   // volume outside the outer cone, 0 to 100
    uint32_t vam;      // voice allocation flags (kept, unused: every channel is software-mixed)
    uint32_t priority; // priority (kept, unused)
};

// [flags and constants] -------------------------------------------------------------------------

// BASS_Init flags.
constexpr uint32_t BASS_DEVICE_8BITS = 1;      // 8-bit output (the stand-in mixes 16-bit anyway)
constexpr uint32_t BASS_DEVICE_MONO = 2;       // mono output (accepted, output stays stereo)
constexpr uint32_t BASS_DEVICE_3D = 4;         // 3D functionality (always on here)
constexpr uint32_t BASS_DEVICE_LATENCY = 256;  // latency measurement (accepted, ignored)

// Sample and stream flags.
constexpr uint32_t BASS_SAMPLE_8BITS = 1;        // 8-bit data: positions count 1 byte a sample
constexpr uint32_t BASS_SAMPLE_MONO = 2;         // mix the data down to mono
constexpr uint32_t BASS_SAMPLE_LOOP = 4;         // loop at the end
constexpr uint32_t BASS_SAMPLE_3D = 8;           // the channel takes part in 3D positioning
constexpr uint32_t BASS_SAMPLE_SOFTWARE = 16;    // software mixing (every channel is)
constexpr uint32_t BASS_SAMPLE_MUTEMAX = 32;     // mute a 3D channel beyond its max distance
constexpr uint32_t BASS_SAMPLE_VAM = 64;         // voice allocation management (ignored)
constexpr uint32_t BASS_SAMPLE_FX = 128;         // allow channel effects (none are available)
constexpr uint32_t BASS_SAMPLE_FLOAT = 256;      // 32-bit float data: 4 bytes a sample
constexpr uint32_t BASS_SAMPLE_OVER_VOL = 0x10000;  // no free channel: replace the quietest
constexpr uint32_t BASS_SAMPLE_OVER_POS = 0x20000;  // no free channel: replace the longest playing
constexpr uint32_t BASS_SAMPLE_OVER_DIST = 0x30000; // no free channel: replace the farthest
constexpr uint32_t BASS_STREAM_PRESCAN = 0x20000;   // scan the whole file for exact length and seeks
constexpr uint32_t BASS_STREAM_AUTOFREE = 0x40000;  // free the stream when it ends
constexpr uint32_t BASS_STREAM_DECODE = 0x200000;   // not accepted: the stand-in only plays

// BASS_StreamPlay flags.
constexpr uint32_t BASS_STREAM_LOOP = BASS_SAMPLE_LOOP;

// Module music flags (BASS_MusicLoad, BASS_MusicPlayEx).
constexpr uint32_t BASS_MUSIC_RAMP = 1;          // volume ramping
constexpr uint32_t BASS_MUSIC_RAMPS = 2;         // sensitive volume ramping
constexpr uint32_t BASS_MUSIC_LOOP = 4;          // loop the song
constexpr uint32_t BASS_MUSIC_FT2MOD = 16;       // play .MOD files as FastTracker 2 does
constexpr uint32_t BASS_MUSIC_PT1MOD = 32;       // play .MOD files as ProTracker 1 does
constexpr uint32_t BASS_MUSIC_MONO = 64;         // mono mixing
constexpr uint32_t BASS_MUSIC_3D = 128;          // the music takes part in 3D positioning
constexpr uint32_t BASS_MUSIC_POSRESET = 256;    // stop all notes when the position moves
constexpr uint32_t BASS_MUSIC_SURROUND = 512;    // surround (accepted, ignored)
constexpr uint32_t BASS_MUSIC_SURROUND2 = 1024;  // surround mode 2 (accepted, ignored)
constexpr uint32_t BASS_MUSIC_STOPBACK = 2048;   // stop at a backward jump (accepted, ignored)
constexpr uint32_t BASS_MUSIC_FX = 4096;         // allow channel effects (none are available)
constexpr uint32_t BASS_MUSIC_CALCLEN = 8192;    // work out the play length (always done)
constexpr uint32_t BASS_MUSIC_NONINTER = 16384;  // no interpolation between sample points

// Module positions for BASS_ChannelSetPosition: a value whose upper 32 bits are all set selects
// an order (low 16 bits) and a row (bits 16-31, where 0xFFFF means row 0); any other value is a
// byte position like every other channel's.
constexpr uint64_t BASS_MUSIC_ORDER_POSITION = 0xFFFFFFFF00000000ull;

// BASS_ChannelIsActive results.
constexpr uint32_t BASS_ACTIVE_STOPPED = 0;
constexpr uint32_t BASS_ACTIVE_PLAYING = 1;
constexpr uint32_t BASS_ACTIVE_STALLED = 2;
constexpr uint32_t BASS_ACTIVE_PAUSED = 3;

// BASS_ChannelGetData length values. An FFT of N samples gives N/2 magnitudes (floats); the
// magnitude of a bin is about the amplitude of a sine at that frequency (1.0 at full scale).
constexpr uint32_t BASS_DATA_FFT512 = 0x80000000;   // 256 floats
constexpr uint32_t BASS_DATA_FFT1024 = 0x80000001;  // 512 floats
constexpr uint32_t BASS_DATA_FFT2048 = 0x80000002;  // 1024 floats
constexpr uint32_t BASS_DATA_FFT4096 = 0x80000003;  // 2048 floats
constexpr uint32_t BASS_DATA_FFT_INDIVIDUAL = 0x10; // one set per channel, interleaved
constexpr uint32_t BASS_DATA_FFT_NOWINDOW = 0x20;   // no Hann window before the transform
constexpr uint32_t BASS_DATA_FLOAT = 0x40000000;    // plain data as floats instead of 16-bit

constexpr uint32_t BASS_STREAMPROC_END = 0x80000000;

// 3D modes (BASS_ChannelSet3DAttributes) and algorithms (BASS_Set3DAlgorithm).
constexpr int BASS_3DMODE_NORMAL = 0;   // position relative to the world
constexpr int BASS_3DMODE_RELATIVE = 1; // position relative to the listener
constexpr int BASS_3DMODE_OFF = 2;      // no 3D processing: plays at its own volume and panning
constexpr uint32_t BASS_3DALG_DEFAULT = 0;
constexpr uint32_t BASS_3DALG_OFF = 1;
constexpr uint32_t BASS_3DALG_FULL = 2;
constexpr uint32_t BASS_3DALG_LIGHT = 3;

// [errors] --------------------------------------------------------------------------------------

constexpr int BASS_OK = 0;
constexpr int BASS_ERROR_MEM = 1;       // out of memory
constexpr int BASS_ERROR_FILEOPEN = 2;  // the file or URL could not be opened
constexpr int BASS_ERROR_DRIVER = 3;    // no output driver could be opened
constexpr int BASS_ERROR_HANDLE = 5;    // not a valid handle of the asked kind
constexpr int BASS_ERROR_FORMAT = 6;    // unsupported sample format
constexpr int BASS_ERROR_POSITION = 7;  // the position lies outside the channel
constexpr int BASS_ERROR_INIT = 8;      // BASS_Init has not succeeded
constexpr int BASS_ERROR_START = 9;     // the output is not running
constexpr int BASS_ERROR_ALREADY = 14;  // already initialised, paused or playing
constexpr int BASS_ERROR_NOPAUSE = 16;  // the channel is not paused
constexpr int BASS_ERROR_NOCHAN = 18;   // no free sample channel
constexpr int BASS_ERROR_ILLTYPE = 19;  // an illegal type was given
constexpr int BASS_ERROR_ILLPARAM = 20; // an illegal parameter was given
constexpr int BASS_ERROR_NO3D = 21;     // the channel has no 3D functionality
constexpr int BASS_ERROR_DEVICE = 23;   // no such device
constexpr int BASS_ERROR_NOPLAY = 24;   // the channel is not playing
constexpr int BASS_ERROR_NOTFILE = 27;  // the stream is not a file stream
constexpr int BASS_ERROR_NOFX = 34;     // channel effects are not available
constexpr int BASS_ERROR_NOTAVAIL = 37; // the value is not available
constexpr int BASS_ERROR_DECODE = 38;   // decoding channels are not supported
constexpr int BASS_ERROR_FILEFORM = 41; // the data is in no format the library reads
constexpr int BASS_ERROR_UNKNOWN = -1;

// The code of the last call made on this thread.
int BASS_ErrorGetCode();

// [device] --------------------------------------------------------------------------------------

// Device descriptions: index 0 is the automatic choice ("Default Sound Device"), indices 1.. the
// output devices SDL reports. Null past the last one. The text stays valid until the next call
// with index 0.
const char* BASS_GetDeviceDescription(uint32_t index);

// Opens the output. device: -1 the automatic choice; n >= 0 the output device whose description
// has index n + 1. freq: output rate in Hz (at least 8000). win is not used. When no driver can
// be opened and none was asked for by name (SDL_AUDIODRIVER), the output falls back to SDL's
// silent dummy driver (see AudioIsFallbackOutput). False with BASS_ERROR_ALREADY when already
// open, BASS_ERROR_DEVICE for an unknown device, BASS_ERROR_DRIVER when nothing opens.
bool BASS_Init(int device, uint32_t freq, uint32_t flags, void* win);
// Frees every stream, sample and music and closes the output.
bool BASS_Free();
// Starts (or resumes) the output.
bool BASS_Start();
// Stops the output and every channel on it.
bool BASS_Stop();
// Pauses the output: channels keep their state and resume with BASS_Start.
bool BASS_Pause();
// The output volume, 0 to 100, applied to the whole mix (-1 as unsigned on failure).
uint32_t BASS_GetVolume();
// Values above 100 fail with BASS_ERROR_ILLPARAM.
bool BASS_SetVolume(uint32_t volume);

// [3D listener] ---------------------------------------------------------------------------------

// Factors: distance (units per metre; 0 or less leaves it), roll-off (0 to 10; below 0 leaves
// it), Doppler (0 to 10; below 0 leaves it). Null pointers are skipped on Get.
bool BASS_Set3DFactors(float distf, float rollf, float doppf);
bool BASS_Get3DFactors(float* distf, float* rollf, float* doppf);
// The listener: position, velocity (units per second), front and top orientation vectors. Null
// leaves (or skips) a value.
bool BASS_Set3DPosition(const BASS_3DVECTOR* pos, const BASS_3DVECTOR* vel,
                        const BASS_3DVECTOR* front, const BASS_3DVECTOR* top);
bool BASS_Get3DPosition(BASS_3DVECTOR* pos, BASS_3DVECTOR* vel, BASS_3DVECTOR* front,
                        BASS_3DVECTOR* top);
// Recomputes the volume, panning and Doppler shift of every 3D channel from the listener and the
// channels' positions. Changes to 3D values take effect only here.
bool BASS_Apply3D();
// BASS_3DALG_OFF makes 3D channels play as plain stereo; the other values keep full 3D.
bool BASS_Set3DAlgorithm(uint32_t algorithm);

// [streams] -------------------------------------------------------------------------------------

// A stream of WAV (and the other formats libsndfile reads), OGG Vorbis or MP3 data. mem: file
// points at length bytes of memory (offset is skipped), which must stay valid while the stream
// exists; else file is a path (length 0: to the end). 0 with BASS_ERROR_FILEFORM for data in no
// known format, BASS_ERROR_FILEOPEN for a path that does not open.
HSTREAM BASS_StreamCreateFile(bool mem, const void* file, uint64_t offset, uint64_t length,
                              uint32_t flags);
// Network streams are not available on this system: always 0 with BASS_ERROR_FILEOPEN.
HSTREAM BASS_StreamCreateURL(const char* url, uint32_t offset, uint32_t flags, const char* save);
// A user stream of 16-bit (8-bit, float by flags) stereo (mono with BASS_SAMPLE_MONO) data at
// freq Hz that proc supplies. user is handed to proc unchanged.
HSTREAM BASS_StreamCreate(uint32_t freq, uint32_t flags, STREAMPROC* proc, void* user);
bool BASS_StreamFree(HSTREAM handle);
// Length in bytes (-1 as unsigned for a user stream or on failure).
uint64_t BASS_StreamGetLength(HSTREAM handle);
// Starts the stream. flush: a file stream starts again from its beginning; false continues from
// the current position (a paused stream resumes). flags: BASS_SAMPLE_LOOP loops a file stream.
bool BASS_StreamPlay(HSTREAM handle, bool flush, uint32_t flags);

// [samples] -------------------------------------------------------------------------------------

// Decodes WAV, OGG or MP3 data (memory or path as for streams) into a sample with max playing
// channels (1 to 65535).
HSAMPLE BASS_SampleLoad(bool mem, const void* file, uint64_t offset, uint32_t length, uint32_t max,
                        uint32_t flags);
// Frees the sample and stops and frees its channels.
bool BASS_SampleFree(HSAMPLE handle);
bool BASS_SampleGetInfo(HSAMPLE handle, BASS_SAMPLE* info);
// Sets the defaults (freq, volume, pan, 3D values, max); length and flags other than
// BASS_SAMPLE_LOOP and BASS_SAMPLE_MUTEMAX are kept.
bool BASS_SampleSetInfo(HSAMPLE handle, const BASS_SAMPLE* info);
// Plays the sample on a new channel with its defaults; the 3D variant also positions it (null:
// at the listener's position). 0 with BASS_ERROR_NOCHAN when max channels play and no BASS_SAMPLE_
// OVER_* flag allows a replacement. A finished channel's handle stays valid until it is reused.
HCHANNEL BASS_SamplePlay(HSAMPLE handle);
HCHANNEL BASS_SamplePlay3D(HSAMPLE handle, const BASS_3DVECTOR* pos, const BASS_3DVECTOR* orient,
                           const BASS_3DVECTOR* vel);
// Stops every channel of the sample.
bool BASS_SampleStop(HSAMPLE handle);

// [module music] --------------------------------------------------------------------------------

// A tracker module (MOD, S3M, XM, IT and the other formats libopenmpt reads), rendered at freq Hz
// (0: the output rate). Data in no module format: 0 with BASS_ERROR_FILEFORM.
HMUSIC BASS_MusicLoad(bool mem, const void* file, uint64_t offset, uint32_t length, uint32_t flags,
                      uint32_t freq);
bool BASS_MusicFree(HMUSIC handle);
// playlen true: the play length in bytes; false: the number of orders. -1 as unsigned on failure.
uint32_t BASS_MusicGetLength(HMUSIC handle, bool playlen);
// Renders the start of the music ahead (a no-op here: the mixer renders on demand).
bool BASS_MusicPreBuf(HMUSIC handle);
// Plays from pos (order in the low 16 bits, row in the high 16), with flags replacing the music's
// flags (-1 as unsigned: unchanged); reset stops all sounding notes first.
bool BASS_MusicPlayEx(HMUSIC handle, uint32_t pos, uint32_t flags, bool reset);
// Plays from the current position.
bool BASS_MusicPlay(HMUSIC handle);

// [channels] (streams, sample channels and musics) ---------------------------------------------

bool BASS_ChannelStop(uint32_t handle);
// Pausing a channel that is not playing fails with BASS_ERROR_NOPLAY.
bool BASS_ChannelPause(uint32_t handle);
bool BASS_ChannelResume(uint32_t handle);
// BASS_ACTIVE_*; BASS_ACTIVE_STOPPED also for an invalid handle.
uint32_t BASS_ChannelIsActive(uint32_t handle);
// freq: 100 to 100000 Hz, 0 the original rate, -1 unchanged. volume: 0 to 100 (above is 100, -1
// unchanged, below -1 is 0). pan: -100 to 100 (clamped; -101 unchanged).
bool BASS_ChannelSetAttributes(uint32_t handle, int freq, int volume, int pan);
bool BASS_ChannelGetAttributes(uint32_t handle, uint32_t* freq, uint32_t* volume, int* pan);
// 3D values of a channel created with BASS_SAMPLE_3D (BASS_ERROR_NO3D otherwise). mode -1, min
// and max 0 or less, angles -1 and outvol -1 leave a value unchanged.
bool BASS_ChannelSet3DAttributes(uint32_t handle, int mode, float min, float max, int iangle,
                                 int oangle, int outvol);
bool BASS_ChannelGet3DAttributes(uint32_t handle, uint32_t* mode, float* min, float* max,
                                 uint32_t* iangle, uint32_t* oangle, uint32_t* outvol);
bool BASS_ChannelSet3DPosition(uint32_t handle, const BASS_3DVECTOR* pos,
                               const BASS_3DVECTOR* orient, const BASS_3DVECTOR* vel);
bool BASS_ChannelGet3DPosition(uint32_t handle, BASS_3DVECTOR* pos, BASS_3DVECTOR* orient,
                               BASS_3DVECTOR* vel);
// Channel effects (chorus, echo, reverb, ...) are not available: 0 with BASS_ERROR_NOFX.
HFX BASS_ChannelSetFX(uint32_t handle, uint32_t type);
float BASS_ChannelBytes2Seconds(uint32_t handle, uint64_t pos);
uint64_t BASS_ChannelSeconds2Bytes(uint32_t handle, float pos);
// The play position in bytes (-1 as unsigned on failure).
uint64_t BASS_ChannelGetPosition(uint32_t handle);
// A byte position (a module also takes BASS_MUSIC_ORDER_POSITION values). User streams cannot
// seek (BASS_ERROR_NOTFILE); a position past the end fails with BASS_ERROR_POSITION.
bool BASS_ChannelSetPosition(uint32_t handle, uint64_t pos);
// The most recent output of the channel (before its volume and panning): a BASS_DATA_FFT* value
// gives spectrum magnitudes; any other length gives that many bytes of 16-bit stereo samples
// (floats with BASS_DATA_FLOAT). Returns the number of bytes written (-1 as unsigned on failure).
uint32_t BASS_ChannelGetData(uint32_t handle, void* buffer, uint32_t length);

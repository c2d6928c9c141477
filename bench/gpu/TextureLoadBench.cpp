// The largest picture the engine takes, an 8192 x 8192 PNG written into a fresh temporary folder,
// loaded as an image resource loads it (TextureManager::LoadTexture with one level, the pixel
// size from the file, and the first draw that uploads it to llvmpipe), beside DevIL's own load of
// the same file and its conversion to 32-bit BGRA. Each figure also gives the growth of the
// process's peak resident memory over the run, in MB (the 32-bit picture itself is 256 MB); on
// llvmpipe that includes the texture's storage on the "GPU", which lives in the process and is
// allocated when the texture is created. Untimed loads of each warm the caches and the decoder
// first, and while these two rows run the heap keeps every freed block for the next load (with
// the player's settings a block above 32 MB goes back to the system when it is freed, so that
// every load would touch its 256 MB afresh, a cold figure): their "pages" counter, the pages a
// load touches first, says that they are steady. The cold rows time the first load in a fresh
// process instead (bench/ColdRun.h), with the pages that load touched first and the process's
// peak memory.
#include "bench/ColdRun.h"
#include "core/device/RenderDevice.h"
#include "core/device/TextureManager.h"
#include "platform/gpu/D3dxTexture.h"
#include "platform/os/OsProcess.h"

#include <IL/il.h>
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace Kestrivane;

constexpr unsigned Size = 8192;

// The process's resident memory in kB ("VmRSS" or "VmHWM" of /proc/self/status).
long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key) + 1);
    return -1;
}

// Starts a new peak: the kernel resets VmHWM to the current resident size.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// While it lives, a freed block of any size stays in the heap for the next allocation; then the
// player's settings again, and the kept blocks go back.
class KeptHeap {
public:
    KeptHeap()
    {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
    }
    ~KeptHeap()
    {
        mallopt(M_MMAP_MAX, 65536);
        Platform::OsKeepFreedMemory();
        malloc_trim(0);
    }
    KeptHeap(const KeptHeap&) = delete;
    KeptHeap& operator=(const KeptHeap&) = delete;
};

// The iterations of a steady row: each is a load of the whole picture.
constexpr int SteadyLoads = 5;

// Untimed loads until one touches next to no new pages (the heap has found room for every block
// of a load), at most four. False when a load fails.
template <class Load>
bool WarmUp(Load load)
{
    constexpr long SettledPages = 1000; // of the picture's 65,536
    for (int i = 0; i < 4; ++i) {
        const long faults = Bench::MinorFaults();
        if (!load())
            return false;
        if (Bench::MinorFaults() - faults < SettledPages)
            break;
    }
    return true;
}

class Picture {
public:
    Picture()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrivane-texbench-XXXXXX").string();
        mFolder = mkdtemp(pattern.data());
        mPath = mFolder + "/large.png";
        // A picture that compresses as photographs do not, but not as noise either: bands,
        // diagonals and a little per-pixel grain.
        std::vector<unsigned char> rgb(size_t(Size) * Size * 3);
        uint32_t seed = 12345;
        for (unsigned y = 0; y < Size; ++y)
            for (unsigned x = 0; x < Size; ++x) {
                seed = seed * 1664525u + 1013904223u;
                unsigned char* p = &rgb[(size_t(y) * Size + x) * 3];
                p[0] = (unsigned char)((x >> 5) + (seed >> 29));
                p[1] = (unsigned char)(((x + y) >> 4) ^ (y >> 6));
                p[2] = (unsigned char)((y >> 5) + ((seed >> 26) & 3));
            }
        ilInit();
        ILuint image = 0;
        ilGenImages(1, &image);
        ilBindImage(image);
        ilTexImage(Size, Size, 1, 3, IL_RGB, IL_UNSIGNED_BYTE, rgb.data());
        ilEnable(IL_FILE_OVERWRITE);
        mOk = ilSave(IL_PNG, mPath.c_str()) == IL_TRUE;
        ilDeleteImages(1, &image);
    }
    ~Picture() { std::filesystem::remove_all(mFolder); }
    bool Ok() const { return mOk; }
    const std::string& Path() const { return mPath; }

private:
    std::string mFolder, mPath;
    bool mOk = false;
};

Picture& ThePicture()
{
    static Picture picture;
    return picture;
}

// Draws one small quad with the texture, so the device uploads it.
void Upload(IDirect3DDevice9* device, IDirect3DTexture9* texture)
{
    struct Vertex {
        float x, y, z, rhw, u, v;
    };
    const Vertex quad[4] = {{0, 0, 0, 1, 0, 0}, {8, 0, 0, 1, 1, 0}, {8, 8, 0, 1, 1, 1}, {0, 8, 0, 1, 0, 1}};
    device->BeginScene();
    device->SetTexture(0, texture);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(Vertex));
    device->SetTexture(0, nullptr);
    device->EndScene();
}

bool LoadThroughTheManager(IDirect3DDevice9* device, const char* path = ThePicture().Path().c_str())
{
    IDirect3DTexture9* texture = Core::TextureManager::LoadTexture(path, nullptr, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                                                                   D3DX_DEFAULT, 1, D3DX_DEFAULT, 0);
    unsigned width = 0, height = 0;
    const bool sized = Core::TextureManager::ReadImageSize(path, &width, &height) && width == Size && height == Size;
    if (texture == nullptr)
        return false;
    Upload(device, texture);
    texture->Release();
    Core::TextureManager::ReleaseAllTextures();
    return sized;
}

void BM_TextureManagerLoad(benchmark::State& state)
{
    if (!ThePicture().Ok()) {
        state.SkipWithError("the picture could not be written");
        return;
    }
    Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    Core::RenderDevice renderDevice;
    Core::RenderMode mode;
    mode.Width = 64;
    mode.Height = 64;
    if (!renderDevice.Open(mode, "Texture load bench", nullptr)) {
        state.SkipWithError("no render device");
        return;
    }
    IDirect3DDevice9* device = renderDevice.GetDirect3DDevice();
    const KeptHeap heap;
    if (!WarmUp([device] { return LoadThroughTheManager(device); })) {
        state.SkipWithError("the texture did not load");
        return;
    }
    const long before = StatusKb("VmRSS:");
    ResetPeak();
    const long faults = Bench::MinorFaults();
    for (auto _ : state)
        if (!LoadThroughTheManager(device)) {
            state.SkipWithError("the texture did not load");
            return;
        }
    state.counters["pages"] = double(Bench::MinorFaults() - faults) / double(state.iterations());
    state.counters["peak_growth_MB"] = double(StatusKb("VmHWM:") - before) / 1024.0;
}

bool LoadThroughDevil(std::vector<unsigned char>& bgra, const std::string& path = ThePicture().Path())
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ilInit();
    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    bool ok = ilLoadL(IL_PNG, bytes.data(), ILuint(bytes.size())) == IL_TRUE;
    if (ok) {
        const unsigned width = unsigned(ilGetInteger(IL_IMAGE_WIDTH)), height = unsigned(ilGetInteger(IL_IMAGE_HEIGHT));
        bgra.resize(size_t(width) * height * 4);
        ok = width == Size && height == Size &&
             ilCopyPixels(0, 0, 0, width, height, 1, IL_BGRA, IL_UNSIGNED_BYTE, bgra.data()) != 0;
    }
    ilDeleteImages(1, &image);
    return ok;
}

void BM_DevilLoadAndConvert(benchmark::State& state)
{
    if (!ThePicture().Ok()) {
        state.SkipWithError("the picture could not be written");
        return;
    }
    const KeptHeap heap;
    if (!WarmUp([] {
            std::vector<unsigned char> bgra;
            return LoadThroughDevil(bgra);
        })) {
        state.SkipWithError("DevIL did not load the picture");
        return;
    }
    const long before = StatusKb("VmRSS:");
    ResetPeak();
    const long faults = Bench::MinorFaults();
    for (auto _ : state) {
        std::vector<unsigned char> bgra;
        if (!LoadThroughDevil(bgra)) {
            state.SkipWithError("DevIL did not load the picture");
            return;
        }
        benchmark::DoNotOptimize(bgra.data());
    }
    state.counters["pages"] = double(Bench::MinorFaults() - faults) / double(state.iterations());
    state.counters["peak_growth_MB"] = double(StatusKb("VmHWM:") - before) / 1024.0;
}

BENCHMARK(BM_DevilLoadAndConvert)->Unit(benchmark::kMillisecond)->Iterations(SteadyLoads);
BENCHMARK(BM_TextureManagerLoad)->Unit(benchmark::kMillisecond)->Iterations(SteadyLoads);

// The child sides: the picture's path as the argument; the device is opened untimed.
const Bench::ColdCase ManagerCold("texture-manager", [](const Bench::ColdArgs& args, Bench::ColdTimer& timer) {
    if (args.empty())
        return false;
    Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    Core::RenderDevice renderDevice;
    Core::RenderMode mode;
    mode.Width = 64;
    mode.Height = 64;
    if (!renderDevice.Open(mode, "Texture load bench", nullptr))
        return false;
    timer.Start();
    const bool ok = LoadThroughTheManager(renderDevice.GetDirect3DDevice(), args[0].c_str());
    timer.Stop();
    renderDevice.Close();
    return ok;
});

const Bench::ColdCase DevilCold("devil", [](const Bench::ColdArgs& args, Bench::ColdTimer& timer) {
    if (args.empty())
        return false;
    std::vector<unsigned char> bgra;
    timer.Start();
    const bool ok = LoadThroughDevil(bgra, args[0]);
    timer.Stop();
    return ok;
});

void BM_TextureManagerLoadCold(benchmark::State& state)
{
    if (!ThePicture().Ok()) {
        state.SkipWithError("the picture could not be written");
        return;
    }
    Bench::RunColdRow(state, "texture-manager", {ThePicture().Path()});
}

void BM_DevilLoadAndConvertCold(benchmark::State& state)
{
    if (!ThePicture().Ok()) {
        state.SkipWithError("the picture could not be written");
        return;
    }
    Bench::RunColdRow(state, "devil", {ThePicture().Path()});
}

BENCHMARK(BM_DevilLoadAndConvertCold)->Apply(Bench::ColdRowSettings);
BENCHMARK(BM_TextureManagerLoadCold)->Apply(Bench::ColdRowSettings);

} // namespace

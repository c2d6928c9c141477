// The demo show on the recording device: every program its frames need is made while it loads
// (effect passes when the effects are created, fixed-function programs when the device is
// created), so that no effect's first frame stalls on a compilation. The recording device
// counts the programs the OpenGL device would make for the same calls.
#include "tests/plugins/brel/DemoPlayback.h"
#include "tests/plugins/brel/BrelTestSupport.h"

#include "platform/gpu/RecordingDevice.h"

#include <set>
#include <sstream>
#include <string>

namespace Kestrivane::BrelFx::Test {
namespace {

// A draw state's text with each texture ("x<stage>=type,format,width,height,depth,levels") as
// its type, its format, a power-of-two flag for each side and a flag for lower levels.
std::string TextureSizesAside(const std::string& state)
{
    std::istringstream tokens(state);
    std::string token, result;
    while (tokens >> token) {
        const size_t equals = token.find('=');
        if (token[0] == 'x' && equals != std::string::npos) {
            unsigned long field[6] = {};
            std::istringstream values(token.substr(equals + 1));
            char comma = 0;
            values >> field[0];
            for (int i = 1; i < 6; ++i)
                values >> comma >> field[i];
            auto powerOfTwo = [](unsigned long v) { return v != 0 && (v & (v - 1)) == 0 ? "p" : "n"; };
            token = token.substr(0, equals + 1) + std::to_string(field[0]) + "," + std::to_string(field[1]) + "," +
                    powerOfTwo(field[2]) + powerOfTwo(field[3]) + powerOfTwo(field[4]) + (field[5] > 1 ? "m" : "1");
        }
        result += (result.empty() ? "" : " ") + token;
    }
    return result;
}

TEST(DemoShowPrograms, NoFrameOfTheShowMakesAProgramOrDrawsAStateTheWarmUpDoesNotReplay)
{
    Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_Null);
    DemoPlayback playback;
    ASSERT_TRUE(playback.Start(DemoPlayback::Width, DemoPlayback::Height));
    IDirect3DDevice9* device = playback.GetApplication()->GetDirect3DDevice();
    auto* recording = Platform::RecordingDevice::From(device);
    ASSERT_NE(recording, nullptr);
    const size_t loaded = recording->ProgramsMade().size();
    // The loading screen drew and the scenes' effects were created: programs exist already.
    EXPECT_GT(Platform::GpuGetCounters(device).ProgramsBuilt, 0u);
    EXPECT_EQ(Platform::GpuGetCounters(device).ProgramsBuilt, loaded);

    // Every frame of the show, so every effect's first frame, with the programs each one made.
    std::string made;
    size_t before = loaded;
    while (playback.GetTime() < 56.5f) {
        playback.PlayTo(playback.GetTime() + DemoPlayback::Step);
        const auto& programs = recording->ProgramsMade();
        for (; before < programs.size(); ++before)
            made += "at " + std::to_string(playback.GetTime()) + " s: " + programs[before] + "\n";
    }
    EXPECT_TRUE(made.empty()) << made;
    EXPECT_EQ(Platform::GpuGetCounters(device).ProgramsBuilt, recording->ProgramsMade().size());
    // Every draw state of the show is a row that the warm-up replays while the show loads. The
    // rows were found with small images: a texture counts by its type, its format, whether each
    // side is a power of two and whether it has lower levels, which is what the driver's
    // compiled code depends on, not by its size.
    std::set<std::string> replayed;
    for (const Platform::EngineDrawState& row : Platform::EngineDrawStates())
        replayed.insert(TextureSizesAside(row.State));
    std::string missing;
    for (const std::string& state : recording->DrawStates())
        if (replayed.count(TextureSizesAside(state)) == 0)
            missing += state + "\n";
    EXPECT_FALSE(recording->DrawStates().empty());
    EXPECT_TRUE(missing.empty()) << missing;
    Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
}

} // namespace
} // namespace Kestrivane::BrelFx::Test

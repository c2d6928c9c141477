// Fuzz target: any input is loaded as a PSID tune, its first song started with the SID sound's
// stereo set-up and one second rendered.
#include "core/music/SidPlayer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace Kestrivane::Core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SidPlayer* player = SidPlayer::Create();
    static std::vector<int16_t> buffer(44100 * 2);
    if (!player || size > 0x20000)
        return 0;
    if (SidPlayer::Load(player, data, uint32_t(size)) != PsidLoad_Ok)
        return 0;
    // Shorter budgets than a real player's keep runaway tunes from slowing the search.
    player->initBudget = 2000000;
    player->playBudget = Cpu6502PlayBudget;
    SidPlayer::StartSong(player, 0);
    SidPlayer::EnableStereo(player);
    SidPlayer::Render(player, buffer.data(), 44100);
    SidPlayer::Seek(player, 0);
    return 0;
}

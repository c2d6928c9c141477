// Writes the project's small PSID tunes into a folder: psidfixtures FOLDER.
#include "tools/psidfixtures/PsidFixtures.h"
#include "tools/FolderToolUsage.h"

#include <cstdio>
#include <string>

using namespace Kestrivane::PsidFixtures;

// Returns true only when every byte was written and fclose succeeded; fclose runs even after a
// short write, so an opened file is always closed.
static bool WriteFile(const std::string& path, const std::vector<uint8_t>& data)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    return std::fclose(file) == 0 && ok;
}

int main(int argc, char** argv)
{
    const int usage = Kestrivane::Tools::CheckFolderToolUsage(argc, argv, 1, 1,
        "usage: psidfixtures FOLDER\n"
        "Writes the small PSID tunes (.sid files) into FOLDER.\n");
    if (usage >= 0)
        return usage;
    std::string folder = argv[1];
    struct Named {
        const char* name;
        PsidFixture fixture;
    };
    // The same sawtooth note as note_saw_a4.sid, but speed bit 0 times song 1 by the CIA timer,
    // and init stores $00 and $20 into $DC04/$DC05, so the timer value is $2000.
    PsidFixture cia = NoteFixture(440.0, 0x20, 0x00, 0xF0, 100);
    cia.speed = 1;
    cia.initStores = {{0xDC04, 0x00}, {0xDC05, 0x20}};
    // The header holds play address 0 and load address 0; the load address is in the data's first
    // two bytes, and init stores the play address at $0314/$0315.
    PsidFixture irq = NoteFixture(330.0, 0x10, 0x22, 0x88, 40);
    irq.playViaIrqVector = true;
    irq.loadAddressInData = true;
    Named tunes[] = {
        {"note_saw_a4.sid", NoteFixture(440.0, 0x20, 0x00, 0xF0, 100)},
        {"note_pulse_release.sid", NoteFixture(261.6, 0x40, 0x11, 0xA8, 25)},
        {"note_cia.sid", cia},
        {"note_irq_vector.sid", irq},
        {"song.sid", SongFixture()},
    };
    // Stops at the first file that cannot be written and exits with 1; files already written stay
    // in the folder.
    for (const Named& tune : tunes) {
        std::string path = folder + "/" + tune.name;
        if (!WriteFile(path, Build(tune.fixture))) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

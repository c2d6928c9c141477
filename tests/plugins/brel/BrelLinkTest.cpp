// How other plug-in libraries link Brel.fx: its SONAME is its file name, and the scene resource's
// GetScene and the other resource-data classes are exported symbols that the loader resolves.
#include "platform/os/OsLibrary.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Kestrivane::BrelFx::Test {
namespace {

const char* const BrelPath = KESTRIVANE_OUTPUT_DIR "/Brel.fx";

// The DT_SONAME text of a 64-bit little-endian shared object, or "" when it has none (or the
// file is not such an object).
std::string ReadSoname(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
    if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
        file[EI_CLASS] != ELFCLASS64)
        return "";
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    if (header.e_shoff == 0 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shoff + size_t(header.e_shnum) * sizeof(Elf64_Shdr) > file.size())
        return "";
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        if (section.sh_offset + section.sh_size > file.size() || strings.sh_offset + strings.sh_size > file.size())
            return "";
        for (size_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, file.data() + section.sh_offset + at, sizeof entry);
            if (entry.d_tag == DT_SONAME && entry.d_un.d_val < strings.sh_size)
                return std::string(file.data() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return "";
}

TEST(BrelLink, SonameIsTheFileName)
{
    EXPECT_EQ(ReadSoname(BrelPath), "Brel.fx");
}

TEST(BrelLink, SceneResourceIsExported)
{
    Platform::OsLibraryHandle brel = Platform::OsLoadLibrary(BrelPath);
    ASSERT_NE(brel, nullptr) << Platform::OsGetLibraryError();
    // SceneResource::GetScene() const, the call other libraries make, the data classes'
    // destructors and the screen resource.
    for (const char* symbol : {"_ZNK10Kestrivane6BrelFx13SceneResource8GetSceneEv",
                               "_ZN10Kestrivane6BrelFx13SceneResourceD1Ev",
                               "_ZN10Kestrivane6BrelFx14SkyBoxResourceD1Ev",
                               "_ZN10Kestrivane6BrelFx15SkyDomeResourceD1Ev",
                               "_ZN10Kestrivane6BrelFx13ImageResourceD1Ev",
                               "_ZN10Kestrivane6BrelFx13SoundResourceD1Ev",
                               "_ZN10Kestrivane6BrelFx12CreateScreen6ImportEv"})
        EXPECT_NE(Platform::OsGetLibraryFunction(brel, symbol), nullptr) << symbol;
    Platform::OsFreeLibrary(brel);
}

} // namespace
} // namespace Kestrivane::BrelFx::Test

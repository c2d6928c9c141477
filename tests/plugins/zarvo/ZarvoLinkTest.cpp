// How Zarvo.fx meets Brel.fx: the dynamic sections of both files (Brel's SONAME, Zarvo's need of
// "Brel.fx" by that name and its run path $ORIGIN, the exports), one Brel in a process whichever
// library loads first, from a copy of the output folder elsewhere; and the player with Zarvo as
// main library: with its loading image, without it (start-up fails), and without Brel.fx (Zarvo
// is left out, the show plays without a main library).
#include "tests/core/base/TempFolder.h"
#include "tests/core/device/DeviceTestSupport.h"
#include "tests/player/ProcessRunner.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Kestrivane::ZarvoFx::Test {
namespace {

namespace fs = std::filesystem;
using Core::Test::WriteImage;

// The system keeps the low 8 bits of the player's failure code 666.
constexpr int FailureExit = 666 & 0xFF;

// [SECTION] Dynamic sections ---------------------------------------------------------------------

// What the dynamic section and the dynamic symbol table of a 64-bit ELF file say.
struct DynamicInfo {
    bool valid = false;
    std::string soname;
    std::vector<std::string> needed;
    std::vector<std::string> runpath; // DT_RUNPATH entries
    std::vector<std::string> rpath;   // DT_RPATH entries (the old kind)
    std::set<std::string> exportedFunctions; // defined, global, default visibility
    std::set<std::string> exportedObjects;
    std::set<std::string> imported;          // undefined
};

template <class T>
bool ReadAt(const std::string& bytes, uint64_t offset, T& out)
{
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        return false;
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return true;
}

std::string StringAt(const std::string& bytes, const Elf64_Shdr& table, uint64_t offset)
{
    if (offset >= table.sh_size || table.sh_offset + table.sh_size > bytes.size())
        return {};
    const char* start = bytes.data() + table.sh_offset + offset;
    return std::string(start, strnlen(start, table.sh_size - offset));
}

DynamicInfo ReadDynamic(const std::string& path)
{
    DynamicInfo info;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    Elf64_Ehdr header;
    if (!ReadAt(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr))
        return info;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (unsigned i = 0; i < header.e_shnum; ++i)
        if (!ReadAt(bytes, header.e_shoff + uint64_t(i) * sizeof(Elf64_Shdr), sections[i]))
            return info;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        if (section.sh_type == SHT_DYNAMIC) {
            for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
                Elf64_Dyn entry;
                if (!ReadAt(bytes, section.sh_offset + at, entry) || entry.d_tag == DT_NULL)
                    break;
                const std::string text = StringAt(bytes, strings, entry.d_un.d_val);
                if (entry.d_tag == DT_SONAME)
                    info.soname = text;
                else if (entry.d_tag == DT_NEEDED)
                    info.needed.push_back(text);
                else if (entry.d_tag == DT_RUNPATH || entry.d_tag == DT_RPATH) {
                    std::stringstream parts(text);
                    for (std::string entryPath; std::getline(parts, entryPath, ':');)
                        (entry.d_tag == DT_RUNPATH ? info.runpath : info.rpath).push_back(entryPath);
                }
            }
            info.valid = true;
        } else if (section.sh_type == SHT_DYNSYM) {
            for (uint64_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
                Elf64_Sym symbol;
                if (!ReadAt(bytes, section.sh_offset + at, symbol))
                    break;
                const std::string name = StringAt(bytes, strings, symbol.st_name);
                if (symbol.st_shndx == SHN_UNDEF) {
                    info.imported.insert(name);
                    continue;
                }
                const int binding = ELF64_ST_BIND(symbol.st_info), type = ELF64_ST_TYPE(symbol.st_info);
                if ((binding != STB_GLOBAL && binding != STB_WEAK) || ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT)
                    continue;
                if (type == STT_FUNC)
                    info.exportedFunctions.insert(name);
                else if (type == STT_OBJECT)
                    info.exportedObjects.insert(name);
            }
        }
    }
    return info;
}

// SceneResource::GetScene() const, as the C++ ABI names it.
constexpr const char* GetSceneSymbol = "_ZNK10Kestrivane6BrelFx13SceneResource8GetSceneEv";

TEST(ZarvoLink, DynamicSectionsNameBrelBySonameAndFindItBesideZarvo)
{
    const DynamicInfo brel = ReadDynamic(KESTRIVANE_OUTPUT_DIR "/Brel.fx");
    ASSERT_TRUE(brel.valid);
    EXPECT_EQ(brel.soname, "Brel.fx");
    EXPECT_TRUE(brel.exportedFunctions.count(GetSceneSymbol));

    const DynamicInfo zarvo = ReadDynamic(KESTRIVANE_OUTPUT_DIR "/Zarvo.fx");
    ASSERT_TRUE(zarvo.valid);
    // Brel by its SONAME, not by a path of the build.
    EXPECT_NE(std::find(zarvo.needed.begin(), zarvo.needed.end(), "Brel.fx"), zarvo.needed.end());
    for (const std::string& needed : zarvo.needed)
        EXPECT_EQ(needed.find('/'), std::string::npos) << needed;
    // Found beside Zarvo, wherever the folder lies: the run path is $ORIGIN and nothing else,
    // and no old-style RPATH (which would outrank LD_LIBRARY_PATH).
    EXPECT_EQ(zarvo.runpath, std::vector<std::string>{"$ORIGIN"});
    EXPECT_TRUE(zarvo.rpath.empty());
    for (const char* entry : {"GetDesc", "PluginAction", "OnStartup", "OnProgress", "OnProgressDone"})
        EXPECT_TRUE(zarvo.exportedFunctions.count(entry)) << entry;
    // The one call from Zarvo into Brel.
    EXPECT_TRUE(zarvo.imported.count(GetSceneSymbol));
}

// [SECTION] A copy of the output folder -----------------------------------------------------------

// The show's folder (programs, libraries, plug-in libraries) copied under a fresh temporary
// folder, with the load probe and the player's test library beside them.
class ZarvoFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(mFolder.Path("show"));
        for (const auto& entry : fs::directory_iterator(KESTRIVANE_OUTPUT_DIR)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && (name == "Client" || entry.path().extension() == ".so" ||
                                            entry.path().extension() == ".fx"))
                fs::copy_file(entry.path(), Show(name));
        }
        fs::copy_file(fs::path(KESTRIVANE_TEST_OUTPUT_DIR) / "ZarvoLinkProbe", Show("ZarvoLinkProbe"));
        fs::copy_file(fs::path(KESTRIVANE_TEST_OUTPUT_DIR) / "testplugins-player" / "Recorder.fx", Show("Recorder.fx"));
        mShow = fs::canonical(mFolder.Path("show")).string();
    }

    std::string Show(const std::string& name) const { return mFolder.Path("show/" + name); }

    ProcessResult Run(const std::vector<std::string>& arguments) const
    {
        return RunProcess(arguments, Show(""),
                          {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "DISPLAY=", "WAYLAND_DISPLAY=",
                           "LD_LIBRARY_PATH=", "ASAN_OPTIONS=detect_leaks=0"},
                          60);
    }

    static std::vector<std::string> Lines(const std::string& output, const std::string& prefix)
    {
        std::vector<std::string> lines;
        std::stringstream in(output);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line.substr(prefix.size()));
        return lines;
    }

    TempFolder mFolder;
    std::string mShow;
};

TEST_F(ZarvoFolder, OneBrelWhicheverLibraryLoadsFirst)
{
    for (const std::vector<std::string>& order : {std::vector<std::string>{"Brel.fx", "Zarvo.fx"},
                                                  std::vector<std::string>{"Zarvo.fx", "Brel.fx"}}) {
        SCOPED_TRACE(order[0] + " first");
        std::vector<std::string> command{Show("ZarvoLinkProbe")};
        command.insert(command.end(), order.begin(), order.end());
        const ProcessResult result = Run(command);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // Each file mapped once, and both from the copy.
        const std::vector<std::string> mapped = Lines(result.output, "mapped ");
        ASSERT_EQ(mapped.size(), 2u) << result.output;
        EXPECT_EQ(mapped[0].rfind(mShow + "/Brel.fx ", 0), 0u) << mapped[0];
        EXPECT_EQ(mapped[1].rfind(mShow + "/Zarvo.fx ", 0), 0u) << mapped[1];
        // Brel's plug-ins offered once, Zarvo's once, in load order; both libraries make theirs.
        const std::vector<std::string> ids = Lines(result.output, "id ");
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "brel.clearscreen"), 1);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "zarvo.scene"), 1);
        ASSERT_FALSE(ids.empty());
        EXPECT_EQ(ids.front(), order[0] == "Brel.fx" ? "brel.clearscreen" : "zarvo.distobj");
        EXPECT_EQ(Lines(result.output, "made "), (std::vector<std::string>{"brel.clearscreen", "zarvo.scene"}));
    }
}

// A show naming Zarvo as its main library; the recorder's effect tells that frames were drawn.
const char* const MainLibraryScript = R"(<KestrivaneDoc>
  <Settings>
    <Property name="UseSetupDialog" value="0"/>
    <Property name="usesound" value="0"/>
    <Property name="Resolution" value="64,48"/>
    <Property name="EndTime" value="0.3"/>
    <Property name="mainfactory" value="zarvo.fx"/>
  </Settings>
  <Layers>
    <Layer name="only" start="0" end="10">
      <Effect pluginid="brel.clearscreen" start="0" end="10">
        <Property name="color" value="0,0,1,1"/>
      </Effect>
      <Effect pluginid="recorder.read" start="0" end="10">
        <Property name="File" value="show.script"/>
      </Effect>
    </Layer>
  </Layers>
</KestrivaneDoc>
)";

TEST_F(ZarvoFolder, TheLoadingImageLetsTheShowStart)
{
    mFolder.Write("show/show.script", MainLibraryScript);
    // Found ignoring case, as every file the show opens.
    fs::create_directories(Show("Data/Credits"));
    ASSERT_TRUE(WriteImage(Show("Data/Credits/loading.png"), 4, 4, std::vector<unsigned char>(64, 200), IL_PNG));
    const ProcessResult result = Run({Show("Client"), "show.script"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Loading fx library 'Brel.fx'"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Loading fx library 'Zarvo.fx'"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Unable to find the main fx library"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("recorder: first frame"), std::string::npos) << result.output;
}

TEST_F(ZarvoFolder, WithoutTheLoadingImageStartUpFails)
{
    mFolder.Write("show/show.script", MainLibraryScript);
    const ProcessResult result = Run({Show("Client"), "show.script"});
    EXPECT_EQ(result.exitCode, FailureExit) << result.output;
    EXPECT_NE(result.output.find("Unable to load texture 'data/credits/loading.png'"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("recorder: first frame"), std::string::npos) << result.output;
}

TEST_F(ZarvoFolder, WithoutBrelZarvoIsLeftOutAndTheShowPlaysWithoutAMainLibrary)
{
    mFolder.Write("show/show.script", MainLibraryScript);
    ASSERT_TRUE(fs::remove(Show("Brel.fx")));
    const ProcessResult result = Run({Show("Client"), "show.script"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The loader's own message names the missing library.
    const size_t leftOut = result.output.find("Unable to load fx library 'Zarvo.fx': ");
    ASSERT_NE(leftOut, std::string::npos) << result.output;
    const std::string line = result.output.substr(leftOut, result.output.find('\n', leftOut) - leftOut);
    EXPECT_NE(line.find("Brel.fx"), std::string::npos) << line;
    EXPECT_NE(result.output.find("Unable to find the main fx library 'zarvo.fx'; going on without one"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("recorder: first frame"), std::string::npos) << result.output;
}

} // namespace
} // namespace Kestrivane::ZarvoFx::Test

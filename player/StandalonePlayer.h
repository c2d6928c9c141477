// Stand-alone players: a copy of the player followed by the compressed script, an optional RAR
// archive of the show's media and a 28-byte trailer that says where they are.
//
//   offset          size                 content
//   0               player size          byte copy of the player that compiled it
//   scriptOffset    12 + packed size     compressed block: the script's bytes and one NUL
//   archiveOffset   archiveSize          the RAR archive, unchanged (only when one was given)
//   file size - 28  28                   PlayerTrailer
#pragma once

#include "core/base/String.h"

#include <cstdint>
#include <string>

namespace Kestrivane::Core {
class XmlDocument;
}

namespace Kestrivane::Client {

// All fields unsigned 32-bit little-endian, then the 12 magic characters without a NUL.
struct PlayerTrailer {
    uint32_t scriptOffset = 0;  // where the compressed block starts
    uint32_t scriptSize = 0;    // the script's size + 1 (unpacked length, NUL included)
    uint32_t archiveOffset = 0; // where the archive starts; 0 without one
    uint32_t archiveSize = 0;   // its length; 0 without one
};

constexpr unsigned PlayerTrailerSize = 28;
constexpr char PlayerTrailerMagic[] = "MOXALDRIN100"; // 12 characters, stored without the NUL
// Largest script a player carries, packed or unpacked: far above any real show's script.
constexpr uint32_t MaxEmbeddedScriptSize = 64u * 1024 * 1024;

// What a compile is asked to do. An empty archive means none.
struct CompileRequest {
    Core::String target;
    Core::String script;
    Core::String archive;
};

// True when the file's last 28 bytes are a trailer with the magic; trailer receives it.
bool ReadTrailer(const char* path, PlayerTrailer& trailer);

// True when bytes follow the program in the file at path (a stand-alone player's data), whether
// or not a trailer ends them.
bool HasDataBehindImage(const char* path);

// True when the script block's header lies inside a file of fileSize bytes, before the trailer.
// Nothing else of the trailer is read to load the script: the script size is not needed (the
// block's header gives both sizes), and the archive fields are checked where the archive opens.
bool CheckTrailer(const PlayerTrailer& trailer, uint32_t fileSize);

// Why the archive that the trailer names cannot be read from a file of fileSize bytes, in words
// for the log: empty when it ends before the trailer.
std::string ArchiveRangeProblem(const PlayerTrailer& trailer, uint32_t fileSize);

// Reads, unpacks and parses the appended script. False (with a log line) when the file is not a
// stand-alone player, its trailer or block header is damaged, or the block does not unpack.
bool LoadEmbeddedScript(const char* path, Core::XmlDocument& document, PlayerTrailer& trailer);

// Writes a stand-alone player: playerPath, then the script's block, then the archive, then the
// trailer. The new file is written beside the target under a temporary name and renamed into
// place once complete, so an existing target is replaced only by a whole player. Refuses a
// target that is one of its own inputs. False, with a log line, on any failure, and when the
// player is asked to quit (Ctrl+C, SIGTERM) before the copies are done: the temporary file is
// then removed.
bool CompilePlayerTo(const char* playerPath, const CompileRequest& request);

} // namespace Kestrivane::Client

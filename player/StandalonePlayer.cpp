#include "player/StandalonePlayer.h"

#include "core/base/Compression.h"
#include "core/base/File.h"
#include "core/base/Log.h"
#include "core/base/Stream.h"
#include "core/base/XmlDocument.h"
#include "platform/os/OsFile.h"
#include "platform/os/OsProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace Kestrivane::Client {

using Core::File;
using Core::Log;
using Core::StreamOrigin_Begin;
using Core::StreamOrigin_End;

namespace {

uint32_t Le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutLe32(unsigned char* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Reads exactly count bytes at offset; false on a short read.
bool ReadAt(File& file, uint32_t offset, void* buffer, uint32_t count)
{
    return file.SetPosition(offset, StreamOrigin_Begin) == offset && file.Read(buffer, count) == count;
}

// Copies the whole of source into target in chunks; false on any short read or write, and when
// the player is asked to quit (checked before every chunk).
bool CopyAll(File& source, File& target)
{
    std::vector<char> chunk(1 << 16);
    uint32_t left = source.GetSize();
    source.SetPosition(0, StreamOrigin_Begin);
    while (left > 0) {
        if (Platform::OsQuitRequested())
            return false;
        const uint32_t n = left < chunk.size() ? left : static_cast<uint32_t>(chunk.size());
        if (source.Read(chunk.data(), n) != n || target.Write(chunk.data(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

bool WriteAll(File& target, const void* data, uint32_t size)
{
    return size == 0 || target.Write(const_cast<void*>(data), size) == size;
}

// The body of a compile into the open file out; the caller removes the file on failure.
bool WritePlayer(File& out, File& player, File& script, File* archive)
{
    unsigned char trailer[PlayerTrailerSize] = {};
    std::memcpy(trailer + 16, PlayerTrailerMagic, 12);

    if (!CopyAll(player, out)) {
        if (!Platform::OsQuitRequested())
            Log::Output("Unable to copy the player into the target\n");
        return false;
    }

    const uint32_t scriptSize = script.GetSize();
    if (scriptSize >= MaxEmbeddedScriptSize) {
        Log::Output("Script too large to embed: %u bytes\n", scriptSize);
        return false;
    }
    std::vector<char> text(static_cast<size_t>(scriptSize) + 1, '\0');
    if (script.Read(text.data(), scriptSize) != scriptSize) {
        Log::Output("Unable to read the script\n");
        return false;
    }
    Core::Stream* packed = nullptr;
    if (!Core::Compression::Compress(text.data(), scriptSize + 1, &packed)) {
        Log::Output("Unable to compress the script\n");
        return false;
    }
    std::unique_ptr<Core::Stream> block(packed);
    std::vector<char> blockBytes(block->GetSize());
    block->Read(blockBytes.data(), block->GetSize());
    PutLe32(trailer + 0, out.GetPosition());
    PutLe32(trailer + 4, scriptSize + 1);
    if (!WriteAll(out, blockBytes.data(), static_cast<uint32_t>(blockBytes.size()))) {
        Log::Output("Unable to write the script block\n");
        return false;
    }

    if (archive != nullptr) {
        PutLe32(trailer + 8, out.GetPosition());
        PutLe32(trailer + 12, archive->GetSize());
        if (!CopyAll(*archive, out)) {
            if (!Platform::OsQuitRequested())
                Log::Output("Unable to copy the data archive\n");
            return false;
        }
    }
    if (!WriteAll(out, trailer, PlayerTrailerSize)) {
        Log::Output("Unable to write the player trailer\n");
        return false;
    }
    return true;
}

} // namespace

bool ReadTrailer(const char* path, PlayerTrailer& trailer)
{
    File file;
    if (!file.Open(path, true) || file.GetSize() < PlayerTrailerSize)
        return false;
    unsigned char bytes[PlayerTrailerSize];
    if (!ReadAt(file, file.GetSize() - PlayerTrailerSize, bytes, PlayerTrailerSize))
        return false;
    if (std::memcmp(bytes + 16, PlayerTrailerMagic, 12) != 0)
        return false;
    trailer.scriptOffset = Le32(bytes);
    trailer.scriptSize = Le32(bytes + 4);
    trailer.archiveOffset = Le32(bytes + 8);
    trailer.archiveSize = Le32(bytes + 12);
    return true;
}

bool HasDataBehindImage(const char* path)
{
    const uint64_t image = Platform::OsGetExecutableImageSize(path);
    File file;
    return image != 0 && file.Open(path, true) && file.GetSize() > image;
}

bool CheckTrailer(const PlayerTrailer& trailer, uint32_t fileSize)
{
    if (fileSize < PlayerTrailerSize)
        return false;
    const uint64_t dataEnd = fileSize - PlayerTrailerSize;
    return uint64_t(trailer.scriptOffset) + Core::Compression::HeaderSize <= dataEnd;
}

std::string ArchiveRangeProblem(const PlayerTrailer& trailer, uint32_t fileSize)
{
    const uint64_t dataEnd = fileSize < PlayerTrailerSize ? 0 : fileSize - PlayerTrailerSize;
    const uint64_t archiveEnd = uint64_t(trailer.archiveOffset) + trailer.archiveSize;
    if (archiveEnd <= dataEnd)
        return {};
    char text[256];
    std::snprintf(text, sizeof text,
                  "damaged: the trailer places it at bytes %u to %llu, but the player's data ends at byte %llu",
                  trailer.archiveOffset, static_cast<unsigned long long>(archiveEnd), static_cast<unsigned long long>(dataEnd));
    return text;
}

bool LoadEmbeddedScript(const char* path, Core::XmlDocument& document, PlayerTrailer& trailer)
{
    if (!ReadTrailer(path, trailer))
        return false;
    File file;
    if (!file.Open(path, true))
        return false;
    const uint32_t fileSize = file.GetSize();
    if (!CheckTrailer(trailer, fileSize)) {
        Log::Output("Damaged player trailer: script at %u, file %u bytes\n", trailer.scriptOffset, fileSize);
        return false;
    }
    unsigned char header[Core::Compression::HeaderSize];
    if (!ReadAt(file, trailer.scriptOffset, header, sizeof header)) {
        Log::Output("Unable to read the embedded script header\n");
        return false;
    }
    // The block's own header gives its length; the archive fields are the caller's (a damaged
    // archive is reported as the archive, not as the script).
    const uint32_t blockEnd = fileSize - PlayerTrailerSize;
    const uint32_t packed = Le32(header + 4);
    if (packed > blockEnd - trailer.scriptOffset - sizeof header || packed > MaxEmbeddedScriptSize) {
        Log::Output("Damaged embedded script: packed size %u\n", packed);
        return false;
    }
    std::vector<unsigned char> block(sizeof header + packed);
    std::memcpy(block.data(), header, sizeof header);
    if (packed > 0 && file.Read(block.data() + sizeof header, packed) != packed) {
        Log::Output("Unable to read the embedded script\n");
        return false;
    }
    Core::Stream* unpacked = nullptr;
    if (!Core::Compression::Decompress(block.data(), static_cast<unsigned>(block.size()), &unpacked)) {
        Log::Output("Unable to unpack the embedded script\n");
        return false;
    }
    std::unique_ptr<Core::Stream> script(unpacked);
    std::vector<char> text(script->GetSize());
    script->Read(text.data(), script->GetSize());
    // The text carries its own NUL; ParseText stops at the length either way.
    const unsigned length = static_cast<unsigned>(strnlen(text.data(), text.size()));
    document.ParseText(text.data(), length);
    return true;
}

bool CompilePlayerTo(const char* playerPath, const CompileRequest& request)
{
    if (request.target.IsNull() || request.script.IsNull()) {
        Log::Output("Compile needs a target and a script\n");
        return false;
    }
    for (const Core::String* input : {&request.script, &request.archive}) {
        if (!input->IsNull() && Platform::OsSameFile(*input, request.target)) {
            Log::Output("Compile target %s is one of its own inputs\n", request.target.c_str());
            return false;
        }
    }
    if (Platform::OsSameFile(playerPath, request.target)) {
        Log::Output("Compile target %s is the running player\n", request.target.c_str());
        return false;
    }

    File archive;
    if (!request.archive.IsNull() && !archive.Open(request.archive, true)) {
        Log::Output("Unable to open data archive %s: %s\n", request.archive.c_str(), std::strerror(errno));
        return false;
    }
    File script, player;
    if (!script.Open(request.script, true)) {
        Log::Output("Unable to open script %s: %s\n", request.script.c_str(), std::strerror(errno));
        return false;
    }
    if (!player.Open(playerPath, true)) {
        Log::Output("Unable to open the player %s: %s\n", playerPath, std::strerror(errno));
        return false;
    }

    const Core::String temporary = request.target + ".partial";
    File out;
    if (!out.Create(temporary, true)) {
        Log::Output("Unable to create %s: %s\n", temporary.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = WritePlayer(out, player, script, request.archive.IsNull() ? nullptr : &archive);
    out.Close();
    // A quit asked for during the copies ends the compile here: no player, no partial file.
    if (Platform::OsQuitRequested()) {
        Platform::OsDeleteFile(temporary);
        Log::Output("Compile stopped: the player was asked to quit; %s removed\n", temporary.c_str());
        return false;
    }
    if (ok && !Platform::OsSetExecutable(temporary)) {
        Log::Output("Unable to make %s executable\n", temporary.c_str());
        ok = false;
    }
    if (ok && !Platform::OsRenameFile(temporary, request.target)) {
        Log::Output("Unable to move the new player to %s\n", request.target.c_str());
        ok = false;
    }
    if (!ok)
        Platform::OsDeleteFile(temporary);
    return ok;
}

} // namespace Kestrivane::Client

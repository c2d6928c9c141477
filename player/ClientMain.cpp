// The player's entry: finds the script (appended to the player, named on the command line, or
// chosen in a file dialog), starts the engine on it and plays the show; "-c" compiles a
// stand-alone player instead.
//
//   Client                    the appended script, else a file dialog
//   Client <script>           that script (further arguments are ignored)
//   Client -c                 the compile dialog
//   Client -c <script> <target> [<archive>]   compile without the dialog
//
// Paths on the command line mean what they mean to the shell: relative ones are taken from the
// folder the player was started in. A script path that exists only beside the player is still
// found there. Exit code 0 after a show that ran or a compile that succeeded, ExitFailure
// otherwise. The system keeps the low 8 bits of an exit code, so 666 arrives as 154.
#include "core/base/CommandLine.h"
#include "core/base/File.h"
#include "core/base/Log.h"
#include "core/base/Message.h"
#include "core/base/Rar.h"
#include "core/base/XmlDocument.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/os/OsFile.h"
#include "platform/os/OsProcess.h"
#include "player/ClientApplication.h"
#include "player/StandalonePlayer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifndef KESTRIVANE_DATA_ARCHIVE_PASSWORD
#error "KESTRIVANE_DATA_ARCHIVE_PASSWORD comes from the build (CMake cache variable)"
#endif

namespace {

using namespace Kestrivane;
using Core::Log;

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 666;

// The password of appended data archives, fixed when the player is built.
const char* const DataArchivePassword = KESTRIVANE_DATA_ARCHIVE_PASSWORD;

bool SelectScriptFile(Core::String& path)
{
    std::string chosen;
    switch (Platform::OsOpenFileDialog("Select Source Script", {{"Kestrivane Script (*.script)", "*.script"}, {"All files (*.*)", "*"}},
                                       true, chosen)) {
    case Platform::OsDialogResult_Accepted:
        path = chosen.c_str();
        return true;
    case Platform::OsDialogResult_NoDisplay:
        Log::Output("No display for the file dialog: name a script on the command line\n");
        return false;
    case Platform::OsDialogResult_Cancelled:
        break;
    }
    return false;
}

// Where the walk over an archive's blocks stopped short of its end, in words; empty when it
// reached the end.
std::string WalkProblem(const Core::RarWalk& walk)
{
    char text[512];
    switch (walk.end) {
    case Core::RarWalkEnd_Complete:
        break;
    case Core::RarWalkEnd_CutMember:
        std::snprintf(text, sizeof text, "damaged: the member at byte %llu ends past the end of the file (cut short)",
                      static_cast<unsigned long long>(walk.stoppedAt));
        return text;
    case Core::RarWalkEnd_CutHeader:
        std::snprintf(text, sizeof text, "damaged: cut short inside the block header at byte %llu",
                      static_cast<unsigned long long>(walk.stoppedAt));
        return text;
    case Core::RarWalkEnd_NotABlock:
        std::snprintf(text, sizeof text, "damaged: the bytes at %llu are no archive block",
                      static_cast<unsigned long long>(walk.stoppedAt));
        return text;
    }
    return {};
}

// Why Rar::Open refused an archive, in words: one that lists no member is described by where
// its walk stopped (a damaged first header), else as holding no files.
std::string OpenProblem(const Core::Rar& archive)
{
    if (archive.GetLastResult() != Core::RarResult_NotFound)
        return Core::RarResultText(archive.GetLastResult());
    const std::string walk = WalkProblem(archive.GetWalk());
    return walk.empty() ? "it holds no files" : walk;
}

// Why an opened archive cannot serve a stand-alone player, in words; empty when it can. Opening
// reads only the headers: the walk must have reached the end of the archive (a cut archive would
// fail later, file by file), and the first member must unpack, which tells whether the password
// is right. The cipher cannot tell a wrong password from damaged data, but when a later member
// unpacks, the password was right and the first member is damaged. With everyMember, every
// member is unpacked in one pass over the archive and its CRC checked, and each must be the one
// its name finds, so that a damaged member or one the show could never open is found before the
// archive is built into a player rather than when the show reaches it. A quit asked for during
// that pass stops it at the next member (OsQuitRequested then tells the caller).
std::string ArchiveProblem(Core::Rar& archive, bool everyMember)
{
    const std::string walk = WalkProblem(archive.GetWalk());
    if (!walk.empty())
        return walk;
    Core::String first;
    if (!archive.GetFileName(0, first))
        return {};
    Core::RarResult failure = Core::RarResult_Ok;
    if (everyMember) {
        std::string problem;
        archive.UnpackEvery([&](unsigned index, const Core::RarMember& member, Core::RarResult result, const char*, unsigned) {
            if (Platform::OsQuitRequested()) {
                problem = "not checked to the end: the compile was stopped";
                return false;
            }
            if (index == 0 && result != Core::RarResult_Ok) {
                failure = result;
                return false;
            }
            if (archive.FindFile(member.name) != static_cast<int>(index)) {
                problem = std::string("unusable: member ") + member.name +
                          " cannot be opened by its name, which an earlier member has (names are compared ignoring case and the kind of slash)";
                return false;
            }
            if (result == Core::RarResult_Ok)
                return true;
            if (result == Core::RarResult_Damaged || result == Core::RarResult_BadPassword)
                problem = std::string("damaged: member ") + member.name + " does not unpack";
            else
                problem = std::string("member ") + member.name + ": " + Core::RarResultText(result);
            return false;
        });
        if (failure == Core::RarResult_Ok)
            return problem;
    } else {
        std::unique_ptr<Core::Stream> member(archive.OpenFile(first));
        if (member != nullptr)
            return {};
        failure = archive.GetLastResult();
    }
    char text[512];
    if (failure == Core::RarResult_BadPassword) {
        Core::String other;
        for (unsigned i = 1; archive.GetFileName(i, other); ++i) {
            std::unique_ptr<Core::Stream> unpacked(archive.OpenFile(other));
            if (unpacked != nullptr) {
                std::snprintf(text, sizeof text, "damaged: member %s does not unpack (the password is right)", first.c_str());
                return text;
            }
        }
    } else if (failure == Core::RarResult_Damaged) {
        std::snprintf(text, sizeof text, "damaged: member %s does not unpack", first.c_str());
        return text;
    }
    return Core::RarResultText(failure);
}

// A stand-alone player can only play an archive that opens with its own password.
bool ArchiveOpensForPlayer(const char* path)
{
    // A folder opens for reading on this system; the file layer refuses it as a file.
    const std::string failure = Core::File::OpenFailure(path);
    if (!failure.empty()) {
        if (failure == std::strerror(ENOENT))
            Log::Output("The data archive %s does not exist\n", path);
        else if (failure == std::strerror(EISDIR))
            Log::Output("The data archive %s is a folder, not an archive file\n", path);
        else
            Log::Output("Unable to open the data archive %s: %s\n", path, failure.c_str());
        return false;
    }
    Core::Rar archive;
    if (!archive.Open(path, DataArchivePassword, 0)) {
        Log::Output("The data archive %s does not open: %s\n", path, OpenProblem(archive).c_str());
        return false;
    }
    Log::Output("Checking the %u files of the data archive %s\n", archive.GetFileCount(), path);
    const std::string problem = ArchiveProblem(archive, true);
    if (Platform::OsQuitRequested()) {
        Log::Output("Compile stopped: the player was asked to quit while it checked the data archive %s\n", path);
        return false;
    }
    if (problem == Core::RarResultText(Core::RarResult_BadPassword)) {
        Log::Output("The data archive %s does not open with the player's password: %s\n", path, problem.c_str());
        return false;
    }
    if (!problem.empty()) {
        Log::Output("The data archive %s is %s\n", path, problem.c_str());
        return false;
    }
    return true;
}

bool CompilePlayer(const char* playerPath, const std::vector<std::string>& arguments)
{
    Client::CompileRequest request;
    if (arguments.size() >= 4) {
        request.script = arguments[2].c_str();
        request.target = arguments[3].c_str();
        if (arguments.size() >= 5)
            request.archive = arguments[4].c_str();
    } else {
        Platform::OsCompileChoices choices;
        switch (Platform::OsCompileDialog(choices)) {
        case Platform::OsDialogResult_Accepted:
            break;
        case Platform::OsDialogResult_NoDisplay:
            Log::Output("No display for the compile dialog: use -c <script> <target> [<archive>]\n");
            return false;
        case Platform::OsDialogResult_Cancelled:
            return false;
        }
        request.script = choices.script.c_str();
        request.archive = choices.archive.c_str();
        request.target = choices.target.c_str();
    }
    if (!request.archive.IsNull() && !ArchiveOpensForPlayer(request.archive))
        return false;
    return Client::CompilePlayerTo(playerPath, request);
}

const char* const Usage = "Usage: Client [script]\n"
                          "       Client -c [script target [archive]]\n";

// Where a command-line path leads: relative paths count from the folder the player was started
// in; an existing file is looked for there first, then (for older habits) beside the player.
std::string ResolveArgument(const char* path, const std::string& startFolder, const std::string& playerFolder, bool mayBeNew)
{
    if (path[0] == '\0' || path[0] == '/' || startFolder.empty())
        return path;
    const std::string fromStart = startFolder + path;
    if (mayBeNew || Platform::OsFileExists(fromStart.c_str()))
        return fromStart;
    if (Platform::OsFileExists((playerFolder + path).c_str()))
        return path; // the working directory becomes the player's folder
    return fromStart;
}

bool ReadScriptFile(const char* path, Core::XmlDocument& document)
{
    Core::File file;
    if (!file.Open(path, true)) {
        Log::Output("Unable to open script %s: %s\n", path, std::strerror(errno));
        Core::Message("Unable to open script", Core::MessageType_Error);
        return false;
    }
    unsigned char start[2] = {};
    const unsigned size = file.GetSize();
    const unsigned got = file.Read(start, sizeof start);
    file.SetPosition(0, Core::StreamOrigin_Begin);
    // Init refuses a document that the parser did not accept, but it knows no file name: the
    // file and what is wrong with it are named here.
    document.Parse(&file);
    if (document.RootElement() != nullptr && !document.Error() && !document.NestedTooDeep())
        return true;
    if (document.NestedTooDeep())
        Log::Output("Script %s nests elements deeper than %d levels\n", path, Core::XmlDocument::MaxDepth);
    else if (size == 0)
        Log::Output("Script %s is empty\n", path);
    else if (got == 2 && ((start[0] == 0xFF && start[1] == 0xFE) || (start[0] == 0xFE && start[1] == 0xFF) || start[0] == 0 || start[1] == 0))
        Log::Output("Script %s is UTF-16 text: save it as UTF-8\n", path);
    else if (document.Error() && document.ErrorId() != TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY)
        Log::Output("Script %s is not XML: %s (line %d, column %d)\n", path, document.ErrorDesc(), document.ErrorRow(),
                    document.ErrorCol());
    else
        Log::Output("Script %s holds no XML element\n", path);
    return false;
}

int Play(const std::string& ownPath, const std::vector<std::string>& arguments)
{
    auto application = std::make_unique<Client::ClientApplication>();
    auto document = std::make_unique<Core::XmlDocument>();

    if (arguments.size() >= 2) {
        if (!ReadScriptFile(arguments[1].c_str(), *document))
            return ExitFailure;
    } else {
        Client::PlayerTrailer trailer;
        bool embedded = false;
        if (!Client::ReadTrailer(ownPath.c_str(), trailer) && Client::HasDataBehindImage(ownPath.c_str())) {
            // Bytes behind the program but no trailer: a stand-alone player cut short.
            Log::Output("This player looks damaged: data follows the program but its trailer is missing or cut\n");
        } else if (Client::ReadTrailer(ownPath.c_str(), trailer)) {
            // A damaged appended script leaves the choice to the user, as for a plain player.
            embedded = Client::LoadEmbeddedScript(ownPath.c_str(), *document, trailer);
            if (!embedded)
                Log::Output("The script appended to this player is damaged: choose a script\n");
        }
        if (embedded) {
            if (trailer.archiveSize != 0) {
                Core::File self;
                std::string problem = Client::ArchiveRangeProblem(trailer, self.Open(ownPath.c_str(), true) ? self.GetSize() : 0);
                self.Close();
                auto* archive = new Core::Rar;
                if (problem.empty()) {
                    const bool opened = archive->Open(ownPath.c_str(), DataArchivePassword, trailer.archiveOffset, trailer.archiveSize);
                    problem = opened ? ArchiveProblem(*archive, false) : OpenProblem(*archive);
                }
                if (!problem.empty()) {
                    Log::Output("Unable to open data archive: %s\n", problem.c_str());
                    Core::Message("Unable to open data archive", Core::MessageType_Error);
                    delete archive;
                    return ExitFailure;
                }
                Core::File::SetArchive(archive);
            }
        } else {
            Core::String path;
            if (!SelectScriptFile(path) || !ReadScriptFile(path, *document))
                return ExitFailure;
        }
    }

    if (!application->Init(*document, nullptr)) {
        Core::File::SetArchive(nullptr);
        return ExitFailure;
    }
    Log::Output("Starting client...\n");
    application->Run();
    Log::Output("Shutting down client...\n");
    Core::File::SetArchive(nullptr);
    document.reset();
    application.reset();
    return ExitSuccess;
}

} // namespace

int main(int argc, char** argv)
{
    // A show loads all its files at start: each load after the first reuses the pages the ones
    // before it freed.
    Platform::OsKeepFreedMemory();
    Platform::OsInstallQuitSignals();
    Platform::OsSetCommandLine(argc, argv);
    Core::CommandLine commandLine(argc, argv);
    std::vector<std::string> arguments(commandLine.mArguments.begin(), commandLine.mArguments.end());
    const bool compile = arguments.size() >= 2 && Core::EqualsIgnoreCase(arguments[1].c_str(), "-c");
    if (arguments.size() >= 2 && !compile && arguments[1].size() > 1 && arguments[1][0] == '-') {
        const bool help = arguments[1] == "-h" || arguments[1] == "--help";
        if (!help)
            Log::Output("Unknown option %s\n", arguments[1].c_str());
        Log::Output("%s", Usage);
        return help ? ExitSuccess : ExitFailure;
    }

    // Plug-in libraries and relative media paths are found from the player's own folder; the
    // paths the user typed are taken from where the player was started.
    const std::string ownPath = Platform::OsGetExecutablePath();
    const std::string playerFolder = Platform::OsGetExecutableFolder();
    const std::string startFolder = Platform::OsGetWorkingDirectory();
    if (compile) {
        for (size_t i = 2; i < arguments.size() && i < 5; ++i)
            arguments[i] = ResolveArgument(arguments[i].c_str(), startFolder, playerFolder, i == 3);
    } else if (arguments.size() >= 2) {
        arguments[1] = ResolveArgument(arguments[1].c_str(), startFolder, playerFolder, false);
    }
    Platform::OsSetWorkingDirectory(playerFolder.c_str());

    int result;
    if (compile)
        result = CompilePlayer(ownPath.c_str(), arguments) ? ExitSuccess : ExitFailure;
    else
        result = Play(ownPath, arguments);
    Log::Close();
    return result;
}

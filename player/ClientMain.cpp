// The player's entry: finds the script (appended to the player, named on the command line, or
// chosen in a file dialog), starts the engine on it and plays the show; "-c" compiles a
// stand-alone player instead.
//
//   Client                    the appended script, else a file dialog
//   Client <script>           that script (further arguments are ignored)
//   Client -c                 the compile dialog
//   Client -c <script> <target> [<archive>]   compile without the dialog
//
// Exit code 0 after a show that ran or a compile that succeeded, ExitFailure otherwise. The
// system keeps the low 8 bits of an exit code, so 666 arrives as 154.
#include "core/base/CommandLine.h"
#include "core/base/File.h"
#include "core/base/Log.h"
#include "core/base/Message.h"
#include "core/base/Rar.h"
#include "core/base/XmlDocument.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/os/OsProcess.h"
#include "player/ClientApplication.h"
#include "player/StandalonePlayer.h"

#include <memory>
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

bool CompilePlayer(const char* playerPath, const std::vector<char*>& arguments)
{
    Client::CompileRequest request;
    if (arguments.size() >= 4) {
        request.script = arguments[2];
        request.target = arguments[3];
        if (arguments.size() >= 5)
            request.archive = arguments[4];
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
    return Client::CompilePlayerTo(playerPath, request);
}

// Opening reads only the headers; the first member tells whether the password is right, so a
// wrong one stops the player here instead of failing every file later.
bool CheckPassword(Core::Rar& archive)
{
    Core::String name;
    if (!archive.GetFileName(0, name))
        return true;
    std::unique_ptr<Core::Stream> member(archive.OpenFile(name));
    return member != nullptr || archive.GetLastResult() != Core::RarResult_BadPassword;
}

bool ReadScriptFile(const char* path, Core::XmlDocument& document)
{
    Core::File file;
    if (!file.Open(path, true)) {
        Core::Message("Unable to open script", Core::MessageType_Error);
        return false;
    }
    // Parse errors are not reported here: a document without a root element fails Init.
    document.Parse(&file);
    return true;
}

int Play(const std::string& ownPath, const std::vector<char*>& arguments)
{
    auto application = std::make_unique<Client::ClientApplication>();
    auto document = std::make_unique<Core::XmlDocument>();

    if (arguments.size() >= 2) {
        if (!ReadScriptFile(arguments[1], *document))
            return ExitFailure;
    } else {
        Client::PlayerTrailer trailer;
        if (Client::ReadTrailer(ownPath.c_str(), trailer)) {
            // A stand-alone player: a damaged one ends here rather than asking for a script.
            if (!Client::LoadEmbeddedScript(ownPath.c_str(), *document, trailer))
                return ExitFailure;
            if (trailer.archiveSize != 0) {
                auto* archive = new Core::Rar;
                if (!archive->Open(ownPath.c_str(), DataArchivePassword, trailer.archiveOffset, trailer.archiveSize) ||
                    !CheckPassword(*archive)) {
                    Log::Output("Unable to open data archive (reason %d)\n", static_cast<int>(archive->GetLastResult()));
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
    Platform::OsSetCommandLine(argc, argv);
    // Plug-in libraries and relative media paths are found from the player's own folder.
    const std::string ownPath = Platform::OsGetExecutablePath();
    Platform::OsSetWorkingDirectory(Platform::OsGetExecutableFolder().c_str());

    Core::CommandLine commandLine;
    const std::vector<char*>& arguments = commandLine.mArguments;
    int result;
    if (arguments.size() >= 2 && Core::EqualsIgnoreCase(arguments[1], "-c"))
        result = CompilePlayer(ownPath.c_str(), arguments) ? ExitSuccess : ExitFailure;
    else
        result = Play(ownPath, arguments);
    Log::Close();
    return result;
}

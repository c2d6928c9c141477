// rartool: makes, lists and extracts RAR 2.x archives.
//
//   rartool create <archive> [-p password] <file or folder>...
//   rartool list <archive> [-p password] [-o offset]
//   rartool extract <archive> <folder> [-p password] [-o offset]
//
// create stores every file given, and every file inside the folders given, under its path as
// given ("data/logo.png" becomes the member "data\logo.png", which a script names as
// "data\logo.png"); with -p every member is encrypted with that password (RAR 2.0's cipher).
// Paths must stay below the current folder (no absolute paths, no ".."). Member names use "\"
// as the separator; extraction turns them into sub-folders of <folder>.
// Exit code 0 when everything was written, listed or extracted, 1 when a member failed (create
// then leaves no archive), 2 on bad usage or a file that is no archive.
#include "core/base/Rar.h"
#include "core/base/Stream.h"
#include "tools/rartool/RarWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace Kestrivane::Core;

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: rartool create <archive> [-p password] <file or folder>...\n"
                         "       rartool list <archive> [-p password] [-o offset]\n"
                         "       rartool extract <archive> <folder> [-p password] [-o offset]\n");
    return 2;
}

// Keeps an extracted name inside the target folder: no absolute paths, no "..".
bool SafeRelativePath(const std::string& name, std::filesystem::path& out)
{
    std::string normal = name;
    for (char& c : normal)
        if (c == '\\')
            c = '/';
    std::filesystem::path path(normal);
    if (path.is_absolute() || path.has_root_name() || path.has_root_directory())
        return false;
    for (const auto& part : path)
        if (part == "..")
            return false;
    out = path;
    return !normal.empty();
}

// The member name of a path below the current folder: "\" between its parts.
bool MemberName(const std::filesystem::path& path, std::string& name)
{
    const std::filesystem::path normal = path.lexically_normal();
    if (normal.empty() || normal.is_absolute() || normal.has_root_name() || normal == ".")
        return false;
    name.clear();
    for (const auto& part : normal) {
        if (part == "..")
            return false;
        if (part == "." || part.empty())
            continue;
        if (!name.empty())
            name += '\\';
        name += part.string();
    }
    return !name.empty();
}

uint32_t DosTime(const std::filesystem::path& path)
{
    struct stat info;
    std::tm local = {};
    const std::time_t when = ::stat(path.c_str(), &info) == 0 ? info.st_mtime : std::time(nullptr);
    localtime_r(&when, &local);
    if (local.tm_year < 80)
        return 0x00210000; // 1980-01-01, the first day the format can hold
    return uint32_t(local.tm_year - 80) << 25 | uint32_t(local.tm_mon + 1) << 21 | uint32_t(local.tm_mday) << 16 |
           uint32_t(local.tm_hour) << 11 | uint32_t(local.tm_min) << 5 | uint32_t(local.tm_sec / 2);
}

int Create(const char* archive, const char* password, const std::vector<std::string>& inputs)
{
    // Every file of the inputs, folders walked in name order.
    std::vector<std::filesystem::path> files;
    for (const std::string& input : inputs) {
        std::error_code error;
        if (std::filesystem::is_directory(input, error)) {
            std::vector<std::filesystem::path> found;
            for (auto it = std::filesystem::recursive_directory_iterator(input, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
                if (it->is_regular_file(error))
                    found.push_back(it->path());
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else if (std::filesystem::is_regular_file(input, error)) {
            files.emplace_back(input);
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", input.c_str());
            return 1;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "%s: no files to store\n", archive);
        return 1;
    }

    const std::string partial = std::string(archive) + ".partial";
    Kestrivane::Tools::RarWriter writer;
    bool ok = writer.Create(partial, password);
    if (!ok)
        std::fprintf(stderr, "%s: %s\n", partial.c_str(), writer.GetError().c_str());
    std::vector<std::string> names;
    for (size_t i = 0; ok && i < files.size(); ++i) {
        std::error_code error;
        if (std::filesystem::equivalent(files[i], archive, error))
            continue; // the archive being replaced
        std::string name;
        if (!MemberName(files[i], name)) {
            std::fprintf(stderr, "%s: not below the current folder; give a relative path\n", files[i].c_str());
            ok = false;
            break;
        }
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (std::find(names.begin(), names.end(), lower) != names.end()) {
            std::fprintf(stderr, "%s: stored twice (names are compared ignoring case)\n", name.c_str());
            ok = false;
            break;
        }
        names.push_back(lower);
        if (!writer.Add(name, files[i].string(), DosTime(files[i]))) {
            std::fprintf(stderr, "%s: %s\n", files[i].c_str(), writer.GetError().c_str());
            ok = false;
        }
    }
    if (!writer.Close() && ok) {
        std::fprintf(stderr, "%s: %s\n", partial.c_str(), writer.GetError().c_str());
        ok = false;
    }
    std::error_code error;
    if (ok)
        std::filesystem::rename(partial, archive, error);
    if (!ok || error) {
        if (error)
            std::fprintf(stderr, "%s: %s\n", archive, error.message().c_str());
        std::filesystem::remove(partial, error);
        return 1;
    }
    std::printf("%s: %zu files%s\n", archive, names.size(), password != nullptr && *password ? ", encrypted" : "");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string command = argv[1];
    if (command == "create") {
        const char* password = nullptr;
        std::vector<std::string> inputs;
        for (int next = 3; next < argc; ++next) {
            if (std::strcmp(argv[next], "-p") == 0) {
                if (++next >= argc)
                    return Usage();
                password = argv[next];
            } else {
                inputs.emplace_back(argv[next]);
            }
        }
        if (inputs.empty())
            return Usage();
        return Create(argv[2], password, inputs);
    }
    const char* archive = argv[2];
    const char* folder = nullptr;
    int next = 3;
    if (command == "extract") {
        if (argc < 4)
            return Usage();
        folder = argv[3];
        next = 4;
    } else if (command != "list") {
        return Usage();
    }
    const char* password = nullptr;
    unsigned offset = 0;
    for (; next < argc; ++next) {
        if (std::strcmp(argv[next], "-p") == 0 && next + 1 < argc)
            password = argv[++next];
        else if (std::strcmp(argv[next], "-o") == 0 && next + 1 < argc)
            offset = static_cast<unsigned>(std::strtoul(argv[++next], nullptr, 0));
        else
            return Usage();
    }

    // The reader answers only "not a readable archive" for a file it cannot open.
    struct stat info;
    if (::stat(archive, &info) != 0) {
        std::fprintf(stderr, "%s: %s\n", archive, errno == ENOENT ? "no such file" : std::strerror(errno));
        return 2;
    }
    if (S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "%s: a folder, not an archive\n", archive);
        return 2;
    }
    Rar rar;
    if (!rar.Open(archive, password, offset)) {
        std::fprintf(stderr, "%s: %s\n", archive, RarResultText(rar.GetLastResult()));
        return 2;
    }

    if (folder == nullptr) {
        std::printf("%10s %10s %8s %3s %4s  %s\n", "packed", "size", "crc32", "ver", "meth", "name");
        for (const RarMember* m = rar.GetMembers(); m != nullptr; m = m->next)
            std::printf("%10u %10u %08x %3u %4x  %s%s\n", m->packedSize, m->unpackedSize, m->fileCrc, m->unpackVersion,
                        m->method, m->name, m->IsDirectory() ? "\\" : "");
        return 0;
    }

    // One pass over the archive: every member is unpacked as the pass meets it (a solid archive
    // is decoded once), each with its own bytes.
    int status = 0;
    rar.UnpackEvery([&](unsigned, const RarMember& m, RarResult result, const char* data, unsigned size) {
        std::filesystem::path relative;
        if (!SafeRelativePath(m.name, relative)) {
            std::fprintf(stderr, "%s: unsafe name, skipped\n", m.name);
            status = 1;
            return true;
        }
        if (result != RarResult_Ok) {
            std::fprintf(stderr, "%s: %s\n", m.name, RarResultText(result));
            status = 1;
            return true;
        }
        const std::filesystem::path target = std::filesystem::path(folder) / relative;
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        // A member comes out of the archive as one unpacked block in memory: write that block
        // as it is, without a second buffer for it. A name the file system cannot make (too long
        // a name or path) skips the member with the system's reason.
        errno = 0;
        std::FILE* out = error ? nullptr : std::fopen(target.c_str(), "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "%s: cannot be made here (%s), skipped\n", m.name,
                         error ? error.message().c_str() : std::strerror(errno));
            status = 1;
            return true;
        }
        const bool written = std::fwrite(data, 1, size, out) == size;
        if (std::fclose(out) != 0 || !written) {
            std::fprintf(stderr, "%s: cannot write %s\n", m.name, target.c_str());
            status = 1;
        }
        return true;
    });
    return status;
}

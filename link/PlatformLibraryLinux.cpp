// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "link/PlatformLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <linux/magic.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The library beside the program is checked and then loaded by its full path, so that its own
// run path ($ORIGIN) finds the libraries it needs beside it; what takes its place between the
// check and the load is the board host's to contain, within the bound of its load. Anywhere else
// the dynamic loader itself chooses the copy, by the library's bare name, as it would for any other
// program: the process is started without the entries of LD_LIBRARY_PATH that lead to the current
// folder, so that glibc's own search (its hardware subfolders, its cache, its default folders) is
// all that is left.

namespace {

constexpr char FileName[] = "libdqw32.so";
constexpr char LibraryPath[] = "LD_LIBRARY_PATH";

// A file name as the user sees it: its bytes, which the window reads as UTF-8.
std::string shown(const std::filesystem::path& path) {
    return path.native();
}

// The reason is the system's or the loader's words: their sentence ends with its own stop.
std::string notLoaded(const std::string& what, const std::string& reason) {
    const bool stopped = !reason.empty() && (reason.back() == '.' || reason.back() == '?');
    return "La biblioteca del conversor " + what + " no se pudo cargar: " + reason +
           (stopped ? "" : ".");
}

// The loader's and the system's words come in the locale's encoding, UTF-8 on this system.
std::string said(const char* words) {
    return words != nullptr ? std::string(words) : std::string();
}

// Whether `folder`, a full path, is the current folder as /proc shows it to every process
// (its cwd link, a thread's, or any process's) or lies below it, however it is reached: the
// path is followed link by link, as the kernel would, up to the first such link.
bool reachesTheCurrentFolder(const std::string& folder) {
    // The components still to walk, the next one last.
    std::vector<std::string> pending;
    const auto push = [&pending](std::string_view path) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= path.size()) {
            const size_t end = std::min(path.find('/', start), path.size());
            if (end > start)
                parts.emplace_back(path.substr(start, end - start));
            start = end + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    push(folder);
    std::string walked; // no link in it; empty for the root
    int links = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".")
            continue;
        if (part == "..") {
            walked.erase(std::min(walked.rfind('/'), walked.size()));
            continue;
        }
        if (part == "cwd") {
            struct statfs where {};
            if (statfs(walked.empty() ? "/" : walked.c_str(), &where) == 0 &&
                where.f_type == PROC_SUPER_MAGIC)
                return true;
        }
        const std::string next = walked + '/' + part;
        struct stat entry {};
        if (lstat(next.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode) && ++links <= 40) {
            std::string target(size_t(entry.st_size > 0 ? entry.st_size : 0) + 256, '\0');
            const ssize_t length = readlink(next.c_str(), target.data(), target.size());
            if (length > 0 && size_t(length) < target.size()) {
                target.resize(size_t(length));
                if (target.starts_with('/'))
                    walked.clear();
                push(target);
                continue;
            }
        }
        // A folder that is not there, or a name past too many links, is taken as it reads.
        walked = next;
    }
    return false;
}

// The dynamic loader's reading of $ORIGIN in the program's own search: the program's folder.
std::string withOriginExpanded(std::string_view entry, const std::string& origin) {
    std::string expanded;
    size_t start = 0;
    while (start < entry.size()) {
        const size_t mark = entry.find('$', start);
        if (mark == std::string_view::npos) {
            expanded += entry.substr(start);
            break;
        }
        expanded += entry.substr(start, mark - start);
        bool replaced = false;
        for (const std::string_view name :
             {std::string_view("${ORIGIN}"), std::string_view("$ORIGIN")}) {
            const std::string_view rest = entry.substr(mark);
            // $ORIGINAL is another name; ${ORIGIN} ends at its brace.
            const auto whole = [&] {
                return name.starts_with("${") || rest.size() == name.size() ||
                       !(std::isalnum(static_cast<unsigned char>(rest[name.size()])) ||
                         rest[name.size()] == '_');
            };
            if (rest.starts_with(name) && whole()) {
                expanded += origin;
                start = mark + name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            expanded += '$';
            start = mark + 1;
        }
    }
    return expanded;
}

// Whether the dynamic loader reads an entry of LD_LIBRARY_PATH as a fixed folder: an absolute
// one, or one below the program's own folder ($ORIGIN), which it makes absolute, and in
// neither case the current folder seen through /proc. An empty entry is the current folder;
// anything else is read against it.
bool isFixedFolder(std::string_view entry, const std::string& origin) {
    if (entry.starts_with('/'))
        return !reachesTheCurrentFolder(withOriginExpanded(entry, origin));
    for (const std::string_view name :
         {std::string_view("$ORIGIN"), std::string_view("${ORIGIN}")}) {
        if (entry.starts_with(name) && (entry.size() == name.size() || entry[name.size()] == '/'))
            return !reachesTheCurrentFolder(withOriginExpanded(entry, origin));
    }
    return false;
}

// The first folder of the dynamic loader's search for this program that it reads against the
// current folder, if any: what LD_LIBRARY_PATH held when the process started, as the loader
// understood it.
std::optional<std::string> folderReadAgainstCurrentOne() {
    void* self = dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size{};
    std::optional<std::string> found;
    if (self != nullptr && dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0) {
        std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
        auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
        *info = size;
        if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt && !found; ++i) {
                const char* folder = info->dls_serpath[i].dls_name;
                if (folder[0] != '/' || reachesTheCurrentFolder(folder))
                    found = folder;
            }
        }
    } else {
        // Unknown is taken as unsafe.
        found = std::string("?");
    }
    if (self != nullptr)
        dlclose(self);
    return found;
}

// The file the dynamic loader opened for this handle, by the name it found it under.
std::filesystem::path loadedFile(void* handle) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return {};
    return map->l_name;
}

// Whether the loader's words say it found no file of the library's name anywhere: a copy it
// found and could not use is named in its words, and so is a dependency it did not find.
bool saysNotFound(const char* reason) {
    const std::string_view words(reason != nullptr ? reason : "");
    const std::string notThere = std::string(": ") + std::strerror(ENOENT);
    return words.starts_with(std::string(FileName) + ": ") && words.ends_with(notThere);
}

// Whether `address` lies in a segment that a loaded object maps executable.
bool inExecutableSegment(const void* address) {
    struct Search {
        uintptr_t address;
        bool executable;
    } search{reinterpret_cast<uintptr_t>(address), false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* wanted = static_cast<Search*>(data);
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
                if (segment.p_type == PT_LOAD && wanted->address >= start &&
                    wanted->address - start < segment.p_memsz) {
                    wanted->executable = (segment.p_flags & PF_X) != 0;
                    return 1;
                }
            }
            return 0;
        },
        &search);
    return search.executable;
}

class LinuxLibrary final : public PlatformLibrary {
public:
    LinuxLibrary(void* handle, std::filesystem::path file)
        : handle_(handle), file_(std::move(file)) {}
    ~LinuxLibrary() override { dlclose(handle_); }
    LinuxLibrary(const LinuxLibrary&) = delete;
    LinuxLibrary& operator=(const LinuxLibrary&) = delete;

    EntryPoint symbol(const char* name, int /*argumentBytes*/) const override {
        return reinterpret_cast<EntryPoint>(dlsym(handle_, name));
    }

    bool isCode(EntryPoint entry) const override {
        return inExecutableSegment(reinterpret_cast<const void*>(entry));
    }

    std::string path() const override { return shown(file_); }

private:
    void* handle_;
    std::filesystem::path file_;
};

// Every symbol is bound now, so that one the library lacks is found here and not halfway
// through a run.
constexpr int LoadFlags = RTLD_NOW | RTLD_LOCAL;

// The program's own copy. Whatever stands there under the library's name must be the
// library: taking another copy in its place would hide a broken installation. The file is
// opened and checked, then loaded by its name.
std::unique_ptr<PlatformLibrary> openBesideProgram(const std::filesystem::path& file,
                                                   std::string& error) {
    const std::string notRegular = "no es un archivo común";
    struct stat checked {};
    if (stat(file.c_str(), &checked) == 0 && !S_ISREG(checked.st_mode)) {
        // Not even opened: opening a device can do something of its own.
        error = notLoaded(shown(file), notRegular);
        return nullptr;
    }
    // Without waiting for a writer, should a FIFO have taken the file's place.
    const int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor == -1) {
        error = notLoaded(shown(file), said(std::strerror(errno)));
        return nullptr;
    }
    const bool regular = fstat(descriptor, &checked) == 0 && S_ISREG(checked.st_mode);
    close(descriptor);
    if (!regular) {
        // A FIFO or a device would make the loader wait or read without end.
        error = notLoaded(shown(file), notRegular);
        return nullptr;
    }
    void* handle = dlopen(file.c_str(), LoadFlags);
    if (handle == nullptr) {
        error = notLoaded(shown(file), said(dlerror()));
        return nullptr;
    }
    error.clear();
    return std::make_unique<LinuxLibrary>(handle, file);
}

std::unique_ptr<PlatformLibrary> openFromSystem(const std::filesystem::path& programDir,
                                                std::string& error) {
    const std::string name = FileName;
    // Only where the process could not be started afresh without those entries.
    if (const auto folder = folderReadAgainstCurrentOne()) {
        error = notLoaded(name, "las rutas de bibliotecas del sistema incluyen \"" + *folder +
                                    "\", que se lee desde la carpeta actual");
        return nullptr;
    }
    void* handle = dlopen(FileName, LoadFlags);
    if (handle == nullptr) {
        const char* reason = dlerror();
        if (!saysNotFound(reason)) {
            error = notLoaded(name, said(reason));
            return nullptr;
        }
        const std::string systemPaths = "las rutas de bibliotecas del sistema";
        const std::string searched =
            programDir.is_absolute() ? shown(programDir) + " ni en " + systemPaths : systemPaths;
        error = "No se encontró la biblioteca del conversor " + name + " en " + searched + ".";
        return nullptr;
    }
    // Nothing above leads there; should anything still, the copy is not used. A folder named
    // in full is the user's choice, even when it is also the current one.
    const std::filesystem::path loaded = loadedFile(handle);
    if (!loaded.is_absolute() || reachesTheCurrentFolder(loaded.parent_path().native())) {
        dlclose(handle);
        error = notLoaded(shown(loaded), "está en la carpeta actual, de donde no se toma");
        return nullptr;
    }
    error.clear();
    return std::make_unique<LinuxLibrary>(handle, loaded);
}

// Keeps in the folder list of the variable `name` only the entries `keep` accepts, joined by
// ':'. True when it dropped any, and so changed the variable.
template <typename Keep>
bool keepOnly(const char* name, std::string_view entries, std::string_view separators, Keep keep) {
    std::string kept;
    bool dropped = false;
    size_t start = 0;
    while (start <= entries.size()) {
        const size_t end = std::min(entries.find_first_of(separators, start), entries.size());
        const std::string_view entry = entries.substr(start, end - start);
        if (keep(entry)) {
            if (!kept.empty())
                kept += ':';
            kept += entry;
        } else {
            dropped = true;
        }
        start = end + 1;
    }
    if (!dropped)
        return false;
    if (kept.empty())
        unsetenv(name);
    else
        setenv(name, kept.c_str(), 1);
    return true;
}

} // namespace

void PlatformLibrary::prepareProcess(char* argv[]) {
    const char* value = std::getenv(LibraryPath);
    // A set-user-ID program's loader ignores LD_LIBRARY_PATH altogether.
    if (value == nullptr || getauxval(AT_SECURE) != 0 || argv == nullptr || argv[0] == nullptr)
        return;
    const std::string_view entries(value);
    if (entries.empty())
        return; // the loader ignores an empty value
    const std::string origin = programDir().native();
    if (!keepOnly(LibraryPath, entries, ":;",
                  [&](std::string_view entry) { return isFixedFolder(entry, origin); }))
        return;
    // The loader read the variable when the process started: only a new start reads it again.
    execv("/proc/self/exe", argv);
    // Still here: open() finds the loader's search reaches the current folder, and looks no
    // further than the program's own folder.
}

void PlatformLibrary::keepOnlyFullFolders(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return;
    keepOnly(name, value, ":", [](std::string_view entry) {
        return entry.starts_with('/') && !reachesTheCurrentFolder(std::string(entry));
    });
}

std::string PlatformLibrary::fileName() {
    return FileName;
}

std::filesystem::path PlatformLibrary::programDir() {
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (!failed)
        return program.parent_path();
    // Without /proc: the name the program was started by, where that is a full one.
    const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (started != nullptr && started[0] == '/')
        return std::filesystem::path(started).parent_path();
    return {};
}

std::unique_ptr<PlatformLibrary> PlatformLibrary::open(const std::filesystem::path& programDir,
                                                       std::string& error) {
    if (programDir.is_absolute()) {
        const std::filesystem::path beside = programDir / FileName;
        struct stat entry {};
        if (lstat(beside.c_str(), &entry) == 0)
            return openBesideProgram(beside, error);
        if (errno != ENOENT && errno != ENOTDIR) {
            error = notLoaded(shown(beside), said(std::strerror(errno)));
            return nullptr;
        }
    }
    return openFromSystem(programDir, error);
}

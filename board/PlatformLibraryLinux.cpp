// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/PlatformLibrary.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The library beside the program is opened by its full path, which the dynamic loader takes
// as it is. Anywhere else the dynamic loader itself chooses the copy, by the library's bare
// name, as it would for any other program: the process is started without the entries of
// LD_LIBRARY_PATH that lead to the current folder, so that glibc's own search (its hardware
// subfolders, its cache, its default folders) is all that is left.

namespace {

constexpr char FileName[] = "libdqw32.so";
constexpr char LibraryPath[] = "LD_LIBRARY_PATH";

QString shown(const std::filesystem::path& path) {
    return QFile::decodeName(path.c_str());
}

QString notLoaded(const QString& what, const QString& reason) {
    return QStringLiteral("La biblioteca del conversor %1 no se pudo cargar: %2").arg(what, reason);
}

// Whether the dynamic loader reads an entry of LD_LIBRARY_PATH as a fixed folder: an absolute
// one, or one below the program's own folder ($ORIGIN), which it makes absolute. An empty
// entry is the current folder; anything else is read against it.
bool isFixedFolder(std::string_view entry) {
    if (entry.starts_with('/'))
        return true;
    for (const std::string_view origin :
         {std::string_view("$ORIGIN"), std::string_view("${ORIGIN}")}) {
        if (entry.starts_with(origin) &&
            (entry.size() == origin.size() || entry[origin.size()] == '/'))
            return true;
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
                if (folder[0] != '/')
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

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the loader's words say it found no file of the library's name anywhere: a copy it
// found and could not use is named in its words, and so is a dependency it did not find.
bool saysNotFound(const char* reason) {
    const std::string_view words(reason != nullptr ? reason : "");
    const std::string notThere = std::string(": ") + std::strerror(ENOENT);
    return words.starts_with(std::string(FileName) + ": ") && words.ends_with(notThere);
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

    QString path() const override { return shown(file_); }

private:
    void* handle_;
    std::filesystem::path file_;
};

// Every symbol is bound now, so that one the library lacks is found here and not halfway
// through a run.
constexpr int LoadFlags = RTLD_NOW | RTLD_LOCAL;

// The program's own copy. Whatever stands there under the library's name must be the
// library: taking another copy in its place would hide a broken installation.
std::unique_ptr<PlatformLibrary> openBesideProgram(const std::filesystem::path& file,
                                                   QString& error) {
    struct stat checked {};
    if (stat(file.c_str(), &checked) == 0 && !S_ISREG(checked.st_mode)) {
        // Opening a FIFO or a device would wait or read without end.
        error = notLoaded(shown(file), QStringLiteral("no es un archivo común"));
        return nullptr;
    }
    void* handle = dlopen(file.c_str(), LoadFlags);
    if (handle == nullptr) {
        error = notLoaded(shown(file), QString::fromLocal8Bit(dlerror()));
        return nullptr;
    }
    const std::filesystem::path loaded = loadedFile(handle);
    struct stat opened {};
    if (stat(loaded.c_str(), &opened) != 0 || !sameFile(opened, checked)) {
        dlclose(handle);
        error =
            notLoaded(shown(file), QStringLiteral("se cargó %1 en su lugar").arg(shown(loaded)));
        return nullptr;
    }
    error.clear();
    return std::make_unique<LinuxLibrary>(handle, file);
}

std::unique_ptr<PlatformLibrary> openFromSystem(const std::filesystem::path& programDir,
                                                QString& error) {
    const QString name = QString::fromLatin1(FileName);
    // Only where the process could not be started afresh without those entries.
    if (const auto folder = folderReadAgainstCurrentOne()) {
        error = notLoaded(name, QStringLiteral("las rutas de bibliotecas del sistema incluyen "
                                               "\"%1\", que se lee desde la carpeta actual")
                                    .arg(QFile::decodeName(folder->c_str())));
        return nullptr;
    }
    void* handle = dlopen(FileName, LoadFlags);
    if (handle == nullptr) {
        const char* reason = dlerror();
        if (!saysNotFound(reason)) {
            error = notLoaded(name, QString::fromLocal8Bit(reason));
            return nullptr;
        }
        const QString searched =
            programDir.is_absolute()
                ? QStringLiteral("%1 ni en las rutas de bibliotecas del sistema")
                      .arg(shown(programDir))
                : QStringLiteral("las rutas de bibliotecas del sistema");
        error = QStringLiteral("No se encontró la biblioteca del conversor %1 en %2.")
                    .arg(name, searched);
        return nullptr;
    }
    // Nothing above leads there; should anything still, the copy is not used.
    const std::filesystem::path loaded = loadedFile(handle);
    std::error_code failed;
    const std::filesystem::path currentFolder = std::filesystem::current_path(failed);
    const bool inCurrentFolder =
        !loaded.is_absolute() ||
        (!failed && std::filesystem::equivalent(loaded.parent_path(), currentFolder, failed));
    if (inCurrentFolder) {
        dlclose(handle);
        error = notLoaded(shown(loaded), QStringLiteral("está en la carpeta actual, de donde "
                                                        "no se toma"));
        return nullptr;
    }
    error.clear();
    return std::make_unique<LinuxLibrary>(handle, loaded);
}

} // namespace

void PlatformLibrary::prepareProcess(char* argv[]) {
    const char* value = std::getenv(LibraryPath);
    // A set-user-ID program's loader ignores LD_LIBRARY_PATH altogether.
    if (value == nullptr || getauxval(AT_SECURE) != 0 || argv == nullptr || argv[0] == nullptr)
        return;
    std::string kept;
    bool dropped = false;
    const std::string_view entries(value);
    if (entries.empty())
        return; // the loader ignores an empty value
    size_t start = 0;
    while (start <= entries.size()) {
        const size_t end = std::min(entries.find_first_of(":;", start), entries.size());
        const std::string_view entry = entries.substr(start, end - start);
        if (isFixedFolder(entry)) {
            if (!kept.empty())
                kept += ':';
            kept += entry;
        } else {
            dropped = true;
        }
        start = end + 1;
    }
    if (!dropped)
        return;
    if (kept.empty())
        unsetenv(LibraryPath);
    else
        setenv(LibraryPath, kept.c_str(), 1);
    // The loader read the variable when the process started: only a new start reads it again.
    execv("/proc/self/exe", argv);
    // Still here: open() finds the loader's search reaches the current folder, and looks no
    // further than the program's own folder.
}

QString PlatformLibrary::fileName() {
    return QString::fromLatin1(FileName);
}

std::filesystem::path PlatformLibrary::programDir() {
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (!failed)
        return program.parent_path();
    return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
}

std::unique_ptr<PlatformLibrary> PlatformLibrary::open(const std::filesystem::path& programDir,
                                                       QString& error) {
    if (programDir.is_absolute()) {
        const std::filesystem::path beside = programDir / FileName;
        struct stat entry {};
        if (lstat(beside.c_str(), &entry) == 0)
            return openBesideProgram(beside, error);
        if (errno != ENOENT && errno != ENOTDIR) {
            error = notLoaded(shown(beside), QString::fromLocal8Bit(std::strerror(errno)));
            return nullptr;
        }
    }
    return openFromSystem(programDir, error);
}

std::unique_ptr<PlatformLibrary> PlatformLibrary::open(const QString& programDir, QString& error) {
    return open(std::filesystem::path(QFile::encodeName(programDir).toStdString()), error);
}

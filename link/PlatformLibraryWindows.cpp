// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "link/PlatformLibrary.h"

#include "link/PeImage.h"
#include "link/WindowsLibraryPlaces.h"
#include "link/WindowsSystemMessage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <windows.h>

namespace {

// UTF-8 of a UTF-16 text, as the window and the messages take it.
std::string utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string converted(size_t(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), converted.data(), size,
                            nullptr, nullptr);
    return converted;
}

std::string shown(const std::filesystem::path& path) {
    return utf8(std::filesystem::path(path).make_preferred().native());
}

// Whether `address` lies in a library's image, in pages the system runs as code.
bool inExecutableImage(const void* address) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(address, &region, sizeof region) != sizeof region)
        return false;
    constexpr DWORD executable =
        PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return region.State == MEM_COMMIT && region.Type == MEM_IMAGE &&
           (region.Protect & executable) != 0 && (region.Protect & PAGE_GUARD) == 0;
}

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// A path the same whatever the current folder: a drive and its root ("C:\folder"), or a share
// or device ("\\server\share"). "C:folder" is read against the drive's current folder and
// "\folder" against the current drive.
bool isFullPath(std::wstring_view path) {
    const bool drive =
        path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && isSeparator(path[2]);
    return drive || (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]));
}

class WindowsLibrary final : public PlatformLibrary {
public:
    WindowsLibrary(HMODULE module, std::string path) : module_(module), path_(std::move(path)) {}
    ~WindowsLibrary() override { FreeLibrary(module_); }
    WindowsLibrary(const WindowsLibrary&) = delete;
    WindowsLibrary& operator=(const WindowsLibrary&) = delete;

    EntryPoint symbol(const char* name, int argumentBytes) const override {
        if (FARPROC plain = GetProcAddress(module_, name))
            return reinterpret_cast<EntryPoint>(plain);
        // A 32-bit DLL built without a .def keeps the __stdcall decoration: "_name@N" as
        // Microsoft's compiler exports it, "name@N" as MinGW's does without --kill-at. A 64-bit
        // DLL's names are never decorated.
        if (sizeof(void*) != 4)
            return nullptr;
        const std::string plain(name);
        const std::string suffix = '@' + std::to_string(argumentBytes);
        for (const std::string& decorated : {'_' + plain + suffix, plain + suffix})
            if (FARPROC found = GetProcAddress(module_, decorated.c_str()))
                return reinterpret_cast<EntryPoint>(found);
        return nullptr;
    }

    bool isCode(EntryPoint entry) const override {
        return inExecutableImage(reinterpret_cast<const void*>(entry));
    }

    std::string path() const override { return path_; }

private:
    HMODULE module_;
    std::string path_;
};

// The library's file by its full path. Its own dependencies are looked for beside it (wherever
// it was found), beside the program and in the system folder: never along PATH. No system
// error box: a failure is told in the program's own message.
HMODULE loadFile(const std::filesystem::path& nativePath, DWORD& code) {
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE module =
        LoadLibraryExW(nativePath.c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    code = GetLastError();
    SetThreadErrorMode(previousMode, nullptr);
    return module;
}

// The system folder the loader searches for this process's DLLs: SysWOW64 for a 32-bit process
// on 64-bit Windows (its System32 is redirected there), System32 otherwise.
std::filesystem::path loaderSystemFolder() {
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::filesystem::path(std::wstring(buffer, length))
                                           : std::filesystem::path();
}

constexpr PeImage::Kind OwnKind = sizeof(void*) == 8 ? PeImage::Kind::Amd64 : PeImage::Kind::I386;

std::string bits(PeImage::Kind kind) {
    return kind == PeImage::Kind::Amd64 ? "64" : "32";
}

// A file that is no DLL, or a DLL built for another processor than this program, is refused by
// the loader with a bare "not a valid application": say what it is and what is needed.
std::string imageRefusal(const std::filesystem::path& reached, const std::filesystem::path& file) {
    const PeImage image = readPeImage(reached);
    if (image.kind == OwnKind)
        return {};
    const std::string library = "La biblioteca del conversor " + shown(file);
    if (image.kind == PeImage::Kind::NotPe)
        return library + " no es una biblioteca de Windows (DLL); vuelva a instalar el "
                         "controlador del conversor.";
    const std::string needed = "este programa necesita la de " + bits(OwnKind) +
                               " bits. Ponga en su lugar el dqw32.dll de " + bits(OwnKind) +
                               " bits del controlador de la placa.";
    if (image.kind == PeImage::Kind::Other) {
        char machine[8];
        std::snprintf(machine, sizeof machine, "%04x", unsigned(image.machine));
        return library + " es para otro procesador (tipo de máquina 0x" + machine + "); " + needed;
    }
    return library + " es de " + bits(image.kind) + " bits; " + needed;
}

// The DLLs a loaded image imports, by the names it gives them.
std::vector<std::string> importedNames(HMODULE image) {
    // A module loaded as an image resource is flagged in its handle's low bits.
    const auto* base =
        reinterpret_cast<const unsigned char*>(reinterpret_cast<ULONG_PTR>(image) & ~ULONG_PTR(3));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const DWORD size = nt->OptionalHeader.SizeOfImage;
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<std::string> names;
    if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT ||
        directory.VirtualAddress == 0)
        return names;
    for (DWORD at = directory.VirtualAddress; at + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= size;
         at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + at);
        if (entry->Name == 0 || entry->Name >= size)
            break;
        const char* name = reinterpret_cast<const char*>(base + entry->Name);
        names.emplace_back(name, strnlen(name, size - entry->Name));
    }
    return names;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    });
    return text;
}

bool isFile(const std::filesystem::path& file) {
    std::error_code failed;
    return std::filesystem::is_regular_file(file, failed);
}

// A DLL that the library needs and the loader cannot take: none of its name where the loader
// looks, or only one built for other bits than this process (`otherBits`, the first such file).
struct MissingDll {
    std::string name;
    std::filesystem::path otherBits;
};

// The DLLs that `nativePath` needs, directly or through a DLL beside it, that are neither
// loaded nor, built for this process's bits, in a folder the loader searches for it: beside
// it, beside the program, the system folder. What the loader's "module not found" leaves
// unnamed.
void collectMissing(const std::filesystem::path& nativePath, std::vector<MissingDll>& missing,
                    std::set<std::string>& seen) {
    HMODULE image = LoadLibraryExW(nativePath.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    if (image == nullptr)
        return;
    const std::vector<std::string> names = importedNames(image);
    FreeLibrary(image);
    const std::filesystem::path besideIt = nativePath.parent_path();
    const std::vector<std::filesystem::path> searched = {besideIt, PlatformLibrary::programDir(),
                                                         loaderSystemFolder()};
    for (const std::string& name : names) {
        const std::string key = lowered(name);
        if (!seen.insert(key).second)
            continue;
        // The system's own sets of functions are no files of their own.
        const std::filesystem::path file(name); // import names are ASCII
        if (key.starts_with("api-ms-") || key.starts_with("ext-ms-") ||
            GetModuleHandleW(file.c_str()) != nullptr)
            continue;
        MissingDll dll{name, {}};
        bool found = false;
        for (const std::filesystem::path& folder : searched) {
            const std::filesystem::path candidate =
                std::filesystem::path(folder / file).make_preferred();
            if (folder.empty() || !isFile(candidate))
                continue;
            const PeImage::Kind kind = readPeImage(candidate).kind;
            if (kind == OwnKind) {
                // What it needs in turn is looked for the same way; the system's own DLLs are
                // the system's affair.
                if (folder != searched.back())
                    collectMissing(candidate, missing, seen);
                found = true;
                break;
            }
            if (dll.otherBits.empty() && kind != PeImage::Kind::NotPe)
                dll.otherBits = candidate;
        }
        if (!found)
            missing.push_back(std::move(dll));
    }
}

// Why the library could not be loaded, and what to do about it. A DLL it needs that is missing,
// or there only for other bits, is named, in either host.
std::string loadFailure(const std::filesystem::path& nativePath, DWORD code) {
    const std::string library = "La biblioteca del conversor " + shown(nativePath);
    if (code == ERROR_MOD_NOT_FOUND || code == ERROR_BAD_EXE_FORMAT) {
        std::vector<MissingDll> missing;
        std::set<std::string> seen;
        collectMissing(nativePath, missing, seen);
        const std::string folder = shown(nativePath.parent_path());
        std::string names;
        std::string others;
        for (const MissingDll& dll : missing) {
            names += (names.empty() ? "" : ", ") + dll.name;
            if (!dll.otherBits.empty()) {
                names += " de " + bits(OwnKind) + " bits";
                others += (others.empty() ? "" : "; ") + shown(dll.otherBits) + " es de " +
                          bits(readPeImage(dll.otherBits).kind) + " bits";
            }
        }
        if (!others.empty())
            others = " (" + others + ")";
        if (missing.size() == 1)
            return library + " necesita " + names + ", que no se encontró" + others + ". Copie " +
                   missing.front().name + " junto a dqw32.dll, en " + folder +
                   " (no se busca en las carpetas del PATH).";
        if (missing.size() > 1)
            return library + " necesita " + names + ", que no se encontraron" + others +
                   ". Copie esos archivos junto a dqw32.dll, en " + folder +
                   " (no se busca en las carpetas del PATH).";
    }
    return library + " no se pudo cargar: " + utf8(windowsSystemMessage(code, nativePath.native()));
}

// The installer and the uninstaller look for this mutex and refuse to go on while a program of
// their folder runs, whose files are in use; a copy elsewhere (a portable one, another
// installation) holds its own. Named after the folder, by its long name, in lower case and
// with '/' for each '\', which a name may not hold, as the installer names it. The system closes
// it when the process ends, however it ends.
void announceRunning() {
    std::wstring folder = PlatformLibrary::programDir().native();
    std::vector<wchar_t> longName(32768);
    const DWORD length = GetLongPathNameW(folder.c_str(), longName.data(), DWORD(longName.size()));
    if (length > 0 && length < longName.size())
        folder.assign(longName.data(), length);
    if (!folder.empty())
        CharLowerBuffW(folder.data(), DWORD(folder.size()));
    std::replace(folder.begin(), folder.end(), L'\\', L'/');
    CreateMutexW(nullptr, FALSE, (L"LecturaDePotenciales-running:" + folder).c_str());
}

} // namespace

void PlatformLibrary::prepareProcess(char* argv[]) {
    (void)argv;
    announceRunning();
    // From here on, no library is ever looked for in the current folder or along PATH: only
    // beside the program and in the system folder. This covers the libraries Qt and the
    // driver load later, not only the driver itself.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Through the C runtime, which also sets the system's copy: Qt reads the runtime's.
void PlatformLibrary::keepOnlyFullFolders(const char* name) {
    const std::wstring variable(name, name + std::strlen(name));
    const wchar_t* value = _wgetenv(variable.c_str());
    if (value == nullptr)
        return;
    std::wstring kept;
    bool dropped = false;
    const std::wstring_view entries(value);
    size_t start = 0;
    while (start <= entries.size()) {
        const size_t end = std::min(entries.find(L';', start), entries.size());
        const std::wstring entry(entries.substr(start, end - start));
        if (isFullPath(entry)) {
            if (!kept.empty())
                kept += L';';
            kept += entry;
        } else {
            dropped = true;
        }
        start = end + 1;
    }
    if (dropped)
        _wputenv_s(variable.c_str(), kept.c_str()); // an empty value removes it
}

std::string PlatformLibrary::fileName() {
    return "dqw32.dll";
}

// Windows names its files in UTF-16, which a path holds unchanged.
std::filesystem::path PlatformLibrary::programDir() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
}

std::unique_ptr<PlatformLibrary> PlatformLibrary::open(const std::filesystem::path& programDir,
                                                       std::string& error) {
    const std::vector<LibraryPlace> places = libraryPlaces(programDir);
    // The first copy found is the one: a copy beside the program that cannot be loaded is an
    // error of its own, not a reason to take the system's in its place.
    const FoundLibrary found = findLibrary(places);
    if (!found.reached.empty()) {
        error = imageRefusal(found.reached, found.shown);
        if (!error.empty())
            return nullptr;
        DWORD code = 0;
        if (HMODULE module = loadFile(found.reached, code)) {
            error.clear();
            return std::make_unique<WindowsLibrary>(module, shown(found.shown));
        }
        error = loadFailure(found.reached, code);
        return nullptr;
    }

    std::string searched;
    for (const LibraryPlace& place : places)
        searched += (searched.empty()  ? ""
                     : place.only64Bit ? " ni, de 64 bits, en "
                                       : " ni en ") +
                    shown(place.shown);
    error = "No se encontró la biblioteca del conversor " + fileName() + " en " + searched +
            ". Copie el " + fileName() + " del controlador de la placa junto al programa.";
    return nullptr;
}

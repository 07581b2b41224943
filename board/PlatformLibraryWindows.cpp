// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/PlatformLibrary.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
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

// The system's words for an error code, in the user's language, without the line end.
std::string systemMessage(DWORD code) {
    wchar_t* words = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    std::wstring message = length > 0 && words != nullptr ? std::wstring(words, length) : L"";
    if (words != nullptr)
        LocalFree(words);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
        message.pop_back();
    if (message.empty() && code == ERROR_MOD_NOT_FOUND)
        message = L"The specified module could not be found.";
    if (message.empty()) {
        wchar_t unknown[32];
        swprintf(unknown, 32, L"Unknown error 0x%08lx.", static_cast<unsigned long>(code));
        message = unknown;
    }
    return utf8(message);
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

    EntryPoint symbol(const char* name) const override {
        // The entry points are exported under their plain names (no @n decoration).
        return reinterpret_cast<EntryPoint>(GetProcAddress(module_, name));
    }

    bool isCode(EntryPoint entry) const override {
        return inExecutableImage(reinterpret_cast<const void*>(entry));
    }

    std::string path() const override { return path_; }

private:
    HMODULE module_;
    std::string path_;
};

// The library's file by its full path. Its own dependencies are looked for beside it and in
// the system folder only. No system error box: a failure is told in the program's own message.
HMODULE loadFile(const std::filesystem::path& nativePath, std::string& reason) {
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE module =
        LoadLibraryExW(nativePath.c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    const DWORD code = GetLastError();
    SetThreadErrorMode(previousMode, nullptr);
    if (module == nullptr)
        reason = systemMessage(code);
    return module;
}

// The system folder; for a 32-bit program on 64-bit Windows the system redirects it to the
// 32-bit one.
std::filesystem::path systemFolder() {
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::filesystem::path(std::wstring(buffer, length))
                                           : std::filesystem::path();
}

} // namespace

void PlatformLibrary::prepareProcess(char* argv[]) {
    (void)argv;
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
    const std::filesystem::path name = L"dqw32.dll";
    std::vector<std::filesystem::path> places;
    if (programDir.is_absolute())
        places.push_back(programDir);
    const std::filesystem::path system = systemFolder();
    if (!system.empty())
        places.push_back(system);

    // The first copy found is the one: a copy beside the program that cannot be loaded is an
    // error of its own, not a reason to take the system's in its place.
    for (const std::filesystem::path& place : places) {
        const std::filesystem::path file = std::filesystem::path(place / name).make_preferred();
        std::error_code failed;
        if (!std::filesystem::is_regular_file(file, failed))
            continue;
        std::string reason;
        if (HMODULE module = loadFile(file, reason)) {
            error.clear();
            return std::make_unique<WindowsLibrary>(module, shown(file));
        }
        error = "La biblioteca del conversor " + shown(file) + " no se pudo cargar: " + reason;
        return nullptr;
    }

    std::string searched;
    for (const std::filesystem::path& place : places)
        searched += (searched.empty() ? "" : " ni en ") + shown(place);
    error = "No se encontró la biblioteca del conversor " + fileName() + " en " + searched + ".";
    return nullptr;
}

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "link/WindowsLibraryPlaces.h"

#include "link/PeImage.h"

#include <string>
#include <system_error>

#include <windows.h>

namespace {

// Gives an empty path for both ways the call can fail. The Win32 directory functions return 0 on
// error and, when the buffer is too small, the size they need, which is at least MAX_PATH here;
// only a smaller length means the buffer holds the whole path.
std::filesystem::path folder(UINT(WINAPI* get)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH];
    const UINT length = get(buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::filesystem::path(std::wstring(buffer, length))
                                           : std::filesystem::path();
}

} // namespace

std::vector<LibraryPlace> libraryPlaces(const std::filesystem::path& programDir) {
    std::vector<LibraryPlace> places;
    // A relative folder would be resolved against the current directory, so the DLL found would
    // depend on where the program was started.
    if (programDir.is_absolute())
        places.push_back({programDir, programDir, false});
    // SysWOW64 exists on 64-bit Windows only; either process reads it by its name.
    const std::filesystem::path wow64 = folder(GetSystemWow64DirectoryW);
    const std::filesystem::path system = folder(GetSystemDirectoryW);
    if (wow64.empty()) {
        if (!system.empty())
            places.push_back({system, system, false});
        return places;
    }
    places.push_back({wow64, wow64, false});
    if (system.empty())
        return places;
    // A 32-bit process asking for System32 gets SysWOW64; Sysnative is the real one.
    std::filesystem::path reached = system;
    // Decided by this process's own pointer size: a 64-bit process opens System32 by its real
    // name. If the Windows folder can't be had, the 64-bit place is left out instead of being
    // searched under a redirected name.
    if (sizeof(void*) == 4) {
        const std::filesystem::path windows = folder(GetSystemWindowsDirectoryW);
        reached = windows.empty() ? std::filesystem::path() : windows / L"Sysnative";
    }
    if (!reached.empty())
        places.push_back({system, reached, true});
    return places;
}

FoundLibrary findLibrary(const std::vector<LibraryPlace>& places) {
    const std::filesystem::path name = L"dqw32.dll";
    for (const LibraryPlace& place : places) {
        const std::filesystem::path file =
            std::filesystem::path(place.reached / name).make_preferred();
        std::error_code failed;
        if (!std::filesystem::is_regular_file(file, failed))
            continue;
        // A file of the wrong kind doesn't end the search; the next place still gets its turn.
        if (place.only64Bit && readPeImage(file).kind != PeImage::Kind::Amd64)
            continue;
        return {std::filesystem::path(place.shown / name).make_preferred(), file};
    }
    return {};
}

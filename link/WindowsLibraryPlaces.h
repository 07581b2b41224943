// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <filesystem>
#include <vector>

// Where a board's dqw32.dll is looked for on Windows, in this order:
// 1. beside the program: the user's own choice;
// 2. the 32-bit system folder (SysWOW64 on 64-bit Windows, System32 on 32-bit Windows), which
//    a 32-bit program has always read, so that a board whose 32-bit DLL works keeps it;
// 3. the 64-bit system folder (System32 on 64-bit Windows), where 64-bit drivers install their
//    DLLs. Only a 64-bit DLL is taken there; any other file of the name is passed over.
// The program and both board hosts search the same places, whatever their own bits, so that
// the host chosen for the first file found opens that very file, and so that every message
// names the same folders.
struct LibraryPlace {
    std::filesystem::path shown;   // as Windows names the folder to the user
    std::filesystem::path reached; // as this process opens it: Sysnative for System32 in 32 bits
    bool only64Bit = false;
};

std::vector<LibraryPlace> libraryPlaces(const std::filesystem::path& programDir);

// The first dqw32.dll of those places, both ways named; empty paths when there is none.
struct FoundLibrary {
    std::filesystem::path shown;
    std::filesystem::path reached;
};

FoundLibrary findLibrary(const std::vector<LibraryPlace>& places);

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <cstdint>
#include <filesystem>

// What a Windows program or DLL file is built for, read from its headers: the machine type of
// its PE header. Read from the file alone, so that the answer is the same on every platform and
// before anything tries to load it.
struct PeImage {
    enum class Kind { NotPe, I386, Amd64, Other };
    Kind kind = Kind::NotPe;
    uint16_t machine = 0; // IMAGE_FILE_HEADER.Machine when kind != NotPe
};

// NotPe for a file that cannot be read or has no PE header: too short, no "MZ", no "PE\0\0"
// where the DOS header points.
PeImage readPeImage(const std::filesystem::path& file); // plain std::ifstream reads, no Win32

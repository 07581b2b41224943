// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "link/PeImage.h"

#include <array>
#include <fstream>

namespace {

constexpr uint16_t machineI386 = 0x014c;
constexpr uint16_t machineAmd64 = 0x8664;
// Where the DOS header keeps the offset of the PE signature (e_lfanew).
constexpr std::streamoff newHeaderOffset = 0x3c;

// Little-endian whatever the host, so that the same bytes read the same everywhere.
uint32_t littleEndian(const unsigned char* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

bool readAt(std::ifstream& in, std::streamoff offset, unsigned char* bytes, std::streamsize count) {
    in.seekg(offset);
    return in.read(reinterpret_cast<char*>(bytes), count) && in.gcount() == count;
}

} // namespace

PeImage readPeImage(const std::filesystem::path& file) {
    PeImage image;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return image;
    std::array<unsigned char, 2> mz{};
    std::array<unsigned char, 4> offset{};
    if (!readAt(in, 0, mz.data(), 2) || mz[0] != 'M' || mz[1] != 'Z' ||
        !readAt(in, newHeaderOffset, offset.data(), 4))
        return image;
    // The signature is followed at once by IMAGE_FILE_HEADER, whose first field is Machine.
    std::array<unsigned char, 6> header{};
    const uint32_t at = littleEndian(offset.data(), 4);
    if (!readAt(in, std::streamoff(at), header.data(), std::streamsize(header.size())) ||
        header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0)
        return image;
    image.machine = uint16_t(littleEndian(header.data() + 4, 2));
    switch (image.machine) {
    case machineI386:
        image.kind = PeImage::Kind::I386;
        break;
    case machineAmd64:
        image.kind = PeImage::Kind::Amd64;
        break;
    default:
        image.kind = PeImage::Kind::Other;
        break;
    }
    return image;
}

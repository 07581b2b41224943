// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/HostChoice.h"

#include <array>
#include <utility>

namespace {

// The machines a DLL of the name might be built for besides the two the hosts load.
constexpr std::array<std::pair<uint16_t, const char*>, 6> otherMachines{{
    {0xAA64, "ARM64"},
    {0xA641, "ARM64EC"},
    {0x01C4, "ARM de 32 bits"},
    {0x01C0, "ARM de 32 bits"},
    {0x0200, "Itanium"},
    {0x5064, "RISC-V de 64 bits"},
}};

// Both 32-bit ARM numbers give the same name, and a number not in the table gives a general one.
// The refusal therefore prints the number beside the name.
QString machineName(uint16_t machine) {
    for (const auto& [number, name] : otherMachines) {
        if (number == machine)
            return QString::fromUtf8(name);
    }
    return QStringLiteral("otra máquina");
}

} // namespace

// Either host is set or refusal is: the Other branch leaves host at None, and the branches that
// pick a host leave refusal empty.
HostChoice chooseHost(const PeImage& image, const QString& shownPath) {
    HostChoice choice;
    switch (image.kind) {
    case PeImage::Kind::NotPe:
    case PeImage::Kind::I386:
        choice.host = HostChoice::Host::X86;
        break;
    case PeImage::Kind::Amd64:
        choice.host = HostChoice::Host::X64;
        break;
    case PeImage::Kind::Other:
        // The three texts go in with one arg() call, so a "%2" inside the path is not taken for a
        // placeholder. Machine 0x01C4 becomes "1c4", then "1C4", then "01C4".
        choice.refusal =
            QStringLiteral("La biblioteca del conversor %1 es para %2 (tipo de máquina 0x%3). Se "
                           "necesita una dqw32.dll para Windows de 32 bits (x86) o de 64 bits "
                           "(x64).")
                .arg(shownPath, machineName(image.machine),
                     QString::number(image.machine, 16).toUpper().rightJustified(4, u'0'));
        break;
    }
    return choice;
}

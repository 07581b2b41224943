// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// The ten entry points of dqw32 over comedilib: the library the program loads by name, for
// boards that Linux's Comedi drivers know; and the optional dqSetReportHandler.
#include "link/dqw32.h"

#include "ComediDriver.h"
#include "SystemComediLib.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// DQCOMEDI_DEVICE names the device file of board 0 (say /dev/comedi4) where it is not
// /dev/comedi0, as when legacy minors take the first numbers.
std::string Board0Device() {
    const char* device = std::getenv("DQCOMEDI_DEVICE");
    return device != nullptr ? device : "";
}

// DQCOMEDI_AREF names the reference the analog input is read against: ground, common, diff
// or other; unset, ground where the input offers it.
std::string InputReference() {
    const char* reference = std::getenv("DQCOMEDI_AREF");
    return reference != nullptr ? reference : "";
}

dqcomedi::ComediDriver& Driver() {
    // Built on the first call, from whatever thread the program calls on: one at a time.
    static dqcomedi::SystemComediLib lib;
    static dqcomedi::ComediDriver driver(lib, std::cerr, Board0Device(), InputReference());
    return driver;
}

} // namespace

#include "EntryPoints.h"

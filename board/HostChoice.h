// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "link/PeImage.h"

#include <QString>

// Which board host loads a dqw32.dll on Windows: the one built for the DLL's machine, read from
// its PE header before anything loads it. A 32-bit DLL is loaded by the 32-bit host, a 64-bit
// one by the 64-bit host; a DLL for another machine is refused with a message that says what
// it is and what is needed. A file that is no DLL at all goes to the 32-bit host, whose loader
// tells why it cannot be loaded, as for any broken copy.
struct HostChoice {
    enum class Host { None, X86, X64 };
    Host host = Host::None;
    QString refusal; // when host is None: the message, naming the file as `shownPath`
};

HostChoice chooseHost(const PeImage& image, const QString& shownPath);

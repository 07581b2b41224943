// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// The serial port a device string's conn= names: the name to hand libsigrok for it, and the
// descriptors open on it, so that the session notices the port hanging up or going away.
#pragma once

#include <set>
#include <string>

namespace dqsigrok {

// Whether libserialport can look `path` up: it takes a port as /dev/NAME and wants
// /sys/class/tty/NAME to exist.
bool NamesSerialPort(const std::string& path);

// The name to hand libsigrok for `conn`. One libserialport can look up is kept, as is anything
// that is no symbolic link (a USB id such as 1a86.e008, a path that is not there). A link such
// as /dev/serial/by-id/... is resolved to its device: its canonical path, or else the first
// name along its chain of links that libserialport can look up.
std::string PortName(const std::string& conn);

// The descriptors of this process open on the character device `path` names (following
// links); none when `path` names no character device.
std::set<int> DescriptorsOn(const std::string& path);

} // namespace dqsigrok

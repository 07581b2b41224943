// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// What a Fluke 287 or 289 answers to "QM" (after its "0" acknowledgement) for what it shows:
// "value,unit,state,attribute", the value in the unit's base (volts, ohms).
#pragma once

#include "MeterDisplay.h"

#include <string>

// The reply line without its carriage return. A diode test, a hold or a relative reading are
// not told in this reply: the display's mode and digits are.
std::string Fluke28xReply(const MeterDisplay& display);

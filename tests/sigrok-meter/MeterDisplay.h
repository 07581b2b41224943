// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// What an emulated multimeter shows: the quantity its dial is on, the digits and the symbols
// beside them, as its protocol sends them.
#pragma once

#include <string>

struct MeterDisplay {
    enum class Mode {
        DcVolts,
        AcVolts,
        Volts, // a voltage with neither the AC nor the DC symbol
        Ohms,
        Celsius,
        Diode,
    };
    Mode mode = Mode::DcVolts;
    // As on the display: four digits with a point and a sign ("1.234", "-12.34"), or "OL" for
    // an overload ("-OL" where the protocol tells a negative one).
    std::string digits = "0.000";
    bool milli = false; // the "m" of mV
    bool hold = false;
    bool relative = false;
};

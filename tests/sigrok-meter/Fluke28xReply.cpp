// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "Fluke28xReply.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

std::string Fluke28xReply(const MeterDisplay& display) {
    using Mode = MeterDisplay::Mode;
    const char* unit = nullptr;
    switch (display.mode) {
    case Mode::DcVolts:
    case Mode::Volts:
    case Mode::Diode:
        unit = "VDC";
        break;
    case Mode::AcVolts:
        unit = "VAC";
        break;
    case Mode::Ohms:
        unit = "OHM";
        break;
    case Mode::Celsius:
        unit = "CEL";
        break;
    }
    if (display.digits == "OL" || display.digits == "-OL") {
        // The meter's own stand-in for a number it cannot show.
        const bool negative = display.digits.front() == '-';
        return std::string(negative ? "-9.99999999E+37," : "9.99999999E+37,") + unit +
               (negative ? ",OL_MINUS,NONE" : ",OL,NONE");
    }
    // Read and written in the C locale's form whatever the process's locale is.
    double value = 0;
    const char* end = display.digits.data() + display.digits.size();
    if (auto [rest, error] = std::from_chars(display.digits.data(), end, value);
        error != std::errc() || rest != end) {
        throw std::invalid_argument("no number: " + display.digits);
    }
    if (display.milli) {
        value /= 1000;
    }
    char text[32];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 6);
    std::string number(text, written.ptr);
    number[number.find('e')] = 'E'; // as the meter writes it
    return number + "," + unit + ",NORMAL,NONE";
}

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "Fs9721Packet.h"

#include <stdexcept>

namespace {

// The seven segments of each digit as the chip sends them (bit 7 is not part of a digit).
constexpr std::array<uint8_t, 10> Segments = {0x7d, 0x05, 0x5b, 0x1f, 0x27,
                                              0x3e, 0x7e, 0x15, 0x7f, 0x3f};
// "OL": a blank, an O, an L and a blank.
constexpr std::array<uint8_t, 4> OverLimit = {0x00, 0x7d, 0x68, 0x00};

void Set(Fs9721Bytes& packet, int byte, int bit) {
    packet[static_cast<size_t>(byte)] |= static_cast<uint8_t>(1U << bit);
}

} // namespace

Fs9721Bytes Fs9721Packet(const MeterDisplay& display) {
    Fs9721Bytes packet{};
    std::array<uint8_t, 4> digits = OverLimit;
    int point = 0; // digits before the decimal point, 0 for none
    std::string text = display.digits;
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        text.erase(0, 1);
    }
    if (text != "OL") {
        size_t count = 0;
        for (const char c : text) {
            if (c == '.') {
                point = static_cast<int>(count);
            } else if (c >= '0' && c <= '9' && count < digits.size()) {
                digits[count++] = Segments[static_cast<size_t>(c - '0')];
            } else {
                throw std::invalid_argument("not four digits: " + display.digits);
            }
        }
        if (count != digits.size()) {
            throw std::invalid_argument("not four digits: " + display.digits);
        }
        if (negative) {
            Set(packet, 1, 3);
        }
    }
    // Digit i: its upper three segments in byte 1 + 2i, its lower four in byte 2 + 2i; bit 3
    // of bytes 3, 5 and 7 is the decimal point after the first, second and third digit.
    for (size_t i = 0; i < digits.size(); ++i) {
        packet[1 + 2 * i] |= static_cast<uint8_t>((digits[i] >> 4) & 0x07);
        packet[2 + 2 * i] |= static_cast<uint8_t>(digits[i] & 0x0f);
    }
    if (point >= 1 && point <= 3) {
        Set(packet, 1 + 2 * point, 3);
    }

    Set(packet, 0, 0); // RS232: the data output is on
    Set(packet, 0, 1); // AUTO
    using Mode = MeterDisplay::Mode;
    switch (display.mode) {
    case Mode::DcVolts:
        Set(packet, 0, 2);
        Set(packet, 12, 2);
        break;
    case Mode::AcVolts:
        Set(packet, 0, 3);
        Set(packet, 12, 2);
        break;
    case Mode::Volts:
        Set(packet, 12, 2);
        break;
    case Mode::Ohms:
        Set(packet, 11, 2);
        break;
    case Mode::Celsius:
        Set(packet, 13, 2);
        break;
    case Mode::Diode:
        Set(packet, 9, 0);
        Set(packet, 12, 2);
        break;
    }
    if (display.milli) {
        Set(packet, 10, 3);
    }
    if (display.relative) {
        Set(packet, 11, 1);
    }
    if (display.hold) {
        Set(packet, 11, 0);
    }
    for (size_t i = 0; i < packet.size(); ++i) {
        packet[i] = static_cast<uint8_t>(((i + 1) << 4) | (packet[i] & 0x0f));
    }
    return packet;
}

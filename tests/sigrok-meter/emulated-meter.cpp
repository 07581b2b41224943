// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// An emulated meter to try by hand: emulated-meter fs9721|fluke287 DIRECTORY [DIGITS]
// prints the conn= to give libsigrok and shows DIGITS (DC volts, "1.234" unless told); each
// line on its standard input shows other digits ("OL" for an overload), until the input ends.
// For example, with PtyModemLines preloaded into sigrok-cli:
//   LD_PRELOAD=.../libpty-modem-lines.so sigrok-cli -d tekpower-tp4000ZC:conn=CONN --samples 5
#include "MeterEmulator.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3 || (std::string(argv[1]) != "fs9721" && std::string(argv[1]) != "fluke287")) {
        std::cerr << "usage: emulated-meter fs9721|fluke287 DIRECTORY [DIGITS]\n";
        return 2;
    }
    MeterDisplay display;
    display.digits = argc > 3 ? argv[3] : "1.234";
    MeterEmulator meter(std::string(argv[1]) == "fs9721" ? MeterEmulator::Protocol::Fs9721
                                                         : MeterEmulator::Protocol::Fluke28x,
                        argv[2], display);
    std::cout << meter.conn() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        display.digits = line;
        meter.show(display);
    }
    return 0;
}

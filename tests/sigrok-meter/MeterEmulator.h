// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// A multimeter with a serial link, emulated on a pseudo-terminal for libsigrok's own serial
// drivers: an FS9721 meter that streams its display (tekpower-tp4000ZC), or a Fluke 287 that
// answers libsigrok's polls (fluke-dmm). A thread of its own sends or answers at the meter's
// pace; the test changes what the display shows, pauses it, pulls the cable and plugs it back.
//
// libserialport 0.1.1 takes a port as /dev/NAME and looks for /sys/class/tty/NAME, so the pty
// is reached through a link in the emulator's directory, named as /dev/../../..<dir>/ttyEMU:
// both lookups then find the link. Its modem-line requests need PtyModemLines preloaded.
#pragma once

#include "MeterDisplay.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class MeterEmulator {
public:
    enum class Protocol {
        Fs9721,   // 14-byte packets at 2400 baud, sent unasked
        Fluke28x, // "ID" and "QM" answered, 115200 baud
    };

    // The meter plugged in, showing `display`, its link in `directory` (which must exist).
    MeterEmulator(Protocol protocol, const std::string& directory, MeterDisplay display = {},
                  std::chrono::milliseconds period = std::chrono::milliseconds(100));
    ~MeterEmulator();
    MeterEmulator(const MeterEmulator&) = delete;
    MeterEmulator& operator=(const MeterEmulator&) = delete;

    // The port as a device string's conn= names it for libsigrok.
    std::string conn() const { return "/dev/../../.." + link_; }
    // The link in the emulator's directory that stands for the device node.
    const std::string& link() const { return link_; }

    void show(const MeterDisplay& display);
    // A paused meter sends (or answers) nothing: its data output switched off.
    void pause(bool paused);
    // One packet (or reply) now, also while paused.
    void sendOnce();
    // The cable pulled: the pty is closed, so that its slave hangs up, and the link removed.
    void unplug();
    // Plugged back: a new pty behind the same link.
    void replug();
    // The link removed, the pty left open: a port whose name went away without a hang-up.
    void removeLink();

private:
    enum class Request { None, Unplug, Replug };
    void run();
    void plug();
    void pull();
    void send(const MeterDisplay& display);
    void answer(const std::string& line, const MeterDisplay& display, bool paused);
    void request(Request what);

    const Protocol protocol_;
    const std::string link_;
    const std::chrono::milliseconds period_;

    std::mutex mutex_;
    std::condition_variable changed_;
    MeterDisplay display_;
    bool paused_ = false;
    bool sendOnce_ = false;
    Request request_ = Request::None;
    bool stopping_ = false;

    // The emulator's thread only.
    int master_ = -1;
    int slave_ = -1; // held open, so that the pty lives between libsigrok's sessions
    std::string input_;
    std::thread thread_;
};

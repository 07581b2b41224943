// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "MeterEmulator.h"

#include "Fluke28xReply.h"
#include "Fs9721Packet.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace {

// Plays a meter on the master side of a pseudo-terminal, from one worker thread. Callers leave the
// display, the pause, the one-shot flag or a plug request behind under the mutex; run() picks them
// up on a later pass, then streams packets by the clock or answers the commands it has read.
// Unplugging and replugging block until the worker has done them, because while it lives the
// descriptors are its own. The constructor therefore plugs in before starting the thread, and the
// destructor joins it before closing them.
[[noreturn]] void Fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

MeterEmulator::MeterEmulator(Protocol protocol, const std::string& directory, MeterDisplay display,
                             std::chrono::milliseconds period)
    : protocol_(protocol), link_(directory + "/ttyEMU"), period_(period),
      display_(std::move(display)) {
    // Done before the thread exists, so the link is in place when the constructor returns and a
    // failure throws to the caller.
    plug();
    thread_ = std::thread([this] { run(); });
}

MeterEmulator::~MeterEmulator() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so that run() cannot test its wait condition just before the change
        // and then sleep through the notification.
        stopping_ = true;
        changed_.notify_all();
    }
    thread_.join();
    pull();
}

void MeterEmulator::show(const MeterDisplay& display) {
    std::lock_guard lock(mutex_);
    display_ = display;
}

void MeterEmulator::pause(bool paused) {
    // Under the lock the thread sends under: once this returns, nothing more is sent.
    std::lock_guard lock(mutex_);
    paused_ = paused;
}

// A flag, not a count: two calls before the thread's next pass give one packet. Set while
// unplugged, it stays and is served after the replug.
void MeterEmulator::sendOnce() {
    std::lock_guard lock(mutex_);
    sendOnce_ = true;
    changed_.notify_all();
}

void MeterEmulator::unplug() {
    request(Request::Unplug);
}

void MeterEmulator::replug() {
    request(Request::Replug);
}

void MeterEmulator::removeLink() {
    std::lock_guard lock(mutex_);
    unlink(link_.c_str());
}

void MeterEmulator::request(Request what) {
    std::unique_lock lock(mutex_);
    request_ = what;
    changed_.notify_all();
    // run() clears the request only after the pty work, so the caller returns to a finished unplug
    // or replug.
    changed_.wait(lock, [this] { return request_ == Request::None; });
}

void MeterEmulator::plug() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        Fail("posix_openpt");
    }
    char name[64];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        Fail("ptsname_r");
    }
    slave_ = open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) {
        Fail("open pty slave");
    }
    // Raw from the start: a pty echoes what it receives until someone says otherwise.
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    // symlink() fails on a name that exists, so a link left behind goes first; a missing one does
    // no harm.
    unlink(link_.c_str());
    if (symlink(name, link_.c_str()) != 0) {
        Fail("symlink");
    }
}

// The -1 marks the unplugged state that send() and run() test, and lets the destructor pull again
// after unplug(). Clearing the input keeps half a command from joining the first one after a
// replug.
void MeterEmulator::pull() {
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
    if (slave_ >= 0) {
        close(slave_);
        slave_ = -1;
    }
    unlink(link_.c_str());
    input_.clear();
}

void MeterEmulator::send(const MeterDisplay& display) {
    if (master_ < 0) {
        return;
    }
    // Nobody reading for a while fills the pty: what does not fit is lost, as on a line.
    if (protocol_ == Protocol::Fs9721) {
        const Fs9721Bytes packet = Fs9721Packet(display);
        (void)!write(master_, packet.data(), packet.size());
    } else {
        // For 1.234 DC volts this is "0\r1.234000E+00,VDC,NORMAL,NONE\r".
        const std::string reply = "0\r" + Fluke28xReply(display) + "\r";
        (void)!write(master_, reply.data(), reply.size());
    }
}

// A command that arrives during a pause is lost, not postponed: run() erases its line either way.
void MeterEmulator::answer(const std::string& line, const MeterDisplay& display, bool paused) {
    if (paused) {
        return;
    }
    if (line == "ID") {
        const std::string reply = "0\rFLUKE 287,V1.16,95310123\r";
        (void)!write(master_, reply.data(), reply.size());
    } else if (line == "QM") {
        send(display);
    } else {
        (void)!write(master_, "1\r", 2); // the meter's "syntax error"
    }
}

void MeterEmulator::run() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    for (;;) {
        MeterDisplay display;
        bool paused = false;
        bool once = false;
        {
            std::unique_lock lock(mutex_);
            if (master_ < 0) {
                // Unplugged: nothing to do until told.
                changed_.wait(lock, [this] { return stopping_ || request_ != Request::None; });
            }
            if (stopping_) {
                return;
            }
            if (request_ == Request::Unplug) {
                pull();
            } else if (request_ == Request::Replug) {
                pull();
                plug();
            }
            if (request_ != Request::None) {
                request_ = Request::None;
                changed_.notify_all();
                continue;
            }
            display = display_;
            paused = paused_;
            once = std::exchange(sendOnce_, false);
            const auto now = Clock::now();
            // The next packet is timed from this one, so a delay is not made up by a burst: with a
            // period of 100 ms, a packet sent at 250 ms is followed at 350 ms or just after.
            if (protocol_ == Protocol::Fs9721 && !paused && now >= next) {
                send(display);
                next = now + period_;
            }
            if (once) {
                send(display);
            }
        }
        pollfd wait{master_, POLLIN, 0};
        // Notifying changed_ does not interrupt poll(), so the 10 ms limit bounds how long a
        // change waits for the next pass.
        if (poll(&wait, 1, 10) > 0 && (wait.revents & POLLIN) != 0) {
            char bytes[256];
            const ssize_t count = read(master_, bytes, sizeof bytes);
            if (count > 0 && protocol_ == Protocol::Fluke28x) {
                input_.append(bytes, static_cast<size_t>(count));
                // Both are read afresh under the mutex, not from the copies above, so a pause()
                // that returned during the poll already holds.
                std::lock_guard lock(mutex_);
                // One read may bring several commands or part of one: of "QM\rI" the QM is
                // answered and the "I" waits for its rest.
                for (auto end = input_.find('\r'); end != std::string::npos;
                     end = input_.find('\r')) {
                    answer(input_.substr(0, end), display_, paused_);
                    input_.erase(0, end + 1);
                }
            }
        }
    }
}

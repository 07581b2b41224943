// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <QDeadlineTimer>

// A bound that does not run while the library's own window waits for the user: what was left
// of it when the window came is left when it goes. A default one never ends.
class HeldDeadline {
public:
    // How long a wait lasts while the library's window is up: as long as the user takes, in
    // turns of this.
    static constexpr int WhileWindowShownMs = 1000;

    HeldDeadline() = default;
    explicit HeldDeadline(int ms) : deadline_(ms) {}

    // What is left, in ms: 0 once it has passed, -1 for one that never ends, and a turn of
    // WhileWindowShownMs while it is held.
    qint64 waitMs(bool held) const { return held ? WhileWindowShownMs : deadline_.remainingTime(); }
    // Holds the bound while `held`, and lets it run again, with what was left, once not.
    void follow(bool held) {
        if (held && !held_)
            left_ = deadline_.remainingTime();
        else if (!held && held_)
            deadline_.setRemainingTime(left_);
        held_ = held;
    }
    bool running() const { return !held_; }
    bool hasExpired() const { return !held_ && deadline_.hasExpired(); }

private:
    QDeadlineTimer deadline_{QDeadlineTimer::Forever};
    qint64 left_ = 0;
    bool held_ = false;
};

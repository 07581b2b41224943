// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

// The run's schedule on a monotonic clock: reading n belongs to origin + n x interval, and
// the clock says how many readings should exist by now. Time stamps are computed from the
// column, so this is what keeps them true when timer events come late or are dropped, or when
// the machine sleeps: the clock counts a suspend, and the run then stops as too late.
class RunClock {
public:
    using Now = std::function<int64_t()>; // monotonic nanoseconds, suspends included

    // How late a slot may still be read. A reading taken later would carry a time stamp that
    // is further than this from the moment it was read.
    static constexpr int64_t CatchUpBoundNs = 1'000'000'000;

    explicit RunClock(Now now = systemNow) : now_(std::move(now)) {}

    // The first reading is due one interval after the start, as the first timer tick is.
    void start(int intervalMs);
    // Readings due by now: slots whose time has come, counted to the nearest slot so that
    // ordinary jitter neither skips nor doubles a reading. 0 before the first slot.
    int64_t dueCount() const;
    // How long ago slot n's moment passed (negative while it is still ahead).
    int64_t lateness(int64_t slot) const;
    // True when slot n is more than the catch-up bound late: it may no longer be read.
    bool isBeyondCatchUp(int64_t slot) const { return lateness(slot) > CatchUpBoundNs; }

    // The system's monotonic clock that goes on counting while the machine is suspended
    // (CLOCK_BOOTTIME on Linux; the steady clock elsewhere).
    static int64_t systemNow();

private:
    Now now_;
    int64_t origin_ = 0;
    int64_t intervalNs_ = 0;
};

#pragma once

#include <cstdint>
#include <functional>
#include <utility>

// The run's schedule on a monotonic clock: reading n belongs to origin + n x interval, and
// the clock says how many readings should exist by now. Time stamps are computed from the
// column, so this is what keeps them true when timer events come late or are dropped.
class RunClock {
public:
    using Now = std::function<int64_t()>; // monotonic nanoseconds

    explicit RunClock(Now now = steadyNow) : now_(std::move(now)) {}

    // The first reading is due one interval after the start, as the first timer tick is.
    void start(int intervalMs);
    // Readings due by now: slots whose time has come, counted to the nearest slot so that
    // ordinary jitter neither skips nor doubles a reading. 0 before the first slot.
    int64_t dueCount() const;

    static int64_t steadyNow();

private:
    Now now_;
    int64_t origin_ = 0;
    int64_t intervalNs_ = 0;
};

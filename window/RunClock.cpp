// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/RunClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#if defined(__linux__)
#include <time.h>
#endif

void RunClock::start(int intervalMs) {
    intervalNs_ = std::max<int64_t>(0, intervalMs) * 1'000'000;
    origin_ = now_() + intervalNs_;
}

int64_t RunClock::dueCount() const {
    if (intervalNs_ <= 0)
        return 0;
    const double slots = static_cast<double>(now_() - origin_) / static_cast<double>(intervalNs_);
    return std::max<int64_t>(0, std::llround(slots) + 1);
}

int64_t RunClock::lateness(int64_t slot) const {
    return now_() - (origin_ + slot * intervalNs_);
}

int64_t RunClock::systemNow() {
#if defined(__linux__)
    // steady_clock is CLOCK_MONOTONIC, which stands still while the machine sleeps: a run
    // across a suspend would go on stamping every later reading short by the suspend's length.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
#else
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
#endif
}

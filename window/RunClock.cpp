#include "window/RunClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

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

int64_t RunClock::steadyNow() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

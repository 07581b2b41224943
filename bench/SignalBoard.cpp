// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "SignalBoard.h"

#include <cmath>
#include <numbers>

SignalBoard::SignalBoard() : FakeDriver(FakeDriver::typicalBoard()) {
    // A slow wave of ±0.8 V with a faster ripple: lines of every slope across the chart.
    constexpr int Period = 997;
    wave_.reserve(Period);
    for (int i = 0; i < Period; ++i) {
        const double phase = 2.0 * std::numbers::pi * i / Period;
        wave_.push_back(static_cast<float>(0.8 * std::sin(phase) + 0.05 * std::sin(37.0 * phase)));
    }
}

int32_t SignalBoard::dqVIn(int32_t, int32_t, int32_t, float& volts, int32_t) {
    volts = wave_[next_];
    next_ = (next_ + 1) % wave_.size();
    tellReported();
    return 0;
}

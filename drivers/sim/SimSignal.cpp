// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "SimSignal.h"

#include <cmath>
#include <numbers>

namespace dqsim {

SimSignal::SimSignal(std::vector<float> scriptedVolts) : scripted_(std::move(scriptedVolts)) {}

float SimSignal::next(const InputRange& range, int32_t bits) {
    if (!scripted_.empty()) {
        const float volts = scripted_[nextScripted_];
        if (nextScripted_ + 1 < scripted_.size())
            ++nextScripted_;
        return volts;
    }
    present_ = demoVolts();
    return static_cast<float>(range.volts(range.count(present_, bits), bits));
}

int32_t SimSignal::count(const InputRange& range, int32_t bits) const {
    const double volts = scripted_.empty() ? present_ : scripted_[nextScripted_];
    return range.count(volts, bits);
}

double SimSignal::demoVolts() {
    // Around 300 mV: a slow swing of ±100 mV over a minute and a half of readings at 100 ms,
    // a mean-reverting drift of about ±10 mV, and under a millivolt of noise.
    const double swing = 0.1 * std::sin(2.0 * std::numbers::pi * double(readings_++) / 900.0);
    drift_ += -0.02 * drift_ + 0.002 * gauss_(random_);
    return 0.3 + swing + drift_ + 0.0008 * gauss_(random_);
}

} // namespace dqsim

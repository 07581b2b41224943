// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "InputRange.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace dqsim {

// What the board's input sees. Scripted volts are returned exactly, in turn, the last one for
// ever; without a script, a demo electrode: a potential of a few hundred millivolts that
// wanders slowly, with a little noise, seen through the converter (clipped and quantized).
class SimSignal {
public:
    explicit SimSignal(std::vector<float> scriptedVolts);

    // The next reading on `range` for a converter of `bits`.
    float next(const InputRange& range, int32_t bits);
    // The converter's count for the present input, without advancing it.
    int32_t count(const InputRange& range, int32_t bits) const;

private:
    double demoVolts();

    std::vector<float> scripted_;
    std::size_t nextScripted_ = 0;

    std::mt19937 random_{0x5eed};
    std::normal_distribution<double> gauss_;
    double drift_ = 0.0;
    double present_ = 0.3; // the demo's last raw potential
    int64_t readings_ = 0;
};

} // namespace dqsim

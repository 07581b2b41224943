// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "InputRange.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace dqsim {

namespace {

struct RangeRow {
    int32_t code;
    double low;
    double high;
};

// The spans the board's range codes name; bipolar 0..23, unipolar 100..114, current 200..205.
constexpr RangeRow kRanges[] = {
    {0, -5, 5},
    {1, -10, 10},
    {2, -2.5, 2.5},
    {3, -1.25, 1.25},
    {4, -1, 1},
    {5, -0.625, 0.625},
    {6, -0.5, 0.5},
    {7, -0.1, 0.1},
    {8, -0.05, 0.05},
    {9, -0.01, 0.01},
    {10, -0.005, 0.005},
    {11, -1.67, 1.67},
    {12, -0.25, 0.25},
    {13, -0.2, 0.2},
    {14, -2, 2},
    {15, -20, 20},
    {16, -4, 4},
    {17, -0.3125, 0.3125},
    {18, -0.15625, 0.15625},
    {19, -0.078125, 0.078125},
    {20, -60, 60},
    {21, -15, 15},
    {22, -0.125, 0.125},
    {23, -30, 30},
    {100, 0, 10},
    {101, 0, 5},
    {102, 0, 2.5},
    {103, 0, 2},
    {104, 0, 1.25},
    {105, 0, 1},
    {106, 0, 0.1},
    {107, 0, 0.01},
    {108, 0, 0.02},
    {109, 0, 1.67},
    {110, 0, 0.5},
    {111, 0, 0.25},
    {112, 0, 0.2},
    {113, 0, 0.05},
    {114, 0, 4.096},
    {200, 4, 20},
    {201, 2, 10},
    {202, 1, 5},
    {203, 0.5, 2.5},
    {204, 0, 20},
    {205, -0.025, 0.025},
};

// The upper bound of 31 bits keeps the largest count, 2^31 - 1, within int32_t.
double steps(int32_t bits) {
    return std::ldexp(1.0, std::clamp(bits, 1, 31));
}

} // namespace

InputRange InputRange::forCode(int32_t code) {
    const auto* row = std::ranges::find(kRanges, code, &RangeRow::code);
    // The default limits of InputRange, -10 to 10, stand in for an unknown code.
    if (row == std::end(kRanges))
        return {};
    return {row->low, row->high};
}

int32_t InputRange::count(double volts, int32_t bits) const {
    const double n = steps(bits);
    // At ±10 V and 12 bits, 0 V gives 10 / 20 * 4096 = 2048. An input of 10 V gives 4096, one past
    // the last step, and is clipped to 4095.
    const double step = std::floor((volts - low) / (high - low) * n);
    return static_cast<int32_t>(std::clamp(step, 0.0, n - 1));
}

double InputRange::volts(int32_t count, int32_t bits) const {
    // Gives the lower edge of the step, so 4095 in that range reads about 9.995 V, not 10. The
    // count itself is not clipped.
    return low + count * (high - low) / steps(bits);
}

} // namespace dqsim

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <cstdint>

namespace dqsim {

// The limits of an analog input range, and the converter's steps across it.
struct InputRange {
    double low = -10.0;
    double high = 10.0;

    // Bipolar codes span ±span/2, unipolar ones 0..span, the current ranges their own
    // interval. An unknown code is read as ±10 V.
    static InputRange forCode(int32_t code);

    // The converter's count for `volts` at `bits` resolution, clipped to the range.
    int32_t count(double volts, int32_t bits) const;
    // The voltage of a count, the inverse of count() on the converter's steps.
    double volts(int32_t count, int32_t bits) const;
};

} // namespace dqsim

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "support/FakeDriver.h"

#include <cstddef>
#include <vector>

// The typical fake board with a moving input: every reading differs from the one before, so
// each tick draws a real segment and changes the read-out, as a live electrode does. Readings
// are not logged, so a long run costs the board nothing and adds no memory of its own.
class SignalBoard : public FakeDriver {
public:
    SignalBoard();

    int32_t dqVIn(int32_t board, int32_t channel, int32_t range, float& volts,
                  int32_t options) override;

private:
    std::vector<float> wave_;
    std::size_t next_ = 0;
};

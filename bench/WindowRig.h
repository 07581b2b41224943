// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "SignalBoard.h"
#include "support/ScriptedPrompts.h"

#include "board/AnalogIO.h"
#include "window/frmPpal.h"

#include <cstdint>

// The real window, loaded and shown, over the moving fake board and a clock the benchmark
// moves by hand: ticks are driven directly, one interval of the clock each, never by waiting.
class WindowRig {
public:
    static constexpr int64_t IntervalNs = 100'000'000;

    // Selects the filter item that gives `filterWindow` (0, 16, 32 ... 8192).
    explicit WindowRig(int filterWindow);

    frmPpal& window() { return window_; }
    const ScriptedPrompts& prompts() const { return prompts_; }
    SignalBoard& board() { return board_; }

    // A new run; the previous one counts as copied, so Start asks nothing.
    void start();
    void stop();
    // The clock moves on to the next reading's slot.
    void advance() { now_ += IntervalNs; }
    // One timer tick on time.
    void tick();
    // Ticks on time until the run holds `samples` samples.
    void recordUntil(int samples);
    // A whole stopped run of `samples` samples.
    void recordRun(int samples) {
        start();
        recordUntil(samples);
        stop();
    }

private:
    SignalBoard board_;
    AnalogIO analogIO_{board_};
    ScriptedPrompts prompts_;
    int64_t now_ = 0;
    frmPpal window_;
};

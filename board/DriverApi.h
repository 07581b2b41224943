// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "board/ReportLines.h"

#include <cstdint>

// The board driver as the window and AnalogIO see it: the library's ten entry points with
// references in place of the pointers it writes. LoadedDriver is the real implementation;
// tests put a scripted fake in its place.
class DriverApi {
public:
    virtual ~DriverApi() = default;

    virtual int32_t dqDeclareRevision(float& revision) = 0;
    virtual int32_t dqErrHandling(int32_t reporting, int32_t handling) = 0;
    virtual int32_t dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                                int32_t& value) = 0;
    virtual int32_t dqAIn(int32_t board, int32_t channel, int32_t range, int32_t& value) = 0;
    virtual int32_t dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t& value,
                            int32_t options) = 0;
    virtual int32_t dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value) = 0;
    virtual int32_t dqVIn(int32_t board, int32_t channel, int32_t range, float& volts,
                          int32_t options) = 0;
    virtual int32_t dqSetTrigger(int32_t board, int32_t trigType, int32_t lowThreshold,
                                 int32_t highThreshold) = 0;
    virtual int32_t dqDaqSetTrigger(int32_t board, int32_t trigSource, int32_t trigSense,
                                    int32_t trigChan, int32_t chanType, int32_t range, float level,
                                    float variance, int32_t trigEvent) = 0;
    virtual int32_t dqDisableEvent(int32_t board, int32_t eventType) = 0;

    // What the driver reported since the last take, oldest first, each text once and bounded:
    // the words a driver library of ours hands over for the window to show. Always empty for a
    // driver that shows its reports itself.
    virtual ReportLines takeReports() { return {}; }
};

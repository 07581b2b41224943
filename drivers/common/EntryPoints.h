// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// The C face of a driver library of ours: the ten entry points of dqw32 and the optional
// dqSetReportHandler, each forwarded to the library's driver object. Included once, by the one
// file of a library that defines `Driver()`, returning that object, before including this.
// A by-reference argument that points nowhere is refused through the driver's nullArgument.
#pragma once

#include "link/dqw32.h"

extern "C" {

DQ_EXPORT int32_t DQ_CALL dqDeclareRevision(float* revision) {
    if (revision == nullptr) {
        return Driver().nullArgument("dqDeclareRevision");
    }
    return Driver().dqDeclareRevision(*revision);
}

DQ_EXPORT int32_t DQ_CALL dqErrHandling(int32_t reporting, int32_t handling) {
    return Driver().dqErrHandling(reporting, handling);
}

DQ_EXPORT int32_t DQ_CALL dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                                      int32_t* value) {
    if (value == nullptr) {
        return Driver().nullArgument("dqGetConfig");
    }
    return Driver().dqGetConfig(infoType, board, devNum, item, *value);
}

DQ_EXPORT int32_t DQ_CALL dqAIn(int32_t board, int32_t channel, int32_t range, int32_t* value) {
    if (value == nullptr) {
        return Driver().nullArgument("dqAIn");
    }
    return Driver().dqAIn(board, channel, range, *value);
}

DQ_EXPORT int32_t DQ_CALL dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t* value,
                                  int32_t options) {
    if (value == nullptr) {
        return Driver().nullArgument("dqAIn32");
    }
    return Driver().dqAIn32(board, channel, range, *value, options);
}

DQ_EXPORT int32_t DQ_CALL dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value) {
    return Driver().dqAOut(board, channel, range, value);
}

DQ_EXPORT int32_t DQ_CALL dqVIn(int32_t board, int32_t channel, int32_t range, float* volts,
                                int32_t options) {
    if (volts == nullptr) {
        return Driver().nullArgument("dqVIn");
    }
    return Driver().dqVIn(board, channel, range, *volts, options);
}

DQ_EXPORT int32_t DQ_CALL dqSetTrigger(int32_t board, int32_t trigType, int32_t lowThreshold,
                                       int32_t highThreshold) {
    return Driver().dqSetTrigger(board, trigType, lowThreshold, highThreshold);
}

DQ_EXPORT int32_t DQ_CALL dqDaqSetTrigger(int32_t board, int32_t trigSource, int32_t trigSense,
                                          int32_t trigChan, int32_t chanType, int32_t range,
                                          float level, float variance, int32_t trigEvent) {
    return Driver().dqDaqSetTrigger(board, trigSource, trigSense, trigChan, chanType, range, level,
                                    variance, trigEvent);
}

DQ_EXPORT int32_t DQ_CALL dqDisableEvent(int32_t board, int32_t eventType) {
    return Driver().dqDisableEvent(board, eventType);
}

DQ_EXPORT int32_t DQ_CALL dqSetReportHandler(DqReportHandler handler, void* context) {
    return Driver().setReportHandler(handler, context);
}
}

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
/* A board's library written in C against the program's own header, as a board maker would
   write one: the ten entry points and the report hand-over. Board 0 has two input channels and
   reads 0.25 V in range 0; any other range is refused with status 4, and the refusal is handed
   to the program. Every other board is refused with status 1.
   lpCBoardHoldsHandler says whether a report handler is held: the program must take its
   handler back before it lets go of the library. */
#include "link/dqw32.h"

#include <stddef.h>

static DqReportHandler heldHandler = NULL;
static void* heldContext = NULL;

static int32_t refused(int32_t status, const char* report) {
    if (heldHandler != NULL)
        heldHandler(report, heldContext);
    return status;
}

DQ_EXPORT int32_t DQ_CALL dqDeclareRevision(float* revision) {
    (void)revision;
    return 0;
}

DQ_EXPORT int32_t DQ_CALL dqErrHandling(int32_t reporting, int32_t handling) {
    (void)reporting;
    (void)handling;
    return 0;
}

DQ_EXPORT int32_t DQ_CALL dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                                      int32_t* value) {
    (void)infoType;
    (void)devNum;
    if (board != 0)
        return 1;
    if (item != 7)
        return 2;
    *value = 2;
    return 0;
}

DQ_EXPORT int32_t DQ_CALL dqAIn(int32_t board, int32_t channel, int32_t range, int32_t* value) {
    (void)channel;
    if (board != 0)
        return 1;
    if (range != 0)
        return 4;
    *value = 0;
    return 0;
}

DQ_EXPORT int32_t DQ_CALL dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t* value,
                                  int32_t options) {
    (void)options;
    return dqAIn(board, channel, range, value);
}

DQ_EXPORT int32_t DQ_CALL dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value) {
    (void)channel;
    (void)range;
    (void)value;
    return board != 0 ? 1 : 3;
}

DQ_EXPORT int32_t DQ_CALL dqVIn(int32_t board, int32_t channel, int32_t range, float* volts,
                                int32_t options) {
    (void)channel;
    (void)options;
    if (board != 0)
        return 1;
    if (range != 0)
        return refused(4, "dqw32: dqVIn: error 4: range not accepted by the board written in C");
    *volts = 0.25f;
    return 0;
}

DQ_EXPORT int32_t DQ_CALL dqSetTrigger(int32_t board, int32_t trigType, int32_t lowThreshold,
                                       int32_t highThreshold) {
    (void)trigType;
    (void)lowThreshold;
    (void)highThreshold;
    return board != 0 ? 1 : 0;
}

DQ_EXPORT int32_t DQ_CALL dqDaqSetTrigger(int32_t board, int32_t trigSource, int32_t trigSense,
                                          int32_t trigChan, int32_t chanType, int32_t range,
                                          float level, float variance, int32_t trigEvent) {
    (void)trigSource;
    (void)trigSense;
    (void)trigChan;
    (void)chanType;
    (void)range;
    (void)level;
    (void)variance;
    (void)trigEvent;
    return board != 0 ? 1 : 0;
}

DQ_EXPORT int32_t DQ_CALL dqDisableEvent(int32_t board, int32_t eventType) {
    (void)eventType;
    return board != 0 ? 1 : 0;
}

DQ_EXPORT int32_t DQ_CALL dqSetReportHandler(DqReportHandler handler, void* context) {
    heldHandler = handler;
    heldContext = handler != NULL ? context : NULL;
    return 0;
}

DQ_EXPORT int32_t DQ_CALL lpCBoardHoldsHandler(void) {
    return heldHandler != NULL;
}

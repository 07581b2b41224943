// A driver library with the ten entry points and without dqSetReportHandler, as the closed
// driver is: it shows its reports itself. Board 0 has 4 input channels and reads 0.5 V; every
// other board is refused with status 1.
#include "board/dqw32.h"

extern "C" {
DQ_EXPORT int32_t DQ_CALL dqDeclareRevision(float*) {
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqErrHandling(int32_t, int32_t) {
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqGetConfig(int32_t, int32_t board, int32_t, int32_t, int32_t* value) {
    if (board != 0)
        return 1;
    *value = 4;
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqAIn(int32_t board, int32_t, int32_t, int32_t* value) {
    if (board != 0)
        return 1;
    *value = 0;
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqAIn32(int32_t board, int32_t, int32_t, int32_t* value, int32_t) {
    if (board != 0)
        return 1;
    *value = 0;
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqAOut(int32_t board, int32_t, int32_t, int32_t) {
    return board != 0 ? 1 : 0;
}
DQ_EXPORT int32_t DQ_CALL dqVIn(int32_t board, int32_t, int32_t, float* volts, int32_t) {
    if (board != 0)
        return 1;
    *volts = 0.5f;
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqSetTrigger(int32_t board, int32_t, int32_t, int32_t) {
    return board != 0 ? 1 : 0;
}
DQ_EXPORT int32_t DQ_CALL dqDaqSetTrigger(int32_t board, int32_t, int32_t, int32_t, int32_t,
                                          int32_t, float, float, int32_t) {
    return board != 0 ? 1 : 0;
}
DQ_EXPORT int32_t DQ_CALL dqDisableEvent(int32_t board, int32_t) {
    return board != 0 ? 1 : 0;
}
}

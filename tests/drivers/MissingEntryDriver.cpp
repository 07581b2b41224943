// A driver library with every entry point but dqVIn, for the loader's refusal.
#include "board/dqw32.h"

extern "C" {
DQ_EXPORT int32_t DQ_CALL dqDeclareRevision(float*) {
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqErrHandling(int32_t, int32_t) {
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqGetConfig(int32_t, int32_t, int32_t, int32_t, int32_t*) {
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqAIn(int32_t, int32_t, int32_t, int32_t*) {
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqAIn32(int32_t, int32_t, int32_t, int32_t*, int32_t) {
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqAOut(int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqSetTrigger(int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqDaqSetTrigger(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                          float, float, int32_t) {
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqDisableEvent(int32_t, int32_t) {
    return 0;
}
}

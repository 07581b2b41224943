// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// A driver library with the ten entry points and without dqSetReportHandler, as the closed
// driver is: it shows its reports itself. Board 0 has 4 input channels and reads 0.5 V; every
// other board is refused with status 1.
//
// Built with LP_CALLS_ABSENT_FUNCTION, its dqVIn calls a function that neither it nor any
// library it needs defines: bound lazily, it would load and die at its first reading. Built
// with LP_CALLS_DEPENDENCY, dqVIn calls into the library libdqdependency.so (dqdependency.dll).
#include "link/dqw32.h"

// Built with LP_EXPORTS_BY_DEF, only a .def file names the exports and how they are spelt.
#ifdef LP_EXPORTS_BY_DEF
#undef DQ_EXPORT
#define DQ_EXPORT
#endif

extern "C" {
#ifdef LP_CALLS_ABSENT_FUNCTION
float lp_absent_function();
#endif
#ifdef LP_CALLS_DEPENDENCY
float lp_dependency_volts();
#endif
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
#if defined(LP_CALLS_ABSENT_FUNCTION)
    *volts = lp_absent_function();
#elif defined(LP_CALLS_DEPENDENCY)
    *volts = lp_dependency_volts();
#else
    *volts = 0.5f;
#endif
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

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// A driver library with every entry point but one, for the loader's refusal: built once for
// each of the ten, LP_WITHOUT_<entry point> names the one left out.
#include "link/dqw32.h"

extern "C" {
#ifndef LP_WITHOUT_dqDeclareRevision
// These stubs only have to exist under their unmangled C names: the test expects the load to be
// refused with the absent entry point named, so it calls none of them.
DQ_EXPORT int32_t DQ_CALL dqDeclareRevision(float*) {
    return 0;
}
#endif
#ifndef LP_WITHOUT_dqErrHandling
DQ_EXPORT int32_t DQ_CALL dqErrHandling(int32_t, int32_t) {
    return 0;
}
#endif
#ifndef LP_WITHOUT_dqGetConfig
DQ_EXPORT int32_t DQ_CALL dqGetConfig(int32_t, int32_t, int32_t, int32_t, int32_t*) {
    // Status 0 comes back with the output left unwritten, so a caller's variable would keep its
    // earlier value; ReportlessDriver.cpp stores 4 here.
    return 0;
}
#endif
#ifndef LP_WITHOUT_dqAIn
DQ_EXPORT int32_t DQ_CALL dqAIn(int32_t, int32_t, int32_t, int32_t*) {
    return 0;
}
#endif
#ifndef LP_WITHOUT_dqAIn32
DQ_EXPORT int32_t DQ_CALL dqAIn32(int32_t, int32_t, int32_t, int32_t*, int32_t) {
    return 0;
}
#endif
#ifndef LP_WITHOUT_dqAOut
DQ_EXPORT int32_t DQ_CALL dqAOut(int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
#endif
#ifndef LP_WITHOUT_dqVIn
DQ_EXPORT int32_t DQ_CALL dqVIn(int32_t, int32_t, int32_t, float*, int32_t) {
    return 0;
}
#endif
#ifndef LP_WITHOUT_dqSetTrigger
DQ_EXPORT int32_t DQ_CALL dqSetTrigger(int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
#endif
#ifndef LP_WITHOUT_dqDaqSetTrigger
DQ_EXPORT int32_t DQ_CALL dqDaqSetTrigger(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                          float, float, int32_t) {
    return 0;
}
#endif
#ifndef LP_WITHOUT_dqDisableEvent
// Built with LP_WITHOUT_dqDisableEvent, the other nine remain, and refusesToLoad looks for both
// dqDisableEvent and the library's path in the error.
DQ_EXPORT int32_t DQ_CALL dqDisableEvent(int32_t, int32_t) {
    return 0;
}
#endif
}

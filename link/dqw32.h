// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// The entry points of the board driver library "dqw32", as the program calls them.
// Both the program (through BoundEntryPoints, in the board host or in the window's own process)
// and every implementation of the library include this header, so a signature can only change
// in one place. It is C as well as C++: a board's library may be written in either.
#pragma once

#include <stdint.h>

// 32-bit Windows drivers use the stdcall convention; everywhere else it is the default one.
#if defined(_WIN32) && !defined(_WIN64)
#define DQ_CALL __stdcall
#else
#define DQ_CALL
#endif

#if defined(_WIN32)
#define DQ_EXPORT __declspec(dllexport)
#else
#define DQ_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif
// Every entry point returns a status: 0 for success, otherwise the driver's error code.
// Pointer arguments are written back by the driver.
int32_t DQ_CALL dqDeclareRevision(float* revision);
int32_t DQ_CALL dqErrHandling(int32_t reporting, int32_t handling);
int32_t DQ_CALL dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                            int32_t* value);
int32_t DQ_CALL dqAIn(int32_t board, int32_t channel, int32_t range, int32_t* value);
int32_t DQ_CALL dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t* value,
                        int32_t options);
int32_t DQ_CALL dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value);
int32_t DQ_CALL dqVIn(int32_t board, int32_t channel, int32_t range, float* volts, int32_t options);
int32_t DQ_CALL dqSetTrigger(int32_t board, int32_t trigType, int32_t lowThreshold,
                             int32_t highThreshold);
int32_t DQ_CALL dqDaqSetTrigger(int32_t board, int32_t trigSource, int32_t trigSense,
                                int32_t trigChan, int32_t chanType, int32_t range, float level,
                                float variance, int32_t trigEvent);
int32_t DQ_CALL dqDisableEvent(int32_t board, int32_t eventType);

// Optional, beyond the ten: our own driver libraries also hand each report they make to the
// program, which shows it in the window (stderr goes nowhere when started from the desktop
// menu). The handler is called on the calling thread, from inside the entry point that makes
// the report, and never from a thread of the library's own: the program would take such a
// report safely, but could not tell which call it belongs to, and may be unloading the
// library meanwhile. `text` lives only for the call. A null handler stops the hand-over. A library
// without this entry point reports on its own, as the closed driver does.
typedef void(DQ_CALL* DqReportHandler)(const char* text, void* context);
int32_t DQ_CALL dqSetReportHandler(DqReportHandler handler, void* context);
#ifdef __cplusplus
}
#endif

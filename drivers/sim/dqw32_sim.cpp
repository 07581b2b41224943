// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// The C face of the simulated board: the ten entry points of "dqw32", each forwarded to the
// board and traced, and the optional dqSetReportHandler. The board is configured from the
// environment once, as the library loads.
#include "link/dqw32.h"

#include "SimBoard.h"
#include "SimConfig.h"
#include "SimTrace.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

// Globals in one source file are initialized in the order they are defined. simConfig must stay
// first, because the board and the trace below read it in their constructors.
const dqsim::SimConfig simConfig =
    dqsim::readSimConfig([](const char* name) { return std::getenv(name); }, std::cerr);
// Shared by all entry points, so a call can affect later ones: the reporting level set by
// dqErrHandling stays in force, and each successful dqVIn moves the signal along.
dqsim::SimBoard simBoard(simConfig, std::cerr);
// With an empty path the trace stays closed and each write() below returns at once.
const dqsim::SimTrace simTrace(simConfig.tracePath, std::cerr);

// What a by-reference argument holds after the call, for the trace.
template <typename T> T after(const T* p) {
    return p != nullptr ? *p : T{};
}

} // namespace

extern "C" {

DQ_EXPORT int32_t DQ_CALL dqDeclareRevision(float* revision) {
    // The time is taken on entry, so a line carries the start of its call although it is written
    // after the board has answered.
    const int64_t t = dqsim::SimTrace::now();
    // The board takes a reference, so a null pointer has to be caught here, before it is
    // dereferenced.
    const int32_t status = revision != nullptr ? simBoard.dqDeclareRevision(*revision)
                                               : simBoard.nullArgument("dqDeclareRevision");
    simTrace.write(t, "dqDeclareRevision", {after(revision)}, status);
    return status;
}

DQ_EXPORT int32_t DQ_CALL dqErrHandling(int32_t reporting, int32_t handling) {
    const int64_t t = dqsim::SimTrace::now();
    const int32_t status = simBoard.dqErrHandling(reporting, handling);
    // Traced even when reporting is 0: the level governs the board's reports, not the trace.
    simTrace.write(t, "dqErrHandling", {reporting, handling}, status);
    return status;
}

DQ_EXPORT int32_t DQ_CALL dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                                      int32_t* value) {
    const int64_t t = dqsim::SimTrace::now();
    // The null check comes before the board's own checks: a null value together with board 5 gives
    // NullArgument, not BadBoard.
    const int32_t status = value != nullptr
                               ? simBoard.dqGetConfig(infoType, board, devNum, item, *value)
                               : simBoard.nullArgument("dqGetConfig");
    // Fields follow the parameter order, with the pointer replaced by its content. Asking a
    // default board for item 7 traces 2, 0, 0, 7, 8 and then status 0.
    simTrace.write(t, "dqGetConfig", {infoType, board, devNum, item, after(value)}, status);
    return status;
}

DQ_EXPORT int32_t DQ_CALL dqAIn(int32_t board, int32_t channel, int32_t range, int32_t* value) {
    const int64_t t = dqsim::SimTrace::now();
    const int32_t status = value != nullptr ? simBoard.dqAIn(board, channel, range, *value)
                                            : simBoard.nullArgument("dqAIn");
    // after() must run once the board has answered, or the trace would show the old count.
    simTrace.write(t, "dqAIn", {board, channel, range, after(value)}, status);
    return status;
}

DQ_EXPORT int32_t DQ_CALL dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t* value,
                                  int32_t options) {
    const int64_t t = dqsim::SimTrace::now();
    const int32_t status = value != nullptr
                               ? simBoard.dqAIn32(board, channel, range, *value, options)
                               : simBoard.nullArgument("dqAIn32");
    // The value read sits before options, as in the parameter list; a reader of the trace finds
    // fields by position.
    simTrace.write(t, "dqAIn32", {board, channel, range, after(value), options}, status);
    return status;
}

DQ_EXPORT int32_t DQ_CALL dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value) {
    const int64_t t = dqsim::SimTrace::now();
    const int32_t status = simBoard.dqAOut(board, channel, range, value);
    // Here value is an input, so it is traced as passed, whether or not the board accepted it.
    simTrace.write(t, "dqAOut", {board, channel, range, value}, status);
    return status;
}

DQ_EXPORT int32_t DQ_CALL dqVIn(int32_t board, int32_t channel, int32_t range, float* volts,
                                int32_t options) {
    // Read before the wait, so a slow reading is stamped with its start. The delay is taken before
    // any argument is checked, so a null or refused call uses one up as well: with delays 250, 0 a
    // refused first call waits 250 ms and the next does not wait.
    const int64_t t = dqsim::SimTrace::now();
    // A slow board takes its time inside the call, as a real conversion would.
    if (const int32_t ms = simBoard.nextReadDelayMs(); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const int32_t status = volts != nullptr ? simBoard.dqVIn(board, channel, range, *volts, options)
                                            : simBoard.nullArgument("dqVIn");
    simTrace.write(t, "dqVIn", {board, channel, range, after(volts), options}, status);
    return status;
}

DQ_EXPORT int32_t DQ_CALL dqSetTrigger(int32_t board, int32_t trigType, int32_t lowThreshold,
                                       int32_t highThreshold) {
    const int64_t t = dqsim::SimTrace::now();
    const int32_t status = simBoard.dqSetTrigger(board, trigType, lowThreshold, highThreshold);
    simTrace.write(t, "dqSetTrigger", {board, trigType, lowThreshold, highThreshold}, status);
    return status;
}

DQ_EXPORT int32_t DQ_CALL dqDaqSetTrigger(int32_t board, int32_t trigSource, int32_t trigSense,
                                          int32_t trigChan, int32_t chanType, int32_t range,
                                          float level, float variance, int32_t trigEvent) {
    const int64_t t = dqsim::SimTrace::now();
    const int32_t status = simBoard.dqDaqSetTrigger(board, trigSource, trigSense, trigChan,
                                                    chanType, range, level, variance, trigEvent);
    // level and variance are stored as floats and the rest as integers, which decides how each is
    // printed: a level of 0.1f appears as 0.100000001, a range of 1 as 1.
    simTrace.write(
        t, "dqDaqSetTrigger",
        {board, trigSource, trigSense, trigChan, chanType, range, level, variance, trigEvent},
        status);
    return status;
}

DQ_EXPORT int32_t DQ_CALL dqDisableEvent(int32_t board, int32_t eventType) {
    const int64_t t = dqsim::SimTrace::now();
    const int32_t status = simBoard.dqDisableEvent(board, eventType);
    // A refused event type is traced too, with its non-zero status as the last field.
    simTrace.write(t, "dqDisableEvent", {board, eventType}, status);
    return status;
}

// Not traced: it asks nothing of the board, and the trace is the board's calls.
DQ_EXPORT int32_t DQ_CALL dqSetReportHandler(DqReportHandler handler, void* context) {
    // Returns Ok whatever handler is passed.
    return simBoard.setReportHandler(handler, context);
}

} // extern "C"

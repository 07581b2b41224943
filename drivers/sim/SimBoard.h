// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "SimConfig.h"
#include "SimSignal.h"

#include "DriverReport.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace dqsim {

// The simulated board's status codes. 0 is success; dqErrHandling(3, 0) may also return
// whatever DQSIM_ERRHANDLING_STATUS says.
enum SimStatus : int32_t {
    Ok = 0,
    BadBoard = 1,      // a board number other than 0
    BadConfigItem = 2, // dqGetConfig: an info type, device or item the board does not have
    BadChannel = 3,    // a channel outside 0 .. count-1
    BadRange = 4,      // a range code the board does not accept
    BadEvent = 5,      // dqDisableEvent: an event type the board does not support
    BadTrigger = 6,    // dqSetTrigger, dqDaqSetTrigger: a trigger the board does not support
    ReadFailed = 7,    // dqVIn after DQSIM_FAIL_AFTER successful readings
    NullArgument = 8,  // a by-reference argument that points nowhere
};

// The board behind the ten entry points. While the first value of the error-handling pair is
// non-zero, every refusal is described in one line on `diag` and handed to the program's
// report handler, as a driver that reports its own errors would. A failed reading is a fault
// of the board: met while silenced, it is told once reporting resumes.
class SimBoard {
public:
    SimBoard(const SimConfig& config, std::ostream& diag);

    int32_t dqDeclareRevision(float& revision);
    int32_t dqErrHandling(int32_t reporting, int32_t handling);
    int32_t dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                        int32_t& value);
    int32_t dqAIn(int32_t board, int32_t channel, int32_t range, int32_t& value);
    int32_t dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t& value, int32_t options);
    int32_t dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value);
    int32_t dqVIn(int32_t board, int32_t channel, int32_t range, float& volts, int32_t options);
    int32_t dqSetTrigger(int32_t board, int32_t trigType, int32_t lowThreshold,
                         int32_t highThreshold);
    int32_t dqDaqSetTrigger(int32_t board, int32_t trigSource, int32_t trigSense, int32_t trigChan,
                            int32_t chanType, int32_t range, float level, float variance,
                            int32_t trigEvent);
    int32_t dqDisableEvent(int32_t board, int32_t eventType);

    // How long the next dqVIn is to take (DQSIM_READ_DELAY_MS); each call asks once.
    int32_t nextReadDelayMs();

    // For an entry point called with a null by-reference argument.
    int32_t nullArgument(const char* entry);

    // dqSetReportHandler: where the board's reports go besides `diag`.
    int32_t setReportHandler(DqReportHandler handler, void* context);

private:
    // Checks board, channel and range of an analog input call; Ok or the refusal.
    int32_t checkInput(const char* entry, int32_t board, int32_t channel, int32_t range);
    int32_t badBoard(const char* entry, int32_t board);
    int32_t refuse(const char* entry, int32_t status, const std::string& what);

    SimConfig config_;
    dqreport::Reporter reporter_;
    SimSignal signal_;
    int32_t readings_ = 0; // successful dqVIn readings
    std::size_t delaysTaken_ = 0;
};

} // namespace dqsim

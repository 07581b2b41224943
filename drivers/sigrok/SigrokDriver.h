// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "DriverReport.h"
#include "SigrokSession.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace dqsigrok {

// The driver's status codes. 0 is success; the codes the other driver libraries also have
// mean the same thing here.
enum SigrokStatus : int32_t {
    Ok = 0,
    BadBoard = 1,       // a board other than 0, or no instrument: none configured, none found
    BadConfigItem = 2,  // dqGetConfig: an info type, device or item this driver does not know
    BadChannel = 3,     // a channel other than 0 (the configured one) of the instrument
    BadRange = 4,       // a range code the channel does not take
    BadEvent = 5,       // dqDisableEvent: events are not offered
    BadTrigger = 6,     // dqSetTrigger, dqDaqSetTrigger: triggers are not offered
    IoFailed = 7,       // not given: a reading that is no number reads as an overload
    NullArgument = 8,   // a by-reference argument that points nowhere
    NoSubdevice = 9,    // analog output: an instrument has none
    BadOption = 10,     // dqAIn32, dqVIn: options other than 0
    NoReading = 12,     // no recent reading: the instrument stopped sending or went away
    OtherQuantity = 13, // the channel measures something else than DC voltage, or shows a
                        // value that is not the live one (hold, relative, diode test)
};

// Full-scale input resolution in bits that item 291 answers: sigrok hands each reading over
// as a single float, whose 24-bit significand is the finest step this driver can vouch for;
// the meter's own display resolution (its counts) is not told by sigrok.
constexpr int32_t ReadingResolution = 24;

// How long a reading stays current: a few of the instrument's update periods, never less than
// a second (so that one late packet does not end a run) and never more than two.
std::chrono::microseconds FreshFor(std::chrono::microseconds period);

// The ten entry points over a sigrok instrument. Board 0 is the configured instrument and
// channel 0 its configured analog channel; item 7 counts all its analog channels. The
// session starts on the first call that needs the instrument; that call waits for the scan
// (at most `connectTimeout`), every later one answers from the newest reading at once.
class SigrokDriver {
public:
    SigrokDriver(SigrokSession& session, dqreport::Reporter& reporter,
                 std::chrono::milliseconds connectTimeout = std::chrono::seconds(5));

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
    int32_t setReportHandler(DqReportHandler handler, void* context);

    int32_t nullArgument(const char* entry);

private:
    // The instrument's state once connected, or nothing after reporting why there is none.
    std::optional<SessionState> instrument(const char* entry, int32_t board, int32_t& status);
    // Instrument, channel and range code of an input call checked in that order, then the
    // newest reading in volts; Ok or the refusal (already reported).
    int32_t readVolts(const char* entry, int32_t board, int32_t channel, int32_t range,
                      int32_t options, double& volts);
    int32_t refuse(const char* entry, int32_t status, const std::string& what);
    int32_t fault(const char* entry, int32_t status, const std::string& what);

    SigrokSession& session_;
    dqreport::Reporter& reporter_;
    std::chrono::milliseconds connectTimeout_;
};

} // namespace dqsigrok

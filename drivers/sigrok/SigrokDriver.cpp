// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "SigrokDriver.h"

#include <libsigrok/libsigrok.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace dqsigrok {

namespace {

constexpr int32_t BoardInfo = 2;
constexpr int32_t BoardItself = 0;

enum ConfigItem : int32_t {
    InputChannelCount = 7,
    OutputChannelCount = 13,
    OutputRangeInUse = 114,
    InputResolution = 291,
    OutputResolution = 292,
};

// Full spans in volts of the bipolar voltage codes 0 to 23, the only ones a DC-voltage
// channel takes: an overload reads as the end of the code's range.
constexpr std::array<double, 24> BipolarSpans = {
    10,  20,  5, 2.5, 2, 1.25,  1,      0.2,     0.1, 0.02, 0.01, 3.34,
    0.5, 0.4, 4, 40,  8, 0.625, 0.3125, 0.15625, 120, 30,   0.25, 60,
};

bool IsBipolarVoltageCode(int32_t code) {
    return code >= 0 && code < static_cast<int32_t>(BipolarSpans.size());
}

double HalfSpan(int32_t code) {
    return BipolarSpans[static_cast<size_t>(code)] / 2;
}

// With a full stop whatever the process locale, as in every other report of the driver.
std::string Seconds(std::chrono::microseconds span) {
    char text[32];
    const auto end =
        std::to_chars(text, text + sizeof text, static_cast<double>(span.count()) / 1e6,
                      std::chars_format::fixed, 1)
            .ptr;
    return std::string(text, end) + " s";
}

// Why a reading is not the live DC potential the program records, in words that follow the
// channel's name; empty for one that is. A reading with neither the AC nor the DC flag is taken:
// many meters send neither.
std::string NotALivePotential(const Reading& reading) {
    if (reading.mq != SR_MQ_VOLTAGE || reading.unit != SR_UNIT_VOLT ||
        (reading.mqflags & SR_MQFLAG_AC) != 0) {
        std::string what;
        if (reading.mq == SR_MQ_VOLTAGE && (reading.mqflags & SR_MQFLAG_AC) != 0) {
            what = "AC voltage";
        } else {
            const sr_key_info* mq = sr_key_info_get(SR_KEY_MQ, reading.mq);
            what = mq != nullptr ? mq->id : "quantity " + std::to_string(reading.mq);
            if (reading.mq == SR_MQ_VOLTAGE) {
                what += " in unit " + std::to_string(reading.unit);
            }
        }
        return "measures " + what + ", not DC voltage";
    }
    // A voltage, but not the one at the input now. The diode test comes first: meters flag it
    // DC as well.
    struct Shown {
        uint64_t flag;
        const char* what;
    };
    static constexpr std::array<Shown, 3> NotLive = {{
        {SR_MQFLAG_DIODE, "a diode test (DIODE)"},
        {SR_MQFLAG_HOLD, "a held value (HOLD)"},
        {SR_MQFLAG_RELATIVE, "a relative reading (RELATIVE)"},
    }};
    for (const auto& [flag, what] : NotLive) {
        if ((reading.mqflags & flag) != 0) {
            return std::string("is not read: the meter shows ") + what;
        }
    }
    if ((reading.mqflags & SR_MQFLAG_RMS) != 0 && (reading.mqflags & SR_MQFLAG_DC) == 0) {
        return "is not read: the meter shows an RMS value without the DC flag (RMS)";
    }
    return {};
}

} // namespace

std::chrono::microseconds FreshFor(std::chrono::microseconds period) {
    using std::chrono::microseconds;
    constexpr microseconds Shortest = std::chrono::seconds(1);
    constexpr microseconds Longest = std::chrono::seconds(2);
    if (period.count() <= 0) {
        return Longest;
    }
    return std::clamp(period * 5, Shortest, Longest);
}

SigrokDriver::SigrokDriver(SigrokSession& session, dqreport::Reporter& reporter,
                           std::chrono::milliseconds connectTimeout)
    : session_(session), reporter_(reporter), connectTimeout_(connectTimeout) {}

int32_t SigrokDriver::dqDeclareRevision(float& /*revision*/) {
    return Ok;
}

int32_t SigrokDriver::dqErrHandling(int32_t reporting, int32_t /*handling*/) {
    // As the other libraries: every status is returned, ending the program is the caller's.
    reporter_.setReporting(reporting);
    return Ok;
}

int32_t SigrokDriver::dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                                  int32_t& value) {
    const char* entry = "dqGetConfig";
    int32_t status = Ok;
    if (board != 0) {
        return refuse(entry, BadBoard, "no board " + std::to_string(board) + " (only 0)");
    }
    if (infoType != BoardInfo || devNum != BoardItself) {
        return refuse(entry, BadConfigItem,
                      "info type " + std::to_string(infoType) + ", device " +
                          std::to_string(devNum) + " not known (only 2, 0)");
    }
    switch (item) {
    case InputChannelCount:
    case InputResolution: {
        const auto state = instrument(entry, board, status);
        if (!state) {
            if (item == InputChannelCount) {
                value = 0;
            }
            return status;
        }
        value = item == InputChannelCount ? state->analogChannels : ReadingResolution;
        return Ok;
    }
    case OutputChannelCount:
    case OutputResolution:
    case OutputRangeInUse:
        return refuse(entry, NoSubdevice, "a sigrok instrument has no analog output here");
    default:
        return refuse(entry, BadConfigItem, "config item " + std::to_string(item) + " not known");
    }
}

int32_t SigrokDriver::dqAIn(int32_t board, int32_t channel, int32_t range, int32_t& value) {
    double volts = 0;
    const int32_t status = readVolts("dqAIn", board, channel, range, 0, volts);
    if (status == Ok) {
        // The reading as a 16-bit count across the code's range.
        const double half = HalfSpan(range);
        value = static_cast<int32_t>(
            std::lround((std::clamp(volts, -half, half) + half) / (2 * half) * 65535.0));
    }
    return status;
}

int32_t SigrokDriver::dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t& value,
                              int32_t options) {
    double volts = 0;
    const int32_t status = readVolts("dqAIn32", board, channel, range, options, volts);
    if (status == Ok) {
        const double half = HalfSpan(range);
        value = static_cast<int32_t>(std::lround((std::clamp(volts, -half, half) + half) /
                                                 (2 * half) * ((1 << ReadingResolution) - 1)));
    }
    return status;
}

int32_t SigrokDriver::dqAOut(int32_t board, int32_t /*channel*/, int32_t /*range*/,
                             int32_t /*value*/) {
    const char* entry = "dqAOut";
    if (board != 0) {
        return refuse(entry, BadBoard, "no board " + std::to_string(board) + " (only 0)");
    }
    return refuse(entry, NoSubdevice, "a sigrok instrument has no analog output here");
}

int32_t SigrokDriver::dqVIn(int32_t board, int32_t channel, int32_t range, float& volts,
                            int32_t options) {
    double value = 0;
    const int32_t status = readVolts("dqVIn", board, channel, range, options, value);
    if (status == Ok) {
        volts = static_cast<float>(value);
    }
    return status;
}

int32_t SigrokDriver::dqSetTrigger(int32_t board, int32_t /*trigType*/, int32_t /*lowThreshold*/,
                                   int32_t /*highThreshold*/) {
    const char* entry = "dqSetTrigger";
    if (board != 0) {
        return refuse(entry, BadBoard, "no board " + std::to_string(board) + " (only 0)");
    }
    return refuse(entry, BadTrigger, "triggers are not offered: readings are taken one by one");
}

int32_t SigrokDriver::dqDaqSetTrigger(int32_t board, int32_t /*trigSource*/, int32_t /*trigSense*/,
                                      int32_t /*trigChan*/, int32_t /*chanType*/, int32_t /*range*/,
                                      float /*level*/, float /*variance*/, int32_t /*trigEvent*/) {
    const char* entry = "dqDaqSetTrigger";
    if (board != 0) {
        return refuse(entry, BadBoard, "no board " + std::to_string(board) + " (only 0)");
    }
    return refuse(entry, BadTrigger, "triggers are not offered: readings are taken one by one");
}

int32_t SigrokDriver::dqDisableEvent(int32_t board, int32_t eventType) {
    const char* entry = "dqDisableEvent";
    if (board != 0) {
        return refuse(entry, BadBoard, "no board " + std::to_string(board) + " (only 0)");
    }
    return refuse(entry, BadEvent, "event type " + std::to_string(eventType) + " not offered");
}

int32_t SigrokDriver::setReportHandler(DqReportHandler handler, void* context) {
    reporter_.setHandler(handler, context);
    return Ok;
}

int32_t SigrokDriver::nullArgument(const char* entry) {
    return refuse(entry, NullArgument, "a by-reference argument is null");
}

std::optional<SessionState> SigrokDriver::instrument(const char* entry, int32_t board,
                                                     int32_t& status) {
    if (board != 0) {
        status = refuse(entry, BadBoard, "no board " + std::to_string(board) + " (only 0)");
        return std::nullopt;
    }
    const auto& state = session_.waitForConnection(connectTimeout_);
    using Phase = SessionState::Phase;
    if (!state.connected) {
        status = fault(entry, BadBoard,
                       "the scan for " + state.instrument + " has not ended after " +
                           std::to_string(connectTimeout_.count()) + " ms");
        return std::nullopt;
    }
    if (state.analogChannels == 0 || state.phase == Phase::Failed) {
        status = fault(entry, BadBoard, state.why);
        return std::nullopt;
    }
    return state;
}

int32_t SigrokDriver::readVolts(const char* entry, int32_t board, int32_t channel, int32_t range,
                                int32_t options, double& volts) {
    int32_t status = Ok;
    auto state = instrument(entry, board, status);
    if (!state) {
        return status;
    }
    if (channel != 0) {
        return refuse(entry, BadChannel,
                      "channel " + std::to_string(channel) + " not read: channel 0 is " +
                          state->channel + " of " + state->instrument +
                          " (DQSIGROK_CHANNEL chooses another)");
    }
    if (options != 0) {
        return refuse(entry, BadOption, "options " + std::to_string(options) + " not offered");
    }
    const auto now = session_.now();
    using Phase = SessionState::Phase;
    if (state->phase == Phase::Running && !state->newest) {
        // The instrument has sent no reading yet (discovery, right after the scan): wait for
        // the first as long as a reading would stay current, no longer. Once there was one,
        // every call answers at once, also while a session started again after the device
        // went away waits for its first: a run then reads on or gets the stale refusal.
        const auto waited =
            std::chrono::duration_cast<std::chrono::microseconds>(now - state->started);
        const auto left = FreshFor(state->period) - waited;
        if (left.count() > 0) {
            state = session_.waitForReading(
                std::chrono::duration_cast<std::chrono::milliseconds>(left) +
                std::chrono::milliseconds(1));
        }
    }
    const auto fresh = FreshFor(state->period);
    const auto age = state->newest ? std::chrono::duration_cast<std::chrono::microseconds>(
                                         session_.now() - state->newest->arrival)
                                   : std::chrono::microseconds::max();
    if (!state->newest || age > fresh) {
        std::string why = state->newest ? "no reading from " + state->instrument + " for " +
                                              Seconds(age) + " (current for " + Seconds(fresh) + ")"
                                        : "no reading from " + state->instrument + " yet";
        if (state->phase != Phase::Running && !state->why.empty()) {
            why += ": " + state->why;
        }
        return fault(entry, NoReading, why);
    }
    const Reading& reading = *state->newest;
    if (const std::string why = NotALivePotential(reading); !why.empty()) {
        if (std::string(entry) == "dqVIn") {
            return refuse(entry, OtherQuantity,
                          state->channel + " of " + state->instrument + " " + why);
        }
        return refuse(entry, BadRange,
                      "range code " + std::to_string(range) + " not offered: " + state->channel +
                          " " + why);
    }
    if (!IsBipolarVoltageCode(range)) {
        return refuse(entry, BadRange,
                      "range code " + std::to_string(range) + " not offered: " + state->channel +
                          " measures DC voltage, bipolar codes 0 to 23 only");
    }
    // An overload reads as the end of the range asked for: sigrok's meter drivers mark it
    // with an infinite reading (FS9721, ES519xx, ...) or with NaN (fluke-dmm, agilent-dmm,
    // gmc-mh-1x-2x). NaN carries no sign, nor does an FS9721 meter's "OL": the positive end.
    if (std::isnan(reading.value)) {
        volts = HalfSpan(range);
    } else if (std::isinf(reading.value)) {
        volts = std::copysign(HalfSpan(range), reading.value);
    } else {
        volts = reading.value;
    }
    return Ok;
}

int32_t SigrokDriver::refuse(const char* entry, int32_t status, const std::string& what) {
    reporter_.refusal(dqreport::describe(entry, status, what));
    return status;
}

int32_t SigrokDriver::fault(const char* entry, int32_t status, const std::string& what) {
    reporter_.fault(dqreport::describe(entry, status, what));
    return status;
}

} // namespace dqsigrok

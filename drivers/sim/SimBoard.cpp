// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "SimBoard.h"

#include <algorithm>

namespace dqsim {

namespace {

// An empty list contains nothing, so a board configured with no events, for example, refuses every
// event type.
bool contains(const std::vector<int32_t>& list, int32_t value) {
    return std::ranges::find(list, value) != list.end();
}

std::string str(int32_t value) {
    return std::to_string(value);
}

} // namespace

// The board works on its own copies: config_ copies the settings and signal_ gets its own copy of
// the scripted volts.
SimBoard::SimBoard(const SimConfig& config, std::ostream& diag)
    : config_(config), reporter_(diag), signal_(config.scriptedVolts) {}

int32_t SimBoard::refuse(const char* entry, int32_t status, const std::string& what) {
    return reporter_.refusal(entry, status, what);
}

int32_t SimBoard::setReportHandler(DqReportHandler handler, void* context) {
    reporter_.setHandler(handler, context);
    return Ok;
}

int32_t SimBoard::badBoard(const char* entry, int32_t board) {
    return refuse(entry, BadBoard, "board " + str(board) + " not present");
}

int32_t SimBoard::nullArgument(const char* entry) {
    return refuse(entry, NullArgument, "null reference argument");
}

// With aiChannels 8 the valid channels are 0 to 7; a count of zero or less refuses every channel.
// Callers rely on Ok here before they turn the range code into an InputRange.
int32_t SimBoard::checkInput(const char* entry, int32_t board, int32_t channel, int32_t range) {
    if (board != 0)
        return badBoard(entry, board);
    if (channel < 0 || channel >= config_.aiChannels)
        return refuse(entry, BadChannel, "input channel " + str(channel) + " not present");
    if (!contains(config_.aiRanges, range))
        return refuse(entry, BadRange, "range code " + str(range) + " not accepted");
    return Ok;
}

int32_t SimBoard::dqDeclareRevision(float&) {
    return Ok;
}

// Only the reporting level matters here; the handling value has no effect on the board.
int32_t SimBoard::dqErrHandling(int32_t reporting, int32_t handling) {
    // The level is set before the status is decided, so a refusal of this same call is reported
    // under the level just asked for.
    reporter_.setReporting(reporting);
    // Just the pair (3, 0) can be made to fail: with errHandlingStatus 5, (0, 0) still returns Ok
    // and (3, 0) returns 5.
    if (reporting == 3 && handling == 0 && config_.errHandlingStatus != Ok)
        return refuse("dqErrHandling", config_.errHandlingStatus, "error handling not set");
    return Ok;
}

int32_t SimBoard::dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                              int32_t& value) {
    const char* entry = "dqGetConfig";
    if (board != 0)
        return badBoard(entry, board);
    // Every refusal leaves value as the caller had it.
    if (infoType != 2 || devNum != 0)
        return refuse(entry, BadConfigItem,
                      "info type " + str(infoType) + ", device " + str(devNum) + " not known");
    switch (item) {
    case 7:
        // Counts are handed out as configured, without clamping: a configured -3 is returned as -3
        // with status Ok.
        value = config_.aiChannels;
        return Ok;
    case 13:
        value = config_.aoChannels;
        return Ok;
    case 114:
        value = config_.aoRange;
        return Ok;
    case 291:
        value = config_.aiResolution;
        return Ok;
    case 292:
        value = config_.aoResolution;
        return Ok;
    default:
        return refuse(entry, BadConfigItem, "config item " + str(item) + " not known");
    }
}

int32_t SimBoard::dqAIn(int32_t board, int32_t channel, int32_t range, int32_t& value) {
    const int32_t status = checkInput("dqAIn", board, channel, range);
    // Written on success alone. Taking a count does not use up a scripted value, so a program can
    // probe many ranges without disturbing later dqVIn readings.
    if (status == Ok)
        value = signal_.count(InputRange::forCode(range), config_.aiResolution);
    return status;
}

int32_t SimBoard::dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t& value, int32_t) {
    const int32_t status = checkInput("dqAIn32", board, channel, range);
    // The converter width comes from the configuration, so this gives the same count as dqAIn; the
    // options argument is ignored.
    if (status == Ok)
        value = signal_.count(InputRange::forCode(range), config_.aiResolution);
    return status;
}

// The output value is ignored and nothing is stored; the status is the whole answer.
int32_t SimBoard::dqAOut(int32_t board, int32_t channel, int32_t range, int32_t) {
    const char* entry = "dqAOut";
    if (board != 0)
        return badBoard(entry, board);
    if (channel < 0 || channel >= config_.aoChannels)
        return refuse(entry, BadChannel, "output channel " + str(channel) + " not present");
    if (!contains(config_.aoRanges, range))
        return refuse(entry, BadRange, "range code " + str(range) + " not accepted");
    return Ok;
}

int32_t SimBoard::dqVIn(int32_t board, int32_t channel, int32_t range, float& volts, int32_t) {
    // Arguments come before the failure limit, so a bad call is a refusal even on a board that has
    // begun to fail.
    if (const int32_t status = checkInput("dqVIn", board, channel, range); status != Ok)
        return status;
    // With failAfter 2, readings_ is 0 and 1 for two good readings and the third call finds 2 >=
    // 2. A failure does not raise readings_, so later valid calls fail too; failAfter 0 fails from
    // the first.
    if (config_.failAfter && readings_ >= *config_.failAfter)
        return reporter_.fault("dqVIn", ReadFailed,
                               "reading failed: the simulated board was set to fail after " +
                                   str(*config_.failAfter) + " readings (DQSIM_FAIL_AFTER)");
    volts = signal_.next(InputRange::forCode(range), config_.aiResolution);
    ++readings_;
    return Ok;
}

int32_t SimBoard::nextReadDelayMs() {
    const auto& delays = config_.readDelaysMs;
    if (delays.empty())
        return 0;
    // The index stops at the last element: delays {100, 0} give 100, 0, 0 and so on. The empty
    // list has to return earlier, because size() - 1 would wrap round there.
    return delays[std::min(delaysTaken_++, delays.size() - 1)];
}

int32_t SimBoard::dqSetTrigger(int32_t board, int32_t trigType, int32_t, int32_t) {
    const char* entry = "dqSetTrigger";
    if (board != 0)
        return badBoard(entry, board);
    if (!contains(config_.triggers, trigType))
        return refuse(entry, BadTrigger, "trigger type " + str(trigType) + " not supported");
    return Ok;
}

int32_t SimBoard::dqDaqSetTrigger(int32_t board, int32_t, int32_t, int32_t, int32_t, int32_t, float,
                                  float, int32_t) {
    const char* entry = "dqDaqSetTrigger";
    if (board != 0)
        return badBoard(entry, board);
    // This trigger is a plain on/off setting: source, channel, range and level are not checked.
    if (!config_.daqTrigger)
        return refuse(entry, BadTrigger, "acquisition trigger not supported");
    return Ok;
}

int32_t SimBoard::dqDisableEvent(int32_t board, int32_t eventType) {
    const char* entry = "dqDisableEvent";
    if (board != 0)
        return badBoard(entry, board);
    if (!contains(config_.events, eventType))
        return refuse(entry, BadEvent, "event type " + str(eventType) + " not supported");
    return Ok;
}

} // namespace dqsim

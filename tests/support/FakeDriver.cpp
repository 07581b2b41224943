// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "FakeDriver.h"

#include <algorithm>
#include <utility>

// Answers the driver's entry points from fields a test fills in. An entry point picks its status
// from those fields, writes its by-reference argument if the call is accepted, and ends in log(),
// which raises the scripted reports, records the call, tells what was reported and returns the
// status. Readings asked for through askVIn can instead be held by number until the test answers,
// fails or drops them. Reports pass through a real reporter into a queue that is emptied as each
// call is logged.
int FakeDriver::count(const std::string& name) const {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == name; }));
}

std::vector<FakeDriver::Call> FakeDriver::callsOf(const std::string& name) const {
    std::vector<Call> out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                 [&](const Call& c) { return c.name == name; });
    return out;
}

// Discards pending reports and builds a new reporter, then registers this object's own address
// with it. Copies need that last step: a handler still pointing at the source would fill the wrong
// queue.
void FakeDriver::Reports::reset() {
    diag.str({});
    handed.take();
    reporter.emplace(diag);
    reporter->setHandler(&Reports::receive, this);
}

// Static because the handler is a plain function pointer; the object comes back through the
// context.
void DQ_CALL FakeDriver::Reports::receive(const char* text, void* context) {
    static_cast<Reports*>(context)->handed.add(text);
}

// Entries are not used up, so a scripted report comes with every call of that name. A name in both
// maps gives the refusal first, then the fault.
void FakeDriver::report(const std::string& name) {
    if (auto it = refusalOn.find(name); it != refusalOn.end())
        reports_.reporter->refusal(it->second);
    if (auto it = faultOn.find(name); it != faultOn.end())
        reports_.reporter->fault(it->second);
}

int32_t FakeDriver::log(std::string name, std::vector<double> args, int32_t status) {
    // Must come before the push below, which moves the name away.
    report(name);
    calls.push_back({std::move(name), std::move(args), status});
    // Told after the call is recorded, so whoever receives the report already finds the call in
    // the log.
    tellReported();
    if (!failureText.isEmpty())
        tellFailure(0, failureText);
    return status;
}

int32_t FakeDriver::dqDeclareRevision(float& revision) {
    return log("dqDeclareRevision", {revision}, 0);
}

int32_t FakeDriver::dqErrHandling(int32_t rep, int32_t hand) {
    reporting = rep;
    handling = hand;
    // Switched before log(), so a report scripted for this very call follows the new setting, and
    // faults released by resuming are told with it.
    reports_.reporter->setReporting(rep);
    return log("dqErrHandling", {double(rep), double(hand)}, errHandlingStatus);
}

int32_t FakeDriver::dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                                int32_t& value) {
    int32_t status = Refused;
    // With config {7, 8}, asking for item 7 of board 0 with infoType 2 writes 8 and returns 0; a
    // configStatus of 5 for item 7 still writes 8 but returns 5. Otherwise the value is untouched
    // and the status is Refused.
    if (auto it = config.find(item); it != config.end() && board == 0 && infoType == 2) {
        value = it->second;
        auto forced = configStatus.find(item);
        status = forced != configStatus.end() ? forced->second : 0;
    }
    return log("dqGetConfig",
               {double(infoType), double(board), double(devNum), double(item), double(value)},
               status);
}

// An accepted read gives 0 and a refused one leaves the value alone. The channel is logged but not
// checked.
int32_t FakeDriver::dqAIn(int32_t board, int32_t channel, int32_t range, int32_t& value) {
    const bool ok = board == 0 && aiRanges.count(range);
    if (ok)
        value = 0;
    return log("dqAIn", {double(board), double(channel), double(range), double(value)},
               ok ? 0 : Refused);
}

int32_t FakeDriver::dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t& value,
                            int32_t options) {
    const bool ok = board == 0 && aiRanges.count(range);
    if (ok)
        value = 0;
    return log("dqAIn32",
               {double(board), double(channel), double(range), double(value), double(options)},
               ok ? 0 : Refused);
}

int32_t FakeDriver::dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value) {
    const bool ok = board == 0 && aoRanges.count(range);
    return log("dqAOut", {double(board), double(channel), double(range), double(value)},
               ok ? 0 : Refused);
}

int32_t FakeDriver::dqVIn(int32_t board, int32_t channel, int32_t range, float& volts,
                          int32_t options) {
    // Numbered before the callback runs, and the script is read after it, so duringVIn can still
    // change the answer to this same reading.
    const int number = readingsAsked_++;
    if (duringVIn)
        duringVIn(number);
    Reading r = steady;
    if (!readings.empty()) {
        r = readings.front();
        readings.pop_front();
    }
    // A failed reading leaves volts as the caller had it. With readings {0, 1.5} and {7, 9} the
    // calls give 1.5, then status 7 with volts unchanged, then steady.
    if (r.status == 0)
        volts = r.volts;
    // Raised before log(), which then tells it together with this reading's call.
    if (!r.report.empty())
        reports_.reporter->fault(r.report);
    return log("dqVIn",
               {double(board), double(channel), double(range), double(volts), double(options)},
               r.status);
}

void FakeDriver::askVIn(int32_t board, int32_t channel, int32_t range, int32_t options,
                        quint64 reading) {
    if (!answerLater) {
        DriverApi::askVIn(board, channel, range, options, reading);
        return;
    }
    // Logged with status 0 because only the asking is done; the outcome follows from answerHeld()
    // or failHeld().
    log("askVIn", {double(board), double(channel), double(range), double(options)}, 0);
    held.push_back(reading);
}

void FakeDriver::dropVIn() {
    ++dropped;
    // The newest reading is at the back. The drop is counted even if nothing is held.
    if (!held.empty())
        held.pop_back();
}

// Answers the oldest reading, so at least one must be held: with 4 and 5 held this answers 4,
// while dropVIn() would let 5 go. It leaves the queue before the answer is told, so a listener
// that asks again at once adds to a queue without it.
void FakeDriver::answerHeld(int32_t status, float volts) {
    const quint64 reading = held.front();
    held.pop_front();
    tellAnswer(reading, status, volts);
}

void FakeDriver::failHeld(const QString& why) {
    const quint64 reading = held.front();
    held.pop_front();
    tellFailure(reading, why);
}

// Only the board and the trigger type decide; the thresholds are merely logged for the test to
// check.
int32_t FakeDriver::dqSetTrigger(int32_t board, int32_t trigType, int32_t lowThreshold,
                                 int32_t highThreshold) {
    const bool ok = board == 0 && triggers.count(trigType);
    return log("dqSetTrigger",
               {double(board), double(trigType), double(lowThreshold), double(highThreshold)},
               ok ? 0 : Refused);
}

int32_t FakeDriver::dqDaqSetTrigger(int32_t board, int32_t trigSource, int32_t trigSense,
                                    int32_t trigChan, int32_t chanType, int32_t range, float level,
                                    float variance, int32_t trigEvent) {
    const bool ok = board == 0 && daqTriggerOk;
    return log("dqDaqSetTrigger",
               {double(board), double(trigSource), double(trigSense), double(trigChan),
                double(chanType), double(range), level, variance, double(trigEvent)},
               ok ? 0 : Refused);
}

int32_t FakeDriver::dqDisableEvent(int32_t board, int32_t eventType) {
    const bool ok = board == 0 && events.count(eventType);
    return log("dqDisableEvent", {double(board), double(eventType)}, ok ? 0 : Refused);
}

// Whatever is not listed is refused: on this board dqDisableEvent(0, 32) returns 0 and
// dqDisableEvent(0, 2) returns 99. The fields are public, so a test can start from here and change
// single answers.
FakeDriver FakeDriver::typicalBoard() {
    FakeDriver d;
    d.config = {{7, 8}, {291, 16}, {13, 2}, {292, 12}, {114, 1}};
    d.aiRanges = {0, 1, 2, 3, 4, 14, 16};
    d.aoRanges = {1};
    d.events = {1, 4, 8, 16, 32};
    d.triggers = {0, 12};
    return d;
}

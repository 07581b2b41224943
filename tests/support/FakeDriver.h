// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "board/DriverApi.h"
#include "board/ReportQueue.h"

#include "DriverReport.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// A scripted board for in-process tests: answers come from plain fields a test sets up,
// and every call is logged so a test can check what was asked and in which order.
class FakeDriver : public DriverApi {
public:
    static constexpr int32_t Refused = 99;

    struct Call {
        std::string name;
        std::vector<double> args; // in call order, by-reference arguments as written back
        int32_t status;
    };

    struct Reading {
        int32_t status;
        float volts;
        std::string report = {}; // a fault the board reports with this reading, if any
    };

    // dqGetConfig answers: item -> value. A missing item is refused and leaves the value alone;
    // configStatus forces a status for an item while still writing its value.
    std::map<int32_t, int32_t> config;
    std::map<int32_t, int32_t> configStatus;
    std::set<int32_t> aiRanges; // accepted by dqAIn and dqAIn32 on any channel
    std::set<int32_t> aoRanges; // accepted by dqAOut
    std::set<int32_t> events;   // accepted by dqDisableEvent
    std::set<int32_t> triggers; // accepted by dqSetTrigger
    bool daqTriggerOk = true;   // dqDaqSetTrigger
    int32_t errHandlingStatus = 0;

    // dqVIn: the scripted readings in turn, then `steady` for ever.
    std::deque<Reading> readings;
    Reading steady{0, 0.0f};
    // Runs inside every dqVIn, before it answers, with the number of the reading (from 0): a
    // slow or hanging board moves the test's clock here.
    std::function<void(int)> duringVIn;

    // Reports, made as a driver library of ours makes them and told as each call returns: on
    // every call of the named entry point, a refusal (dropped while the driver is silenced)
    // or a fault of the board (held back while silenced, told once when reporting resumes).
    std::map<std::string, std::string> refusalOn;
    std::map<std::string, std::string> faultOn;

    // The tick's reading as the board host answers it, later: with answerLater each askVIn is
    // held here by its number, to be answered, failed (or neither) by the test. dropVIn lets
    // the reading asked last go, never to be told of, and counts it.
    bool answerLater = false;
    std::deque<quint64> held;
    int dropped = 0;
    void answerHeld(int32_t status, float volts);
    void failHeld(const QString& why);

    // The error-handling pair last set.
    int32_t reporting = -1;
    int32_t handling = -1;

    std::vector<Call> calls;

    int count(const std::string& name) const;
    std::vector<Call> callsOf(const std::string& name) const;
    void clearCalls() { calls.clear(); }

    int32_t dqDeclareRevision(float& revision) override;
    int32_t dqErrHandling(int32_t reporting, int32_t handling) override;
    int32_t dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                        int32_t& value) override;
    int32_t dqAIn(int32_t board, int32_t channel, int32_t range, int32_t& value) override;
    int32_t dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t& value,
                    int32_t options) override;
    int32_t dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value) override;
    int32_t dqVIn(int32_t board, int32_t channel, int32_t range, float& volts,
                  int32_t options) override;
    int32_t dqSetTrigger(int32_t board, int32_t trigType, int32_t lowThreshold,
                         int32_t highThreshold) override;
    int32_t dqDaqSetTrigger(int32_t board, int32_t trigSource, int32_t trigSense, int32_t trigChan,
                            int32_t chanType, int32_t range, float level, float variance,
                            int32_t trigEvent) override;
    int32_t dqDisableEvent(int32_t board, int32_t eventType) override;
    void askVIn(int32_t board, int32_t channel, int32_t range, int32_t options,
                quint64 reading) override;
    void dropVIn() override;
    // A library that stopped working in a start-up call: every call tells this failure.
    QString failureText;

    // A fault of the board, reported now as the library reports one (a flood calls it often),
    // and told with the next call.
    void reportFault(const std::string& line) { reports_.reporter->fault(line); }

    // A board with analog inputs as the simulated one has by default.
    static FakeDriver typicalBoard();

protected:
    // What the library reported since, told now: each call tells it as it returns.
    void tellReported() { tellReports(reports_.handed.take()); }

private:
    // The reporter and what it handed over. The handler's context is this object's address,
    // so a copy or an assignment starts afresh rather than share it.
    struct Reports {
        Reports() { reset(); }
        Reports(const Reports&) { reset(); }
        Reports& operator=(const Reports&) {
            reset();
            return *this;
        }
        void reset();
        static void DQ_CALL receive(const char* text, void* context);

        std::ostringstream diag; // the library's stderr, not wanted in a test's output
        std::optional<dqreport::Reporter> reporter;
        ReportQueue handed; // as LoadedDriver keeps them
    };

    int readingsAsked_ = 0;
    // Each call logged, with what it reported told and, with failureText, its failure.
    int32_t log(std::string name, std::vector<double> args, int32_t status);
    void report(const std::string& name);

    Reports reports_;
};

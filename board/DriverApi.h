// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "board/ReportLines.h"

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <deque>
#include <functional>

// The board driver as the window and AnalogIO see it: the library's ten entry points with
// references in place of the pointers it writes, and the tick's reading asked now and answered
// later. DriverThroughHost, the library in the board host's process, is what the program uses;
// LoadedDriver is the library in this process; tests put a scripted fake in their place.
//
// What the driver has to say comes to its listener by one road, in the order it came: a
// reading's answer, what the driver reported in its own words, and a failure, the one way a
// driver says that it could not answer. The run keeps the one record of the reading on its
// way: the number it asked it with, which each answer or failure of a reading carries, and
// the deadline of its answer, past which it drops the reading. A driver keeps only what its
// own way to the library needs: the board host the one call on its channel, and its host's
// own deadlines (the start-up's, and the grace after which a host still inside a dropped
// reading is ended).
class DriverApi {
public:
    // One thing the driver says.
    struct Told {
        enum class Kind { Answer, Report, Failure };
        Kind kind = Kind::Answer;
        // The reading an answer or a failure belongs to, as askVIn was given it; 0 for a
        // failure in a start-up call.
        quint64 reading = 0;
        // An answer: dqVIn's status and volts.
        int32_t status = 0;
        float volts = 0.0f;
        // A failure: why the driver could not answer (its library stopped working, or holds
        // the call behind a message box of its own), in the window's words.
        QString why;
        // A report: the driver's words, distinct lines, oldest first.
        ReportLines said;
    };
    using Listener = std::function<void(const Told&)>;

    // The status of a start-up call the driver could not make at all; why is told as a failure.
    static constexpr int32_t NoAnswer = -1;

    virtual ~DriverApi() = default;

    // Where the driver says everything from now on. What it said before there was a listener
    // is told at once, in its order.
    void listen(Listener listener);

    virtual int32_t dqDeclareRevision(float& revision) = 0;
    virtual int32_t dqErrHandling(int32_t reporting, int32_t handling) = 0;
    virtual int32_t dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                                int32_t& value) = 0;
    virtual int32_t dqAIn(int32_t board, int32_t channel, int32_t range, int32_t& value) = 0;
    virtual int32_t dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t& value,
                            int32_t options) = 0;
    virtual int32_t dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value) = 0;
    virtual int32_t dqVIn(int32_t board, int32_t channel, int32_t range, float& volts,
                          int32_t options) = 0;
    virtual int32_t dqSetTrigger(int32_t board, int32_t trigType, int32_t lowThreshold,
                                 int32_t highThreshold) = 0;
    virtual int32_t dqDaqSetTrigger(int32_t board, int32_t trigSource, int32_t trigSense,
                                    int32_t trigChan, int32_t chanType, int32_t range, float level,
                                    float variance, int32_t trigEvent) = 0;
    virtual int32_t dqDisableEvent(int32_t board, int32_t eventType) = 0;

    // The tick's reading numbered `reading` (never 0), asked now and answered later: its answer
    // or its failure is told once. A driver in this process reads at once and tells the answer
    // before askVIn returns; the board host tells it from the event loop when it comes, and the
    // window goes on meanwhile.
    virtual void askVIn(int32_t board, int32_t channel, int32_t range, int32_t options,
                        quint64 reading) {
        float volts = 0.0f;
        const int32_t status = dqVIn(board, channel, range, volts, options);
        tellAnswer(reading, status, volts);
    }
    // The reading asked last is no longer wanted (the run stopped): nothing more is told of it,
    // and a driver whose library is still inside the call ends it after a short grace.
    virtual void dropVIn() {}

protected:
    void tell(Told told);
    void tellAnswer(quint64 reading, int32_t status, float volts);
    void tellFailure(quint64 reading, const QString& why);
    // Nothing is told of reports that hold no line.
    void tellReports(ReportLines said);

private:
    Listener listener_;
    // What was said before there was a listener.
    std::deque<Told> untaken_;
};

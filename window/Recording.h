// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "board/DriverApi.h"
#include "window/RunClock.h"
#include "window/SampleTable.h"
#include "window/UserPrompts.h"

#include <QObject>
#include <QString>

#include <cstdint>

class QTimer;

// One acquisition run, without widgets: the schedule of its readings, the reading on its way,
// each answer checked and stored with its time stamp and moving average, and the run's limits.
// The window starts and stops it, hands it what the driver tells of its readings, and shows
// what it signals.
class Recording : public QObject {
    Q_OBJECT
public:
    explicit Recording(DriverApi& driver, RunClock::Now now = RunClock::systemNow,
                       QObject* parent = nullptr);
    // A reading still on its way is dropped: its answer has nowhere to go.
    ~Recording() override;

    // A fresh table and SampleCount 0, read with `rangeCode`; the first reading is due one
    // SampleInterval on.
    void start(int32_t rangeCode);
    // Answers at once, even while the library is inside a reading: its late answer is dropped.
    // The table and SampleCount stay for Copy.
    void stop();
    // A run is on exactly while its timer runs.
    bool isRunning() const;
    // True inside the tick's handler or an answer's: a box opened there would hold the timer
    // back, so what they meet is told once they have returned.
    bool isInHandler() const { return inHandler_; }

    // What the driver told of a reading: only the reading on its way is taken, its answer into
    // the next column, its failure as the end of the run.
    void readingAnswered(const DriverApi::Told& told);

    // The moving average of readings inicio..final (the reading at final itself when the
    // window reaches before the first column).
    float Promedia(int16_t inicio, int16_t final) const;

    // What each reading uses: the range and channel it is read with, the filter that applies
    // from the next tick, the interval of the schedule and of the time stamps.
    int32_t RangeCode = 0;
    // 64 bits: a board's first channel plus its count must not overflow.
    int64_t LastChannel = 0;
    int16_t FilterWindow = 0;
    int16_t SampleInterval = 0;
    // The status of the last reading.
    int32_t DriverStatus = 0;
    // Samples taken in this run, and the column of the next one.
    float SampleCount = 0.0f;
    SampleTable Samples;

    QTimer* tmrConvert = nullptr;
    // Takes the slots a late tick left due, one reading per turn of the event loop, so that
    // input, repaints and Stop are handled between them.
    QTimer* tmrCatchUp = nullptr;
    // Ends the wait for a reading's answer when its slot passes the catch-up bound.
    QTimer* tmrAnswerDue = nullptr;

public slots:
    void tmrConvert_Timer();
    // The reading asked is still unanswered a catch-up bound after its slot: the run stops as
    // too slow, keeping every sample.
    void answerOverdue();

signals:
    // A reading stored in `column`, with its time stamp and moving average.
    void sampleStored(int column, float ms, float mV, float smoothed);
    // The run stopped, asked to or by itself.
    void stopped();
    // The run stopped by itself, after `stopped`: why, in the program's words; `detail`, when
    // given, says more under them.
    void stoppedBecause(const QString& words, UserPrompts::Icon icon, const QString& detail);
    // A tick's or an answer's readings are done and no catch-up step follows: a burst of
    // readings says what the driver reported once, at its end.
    void burstEnded();

private:
    // The next due slot's reading, or the end of the run when it cannot be taken; queues a
    // catch-up step when more slots are due.
    void takeNextSlot();
    // Asks the driver for the reading of the next column; its answer comes to readingAnswered.
    void askReading();
    // One answered reading into the next column; false when the run had to stop.
    bool storeReading(int32_t status, float volts);
    void stopBecause(const QString& words, UserPrompts::Icon icon,
                     const QString& detail = QString());
    // The reading on its way, if any, is let go.
    void dropAsked();

    DriverApi& driver_;
    RunClock clock_;
    bool inHandler_ = false;
    // The one record of the reading on its way: its number, from 1 across runs, which the
    // driver tells its answer with; 0 when none is. An answer that carries another number (a
    // dropped reading's) never reaches the table.
    quint64 asked_ = 0;
    quint64 lastAsked_ = 0;
    // Whether the reading on its way was asked within its own interval.
    bool askedOnSchedule_ = true;
};

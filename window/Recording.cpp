// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/Recording.h"

#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// A run that cannot keep to its schedule stops with this.
QString behindMessage(int intervalMs) {
    return QStringLiteral("El conversor no alcanza a leer cada %1 ms. La medición se detuvo.")
        .arg(intervalMs);
}

// A reading asked on schedule that the library has not answered by the catch-up bound: the
// library is stuck inside it, which is not a board too slow for the interval. The run stops as
// it does when the library fails, keeping what it took.
QString notAnsweredMessage() {
    return QStringLiteral("La biblioteca del conversor no respondió a la lectura en %1 s. La "
                          "medición se detuvo; las muestras tomadas se conservan.")
        .arg(QLocale::c().toString(double(RunClock::CatchUpBoundNs) / 1e9));
}

} // namespace

Recording::Recording(DriverApi& driver, RunClock::Now now, QObject* parent)
    : QObject(parent), driver_(driver), clock_(std::move(now)) {
    // A precise timer keeps an absolute schedule; the run clock makes up for late or dropped
    // ticks.
    tmrConvert = new QTimer(this);
    tmrConvert->setTimerType(Qt::PreciseTimer);
    tmrConvert->setInterval(100);
    tmrCatchUp = new QTimer(this);
    tmrCatchUp->setSingleShot(true);
    tmrCatchUp->setInterval(0);
    tmrAnswerDue = new QTimer(this);
    tmrAnswerDue->setSingleShot(true);
    tmrAnswerDue->setTimerType(Qt::PreciseTimer);
    connect(tmrConvert, &QTimer::timeout, this, &Recording::tmrConvert_Timer);
    connect(tmrCatchUp, &QTimer::timeout, this, &Recording::tmrConvert_Timer);
    connect(tmrAnswerDue, &QTimer::timeout, this, &Recording::answerOverdue);
}

Recording::~Recording() {
    dropAsked();
}

bool Recording::isRunning() const {
    return tmrConvert->isActive();
}

void Recording::start(int32_t rangeCode) {
    dropAsked();
    RangeCode = rangeCode;
    SampleCount = 0.0f;
    Samples.reset();
    tmrConvert->setInterval(SampleInterval);
    clock_.start(SampleInterval);
    tmrConvert->start();
}

void Recording::stop() {
    tmrConvert->stop();
    tmrCatchUp->stop();
    tmrAnswerDue->stop();
    dropAsked();
    emit stopped();
}

void Recording::dropAsked() {
    if (std::exchange(asked_, 0) != 0)
        driver_.dropVIn();
}

void Recording::tmrConvert_Timer() {
    const bool wasInHandler = std::exchange(inHandler_, true);
    takeNextSlot();
    if (!tmrCatchUp->isActive())
        emit burstEnded();
    inHandler_ = wasInHandler;
}

void Recording::takeNextSlot() {
    // A catch-up step queued before Stop was handled takes nothing, and while a reading is
    // on its way the slots that come due wait for its answer.
    if (!isRunning() || asked_ != 0)
        return;
    // Column n belongs to slot n of the run's schedule: readings whose slots passed without
    // a tick (a stalled event loop drops timer events, a slow board delays them) are taken in
    // their own columns, one per turn of the event loop.
    const int64_t next = static_cast<int64_t>(SampleCount);
    if (next >= clock_.dueCount())
        return;
    if (next >= SampleTable::MaxSamples) {
        stopBecause(QStringLiteral("Se alcanzó el máximo de %1 muestras. La medición se detuvo.")
                        .arg(SampleTable::MaxSamples),
                    UserPrompts::Icon::Information);
        return;
    }
    // A slot too late to be read truthfully: the run stops rather than stamp a reading with a
    // time it was not taken at.
    if (clock_.isBeyondCatchUp(next)) {
        stopBecause(behindMessage(SampleInterval), UserPrompts::Icon::Warning);
        return;
    }
    askReading();
}

void Recording::askReading() {
    // Channel 0, or LastChannel where a board reported a negative channel count. LastChannel is
    // 64 bits and the driver's channel 32: one below the driver's range is read as its lowest
    // channel, which is negative too.
    const int32_t channel = LastChannel < 0 ? static_cast<int32_t>(std::max<int64_t>(
                                                  LastChannel, std::numeric_limits<int32_t>::min()))
                                            : 0;
    const int64_t column = static_cast<int64_t>(SampleCount);
    const quint64 reading = ++lastAsked_;
    asked_ = reading;
    askedOnSchedule_ = clock_.lateness(column) < int64_t(SampleInterval) * 1'000'000;
    driver_.askVIn(0, channel, RangeCode, 0, reading);
    // Not answered at once: the answer may come until the slot is a catch-up bound late.
    if (asked_ == reading) {
        const int64_t leftNs = RunClock::CatchUpBoundNs - clock_.lateness(column);
        tmrAnswerDue->start(static_cast<int>(std::max<int64_t>(leftNs, 0) / 1'000'000));
    }
}

void Recording::readingAnswered(const DriverApi::Told& told) {
    // A driver that answers a reading it was told to drop reaches nothing.
    if (asked_ == 0 || told.reading != asked_)
        return;
    asked_ = 0;
    tmrAnswerDue->stop();
    // Answered from the event loop, what it met is told once this has returned, as a tick's is.
    const bool wasInHandler = std::exchange(inHandler_, true);
    if (told.kind == DriverApi::Told::Kind::Failure) {
        stopBecause(told.why + QStringLiteral(" La medición se detuvo; las muestras "
                                              "tomadas se conservan."),
                    UserPrompts::Icon::Warning);
    } else if (storeReading(told.status, told.volts) && isRunning() &&
               static_cast<int64_t>(SampleCount) < clock_.dueCount()) {
        tmrCatchUp->start();
    }
    if (!wasInHandler && !tmrCatchUp->isActive())
        emit burstEnded();
    inHandler_ = wasInHandler;
}

void Recording::answerOverdue() {
    if (asked_ == 0 || !isRunning())
        return;
    // One asked behind the schedule is late because the readings before it were slow.
    stopBecause(askedOnSchedule_ ? notAnsweredMessage() : behindMessage(SampleInterval),
                UserPrompts::Icon::Warning);
}

void Recording::stopBecause(const QString& words, UserPrompts::Icon icon, const QString& detail) {
    stop();
    emit stoppedBecause(words, icon, detail);
}

bool Recording::storeReading(int32_t status, float volts) {
    DriverStatus = status;
    const auto readFailure = [this] {
        return QStringLiteral("Error de lectura del conversor (código %1). La medición se detuvo.")
            .arg(DriverStatus);
    };
    if (DriverStatus != 0) {
        // The samples taken so far stay for Copy; the failed reading is not stored.
        stopBecause(readFailure(), UserPrompts::Icon::Warning);
        return false;
    }
    // In double, and checked against the float it is stored in: where a float expression is
    // evaluated wider (a 32-bit x87 build), the product would not overflow to inf by itself.
    const double wideMillivolts = double(volts) * 1000.0;
    // Neither is stored: it would spoil every average over it and reach the clipboard as text
    // a spreadsheet cannot take for a number.
    if (!std::isfinite(wideMillivolts)) {
        stopBecause(readFailure(), UserPrompts::Icon::Warning,
                    QStringLiteral("El conversor entregó una lectura que no es un número: %1 mV.")
                        .arg(wideMillivolts));
        return false;
    }
    if (std::abs(wideMillivolts) > double(std::numeric_limits<float>::max())) {
        // A number, read without fault: too large for the table, with no status to tell.
        stopBecause(QStringLiteral("El conversor entregó una lectura demasiado grande para la "
                                   "tabla: %1 mV. La medición se detuvo.")
                        .arg(wideMillivolts),
                    UserPrompts::Icon::Warning);
        return false;
    }
    const float millivolts = static_cast<float>(wideMillivolts);

    const int n = static_cast<int>(SampleCount);
    Samples.set(SampleTable::Time, n, static_cast<float>(SampleInterval) * SampleCount);
    Samples.set(SampleTable::Reading, n, millivolts);
    Samples.set(SampleTable::Smoothed, n,
                Promedia(static_cast<int16_t>(std::lround(SampleCount - FilterWindow)),
                         static_cast<int16_t>(std::lround(SampleCount))));
    SampleCount += 1.0f;
    // The table always ends with the zero column of the next sample.
    Samples.growTo(n + 1);
    emit sampleStored(n, Samples.at(SampleTable::Time, n), millivolts,
                      Samples.at(SampleTable::Smoothed, n));
    return true;
}

float Recording::Promedia(int16_t inicio, int16_t final) const {
    return Samples.average(inicio, final);
}

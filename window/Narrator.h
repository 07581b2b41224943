// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "window/RunClock.h"

#include <QLocale>
#include <QObject>
#include <QString>

#include <cstdint>

class Announcer;
class ChartCursor;
class PlotCanvas;
class QComboBox;
class QLabel;
class QScrollBar;
class SampleTable;
class QWidget;

// What a screen-reader user hears of the window beyond its controls' names: the run starting
// and stopping, the newest reading, the chart's figures, the view's place, what Copiar took.
// It reads the run's table and count where they live and only ever changes accessible texts.
class Narrator : public QObject {
    Q_OBJECT
public:
    Narrator(QWidget* window, PlotCanvas* chart, QLabel* readout, QScrollBar* scroll,
             const SampleTable& samples, const float& sampleCount, RunClock::Now now);

    void runStarted();
    void runStopped();
    // After each stored sample: the figures at most every Announcer::ReadingPeriodNs, and the
    // newest value when the user has been quiet that long.
    void sampleStored();
    // What Copiar did: `samples` lines copied, or nothing at all (-1).
    void copied(int samples);
    // The newest reading, asked for with a key.
    void sayNewest();
    // A list the user changed from the keyboard says its new item.
    void listChanged(QComboBox* list);
    // The view moved: the scroll bar's description follows, and is said when it has the focus.
    void scrolled();

    // "1234 ms, 12,3 mV" in the user's locale.
    static QString reading(double ms, double mV, const QLocale& locale = QLocale());
    // The chart's description: full scale, samples, the run's time, newest, lowest, highest.
    QString chartFigures() const;
    // Where the view stands on the run, in ms.
    QString viewPlace() const;

    // The figures afresh, now: the chart's, the read-out's and the view's descriptions.
    void refresh();

    Announcer& announcer() const { return *announcer_; }

private:
    int taken() const;

    Announcer* announcer_;
    ChartCursor* cursor_;
    PlotCanvas* chart_;
    QLabel* readout_;
    QScrollBar* scroll_;
    const SampleTable& samples_;
    const float& sampleCount_;
    RunClock::Now now_;
    int64_t lastDescribed_ = 0;
};

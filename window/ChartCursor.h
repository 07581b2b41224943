// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <QObject>

class Announcer;
class SampleTable;
class QWidget;

// The arrow keys on the chart walk a cursor along the run and say each sample's time and
// smoothed value: Left and Right one sample, Page Up and Page Down ten seconds, Home the first
// sample and End the newest. Nothing is drawn; the cursor starts at the newest sample.
class ChartCursor : public QObject {
    Q_OBJECT
public:
    ChartCursor(QWidget* chart, const SampleTable& samples, const float& sampleCount,
                Announcer& announcer);

    // The sample the cursor is on, -1 while it stands on the newest.
    int column() const { return column_; }
    // A new run: the cursor goes back to the newest sample.
    void reset() { column_ = -1; }

    static constexpr int PageSamples = 100;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int taken() const;

    const SampleTable& samples_;
    const float& sampleCount_;
    Announcer& announcer_;
    int column_ = -1;
};

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/ChartCursor.h"

#include "window/Announcer.h"
#include "window/Narrator.h"
#include "window/SampleTable.h"

#include <QKeyEvent>
#include <QWidget>

#include <algorithm>

ChartCursor::ChartCursor(QWidget* chart, const SampleTable& samples, const float& sampleCount,
                         Announcer& announcer)
    : QObject(chart), samples_(samples), sampleCount_(sampleCount), announcer_(announcer) {
    chart->installEventFilter(this);
}

int ChartCursor::taken() const {
    const int n = static_cast<int>(sampleCount_);
    return samples_.exists() ? std::clamp(n, 0, samples_.columnCount()) : 0;
}

bool ChartCursor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    const int n = taken();
    const int at = column_ < 0 ? n - 1 : column_;
    int to = 0;
    switch (key->key()) {
    case Qt::Key_Left:
        to = at - 1;
        break;
    case Qt::Key_Right:
        to = at + 1;
        break;
    case Qt::Key_PageUp:
        to = at - PageSamples;
        break;
    case Qt::Key_PageDown:
        to = at + PageSamples;
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = n - 1;
        break;
    default:
        return false;
    }
    if (n == 0) {
        announcer_.say(QStringLiteral("Sin muestras."));
        return true;
    }
    column_ = std::clamp(to, 0, n - 1);
    announcer_.say(Narrator::reading(samples_.at(SampleTable::Time, column_),
                                     samples_.at(SampleTable::Smoothed, column_)));
    return true;
}

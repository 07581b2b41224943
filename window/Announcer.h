// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "window/RunClock.h"

#include <QObject>
#include <QString>

#include <cstdint>

class QWidget;

// Words for a screen reader, said at once: the run's new state, what a copy took, the newest
// reading. This Qt hands a changed name or description to the screen reader without the new
// text, so the words go out as a notification shown in a status bar of their own, which Orca
// speaks at once and without a role name. Nothing of it is drawn.
class Announcer : public QObject {
    Q_OBJECT
public:
    Announcer(QWidget* window, RunClock::Now now);

    // Said now, cutting off whatever was being said.
    void say(const QString& words);
    // Said only when nothing has been said, and no key pressed, for ReadingPeriodNs, and while
    // the window is the active one: a reading during a run must neither crowd out the
    // user's own speech nor come faster than it can be followed. True when said.
    bool sayWhenQuiet(const QString& words);
    // The words last said (the notification's name).
    QString words() const { return words_; }

    static constexpr int64_t ReadingPeriodNs = 2'000'000'000;

signals:
    // Each time words are said, whether or not a screen reader listens.
    void said(const QString& words);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    RunClock::Now now_;
    QString words_;
    int64_t lastSpoken_ = 0;
    int64_t lastKey_ = 0;
    bool spoken_ = false;
    bool keyPressed_ = false;
};

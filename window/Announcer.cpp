// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/Announcer.h"

#include "window/AnnouncerAccessible.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <utility>

Announcer::Announcer(QWidget* window, RunClock::Now now)
    : QObject(window), window_(window), now_(std::move(now)) {
    // The user's keys anywhere in the program: Orca speaks what each one does.
    QCoreApplication::instance()->installEventFilter(this);
}

void Announcer::say(const QString& words) {
    words_ = words;
    spoken_ = true;
    lastSpoken_ = now_();
    emit said(words);
    if (!QAccessible::isActive())
        return;
    auto* status = dynamic_cast<AnnouncerAccessible*>(QAccessible::queryAccessibleInterface(this));
    if (status == nullptr)
        return;
    // Shown anew each time: a screen reader speaks a notification as it appears.
    QAccessibleEvent shown(status->notification(), QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

bool Announcer::sayWhenQuiet(const QString& words) {
    const int64_t now = now_();
    const auto quietSince = [now](bool happened, int64_t at) {
        return !happened || now - at >= ReadingPeriodNs;
    };
    if (!window_->isActiveWindow() || !quietSince(spoken_, lastSpoken_) ||
        !quietSince(keyPressed_, lastKey_))
        return false;
    say(words);
    return true;
}

bool Announcer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        keyPressed_ = true;
        lastKey_ = now_();
    }
    return QObject::eventFilter(watched, event);
}

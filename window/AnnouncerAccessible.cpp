// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/AnnouncerAccessible.h"

#include "window/AnnouncementAccessible.h"
#include "window/Announcer.h"

#include <QWidget>

AnnouncerAccessible::AnnouncerAccessible(Announcer* announcer)
    : QAccessibleObject(announcer), notification_(new AnnouncementAccessible(this)) {
    QAccessible::registerAccessibleInterface(notification_);
}

AnnouncerAccessible::~AnnouncerAccessible() {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(notification_));
}

Announcer* AnnouncerAccessible::announcer() const {
    return static_cast<Announcer*>(object());
}

QWindow* AnnouncerAccessible::window() const {
    const auto* widget = qobject_cast<QWidget*>(object()->parent());
    return widget != nullptr ? widget->window()->windowHandle() : nullptr;
}

QAccessibleInterface* AnnouncerAccessible::parent() const {
    return QAccessible::queryAccessibleInterface(object()->parent());
}

QAccessibleInterface* AnnouncerAccessible::child(int index) const {
    return index == 0 ? notification_ : nullptr;
}

int AnnouncerAccessible::indexOfChild(const QAccessibleInterface* child) const {
    return child == notification_ ? 0 : -1;
}

QString AnnouncerAccessible::text(QAccessible::Text t) const {
    return t == QAccessible::Value ? announcer()->words() : QString();
}

QAccessible::State AnnouncerAccessible::state() const {
    // Not drawn, yet not hidden: a screen reader passes over what has no state at all.
    QAccessible::State state;
    state.readOnly = true;
    return state;
}

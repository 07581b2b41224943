// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/AnnouncementAccessible.h"

#include "window/AnnouncerAccessible.h"

#include <QRect>

QWindow* AnnouncementAccessible::window() const {
    return status_->window();
}

QAccessibleInterface* AnnouncementAccessible::parent() const {
    return status_;
}

QString AnnouncementAccessible::text(QAccessible::Text t) const {
    return t == QAccessible::Name ? status_->text(QAccessible::Value) : QString();
}

QRect AnnouncementAccessible::rect() const {
    return QRect();
}

QAccessible::State AnnouncementAccessible::state() const {
    QAccessible::State state;
    state.readOnly = true;
    return state;
}

bool AnnouncementAccessible::isValid() const {
    return status_->isValid();
}

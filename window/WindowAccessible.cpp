// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/WindowAccessible.h"

#include "window/Announcer.h"

#include <QWidget>

// Adds the Announcer, looked up afresh on each call, after the children Qt counts; count, child
// and index must agree on that last place.
QAccessibleInterface* WindowAccessible::announcer() const {
    auto* announcer = widget()->findChild<Announcer*>(QString(), Qt::FindDirectChildrenOnly);
    return announcer != nullptr ? QAccessible::queryAccessibleInterface(announcer) : nullptr;
}

int WindowAccessible::childCount() const {
    return QAccessibleWidget::childCount() + (announcer() != nullptr ? 1 : 0);
}

QAccessibleInterface* WindowAccessible::child(int index) const {
    const int controls = QAccessibleWidget::childCount();
    // With 9 controls, index 9 gives the announcer, or null without one, and 10 gives null.
    return index < controls ? QAccessibleWidget::child(index)
                            : (index == controls ? announcer() : nullptr);
}

int WindowAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // Without the null test, a null child would match a missing announcer and get an index.
    if (child != nullptr && child == announcer())
        return QAccessibleWidget::childCount();
    return QAccessibleWidget::indexOfChild(child);
}

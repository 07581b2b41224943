// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/ListAccessible.h"

#include <QComboBox>

#include <algorithm>

// Presents a combo box's current item to assistive technology as its value, as read-only text and,
// when no accessible name is set, as its name. Qt reaches the text methods through interface_cast,
// and each answer reads the box afresh through shown(), so there is no cached copy to keep in
// step.
ListAccessible::ListAccessible(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

QComboBox* ListAccessible::list() const {
    return static_cast<QComboBox*>(widget());
}

QString ListAccessible::shown() const {
    return list()->currentText();
}

QString ListAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
        return shown();
    if (t == QAccessible::Value)
        return shown();
    return QAccessibleWidget::text(t);
}

void* ListAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

void ListAccessible::selection(int, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
}

QString ListAccessible::text(int startOffset, int endOffset) const {
    const QString all = shown();
    const int from = std::clamp(startOffset, 0, int(all.size()));
    // A negative end means the end of the text. With four characters, (1, -1) gives from 1, to 4,
    // and (3, 1) gives an empty string.
    const int to = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, from, int(all.size()));
    return all.mid(from, to - from);
}

int ListAccessible::characterCount() const {
    return int(shown().size());
}

QString ListAccessible::attributes(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}

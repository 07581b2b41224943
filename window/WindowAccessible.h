// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <QAccessibleWidget>

// The main window to a screen reader: a window (a plain top-level widget would be a mere
// filler), whose children are its controls and, last, the Announcer's status bar.
class WindowAccessible : public QAccessibleWidget {
public:
    explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

private:
    QAccessibleInterface* announcer() const;
};

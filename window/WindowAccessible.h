// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <QAccessibleWidget>

// The main window to a screen reader: its children are its controls and, last, the Announcer's
// status bar. It keeps Qt's role for a plain widget: under an ancestor of the window role, Qt 6.4
// hands out wrong sizes for every control in window coordinates (it moves a control's top left
// corner into the window but leaves its bottom right on the screen).
class WindowAccessible : public QAccessibleWidget {
public:
    explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window) {}

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

private:
    QAccessibleInterface* announcer() const;
};

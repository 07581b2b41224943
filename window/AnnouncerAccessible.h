// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <QAccessibleObject>

class Announcer;

// The Announcer to a screen reader: a status bar of the window, not drawn, whose one child is
// the notification that carries the words.
class AnnouncerAccessible : public QAccessibleObject {
public:
    explicit AnnouncerAccessible(Announcer* announcer);
    ~AnnouncerAccessible() override;

    QAccessibleInterface* notification() const { return notification_; }

    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override { return 1; }
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    QAccessible::Role role() const override { return QAccessible::StatusBar; }
    QAccessible::State state() const override;

private:
    Announcer* announcer() const;

    // Registered with Qt, which hands it out by its id; removed with this.
    QAccessibleInterface* notification_;
};

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <QAccessibleInterface>

class AnnouncerAccessible;

// The notification in the Announcer's status bar: its name is the words last said. It has no
// object of its own; the status bar owns it.
class AnnouncementAccessible : public QAccessibleInterface {
public:
    explicit AnnouncementAccessible(AnnouncerAccessible* status) : status_(status) {}

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override;

private:
    AnnouncerAccessible* status_;
};

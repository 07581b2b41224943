// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/AccessibleFactory.h"

#include "window/Announcer.h"
#include "window/AnnouncerAccessible.h"
#include "window/ListAccessible.h"
#include "window/WindowAccessible.h"

#include <QAccessibleWidget>
#include <QComboBox>

namespace {

QAccessibleInterface* create(const QString& key, QObject* object) {
    if (key == QLatin1String("frmPpal"))
        return new WindowAccessible(static_cast<QWidget*>(object));
    // A chart, where Qt would offer a mere frame.
    if (key == QLatin1String("PlotCanvas"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Chart);
    if (key == QLatin1String("QComboBox"))
        return new ListAccessible(static_cast<QComboBox*>(object));
    if (key == QLatin1String("Announcer"))
        return new AnnouncerAccessible(static_cast<Announcer*>(object));
    return nullptr;
}

} // namespace

namespace AccessibleFactory {

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(create);
        return true;
    }();
    (void)installed;
}

} // namespace AccessibleFactory

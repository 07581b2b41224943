// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/KeyboardShortcuts.h"

#include "window/Narrator.h"
#include "window/PlotCanvas.h"
#include "window/frmPpal.h"

#include <QComboBox>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>

#include <functional>

namespace {

void bind(frmPpal& window, const QKeySequence& keys, std::function<void()> action) {
    auto* shortcut = new QShortcut(keys, &window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, &window, std::move(action));
}

} // namespace

namespace KeyboardShortcuts {

void install(frmPpal& window, Narrator& narrator) {
    // A button disabled during a run ignores its key as it ignores a click.
    bind(window, QKeySequence(Qt::CTRL | Qt::Key_C), [&window] { window.cmdCopy->click(); });
    bind(window, QKeySequence(Qt::CTRL | Qt::Key_Q), [&window] { window.cmdEnd->click(); });
    const auto focus = [](QWidget* widget) {
        return [widget] { widget->setFocus(Qt::ShortcutFocusReason); };
    };
    bind(window, QKeySequence(Qt::ALT | Qt::Key_G), focus(window.cmbGain));
    bind(window, QKeySequence(Qt::ALT | Qt::Key_F), focus(window.cmbFlt));
    bind(window, QKeySequence(Qt::ALT | Qt::Key_R), focus(window.picGraf));
    bind(window, QKeySequence(Qt::ALT | Qt::Key_D), focus(window.scrollEjeX));
    bind(window, QKeySequence(Qt::ALT | Qt::Key_L), [&narrator] { narrator.sayNewest(); });
}

} // namespace KeyboardShortcuts

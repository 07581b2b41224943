// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/ClipboardHandOver.h"

#include <QClipboard>
#include <QGuiApplication>

void ClipboardHandOver::put(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    copied_ = text;
}

bool ClipboardHandOver::holdsCopiedRun() const {
    // What is on the clipboard may be another program's by now, or a message box's text the
    // user copied with Ctrl+C: only the copied run is worth keeping.
    return !copied_.isEmpty() && desktop_.ownsClipboard() &&
           QGuiApplication::clipboard()->text() == copied_;
}

bool ClipboardHandOver::wouldLoseCopiedRun() const {
    return holdsCopiedRun() && !desktop_.keepsClipboard() && desktop_.serveCommand().isEmpty();
}

bool ClipboardHandOver::handOver() {
    if (!holdsCopiedRun() || desktop_.keepsClipboard())
        return true;
    const QStringList command = desktop_.serveCommand();
    // Without a tool the user was asked before the end (wouldLoseCopiedRun).
    return command.isEmpty() || desktop_.serve(command, copied_.toUtf8());
}

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/DesktopClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

// Qt leaves the clipboard's text with Windows when the program ends (it flushes the clipboard
// as its clipboard window closes): there is nothing to hand over.

DesktopClipboard& DesktopClipboard::system() {
    static DesktopClipboard desktop;
    return desktop;
}

bool DesktopClipboard::ownsClipboard() const {
    return QGuiApplication::clipboard()->ownsClipboard();
}

bool DesktopClipboard::keepsClipboard() const {
    return true;
}

QStringList DesktopClipboard::serveCommand() const {
    return {};
}

bool DesktopClipboard::serve(const QStringList&, const QByteArray&) {
    return false;
}

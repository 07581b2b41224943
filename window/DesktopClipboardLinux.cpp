// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/DesktopClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// How long the tool may take to read the text before it goes on serving it in the background.
constexpr int ServeStartMs = 5000;

bool onX11() {
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

bool onWayland() {
    return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

// Whether a clipboard manager owns the CLIPBOARD_MANAGER selection: Qt then hands it the
// clipboard at exit.
bool clipboardManagerRuns() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr)
        return false;
    xcb_connection_t* connection = x11->connection();
    static const char name[] = "CLIPBOARD_MANAGER";
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> atom(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, FreeReply> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                      nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace

DesktopClipboard& DesktopClipboard::system() {
    static DesktopClipboard desktop;
    return desktop;
}

bool DesktopClipboard::ownsClipboard() const {
    return QGuiApplication::clipboard()->ownsClipboard();
}

bool DesktopClipboard::keepsClipboard() const {
    if (onX11())
        return clipboardManagerRuns();
    // A Wayland compositor drops the clipboard with the program that offered it. Elsewhere
    // (the offscreen platform) there is no desktop to paste into.
    return !onWayland();
}

QStringList DesktopClipboard::serveCommand() const {
    // Both go on serving the text in the background until another program takes the clipboard.
    if (onX11()) {
        const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
        if (!xclip.isEmpty())
            return {xclip, QStringLiteral("-selection"), QStringLiteral("clipboard"),
                    QStringLiteral("-i")};
    } else if (onWayland()) {
        const QString wlCopy = QStandardPaths::findExecutable(QStringLiteral("wl-copy"));
        if (!wlCopy.isEmpty())
            return {wlCopy};
    }
    return {};
}

bool DesktopClipboard::serve(const QStringList& command, const QByteArray& text) {
    QProcess tool;
    // The tool's server outlives the program, so it gets none of the program's own output:
    // a pipe the program's caller reads (`lectura-potenciales 2>&1 | tee log`) would stay open
    // as long as the server runs. What the tool says on its way there is passed on.
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start(command.first(), command.mid(1));
    if (!tool.waitForStarted(ServeStartMs)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(command.first()),
                     qPrintable(tool.errorString()));
        return false;
    }
    tool.write(text);
    tool.closeWriteChannel();
    const bool served = tool.waitForFinished(ServeStartMs) &&
                        tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    const QByteArray said = tool.readAllStandardError();
    if (!said.isEmpty())
        std::fwrite(said.constData(), 1, static_cast<std::size_t>(said.size()), stderr);
    return served;
}

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The copied run outlives the program. On X11 without a clipboard manager, and on Wayland,
// the clipboard's text goes with the program that put it there; at the program's end the text
// is then handed to a tool that serves it on (xclip, wl-copy) until another program takes the
// clipboard. Where a clipboard manager runs, Qt hands the clipboard over to it itself.
class ClipboardHandOver {
public:
    // What the desktop does with the clipboard; DesktopClipboard is the real one.
    class Desktop {
    public:
        virtual ~Desktop() = default;
        // True while the clipboard is still the program's own: nobody copied since.
        virtual bool ownsClipboard() const = 0;
        // True when the clipboard outlives the program without help: a clipboard manager
        // takes it over, or the system keeps it.
        virtual bool keepsClipboard() const = 0;
        // The command that takes text on its standard input and serves it as the clipboard
        // after the program ends; empty when no such tool is installed.
        virtual QStringList serveCommand() const = 0;
        // Runs `command` with `text` on its standard input; true once it has taken the text.
        virtual bool serve(const QStringList& command, const QByteArray& text) = 0;
    };

    explicit ClipboardHandOver(Desktop& desktop) : desktop_(desktop) {}

    // Puts the copied run on the clipboard, in place of what was there.
    void put(const QString& text);
    // True when ending the program now would lose a copied run still on the clipboard: the
    // desktop drops it, and no tool is there to take it over.
    bool wouldLoseCopiedRun() const;
    // At the program's end: gives a copied run still on the clipboard, where the desktop would
    // drop it, to the tool that serves it on. False when the run is lost: the tool could not
    // take it.
    bool handOver();

private:
    bool holdsCopiedRun() const;

    Desktop& desktop_;
    QString copied_;
};

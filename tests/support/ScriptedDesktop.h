// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "window/ClipboardHandOver.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

// A desktop whose clipboard the test describes, recording what was handed to the serving tool
// instead of running it. By default the clipboard outlives the program, as on the offscreen
// platform, so nothing is handed over.
class ScriptedDesktop : public ClipboardHandOver::Desktop {
public:
    bool owns = true;
    bool keeps = true;
    // Whether the serving tool starts and takes the text.
    bool starts = true;
    QStringList command{QStringLiteral("/usr/bin/xclip"), QStringLiteral("-selection"),
                        QStringLiteral("clipboard"), QStringLiteral("-i")};
    struct Served {
        QStringList command;
        QByteArray text;
    };
    QList<Served> served;

    bool ownsClipboard() const override { return owns; }
    bool keepsClipboard() const override { return keeps; }
    QStringList serveCommand() const override { return command; }
    bool serve(const QStringList& c, const QByteArray& text) override {
        served.push_back({c, text});
        return starts;
    }
};

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "window/ClipboardHandOver.h"

// The desktop's clipboard as this platform has it: the one place that knows whether the
// clipboard outlives the program and which tool serves it on.
class DesktopClipboard : public ClipboardHandOver::Desktop {
public:
    static DesktopClipboard& system();

    bool ownsClipboard() const override;
    bool keepsClipboard() const override;
    QStringList serveCommand() const override;
    bool serve(const QStringList& command, const QByteArray& text) override;
};

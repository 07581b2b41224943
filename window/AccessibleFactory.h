// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

// The window's own accessible interfaces, in place of Qt's for the main window, the chart and
// the drop-down lists, and for the Announcer that Qt has none for. Installed once; later calls
// do nothing.
namespace AccessibleFactory {
void install();
}

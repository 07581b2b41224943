// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

class Narrator;
class frmPpal;

// Keys that reach every control from anywhere in the window, without a mnemonic's underline in
// the captions: Ctrl+C Copiar, Ctrl+Q Salir, Alt+G and Alt+F the gain and filter lists, Alt+R
// the chart, Alt+D the scroll bar, and Alt+L says the newest reading. Enter already presses
// Start/Stop.
namespace KeyboardShortcuts {
void install(frmPpal& window, Narrator& narrator);
}

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "WindowRig.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QtGlobal>

// Puts the real window into a measurable state and drives it through its own handlers.
// Construction loads the window, then tries each filter item until the window itself reports the
// wanted FilterWindow, so no table of items is kept here. The run methods then press the start
// button's handler and feed ticks; a state they did not expect ends the process through qFatal.
WindowRig::WindowRig(int filterWindow)
    : window_(board_, analogIO_, prompts_, [this] { return now_; }) {
    if (!window_.Form_Load())
        qFatal("the window did not load over the fake board");
    window_.show();
    // The first paint and layout happen now, not inside a measurement.
    QCoreApplication::processEvents();
    for (int item = 0; item < window_.cmbFlt->count(); ++item) {
        window_.cmbFlt->setCurrentIndex(item);
        if (window_.FilterWindow == filterWindow)
            return;
    }
    qFatal("no filter item gives a window of %d", filterWindow);
}

void WindowRig::start() {
    window_.DataSaved = true;
    if (!window_.isRunning())
        window_.cmdStartConvert_Click();
    if (!window_.isRunning())
        qFatal("Start did not start a run");
}

void WindowRig::stop() {
    // The same handler starts and stops a run, so without this test stopping an idle window would
    // start one.
    if (window_.isRunning())
        window_.cmdStartConvert_Click();
}

void WindowRig::tick() {
    advance();
    window_.tmrConvert_Timer();
}

void WindowRig::recordUntil(int samples) {
    // The isRunning test ends the loop when a tick stops the run early; SampleCount alone might
    // never arrive.
    while (window_.SampleCount < static_cast<float>(samples) && window_.isRunning())
        tick();
    // Whole numbers of this size are exact in a float, so the comparison is safe, and it also
    // catches a run already past the target.
    if (window_.SampleCount != static_cast<float>(samples))
        qFatal("the run stopped at %g samples", double(window_.SampleCount));
}

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "board/ReportLines.h"

#include <QString>

#include <cstdint>
#include <functional>

// The board driver as the window and AnalogIO see it: the library's ten entry points with
// references in place of the pointers it writes, and the tick's reading asked now and answered
// later. DriverThroughHost, the library in the board host's process, is what the program uses;
// LoadedDriver is the library in this process; tests put a scripted fake in their place.
class DriverApi {
public:
    virtual ~DriverApi() = default;

    virtual int32_t dqDeclareRevision(float& revision) = 0;
    virtual int32_t dqErrHandling(int32_t reporting, int32_t handling) = 0;
    virtual int32_t dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                                int32_t& value) = 0;
    virtual int32_t dqAIn(int32_t board, int32_t channel, int32_t range, int32_t& value) = 0;
    virtual int32_t dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t& value,
                            int32_t options) = 0;
    virtual int32_t dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value) = 0;
    virtual int32_t dqVIn(int32_t board, int32_t channel, int32_t range, float& volts,
                          int32_t options) = 0;
    virtual int32_t dqSetTrigger(int32_t board, int32_t trigType, int32_t lowThreshold,
                                 int32_t highThreshold) = 0;
    virtual int32_t dqDaqSetTrigger(int32_t board, int32_t trigSource, int32_t trigSense,
                                    int32_t trigChan, int32_t chanType, int32_t range, float level,
                                    float variance, int32_t trigEvent) = 0;
    virtual int32_t dqDisableEvent(int32_t board, int32_t eventType) = 0;

    // What the driver reported since the last take, oldest first, each text once and bounded:
    // the words a driver library of ours hands over for the window to show. Always empty for a
    // driver that shows its reports itself.
    virtual ReportLines takeReports() { return {}; }

    // A reading's answer: dqVIn's status and volts, or, in `lost`, why the driver could not
    // answer (its library stopped working, or holds the reading behind a message box of its
    // own), in the window's words.
    struct VInAnswer {
        int32_t status = 0;
        float volts = 0.0f;
        QString lost;
    };
    using VInAnswered = std::function<void(const VInAnswer&)>;

    // The tick's reading, asked now and answered later: `answered` is called once. A driver in
    // this process reads at once and answers before askVIn returns; the board host answers
    // from the event loop when its answer comes, and the window goes on meanwhile.
    virtual void askVIn(int32_t board, int32_t channel, int32_t range, int32_t options,
                        VInAnswered answered) {
        VInAnswer answer;
        answer.status = dqVIn(board, channel, range, answer.volts, options);
        answered(answer);
    }
    // The reading asked last is no longer wanted (the run stopped): `answered` is not called,
    // and a driver whose library is still inside the call ends it after a short grace.
    virtual void dropVIn() {}

    // Why the driver can no longer answer at all, in the window's words: empty while it can.
    virtual QString failure() const { return {}; }
};

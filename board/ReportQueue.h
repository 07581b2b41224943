// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "board/ReportLines.h"

#include <mutex>

// A library's reports from inside a call, until the driver tells them as the call returns. A
// library hands them over from inside its entry points, on the calling thread; one that reports
// from a thread of its own breaks that contract, yet finds the queue locked and bounded all the
// same, and what it said is told with the next call.
class ReportQueue {
public:
    // One report as the driver's handler receives it: UTF-8, ended by a zero. Only the first
    // few hundred characters of it are read.
    void add(const char* utf8);
    // What was reported since the last take, and an empty queue.
    ReportLines take();

    // One report's text as the driver gave it, as add() reads it.
    static QString text(const char* utf8);

private:
    std::mutex mutex_;
    ReportLines pending_;
};

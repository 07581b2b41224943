// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/DriverApi.h"

#include <utility>

// Hands what the driver says straight to the listener, or queues it while there is none; the three
// helpers below each fill one Told and pass it to tell().
void DriverApi::listen(Listener listener) {
    listener_ = std::move(listener);
    // An empty listener takes nothing, so the queue waits for the next one.
    while (listener_ && !untaken_.empty()) {
        const Told told = std::move(untaken_.front());
        untaken_.pop_front();
        listener_(told);
    }
}

void DriverApi::tell(Told told) {
    if (listener_)
        listener_(told);
    else
        untaken_.push_back(std::move(told));
}

void DriverApi::tellAnswer(quint64 reading, int32_t status, float volts) {
    // The kind stays at its default, Answer.
    Told told;
    told.reading = reading;
    told.status = status;
    told.volts = volts;
    tell(std::move(told));
}

void DriverApi::tellFailure(quint64 reading, const QString& why) {
    Told told;
    told.kind = Told::Kind::Failure;
    told.reading = reading;
    told.why = why;
    tell(std::move(told));
}

void DriverApi::tellReports(ReportLines said) {
    if (said.isEmpty())
        return;
    // The reading stays 0: a report carries no reading's number.
    Told told;
    told.kind = Told::Kind::Report;
    told.said = std::move(said);
    tell(std::move(told));
}

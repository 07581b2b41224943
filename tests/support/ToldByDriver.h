// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "board/DriverApi.h"

#include <QString>
#include <QTest>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

// What a driver tells, kept as the window keeps it: its reports gathered until taken, and each
// reading's answer or failure with what was reported before it. Listens from its making to its
// end.
class ToldByDriver {
public:
    explicit ToldByDriver(DriverApi& driver) : driver_(driver) {
        driver_.listen([this](const DriverApi::Told& told) { take(told); });
    }
    ~ToldByDriver() { driver_.listen({}); }
    ToldByDriver(const ToldByDriver&) = delete;
    ToldByDriver& operator=(const ToldByDriver&) = delete;

    // What the driver reported since the last take.
    ReportLines takeSaid() { return std::exchange(reports_, {}); }
    // Why the driver could not answer, as it told last; empty once it answered again.
    QString failure() const { return failure_; }

    // The tick's reading, asked with a number of its own, and its answer or failure taken from
    // the event loop as the window takes it.
    std::optional<DriverApi::Told> reading() {
        const quint64 number = ask();
        if (!QTest::qWaitFor([&] { return toldOf(number) > 0; }, 20000))
            qWarning("no answer came");
        return last(number);
    }
    // A reading asked without waiting for its answer; its number.
    quint64 ask() {
        driver_.askVIn(0, 0, 0, 0, ++asked_);
        return asked_;
    }
    // How often the driver told the answer or failure of the reading numbered `reading`, and
    // the last it told, its `said` what the driver reported after the reading before.
    int toldOf(quint64 reading) const {
        return int(std::count_if(readings_.begin(), readings_.end(),
                                 [&](const DriverApi::Told& t) { return t.reading == reading; }));
    }
    std::optional<DriverApi::Told> last(quint64 reading) const {
        const auto found =
            std::find_if(readings_.rbegin(), readings_.rend(),
                         [&](const DriverApi::Told& t) { return t.reading == reading; });
        return found == readings_.rend() ? std::nullopt : std::optional(*found);
    }

private:
    void take(const DriverApi::Told& told) {
        if (told.kind == DriverApi::Told::Kind::Report) {
            reports_.merge(told.said);
            saidSinceReading_.merge(told.said);
            return;
        }
        failure_ = told.kind == DriverApi::Told::Kind::Failure ? told.why : QString();
        if (told.reading == 0)
            return;
        readings_.push_back(told);
        readings_.back().said = std::exchange(saidSinceReading_, {});
    }

    DriverApi& driver_;
    ReportLines reports_;
    ReportLines saidSinceReading_;
    QString failure_;
    quint64 asked_ = 0;
    std::vector<DriverApi::Told> readings_;
};

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/PromptQueue.h"

#include "window/Recording.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <utility>

PromptQueue::PromptQueue(UserPrompts& prompts, const Recording& run, QWidget* parent)
    : prompts_(prompts), run_(run), parent_(parent) {
    tmrMessages = new QTimer(this);
    tmrMessages->setSingleShot(true);
    tmrMessages->setInterval(0);
    connect(tmrMessages, &QTimer::timeout, this, &PromptQueue::showWaiting);
}

void PromptQueue::tell(const QString& text, UserPrompts::Icon icon, const QString& detail) {
    Message message{text, icon, {}};
    if (!detail.isEmpty())
        message.driverSays.add(detail);
    message.driverSays.merge(std::exchange(heard_, {}));
    waiting_.push_back(std::move(message));
    showWaitingSoon();
}

bool PromptQueue::tellDriverReports() {
    const ReportLines said = std::exchange(heard_, {});
    // Words on the screen or already waiting for a box are not shown once more, nor words
    // already shown in this run: a driver that says the same on every reading is counted.
    ReportLines fresh;
    for (const QString& line : said.lines()) {
        const auto told = toldThisRun_.find(line);
        if (told != toldThisRun_.end()) {
            ++*told;
        } else if (!isShownOrWaiting(line)) {
            fresh.add(line);
            toldThisRun_.insert(line, 0);
        }
    }
    fresh.addUncounted(said.more());
    if (fresh.isEmpty())
        return false;
    // However often the driver speaks while a box is open, one box of its words follows.
    const auto waiting = std::find_if(waiting_.begin(), waiting_.end(),
                                      [](const Message& m) { return m.reportsAlone(); });
    if (waiting != waiting_.end())
        waiting->driverSays.merge(fresh);
    else
        waiting_.push_back({QString(), UserPrompts::Icon::Warning, std::move(fresh)});
    showWaitingSoon();
    return true;
}

bool PromptQueue::ask(const QString& question) {
    // A run goes on behind the question: a message it meets waits for the answer.
    const bool wasOpen = std::exchange(boxOpen_, true);
    const bool yes = prompts_.askYesNo(parent_, question);
    boxOpen_ = wasOpen;
    showWaiting();
    return yes;
}

void PromptQueue::runStarted() {
    toldThisRun_.clear();
}

void PromptQueue::runStopped() {
    for (auto told = toldThisRun_.cbegin(); told != toldThisRun_.cend(); ++told)
        if (told.value() > 0)
            std::fprintf(stderr, "lectura-potenciales: el conversor repitió %d veces: %s\n",
                         told.value(), told.key().toLocal8Bit().constData());
    toldThisRun_.clear();
}

bool PromptQueue::isOpeningSoon() const {
    return tmrMessages->isActive();
}

bool PromptQueue::isShownOrWaiting(const QString& line) const {
    const auto says = [&](const Message& m) { return m.says(line); };
    return (shown_ && says(*shown_)) || std::any_of(waiting_.begin(), waiting_.end(), says);
}

void PromptQueue::showWaitingSoon() {
    if (run_.isInHandler())
        tmrMessages->start();
    else
        showWaiting();
}

void PromptQueue::showWaiting() {
    // An open box's own loop shows the rest once it closes.
    if (boxOpen_)
        return;
    boxOpen_ = true;
    while (!waiting_.empty()) {
        shown_ = std::move(waiting_.front());
        waiting_.pop_front();
        const Message& m = *shown_;
        if (m.reportsAlone() && run_.isRunning()) {
            // The run goes on behind the driver's words, and Stop stays within reach: a driver
            // that reports on every reading must not hold the window behind its boxes.
            reportBoxOpen_ = true;
            openingReportBox_ = true;
            prompts_.show(parent_, m.driverSays.text(), m.icon, [this] { reportBoxClosed(); });
            openingReportBox_ = false;
            if (reportBoxOpen_)
                return; // what waits opens once it is answered
            continue;
        }
        if (m.reportsAlone())
            prompts_.tell(parent_, m.driverSays.text(), m.icon);
        else
            prompts_.tell(parent_, m.text, m.icon, m.driverSays.text());
        shown_.reset();
    }
    boxOpen_ = false;
}

void PromptQueue::reportBoxClosed() {
    reportBoxOpen_ = false;
    shown_.reset();
    if (openingReportBox_)
        return; // answered at once: showWaiting goes on by itself
    boxOpen_ = false;
    showWaitingSoon();
}

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "board/ReportLines.h"
#include "window/UserPrompts.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <optional>

class QTimer;
class QWidget;
class Recording;

// The window's "Atención" boxes, in front of UserPrompts, by three rules:
// - one box at a time: a message met while a box or a question is open (the run goes on behind
//   it) waits for it to close;
// - what the driver says is shown once in a run: said again, it is counted, and told on stderr
//   when the run stops;
// - the driver's words alone during a run come in a box that is not modal, so that Stop stays
//   within reach; a box met inside the run's handlers opens once they have returned.
class PromptQueue : public QObject {
    Q_OBJECT
public:
    PromptQueue(UserPrompts& prompts, const Recording& run, QWidget* parent);

    // What the driver reported, kept for the next box.
    void driverSaid(const ReportLines& said) { heard_.merge(said); }
    // A message of the program's, with `detail` and then what the driver reported since the
    // last box under it.
    void tell(const QString& text, UserPrompts::Icon icon, const QString& detail = QString());
    // What the driver reported that belongs to no message of the program's, in a box of its
    // own; false when it reported nothing new. Reports met while a box is open join one box
    // that waits for it, and what is on the screen or waiting already is not told again.
    bool tellDriverReports();
    // The Yes/No question; true for Yes. A message met while it is open waits for the answer.
    bool ask(const QString& question);

    // The driver's words are told once per run from here on.
    void runStarted();
    // How often the driver said again what was shown once, for a terminal.
    void runStopped();

    // A box met inside the run's handlers is about to open.
    bool isOpeningSoon() const;
    // Opens the boxes met inside the run's handlers once they have returned.
    QTimer* tmrMessages = nullptr;

private:
    struct Message {
        QString text; // empty for the driver's reports alone, which are then the box's text
        UserPrompts::Icon icon;
        ReportLines driverSays;
        bool reportsAlone() const { return text.isEmpty(); }
        bool says(const QString& line) const { return driverSays.contains(line); }
    };
    bool isShownOrWaiting(const QString& line) const;
    void showWaiting();
    // Now, or from tmrMessages once the run's handler has returned.
    void showWaitingSoon();
    // The box of the driver's words that is not modal was answered.
    void reportBoxClosed();

    UserPrompts& prompts_;
    const Recording& run_;
    QWidget* parent_;

    // What the driver reported since the last box.
    ReportLines heard_;

    std::deque<Message> waiting_;
    std::optional<Message> shown_;
    bool boxOpen_ = false; // a box or a question is on the screen
    // The driver's words in a box that is not modal, still open; and whether showWaiting is
    // inside its call that opens one.
    bool reportBoxOpen_ = false;
    bool openingReportBox_ = false;
    // What the driver said in this run, each shown once: how often each came again.
    QHash<QString, int> toldThisRun_;
};

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "window/UserPrompts.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <functional>
#include <utility>

// Answers the window's questions from a script and records everything it was told, so no
// modal dialog ever blocks a test. An unscripted question is answered No.
class ScriptedPrompts : public UserPrompts {
public:
    std::deque<bool> answers;
    QStringList questions;
    QStringList messages;
    QList<Icon> icons;
    QStringList driverSaid; // with each message, what the driver reported (often empty)

    // Run while the next question or message is on the screen, as the event loop runs inside a
    // modal box or behind one that is not modal.
    std::function<void()> whileShown;
    int shown = 0;     // questions and messages on the screen now
    int mostShown = 0; // the most there ever were at once

    bool askYesNo(QWidget*, const QString& text) override {
        questions << text;
        onScreen();
        if (answers.empty())
            return false;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }

    using UserPrompts::tell;
    void tell(QWidget*, const QString& text, Icon icon, const QString& driverSays) override {
        messages << text;
        icons << icon;
        driverSaid << driverSays;
        onScreen();
    }

    // A box that is not modal stays open until the test closes it with closeShown(), unless
    // closeAtOnce is set.
    bool closeAtOnce = true;
    std::deque<std::function<void()>> openBoxes;
    void show(QWidget*, const QString& text, Icon icon, std::function<void()> closed) override {
        messages << text;
        icons << icon;
        driverSaid << QString();
        mostShown = std::max(mostShown, ++shown);
        openBoxes.push_back(std::move(closed));
        // The run goes on behind it, as behind a modal box.
        if (whileShown)
            std::exchange(whileShown, nullptr)();
        if (closeAtOnce)
            closeShown();
    }
    void closeShown() {
        auto closed = std::move(openBoxes.front());
        openBoxes.pop_front();
        --shown;
        closed();
    }

private:
    void onScreen() {
        mostShown = std::max(mostShown, ++shown);
        if (whileShown)
            std::exchange(whileShown, nullptr)();
        --shown;
    }
};

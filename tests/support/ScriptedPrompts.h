#pragma once

#include "window/UserPrompts.h"

#include <QString>
#include <QStringList>

#include <deque>

// Answers the window's questions from a script and records everything it was told, so no
// modal dialog ever blocks a test. An unscripted question is answered No.
class ScriptedPrompts : public UserPrompts {
public:
    std::deque<bool> answers;
    QStringList questions;
    QStringList messages;
    QList<Icon> icons;

    bool askYesNo(QWidget*, const QString& text) override {
        questions << text;
        if (answers.empty())
            return false;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }

    void tell(QWidget*, const QString& text, Icon icon) override {
        messages << text;
        icons << icon;
    }
};

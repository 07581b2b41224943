// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <QString>

#include <functional>

class QWidget;

// The window's modal questions and messages, all titled "Atención". The window asks through
// this seam so that tests answer without a dialog ever blocking them.
class UserPrompts {
public:
    enum class Icon { None, Information, Warning };

    virtual ~UserPrompts() = default;
    // A Yes/No question with the warning icon; true for Yes.
    virtual bool askYesNo(QWidget* parent, const QString& text) = 0;
    // A message with an OK button. `driverSays`, when not empty, is what the board's driver
    // reported, shown under the message as its informative text.
    virtual void tell(QWidget* parent, const QString& text, Icon icon,
                      const QString& driverSays) = 0;
    void tell(QWidget* parent, const QString& text, Icon icon) {
        tell(parent, text, icon, QString());
    }
    // The same message in a box that is not modal: the window behind it stays in use (Stop
    // above all), and `closed` is called once the box is answered.
    virtual void show(QWidget* parent, const QString& text, Icon icon,
                      std::function<void()> closed) = 0;

    static QString title();
};

// The real dialogs.
class MessageBoxPrompts : public UserPrompts {
public:
    using UserPrompts::tell;
    bool askYesNo(QWidget* parent, const QString& text) override;
    void tell(QWidget* parent, const QString& text, Icon icon, const QString& driverSays) override;
    void show(QWidget* parent, const QString& text, Icon icon,
              std::function<void()> closed) override;
};

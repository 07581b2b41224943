// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/UserPrompts.h"

#include <QLabel>
#include <QMessageBox>

namespace {

// What the driver says may hold markup (a device path, an instrument's model string): it is
// shown as it is written, and no link is opened and no image read. Every label holds plain
// text, so that Ctrl+C, which copies the labels' texts, gives the words without markup.
void showAsPlainText(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

} // namespace

QString UserPrompts::title() {
    return QStringLiteral("Atención");
}

bool MessageBoxPrompts::askYesNo(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title(), text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    showAsPlainText(box);
    // The question guards a run: Enter and Escape both keep it.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void MessageBoxPrompts::tell(QWidget* parent, const QString& text, Icon icon,
                             const QString& driverSays) {
    const auto boxIcon = icon == Icon::Warning       ? QMessageBox::Warning
                         : icon == Icon::Information ? QMessageBox::Information
                                                     : QMessageBox::NoIcon;
    QMessageBox box(boxIcon, title(), text, QMessageBox::Ok, parent);
    // Informative rather than detailed text: shown at once, without a button to reveal it.
    if (!driverSays.isEmpty())
        box.setInformativeText(driverSays);
    showAsPlainText(box);
    box.exec();
}

#include "window/UserPrompts.h"

#include <QMessageBox>

QString UserPrompts::title() {
    return QStringLiteral("Atención");
}

bool MessageBoxPrompts::askYesNo(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title(), text, QMessageBox::Yes | QMessageBox::No,
                    parent);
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
    box.exec();
}

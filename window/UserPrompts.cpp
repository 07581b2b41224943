// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/UserPrompts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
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

// The icon beside the words is named for a screen reader, which otherwise meets an image
// without a name; as an image it stays apart from the box's texts.
void nameTheIcon(QMessageBox& box) {
    auto* icon = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
    if (icon == nullptr)
        return;
    icon->setAccessibleName(box.icon() == QMessageBox::Warning       ? QStringLiteral("Advertencia")
                            : box.icon() == QMessageBox::Information ? QStringLiteral("Información")
                                                                     : QString());
}

// Where a line may break inside a word; it shows as nothing.
constexpr QChar BreakPlace(0x200B);

// A word longer than a box is wide (a driver's report of a path, a hex dump) would widen the
// box past its screen and lose its end. Within a run of more than LongestWord characters
// without a space, a line may break after every BreakEvery of them; shorter words stay whole.
QString wrappable(const QString& text) {
    constexpr qsizetype LongestWord = 60;
    constexpr qsizetype BreakEvery = 30;
    QString out;
    qsizetype wordStart = 0;
    const auto flushWord = [&](qsizetype end) {
        const QStringView word = QStringView(text).mid(wordStart, end - wordStart);
        if (word.size() <= LongestWord) {
            out += word;
            return;
        }
        qsizetype sinceBreak = 0;
        for (const QChar c : word) {
            // Never between the halves of a character, nor before a mark that belongs to the
            // character before it.
            if (sinceBreak >= BreakEvery && !c.isLowSurrogate() && !c.isMark()) {
                out += BreakPlace;
                sinceBreak = 0;
            }
            out += c;
            ++sinceBreak;
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isSpace()) {
            flushWord(i);
            out += text[i];
            wordStart = i + 1;
        }
    }
    flushWord(text.size());
    return out;
}

// A screen reader says a label's text as it was written, without the places where its lines
// may break.
void readAloudAsWritten(QMessageBox& box, const QString& text, const QString& driverSays) {
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (!label->text().contains(BreakPlace))
            continue;
        label->setAccessibleName(label->text() == box.text() ? text : driverSays);
    }
}

// A box whose Ctrl+C (which Qt answers on Windows) copies its words as written, without the
// places where a long word may break.
class MessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        const QString before = clipboard->text();
        QMessageBox::keyPressEvent(event);
        if (!event->matches(QKeySequence::Copy))
            return;
        QString copied = clipboard->text();
        if (copied != before && copied.contains(BreakPlace))
            clipboard->setText(copied.remove(BreakPlace));
    }
};

QMessageBox::Icon boxIcon(UserPrompts::Icon icon) {
    return icon == UserPrompts::Icon::Warning       ? QMessageBox::Warning
           : icon == UserPrompts::Icon::Information ? QMessageBox::Information
                                                    : QMessageBox::NoIcon;
}

} // namespace

QString UserPrompts::title() {
    return QStringLiteral("Atención");
}

bool MessageBoxPrompts::askYesNo(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title(), text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    showAsPlainText(box);
    nameTheIcon(box);
    // The question guards a run: Enter and Escape both keep it.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void MessageBoxPrompts::tell(QWidget* parent, const QString& text, Icon icon,
                             const QString& driverSays) {
    MessageBox box(boxIcon(icon), title(), wrappable(text), QMessageBox::Ok, parent);
    // Informative rather than detailed text: shown at once, without a button to reveal it.
    if (!driverSays.isEmpty())
        box.setInformativeText(wrappable(driverSays));
    showAsPlainText(box);
    nameTheIcon(box);
    readAloudAsWritten(box, text, driverSays);
    box.exec();
}

void MessageBoxPrompts::show(QWidget* parent, const QString& text, Icon icon,
                             std::function<void()> closed) {
    auto* box = new MessageBox(boxIcon(icon), title(), wrappable(text), QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    showAsPlainText(*box);
    nameTheIcon(*box);
    readAloudAsWritten(*box, text, QString());
    QObject::connect(box, &QMessageBox::finished, box,
                     [closed = std::move(closed)](int) { closed(); });
    box->show();
}

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/UserPrompts.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Qt's message box copies its texts with Ctrl+C on Windows only.
#ifdef Q_OS_WIN
constexpr bool boxCopies = true;
#else
constexpr bool boxCopies = false;
#endif

// What the open question looked like when it was answered.
struct SeenQuestion {
    bool found = false;
    QString title;
    QString text;
    QString informativeText; // as it reads on the screen
    QString copied;          // what Ctrl+C put on the clipboard
    bool plainText = false;  // no label of the box takes its text for markup
    bool linksOpen = false;  // a label that would open a link it is clicked on
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool withinScreen = false; // the box fits its screen's width, and every label its text
    QStringList readAloud;     // what a screen reader says of each label with a text, in turn
    QString iconName;          // what a screen reader says of the icon
    QAccessible::Role iconRole = QAccessible::NoRole;
};

// A label's text as it reads on the screen: rich text rendered, plain text as it is, without
// the invisible places where a line may break. An image would read as U+FFFC.
QString shownText(const QLabel* label) {
    if (label == nullptr)
        return QString();
    QString text = label->text();
    if (label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        text = document.toPlainText();
    }
    return text.remove(QChar(0x200B));
}

// The box is no wider than its screen, and each label has the room its text needs there: none
// of it is cut off at the box's edge.
bool fitsItsScreen(const QMessageBox& box) {
    const QRect screen = box.screen()->availableGeometry();
    if (box.frameGeometry().width() > screen.width())
        return false;
    for (const QLabel* label : box.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        if (!box.rect().contains(QRect(label->mapTo(&box, QPoint(0, 0)), label->size())))
            return false;
        const int needed = label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                                      : label->sizeHint().height();
        if (needed > label->height() ||
            (!label->wordWrap() && label->sizeHint().width() > label->width()))
            return false;
    }
    return true;
}

// Runs `ask`, answering the modal question it opens with `answer` once it is shown.
SeenQuestion askAndAnswer(const std::function<void()>& ask,
                          const std::function<void(QMessageBox&)>& answer) {
    SeenQuestion seen;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        seen.found = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.informativeText =
            shownText(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")));
        seen.plainText = box->textFormat() == Qt::PlainText;
        for (const QLabel* label : box->findChildren<QLabel*>()) {
            seen.linksOpen = seen.linksOpen || label->openExternalLinks();
            if (!label->text().isEmpty() && label->textFormat() != Qt::PlainText)
                seen.plainText = false;
        }
        seen.icon = box->icon();
        if (auto* icon = box->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
            icon != nullptr && icon->isVisible()) {
            seen.iconName = QAccessible::queryAccessibleInterface(icon)->text(QAccessible::Name);
            seen.iconRole = QAccessible::queryAccessibleInterface(icon)->role();
        }
        seen.buttons = box->standardButtons();
        seen.defaultButton = box->standardButton(box->defaultButton());
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        seen.copied = QGuiApplication::clipboard()->text();
        seen.withinScreen = fitsItsScreen(*box);
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty())
                seen.readAloud << QAccessible::queryAccessibleInterface(label)->text(
                    QAccessible::Name);
        }
        answer(*box);
    });
    ask();
    return seen;
}

} // namespace

class tst_UserPrompts : public QObject {
    Q_OBJECT
private slots:
    void questionKeepsTheRunUnlessYesIsChosen_data();
    void questionKeepsTheRunUnlessYesIsChosen();
    void messageCarriesTheDriversWordsUnderItsOwnText_data();
    void messageCarriesTheDriversWordsUnderItsOwnText();
};

void tst_UserPrompts::questionKeepsTheRunUnlessYesIsChosen_data() {
    QTest::addColumn<QString>("question");
    QTest::addColumn<int>("key"); // 0: the Yes button is clicked
    QTest::addColumn<bool>("yes");

    const QString questions[] = {
        QStringLiteral("Existen datos sin salvar.\n¿Desea medir de todas formas?"),
        QStringLiteral("Existen datos sin salvar.\n¿Desea salir de todas formas?")};
    // Return and Enter press the default button, which must be No, and Escape cancels the box.
    // None of the three may count as a Yes, so a key hit by accident keeps the data.
    const std::pair<const char*, int> keys[] = {
        {"Return", Qt::Key_Return}, {"keypad Enter", Qt::Key_Enter}, {"Escape", Qt::Key_Escape}};
    // Each question gives four rows, one per key and one for the click, named for example "Start,
    // Escape" or "Exit, Yes clicked".
    for (const QString& question : questions) {
        const char* which = question.contains(QStringLiteral("medir")) ? "Start" : "Exit";
        for (const auto& [name, key] : keys)
            QTest::addRow("%s, %s", which, name) << question << key << false;
        QTest::addRow("%s, Yes clicked", which) << question << 0 << true;
    }
}

void tst_UserPrompts::questionKeepsTheRunUnlessYesIsChosen() {
    QFETCH(QString, question);
    QFETCH(int, key);
    QFETCH(bool, yes);

    QWidget window;
    window.show();
    MessageBoxPrompts prompts;
    bool answeredYes = !yes;
    const SeenQuestion seen =
        askAndAnswer([&] { answeredYes = prompts.askYesNo(&window, question); },
                     [&](QMessageBox& box) {
                         if (key == 0) {
                             box.button(QMessageBox::Yes)->click();
                             return;
                         }
                         const Qt::KeyboardModifiers modifiers =
                             key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
                         QTest::keyClick(&box, Qt::Key(key), modifiers);
                     });

    QVERIFY(seen.found);
    QCOMPARE(seen.title, QStringLiteral("Atención"));
    QCOMPARE(seen.text, question);
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.iconName, QStringLiteral("Advertencia"));
    // An image, not one more of the box's texts.
    QCOMPARE(seen.iconRole, QAccessible::Graphic);
    QCOMPARE(seen.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(seen.defaultButton, QMessageBox::No);
    QVERIFY(seen.plainText);
    QCOMPARE(answeredYes, yes);
}

void tst_UserPrompts::messageCarriesTheDriversWordsUnderItsOwnText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("driverSays");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("boxIcon");

    QTest::newRow("no-channel message, no reason")
        << "Board 0 does not have analog input channels." << QString()
        << int(UserPrompts::Icon::None) << int(QMessageBox::NoIcon);
    QTest::newRow("no-channel message with the driver's reason")
        << "Board 0 does not have analog input channels."
        << "dqw32: dqGetConfig: error 1: cannot open /dev/comedi0: Permission denied"
        << int(UserPrompts::Icon::None) << int(QMessageBox::NoIcon);
    QTest::newRow("read failure with two reports")
        << "Error de lectura del conversor (código 7). La medición se detuvo."
        << "dqw32: dqVIn: error 7: first\ndqw32: dqVIn: error 7: second"
        << int(UserPrompts::Icon::Warning) << int(QMessageBox::Warning);
    // Markup from a driver (a device path, an instrument's model string) reads as written.
    const QString markup = "dqw32: dqGetConfig: error 1: cannot open /tmp/<b>x</b><img "
                           "src=\"/dev/zero\"><a href=\"file:///etc/passwd\">pulse aquí</a> & "
                           "&lt;: No such file or directory";
    QTest::newRow("markup in the driver's words")
        << "Board 0 does not have analog input channels." << markup << int(UserPrompts::Icon::None)
        << int(QMessageBox::NoIcon);
    QTest::newRow("markup in the driver's words, two lines kept")
        << "Error de lectura del conversor (código 7). La medición se detuvo."
        << "dqw32: <i>first</i>\n<br><p>second</p>" << int(UserPrompts::Icon::Warning)
        << int(QMessageBox::Warning);
    QTest::newRow("markup as the box's own text")
        << markup << QString() << int(UserPrompts::Icon::Warning) << int(QMessageBox::Warning);
    // A report as long as a line is kept, without a space to break it at, wraps in the box.
    const QString unbroken = "dqw32: " + QString(300, u'x') + QChar(0x2026);
    QTest::newRow("long unbroken report under the program's message")
        << "Error de lectura del conversor (código 7). La medición se detuvo." << unbroken
        << int(UserPrompts::Icon::Warning) << int(QMessageBox::Warning);
    QTest::newRow("long unbroken reports as the box's own text")
        << unbroken + "\n" + QString(300, u'W') << QString() << int(UserPrompts::Icon::Warning)
        << int(QMessageBox::Warning);
    QTest::newRow("long unbroken words in both")
        << "dqw32: " + QString(300, u'y')
        << "dqw32: " + QString(150, u'z') + " " + QString(300, u'z')
        << int(UserPrompts::Icon::Warning) << int(QMessageBox::Warning);
}

void tst_UserPrompts::messageCarriesTheDriversWordsUnderItsOwnText() {
    QFETCH(QString, text);
    QFETCH(QString, driverSays);
    QFETCH(int, icon);
    QFETCH(int, boxIcon);

    QWidget window;
    window.show();
    MessageBoxPrompts prompts;
    const SeenQuestion seen =
        askAndAnswer([&] { prompts.tell(&window, text, UserPrompts::Icon(icon), driverSays); },
                     [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });

    QVERIFY(seen.found);
    QCOMPARE(seen.title, QStringLiteral("Atención"));
    QCOMPARE(QString(seen.text).remove(QChar(0x200B)), text); // break places read as nothing
    QCOMPARE(seen.informativeText, driverSays);
    // Copied as the box reads: the message, then the driver's words as plain text.
    const QString separator = QStringLiteral("---------------------------\n");
    QString copied = separator + seen.title + '\n' + separator + text + '\n' + separator;
    if (!driverSays.isEmpty())
        copied += driverSays + '\n' + separator;
    if (boxCopies)
        QCOMPARE(seen.copied, copied + QStringLiteral("OK   \n") + separator);
    QVERIFY(seen.plainText);
    QVERIFY(!seen.linksOpen);
    QVERIFY(seen.withinScreen);
    QStringList written{text};
    if (!driverSays.isEmpty())
        written << driverSays;
    QCOMPARE(seen.readAloud, written);
    QCOMPARE(int(seen.icon), boxIcon);
    QCOMPARE(seen.iconName, boxIcon == QMessageBox::Warning       ? QStringLiteral("Advertencia")
                            : boxIcon == QMessageBox::Information ? QStringLiteral("Información")
                                                                  : QString());
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

QTEST_MAIN(tst_UserPrompts)
#include "tst_UserPrompts.moc"

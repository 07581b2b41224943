#include "window/UserPrompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// What the open question looked like when it was answered.
struct SeenQuestion {
    bool found = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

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
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        seen.defaultButton = box->standardButton(box->defaultButton());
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
};

void tst_UserPrompts::questionKeepsTheRunUnlessYesIsChosen_data() {
    QTest::addColumn<QString>("question");
    QTest::addColumn<int>("key"); // 0: the Yes button is clicked
    QTest::addColumn<bool>("yes");

    const QString questions[] = {
        QStringLiteral("Existen datos sin salvar.\n¿Desea medir de todas formas?"),
        QStringLiteral("Existen datos sin salvar.\n¿Desea salir de todas formas?")};
    const std::pair<const char*, int> keys[] = {
        {"Return", Qt::Key_Return}, {"keypad Enter", Qt::Key_Enter}, {"Escape", Qt::Key_Escape}};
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
    QCOMPARE(seen.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(seen.defaultButton, QMessageBox::No);
    QCOMPARE(answeredYes, yes);
}

QTEST_MAIN(tst_UserPrompts)
#include "tst_UserPrompts.moc"

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// What a screen reader is handed: the accessible interfaces of the window and the events that
// tell it what to say, caught by Qt's update handler.
#include "FakeDriver.h"
#include "ScopedLocale.h"
#include "ScriptedDesktop.h"
#include "ScriptedPrompts.h"

#include "window/Announcer.h"
#include "window/PlotCanvas.h"
#include "window/frmPpal.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

constexpr int64_t MsNs = 1'000'000;
constexpr int64_t IntervalNs = 100 * MsNs;

const QLocale PointLocale(QLocale::English, QLocale::UnitedStates);

// What the window's notification said, and when by the test's clock. On the offscreen
// platform no screen reader listens, so Qt hands its accessibility events to nobody (not even
// an update handler); the words are caught where they are said, and the accessible interfaces
// are read as a screen reader reads them.
struct Heard {
    QString words;
    int64_t at;
};
std::vector<Heard> heard;

QStringList said() {
    QStringList words;
    for (const Heard& h : heard)
        words << h.words;
    return words;
}

struct Rig {
    // The words compared below are written with a full stop and ASCII digits.
    ScopedLocale pointLocale{PointLocale};
    FakeDriver driver = FakeDriver::typicalBoard();
    AnalogIO analogIO{driver};
    ScriptedPrompts prompts;
    ScriptedDesktop desktop;
    int64_t now = 0;
    std::unique_ptr<frmPpal> window;

    Rig() {
        window = std::make_unique<frmPpal>(
            driver, analogIO, prompts, [this] { return now; }, desktop);
        window->Form_Load();
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QObject::connect(window->findChild<Announcer*>(), &Announcer::said, window.get(),
                         [this](const QString& words) {
                             heard.push_back({words, now});
                         });
        heard.clear();
    }
    frmPpal& w() { return *window; }

    void tick() {
        now += IntervalNs;
        window->tmrConvert_Timer();
        while (window->tmrCatchUp->isActive() || window->tmrMessages->isActive())
            QCoreApplication::processEvents();
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i)
            tick();
    }
    void readMillivolts(std::initializer_list<float> mV) {
        for (float v : mV)
            driver.readings.push_back({0, v / 1000.0f});
    }
    void startStop() { window->cmdStartConvert->click(); }
};

QAccessibleInterface* accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

} // namespace

class tst_ScreenReader : public QObject {
    Q_OBJECT
private slots:
    void windowHoldsTheNotificationInAStatusBar();
    void startAndStopSayTheNewCaption();
    void aRunStoppedByItselfLeavesTheWordsToItsBox();
    void listsGiveTheirItemAndSayAChange();
    void newestReadingIsSaidNoFasterThanEveryTwoSeconds();
    void newestReadingWaitsForTheUsersOwnKeys();
    void newestReadingIsSaidOnDemand();
    void chartIsAChartWithTheRunsFigures();
    void chartFiguresFollowTheRunCalmly();
    void arrowKeysOnTheChartWalkTheRun_data();
    void arrowKeysOnTheChartWalkTheRun();
    void scrollBarIsNamedAndSaysTheViewInMs();
    void copiarSaysWhatItTook_data();
    void copiarSaysWhatItTook();
    void shortcutsReachTheControlsWithoutTouchingTheCaptions();
};

void tst_ScreenReader::windowHoldsTheNotificationInAStatusBar() {
    Rig rig;
    QAccessibleInterface* window = accessible(&rig.w());
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Lectura de Potenciales"));
    QAccessibleInterface* status = window->child(window->childCount() - 1);
    QVERIFY(status != nullptr);
    QCOMPARE(status->role(), QAccessible::StatusBar);
    QCOMPARE(status->parent(), window);
    QCOMPARE(window->indexOfChild(status), window->childCount() - 1);
    QAccessibleInterface* notification = status->child(0);
    QCOMPARE(notification->role(), QAccessible::Notification);
    QCOMPARE(notification->parent(), status);
    // A screen reader passes over an object with an empty state.
    QVERIFY(!notification->state().invisible);
    // Every control is still there, each once.
    for (QWidget* control :
         {static_cast<QWidget*>(rig.w().cmdStartConvert), static_cast<QWidget*>(rig.w().picGraf),
          static_cast<QWidget*>(rig.w().cmbGain)})
        QVERIFY(window->indexOfChild(accessible(control)) >= 0);
}

void tst_ScreenReader::startAndStopSayTheNewCaption() {
    Rig rig;
    rig.startStop();
    QCOMPARE(said(), QStringList{"Stop. Medición en curso."});
    rig.ticks(3);
    rig.startStop();
    QCOMPARE(said().last(), QStringLiteral("Start. Medición detenida con 3 muestras."));
    // The button's own name follows its caption, as the tests of the bus read it.
    QCOMPARE(accessible(rig.w().cmdStartConvert)->text(QAccessible::Name), QStringLiteral("Start"));
    // No wins: the old run stays, and nothing is said.
    rig.prompts.answers = {false};
    heard.clear();
    rig.startStop();
    QVERIFY(said().isEmpty());
}

void tst_ScreenReader::aRunStoppedByItselfLeavesTheWordsToItsBox() {
    Rig rig;
    rig.readMillivolts({1.0f});
    rig.driver.readings.push_back({7, 0.0f});
    rig.startStop();
    heard.clear();
    rig.ticks(2);
    QVERIFY(!rig.w().isRunning());
    QCOMPARE(rig.prompts.messages.size(), 1);
    // The box is read as it opens; words of the notification would cut across it.
    QVERIFY(said().isEmpty());
    QVERIFY(accessible(rig.w().picGraf)
                ->text(QAccessible::Description)
                .contains(QStringLiteral("1 muestra,")));
}

void tst_ScreenReader::listsGiveTheirItemAndSayAChange() {
    Rig rig;
    for (QComboBox* list : {rig.w().cmbGain, rig.w().cmbFlt}) {
        QAccessibleInterface* iface = accessible(list);
        QCOMPARE(iface->role(), QAccessible::ComboBox);
        QAccessibleTextInterface* text = iface->textInterface();
        QVERIFY(text != nullptr);
        // The name stays the shown item, and the text gives it as the list's value.
        QCOMPARE(iface->text(QAccessible::Name), list->currentText());
        QCOMPARE(text->text(0, text->characterCount()), list->currentText());
        QCOMPARE(iface->relations(QAccessible::Label).size(), 1);
    }
    // Changed by the program: silent. Changed from the keyboard on the focused list: said.
    rig.w().cmbFlt->setCurrentIndex(5);
    QVERIFY(said().isEmpty());
    rig.w().cmbGain->setFocus();
    QTest::keyClick(rig.w().cmbGain, Qt::Key_Down);
    QCOMPARE(rig.w().cmbGain->currentText(), QStringLiteral("4V"));
    QCOMPARE(said(), QStringList{"4V"});
    QAccessibleTextInterface* text = accessible(rig.w().cmbGain)->textInterface();
    QCOMPARE(text->text(0, -1), QStringLiteral("4V"));
}

void tst_ScreenReader::newestReadingIsSaidNoFasterThanEveryTwoSeconds() {
    Rig rig;
    rig.driver.steady = {0, 0.0123f};
    rig.startStop();
    rig.ticks(70);
    std::vector<int64_t> readingsAt;
    for (const Heard& h : heard)
        if (h.words == QStringLiteral("12.3 mV"))
            readingsAt.push_back(h.at);
    // Seven seconds of run: after the start's words, one reading every two seconds.
    QCOMPARE(readingsAt.size(), 3u);
    int64_t last = 0; // the start's words
    for (int64_t at : readingsAt) {
        QVERIFY2(at - last >= Announcer::ReadingPeriodNs, qPrintable(QString::number(at - last)));
        last = at;
    }
    // Only while the window is the active one: a box of its own or another program speaks then.
    rig.w().clearFocus();
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    heard.clear();
    rig.ticks(50);
    QVERIFY(said().isEmpty());
}

void tst_ScreenReader::newestReadingWaitsForTheUsersOwnKeys() {
    Rig rig;
    rig.startStop();
    rig.ticks(15);
    // A key whose effect Orca speaks; the reading holds back for the period after it.
    QTest::keyClick(rig.w().cmbFlt, Qt::Key_Down);
    const int64_t keyAt = rig.now;
    heard.clear();
    rig.ticks(30);
    const QStringList words = said();
    QCOMPARE(words.size(), 1);
    for (const Heard& h : heard)
        QVERIFY(h.at - keyAt >= Announcer::ReadingPeriodNs);
}

void tst_ScreenReader::newestReadingIsSaidOnDemand() {
    Rig rig;
    QTest::keyClick(&rig.w(), Qt::Key_L, Qt::AltModifier);
    QCOMPARE(said(), QStringList{"Sin muestras."});
    rig.readMillivolts({1.0f, 12.34f});
    rig.startStop();
    rig.ticks(2);
    rig.startStop();
    heard.clear();
    QTest::keyClick(&rig.w(), Qt::Key_L, Qt::AltModifier);
    QCOMPARE(said(), QStringList{"100 ms, 12.3 mV"});
    // The read-out gives the same with its units; its name stays the shown text.
    QCOMPARE(accessible(rig.w().lblShowData)->text(QAccessible::Description),
             QStringLiteral("100 ms, 12.3 mV"));
    QCOMPARE(accessible(rig.w().lblShowData)->text(QAccessible::Name),
             QStringLiteral("100 @ 12.3"));
}

void tst_ScreenReader::chartIsAChartWithTheRunsFigures() {
    Rig rig;
    QAccessibleInterface* chart = accessible(rig.w().picGraf);
    QCOMPARE(chart->role(), QAccessible::Chart);
    QCOMPARE(chart->text(QAccessible::Name), QStringLiteral("Gráfico"));
    QVERIFY(chart->state().focusable);
    QVERIFY(chart->text(QAccessible::Description).endsWith(QStringLiteral("Sin muestras.")));
    rig.w().cmbGain->setCurrentIndex(6); // "0.5V"
    rig.w().cmbFlt->setCurrentIndex(0);
    rig.readMillivolts({4.0f, -2.5f, 7.25f, 3.0f});
    rig.startStop();
    rig.ticks(4);
    rig.startStop();
    QCOMPARE(chart->text(QAccessible::Description),
             QStringLiteral("Fondo de escala 500 mV. 4 muestras, de 0 a 0.3 s. Última 3.0 mV; "
                            "mínima -2.5 mV, máxima 7.3 mV."));
}

void tst_ScreenReader::chartFiguresFollowTheRunCalmly() {
    Rig rig;
    rig.startStop();
    QAccessibleInterface* chart = accessible(rig.w().picGraf);
    QList<int> changedAt;
    QString figures = chart->text(QAccessible::Description);
    for (int tick = 1; tick <= 100; ++tick) {
        rig.tick();
        const QString now = chart->text(QAccessible::Description);
        if (now != figures)
            changedAt << tick;
        figures = now;
    }
    // Ten seconds of run: every two seconds, not with every reading.
    QCOMPARE(changedAt, (QList<int>{20, 40, 60, 80, 100}));
    QVERIFY(figures.contains(QStringLiteral("100 muestras")));
}

void tst_ScreenReader::arrowKeysOnTheChartWalkTheRun_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("from the newest back")
        << QList<int>{Qt::Key_Left, Qt::Key_Left} << QStringList{"100 ms, 2.0 mV", "0 ms, 1.0 mV"};
    QTest::newRow("stops at the first")
        << QList<int>{Qt::Key_Home, Qt::Key_Left} << QStringList{"0 ms, 1.0 mV", "0 ms, 1.0 mV"};
    QTest::newRow("stops at the newest") << QList<int>{Qt::Key_Right, Qt::Key_End}
                                         << QStringList{"200 ms, 3.0 mV", "200 ms, 3.0 mV"};
    QTest::newRow("a page at a time")
        << QList<int>{Qt::Key_Home, Qt::Key_PageDown, Qt::Key_PageUp}
        << QStringList{"0 ms, 1.0 mV", "200 ms, 3.0 mV", "0 ms, 1.0 mV"};
}

void tst_ScreenReader::arrowKeysOnTheChartWalkTheRun() {
    QFETCH(QList<int>, keys);
    QFETCH(QStringList, words);
    Rig rig;
    rig.w().cmbFlt->setCurrentIndex(0);
    rig.readMillivolts({1.0f, 2.0f, 3.0f});
    rig.startStop();
    rig.ticks(3);
    rig.startStop();
    rig.w().picGraf->setFocus(Qt::TabFocusReason);
    heard.clear();
    for (int key : keys)
        QTest::keyClick(rig.w().picGraf, Qt::Key(key));
    QCOMPARE(said(), words);
    // A new run starts the cursor at its newest sample.
    rig.readMillivolts({5.0f, 6.0f});
    rig.prompts.answers = {true};
    rig.startStop();
    rig.ticks(2);
    heard.clear();
    QTest::keyClick(rig.w().picGraf, Qt::Key_Left);
    QCOMPARE(said(), QStringList{"0 ms, 5.0 mV"});
}

void tst_ScreenReader::scrollBarIsNamedAndSaysTheViewInMs() {
    Rig rig;
    QAccessibleInterface* scroll = accessible(rig.w().scrollEjeX);
    QCOMPARE(scroll->text(QAccessible::Name), QStringLiteral("Desplazamiento del gráfico"));
    QCOMPARE(scroll->text(QAccessible::Description),
             QStringLiteral("Vista desde 0 ms hasta 600000 ms"));
    rig.w().scrollEjeX->setFocus();
    QTest::keyClick(rig.w().scrollEjeX, Qt::Key_Right);
    QCOMPARE(said(), QStringList{"Vista desde 100 ms hasta 600100 ms"});
    QCOMPARE(scroll->text(QAccessible::Description),
             QStringLiteral("Vista desde 100 ms hasta 600100 ms"));
    // Moved by the program (a run's start keeps the view), nothing is said.
    rig.w().cmdStartConvert->setFocus();
    heard.clear();
    rig.w().scrollEjeX->setValue(3000);
    QVERIFY(said().isEmpty());
}

void tst_ScreenReader::copiarSaysWhatItTook_data() {
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("words");
    QTest::newRow("before any run") << -1 << "Nada que copiar.";
    QTest::newRow("stopped before its first reading") << 0 << "1 muestra copiada.";
    QTest::newRow("three readings") << 3 << "3 muestras copiadas.";
}

void tst_ScreenReader::copiarSaysWhatItTook() {
    QFETCH(int, ticks);
    QFETCH(QString, words);
    Rig rig;
    if (ticks >= 0) {
        rig.startStop();
        rig.ticks(ticks);
        rig.startStop();
    }
    heard.clear();
    rig.w().cmdCopy->click();
    QCOMPARE(said(), QStringList{words});
}

void tst_ScreenReader::shortcutsReachTheControlsWithoutTouchingTheCaptions() {
    Rig rig;
    frmPpal& w = rig.w();
    const std::pair<Qt::Key, QWidget*> focusKeys[] = {{Qt::Key_G, w.cmbGain},
                                                      {Qt::Key_F, w.cmbFlt},
                                                      {Qt::Key_R, w.picGraf},
                                                      {Qt::Key_D, w.scrollEjeX}};
    for (const auto& [key, control] : focusKeys) {
        QTest::keyClick(&w, key, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), control);
    }
    rig.startStop();
    rig.tick();
    // Copiar is disabled during a run, and so is its key.
    QTest::keyClick(&w, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(!w.DataSaved);
    rig.startStop();
    QTest::keyClick(&w, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(w.DataSaved);
    QCOMPARE(said().last(), QStringLiteral("1 muestra copiada."));
    QCOMPARE(w.cmdStartConvert->text(), QStringLiteral("Start"));
    QCOMPARE(w.cmdCopy->text(), QStringLiteral("Copiar"));
    QCOMPARE(w.cmdEnd->text(), QStringLiteral("Salir"));
    QCOMPARE(w.lblGain->text(), QStringLiteral("Ganancia (FE):"));
    QCOMPARE(w.lblFilter->text(), QStringLiteral("Filtro:"));
    // Salir's key asks as Salir does; nothing unsaved, so the window closes.
    QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!w.isVisible());
}

QTEST_MAIN(tst_ScreenReader)
#include "tst_ScreenReader.moc"

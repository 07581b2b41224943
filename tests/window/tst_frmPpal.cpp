// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "FakeDriver.h"
#include "ScopedLocale.h"
#include "ScriptedDesktop.h"
#include "ScriptedPrompts.h"

#include "window/ClipboardText.h"
#include "window/NumberFormat.h"
#include "window/PlotCanvas.h"
#include "window/frmPpal.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr int64_t MsNs = 1'000'000;
constexpr int64_t IntervalNs = 100 * MsNs;
const QString BehindMessage =
    QStringLiteral("El conversor no alcanza a leer cada 100 ms. La medición se detuvo.");

// The texts below use a full stop as decimal separator, whatever the desktop's language.
const QLocale PointLocale(QLocale::English, QLocale::UnitedStates);

// The window over a scripted board, a scripted user and a clock the test moves by hand.
struct Rig {
    FakeDriver driver;
    AnalogIO analogIO{driver};
    ScriptedPrompts prompts;
    ScriptedDesktop desktop;
    int64_t now = 0;
    std::unique_ptr<frmPpal> window;

    explicit Rig(FakeDriver board = FakeDriver::typicalBoard()) : driver(std::move(board)) {
        window = std::make_unique<frmPpal>(
            driver, analogIO, prompts, [this] { return now; }, desktop);
    }
    bool load() { return window->Form_Load(); }
    frmPpal& w() { return *window; }

    // One timer tick on time, and the turns of the event loop after it.
    void tick() {
        now += IntervalNs;
        window->tmrConvert_Timer();
        settle();
    }
    // The event loop's next turns, while catch-up steps or the boxes of what a tick met are
    // queued; the clock stands still.
    void settle() {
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
    void start() { window->cmdStartConvert->click(); }
    void stop() { window->cmdStartConvert->click(); }
    void record(int n) {
        start();
        ticks(n);
        stop();
    }
};

// Whether the canvas shows the colour within a pixel of the plot point.
bool hasColour(const PlotCanvas& canvas, QPointF plot, QColor ink) {
    const QImage& img = canvas.image();
    const qreal dpr = img.devicePixelRatio();
    const QPointF px = canvas.toPixel(plot) * dpr;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
            const QPoint p(int(px.x()) + dx, int(px.y()) + dy);
            if (img.rect().contains(p) && img.pixelColor(p).rgb() == ink.rgb())
                return true;
        }
    return false;
}

bool hasInk(const PlotCanvas& canvas, QPointF plot) {
    return hasColour(canvas, plot, canvas.foreColor());
}

// Where the window shows the newest sample.
enum class View { Readout, LiveChart, ScrollRedraw };

} // namespace

Q_DECLARE_METATYPE(View)

class tst_frmPpal : public QObject {
    Q_OBJECT
private slots:
    void startupWithChannels();
    void startupScalesForDiscoveredRange();
    void startupWithoutChannels();
    void startupWithNegativeCountReadsThatChannel_data();
    void startupWithNegativeCountReadsThatChannel();
    void startupEndsWhenErrorHandlingIsRefused();
    void filterItems_data();
    void filterItems();
    void layoutFollowsTwips();
    void screenReaderHearsListsByTheirLabelsAndTheChartByName();

    void gainChangeWaitsForTheNextStart();
    void startKeepsTheScrolledTimeAxis();
    void viewsShowTheSmoothedValue_data();
    void viewsShowTheSmoothedValue();
    void firstStartUsesGainItemCode();
    void stopBeforeFirstTick();
    void buttonsFollowTheRun();
    void gainScaling_data();
    void gainScaling();
    void liveRunDrawsEverySample();
    void startAsksBeforeOverwritingUnsavedRun();
    void stopPressedDuringAStall_data();
    void stopPressedDuringAStall();
    void driverFailureStopsRunAndKeepsSamples();
    void libraryThatStopsWorkingAtStartUpEndsTheProgram();
    void redrawSkipsSamplesItCannotPlace();

    void noChannelMessageCarriesTheFaultHeldBackDuringDiscovery();
    void refusalsWhileDiscoverySilencesTheDriverShowNothing();
    void faultOfABoardWithChannelsGetsABoxOfItsOwn();
    void refusedErrorHandlingIsToldByTheProgramFirst_data();
    void refusedErrorHandlingIsToldByTheProgramFirst();
    void readFailureMessageCarriesTheDriversReason();
    void burstOfTheSameReportIsShownOnce();
    void messageMetWhileABoxIsOpenWaitsForIt();
    void boxHeldOpenDuringARunMissesNoSlot();
    void reportOnTheScreenOrWaitingIsNotShownAgain_data();
    void reportOnTheScreenOrWaitingIsNotShownAgain();
    void reportsBehindAQuestionJoinOneBox();
    void floodOfReportsLeavesTheRunGoing();
    void reportOnEveryReadingIsShownOncePerRun();
    void wordsOfTheStartUpAreShownAgainInTheFirstRun();
    void stopIsWithinReachWhileTheDriversWordsAreShown();
    void stopMessageWaitsForTheOpenReportBox();
    void messageMetWhileAQuestionIsOpenWaitsForTheAnswer();

    void scrollRedrawsEveryFifthSample();
    void scrollRedrawEndsAtTheLastSample();
    void scrollBeforeAnyRunDrawsBaselineOnly();
    void scrollMovesLeftEdgeAcrossLongestRun();
    void scrollStepsKeepTheirShareOfTheRecordedRun_data();
    void scrollStepsKeepTheirShareOfTheRecordedRun();
    void startNarrowsTheScrollBarButKeepsTheView_data();
    void startNarrowsTheScrollBarButKeepsTheView();
    void scrollBarNeverLeadsBeyondTheRun_data();
    void scrollBarNeverLeadsBeyondTheRun();
    void scrollBarStartsWhereTheChartDoes_data();
    void scrollBarStartsWhereTheChartDoes();
    void scrollBarKeysMoveTheViewAsItsArrowsDo_data();
    void scrollBarKeysMoveTheViewAsItsArrowsDo();
    void baselineFollowsTheViewFarAlongTheRun();
    void readoutFollowsPointer();
    void readoutFitsItsBox_data();
    void readoutFitsItsBox();
    void hugeReadingFromTheBoardFitsTheReadout();

    void copyPutsRunOnClipboard();
    void copyBeforeAnyRunDoesNothing();
    void exitAndCloseAsk_data();
    void exitAndCloseAsk();
    void copiedRunOutlivesTheWindow_data();
    void copiedRunOutlivesTheWindow();
    void unsavedRunAndAnEarlierCopyAskInTurn_data();
    void unsavedRunAndAnEarlierCopyAskInTurn();
    void enterPressesStart();
    void enterPressesTheFocusedButtonElseStart_data();
    void enterPressesTheFocusedButtonElseStart();
    void enterDoesNothingWhileStartIsDisabled();
};

void tst_frmPpal::startupWithChannels() {
    Rig rig;
    QVERIFY(rig.load());
    auto& w = rig.w();
    QVERIFY(rig.prompts.messages.isEmpty());
    QCOMPARE(w.cmbGain->currentText(), QStringLiteral("5V"));
    QCOMPARE(w.cmbFlt->currentText(), QStringLiteral("3"));
    QCOMPARE(w.FilterWindow, int16_t(64));
    QCOMPARE(w.SampleInterval, int16_t(100));
    QVERIFY(w.DataSaved);
    QVERIFY(w.cmdStartConvert->isEnabled());
    QCOMPARE(w.ChannelCount, 8);
    QCOMPARE(w.LastChannel, 7);
    QCOMPARE(w.Resolution, 16);
    QCOMPARE(w.RangeCode, 0);
    QVERIFY(!w.Samples.exists());

    // The driver is bound before discovery, and discovery leaves the working setting in force.
    QCOMPARE(rig.driver.calls.at(0).name, std::string("dqDeclareRevision"));
    QCOMPARE(rig.driver.calls.at(0).args.at(0), double(6.2f));
    QCOMPARE(rig.driver.calls.at(1).name, std::string("dqErrHandling"));
    QCOMPARE(rig.driver.calls.at(1).args, (std::vector<double>{3, 0}));
    QCOMPARE(rig.driver.reporting, 3);
    QCOMPARE(rig.driver.handling, 0);
}

void tst_frmPpal::startupScalesForDiscoveredRange() {
    FakeDriver board = FakeDriver::typicalBoard();
    board.aiRanges = {1, 2}; // default range BIP10VOLTS, span 20 V
    Rig rig(board);
    QVERIFY(rig.load());
    QCOMPARE(rig.w().RangeCode, 1);
    QCOMPARE(rig.w().picGraf->scaleHeight(), -20000.0f);
    QCOMPARE(rig.w().picGraf->scaleTop(), 10000.0f);
    QCOMPARE(rig.w().cmbGain->currentText(), QStringLiteral("5V"));
}

void tst_frmPpal::startupWithoutChannels() {
    FakeDriver board = FakeDriver::typicalBoard();
    board.config[7] = 0;
    Rig rig(board);
    QVERIFY(rig.load());
    auto& w = rig.w();
    QCOMPARE(rig.prompts.messages, QStringList{"Board 0 does not have analog input channels."});
    QCOMPARE(rig.prompts.icons.at(0), UserPrompts::Icon::None);
    QVERIFY(!w.cmdStartConvert->isEnabled());
    QCOMPARE(w.cmbGain->currentIndex(), -1);
    QCOMPARE(w.cmbFlt->currentText(), QStringLiteral("3"));
    QCOMPARE(w.FilterWindow, int16_t(64));
    QCOMPARE(w.LastChannel, 0);
}

void tst_frmPpal::startupWithNegativeCountReadsThatChannel_data() {
    constexpr int32_t Min = std::numeric_limits<int32_t>::min();
    QTest::addColumn<int32_t>("count");
    QTest::addColumn<qint64>("lastChannel");
    QTest::addColumn<double>("channelRead");
    QTest::newRow("-3") << int32_t(-3) << qint64(-4) << -4.0;
    QTest::newRow("-1") << int32_t(-1) << qint64(-2) << -2.0;
    QTest::newRow("-2^31 + 1") << Min + 1 << qint64(Min) << double(Min);
    // LastChannel lies below the driver's 32-bit channels: the lowest of them is read.
    QTest::newRow("-2^31") << Min << qint64(Min) - 1 << double(Min);
}

void tst_frmPpal::startupWithNegativeCountReadsThatChannel() {
    QFETCH(int32_t, count);
    QFETCH(qint64, lastChannel);
    QFETCH(double, channelRead);
    FakeDriver board = FakeDriver::typicalBoard();
    board.config[7] = count;
    board.steady = {7, 0.0f}; // a channel the board does not have is refused
    Rig rig(board);
    QVERIFY(rig.load());
    auto& w = rig.w();
    QVERIFY(rig.prompts.messages.isEmpty());
    QVERIFY(w.cmdStartConvert->isEnabled());
    QCOMPARE(w.ChannelCount, count);
    QCOMPARE(qint64(w.LastChannel), lastChannel);
    rig.start();
    rig.tick();
    const auto reads = rig.driver.callsOf("dqVIn");
    QCOMPARE(reads.size(), size_t(1));
    QCOMPARE(reads[0].args.at(1), channelRead);
    QVERIFY(!w.isRunning());
    QCOMPARE(rig.prompts.messages.size(), 1);
}

void tst_frmPpal::startupEndsWhenErrorHandlingIsRefused() {
    FakeDriver board = FakeDriver::typicalBoard();
    board.errHandlingStatus = 5;
    Rig rig(board);
    QVERIFY(!rig.load());
    // This driver says nothing: the program says why it ends, so that it never ends silently.
    QCOMPARE(
        rig.prompts.messages,
        QStringList{"El conversor rechazó dqErrHandling(3, 0) (código 5). El programa termina."});
    QCOMPARE(rig.prompts.icons, QList<UserPrompts::Icon>{UserPrompts::Icon::Warning});
    QCOMPARE(rig.driver.count("dqGetConfig"), 0);
}

void tst_frmPpal::filterItems_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("window");
    const int expected[] = {0, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192};
    for (int i = 0; i <= 10; ++i)
        QTest::addRow("item %d", i) << i << expected[i];
}

void tst_frmPpal::filterItems() {
    QFETCH(int, index);
    QFETCH(int, window);
    Rig rig;
    rig.load();
    rig.w().cmbFlt->setCurrentIndex(index);
    QCOMPARE(int(rig.w().FilterWindow), window);
    QCOMPARE(rig.w().cmbFlt->itemData(index).toInt(), index);
}

void tst_frmPpal::layoutFollowsTwips() {
    Rig rig;
    auto& w = rig.w();
    QCOMPARE(w.size(), QSize(426, 370));
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QCOMPARE(w.windowTitle(), QStringLiteral("Lectura de Potenciales"));
    QCOMPARE(w.picGraf->geometry(), QRect(0, 0, 425, 265));
    QCOMPARE(w.scrollEjeX->geometry(), QRect(0, 264, 425, 17));
    QCOMPARE(w.cmdStartConvert->geometry(), QRect(0, 284, 100, 85));
    QCOMPARE(w.cmdCopy->geometry(), QRect(104, 284, 100, 37));
    QCOMPARE(w.cmdEnd->geometry(), QRect(104, 332, 100, 37));
    QCOMPARE(w.lblShowData->geometry(), QRect(280, 284, 145, 29));
    QCOMPARE(w.cmbGain->geometry(), QRect(312, 318, 113, 21));
    QCOMPARE(w.cmbFlt->geometry(), QRect(312, 342, 113, 21));
    QCOMPARE(w.cmdStartConvert->text(), QStringLiteral("Start"));
    QCOMPARE(w.cmdCopy->text(), QStringLiteral("Copiar"));
    QCOMPARE(w.cmdEnd->text(), QStringLiteral("Salir"));
    QCOMPARE(w.lblGain->text(), QStringLiteral("Ganancia (FE):"));
    QCOMPARE(w.lblFilter->text(), QStringLiteral("Filtro:"));
    QVERIFY(w.cmdStartConvert->isDefault());
    QVERIFY(w.font().bold());

    QStringList gains;
    QList<int> codes;
    for (int i = 0; i < w.cmbGain->count(); ++i) {
        gains << w.cmbGain->itemText(i);
        codes << w.cmbGain->itemData(i).toInt();
    }
    QCOMPARE(gains, (QStringList{"5V", "4V", "2.5V", "2V", "1.25V", "1V", "0.5V", "0.2V", "0.1V",
                                 "0.05V"}));
    QCOMPARE(codes, (QList<int>{0, 16, 2, 14, 3, 4, 4, 4, 4, 4}));
    QCOMPARE(w.scrollEjeX->singleStep(), 100);
    QCOMPARE(w.scrollEjeX->pageStep(), 3000);
    QCOMPARE(w.scrollEjeX->maximum(), 32767);
    QVERIFY(!w.scrollEjeX->hasTracking());

    // Tab goes Start, Salir, chart, gain, Copiar, scroll bar, filter.
    const QList<QWidget*> order{w.cmdStartConvert, w.cmdEnd,     w.picGraf, w.cmbGain,
                                w.cmdCopy,         w.scrollEjeX, w.cmbFlt};
    auto nextTabStop = [](QWidget* from) {
        QWidget* next = from->nextInFocusChain();
        while (!(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        return next;
    };
    for (int i = 0; i + 1 < order.size(); ++i)
        QCOMPARE(nextTabStop(order[i]), order[i + 1]);
}

void tst_frmPpal::screenReaderHearsListsByTheirLabelsAndTheChartByName() {
    Rig rig;
    rig.load();
    const auto labels = [](QWidget* widget) {
        QStringList texts;
        const auto relations =
            QAccessible::queryAccessibleInterface(widget)->relations(QAccessible::Label);
        for (const auto& [label, relation] : relations)
            texts << label->text(QAccessible::Name);
        return texts;
    };
    QCOMPARE(labels(rig.w().cmbGain), QStringList{"Ganancia (FE):"});
    QCOMPARE(labels(rig.w().cmbFlt), QStringList{"Filtro:"});
    QCOMPARE(QAccessible::queryAccessibleInterface(rig.w().picGraf)->text(QAccessible::Name),
             QStringLiteral("Gráfico"));
}

void tst_frmPpal::gainChangeWaitsForTheNextStart() {
    Rig rig;
    rig.load();
    PlotCanvas& canvas = *rig.w().picGraf;
    // Scaled for the discovered range BIP5VOLTS: +-5000 mV.
    rig.w().cmbGain->setCurrentIndex(7); // "0.2V" while idle
    QCOMPARE(canvas.scaleHeight(), -10000.0f);
    QCOMPARE(canvas.scaleTop(), 5000.0f);
    QCOMPARE(rig.w().RangeCode, 0);

    rig.start();
    QCOMPARE(canvas.scaleHeight(), -400.0f);
    rig.tick();
    rig.w().cmbGain->setCurrentIndex(0); // "5V" during the run
    QCOMPARE(canvas.scaleHeight(), -400.0f);
    QCOMPARE(canvas.scaleTop(), 200.0f);
    rig.tick();
    QCOMPARE(rig.driver.callsOf("dqVIn").back().args.at(2), 4.0);
    rig.stop();
    QCOMPARE(canvas.scaleHeight(), -400.0f);

    rig.prompts.answers = {true};
    rig.start();
    QCOMPARE(canvas.scaleHeight(), -10000.0f);
    QCOMPARE(canvas.scaleTop(), 5000.0f);
    QCOMPARE(rig.w().RangeCode, 0);
}

void tst_frmPpal::startKeepsTheScrolledTimeAxis() {
    Rig rig;
    rig.load();
    rig.w().scrollEjeX->setValue(3000);
    for (int run = 0; run < 2; ++run) {
        rig.prompts.answers = {true};
        rig.start();
        QCOMPARE(rig.w().picGraf->scaleLeft(), 3000.0f);
        QCOMPARE(rig.w().scrollEjeX->value(), 3000);
        rig.ticks(3);
        rig.stop();
        QCOMPARE(rig.w().picGraf->scaleLeft(), 3000.0f);
    }
}

void tst_frmPpal::viewsShowTheSmoothedValue_data() {
    QTest::addColumn<View>("view");
    QTest::newRow("read-out") << View::Readout;
    QTest::newRow("live chart") << View::LiveChart;
    QTest::newRow("scroll redraw") << View::ScrollRedraw;
}

void tst_frmPpal::viewsShowTheSmoothedValue() {
    QFETCH(View, view);
    const ScopedLocale pointLocale(PointLocale);
    Rig rig;
    rig.load();
    rig.w().cmbFlt->setCurrentIndex(1);  // 16
    rig.w().cmbGain->setCurrentIndex(7); // +-200 mV
    // Twenty zeros, then a 170 mV reading that the average of 17 readings brings down to 10.
    for (int i = 0; i < 20; ++i)
        rig.readMillivolts({0});
    rig.readMillivolts({170});
    rig.record(21);
    QCOMPARE(rig.w().Samples.at(SampleTable::Reading, 20), 170.0f);
    QCOMPARE(rig.w().Samples.at(SampleTable::Smoothed, 20), 10.0f);

    const PlotCanvas& canvas = *rig.w().picGraf;
    switch (view) {
    case View::Readout:
        QCOMPARE(rig.w().lblShowData->text(), QStringLiteral("2000 @ 10.0"));
        return;
    case View::LiveChart:
        break;
    case View::ScrollRedraw:
        rig.w().scrollEjeX->setValue(100); // sample 20 is one the redraw takes
        QCOMPARE(canvas.scaleLeft(), 100.0f);
        break;
    }
    QCOMPARE(canvas.penPosition(), QPointF(2000, 10));
    QVERIFY(hasInk(canvas, {2000, 10}));
    QVERIFY(!hasInk(canvas, {2000, 170}));
}

void tst_frmPpal::firstStartUsesGainItemCode() {
    FakeDriver board = FakeDriver::typicalBoard();
    board.aiRanges = {3};
    Rig rig(board);
    rig.load();
    QCOMPARE(rig.w().RangeCode, 3);
    rig.start();
    rig.tick();
    QCOMPARE(rig.w().RangeCode, 0);
    QCOMPARE(rig.driver.callsOf("dqVIn").at(0).args.at(2), 0.0);
    rig.stop();
    rig.w().cmbGain->setCurrentIndex(1); // "4V": only the next Start takes it
    QCOMPARE(rig.w().RangeCode, 0);
    rig.prompts.answers = {true};
    rig.start();
    QCOMPARE(rig.w().RangeCode, 16);
}

void tst_frmPpal::stopBeforeFirstTick() {
    const ScopedLocale pointLocale(PointLocale);
    Rig rig;
    rig.load();
    rig.start();
    rig.stop();
    const auto& s = rig.w().Samples;
    QCOMPARE(s.columnCount(), 2);
    for (int row = 0; row < SampleTable::RowCount; ++row)
        for (int c = 0; c < 2; ++c)
            QCOMPARE(s.at(row, c), 0.0f);
    QCOMPARE(rig.w().SampleCount, 0.0f);
    QVERIFY(!rig.w().DataSaved);
    rig.w().cmdCopy_Click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("+0\t0.0\r"));
}

void tst_frmPpal::buttonsFollowTheRun() {
    Rig rig;
    rig.load();
    auto& w = rig.w();
    rig.start();
    QVERIFY(w.isRunning());
    QCOMPARE(w.cmdStartConvert->text(), QStringLiteral("Stop"));
    QVERIFY(!w.cmdCopy->isEnabled());
    QVERIFY(!w.cmdEnd->isEnabled());
    QVERIFY(!w.DataSaved);
    QCOMPARE(w.tmrConvert->interval(), 100);
    QCOMPARE(w.tmrConvert->timerType(), Qt::PreciseTimer);
    rig.ticks(3);
    rig.stop();
    QVERIFY(!w.isRunning());
    QCOMPARE(w.cmdStartConvert->text(), QStringLiteral("Start"));
    QVERIFY(w.cmdCopy->isEnabled());
    QVERIFY(w.cmdEnd->isEnabled());
    QCOMPARE(w.SampleCount, 3.0f);
    QVERIFY(!w.DataSaved);
}

void tst_frmPpal::gainScaling_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<float>("top");
    const float tops[] = {5000, 4000, 2500, 2000, 1250, 1000, 500, 200, 100, 50};
    for (int i = 0; i < 10; ++i)
        QTest::addRow("item %d", i) << i << tops[i];
}

void tst_frmPpal::gainScaling() {
    QFETCH(int, index);
    QFETCH(float, top);
    Rig rig;
    rig.load();
    rig.w().cmbGain->setCurrentIndex(index);
    rig.start();
    const PlotCanvas& canvas = *rig.w().picGraf;
    QCOMPARE(canvas.scaleHeight(), -2 * top);
    QCOMPARE(canvas.scaleTop(), top);
    // +top at the upper edge of the drawing area, -top at its lower edge.
    QCOMPARE(canvas.toPixel(QPointF(0, top)).y(), 0.0);
    QCOMPARE(canvas.toPixel(QPointF(0, -top)).y(), qreal(canvas.plotAreaSize().height()));
}

void tst_frmPpal::liveRunDrawsEverySample() {
    Rig rig;
    rig.load();
    rig.w().cmbFlt->setCurrentIndex(0);
    rig.w().cmbGain->setCurrentIndex(7); // +-200 mV
    rig.readMillivolts({0, 150, -150, 100});
    rig.record(4);
    const PlotCanvas& canvas = *rig.w().picGraf;
    QVERIFY(hasInk(canvas, {100, 150}));
    QVERIFY(hasInk(canvas, {200, -150}));
    QVERIFY(hasInk(canvas, {300, 100}));
    QCOMPARE(canvas.penPosition(), QPointF(300, 100));
    // The grey baseline runs from the origin along the time axis.
    QVERIFY(hasColour(canvas, {500000, 0}, QColor(192, 192, 192)));
    QVERIFY(!hasColour(canvas, {500000, 100}, QColor(192, 192, 192)));
}

void tst_frmPpal::startAsksBeforeOverwritingUnsavedRun() {
    Rig rig;
    rig.load();
    rig.w().cmbFlt->setCurrentIndex(0);
    rig.readMillivolts({100, 200});
    rig.record(2);
    const QImage before = rig.w().picGraf->image();

    rig.prompts.answers = {false};
    rig.start();
    QCOMPARE(rig.prompts.questions,
             QStringList{"Existen datos sin salvar.\n¿Desea medir de todas formas?"});
    QVERIFY(!rig.w().isRunning());
    QCOMPARE(rig.w().SampleCount, 2.0f);
    QCOMPARE(rig.w().Samples.at(SampleTable::Reading, 1), 200.0f);
    QVERIFY(!rig.w().DataSaved);
    QCOMPARE(rig.w().picGraf->image(), before);

    rig.prompts.answers = {true};
    rig.start();
    QVERIFY(rig.w().isRunning());
    QCOMPARE(rig.w().SampleCount, 0.0f);
    QCOMPARE(rig.w().Samples.columnCount(), 2);
}

void tst_frmPpal::stopPressedDuringAStall_data() {
    QTest::addColumn<bool>("hang");      // a reading hangs 5 s; else the process stops 3 s
    QTest::addColumn<bool>("stopFirst"); // the Stop click is handled before the next tick
    QTest::newRow("reading hangs, Stop handled first") << true << true;
    QTest::newRow("reading hangs, tick handled first") << true << false;
    QTest::newRow("process stopped, Stop handled first") << false << true;
    QTest::newRow("process stopped, tick handled first") << false << false;
}

// The run holds no sample whose slot lies more than one interval after the Stop press, in
// whichever order the event loop hands over the click and the timer after the stall.
void tst_frmPpal::stopPressedDuringAStall() {
    QFETCH(bool, hang);
    QFETCH(bool, stopFirst);
    Rig rig;
    rig.load();
    int64_t stopPressed = 0;
    rig.driver.duringVIn = [&](int reading) {
        if (hang && reading == 10) {
            stopPressed = rig.now + 3100 * MsNs;
            rig.now += 5000 * MsNs;
        }
    };
    const int64_t start = rig.now;
    rig.start();
    rig.ticks(10);
    if (hang) {
        rig.now += IntervalNs;
        rig.w().tmrConvert_Timer(); // reading 10, which hangs
    } else {
        stopPressed = rig.now + 1500 * MsNs;
        rig.now += 3000 * MsNs;
    }
    if (stopFirst) {
        rig.stop();
        rig.w().tmrConvert_Timer();
        rig.settle();
    } else {
        rig.w().tmrConvert_Timer();
        // The click reaches the window after the tick stopped the run and before its box
        // opens: it is the Stop the user pressed, and starts nothing. Once the box is up, it is
        // modal and takes no click at all.
        rig.w().cmdStartConvert->click();
        rig.settle();
    }
    rig.ticks(3);

    auto& w = rig.w();
    QVERIFY(!w.isRunning());
    const int samples = int(w.SampleCount);
    QCOMPARE(samples, rig.driver.count("dqVIn"));
    QCOMPARE(samples, hang ? 11 : 10);
    for (int n = 0; n < samples; ++n) {
        const int64_t slot =
            start + IntervalNs + int64_t(w.Samples.at(SampleTable::Time, n)) * MsNs;
        QVERIFY2(slot <= stopPressed + IntervalNs, qPrintable(QString::number(n)));
    }
    QCOMPARE(rig.prompts.messages, stopFirst ? QStringList{} : QStringList{BehindMessage});
    QVERIFY(rig.prompts.questions.isEmpty());
}

void tst_frmPpal::libraryThatStopsWorkingAtStartUpEndsTheProgram() {
    FakeDriver board = FakeDriver::typicalBoard();
    board.failureText = QStringLiteral("La biblioteca del conversor no respondió en 5 s.");
    Rig rig(board);
    QVERIFY(!rig.load());
    QCOMPARE(rig.prompts.messages,
             QStringList{"La biblioteca del conversor no respondió en 5 s. El programa termina."});
    QCOMPARE(rig.driver.count("dqGetConfig"), 0);
}

void tst_frmPpal::driverFailureStopsRunAndKeepsSamples() {
    const ScopedLocale pointLocale(PointLocale);
    Rig rig;
    rig.load();
    rig.w().cmbFlt->setCurrentIndex(0);
    rig.readMillivolts({1, 2, 3});
    rig.driver.readings.push_back({7, 0.0f});
    rig.start();
    rig.ticks(5);
    auto& w = rig.w();
    QVERIFY(!w.isRunning());
    QCOMPARE(w.SampleCount, 3.0f);
    QCOMPARE(w.Samples.columnCount(), 4);
    QCOMPARE(w.DriverStatus, 7);
    QCOMPARE(rig.prompts.messages,
             QStringList{"Error de lectura del conversor (código 7). La medición se detuvo."});
    QCOMPARE(rig.prompts.driverSaid, QStringList{QString()}); // this driver said nothing
    QCOMPARE(w.cmdStartConvert->text(), QStringLiteral("Start"));
    QVERIFY(w.cmdCopy->isEnabled() && w.cmdEnd->isEnabled());
    QVERIFY(!w.DataSaved);
    QCOMPARE(rig.driver.count("dqVIn"), 4);
    w.cmdCopy_Click();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("+0\t1.0\r+100\t2.0\r+200\t3.0\r"));
}

void tst_frmPpal::redrawSkipsSamplesItCannotPlace() {
    Rig rig;
    rig.load();
    rig.w().cmbFlt->setCurrentIndex(0);
    rig.w().cmbGain->setCurrentIndex(7); // +-200 mV
    rig.readMillivolts({1, 1, 1, 1, 1});
    for (int i = 5; i < 16; ++i)
        rig.readMillivolts({50});
    rig.record(16);
    // No reading stores such values any more; the redraw still never draws from them nor joins
    // the origin to the sample placed after them.
    auto& s = rig.w().Samples;
    s.set(SampleTable::Smoothed, 0, std::numeric_limits<float>::quiet_NaN());
    s.set(SampleTable::Smoothed, 5, std::numeric_limits<float>::infinity());

    rig.w().scrollEjeX->setValue(100);
    const PlotCanvas& canvas = *rig.w().picGraf;
    // The redraw goes past the samples it cannot place and draws the ones after them.
    QCOMPARE(canvas.penPosition(), QPointF(1500, 50));
    QVERIFY(hasInk(canvas, {1500, 50}));
    // Nothing joins the origin to the first sample placed after them.
    QVERIFY(!hasInk(canvas, {0, 25}));
}

// What a driver library of ours hands over reaches the window: the program's own message keeps
// its text and the driver's words go with it, or a report that belongs to no message of the
// program's gets a box of its own.
void tst_frmPpal::noChannelMessageCarriesTheFaultHeldBackDuringDiscovery() {
    FakeDriver board = FakeDriver::typicalBoard();
    const QString fault = "dqw32: dqGetConfig: error 1: cannot open /dev/comedi0: Permission "
                          "denied (the user needs to be in the device's group, iocard on Debian)";
    board.config[7] = 0;
    board.faultOn["dqGetConfig"] = fault.toStdString();
    Rig rig(board);
    QVERIFY(rig.load());
    // Met on every dqGetConfig while silenced, shown once, with the program's message.
    QCOMPARE(rig.prompts.messages, QStringList{"Board 0 does not have analog input channels."});
    QCOMPARE(rig.prompts.icons.at(0), UserPrompts::Icon::None);
    QCOMPARE(rig.prompts.driverSaid, QStringList{fault});
    QVERIFY(!rig.w().cmdStartConvert->isEnabled());
}

void tst_frmPpal::refusalsWhileDiscoverySilencesTheDriverShowNothing() {
    FakeDriver board = FakeDriver::typicalBoard();
    board.refusalOn["dqAIn"] = "dqw32: dqAIn: error 4: range code 5 not accepted";
    board.refusalOn["dqGetConfig"] = "dqw32: dqGetConfig: error 2: config item 7 not known";
    Rig rig(board);
    QVERIFY(rig.load());
    QVERIFY(rig.prompts.messages.isEmpty());
    QVERIFY(rig.driver.count("dqAIn") > 0);
}

void tst_frmPpal::faultOfABoardWithChannelsGetsABoxOfItsOwn() {
    FakeDriver board = FakeDriver::typicalBoard();
    const QString fault = "dqw32: dqAIn: error 7: reading channel 0 of /dev/comedi0: busy";
    board.faultOn["dqAIn"] = fault.toStdString();
    Rig rig(board);
    QVERIFY(rig.load());
    QCOMPARE(rig.prompts.messages, QStringList{fault});
    QCOMPARE(rig.prompts.icons.at(0), UserPrompts::Icon::Warning);
    QCOMPARE(rig.prompts.driverSaid, QStringList{QString()});
    QVERIFY(rig.w().cmdStartConvert->isEnabled());
}

void tst_frmPpal::refusedErrorHandlingIsToldByTheProgramFirst_data() {
    QTest::addColumn<QString>("refusal"); // what the driver reports as it refuses
    QTest::addColumn<QString>("detail");  // what the box shows of it, under the program's words
    const QString reason = "dqw32: dqErrHandling: error 5: error handling not set";
    QTest::newRow("with a reason") << reason << reason;
    QTest::newRow("empty report") << QString() << QString();
    QTest::newRow("blank report") << " \t \u2029 " << QString();
    QTest::newRow("right-to-left override") << "dqw32: cannot read g\u202Enp.exe"
                                            << "dqw32: cannot read g\uFFFDnp.exe";
    QTest::newRow("paragraph separator") << "dqw32: first\u2029second\u2028third"
                                         << "dqw32: first second third";
}

// The program's own sentence comes first, whatever the driver said: it is the one that says
// the program ends.
void tst_frmPpal::refusedErrorHandlingIsToldByTheProgramFirst() {
    QFETCH(QString, refusal);
    QFETCH(QString, detail);
    FakeDriver board = FakeDriver::typicalBoard();
    board.errHandlingStatus = 5;
    board.refusalOn["dqErrHandling"] = refusal.toStdString();
    Rig rig(board);
    QVERIFY(!rig.load());
    QCOMPARE(
        rig.prompts.messages,
        QStringList{"El conversor rechazó dqErrHandling(3, 0) (código 5). El programa termina."});
    QCOMPARE(rig.prompts.icons, QList<UserPrompts::Icon>{UserPrompts::Icon::Warning});
    QCOMPARE(rig.prompts.driverSaid, QStringList{detail});
    QCOMPARE(rig.driver.count("dqGetConfig"), 0);
}

void tst_frmPpal::readFailureMessageCarriesTheDriversReason() {
    Rig rig;
    rig.load();
    const QString reason = "dqw32: dqVIn: error 7: reading failed: the simulated board was set "
                           "to fail after 2 readings (DQSIM_FAIL_AFTER)";
    rig.readMillivolts({1, 2});
    rig.driver.readings.push_back({7, 0.0f, reason.toStdString()});
    rig.start();
    rig.ticks(3);
    QVERIFY(!rig.w().isRunning());
    QCOMPARE(rig.prompts.messages,
             QStringList{"Error de lectura del conversor (código 7). La medición se detuvo."});
    QCOMPARE(rig.prompts.driverSaid, QStringList{reason});
}

void tst_frmPpal::burstOfTheSameReportIsShownOnce() {
    Rig rig;
    rig.load();
    const std::string said = "dqw32: dqVIn: error 7: reading channel 0 of /dev/comedi0: retried";
    for (int i = 0; i < 5; ++i)
        rig.driver.readings.push_back({0, 0.001f, said});
    rig.start();
    // Five slots at once, as after a stall: five readings, each with the same report.
    rig.now += 5 * IntervalNs;
    rig.w().tmrConvert_Timer();
    rig.settle();
    QCOMPARE(rig.w().SampleCount, 5.0f);
    QVERIFY(rig.w().isRunning());
    QCOMPARE(rig.prompts.messages, QStringList{QString::fromStdString(said)});
}

// A box is never opened inside the tick's handler, where it would hold the timer back: it opens
// once the handler has returned. Ticks go on while it is open (the modal box runs the event
// loop), and the read failure one of them meets waits for that box to close, with its reason.
void tst_frmPpal::messageMetWhileABoxIsOpenWaitsForIt() {
    Rig rig;
    rig.load();
    const QString first = "dqw32: dqVIn: error 7: reading channel 0 of /dev/comedi0: retried";
    const QString reason = "dqw32: dqVIn: error 7: reading channel 0 of /dev/comedi0: gone";
    rig.driver.readings.push_back({0, 0.001f, first.toStdString()});
    rig.driver.readings.push_back({7, 0.0f, reason.toStdString()});
    rig.start();
    rig.prompts.whileShown = [&] {
        QVERIFY(rig.w().isRunning());
        rig.tick();
        QVERIFY(!rig.w().isRunning());
        QCOMPARE(rig.prompts.messages.size(), 1);
    };
    rig.now += IntervalNs;
    rig.w().tmrConvert_Timer();
    QVERIFY(rig.prompts.messages.isEmpty());
    QVERIFY(rig.w().tmrMessages->isActive());
    rig.settle();
    QCOMPARE(rig.prompts.mostShown, 1);
    QCOMPARE(
        rig.prompts.messages,
        (QStringList{first, "Error de lectura del conversor (código 7). La medición se detuvo."}));
    QCOMPARE(rig.prompts.driverSaid, (QStringList{QString(), reason}));
    QCOMPARE(rig.w().SampleCount, 1.0f);
}

// Through the real event loop, the real timer, the real clock and the real box: the driver
// reports with its fifth good reading, and the box stays open 2.5 s before it is closed. Every
// slot is read on time all the same, and the run goes on.
void tst_frmPpal::boxHeldOpenDuringARunMissesNoSlot() {
    FakeDriver driver = FakeDriver::typicalBoard();
    AnalogIO analogIO(driver);
    MessageBoxPrompts prompts;
    frmPpal window(driver, analogIO, prompts);
    QVERIFY(window.Form_Load());
    window.show();
    const QString report = "dqw32: dqVIn: error 7: reading channel 0 of /dev/comedi0: retried";
    for (int i = 0; i < 4; ++i)
        driver.readings.push_back({0, 0.001f});
    driver.readings.push_back({0, 0.001f, report.toStdString()});
    std::vector<int64_t> began; // the driver's trace: when each reading was asked for
    driver.duringVIn = [&](int) { began.push_back(RunClock::systemNow()); };

    // The first box is held open 2.5 s; any later one, which would be a fault, is closed at
    // once, so that the test fails rather than hangs.
    QStringList shown; // every box's text, in turn
    int64_t openedAt = 0;
    int64_t closedAt = 0;
    QPointer<QMessageBox> current;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // The driver's words during a run are in a box that is not modal.
        QMessageBox* box = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* shownBox = qobject_cast<QMessageBox*>(widget);
                shownBox && shownBox->isVisible())
                box = shownBox;
        if (box == nullptr)
            return;
        const int64_t now = RunClock::systemNow();
        if (box != current) {
            current = box;
            shown << box->text();
            if (shown.size() == 1)
                openedAt = now;
        }
        if (shown.size() > 1 || now - openedAt >= 2500 * MsNs) {
            if (shown.size() == 1)
                closedAt = now;
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start();

    const int64_t start = RunClock::systemNow();
    window.cmdStartConvert->click();
    QEventLoop loop;
    QTimer::singleShot(4000, &loop, &QEventLoop::quit);
    loop.exec();
    const int64_t stopped = RunClock::systemNow();
    QVERIFY(window.isRunning());
    window.cmdStartConvert->click();

    QCOMPARE(shown, QStringList{report});
    QVERIFY(closedAt - openedAt >= 2500 * MsNs);
    const int samples = int(window.SampleCount);
    QCOMPARE(size_t(samples), began.size());
    // Every slot up to the Stop was read, each in its own column, near its own moment.
    QVERIFY2(samples >= int((stopped - start) / IntervalNs) - 2,
             qPrintable(QString::number(samples)));
    for (int n = 0; n < samples; ++n) {
        const int64_t late = began[size_t(n)] - (start + (n + 1) * IntervalNs);
        QVERIFY2(late <= RunClock::CatchUpBoundNs / 2,
                 qPrintable(QStringLiteral("slot %1 read %2 ms late").arg(n).arg(late / MsNs)));
        QCOMPARE(window.Samples.at(SampleTable::Time, n), float(100 * n));
    }
    // The box came and went while readings went on behind it.
    const auto during = std::count_if(began.begin(), began.end(),
                                      [&](int64_t t) { return t > openedAt && t < closedAt; });
    QVERIFY2(during >= 20, qPrintable(QString::number(during)));
}

void tst_frmPpal::reportOnTheScreenOrWaitingIsNotShownAgain_data() {
    QTest::addColumn<bool>("onScreen"); // else it waits behind another box
    QTest::newRow("the same report as the box on the screen") << true;
    QTest::newRow("the same report as a box that waits") << false;
}

void tst_frmPpal::reportOnTheScreenOrWaitingIsNotShownAgain() {
    QFETCH(bool, onScreen);
    Rig rig;
    rig.load();
    const std::string other = "dqw32: dqVIn: error 7: reading channel 0 of /dev/comedi0: slow";
    const std::string said = "dqw32: dqVIn: error 7: reading channel 0 of /dev/comedi0: retried";
    rig.driver.readings.push_back({0, 0.001f, onScreen ? said : other});
    for (int i = 0; i < 4; ++i)
        rig.driver.readings.push_back({0, 0.001f, said});
    rig.start();
    // While the first box is open, four more ticks, each with the same report.
    rig.prompts.whileShown = [&] { rig.ticks(4); };
    rig.tick();
    QCOMPARE(rig.prompts.mostShown, 1);
    QCOMPARE(rig.prompts.messages,
             onScreen ? QStringList{QString::fromStdString(said)}
                      : (QStringList{QString::fromStdString(other), QString::fromStdString(said)}));
    QCOMPARE(rig.w().SampleCount, 5.0f);
    QVERIFY(rig.w().isRunning());
}

// A minute behind the close box's question, a new report with every reading: once answered,
// one box says them all, however many there were.
void tst_frmPpal::reportsBehindAQuestionJoinOneBox() {
    Rig rig;
    rig.load();
    rig.start();
    int n = 0;
    rig.driver.duringVIn = [&](int reading) {
        rig.driver.reportFault("dqw32: dqVIn: error 7: retried reading " + std::to_string(reading));
        ++n;
    };
    rig.prompts.answers = {false};
    rig.prompts.whileShown = [&] { rig.ticks(600); };
    QVERIFY(!rig.w().close());
    QCOMPARE(n, 600);
    QVERIFY(rig.w().isRunning());
    QCOMPARE(rig.prompts.messages.size(), 1);
    const QStringList lines = rig.prompts.messages.at(0).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), ReportLines::MaxLines + 1);
    QCOMPARE(lines.first(), QStringLiteral("dqw32: dqVIn: error 7: retried reading 0"));
    QCOMPARE(lines.last(), QStringLiteral("… y 580 más"));
}

// A hundred thousand distinct reports from one reading: the run goes on, and one box of
// bounded size says the first of them and how many more there were.
void tst_frmPpal::floodOfReportsLeavesTheRunGoing() {
    Rig rig;
    rig.load();
    rig.driver.duringVIn = [&](int reading) {
        if (reading != 2)
            return;
        for (int i = 0; i < 100'000; ++i)
            rig.driver.reportFault("dqw32: dqVIn: flood " + std::to_string(i) +
                                   std::string(i == 0 ? 1 << 20 : 0, 'x'));
    };
    rig.start();
    rig.ticks(10);
    QVERIFY(rig.w().isRunning());
    QCOMPARE(rig.w().SampleCount, 10.0f);
    QCOMPARE(rig.prompts.messages.size(), 1);
    const QStringList lines = rig.prompts.messages.at(0).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), ReportLines::MaxLines + 1);
    QCOMPARE(lines.at(0).size(), ReportLines::MaxLineLength + 1); // cut, and "…" says so
    QCOMPARE(lines.at(1), QStringLiteral("dqw32: dqVIn: flood 1"));
    QCOMPARE(lines.last(), QStringLiteral("… y 99980 más"));
}

void tst_frmPpal::reportOnEveryReadingIsShownOncePerRun() {
    Rig rig;
    rig.load();
    const std::string said = "dqw32: dqVIn: the board's temperature is high";
    rig.driver.steady = {0, 0.001f, said};
    rig.prompts.answers = {true};
    for (int run = 1; run <= 2; ++run) {
        rig.start();
        rig.ticks(10);
        QVERIFY(rig.w().isRunning());
        rig.stop();
        QCOMPARE(rig.prompts.messages.size(), run);
        QCOMPARE(rig.prompts.messages.last(), QString::fromStdString(said));
    }
}

// What the driver said at start-up is that box's; the first run that meets it again shows it.
void tst_frmPpal::wordsOfTheStartUpAreShownAgainInTheFirstRun() {
    FakeDriver board = FakeDriver::typicalBoard();
    const std::string fault = "dqw32: dqAIn: error 7: reading channel 0 of /dev/comedi0: busy";
    board.faultOn["dqAIn"] = fault;
    Rig rig(board);
    QVERIFY(rig.load());
    QCOMPARE(rig.prompts.messages, QStringList{QString::fromStdString(fault)});
    rig.driver.steady = {0, 0.001f, fault};
    rig.start();
    rig.ticks(3);
    rig.stop();
    QCOMPARE(rig.prompts.messages,
             (QStringList{QString::fromStdString(fault), QString::fromStdString(fault)}));
}

void tst_frmPpal::stopIsWithinReachWhileTheDriversWordsAreShown() {
    Rig rig;
    rig.load();
    rig.driver.steady = {0, 0.001f, "dqw32: dqVIn: the board's temperature is high"};
    rig.prompts.closeAtOnce = false;
    rig.start();
    rig.ticks(5);
    QCOMPARE(rig.prompts.openBoxes.size(), std::size_t(1));
    QVERIFY(rig.w().isRunning());
    QVERIFY(rig.w().cmdStartConvert->isEnabled());
    // The box is not modal: Stop is clicked while it is open.
    rig.stop();
    QVERIFY(!rig.w().isRunning());
    QCOMPARE(rig.w().SampleCount, 5.0f);
    rig.prompts.closeShown();
    rig.settle();
    QCOMPARE(rig.prompts.messages.size(), 1);
    QCOMPARE(rig.prompts.mostShown, 1);
}

// The box of the driver's words is open, not modal, when the run stops with a message of its
// own: that message waits for the box, and two boxes are never on the screen at once.
void tst_frmPpal::stopMessageWaitsForTheOpenReportBox() {
    Rig rig;
    rig.load();
    const std::string said = "dqw32: dqVIn: the board's temperature is high";
    rig.driver.readings.push_back({0, 0.001f, said});
    rig.driver.readings.push_back({0, 0.001f, said});
    rig.driver.readings.push_back({7, 0.0f, {}});
    rig.prompts.closeAtOnce = false;
    rig.start();
    rig.ticks(3);
    QVERIFY(!rig.w().isRunning());
    QCOMPARE(rig.prompts.messages, QStringList{QString::fromStdString(said)});
    rig.prompts.closeShown();
    rig.settle();
    QCOMPARE(rig.prompts.messages,
             (QStringList{QString::fromStdString(said),
                          "Error de lectura del conversor (código 7). La medición se detuvo."}));
    QCOMPARE(rig.prompts.mostShown, 1);
}

// The close box asks during a run, and the run goes on behind the question.
void tst_frmPpal::messageMetWhileAQuestionIsOpenWaitsForTheAnswer() {
    Rig rig;
    rig.load();
    rig.driver.readings.push_back({0, 0.001f});
    rig.driver.readings.push_back({7, 0.0f, "dqw32: dqVIn: error 7: gone"});
    rig.start();
    rig.tick();
    rig.prompts.answers = {false};
    rig.prompts.whileShown = [&] {
        rig.tick();
        QVERIFY(rig.prompts.messages.isEmpty());
    };
    QVERIFY(!rig.w().close());
    QCOMPARE(rig.prompts.mostShown, 1);
    QCOMPARE(rig.prompts.questions.size(), 1);
    QCOMPARE(rig.prompts.messages,
             QStringList{"Error de lectura del conversor (código 7). La medición se detuvo."});
    QCOMPARE(rig.prompts.driverSaid, QStringList{"dqw32: dqVIn: error 7: gone"});
}

void tst_frmPpal::scrollRedrawsEveryFifthSample() {
    Rig rig;
    rig.load();
    rig.w().cmbFlt->setCurrentIndex(0);
    rig.w().cmbGain->setCurrentIndex(7); // +-200 mV
    // A spike at sample 3 is drawn live but skipped by the every-fifth redraw.
    rig.readMillivolts({10, 0, 0, 180, 0, 50, 0, 0, 0, 0, -60, 0});
    rig.record(12);
    PlotCanvas& canvas = *rig.w().picGraf;
    QVERIFY(hasInk(canvas, {300, 180}));

    rig.w().scrollEjeX->setValue(100);
    QCOMPARE(canvas.scaleLeft(), 100.0f);
    QVERIFY(!hasInk(canvas, {300, 180}));
    QVERIFY(hasInk(canvas, {500, 50}));
    QVERIFY(hasInk(canvas, {1000, -60}));
    QCOMPARE(canvas.penPosition(), QPointF(1000, -60));
}

void tst_frmPpal::scrollRedrawEndsAtTheLastSample() {
    Rig rig;
    rig.load();
    rig.w().cmbFlt->setCurrentIndex(0);
    rig.w().cmbGain->setCurrentIndex(7); // +-200 mV
    rig.driver.steady = {0, 0.1f};
    // 500 samples: the next multiple of five is the trailing zero column, time 0 and value 0.
    rig.record(500);
    QCOMPARE(rig.w().Samples.lastColumn(), 500);
    rig.w().scrollEjeX->setValue(100);
    const PlotCanvas& canvas = *rig.w().picGraf;
    QCOMPARE(canvas.penPosition(), QPointF(49500, 100));
    QVERIFY(hasInk(canvas, {25000, 100}));
    // No line back from the last sample to the origin.
    QVERIFY(!hasInk(canvas, {25000, 50}));
}

void tst_frmPpal::scrollBeforeAnyRunDrawsBaselineOnly() {
    Rig rig;
    rig.load();
    rig.w().scrollEjeX->setValue(3000);
    const PlotCanvas& canvas = *rig.w().picGraf;
    QCOMPARE(canvas.penPosition(), QPointF(0, 0));
    QCOMPARE(canvas.scaleLeft(), 3000.0f);
    // Only the grey baseline is on the canvas: no ink anywhere above or below the axis.
    const QImage& img = canvas.image();
    const int axis = int(canvas.toPixel({0, 0}).y() * img.devicePixelRatio());
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            if (std::abs(y - axis) > 2)
                QVERIFY(img.pixelColor(x, y).rgb() != canvas.foreColor().rgb());
}

void tst_frmPpal::scrollMovesLeftEdgeAcrossLongestRun() {
    Rig rig;
    rig.load();
    rig.start();
    rig.ticks(32768);
    QVERIFY(!rig.w().isRunning());
    // The whole track leads to the run: its right end shows the last sample at the left edge.
    rig.w().scrollEjeX->setValue(rig.w().scrollEjeX->maximum());
    QCOMPARE(rig.w().picGraf->scaleLeft(), 3276600.0f);
    QCOMPARE(rig.w().picGraf->scaleWidth(), 600000.0f);
    QCOMPARE(rig.w().picGraf->penPosition(), QPointF(3276500, 0));
}

void tst_frmPpal::scrollStepsKeepTheirShareOfTheRecordedRun_data() {
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("arrow");
    QTest::addColumn<int>("page");
    QTest::newRow("before any run") << 0 << 32767 << 100 << 3000;
    QTest::newRow("a run within the first 32,767 ms") << 300 << 32767 << 100 << 3000;
    QTest::newRow("one sample past 32,767 ms") << 329 << 32800 << 100 << 3003;
    // Arrow and page move the view by the same share of the track at every length: about a
    // pixel and three dozen pixels.
    QTest::newRow("eleven minutes") << 6600 << 659900 << 2014 << 60417;
    QTest::newRow("the longest run") << 32767 << 3276600 << 10000 << 299991;
}

void tst_frmPpal::scrollStepsKeepTheirShareOfTheRecordedRun() {
    QFETCH(int, samples);
    QFETCH(int, maximum);
    QFETCH(int, arrow);
    QFETCH(int, page);
    Rig rig;
    rig.load();
    if (samples > 0) {
        rig.start();
        rig.ticks(samples);
        // The range follows the run as it grows, not only once it has stopped.
        QCOMPARE(rig.w().scrollEjeX->maximum(), maximum);
        rig.stop();
    }
    QScrollBar& bar = *rig.w().scrollEjeX;
    QCOMPARE(bar.minimum(), 0);
    QCOMPARE(bar.maximum(), maximum);
    QCOMPARE(bar.singleStep(), arrow);
    QCOMPARE(bar.pageStep(), page);
    QCOMPARE(bar.value(), 0);
    QCOMPARE(rig.w().picGraf->scaleLeft(), 0.0f);
    bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
    bar.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(bar.value(), page + arrow);
    QCOMPARE(rig.w().picGraf->scaleLeft(), float(page + arrow));
}

void tst_frmPpal::startNarrowsTheScrollBarButKeepsTheView_data() {
    QTest::addColumn<int>("view");
    QTest::addColumn<int>("maximum");
    QTest::newRow("view at the start") << 0 << 32767;
    QTest::newRow("view within the first 32,767 ms") << 30000 << 32767;
    QTest::newRow("view far along the last run") << 500000 << 500000;
}

// A new run narrows the track to its own length, but the view stays where the user left it.
void tst_frmPpal::startNarrowsTheScrollBarButKeepsTheView() {
    QFETCH(int, view);
    QFETCH(int, maximum);
    Rig rig;
    rig.load();
    rig.record(6600);
    QScrollBar& bar = *rig.w().scrollEjeX;
    bar.setValue(view);
    rig.w().cmdCopy_Click();
    rig.start();
    QVERIFY(rig.w().isRunning());
    QCOMPARE(bar.maximum(), maximum);
    QCOMPARE(bar.value(), view);
    QCOMPARE(rig.w().picGraf->scaleLeft(), float(view));
    QCOMPARE(bar.singleStep(), (100 * maximum + 16383) / 32767);
    QCOMPARE(bar.pageStep(), (3000 * int64_t(maximum) + 16383) / 32767);
}

void tst_frmPpal::scrollBarNeverLeadsBeyondTheRun_data() {
    QTest::addColumn<int>("view");       // where the view stands at Start
    QTest::addColumn<int>("ticks");      // of the new run
    QTest::addColumn<int>("atStop");     // the track's end once it stops
    QTest::addColumn<int>("scrolledTo"); // then
    QTest::addColumn<int>("maximum");    // the track's end after that
    QTest::newRow("stopped at once, the view kept") << 69900 << 0 << 69900 << 69900 << 69900;
    QTest::newRow("stopped at once, scrolled back to the start")
        << 69900 << 0 << 69900 << 0 << 32767;
    QTest::newRow("stopped at once, scrolled back part of the way")
        << 69900 << 0 << 69900 << 50000 << 50000;
    QTest::newRow("past its first 32,767 ms, scrolled back to the start")
        << 69900 << 400 << 69900 << 0 << 39900;
    QTest::newRow("reaching beyond the view") << 30000 << 500 << 49900 << 0 << 49900;
}

// Start keeps the view where the user left it, even beyond the new run; once scrolled back,
// the track ends at the run's last sample again (or its first 32,767 ms), so that End and the
// thumb never lead to a view beyond the run.
void tst_frmPpal::scrollBarNeverLeadsBeyondTheRun() {
    QFETCH(int, view);
    QFETCH(int, ticks);
    QFETCH(int, atStop);
    QFETCH(int, scrolledTo);
    QFETCH(int, maximum);
    Rig rig;
    rig.load();
    rig.record(6600);
    QScrollBar& bar = *rig.w().scrollEjeX;
    bar.setValue(view);
    rig.w().cmdCopy_Click();
    rig.record(ticks);
    QVERIFY(!rig.w().isRunning());
    QCOMPARE(bar.maximum(), atStop);
    QCOMPARE(bar.value(), view);
    bar.setValue(scrolledTo);
    QCOMPARE(bar.maximum(), maximum);
    QCOMPARE(bar.singleStep(), (100 * maximum + 16383) / 32767);
    QCOMPARE(bar.pageStep(), (3000 * int64_t(maximum) + 16383) / 32767);
    bar.triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(bar.value(), maximum);
    QCOMPARE(rig.w().picGraf->scaleLeft(), float(maximum));
}

void tst_frmPpal::scrollBarStartsWhereTheChartDoes_data() {
    QTest::addColumn<Qt::LayoutDirection>("desktop");
    QTest::newRow("left-to-right desktop") << Qt::LeftToRight;
    // Qt turns the application right to left when its translations are of such a language
    // (Arabic, Hebrew, Persian desktops).
    QTest::newRow("right-to-left desktop") << Qt::RightToLeft;
}

// The chart's time runs left to right: the start of the run is at the scroll bar's left end.
void tst_frmPpal::scrollBarStartsWhereTheChartDoes() {
    QFETCH(Qt::LayoutDirection, desktop);
    const Qt::LayoutDirection before = QGuiApplication::layoutDirection();
    QGuiApplication::setLayoutDirection(desktop);
    const auto restore = qScopeGuard([&] { QGuiApplication::setLayoutDirection(before); });
    Rig rig;
    rig.load();
    QScrollBar& bar = *rig.w().scrollEjeX;
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = bar.orientation();
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    const QRect thumb = bar.style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                    QStyle::SC_ScrollBarSlider, &bar);
    QVERIFY2(thumb.center().x() < bar.width() / 2, qPrintable(QString::number(thumb.x())));
    // The window's own boxes keep the desktop's direction.
    QMessageBox box(&rig.w());
    QCOMPARE(box.layoutDirection(), desktop);
}

void tst_frmPpal::scrollBarKeysMoveTheViewAsItsArrowsDo_data() {
    scrollBarStartsWhereTheChartDoes_data();
}

// Right and Page Down towards the later times, as the scroll bar's right arrow goes.
void tst_frmPpal::scrollBarKeysMoveTheViewAsItsArrowsDo() {
    QFETCH(Qt::LayoutDirection, desktop);
    const Qt::LayoutDirection before = QGuiApplication::layoutDirection();
    QGuiApplication::setLayoutDirection(desktop);
    const auto restore = qScopeGuard([&] { QGuiApplication::setLayoutDirection(before); });
    Rig rig;
    rig.load();
    rig.w().show();
    QVERIFY(QTest::qWaitForWindowActive(&rig.w()));
    QScrollBar& bar = *rig.w().scrollEjeX;
    bar.setFocus();
    bar.setValue(3000);
    QTest::keyClick(&bar, Qt::Key_Right);
    QCOMPARE(bar.value(), 3100);
    QCOMPARE(rig.w().picGraf->scaleLeft(), 3100.0f);
    QTest::keyClick(&bar, Qt::Key_Left);
    QTest::keyClick(&bar, Qt::Key_Left);
    QCOMPARE(bar.value(), 2900);
    QTest::keyClick(&bar, Qt::Key_PageDown);
    QCOMPARE(bar.value(), 5900);
    // The scroll bar's right-hand arrow goes the same way.
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = bar.orientation();
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    const QRect rightArrow = bar.style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                         QStyle::SC_ScrollBarAddLine, &bar);
    QVERIFY(rightArrow.center().x() > bar.width() / 2);
    QTest::mouseClick(&bar, Qt::LeftButton, {}, rightArrow.center());
    QCOMPARE(bar.value(), 6000);
}

void tst_frmPpal::baselineFollowsTheViewFarAlongTheRun() {
    Rig rig;
    rig.load();
    const QColor grey(192, 192, 192);
    const PlotCanvas& canvas = *rig.w().picGraf;
    // A run that reaches 2,000,000 ms, scrolled there, and a run started there: both draw the
    // zero line across the view.
    rig.record(20001);
    rig.w().scrollEjeX->setValue(2000000);
    QCOMPARE(canvas.scaleLeft(), 2000000.0f);
    QVERIFY(hasColour(canvas, {2010000, 0}, grey));
    QVERIFY(hasColour(canvas, {2590000, 0}, grey));
    rig.prompts.answers = {true};
    rig.start();
    QCOMPARE(canvas.scaleLeft(), 2000000.0f);
    QVERIFY(hasColour(canvas, {2010000, 0}, grey));
    QVERIFY(hasColour(canvas, {2590000, 0}, grey));
    QCOMPARE(canvas.penPosition(), QPointF(0, 0));
}

void tst_frmPpal::readoutFollowsPointer() {
    Rig rig;
    rig.load();
    {
        const ScopedLocale english(PointLocale);
        emit rig.w().picGraf->plotMouseMoved(QPointF(1234.6, -12.34));
        QCOMPARE(rig.w().lblShowData->text(), QStringLiteral("1235 @ -12.3"));
    }
    const ScopedLocale spanish(QLocale(QLocale::Spanish, QLocale::Spain));
    emit rig.w().picGraf->plotMouseMoved(QPointF(1234.6, -12.34));
    QCOMPARE(rig.w().lblShowData->text(), QStringLiteral("1235 @ -12,3"));
}

void tst_frmPpal::readoutFitsItsBox_data() {
    QTest::addColumn<double>("ms");
    QTest::addColumn<double>("mV");
    QTest::addColumn<bool>("ordinary"); // a reading of a range: it must fit as it is
    QTest::newRow("run start") << 0.0 << 0.0 << true;
    QTest::newRow("end of the longest run, -10 V") << 3276600.0 << -10000.0 << true;
    QTest::newRow("end of the longest run, +10 V") << 3276600.0 << 9999.9 << true;
    QTest::newRow("pointer far right, -20 V") << 3932100.0 << -20000.0 << true;
    QTest::newRow("1e6 V") << 3276600.0 << 1e9 << false;
    QTest::newRow("1e30 V") << 3276600.0 << 1e33 << false;
    QTest::newRow("-1e30 V") << 3276600.0 << -1e33 << false;
    QTest::newRow("largest float volts") << 3276600.0 << -3.4e41 << false;
}

// Shrunk, then cut at its end: the time is always readable, and the whole text in the tooltip.
// Whether a text needs either depends on the fonts installed: the test measures it.
void tst_frmPpal::readoutFitsItsBox() {
    QFETCH(double, ms);
    QFETCH(double, mV);
    QFETCH(bool, ordinary);
    const ScopedLocale pointLocale(PointLocale);
    Rig rig;
    rig.load();
    QLabel& label = *rig.w().lblShowData;
    emit rig.w().picGraf->plotMouseMoved(QPointF(ms, mV));
    const QString full = NumberFormat::readout(ms, mV);
    const qreal room = label.contentsRect().width();
    QVERIFY2(QFontMetricsF(label.font()).horizontalAdvance(label.text()) <= room,
             qPrintable(label.text()));
    // Inside the box's margins, with a pixel to spare at either end.
    const qreal inside = room - 2 * label.margin() - 2;
    const qreal fullWidth = QFontMetricsF(rig.w().font()).horizontalAdvance(full);
    if (ordinary)
        QVERIFY2(fullWidth <= inside,
                 qPrintable(QStringLiteral("%1 px of %2").arg(fullWidth).arg(inside)));
    if (fullWidth <= inside) {
        QCOMPARE(label.text(), full);
        QCOMPARE(label.font(), rig.w().font());
        QVERIFY(label.toolTip().isEmpty());
    } else {
        QVERIFY2(label.text().startsWith(NumberFormat::whole(ms) + " @ "),
                 qPrintable(label.text()));
        QVERIFY(label.font().pointSizeF() < rig.w().font().pointSizeF());
        QCOMPARE(label.toolTip(), full);
    }
    // Back to an ordinary value: the ordinary text, in the ordinary font.
    emit rig.w().picGraf->plotMouseMoved(QPointF(100.0, 1.5));
    QCOMPARE(label.text(), QStringLiteral("100 @ 1.5"));
    QCOMPARE(label.font(), rig.w().font());
}

void tst_frmPpal::hugeReadingFromTheBoardFitsTheReadout() {
    const ScopedLocale pointLocale(PointLocale);
    Rig rig;
    rig.load();
    rig.w().cmbFlt->setCurrentIndex(0);
    rig.driver.readings.push_back({0, 1e30f});
    rig.start();
    rig.tick();
    const QLabel& label = *rig.w().lblShowData;
    const float mV = 1e30f * 1000.0f;
    QCOMPARE(label.toolTip(), NumberFormat::readout(0.0, mV));
    QVERIFY2(label.text().startsWith(QStringLiteral("0 @ 99999999")), qPrintable(label.text()));
    QVERIFY(QFontMetricsF(label.font()).horizontalAdvance(label.text()) <=
            label.contentsRect().width());
}

void tst_frmPpal::copyPutsRunOnClipboard() {
    const ScopedLocale pointLocale(PointLocale);
    Rig rig;
    rig.load();
    rig.w().cmbFlt->setCurrentIndex(0);
    rig.readMillivolts({1.24f, 1.31f, -0.44f});
    rig.record(3);
    rig.w().cmdCopy_Click();
    const QString expected = QStringLiteral("+0\t1.2\r+100\t1.3\r+200\t-0.4\r");
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    QVERIFY(rig.w().DataSaved);
    rig.w().cmdCopy_Click();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);

    // Saved: a new run starts without a question.
    rig.start();
    QVERIFY(rig.prompts.questions.isEmpty());
    QVERIFY(rig.w().isRunning());
}

void tst_frmPpal::copyBeforeAnyRunDoesNothing() {
    Rig rig;
    rig.load();
    // What another program left on the clipboard, in more than one form.
    auto* theirs = new QMimeData;
    theirs->setText(QStringLiteral("kept"));
    theirs->setHtml(QStringLiteral("<b>kept</b>"));
    QGuiApplication::clipboard()->setMimeData(theirs);
    // Not saved, so that a Copy marking a run saved that it never exported shows.
    rig.w().DataSaved = false;
    rig.w().cmdCopy_Click();
    const QMimeData* now = QGuiApplication::clipboard()->mimeData();
    QVERIFY(now);
    QCOMPARE(now->text(), QStringLiteral("kept"));
    QCOMPARE(now->html(), QStringLiteral("<b>kept</b>"));
    QVERIFY(!rig.w().DataSaved);
}

void tst_frmPpal::exitAndCloseAsk_data() {
    QTest::addColumn<bool>("byCloseBox");
    QTest::addColumn<bool>("unsaved");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("closes");
    for (bool closeBox : {false, true}) {
        const char* how = closeBox ? "close box" : "Salir";
        QTest::addRow("%s, nothing unsaved", how) << closeBox << false << false << false << true;
        QTest::addRow("%s, unsaved, No", how) << closeBox << true << false << false << false;
        QTest::addRow("%s, unsaved, Yes", how) << closeBox << true << false << true << true;
    }
    // Salir is disabled during a run; the close box is not.
    QTest::newRow("close box, running, No") << true << true << true << false << false;
    QTest::newRow("close box, running, Yes") << true << true << true << true << true;
}

void tst_frmPpal::exitAndCloseAsk() {
    QFETCH(bool, byCloseBox);
    QFETCH(bool, unsaved);
    QFETCH(bool, running);
    QFETCH(bool, answer);
    QFETCH(bool, closes);
    Rig rig;
    rig.load();
    rig.w().show();
    if (unsaved) {
        rig.start();
        rig.ticks(3);
        if (!running)
            rig.stop();
    }
    rig.prompts.answers = {answer};
    if (byCloseBox)
        rig.w().close();
    else
        rig.w().cmdEnd->click();

    QCOMPARE(rig.prompts.questions.size(), unsaved ? 1 : 0);
    if (unsaved)
        QCOMPARE(rig.prompts.questions.at(0),
                 QStringLiteral("Existen datos sin salvar.\n¿Desea salir de todas formas?"));
    QCOMPARE(rig.w().isVisible(), !closes);
    // A closed window takes no more readings; one kept open goes on with its run.
    QCOMPARE(rig.w().isRunning(), running && !closes);
    if (!closes) {
        QCOMPARE(rig.w().SampleCount, 3.0f);
        QVERIFY(!rig.w().DataSaved);
    }
}

namespace {

// What the desktop does with a copied run once the program has gone.
enum class Desk { KeepsIt, KeepsItNoTool, DropsIt, DropsItNoTool, DropsItToolCannotStart };
// What the clipboard holds at the end.
enum class Held { CopiedRun, AnotherProgramsCopy, OtherTextOfOurs, NothingCopied };

} // namespace

Q_DECLARE_METATYPE(Desk)
Q_DECLARE_METATYPE(Held)

void tst_frmPpal::copiedRunOutlivesTheWindow_data() {
    QTest::addColumn<bool>("byCloseBox");
    QTest::addColumn<Desk>("desk");
    QTest::addColumn<Held>("held");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("handedOver");
    for (bool closeBox : {false, true}) {
        const char* how = closeBox ? "close box" : "Salir";
        // A clipboard manager takes it over (Qt hands it over), or the system keeps it.
        QTest::addRow("%s, kept by the desktop", how)
            << closeBox << Desk::KeepsIt << Held::CopiedRun << false << false << true << false;
        QTest::addRow("%s, kept by the desktop, no tool", how)
            << closeBox << Desk::KeepsItNoTool << Held::CopiedRun << false << false << true
            << false;
        // The tool is there and cannot start (no descriptors left, say): the same question as
        // where there is none, asked as the end comes.
        QTest::addRow("%s, dropped, the tool cannot start, No", how)
            << closeBox << Desk::DropsItToolCannotStart << Held::CopiedRun << false << true << false
            << true;
        QTest::addRow("%s, dropped, the tool cannot start, Yes", how)
            << closeBox << Desk::DropsItToolCannotStart << Held::CopiedRun << true << true << true
            << true;
        QTest::addRow("%s, dropped, tool takes it", how)
            << closeBox << Desk::DropsIt << Held::CopiedRun << false << false << true << true;
        QTest::addRow("%s, dropped, no tool, No", how)
            << closeBox << Desk::DropsItNoTool << Held::CopiedRun << false << true << false
            << false;
        QTest::addRow("%s, dropped, no tool, Yes", how)
            << closeBox << Desk::DropsItNoTool << Held::CopiedRun << true << true << true << false;
        // Nothing of ours to keep: the clipboard is another program's, holds a text of ours
        // that is not the run (a message box's, copied with Ctrl+C), or nothing was copied.
        for (const auto desk : {Desk::DropsIt, Desk::DropsItNoTool}) {
            const char* tool = desk == Desk::DropsIt ? "tool" : "no tool";
            QTest::addRow("%s, %s, another program copied since", how, tool)
                << closeBox << desk << Held::AnotherProgramsCopy << false << false << true << false;
            QTest::addRow("%s, %s, other text of ours", how, tool)
                << closeBox << desk << Held::OtherTextOfOurs << false << false << true << false;
            QTest::addRow("%s, %s, nothing copied", how, tool)
                << closeBox << desk << Held::NothingCopied << false << false << true << false;
        }
    }
}

void tst_frmPpal::copiedRunOutlivesTheWindow() {
    QFETCH(bool, byCloseBox);
    QFETCH(Desk, desk);
    QFETCH(Held, held);
    QFETCH(bool, answer);
    QFETCH(bool, asks);
    QFETCH(bool, closes);
    QFETCH(bool, handedOver);
    const ScopedLocale pointLocale(PointLocale);
    Rig rig;
    rig.load();
    rig.w().show();
    rig.w().cmbFlt->setCurrentIndex(0);
    rig.readMillivolts({1500.0f, -2.5f});
    rig.record(2);
    const QString run = QStringLiteral("+0\t1500.0\r+100\t-2.5\r");
    if (held != Held::NothingCopied)
        rig.w().cmdCopy->click();
    if (held == Held::AnotherProgramsCopy)
        rig.desktop.owns = false;
    if (held == Held::OtherTextOfOurs)
        QGuiApplication::clipboard()->setText(QStringLiteral("Existen datos sin salvar."));
    if (held == Held::NothingCopied)
        rig.w().DataSaved = true;
    rig.desktop.keeps = desk == Desk::KeepsIt || desk == Desk::KeepsItNoTool;
    if (desk == Desk::DropsItNoTool || desk == Desk::KeepsItNoTool)
        rig.desktop.command.clear();
    rig.desktop.starts = desk != Desk::DropsItToolCannotStart;

    rig.prompts.answers = {answer};
    if (byCloseBox)
        rig.w().close();
    else
        rig.w().cmdEnd->click();

    QCOMPARE(rig.prompts.questions,
             asks ? QStringList{QStringLiteral("Los datos copiados se perderán al cerrar el "
                                               "programa.\n¿Desea salir de todas formas?")}
                  : QStringList{});
    QCOMPARE(rig.w().isVisible(), !closes);
    QCOMPARE(rig.desktop.served.size(), handedOver ? 1 : 0);
    if (handedOver) {
        QCOMPARE(rig.desktop.served.at(0).command, rig.desktop.command);
        QCOMPARE(rig.desktop.served.at(0).text, run.toUtf8());
    }
    // Kept open, the run is still there to paste, and a second try asks again.
    if (!closes) {
        QCOMPARE(QGuiApplication::clipboard()->text(), run);
        rig.prompts.answers = {true};
        rig.w().cmdEnd->click();
        QVERIFY(!rig.w().isVisible());
        QCOMPARE(rig.prompts.questions.size(), 2);
    }
}

void tst_frmPpal::unsavedRunAndAnEarlierCopyAskInTurn_data() {
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<int>("asked");
    QTest::addColumn<bool>("closes");
    QTest::newRow("No to the unsaved run") << QList<bool>{false} << 1 << false;
    QTest::newRow("Yes, then No to the copy") << QList<bool>{true, false} << 2 << false;
    QTest::newRow("Yes to both") << QList<bool>{true, true} << 2 << true;
}

void tst_frmPpal::unsavedRunAndAnEarlierCopyAskInTurn() {
    QFETCH(QList<bool>, answers);
    QFETCH(int, asked);
    QFETCH(bool, closes);
    Rig rig;
    rig.load();
    rig.w().show();
    rig.desktop.keeps = false;
    rig.desktop.command.clear();
    rig.record(2);
    rig.w().cmdCopy->click();
    rig.record(3); // a second run, not copied

    rig.prompts.answers.assign(answers.begin(), answers.end());
    rig.w().cmdEnd->click();
    const QStringList questions{
        QStringLiteral("Existen datos sin salvar.\n¿Desea salir de todas formas?"),
        QStringLiteral("Los datos copiados se perderán al cerrar el programa.\n"
                       "¿Desea salir de todas formas?")};
    QCOMPARE(rig.prompts.questions, questions.mid(0, asked));
    QCOMPARE(rig.w().isVisible(), !closes);
}

void tst_frmPpal::enterPressesStart() {
    Rig rig;
    rig.load();
    rig.w().show();
    QTest::keyClick(&rig.w(), Qt::Key_Return);
    QVERIFY(rig.w().isRunning());
}

namespace {

// Where the keyboard focus is when a key is pressed.
enum class Focus { Start, Copiar, Salir, Ganancia, Filtro, ScrollBar };

QWidget* focusTarget(frmPpal& w, Focus focus) {
    switch (focus) {
    case Focus::Start:
        return w.cmdStartConvert;
    case Focus::Copiar:
        return w.cmdCopy;
    case Focus::Salir:
        return w.cmdEnd;
    case Focus::Ganancia:
        return w.cmbGain;
    case Focus::Filtro:
        return w.cmbFlt;
    case Focus::ScrollBar:
        return w.scrollEjeX;
    }
    return nullptr;
}

// What a key press did, after a stopped run of three samples.
enum class Outcome { Nothing, Starts, AsksToMeasure, Copies, Ends, AsksToLeave };

} // namespace

void tst_frmPpal::enterPressesTheFocusedButtonElseStart_data() {
    QTest::addColumn<Focus>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("unsaved");
    QTest::addColumn<Outcome>("outcome");

    struct Row {
        const char* name;
        Focus focus;
        Outcome saved;   // the run was copied
        Outcome unsaved; // the run was not copied; every question is answered No
    };
    const Row rows[] = {
        {"Start", Focus::Start, Outcome::Starts, Outcome::AsksToMeasure},
        {"Copiar", Focus::Copiar, Outcome::Copies, Outcome::Copies},
        {"Salir", Focus::Salir, Outcome::Ends, Outcome::AsksToLeave},
        {"Ganancia", Focus::Ganancia, Outcome::Starts, Outcome::AsksToMeasure},
        {"Filtro", Focus::Filtro, Outcome::Starts, Outcome::AsksToMeasure},
        {"scroll bar", Focus::ScrollBar, Outcome::Starts, Outcome::AsksToMeasure},
    };
    const std::pair<const char*, int> enterKeys[] = {{"Return", Qt::Key_Return},
                                                     {"keypad Enter", Qt::Key_Enter}};
    for (const Row& row : rows)
        for (const auto& [keyName, key] : enterKeys) {
            QTest::addRow("%s, %s, saved", row.name, keyName)
                << row.focus << key << false << row.saved;
            QTest::addRow("%s, %s, unsaved", row.name, keyName)
                << row.focus << key << true << row.unsaved;
        }

    // Space keeps its usual meaning: it presses a focused button and nothing else.
    for (const Row& row : rows) {
        if (row.focus == Focus::Ganancia || row.focus == Focus::Filtro)
            continue; // Space opens the list
        const bool button = row.focus != Focus::ScrollBar;
        QTest::addRow("%s, Space, saved", row.name)
            << row.focus << int(Qt::Key_Space) << false << (button ? row.saved : Outcome::Nothing);
        QTest::addRow("%s, Space, unsaved", row.name)
            << row.focus << int(Qt::Key_Space) << true << (button ? row.unsaved : Outcome::Nothing);
    }
}

void tst_frmPpal::enterPressesTheFocusedButtonElseStart() {
    QFETCH(Focus, focus);
    QFETCH(int, key);
    QFETCH(bool, unsaved);
    QFETCH(Outcome, outcome);

    Rig rig;
    rig.load();
    auto& w = rig.w();
    w.cmbFlt->setCurrentIndex(0);
    rig.readMillivolts({1.0f, 2.0f, 3.0f});
    rig.record(3);
    if (!unsaved)
        w.cmdCopy_Click();
    const QString untouched = QStringLiteral("not copied");
    QGuiApplication::clipboard()->setText(untouched);

    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QWidget* target = focusTarget(w, focus);
    target->setFocus();
    QCOMPARE(QApplication::focusWidget(), target);

    // The keypad's Enter arrives as Key_Enter with the keypad modifier.
    const Qt::KeyboardModifiers modifiers =
        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(target, Qt::Key(key), modifiers);

    QStringList questions;
    if (outcome == Outcome::AsksToMeasure)
        questions << QStringLiteral("Existen datos sin salvar.\n¿Desea medir de todas formas?");
    if (outcome == Outcome::AsksToLeave)
        questions << QStringLiteral("Existen datos sin salvar.\n¿Desea salir de todas formas?");
    QCOMPARE(rig.prompts.questions, questions);
    QCOMPARE(w.isRunning(), outcome == Outcome::Starts);
    QCOMPARE(w.isVisible(), outcome != Outcome::Ends);
    QCOMPARE(QGuiApplication::clipboard()->text() != untouched, outcome == Outcome::Copies);
    if (outcome != Outcome::Starts) {
        // The run is still there, and still unsaved unless it was just copied.
        QCOMPARE(w.SampleCount, 3.0f);
        QCOMPARE(w.DataSaved, !unsaved || outcome == Outcome::Copies);
    }
}

void tst_frmPpal::enterDoesNothingWhileStartIsDisabled() {
    FakeDriver board = FakeDriver::typicalBoard();
    board.config[7] = 0;
    Rig rig(board);
    rig.load();
    auto& w = rig.w();
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.cmbFlt->setFocus();
    QTest::keyClick(w.cmbFlt, Qt::Key_Return);
    QTest::keyClick(w.cmbFlt, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(!w.isRunning());
    QVERIFY(w.isVisible());
    QVERIFY(rig.prompts.questions.isEmpty());
}

QTEST_MAIN(tst_frmPpal)
#include "tst_frmPpal.moc"

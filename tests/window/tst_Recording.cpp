// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "FakeDriver.h"

#include "window/Recording.h"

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

// Breaks the driver's promise: the reading it was told to drop is answered all the same, later,
// as a library that ran a loop of its own meanwhile might.
class DriverThatAnswersDroppedReadings : public FakeDriver {
public:
    void dropVIn() override { ++dropped; }
};

// What the run signalled.
struct Stored {
    int column;
    float ms, mV, smoothed;
};
struct Stop {
    QString words;
    UserPrompts::Icon icon;
    QString detail;
};

// The run over a scripted board and a clock the test moves by hand, set up as start-up leaves
// it: 100 ms, filter 64, channel 0.
struct Rig {
    std::unique_ptr<FakeDriver> board;
    FakeDriver& driver;
    int64_t now = 0;
    Recording run{driver, [this] { return now; }};
    QList<Stored> stored;
    QList<Stop> stopsBecause;
    int stops = 0;

    explicit Rig(std::unique_ptr<FakeDriver> fake = std::make_unique<FakeDriver>())
        : board(std::move(fake)), driver(*board) {
        run.SampleInterval = 100;
        run.FilterWindow = 64;
        // As the window hands them over.
        driver.listen([this](const DriverApi::Told& told) { run.readingAnswered(told); });
        QObject::connect(&run, &Recording::sampleStored,
                         [this](int column, float ms, float mV, float smoothed) {
                             stored.push_back({column, ms, mV, smoothed});
                         });
        QObject::connect(&run, &Recording::stopped, [this] { ++stops; });
        QObject::connect(
            &run, &Recording::stoppedBecause,
            [this](const QString& words, UserPrompts::Icon icon, const QString& detail) {
                stopsBecause.push_back({words, icon, detail});
            });
    }
    QStringList stopWords() const {
        QStringList words;
        for (const Stop& s : stopsBecause)
            words << s.words;
        return words;
    }

    // One timer tick on time, and the catch-up steps it queued; the clock stands still.
    void tick() {
        now += IntervalNs;
        run.tmrConvert_Timer();
        settle();
    }
    void settle() {
        while (run.tmrCatchUp->isActive())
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
    void start() { run.start(0); }
    void stop() { run.stop(); }
    void record(int n) {
        start();
        ticks(n);
        stop();
    }
    // A row of the samples taken.
    QList<float> row(SampleTable::Row r) const {
        QList<float> values;
        for (int i = 0; i < int(run.SampleCount); ++i)
            values << run.Samples.at(r, i);
        return values;
    }
};

// The event loop over a board whose readings take time: the timer ticks on the test's clock
// at every interval, a tick that is overdue comes at once, and the catch-up steps queued by a
// tick run before the next one. Ends when the run stops or the clock reaches `untilNs`.
void runEventLoop(Rig& rig, int64_t startNs, int64_t untilNs) {
    int64_t nextTick = startNs + IntervalNs;
    while (rig.run.isRunning() && rig.now < untilNs) {
        if (rig.run.tmrCatchUp->isActive()) {
            QCoreApplication::processEvents();
            continue;
        }
        rig.now = std::max(rig.now, nextTick);
        while (nextTick <= rig.now)
            nextTick += IntervalNs;
        rig.run.tmrConvert_Timer();
    }
}

} // namespace

class tst_Recording : public QObject {
    Q_OBJECT
private slots:
    void constantInputFillsEveryRow();
    void averageCoversFilterWindowPlusOne_data();
    void averageCoversFilterWindowPlusOne();
    void filterChangeAppliesFromNextTick();
    void startReplacesTheTableAndReadsWithItsRange();
    void lateTicksAreMadeUpInTheirOwnColumns();
    void stopBetweenCatchUpStepsTakesNoPendingSlot();
    void stallBeyondTheBoundStopsTheRunAndKeepsItsSamples_data();
    void stallBeyondTheBoundStopsTheRunAndKeepsItsSamples();
    void slowBoardNeverStampsALateReading_data();
    void slowBoardNeverStampsALateReading();
    void jitterNeitherSkipsNorDoubles();
    void readingAnsweredLaterIsTakenForItsSlot();
    void answerAfterStopNeverReachesARun_data();
    void answerAfterStopNeverReachesARun();
    void libraryThatStopsWorkingStopsTheRunKeepingItsSamples();
    void answerLaterThanTheBoundStopsTheRunKeepingItsSamples_data();
    void answerLaterThanTheBoundStopsTheRunKeepingItsSamples();
    void runStopsAtSampleLimit();
    void readingTheTableCannotHoldStopsTheRun_data();
    void readingTheTableCannotHoldStopsTheRun();
};

void tst_Recording::constantInputFillsEveryRow() {
    Rig rig;
    rig.run.FilterWindow = 16;
    rig.driver.steady = {0, 1.5f};
    rig.record(40);
    const auto& s = rig.run.Samples;
    QCOMPARE(rig.run.SampleCount, 40.0f);
    QCOMPARE(s.columnCount(), 41);
    for (int i = 0; i < 40; ++i) {
        QCOMPARE(s.at(SampleTable::Reading, i), 1500.0f);
        QCOMPARE(s.at(SampleTable::Time, i), float(100 * i));
        QCOMPARE(s.at(SampleTable::Smoothed, i), 1500.0f);
    }
    for (int row = 0; row < SampleTable::RowCount; ++row)
        QCOMPARE(s.at(row, 40), 0.0f);
    // Each sample is signalled as it is stored, for the window to show.
    QCOMPARE(rig.stored.size(), 40);
    const Stored& last = rig.stored.last();
    QCOMPARE(last.column, 39);
    QCOMPARE(last.ms, 3900.0f);
    QCOMPARE(last.mV, 1500.0f);
    QCOMPARE(last.smoothed, 1500.0f);
    QCOMPARE(rig.stops, 1);
    QVERIFY(rig.stopsBecause.isEmpty());
}

void tst_Recording::averageCoversFilterWindowPlusOne_data() {
    QTest::addColumn<int>("filterWindow");
    QTest::addColumn<QList<float>>("readings");
    QTest::addColumn<QList<float>>("smoothed");
    QTest::newRow("window 0: each reading itself")
        << 0 << QList<float>{1, 2, 3} << QList<float>{1, 2, 3};
    // Readings 1..20 mV with a window of 16: the first 16 samples show the reading itself,
    // then each value is the mean of the newest 17 readings.
    QList<float> ramp, expected;
    for (int i = 1; i <= 20; ++i) {
        ramp << float(i);
        expected << (i <= 16 ? float(i) : float((i - 16 + i) / 2.0));
    }
    QTest::newRow("window 16 over a ramp") << 16 << ramp << expected;
}

void tst_Recording::averageCoversFilterWindowPlusOne() {
    QFETCH(int, filterWindow);
    QFETCH(QList<float>, readings);
    QFETCH(QList<float>, smoothed);
    Rig rig;
    rig.run.FilterWindow = int16_t(filterWindow);
    for (float mV : readings)
        rig.driver.readings.push_back({0, mV / 1000.0f});
    rig.record(int(readings.size()));
    QCOMPARE(rig.row(SampleTable::Smoothed), smoothed);
}

void tst_Recording::filterChangeAppliesFromNextTick() {
    Rig rig;
    rig.run.FilterWindow = 0;
    // Sixteen zeros, then 170 mV: with sixteen earlier readings a window of 16 averages them in.
    for (int i = 0; i < 16; ++i)
        rig.readMillivolts({0});
    rig.readMillivolts({170, 170, 170});
    rig.start();
    rig.ticks(17);
    QCOMPARE(rig.run.Samples.at(SampleTable::Smoothed, 16), 170.0f);
    rig.run.FilterWindow = 16; // during the run
    rig.tick();
    QCOMPARE(rig.run.Samples.at(SampleTable::Smoothed, 17), 20.0f); // (170 + 170) / 17
    rig.run.FilterWindow = 0;                                       // and back
    rig.tick();
    QCOMPARE(rig.run.Samples.at(SampleTable::Smoothed, 18), 170.0f);
    // Samples already taken keep the value of their own tick.
    QCOMPARE(rig.run.Samples.at(SampleTable::Smoothed, 16), 170.0f);
    QCOMPARE(rig.run.Samples.at(SampleTable::Smoothed, 17), 20.0f);
}

void tst_Recording::startReplacesTheTableAndReadsWithItsRange() {
    Rig rig;
    rig.readMillivolts({100, 200});
    rig.record(2);
    QCOMPARE(rig.run.SampleCount, 2.0f);
    rig.run.start(16);
    QVERIFY(rig.run.isRunning());
    QCOMPARE(rig.run.tmrConvert->interval(), 100);
    QCOMPARE(rig.run.tmrConvert->timerType(), Qt::PreciseTimer);
    QCOMPARE(rig.run.SampleCount, 0.0f);
    QCOMPARE(rig.run.Samples.columnCount(), 2);
    QCOMPARE(rig.run.Samples.at(SampleTable::Reading, 1), 0.0f);
    rig.tick();
    QCOMPARE(rig.run.RangeCode, 16);
    QCOMPARE(rig.driver.callsOf("dqVIn").back().args, (std::vector<double>{0, 0, 16, 0, 0}));
}

void tst_Recording::lateTicksAreMadeUpInTheirOwnColumns() {
    Rig rig;
    rig.run.FilterWindow = 0;
    for (int i = 0; i < 15; ++i)
        rig.driver.readings.push_back({0, float(i) / 1000.0f});
    rig.start();
    rig.ticks(2);
    // The event loop stalls for a second: the timer events in between never come.
    rig.now += 10 * IntervalNs;
    rig.run.tmrConvert_Timer();
    // One reading per turn of the event loop, so that input is handled between them.
    QCOMPARE(rig.run.SampleCount, 3.0f);
    QVERIFY(rig.run.tmrCatchUp->isActive());
    rig.settle();
    QCOMPARE(rig.run.SampleCount, 12.0f);
    for (int i = 0; i < 12; ++i) {
        QCOMPARE(rig.run.Samples.at(SampleTable::Time, i), float(100 * i));
        QCOMPARE(rig.run.Samples.at(SampleTable::Reading, i), float(i));
    }
    QVERIFY(rig.run.isRunning());
    QVERIFY(rig.stopsBecause.isEmpty());
    rig.tick();
    QCOMPARE(rig.run.SampleCount, 13.0f);
}

void tst_Recording::stopBetweenCatchUpStepsTakesNoPendingSlot() {
    Rig rig;
    rig.start();
    rig.ticks(2);
    rig.now += 9 * IntervalNs;
    rig.run.tmrConvert_Timer();
    QCOMPARE(rig.run.SampleCount, 3.0f);
    // The user's Stop, handled before the next catch-up step.
    rig.stop();
    QVERIFY(!rig.run.tmrCatchUp->isActive());
    QCoreApplication::processEvents();
    // A timer event queued before the Stop finds nothing to do.
    rig.run.tmrConvert_Timer();
    QCOMPARE(rig.run.SampleCount, 3.0f);
    QCOMPARE(rig.driver.count("dqVIn"), 3);
    QVERIFY(rig.stopsBecause.isEmpty());
}

void tst_Recording::stallBeyondTheBoundStopsTheRunAndKeepsItsSamples_data() {
    QTest::addColumn<int64_t>("gapMs");
    QTest::newRow("1.2 s stall") << int64_t(1200);
    // The run's clock counts a suspend: it jumps by its length once the machine wakes up.
    QTest::newRow("30 min suspend") << int64_t(30 * 60'000);
}

void tst_Recording::stallBeyondTheBoundStopsTheRunAndKeepsItsSamples() {
    QFETCH(int64_t, gapMs);
    Rig rig;
    rig.run.FilterWindow = 0;
    rig.readMillivolts({1, 2, 3, 4, 5});
    rig.start();
    rig.ticks(5);
    // Longer than the catch-up bound: the slots in between cannot be read truthfully any more.
    rig.now += gapMs * MsNs;
    rig.run.tmrConvert_Timer();
    rig.settle();
    QVERIFY(!rig.run.isRunning());
    QCOMPARE(rig.run.SampleCount, 5.0f);
    QCOMPARE(rig.driver.count("dqVIn"), 5);
    QCOMPARE(rig.stopWords(), QStringList{BehindMessage});
    QCOMPARE(rig.stopsBecause.at(0).icon, UserPrompts::Icon::Warning);
    QCOMPARE(rig.stops, 1);
    QCOMPARE(rig.row(SampleTable::Time), (QList<float>{0, 100, 200, 300, 400}));
    QCOMPARE(rig.row(SampleTable::Smoothed), (QList<float>{1, 2, 3, 4, 5}));
}

void tst_Recording::slowBoardNeverStampsALateReading_data() {
    QTest::addColumn<int>("readMs");   // how long every reading takes
    QTest::addColumn<int>("hangAt");   // the reading that hangs, or -1
    QTest::addColumn<int>("hangMs");   // for how long
    QTest::addColumn<int>("expected"); // samples when the run stops; 0: it keeps pace
    QTest::newRow("90 ms keeps pace") << 90 << -1 << 0 << 0;
    QTest::newRow("one reading hangs 0.9 s") << 0 << 10 << 900 << 0;
    // Each reading starts 20, 100, 400 ms later than the one before, until the next slot is
    // more than the bound late.
    QTest::newRow("120 ms") << 120 << -1 << 0 << 51;
    QTest::newRow("200 ms") << 200 << -1 << 0 << 11;
    QTest::newRow("500 ms") << 500 << -1 << 0 << 3;
    QTest::newRow("one reading hangs 5 s") << 0 << 10 << 5000 << 11;
}

// Every kept sample's time stamp is within the catch-up bound of the moment its reading
// began; a board that cannot keep up stops the run with a message and keeps its samples.
void tst_Recording::slowBoardNeverStampsALateReading() {
    QFETCH(int, readMs);
    QFETCH(int, hangAt);
    QFETCH(int, hangMs);
    QFETCH(int, expected);
    Rig rig;
    std::vector<int64_t> began;
    const int64_t start = rig.now;
    rig.driver.duringVIn = [&](int reading) {
        began.push_back(rig.now);
        rig.now += (reading == hangAt ? hangMs : readMs) * MsNs;
        // A catch-up that runs away never returns to the event loop: the user's Stop ends it
        // here, so that the test fails rather than hangs.
        if (rig.now > start + 60'000 * MsNs && rig.run.isRunning())
            rig.stop();
    };
    rig.start();
    runEventLoop(rig, start, start + 20'000 * MsNs);

    const int samples = int(rig.run.SampleCount);
    QCOMPARE(size_t(samples), began.size());
    for (int n = 0; n < samples; ++n) {
        // Slot n's moment: the first reading is due one interval after Start.
        const int64_t stampedAt =
            start + IntervalNs + int64_t(rig.run.Samples.at(SampleTable::Time, n)) * MsNs;
        const int64_t late = began[size_t(n)] - stampedAt;
        QVERIFY2(
            late >= -IntervalNs / 2 && late <= RunClock::CatchUpBoundNs,
            qPrintable(
                QStringLiteral("sample %1 read %2 ms after its slot").arg(n).arg(late / MsNs)));
    }
    if (expected == 0) {
        QVERIFY(rig.run.isRunning());
        QVERIFY(rig.stopsBecause.isEmpty());
        QVERIFY2(std::abs(samples - 200) <= 1, qPrintable(QString::number(samples)));
    } else {
        QVERIFY(!rig.run.isRunning());
        QCOMPARE(samples, expected);
        QCOMPARE(rig.stopWords(), QStringList{BehindMessage});
    }
}

void tst_Recording::jitterNeitherSkipsNorDoubles() {
    Rig rig;
    rig.start();
    const int64_t start = rig.now;
    const int64_t jitterMs[] = {3, -20, 45, -45, 0, 30, -10, 44};
    for (int k = 0; k < 8; ++k) {
        rig.now = start + (k + 1) * IntervalNs + jitterMs[k] * 1'000'000;
        rig.run.tmrConvert_Timer();
        QCOMPARE(rig.run.SampleCount, float(k + 1));
    }
}

void tst_Recording::readingAnsweredLaterIsTakenForItsSlot() {
    Rig rig;
    rig.run.FilterWindow = 0;
    rig.driver.answerLater = true;
    rig.start();
    rig.tick();
    // The run goes on while the board host has not answered: the slots that come due wait.
    rig.ticks(3);
    QVERIFY(rig.run.isRunning());
    QCOMPARE(rig.driver.count("askVIn"), 1);
    QVERIFY(rig.run.tmrAnswerDue->isActive());
    QVERIFY(rig.run.tmrAnswerDue->remainingTime() <= 1000);
    rig.driver.answerHeld(0, 0.25f);
    QCOMPARE(rig.run.SampleCount, 1.0f);
    QCOMPARE(rig.run.Samples.at(SampleTable::Time, 0), 0.0f);
    QCOMPARE(rig.run.Samples.at(SampleTable::Reading, 0), 250.0f);
    QVERIFY(!rig.run.tmrAnswerDue->isActive());
    // The slots due meanwhile follow, one at a time, each in its own column.
    rig.settle();
    QCOMPARE(rig.driver.count("askVIn"), 2);
    rig.driver.answerHeld(0, 0.5f);
    QCOMPARE(rig.run.Samples.at(SampleTable::Time, 1), 100.0f);
    QCOMPARE(rig.run.Samples.at(SampleTable::Reading, 1), 500.0f);
}

void tst_Recording::answerAfterStopNeverReachesARun_data() {
    QTest::addColumn<bool>("startAgain");
    QTest::newRow("after Stop") << false;
    QTest::newRow("after Stop and a new Start") << true;
}

void tst_Recording::answerAfterStopNeverReachesARun() {
    QFETCH(bool, startAgain);
    Rig rig(std::make_unique<DriverThatAnswersDroppedReadings>());
    rig.run.FilterWindow = 0;
    rig.driver.answerLater = true;
    rig.start();
    rig.tick();
    rig.driver.answerHeld(0, 0.1f);
    rig.tick();
    // The library is inside the second reading when Stop is pressed: Stop answers at once.
    rig.stop();
    QVERIFY(!rig.run.isRunning());
    QCOMPARE(rig.stops, 1);
    QCOMPARE(rig.driver.dropped, 1);
    QVERIFY(!rig.run.tmrAnswerDue->isActive());
    if (startAgain) {
        rig.start();
        rig.tick();
    }
    // The dropped reading's answer, which this driver gives all the same.
    rig.driver.answerHeld(0, 0.999f);
    rig.settle();
    QCOMPARE(rig.run.SampleCount, startAgain ? 0.0f : 1.0f);
    if (startAgain) {
        rig.driver.answerHeld(0, 0.3f);
        QCOMPARE(rig.run.SampleCount, 1.0f);
        QCOMPARE(rig.run.Samples.at(SampleTable::Reading, 0), 300.0f);
    }
    QVERIFY(rig.stopsBecause.isEmpty());
}

void tst_Recording::libraryThatStopsWorkingStopsTheRunKeepingItsSamples() {
    Rig rig;
    rig.run.FilterWindow = 0;
    rig.driver.answerLater = true;
    rig.start();
    for (const float volts : {0.1f, 0.2f, 0.3f}) {
        rig.tick();
        rig.driver.answerHeld(0, volts);
    }
    rig.tick();
    const QString lost =
        QStringLiteral("La biblioteca del conversor dejó de funcionar (la señal SIGSEGV).");
    rig.driver.failHeld(lost);
    rig.settle();
    QVERIFY(!rig.run.isRunning());
    QCOMPARE(rig.stopWords(),
             QStringList{lost + " La medición se detuvo; las muestras tomadas se conservan."});
    QCOMPARE(rig.run.SampleCount, 3.0f);
    QCOMPARE(rig.row(SampleTable::Smoothed), (QList<float>{100, 200, 300}));
    // The next Start reads again.
    rig.start();
    rig.tick();
    QCOMPARE(rig.driver.held.size(), std::size_t(1));
}

void tst_Recording::answerLaterThanTheBoundStopsTheRunKeepingItsSamples_data() {
    QTest::addColumn<int>("askedLateMs"); // how late the withheld reading is asked
    QTest::addColumn<int>("dueInMs");     // when the wait for its answer ends
    QTest::addColumn<QString>("words");
    QTest::newRow("asked on schedule: the library did not answer")
        << 0 << 1000
        << QStringLiteral(
               "La biblioteca del conversor no respondió a la lectura en 1 s. La medición "
               "se detuvo; las muestras tomadas se conservan.");
    QTest::newRow("asked 0.8 s late, behind a slow reading: the board is too slow")
        << 800 << 200 << BehindMessage;
}

void tst_Recording::answerLaterThanTheBoundStopsTheRunKeepingItsSamples() {
    QFETCH(int, askedLateMs);
    QFETCH(int, dueInMs);
    QFETCH(QString, words);
    Rig rig(std::make_unique<DriverThatAnswersDroppedReadings>());
    rig.driver.answerLater = true;
    rig.start();
    rig.tick();
    if (askedLateMs == 0) {
        rig.driver.answerHeld(0, 0.1f);
        rig.tick();
    } else {
        // The first reading answers so late that the second is asked that late at once.
        rig.now += (100 + askedLateMs) * MsNs;
        rig.driver.answerHeld(0, 0.1f);
        rig.settle();
    }
    // Blocked: the timer that waits for the answer ends the wait at the slot's catch-up bound.
    QVERIFY(rig.run.tmrAnswerDue->isActive());
    QVERIFY2(std::abs(rig.run.tmrAnswerDue->interval() - dueInMs) <= 1,
             qPrintable(QString::number(rig.run.tmrAnswerDue->interval())));
    rig.now += (dueInMs + 10) * MsNs;
    rig.run.answerOverdue();
    rig.settle();
    QVERIFY(!rig.run.isRunning());
    QCOMPARE(rig.stopWords(), QStringList{words});
    QCOMPARE(rig.driver.dropped, 1);
    rig.driver.answerHeld(0, 0.999f);
    QCOMPARE(rig.run.SampleCount, 1.0f);
}

void tst_Recording::runStopsAtSampleLimit() {
    Rig rig;
    rig.driver.steady = {0, 0.25f};
    rig.start();
    // The longest run on time, then the tick that would take one sample more.
    rig.ticks(32768);
    QVERIFY(!rig.run.isRunning());
    QCOMPARE(rig.run.SampleCount, 32767.0f);
    QCOMPARE(rig.run.Samples.lastColumn(), 32767);
    QCOMPARE(rig.run.Samples.at(SampleTable::Time, 32766), 3276600.0f);
    QCOMPARE(rig.run.Samples.at(SampleTable::Smoothed, 32766), 250.0f);
    QCOMPARE(rig.driver.count("dqVIn"), 32767);
    QCOMPARE(rig.stopWords(),
             QStringList{"Se alcanzó el máximo de 32767 muestras. La medición se detuvo."});
    QCOMPARE(rig.stopsBecause.at(0).icon, UserPrompts::Icon::Information);
}

void tst_Recording::readingTheTableCannotHoldStopsTheRun_data() {
    QTest::addColumn<float>("volts");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("detail");
    const float inf = std::numeric_limits<float>::infinity();
    const float largest = std::numeric_limits<float>::max();
    const QString readFailure = "Error de lectura del conversor (código 0). La medición se detuvo.";
    const auto notANumber = [](const char* shown) {
        return "El conversor entregó una lectura que no es un número: " + QString(shown) + " mV.";
    };
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << readFailure
                         << notANumber("nan");
    QTest::newRow("negative NaN") << -std::numeric_limits<float>::quiet_NaN() << readFailure
                                  << notANumber("nan");
    QTest::newRow("+Inf") << inf << readFailure << notANumber("inf");
    QTest::newRow("-Inf") << -inf << readFailure << notANumber("-inf");
    // Finite in volts, beyond a single float in millivolts: a number, read without a fault, so
    // no status code is told.
    const auto tooLarge = [](const char* shown) {
        return "El conversor entregó una lectura demasiado grande para la tabla: " +
               QString(shown) + " mV. La medición se detuvo.";
    };
    QTest::newRow("largest float") << largest << tooLarge("3.40282e+41") << QString();
    QTest::newRow("lowest float") << -largest << tooLarge("-3.40282e+41") << QString();
    QTest::newRow("1e36 V") << 1e36f << tooLarge("1e+39") << QString();
}

// Such a reading is not stored: it would spoil every average over it, and reach the clipboard
// as text no spreadsheet takes for a number.
void tst_Recording::readingTheTableCannotHoldStopsTheRun() {
    QFETCH(float, volts);
    QFETCH(QString, message);
    QFETCH(QString, detail);
    Rig rig;
    rig.readMillivolts({1, 2, 3});
    rig.driver.readings.push_back({0, volts});
    rig.start();
    rig.ticks(6);
    QVERIFY(!rig.run.isRunning());
    QCOMPARE(rig.run.SampleCount, 3.0f);
    QCOMPARE(rig.run.Samples.columnCount(), 4);
    QCOMPARE(rig.run.Samples.at(SampleTable::Reading, 3), 0.0f);
    QCOMPARE(rig.driver.count("dqVIn"), 4);
    QCOMPARE(rig.stopWords(), QStringList{message});
    QCOMPARE(rig.stopsBecause.at(0).detail, detail);
    QCOMPARE(rig.row(SampleTable::Smoothed), (QList<float>{1, 2, 3}));
}

QTEST_GUILESS_MAIN(tst_Recording)
#include "tst_Recording.moc"

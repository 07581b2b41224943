// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/RunClock.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <memory>

#if defined(__linux__)
#include <time.h>
#endif

class tst_RunClock : public QObject {
    Q_OBJECT

private slots:
    void dueCount_data();
    void dueCount();
    void ticksTakeEachSlotOnce_data();
    void ticksTakeEachSlotOnce();
    void notStartedIsZero();
    void restartBeginsANewSchedule();
    void suspendMakesTheNextSlotTooLate();
    void systemNowCountsASuspend();
};

namespace {

constexpr int64_t Ms = 1'000'000;

// A clock the test moves by hand; its origin is far from zero, as a real monotonic clock's is.
struct FakeClock {
    std::shared_ptr<int64_t> ns = std::make_shared<int64_t>(0);
    RunClock::Now now() const {
        return [t = ns] { return *t; };
    }
    void setMs(int64_t msSinceStart) { *ns = 7'000'000 * Ms + msSinceStart * Ms; }
};

RunClock startedAtZero(FakeClock& clock) {
    RunClock run(clock.now());
    clock.setMs(0);
    run.start(100);
    return run;
}

} // namespace

void tst_RunClock::dueCount_data() {
    QTest::addColumn<int64_t>("msAfterStart");
    QTest::addColumn<int64_t>("due");
    QTest::newRow("at start") << int64_t(0) << int64_t(0);
    QTest::newRow("before the first slot") << int64_t(49) << int64_t(0);
    QTest::newRow("first tick 40 ms early") << int64_t(60) << int64_t(1);
    QTest::newRow("first tick on time") << int64_t(100) << int64_t(1);
    QTest::newRow("first tick 40 ms late") << int64_t(140) << int64_t(1);
    QTest::newRow("second tick 40 ms early") << int64_t(160) << int64_t(2);
    QTest::newRow("tenth tick on time") << int64_t(1000) << int64_t(10);
    QTest::newRow("an hour in") << int64_t(3'600'000) << int64_t(36'000);
}

void tst_RunClock::dueCount() {
    QFETCH(int64_t, msAfterStart);
    QFETCH(int64_t, due);
    FakeClock clock;
    RunClock run = startedAtZero(clock);
    clock.setMs(msAfterStart);
    QCOMPARE(run.dueCount(), due);
}

void tst_RunClock::ticksTakeEachSlotOnce_data() {
    // Tick times (ms after Start) and how many readings each tick takes when it catches up to
    // the clock.
    QTest::addColumn<QList<int>>("tickMs");
    QTest::addColumn<QList<int>>("taken");
    QTest::newRow("exact schedule") << QList<int>{100, 200, 300, 400} << QList<int>{1, 1, 1, 1};
    QTest::newRow("late then early")
        << QList<int>{140, 160, 340, 360, 540} << QList<int>{1, 1, 1, 1, 1};
    QTest::newRow("early then late") << QList<int>{60, 240, 260, 440} << QList<int>{1, 1, 1, 1};
    QTest::newRow("1 s stall") << QList<int>{100, 200, 1200, 1300} << QList<int>{1, 1, 10, 1};
    QTest::newRow("stall with late wake-up") << QList<int>{100, 1139, 1200} << QList<int>{1, 10, 1};
    QTest::newRow("dropped tick") << QList<int>{100, 300, 400} << QList<int>{1, 2, 1};
    QTest::newRow("tick before the first slot") << QList<int>{30, 100} << QList<int>{0, 1};
}

void tst_RunClock::ticksTakeEachSlotOnce() {
    QFETCH(QList<int>, tickMs);
    QFETCH(QList<int>, taken);
    FakeClock clock;
    RunClock run = startedAtZero(clock);
    int64_t total = 0;
    QList<int> got;
    for (int t : tickMs) {
        clock.setMs(t);
        const int64_t due = run.dueCount();
        got << int(due - total);
        total = std::max(total, due);
    }
    QCOMPARE(got, taken);
}

void tst_RunClock::notStartedIsZero() {
    FakeClock clock;
    RunClock run(clock.now());
    clock.setMs(10'000);
    QCOMPARE(run.dueCount(), int64_t(0));
}

void tst_RunClock::restartBeginsANewSchedule() {
    FakeClock clock;
    RunClock run = startedAtZero(clock);
    clock.setMs(5'000);
    QCOMPARE(run.dueCount(), int64_t(50));
    run.start(100);
    QCOMPARE(run.dueCount(), int64_t(0));
    clock.setMs(5'100);
    QCOMPARE(run.dueCount(), int64_t(1));
}

void tst_RunClock::suspendMakesTheNextSlotTooLate() {
    // A clock that counts a suspend jumps by its length when the machine wakes up: the slot
    // after the last reading is then beyond the catch-up bound, and the run stops rather than
    // stamp later readings with times they were not taken at.
    FakeClock clock;
    RunClock run = startedAtZero(clock);
    clock.setMs(500);
    QCOMPARE(run.dueCount(), int64_t(5));
    QVERIFY(!run.isBeyondCatchUp(5));
    clock.setMs(500 + 30 * 60'000);
    QCOMPARE(run.dueCount(), int64_t(18'005));
    QVERIFY(run.isBeyondCatchUp(5));
}

void tst_RunClock::systemNowCountsASuspend() {
    // Nanoseconds of CLOCK_BOOTTIME, which goes on while the machine sleeps and which a change
    // of the wall clock never moves: each value lies between two readings of it taken around.
#if defined(__linux__)
    const auto clockNs = [](clockid_t id) {
        timespec t{};
        clock_gettime(id, &t);
        return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    const auto bootNs = [&] { return clockNs(CLOCK_BOOTTIME); };
    // On a machine that has never slept the two clocks agree, and a clock that stands still
    // during a suspend would pass for the right one. So the check runs again in a time namespace
    // whose boot-time clock is a day ahead of its monotonic one, as after a day's suspend.
    constexpr int64_t DaySuspended = 86'400;
    const bool suspended = qEnvironmentVariableIsSet("LP_RUNCLOCK_AFTER_A_SUSPEND");
    if (std::abs(bootNs() - clockNs(CLOCK_MONOTONIC)) < 10'000 * Ms) {
        QVERIFY2(!suspended, "the time namespace did not move the boot-time clock");
        const QStringList unshare = {"--user", "--map-root-user", "--time", "--boottime",
                                     QString::number(DaySuspended)};
        QProcess probe;
        probe.start("unshare", unshare + QStringList{"true"});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            QSKIP("this machine has never slept, and time namespaces are not available");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LP_RUNCLOCK_AFTER_A_SUSPEND", "1");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start("unshare", unshare + QStringList{QFile::symLinkTarget("/proc/self/exe"),
                                                     "systemNowCountsASuspend"});
        QVERIFY(child.waitForFinished(60000));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAll().constData());
    }
#else
    using namespace std::chrono;
    const auto bootNs = [] {
        return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    };
#endif
    int64_t previous = RunClock::systemNow();
    for (int i = 0; i < 1000; ++i) {
        const int64_t before = bootNs();
        const int64_t now = RunClock::systemNow();
        const int64_t after = bootNs();
        QVERIFY2(
            before <= now && now <= after,
            qPrintable(QStringLiteral("%1 not within %2 .. %3").arg(now).arg(before).arg(after)));
        QVERIFY(now >= previous);
        previous = now;
    }
}

QTEST_APPLESS_MAIN(tst_RunClock)
#include "tst_RunClock.moc"

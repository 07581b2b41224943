// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// The board host as the window's driver: every call through it, what it inherits, and what
// the window learns when the library in it crashes, hangs, reports from odd places or writes
// onto the channel.
#include "tests/support/EveryEntryPoint.h"
#include "tests/support/ToldByDriver.h"

#include "board/DriverThroughHost.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

const std::filesystem::path BinDir = qgetenv("LP_BIN_DIR").toStdString();
const std::filesystem::path Misbehaving = LP_MISBEHAVING_DIR;

// The settings a test gives the library, gone again with it.
class Settings {
public:
    Settings(std::initializer_list<std::pair<const char*, QByteArray>> values) {
        for (const auto& [name, value] : values) {
            names_ << name;
            qputenv(name, value);
        }
    }
    ~Settings() {
        for (const QByteArray& name : names_)
            qunsetenv(name.constData());
    }

private:
    QList<QByteArray> names_;
};

std::unique_ptr<DriverThroughHost> started(const std::filesystem::path& dir) {
    QString error;
    int status = -1;
    auto driver = DriverThroughHost::start(dir, error, status);
    if (!driver)
        qWarning() << "the host did not start:" << error;
    return driver;
}

// Ended: gone, or a zombie the event loop has yet to collect.
bool isGone(std::int64_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype name = line.lastIndexOf(')');
    return name < 0 || line.mid(name + 2, 1) == "Z";
}

// Whether any process of the group still runs (a zombie has ended).
bool groupRuns(std::int64_t group) {
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (entry.toLongLong() <= 0 || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // state, ppid, pgrp
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z")
            return true;
    }
    return false;
}

// This process's open descriptors.
int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size());
}

} // namespace

class tst_DriverThroughHost : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void forwardsEveryEntryPointThroughTheHost();
    void everyArgumentReachesTheLibraryInItsPlace();
    void theHostInheritsOnlyItsChannel();
    void aProgramTheLibraryStartsHoldsNoChannel();
    void theHostRefusesAChannelThatIsNoSocket();
    void aReportAsTheHandlerIsSetArrives();
    void aFreshHostIsGivenTheStartUpCallsBeforeItReads();
    void aCrashInAReadingIsToldAndAFreshHostReadsNext_data();
    void aCrashInAReadingIsToldAndAFreshHostReadsNext();
    void aHostEndedBetweenReadingsIsToldByTheNextOne();
    void theWindowKeepsNoDescriptorOfAnEndedHost();
    void anAnswerToNoCallOnItsWayEndsTheHost();
    void anEmptyReportIsNoReport();
    void aReportStormLeavesEveryReadingItsAnswer_data();
    void aReportStormLeavesEveryReadingItsAnswer();
    void theWholeStartUpHasOneDeadline();
    void aReadingNoLongerWantedNeverAnswersIntoTheNextOne_data();
    void aReadingNoLongerWantedNeverAnswersIntoTheNextOne();
    void aReadingHeldByTheLibrarysOwnWindowKeepsItsHost();
    void aReadingAskedRightAfterTheLibrarysWindowClosedWaitsForTheLateAnswer();
    void reportsFromAnyPlaceInTheLibraryArrive_data();
    void reportsFromAnyPlaceInTheLibraryArrive();
    void aFaultInAStartUpCallIsTheDriversFailure_data();
    void aFaultInAStartUpCallIsTheDriversFailure();
    void aFaultWhileTheLibraryLoadsEndsTheStart_data();
    void aFaultWhileTheLibraryLoadsEndsTheStart();
    void aLibraryThatCannotBeLoadedIsToldAsTheProgramTellsIt_data();
    void aLibraryThatCannotBeLoadedIsToldAsTheProgramTellsIt();
    void noDescriptorsLeftForAChannelIsASentenceOfItsOwn();

private:
    // The calls the library traced (BOARD_TRACE), one a line.
    QStringList traced() const {
        QFile file(QString::fromLocal8Bit(calls_ + ".trace"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // The readings the library began, in every host.
    int readingsBegun() const {
        QFile file(QString::fromLocal8Bit(calls_));
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }

    QTemporaryDir scratch_;
    QByteArray calls_;
};

void tst_DriverThroughHost::initTestCase() {
    QVERIFY(scratch_.isValid());
    // A fault is the signal's own, not the sanitizer's report of it.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "handle_segv=0:handle_abort=0");
}

void tst_DriverThroughHost::init() {
    static int test = 0;
    calls_ = scratch_.filePath(QStringLiteral("calls-%1").arg(++test)).toLocal8Bit();
}

void tst_DriverThroughHost::forwardsEveryEntryPointThroughTheHost() {
    const Settings board{{"DQSIM_SIGNAL", "const:1.25"}, {"DQSIM_AI_CHANNELS", "3"}};
    const auto driver = started(BinDir);
    QVERIFY(driver);
    ToldByDriver told(*driver);
    QCOMPARE(driver->fileName(), QString::fromStdString((BinDir / "libdqw32.so").string()));
    QVERIFY(driver->handsOverReports());
    checkEveryEntryPoint(*driver);
    if (QTest::currentTestFailed())
        return;
    const auto answer = told.reading();
    QVERIFY(answer);
    QCOMPARE(answer->status, 0);
    QCOMPARE(answer->volts, 1.25f);
    QVERIFY(answer->why.isEmpty());
}

void tst_DriverThroughHost::everyArgumentReachesTheLibraryInItsPlace() {
    const Settings board{{"BOARD_TRACE", calls_ + ".trace"}, {"BOARD_CALLS", calls_}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);
    // Each argument a value of its own, so that one put in another's place shows.
    float revision = 6.25f;
    int32_t value = 8;
    float volts = 25.5f;
    driver->dqDeclareRevision(revision);
    driver->dqErrHandling(3, 4);
    driver->dqGetConfig(2, 5, 6, 7, value);
    value = 12;
    driver->dqAIn(9, 10, 11, value);
    value = 16;
    driver->dqAIn32(13, 14, 15, value, 17);
    driver->dqAOut(18, 19, 20, 21);
    driver->dqVIn(22, 23, 24, volts, 26);
    driver->dqSetTrigger(27, 28, 29, 30);
    driver->dqDaqSetTrigger(31, 32, 33, 34, 35, 36, 37.5f, 38.25f, 39);
    driver->dqDisableEvent(40, 41);
    QCOMPARE(traced(), (QStringList{
                           "dqDeclareRevision 6.25",
                           "dqErrHandling 3 4",
                           "dqGetConfig 2 5 6 7 8",
                           "dqAIn 9 10 11 12",
                           "dqAIn32 13 14 15 16 17",
                           "dqAOut 18 19 20 21",
                           "dqVIn 22 23 24 25.5 26",
                           "dqSetTrigger 27 28 29 30",
                           "dqDaqSetTrigger 31 32 33 34 35 36 37.5 38.25 39",
                           "dqDisableEvent 40 41",
                       }));
}

void tst_DriverThroughHost::theHostInheritsOnlyItsChannel() {
    // A descriptor of the window's that any child would inherit.
    const QByteArray planted = scratch_.filePath(QStringLiteral("planted")).toLocal8Bit();
    const int fd = ::open(planted.constData(), O_CREAT | O_WRONLY, 0600);
    QVERIFY(fd > STDERR_FILENO);
    const auto closePlanted = qScopeGuard([fd] { ::close(fd); });
    const QString listed = scratch_.filePath(QStringLiteral("fds"));
    const Settings board{{"BOARD_FDS", listed.toLocal8Bit()}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);

    QFile list(listed);
    QVERIFY(list.open(QIODevice::ReadOnly));
    const QByteArray all = list.readAll();
    QMap<int, QString> open;
    for (const QByteArray& line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        const qsizetype space = line.indexOf(' ');
        open.insert(line.left(space).toInt(), QString::fromLocal8Bit(line.mid(space + 1)));
    }
    // The standard streams (input from nowhere) and the channel, nothing else.
    // The library's own file, which the host opened to load it, is the host's.
    const QString library = QString::fromStdString((Misbehaving / "libdqw32.so").string());
    for (auto at = open.begin(); at != open.end();)
        at = at.value() == library ? open.erase(at) : std::next(at);
    QVERIFY2(open.keys() == (QList<int>{0, 1, 2, 3}), all.constData());
    QCOMPARE(open.value(0), QStringLiteral("/dev/null"));
    QVERIFY2(open.value(3).startsWith(QStringLiteral("socket:")), qPrintable(open.value(3)));
}

void tst_DriverThroughHost::aProgramTheLibraryStartsHoldsNoChannel() {
    const QString listed = scratch_.filePath(QStringLiteral("spawned-fds"));
    const Settings board{{"BOARD_FAULT", "spawn"},
                         {"BOARD_FAULT_AT", "1"},
                         {"BOARD_FDS", listed.toLocal8Bit()},
                         {"BOARD_CALLS", calls_}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);
    ToldByDriver told(*driver);
    QVERIFY(told.reading());
    QFile list(listed);
    QVERIFY(list.open(QIODevice::ReadOnly));
    const QByteArray all = list.readAll();
    QVERIFY2(!all.isEmpty(), "the shell listed nothing");
    QVERIFY2(!all.contains("socket:"), all.constData());
}

void tst_DriverThroughHost::theHostRefusesAChannelThatIsNoSocket() {
    const QString file = scratch_.filePath(QStringLiteral("not-a-socket"));
    QFile plain(file);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The host as a program of the user's might start it, a file as its descriptor 3.
    QProcess host;
    host.start(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"), QStringLiteral("exec \"$0\" 3 3<>\"$1\""),
                QString::fromStdString((BinDir / "lectura-potenciales-board-host").string()),
                file});
    QVERIFY(host.waitForFinished(20000));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 2);
}

void tst_DriverThroughHost::aReportAsTheHandlerIsSetArrives() {
    const Settings board{{"BOARD_HANDLER_REPORT", "1"}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);
    ToldByDriver told(*driver);
    QCOMPARE(told.takeSaid().lines(), QStringList{QStringLiteral("La placa avisa.")});
}

void tst_DriverThroughHost::aFreshHostIsGivenTheStartUpCallsBeforeItReads() {
    const Settings board{{"BOARD_FAULT", "null"},
                         {"BOARD_FAULT_AT", "2"},
                         {"BOARD_CALLS", calls_},
                         {"BOARD_TRACE", calls_ + ".trace"}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);
    ToldByDriver told(*driver);
    float revision = 6.2f;
    QCOMPARE(driver->dqDeclareRevision(revision), 0);
    QCOMPARE(driver->dqErrHandling(3, 0), 0);
    QVERIFY(told.reading());
    const auto lost = told.reading();
    QVERIFY(lost && !lost->why.isEmpty());
    const auto next = told.reading();
    QVERIFY(next && next->why.isEmpty());
    QCOMPARE(traced(), (QStringList{"dqDeclareRevision 6.2", "dqErrHandling 3 0", "dqVIn 0 0 0 0 0",
                                    "dqVIn 0 0 0 0 0", "dqDeclareRevision 6.2", "dqErrHandling 3 0",
                                    "dqVIn 0 0 0 0 0"}));
}

void tst_DriverThroughHost::aCrashInAReadingIsToldAndAFreshHostReadsNext_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("how");
    QTest::newRow("null write") << QByteArray("null") << QStringLiteral("la señal SIGSEGV");
    QTest::newRow("abort") << QByteArray("abort") << QStringLiteral("la señal SIGABRT");
    QTest::newRow("stack overflow") << QByteArray("stack") << QStringLiteral("la señal SIGSEGV");
    QTest::newRow("C++ exception") << QByteArray("cxx") << QStringLiteral("la señal SIGABRT");
    QTest::newRow("exit(3)") << QByteArray("exit") << QStringLiteral("el código de salida 3");
    QTest::newRow("SIGKILL") << QByteArray("kill") << QStringLiteral("la señal SIGKILL");
    QTest::newRow("garbage on the channel")
        << QByteArray("garbage") << QStringLiteral("envió un mensaje que no es de los suyos");
    // Its end of the channel closed while it goes on: the program ends it, and says why.
    QTest::newRow("a message of no bytes")
        << QByteArray("zero-length") << QStringLiteral("envió un mensaje que no es de los suyos");
    // A child of the library's holds the channel: the host's end is its process's.
    QTest::newRow("a child holds the channel")
        << QByteArray("fork-crash") << QStringLiteral("la señal SIGSEGV");
    QTest::newRow("a child answers for the host")
        << QByteArray("fork-answer") << QStringLiteral("la señal SIGSEGV");
    // The group it signals is the host's own.
    QTest::newRow("kill(0, SIGTERM)")
        << QByteArray("kill-group") << QStringLiteral("la señal SIGTERM");
}

void tst_DriverThroughHost::aCrashInAReadingIsToldAndAFreshHostReadsNext() {
    QFETCH(QByteArray, fault);
    QFETCH(QString, how);
    const Settings board{{"BOARD_FAULT", fault}, {"BOARD_FAULT_AT", "3"}, {"BOARD_CALLS", calls_}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);
    ToldByDriver told(*driver);
    float revision = 6.2f;
    QCOMPARE(driver->dqDeclareRevision(revision), 0);
    QCOMPARE(driver->dqErrHandling(3, 0), 0);
    for (const float volts : {0.1f, 0.2f}) {
        const auto answer = told.reading();
        QVERIFY(answer);
        QCOMPARE(answer->volts, volts);
    }
    const std::int64_t crashed = driver->process()->processId();
    const auto lost = told.reading();
    QVERIFY(lost);
    QCOMPARE(lost->why,
             QStringLiteral("La biblioteca del conversor dejó de funcionar (%1).").arg(how));
    QCOMPARE(told.failure(), lost->why);
    QTRY_VERIFY_WITH_TIMEOUT(isGone(crashed), 5000);
    // With whatever the library started.
    QTRY_VERIFY_WITH_TIMEOUT(!groupRuns(crashed), 5000);

    // The next reading, in a fresh host after the start-up calls again.
    const auto next = told.reading();
    QVERIFY(next);
    QVERIFY2(next->why.isEmpty(), qPrintable(next->why));
    QCOMPARE(next->volts, 0.4f);
    QVERIFY(driver->process()->processId() != crashed);
    QVERIFY(told.failure().isEmpty());
}

void tst_DriverThroughHost::aHostEndedBetweenReadingsIsToldByTheNextOne() {
    const Settings board{{"BOARD_CALLS", calls_}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);
    ToldByDriver told(*driver);
    QVERIFY(told.reading());
    // What the out-of-memory killer sends, while the window waits for nothing.
    ::kill(pid_t(driver->process()->processId()), SIGKILL);
    QVERIFY(QTest::qWaitFor([&driver] { return driver->process() == nullptr; }, 20000));
    const auto lost = told.reading();
    QVERIFY(lost);
    QCOMPARE(lost->why,
             QStringLiteral("La biblioteca del conversor dejó de funcionar (la señal SIGKILL)."));
    const auto next = told.reading();
    QVERIFY(next);
    QVERIFY(next->why.isEmpty());
    QCOMPARE(next->volts, 0.2f);
}

void tst_DriverThroughHost::theWindowKeepsNoDescriptorOfAnEndedHost() {
    const Settings board{{"BOARD_FAULT", "null"}, {"BOARD_FAULT_AT", "2"}, {"BOARD_CALLS", calls_}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);
    ToldByDriver told(*driver);
    QVERIFY(told.reading());
    const int before = openDescriptors();
    QVERIFY(told.reading());
    QVERIFY(told.reading());
    QVERIFY(told.failure().isEmpty());
    // One host again, no more descriptors: the ended host's are closed once it is collected.
    // (Fewer, where an earlier test's host was collected meanwhile.)
    QTRY_VERIFY_WITH_TIMEOUT(openDescriptors() <= before, 5000);
}

void tst_DriverThroughHost::anAnswerToNoCallOnItsWayEndsTheHost() {
    const Settings board{
        {"BOARD_FAULT", "hang:"}, {"BOARD_FAULT_AT", "1"}, {"BOARD_CALLS", calls_}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);
    ToldByDriver told(*driver);
    const quint64 asked = told.ask();
    QVERIFY(QTest::qWaitFor([this] { return readingsBegun() == 1; }, 20000));
    // An answer, whole and well formed, to a call that was never sent.
    QVERIFY(!driver->takeFrame(hostproto::encode(hostproto::Answer{4'000'000, 0, 0})));
    const auto got = told.last(asked);
    QVERIFY(got);
    QCOMPARE(got->why, QStringLiteral("La biblioteca del conversor dejó de funcionar (envió un "
                                      "mensaje que no es de los suyos)."));
}

void tst_DriverThroughHost::anEmptyReportIsNoReport() {
    const Settings board{
        {"BOARD_FAULT", "empty-report"}, {"BOARD_FAULT_AT", "1"}, {"BOARD_CALLS", calls_}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);
    ToldByDriver told(*driver);
    // A frame of no bytes would read as the channel's end.
    for (const float volts : {0.1f, 0.2f}) {
        const auto answer = told.reading();
        QVERIFY(answer);
        QVERIFY2(answer->why.isEmpty(), qPrintable(answer->why));
        QCOMPARE(answer->volts, volts);
    }
    QVERIFY(told.takeSaid().isEmpty());
}

void tst_DriverThroughHost::aReportStormLeavesEveryReadingItsAnswer_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<bool>("toldOfTheRest");
    QTest::newRow("two threads of the library") << QByteArray("storm-threads") << true;
    QTest::newRow("two threads writing frames onto the channel")
        << QByteArray("storm-fd3") << false;
    QTest::newRow("a loop inside the reading") << QByteArray("storm-loop") << true;
}

void tst_DriverThroughHost::aReportStormLeavesEveryReadingItsAnswer() {
    QFETCH(QByteArray, fault);
    QFETCH(bool, toldOfTheRest);
    const Settings board{{"BOARD_FAULT", fault}, {"BOARD_FAULT_AT", "1"}, {"BOARD_CALLS", calls_}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);
    ToldByDriver told(*driver);
    // The readings' answers come through, in their order, whatever else the channel carries,
    // for as long as it takes the storm to be seen (the threads start with the first reading).
    const QString shortfall = QStringLiteral("La biblioteca del conversor envió más avisos de "
                                             "los que se pueden mostrar; no se muestran todos.");
    bool saidAny = false;
    bool saidShortfall = false;
    int n = 1;
    for (; n <= 200; ++n) {
        const auto answer = told.reading();
        QVERIFY(answer);
        QVERIFY2(answer->why.isEmpty(), qPrintable(answer->why));
        QCOMPARE(answer->volts, 0.1f * float(n));
        const ReportLines said = told.takeSaid();
        saidAny = saidAny || !said.isEmpty();
        saidShortfall = saidShortfall || said.contains(shortfall);
        if (n >= 5 && saidAny && (!toldOfTheRest || saidShortfall))
            break;
    }
    QVERIFY(n <= 200);
    // The host held the rest back, and said so once; frames the library wrote itself are not
    // the host's to hold back.
    QCOMPARE(saidShortfall, toldOfTheRest);
}

void tst_DriverThroughHost::theWholeStartUpHasOneDeadline() {
    // Each call well within its own bound, all of them together beyond the start-up's.
    const Settings board{{"BOARD_SLOW", "150"}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);
    ToldByDriver told(*driver);
    driver->setStartUpBound(400);
    float revision = 6.2f;
    int32_t value = 0;
    QCOMPARE(driver->dqDeclareRevision(revision), 0);
    QCOMPARE(driver->dqErrHandling(3, 0), 0);
    QCOMPARE(driver->dqGetConfig(2, 0, 0, 7, value), DriverThroughHost::NoAnswer);
    QCOMPARE(told.failure(),
             QStringLiteral("La biblioteca del conversor no terminó de iniciarse en 0.4 s."));
}

void tst_DriverThroughHost::aReadingNoLongerWantedNeverAnswersIntoTheNextOne_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::newRow("blocked for ever") << QByteArray("hang:");
    QTest::newRow("blocked 10 s") << QByteArray("hang:10000");
    QTest::newRow("a loop of its own") << QByteArray("nested");
}

void tst_DriverThroughHost::aReadingNoLongerWantedNeverAnswersIntoTheNextOne() {
    QFETCH(QByteArray, fault);
    const Settings board{{"BOARD_FAULT", fault}, {"BOARD_FAULT_AT", "2"}, {"BOARD_CALLS", calls_}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);
    ToldByDriver told(*driver);
    QVERIFY(told.reading());
    const std::int64_t blocked = driver->process()->processId();
    const quint64 dropped = told.ask();
    QVERIFY(QTest::qWaitFor([this] { return readingsBegun() == 2; }, 20000));
    // Stop, and a new run's first reading at once: the host still inside the old one is ended
    // and a fresh one answers.
    driver->dropVIn();
    const auto next = told.reading();
    QVERIFY(next);
    QVERIFY2(next->why.isEmpty(), qPrintable(next->why));
    QCOMPARE(next->volts, 0.3f);
    QTRY_VERIFY_WITH_TIMEOUT(isGone(blocked), 5000);
    QCOMPARE(told.toldOf(dropped), 0);
}

void tst_DriverThroughHost::aReadingHeldByTheLibrarysOwnWindowKeepsItsHost() {
    // Inside a reading longer than the grace, the host tells of a box of the library's own, as
    // the Windows host does.
    const Settings board{
        {"BOARD_FAULT", "hang:3000"}, {"BOARD_FAULT_AT", "2"}, {"BOARD_CALLS", calls_}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);
    ToldByDriver told(*driver);
    QVERIFY(told.reading());
    const std::int64_t host = driver->process()->processId();
    const quint64 asked = told.ask();
    QVERIFY(QTest::qWaitFor([this] { return readingsBegun() == 2; }, 20000));
    QVERIFY(driver->takeFrame(hostproto::encode(hostproto::LibraryWindow{true})));
    const QString shown = QStringLiteral("La biblioteca del conversor muestra un mensaje propio.");
    const auto held = told.last(asked);
    QVERIFY(held);
    QCOMPARE(held->why, shown);
    driver->dropVIn();
    // A new run while the box is up waits for the user too.
    const auto meanwhile = told.reading();
    QVERIFY(meanwhile);
    QCOMPARE(meanwhile->why, shown);
    // Once the library has answered, its late answer is dropped and the same host reads on.
    std::optional<DriverApi::Told> next;
    QVERIFY(QTest::qWaitFor(
        [&] {
            next = told.reading();
            return next && next->why.isEmpty();
        },
        20000));
    QCOMPARE(next->volts, 0.3f);
    QCOMPARE(driver->process()->processId(), host);
    QVERIFY(told.failure().isEmpty());
}

void tst_DriverThroughHost::aReadingAskedRightAfterTheLibrarysWindowClosedWaitsForTheLateAnswer() {
    // The host tells of the library's box inside a reading, then of its end while the library
    // has still to return (on Windows the answer follows at once; here it is a second away).
    const Settings board{
        {"BOARD_FAULT", "hang:1000"}, {"BOARD_FAULT_AT", "2"}, {"BOARD_CALLS", calls_}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);
    ToldByDriver told(*driver);
    QVERIFY(told.reading());
    const std::int64_t host = driver->process()->processId();
    const quint64 held = told.ask();
    QVERIFY(QTest::qWaitFor([this] { return readingsBegun() == 2; }, 20000));
    QVERIFY(driver->takeFrame(hostproto::encode(hostproto::LibraryWindow{true})));
    QVERIFY(driver->takeFrame(hostproto::encode(hostproto::LibraryWindow{false})));
    driver->dropVIn();
    // A Start before the late answer has come is held back, the window going on meanwhile;
    // once the answer has come and been dropped, the same host reads.
    const quint64 next = told.ask();
    QCOMPARE(told.toldOf(next), 0);
    QCOMPARE(readingsBegun(), 2);
    QVERIFY(QTest::qWaitFor([&] { return told.toldOf(next) > 0; }, 20000));
    const auto answer = told.last(next);
    QVERIFY2(answer->why.isEmpty(), qPrintable(answer->why));
    QCOMPARE(answer->volts, 0.3f);
    QCOMPARE(driver->process()->processId(), host);
    QCOMPARE(readingsBegun(), 3);
    QCOMPARE(told.toldOf(held), 1);
}

void tst_DriverThroughHost::reportsFromAnyPlaceInTheLibraryArrive_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::newRow("inside the call") << QByteArray("reports");
    QTest::newRow("from a signal handler") << QByteArray("signal-report");
    QTest::newRow("from a thread of its own") << QByteArray("thread-report");
}

void tst_DriverThroughHost::reportsFromAnyPlaceInTheLibraryArrive() {
    QFETCH(QByteArray, fault);
    const Settings board{{"BOARD_FAULT", fault}, {"BOARD_FAULT_AT", "1"}, {"BOARD_CALLS", calls_}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);
    ToldByDriver told(*driver);
    for (const float volts : {0.1f, 0.2f, 0.3f}) {
        const auto answer = told.reading();
        QVERIFY(answer);
        QCOMPARE(answer->volts, volts);
        // Sent before the answer, on the same channel: told before it, and there when it is.
        QCOMPARE(answer->said.lines(), QStringList{QStringLiteral("La placa avisa.")});
        QCOMPARE(told.takeSaid().lines(), QStringList{QStringLiteral("La placa avisa.")});
    }
}

void tst_DriverThroughHost::aFaultInAStartUpCallIsTheDriversFailure_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("failure");
    QTest::newRow("crash")
        << QByteArray("null")
        << QStringLiteral("La biblioteca del conversor dejó de funcionar (la señal SIGSEGV).");
    QTest::newRow("block longer than the bound")
        << QByteArray("hang:")
        << QStringLiteral("La biblioteca del conversor no respondió en 0.2 s.");
}

void tst_DriverThroughHost::aFaultInAStartUpCallIsTheDriversFailure() {
    QFETCH(QByteArray, fault);
    QFETCH(QString, failure);
    const Settings board{{"BOARD_START_FAULT", fault}};
    const auto driver = started(Misbehaving);
    QVERIFY(driver);
    ToldByDriver told(*driver);
    driver->setCallBound(200);
    float revision = 6.2f;
    QCOMPARE(driver->dqDeclareRevision(revision), 0);
    const std::int64_t host = driver->process()->processId();
    int32_t value = 0;
    QCOMPARE(driver->dqGetConfig(2, 0, 0, 7, value), DriverThroughHost::NoAnswer);
    QCOMPARE(told.failure(), failure);
    QTRY_VERIFY_WITH_TIMEOUT(isGone(host), 5000);
    // The calls after it are answered at once, without a host.
    QCOMPARE(driver->dqGetConfig(2, 0, 0, 291, value), DriverThroughHost::NoAnswer);
    QVERIFY(driver->process() == nullptr);
}

void tst_DriverThroughHost::aFaultWhileTheLibraryLoadsEndsTheStart_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("error");
    QTest::newRow("crash") << QByteArray("abort")
                           << QStringLiteral("La biblioteca del conversor dejó de funcionar (la "
                                             "señal SIGABRT). El programa termina.");
    QTest::newRow("block longer than the bound")
        << QByteArray("hang:")
        << QStringLiteral("La biblioteca del conversor no terminó de "
                          "cargarse en 0.3 s. El programa termina.");
    // Frames that keep coming extend no bound.
    QTest::newRow("block while threads send frames")
        << QByteArray("threads")
        << QStringLiteral("La biblioteca del conversor no terminó de "
                          "cargarse en 0.3 s. El programa termina.");
}

void tst_DriverThroughHost::aFaultWhileTheLibraryLoadsEndsTheStart() {
    QFETCH(QByteArray, fault);
    QFETCH(QString, error);
    const Settings board{{"BOARD_LOAD_FAULT", fault}};
    QString said;
    int status = 0;
    QVERIFY(!DriverThroughHost::start(Misbehaving, said, status, 300));
    QCOMPARE(said, error);
    QCOMPARE(status, 1);
}

void tst_DriverThroughHost::aLibraryThatCannotBeLoadedIsToldAsTheProgramTellsIt_data() {
    QTest::addColumn<bool>("withHost");
    QTest::addColumn<QString>("begins");
    QTest::newRow("no library beside the host")
        << true << QStringLiteral("No se encontró la biblioteca del conversor libdqw32.so en ");
    QTest::newRow("no host beside the program") << false << QStringLiteral("No se encontró ");
}

void tst_DriverThroughHost::aLibraryThatCannotBeLoadedIsToldAsTheProgramTellsIt() {
    QFETCH(bool, withHost);
    QFETCH(QString, begins);
    const QString dir = scratch_.filePath(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(dir));
    if (withHost)
        QVERIFY(QFile::copy(
            QString::fromStdString((BinDir / "lectura-potenciales-board-host").string()),
            dir + QStringLiteral("/lectura-potenciales-board-host")));
    // A host on PATH and in the current folder is never the one started.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray(BinDir.c_str()) + ':' + path);
    const QString current = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(BinDir.string()));
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", path);
        QDir::setCurrent(current);
    });
    QString error;
    int status = 0;
    QVERIFY(!DriverThroughHost::start(dir.toStdString(), error, status));
    QCOMPARE(status, 1);
    QVERIFY2(error.startsWith(begins), qPrintable(error));
    QVERIFY2(error.contains(dir), qPrintable(error));
}

void tst_DriverThroughHost::noDescriptorsLeftForAChannelIsASentenceOfItsOwn() {
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
    QString error;
    int status = 0;
    {
        // As a library may leave the window (prlimit on its parent): no descriptor to spare.
        const rlimit none{0, before.rlim_max};
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &none), 0);
        const auto restore = qScopeGuard([&before] { ::setrlimit(RLIMIT_NOFILE, &before); });
        QVERIFY(!DriverThroughHost::start(Misbehaving, error, status));
    }
    QCOMPARE(status, 1);
    // The system's words end with a stop of their own, so that the window's next sentence
    // ("La medición se detuvo; …") reads as one.
    QVERIFY2(error.startsWith(QStringLiteral("No se pudo crear el canal con ")), qPrintable(error));
    QVERIFY2(
        error.endsWith(QStringLiteral(": %1.").arg(QString::fromLocal8Bit(std::strerror(EMFILE)))),
        qPrintable(error));
}

QTEST_GUILESS_MAIN(tst_DriverThroughHost)
#include "tst_DriverThroughHost.moc"

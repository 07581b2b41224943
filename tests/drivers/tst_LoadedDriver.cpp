#include "board/LoadedDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

// The loader against real libraries on disk: the simulated board built beside the program,
// a library without dqVIn, and places where no library may be found.
class tst_LoadedDriver : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void loadsTheDriverBesideTheProgram();
    void forwardsEveryEntryPoint();
    void refusesToLoad_data();
    void refusesToLoad();

private:
    QString binDir_;
    QTemporaryDir scratch_;
    QString originalCurrentDir_;
    bool systemCopy_ = false;
};

void tst_LoadedDriver::initTestCase() {
    binDir_ = qEnvironmentVariable("LP_BIN_DIR");
    QVERIFY2(QFile::exists(binDir_ + "/" + LoadedDriver::libraryFileName()),
             "LP_BIN_DIR must hold the built driver");
    QVERIFY(scratch_.isValid());
    originalCurrentDir_ = QDir::currentPath();

    // scratch/empty has no library; scratch/planted has a working copy, to be current dir.
    QVERIFY(QDir(scratch_.path()).mkpath("empty"));
    QVERIFY(QDir(scratch_.path()).mkpath("planted"));
    QVERIFY(QFile::copy(binDir_ + "/" + LoadedDriver::libraryFileName(),
                        scratch_.filePath("planted/" + LoadedDriver::libraryFileName())));

    QLibrary system(QStringLiteral("dqw32"));
    systemCopy_ = system.load();
    if (systemCopy_)
        system.unload();
}

void tst_LoadedDriver::cleanup() {
    QDir::setCurrent(originalCurrentDir_);
}

void tst_LoadedDriver::loadsTheDriverBesideTheProgram() {
    QString error = QStringLiteral("stale");
    const auto driver = LoadedDriver::load(binDir_, error);
    QVERIFY2(driver, qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(QFileInfo(driver->fileName()).canonicalFilePath(),
             QFileInfo(binDir_ + "/libdqw32.so").canonicalFilePath());

    int32_t channels = 0;
    QCOMPARE(driver->dqGetConfig(2, 0, 0, 7, channels), 0);
    QVERIFY(channels > 0);
    float volts = 0;
    QCOMPARE(driver->dqVIn(0, 0, 1, volts, 0), 0);
    QVERIFY(volts > -10 && volts < 10);
}

// Each call goes to its own entry point with its arguments in order, the by-reference ones
// written back, the status returned: the board's trace shows what it was given. The board
// reads its environment as it loads, so this also checks that it is loaded afresh.
void tst_LoadedDriver::forwardsEveryEntryPoint() {
    const QString tracePath = scratch_.filePath("trace.tsv");
    qputenv("DQSIM_TRACE", QFile::encodeName(tracePath));
    qputenv("DQSIM_SIGNAL", "const:1.25");
    qputenv("DQSIM_AI_CHANNELS", "3");
    const auto unset = qScopeGuard([] {
        qunsetenv("DQSIM_TRACE");
        qunsetenv("DQSIM_SIGNAL");
        qunsetenv("DQSIM_AI_CHANNELS");
    });
    QString error;
    auto driver = LoadedDriver::load(binDir_, error);
    QVERIFY2(driver, qPrintable(error));

    float revision = 6.2f;
    int32_t value = 0;
    float volts = 0;
    QCOMPARE(driver->dqDeclareRevision(revision), 0);
    QCOMPARE(driver->dqErrHandling(0, 0), 0);
    QCOMPARE(driver->dqGetConfig(2, 0, 0, 7, value), 0);
    QCOMPARE(value, 3);
    QCOMPARE(driver->dqAIn(0, 2, 1, value), 0);
    QCOMPARE(value, 36864);
    QCOMPARE(driver->dqAIn32(0, 1, 0, value, 0), 0);
    QCOMPARE(value, 40960);
    QCOMPARE(driver->dqAOut(0, 1, 1, 0), 0);
    QCOMPARE(driver->dqVIn(0, 0, 0, volts, 0), 0);
    QCOMPARE(volts, 1.25f);
    QCOMPARE(driver->dqVIn(0, 0, 7, volts, 0), 4);
    QCOMPARE(driver->dqSetTrigger(0, 12, 0, 0), 0);
    QCOMPARE(driver->dqDaqSetTrigger(0, 0, 2, 0, 0, 1, 0.0f, 0.1f, 0), 0);
    QCOMPARE(driver->dqDisableEvent(0, 32), 0);
    QCOMPARE(driver->dqDisableEvent(0, 2), 5);
    driver.reset();

    QFile trace(tracePath);
    QVERIFY(trace.open(QIODevice::ReadOnly));
    QStringList calls;
    for (const QByteArray& line : trace.readAll().split('\n')) {
        if (!line.isEmpty())
            calls << QString::fromLatin1(line.mid(line.indexOf('\t') + 1)); // past the time
    }
    const QStringList expected = {
        "dqDeclareRevision\t6.19999981\t0",
        "dqErrHandling\t0\t0\t0",
        "dqGetConfig\t2\t0\t0\t7\t3\t0",
        "dqAIn\t0\t2\t1\t36864\t0",
        "dqAIn32\t0\t1\t0\t40960\t0\t0",
        "dqAOut\t0\t1\t1\t0\t0",
        "dqVIn\t0\t0\t0\t1.25\t0\t0",
        "dqVIn\t0\t0\t7\t1.25\t0\t4",
        "dqSetTrigger\t0\t12\t0\t0\t0",
        "dqDaqSetTrigger\t0\t0\t2\t0\t0\t1\t0\t0.100000001\t0\t0",
        "dqDisableEvent\t0\t32\t0",
        "dqDisableEvent\t0\t2\t5",
    };
    QCOMPARE(calls, expected);
}

void tst_LoadedDriver::refusesToLoad_data() {
    const QString empty = scratch_.filePath("empty");
    const QString planted = scratch_.filePath("planted");
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<QString>("currentDir");
    QTest::addColumn<QStringList>("named"); // what the error must name
    QTest::addColumn<bool>("needsNoSystemCopy");

    QTest::newRow("no library anywhere")
        << empty << originalCurrentDir_
        << QStringList{"libdqw32.so", empty, "las rutas de bibliotecas del sistema"} << true;
    QTest::newRow("entry point missing")
        << QStringLiteral(LP_MISSING_ENTRY_DIR) << originalCurrentDir_
        << QStringList{"dqVIn", QStringLiteral(LP_MISSING_ENTRY_DIR "/libdqw32.so")} << false;
    QTest::newRow("a copy only in the current directory")
        << empty << planted << QStringList{"libdqw32.so", empty} << true;
    QTest::newRow("empty program directory, a copy in the current directory")
        << QString() << planted
        << QStringList{"libdqw32.so", "las rutas de bibliotecas del sistema"} << true;
    QTest::newRow("relative program directory")
        << QStringLiteral("planted") << scratch_.path()
        << QStringList{"libdqw32.so", "las rutas de bibliotecas del sistema"} << true;
}

void tst_LoadedDriver::refusesToLoad() {
    QFETCH(QString, programDir);
    QFETCH(QString, currentDir);
    QFETCH(QStringList, named);
    QFETCH(bool, needsNoSystemCopy);
    if (needsNoSystemCopy && systemCopy_)
        QSKIP("a dqw32 library is installed on the system library path");

    QVERIFY(QDir::setCurrent(currentDir));
    QString error;
    const auto driver = LoadedDriver::load(programDir, error);
    QVERIFY2(!driver, qPrintable("loaded " + (driver ? driver->fileName() : QString())));
    for (const QString& name : named)
        QVERIFY2(error.contains(name), qPrintable(error));
}

QTEST_GUILESS_MAIN(tst_LoadedDriver)
#include "tst_LoadedDriver.moc"

#include "board/LoadedDriver.h"

#include "board/LibrarySearch.h"
#include "tests/support/ScopedCMessages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

// The loader against real libraries on disk: the simulated board built beside the program,
// a library without dqVIn, broken files of the library's name, and places where no library
// may be found.
class tst_LoadedDriver : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void loadsTheDriverBesideTheProgram();
    void forwardsEveryEntryPoint();
    void driverWithoutReportHandOverWorksAsBefore();
    void simulatedBoardHandsItsReportsOver();
    void refusesToLoad_data();
    void refusesToLoad();
    void neverOpensACopyInTheCurrentDirectory_data();
    void neverOpensACopyInTheCurrentDirectory();
    void brokenCopyBesideTheProgramIsAnError_data();
    void brokenCopyBesideTheProgramIsAnError();
    void loadsFromAnAbsoluteLibraryPathEntry();
    void unusableCopyOnThePathGivesWayToTheNext();
    void onlyUnusableCopiesOnThePathAreAnError();
    void libraryPathKeepsOnlyAbsoluteEntries_data();
    void libraryPathKeepsOnlyAbsoluteEntries();
    void linkerCacheNamesTheSystemsLibraries();
    void damagedLinkerCacheGivesNothing_data();
    void damagedLinkerCacheGivesNothing();

private:
    QString writeBroken(const QString& dir, const QByteArray& contents);

    QString binDir_;
    QTemporaryDir scratch_;
    QString originalCurrentDir_;
    QByteArray originalLibraryPath_;
    bool hadLibraryPath_ = false;
    bool systemCopy_ = false;
};

namespace {

// The start of a 32-bit x86 shared object: a library for another architecture.
QByteArray elf32Header() {
    QByteArray header(64, '\0');
    const char ident[] = {0x7f, 'E', 'L', 'F', 1 /* 32-bit */, 1 /* little-endian */, 1};
    std::copy(std::begin(ident), std::end(ident), header.begin());
    header[16] = 3; // a shared object
    header[18] = 3; // for the i386
    header[20] = 1;
    return header;
}

// True when the dynamic loader has the file open in this process.
bool isLoaded(const QString& path) {
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

} // namespace

QString tst_LoadedDriver::writeBroken(const QString& dir, const QByteArray& contents) {
    QDir(scratch_.path()).mkpath(dir);
    QFile file(scratch_.filePath(dir + "/" + LoadedDriver::libraryFileName()));
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    return scratch_.filePath(dir);
}

void tst_LoadedDriver::initTestCase() {
    binDir_ = qEnvironmentVariable("LP_BIN_DIR");
    QVERIFY2(QFile::exists(binDir_ + "/" + LoadedDriver::libraryFileName()),
             "LP_BIN_DIR must hold the built driver");
    QVERIFY(scratch_.isValid());
    originalCurrentDir_ = QDir::currentPath();
    hadLibraryPath_ = qEnvironmentVariableIsSet("LD_LIBRARY_PATH");
    originalLibraryPath_ = qgetenv("LD_LIBRARY_PATH");

    // scratch/empty has no library; scratch/planted has a working copy, to be current dir.
    QVERIFY(QDir(scratch_.path()).mkpath("empty"));
    QVERIFY(QDir(scratch_.path()).mkpath("planted"));
    QVERIFY(QFile::copy(binDir_ + "/" + LoadedDriver::libraryFileName(),
                        scratch_.filePath("planted/" + LoadedDriver::libraryFileName())));
    // scratch/cwd holds a working copy that only ever serves as the current directory, so
    // that the loader can be asked whether it was ever opened.
    QVERIFY(QDir(scratch_.path()).mkpath("cwd"));
    QVERIFY(QFile::copy(binDir_ + "/" + LoadedDriver::libraryFileName(),
                        scratch_.filePath("cwd/" + LoadedDriver::libraryFileName())));
    QVERIFY(!writeBroken("zero-length", {}).isEmpty());
    QVERIFY(!writeBroken("not-elf", QByteArray("not a shared library\n").repeated(50)).isEmpty());
    QVERIFY(!writeBroken("other-architecture", elf32Header()).isEmpty());

    QLibrary system(QStringLiteral("dqw32"));
    systemCopy_ = system.load();
    if (systemCopy_)
        system.unload();
}

void tst_LoadedDriver::cleanup() {
    QDir::setCurrent(originalCurrentDir_);
    if (hadLibraryPath_)
        qputenv("LD_LIBRARY_PATH", originalLibraryPath_);
    else
        qunsetenv("LD_LIBRARY_PATH");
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

// The closed driver has only the ten entry points and shows its reports itself: it loads and
// answers as before, and the program is never handed a report from it.
void tst_LoadedDriver::driverWithoutReportHandOverWorksAsBefore() {
    QString error;
    auto driver = LoadedDriver::load(QStringLiteral(LP_REPORTLESS_DIR), error);
    QVERIFY2(driver, qPrintable(error));
    QVERIFY(error.isEmpty());
    QVERIFY(!driver->handsOverReports());

    float revision = 6.2f;
    int32_t value = 0;
    float volts = 0;
    QCOMPARE(driver->dqDeclareRevision(revision), 0);
    QCOMPARE(driver->dqErrHandling(3, 0), 0);
    QCOMPARE(driver->dqGetConfig(2, 0, 0, 7, value), 0);
    QCOMPARE(value, 4);
    QCOMPARE(driver->dqVIn(0, 0, 0, volts, 0), 0);
    QCOMPARE(volts, 0.5f);
    QCOMPARE(driver->dqVIn(1, 0, 0, volts, 0), 1);
    QCOMPARE(driver->takeReports().lines(), QStringList());
    driver.reset(); // and it unloads without a handler to take back
}

// The simulated board's reports reach the program as they reach stderr: under the working
// setting only, a burst of one refusal kept once, and each report taken once.
void tst_LoadedDriver::simulatedBoardHandsItsReportsOver() {
    qputenv("DQSIM_FAIL_AFTER", "1");
    const auto unset = qScopeGuard([] { qunsetenv("DQSIM_FAIL_AFTER"); });
    QString error;
    auto driver = LoadedDriver::load(binDir_, error);
    QVERIFY2(driver, qPrintable(error));
    QVERIFY(driver->handsOverReports());
    const QString refusal = QStringLiteral("dqw32: dqVIn: error 4: range code 7 not accepted");

    QCOMPARE(driver->dqErrHandling(3, 0), 0);
    float volts = 0;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(driver->dqVIn(0, 0, 7, volts, 0), 4);
    QCOMPARE(driver->takeReports().lines(), QStringList{refusal});
    QCOMPARE(driver->takeReports().lines(), QStringList());

    QCOMPARE(driver->dqErrHandling(0, 0), 0);
    QCOMPARE(driver->dqVIn(0, 0, 7, volts, 0), 4);
    QCOMPARE(driver->dqErrHandling(3, 0), 0);
    QCOMPARE(driver->takeReports().lines(), QStringList());

    QCOMPARE(driver->dqVIn(0, 0, 0, volts, 0), 0);
    QCOMPARE(driver->takeReports().lines(), QStringList());
    QCOMPARE(driver->dqVIn(0, 0, 0, volts, 0), 7);
    QCOMPARE(driver->takeReports().lines(),
             QStringList{"dqw32: dqVIn: error 7: reading failed: the simulated board was set to "
                         "fail after 1 readings (DQSIM_FAIL_AFTER)"});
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
    for (const char* entry :
         {"dqDeclareRevision", "dqErrHandling", "dqGetConfig", "dqAIn", "dqAIn32", "dqAOut",
          "dqVIn", "dqSetTrigger", "dqDaqSetTrigger", "dqDisableEvent"}) {
        const QString dir = QStringLiteral(LP_MISSING_ENTRY_DIR "/") + QLatin1String(entry);
        QTest::addRow("%s missing", entry)
            << dir << originalCurrentDir_ << QStringList{QLatin1String(entry), dir + "/libdqw32.so"}
            << false;
    }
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

void tst_LoadedDriver::neverOpensACopyInTheCurrentDirectory_data() {
    const QString cwd = scratch_.filePath("cwd");
    QTest::addColumn<QString>("currentDir");
    QTest::addColumn<QByteArray>("libraryPath");
    // What "$LD_LIBRARY_PATH:/opt/x" gives when the variable was unset.
    QTest::newRow("empty first entry") << cwd << QByteArray(":/nonexistent");
    QTest::newRow("empty last entry") << cwd << QByteArray("/nonexistent:");
    QTest::newRow("empty entry in the middle") << cwd << QByteArray("/nonexistent::/none");
    QTest::newRow("dot") << cwd << QByteArray(".");
    QTest::newRow("dot slash") << cwd << QByteArray("./");
    QTest::newRow("relative directory") << scratch_.path() << QByteArray("cwd");
    QTest::newRow("semicolon before an empty entry") << cwd << QByteArray("/nonexistent;");
}

// The copy in the current directory is not even opened, so its initialisers never run.
void tst_LoadedDriver::neverOpensACopyInTheCurrentDirectory() {
    QFETCH(QString, currentDir);
    QFETCH(QByteArray, libraryPath);
    if (systemCopy_)
        QSKIP("a dqw32 library is installed on the system library path");
    const QString copy = scratch_.filePath("cwd/" + LoadedDriver::libraryFileName());
    QVERIFY(QDir::setCurrent(currentDir));
    qputenv("LD_LIBRARY_PATH", libraryPath);
    QString error;
    const auto driver = LoadedDriver::load(scratch_.filePath("empty"), error);
    QVERIFY2(!driver, qPrintable("loaded " + (driver ? driver->fileName() : QString())));
    QVERIFY2(error.startsWith("No se encontró la biblioteca del conversor libdqw32.so en " +
                              scratch_.filePath("empty")),
             qPrintable(error));
    QVERIFY(!isLoaded(copy));
}

void tst_LoadedDriver::brokenCopyBesideTheProgramIsAnError_data() {
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<QString>("reason"); // the dynamic loader's own words
    QTest::newRow("zero length") << scratch_.filePath("zero-length") << "file too short";
    QTest::newRow("not a shared library") << scratch_.filePath("not-elf") << "invalid ELF header";
    QTest::newRow("another architecture")
        << scratch_.filePath("other-architecture") << "wrong ELF class";
}

// A working copy on LD_LIBRARY_PATH does not stand in for the program's own broken one.
void tst_LoadedDriver::brokenCopyBesideTheProgramIsAnError() {
    QFETCH(QString, programDir);
    QFETCH(QString, reason);
    const ScopedCMessages loaderWords;
    qputenv("LD_LIBRARY_PATH", QFile::encodeName(scratch_.filePath("planted")));
    QString error;
    const auto driver = LoadedDriver::load(programDir, error);
    QVERIFY2(!driver, qPrintable("loaded " + (driver ? driver->fileName() : QString())));
    QVERIFY2(error.startsWith("La biblioteca del conversor " + programDir +
                              "/libdqw32.so no se pudo cargar: "),
             qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY2(!error.contains("No se encontró"), qPrintable(error));
}

void tst_LoadedDriver::loadsFromAnAbsoluteLibraryPathEntry() {
    if (systemCopy_)
        QSKIP("a dqw32 library is installed on the system library path");
    QVERIFY(QDir::setCurrent(scratch_.filePath("cwd")));
    qputenv("LD_LIBRARY_PATH", ".:relative::" + QFile::encodeName(scratch_.filePath("planted")));
    QString error;
    const auto driver = LoadedDriver::load(scratch_.filePath("empty"), error);
    QVERIFY2(driver, qPrintable(error));
    QCOMPARE(driver->fileName(), scratch_.filePath("planted/libdqw32.so"));
    float volts = 0;
    QCOMPARE(driver->dqVIn(0, 0, 1, volts, 0), 0);
    QVERIFY(!isLoaded(scratch_.filePath("cwd/libdqw32.so")));
}

void tst_LoadedDriver::unusableCopyOnThePathGivesWayToTheNext() {
    if (systemCopy_)
        QSKIP("a dqw32 library is installed on the system library path");
    qputenv("LD_LIBRARY_PATH", QFile::encodeName(scratch_.filePath("other-architecture") + ":" +
                                                 scratch_.filePath("planted")));
    QString error;
    const auto driver = LoadedDriver::load(scratch_.filePath("empty"), error);
    QVERIFY2(driver, qPrintable(error));
    QCOMPARE(driver->fileName(), scratch_.filePath("planted/libdqw32.so"));
}

void tst_LoadedDriver::onlyUnusableCopiesOnThePathAreAnError() {
    if (systemCopy_)
        QSKIP("a dqw32 library is installed on the system library path");
    const ScopedCMessages loaderWords;
    qputenv("LD_LIBRARY_PATH", QFile::encodeName(scratch_.filePath("zero-length") + ":" +
                                                 scratch_.filePath("not-elf")));
    QString error;
    const auto driver = LoadedDriver::load(scratch_.filePath("empty"), error);
    QVERIFY(!driver);
    QVERIFY2(error.startsWith("La biblioteca del conversor libdqw32.so no se pudo cargar: "),
             qPrintable(error));
    for (const QString& named :
         {scratch_.filePath("zero-length/libdqw32.so"), scratch_.filePath("not-elf/libdqw32.so"),
          QStringLiteral("file too short"), QStringLiteral("invalid ELF header")})
        QVERIFY2(error.contains(named), qPrintable(error));
}

void tst_LoadedDriver::libraryPathKeepsOnlyAbsoluteEntries_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("unset") << QByteArray() << QStringList{};
    QTest::newRow("one") << QByteArray("/opt/x") << QStringList{"/opt/x"};
    QTest::newRow("empty entries")
        << QByteArray(":/opt/x::/opt/y:") << QStringList{"/opt/x", "/opt/y"};
    QTest::newRow("relative entries")
        << QByteArray(".:lib:./lib:../lib:/opt/x") << QStringList{"/opt/x"};
    QTest::newRow("semicolons") << QByteArray("/opt/x;/opt/y;;.")
                                << QStringList{"/opt/x", "/opt/y"};
    QTest::newRow("loader variables") << QByteArray("$ORIGIN/lib:/opt/x") << QStringList{"/opt/x"};
}

void tst_LoadedDriver::libraryPathKeepsOnlyAbsoluteEntries() {
    QFETCH(QByteArray, value);
    QFETCH(QStringList, entries);
    QCOMPARE(LibrarySearch::absoluteEntries(value), entries);
}

// The C library is in every system's cache; what the cache names for it is the file the
// loader uses.
void tst_LoadedDriver::linkerCacheNamesTheSystemsLibraries() {
    QFile cache(QStringLiteral("/etc/ld.so.cache"));
    if (!cache.open(QIODevice::ReadOnly))
        QSKIP("this system has no linker cache");
    const QStringList paths = LibrarySearch::cacheEntries(cache.readAll(), "libc.so.6");
    QVERIFY(!paths.isEmpty());
    for (const QString& path : paths) {
        QVERIFY2(QFileInfo(path).isAbsolute(), qPrintable(path));
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    }
    QVERIFY(isLoaded(paths.first()) || paths.size() > 1);
    QVERIFY(LibrarySearch::candidates("libc.so.6").contains(paths.first()));
}

void tst_LoadedDriver::damagedLinkerCacheGivesNothing_data() {
    QFile cache(QStringLiteral("/etc/ld.so.cache"));
    const QByteArray real = cache.open(QIODevice::ReadOnly) ? cache.readAll() : QByteArray();
    QByteArray hugeCount = real;
    if (hugeCount.size() >= 24)
        hugeCount[23] = char(0x7f);
    QTest::addColumn<QByteArray>("cache");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not a cache") << QByteArray(4096, 'x');
    QTest::newRow("header only, cut") << QByteArray("glibc-ld.so.cache1.1\x05");
    QTest::newRow("cut after the header") << real.left(60);
    QTest::newRow("more entries than the file holds") << hugeCount;
    QTest::newRow("strings cut off") << real.left(real.size() / 2);
}

// No reading past the data, no path from a broken cache (the sanitizer build checks the
// first).
void tst_LoadedDriver::damagedLinkerCacheGivesNothing() {
    QFETCH(QByteArray, cache);
    const QStringList paths = LibrarySearch::cacheEntries(cache, "libzzz-not-there.so");
    QVERIFY(paths.isEmpty());
    for (const QString& path : LibrarySearch::cacheEntries(cache, "libc.so.6"))
        QVERIFY2(path.startsWith('/'), qPrintable(path));
}

QTEST_GUILESS_MAIN(tst_LoadedDriver)
#include "tst_LoadedDriver.moc"

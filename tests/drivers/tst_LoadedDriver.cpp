// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/LoadedDriver.h"

#include "link/PlatformLibrary.h"
#include "tests/support/EveryEntryPoint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

// The loader against real libraries on disk: the simulated board built beside the program,
// libraries that lack an entry point, a symbol or a dependency, broken files of the library's
// name, and places where no library may be found. What the dynamic loader reads only as a
// process starts (LD_LIBRARY_PATH, its cache) is tried in a process of its own, load-probe,
// against the dynamic loader's own choice in the same setting.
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
    void hardwareSubfoldersBesideTheProgramAreNotUsed();
    void findsTheLibraryInAFolderWhoseNameIsNotUtf8();
    void destroyingTheDriverTakesItsHandlerBackWhileTheLibraryStaysOpen_data();
    void destroyingTheDriverTakesItsHandlerBackWhileTheLibraryStaysOpen();

    void brokenCopyBesideTheProgramIsAnError_data();
    void brokenCopyBesideTheProgramIsAnError();
    void startsAfreshWithoutEntriesReadAgainstTheCurrentFolder_data();
    void startsAfreshWithoutEntriesReadAgainstTheCurrentFolder();
    void choosesTheCopyTheDynamicLoaderChooses_data();
    void choosesTheCopyTheDynamicLoaderChooses();
    void absoluteEntryIsKeptEvenWhenItIsTheCurrentFolder();
    void unpreparedProcessSearchesNoFurtherThanTheProgramsFolder_data();
    void unpreparedProcessSearchesNoFurtherThanTheProgramsFolder();
    void checksTheFileBeforeItIsLoaded_data();
    void checksTheFileBeforeItIsLoaded();
    void keepsOnlyFullFoldersInAPluginPath_data();
    void keepsOnlyFullFoldersInAPluginPath();

private:
    // What one run of load-probe printed.
    struct Probe {
        QByteArray libraryPath;
        QByteArray relativeFolder;
        QString loaded;
        QString refused;
        QByteArray reports;
        QStringList open;
        int starts = 0;
    };

    QString writeBroken(const QString& dir, const QByteArray& contents);
    QString copyOf(const QString& library, const QString& dir);
    // Runs load-probe with `arguments` in `currentDir`, LD_LIBRARY_PATH set to `libraryPath`
    // (unset when none), where `cache` is given that linker cache in place of the system's, and
    // the `extra` variables set.
    Probe probe(const QStringList& arguments, const std::optional<QByteArray>& libraryPath,
                const QString& currentDir, const QString& cache = {},
                const QProcessEnvironment& extra = {});
    // A linker cache of the system's libraries and those in `folders`; empty when this machine
    // cannot put one in place of its own for a process.
    QString craftedCache(const QStringList& folders);

    QString binDir_;
    QString library_;
    QTemporaryDir scratch_;
    QString originalCurrentDir_;
    bool systemCopy_ = false;
    bool cachesCanBeSwapped_ = false;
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
bool isLoaded(const QByteArray& path) {
    void* handle = dlopen(path.constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

bool isLoaded(const QString& path) {
    return isLoaded(QFile::encodeName(path));
}

} // namespace

QString tst_LoadedDriver::writeBroken(const QString& dir, const QByteArray& contents) {
    QDir(scratch_.path()).mkpath(dir);
    QFile file(scratch_.filePath(dir + "/" + LoadedDriver::libraryFileName()));
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    return scratch_.filePath(dir);
}

QString tst_LoadedDriver::copyOf(const QString& library, const QString& dir) {
    if (!QDir(scratch_.path()).mkpath(dir) ||
        !QFile::copy(library, scratch_.filePath(dir + "/" + LoadedDriver::libraryFileName())))
        return {};
    return scratch_.filePath(dir);
}

tst_LoadedDriver::Probe tst_LoadedDriver::probe(const QStringList& arguments,
                                                const std::optional<QByteArray>& libraryPath,
                                                const QString& currentDir, const QString& cache,
                                                const QProcessEnvironment& extra) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("LD_LIBRARY_PATH");
    env.insert(extra);
    if (libraryPath)
        env.insert("LD_LIBRARY_PATH", QFile::decodeName(*libraryPath));
    env.insert("LC_ALL", "C"); // the loader's own words
    const QString starts = scratch_.filePath("starts");
    QFile::remove(starts);
    env.insert("LP_PROBE_STARTS", starts);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(currentDir);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (cache.isEmpty()) {
        process.start(QStringLiteral(LP_LOAD_PROBE), arguments);
    } else {
        // A mount of its own, seen by this process alone.
        process.start("unshare", QStringList{"-rm", "sh", "-c",
                                             R"(mount --bind "$0" /etc/ld.so.cache && exec "$@")",
                                             cache, QStringLiteral(LP_LOAD_PROBE)} +
                                     arguments);
    }
    Probe result;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        result.refused = QStringLiteral("(load-probe did not finish)");
        return result;
    }
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const qsizetype colon = line.indexOf(": ");
        const QByteArray key = line.left(colon);
        const QByteArray value = line.mid(colon + 2);
        if (key == "library-path")
            result.libraryPath = value;
        else if (key == "relative-folder")
            result.relativeFolder = value;
        else if (key == "loaded")
            result.loaded = QFile::decodeName(value);
        else if (key == "refused")
            result.refused = QString::fromUtf8(value);
        else if (key == "reports")
            result.reports = value;
        else if (key == "open")
            result.open << QFile::decodeName(value);
    }
    QFile counted(starts);
    if (counted.open(QIODevice::ReadOnly))
        result.starts = int(counted.readAll().count('\n'));
    return result;
}

QString tst_LoadedDriver::craftedCache(const QStringList& folders) {
    if (!cachesCanBeSwapped_)
        return {};
    const QString ldconfig =
        QStandardPaths::findExecutable("ldconfig", {"/sbin", "/usr/sbin", "/usr/bin", "/bin"});
    const QString name = QString::number(qHash(folders.join(':')), 16);
    const QString conf = scratch_.filePath("ld.so.conf-" + name);
    QString cache = scratch_.filePath("ld.so.cache-" + name);
    QFile confFile(conf);
    if (ldconfig.isEmpty() || !confFile.open(QIODevice::WriteOnly))
        return {};
    confFile.write(QFile::encodeName(folders.join('\n')) + '\n');
    confFile.close();
    // -X: no links made in those folders. Even then ldconfig writes its own file of what it saw
    // into the system's /var/cache/ldconfig: here it writes into a folder only it sees.
    if (QProcess::execute("unshare", {"-rm", "sh", "-c",
                                      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
                                      "if [ -d /var/cache/ldconfig ]; then mount -t tmpfs tmpfs "
                                      "/var/cache/ldconfig || exit 1; fi; exec \"$0\" \"$@\"",
                                      ldconfig, "-X", "-C", cache, "-f", conf}) != 0)
        return {};
    return cache;
}

void tst_LoadedDriver::initTestCase() {
    binDir_ = qEnvironmentVariable("LP_BIN_DIR");
    library_ = binDir_ + "/" + LoadedDriver::libraryFileName();
    QVERIFY2(QFile::exists(library_), "LP_BIN_DIR must hold the built driver");
    QVERIFY(scratch_.isValid());
    originalCurrentDir_ = QDir::currentPath();

    // scratch/empty has no library; scratch/planted has a working copy, to be current dir.
    QVERIFY(QDir(scratch_.path()).mkpath("empty"));
    QVERIFY(!copyOf(library_, "planted").isEmpty());
    // scratch/cwd holds a working copy that only ever serves as the current directory, so
    // that the loader can be asked whether it was ever opened.
    QVERIFY(!copyOf(library_, "cwd").isEmpty());
    QVERIFY(!writeBroken("zero-length", {}).isEmpty());
    QVERIFY(!writeBroken("not-elf", QByteArray("not a shared library\n").repeated(50)).isEmpty());
    QVERIFY(!writeBroken("other-architecture", elf32Header()).isEmpty());
    QVERIFY(QDir(scratch_.path()).mkpath("directory/libdqw32.so"));
    QVERIFY(QDir(scratch_.path()).mkpath("dangling"));
    QVERIFY(QFile::link(scratch_.filePath("nonexistent.so"),
                        scratch_.filePath("dangling/libdqw32.so")));
    QVERIFY(QDir(scratch_.path()).mkpath("fifo"));
    QCOMPARE(mkfifo(QFile::encodeName(scratch_.filePath("fifo/libdqw32.so")).constData(), 0600), 0);
    // Folders whose hardware subfolders hold another library (the one without the report
    // hand-over) than the folder itself.
    const QString reportless = QStringLiteral(LP_REPORTLESS_DIR "/libdqw32.so");
    for (const QString& folder : {QStringLiteral("hwcaps"), QStringLiteral("cached-hwcaps")}) {
        QVERIFY(!copyOf(library_, folder).isEmpty());
        for (const char* level : {"x86-64-v2", "x86-64-v3", "x86-64-v4"})
            QVERIFY(!copyOf(reportless, folder + "/glibc-hwcaps/" + level).isEmpty());
    }
    QVERIFY(!copyOf(library_, "legacy").isEmpty());
    for (const char* sub : {"x86_64", "tls", "haswell"})
        QVERIFY(!copyOf(reportless, QStringLiteral("legacy/") + sub).isEmpty());
    QVERIFY(!copyOf(library_, "cached").isEmpty());
    QVERIFY(QFile::link("/proc/self/cwd", scratch_.filePath("link-to-cwd")));

    void* system = dlopen("libdqw32.so", RTLD_LAZY);
    systemCopy_ = system != nullptr;
    if (systemCopy_)
        dlclose(system);

    QProcess tryMount;
    tryMount.start("unshare",
                   {"-rm", "sh", "-c", "mount --bind /etc/ld.so.cache /etc/ld.so.cache"});
    cachesCanBeSwapped_ = tryMount.waitForFinished(10000) &&
                          tryMount.exitStatus() == QProcess::NormalExit && tryMount.exitCode() == 0;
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

    checkEveryEntryPoint(*driver);
    if (QTest::currentTestFailed())
        return;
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
    QCOMPARE(driver->dqDeclareRevision(revision), 0);
    QCOMPARE(driver->dqErrHandling(3, 0), 0);
    checkReportlessDriver(*driver);
    if (QTest::currentTestFailed())
        return;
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
    ToldByDriver told(*driver);
    const QString refusal = QStringLiteral("dqw32: dqVIn: error 4: range code 7 not accepted");

    QCOMPARE(driver->dqErrHandling(3, 0), 0);
    float volts = 0;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(driver->dqVIn(0, 0, 7, volts, 0), 4);
    QCOMPARE(told.takeSaid().lines(), QStringList{refusal});
    QCOMPARE(told.takeSaid().lines(), QStringList());

    QCOMPARE(driver->dqErrHandling(0, 0), 0);
    QCOMPARE(driver->dqVIn(0, 0, 7, volts, 0), 4);
    QCOMPARE(driver->dqErrHandling(3, 0), 0);
    QCOMPARE(told.takeSaid().lines(), QStringList());

    QCOMPARE(driver->dqVIn(0, 0, 0, volts, 0), 0);
    QCOMPARE(told.takeSaid().lines(), QStringList());
    QCOMPARE(driver->dqVIn(0, 0, 0, volts, 0), 7);
    QCOMPARE(told.takeSaid().lines(),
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
    // It would crash the program at its first call.
    for (const char* entry : {"dqVIn", "dqSetReportHandler"}) {
        const QString dir = QStringLiteral(LP_DATA_ENTRY_DIR "/") + QLatin1String(entry);
        QTest::addRow("%s is data", entry)
            << dir << originalCurrentDir_
            << QStringList{"La biblioteca del conversor " + dir +
                           "/libdqw32.so no se pudo cargar: el punto de entrada " +
                           QLatin1String(entry) + " no es código ejecutable"}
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

// Beside the program the library's file is opened by its full path, so the loader looks in no
// hardware subfolder there, where a FIFO would hang the start and another copy would go
// unchecked.
void tst_LoadedDriver::hardwareSubfoldersBesideTheProgramAreNotUsed() {
    const QString dir = copyOf(library_, "program-with-subfolders");
    QVERIFY(!dir.isEmpty());
    const QString reportless = QStringLiteral(LP_REPORTLESS_DIR "/libdqw32.so");
    for (const char* sub : {"glibc-hwcaps/x86-64-v2", "glibc-hwcaps/x86-64-v3",
                            "glibc-hwcaps/x86-64-v4", "x86_64", "tls"})
        QVERIFY(!copyOf(reportless, QStringLiteral("program-with-subfolders/") + sub).isEmpty());
    QVERIFY(QDir(dir).mkpath("haswell"));
    QCOMPARE(mkfifo(QFile::encodeName(dir + "/haswell/libdqw32.so").constData(), 0600), 0);

    QString error;
    const auto driver = LoadedDriver::load(dir, error);
    QVERIFY2(driver, qPrintable(error));
    QCOMPARE(driver->fileName(), dir + "/libdqw32.so");
    QVERIFY(driver->handsOverReports()); // the simulated board, not a subfolder's copy
}

void tst_LoadedDriver::findsTheLibraryInAFolderWhoseNameIsNotUtf8() {
    const std::filesystem::path dir =
        std::filesystem::path(QFile::encodeName(scratch_.path()).toStdString()) / "medici\xf3n";
    std::error_code failed;
    QVERIFY(std::filesystem::create_directory(dir, failed));
    // QTemporaryDir cannot name it to remove it.
    const auto remove = qScopeGuard([&dir] {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
    QVERIFY(std::filesystem::copy_file(QFile::encodeName(library_).toStdString(),
                                       dir / "libdqw32.so", failed));
    QString error;
    const auto driver = LoadedDriver::load(dir, error);
    QVERIFY2(driver, qPrintable(error));
    QVERIFY(isLoaded(QByteArray::fromStdString((dir / "libdqw32.so").native())));
    float volts = 0;
    QCOMPARE(driver->dqVIn(0, 0, 1, volts, 0), 0);
}

// The library outlives the driver object when something else holds it open: its handler must
// not be left pointing at the object (the sanitizer build sees the use after free).
void tst_LoadedDriver::destroyingTheDriverTakesItsHandlerBackWhileTheLibraryStaysOpen_data() {
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("refusal"); // what a reading in a range the board lacks reports
    QTest::newRow("simulated board")
        << binDir_ << "dqw32: dqVIn: error 4: range code 7 not accepted";
    // Written in C against the program's header; it says whether it still holds a handler, so
    // that a handler left behind shows in every build, not only as a use after free.
    QTest::newRow("board written in C")
        << QStringLiteral(LP_C_BOARD_DIR)
        << "dqw32: dqVIn: error 4: range not accepted by the board written in C";
}

void tst_LoadedDriver::destroyingTheDriverTakesItsHandlerBackWhileTheLibraryStaysOpen() {
    QFETCH(QString, dir);
    QFETCH(QString, refusal);
    const QString library = dir + "/" + LoadedDriver::libraryFileName();
    void* held = dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY(held != nullptr);
    const auto close = qScopeGuard([held] { dlclose(held); });
    using HoldsHandler = int32_t (*)();
    const auto holdsHandler = reinterpret_cast<HoldsHandler>(dlsym(held, "lpCBoardHoldsHandler"));
    QString error;
    auto driver = LoadedDriver::load(dir, error);
    QVERIFY2(driver, qPrintable(error));
    QVERIFY(driver->handsOverReports());
    float volts = 0;
    {
        ToldByDriver told(*driver);
        QCOMPARE(driver->dqErrHandling(3, 0), 0);
        QCOMPARE(driver->dqVIn(0, 0, 7, volts, 0), 4);
        QCOMPARE(told.takeSaid().lines(), QStringList{refusal});
    }
    if (holdsHandler != nullptr)
        QCOMPARE(holdsHandler(), 1);
    driver.reset();

    QVERIFY(isLoaded(library));
    if (holdsHandler != nullptr)
        QCOMPARE(holdsHandler(), 0);
    auto errHandling = reinterpret_cast<decltype(&::dqErrHandling)>(dlsym(held, "dqErrHandling"));
    auto vIn = reinterpret_cast<decltype(&::dqVIn)>(dlsym(held, "dqVIn"));
    QVERIFY(errHandling != nullptr && vIn != nullptr);
    QCOMPARE(errHandling(3, 0), 0);
    QCOMPARE(vIn(0, 0, 7, &volts, 0), 4); // a refusal, reported to whoever is registered
}

void tst_LoadedDriver::brokenCopyBesideTheProgramIsAnError_data() {
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<QString>("reason"); // the dynamic loader's own words, or the program's
    QTest::newRow("zero length") << scratch_.filePath("zero-length") << "file too short";
    QTest::newRow("not a shared library") << scratch_.filePath("not-elf") << "invalid ELF header";
    QTest::newRow("another architecture")
        << scratch_.filePath("other-architecture") << "wrong ELF class";
    QTest::newRow("a dangling symbolic link")
        << scratch_.filePath("dangling") << "No such file or directory";
    QTest::newRow("a directory") << scratch_.filePath("directory") << "no es un archivo común";
    QTest::newRow("a FIFO") << scratch_.filePath("fifo") << "no es un archivo común";
    QTest::newRow("a symbol defined nowhere")
        << QStringLiteral(LP_ABSENT_FUNCTION_DIR) << "undefined symbol: lp_absent_function";
    QTest::newRow("a dependency not found") << QStringLiteral(LP_ABSENT_DEPENDENCY_DIR)
                                            << "libdqdependency.so: cannot open shared object file";
}

// A working copy on LD_LIBRARY_PATH does not stand in for the program's own broken one.
void tst_LoadedDriver::brokenCopyBesideTheProgramIsAnError() {
    QFETCH(QString, programDir);
    QFETCH(QString, reason);
    const Probe run = probe({"program", programDir},
                            QFile::encodeName(scratch_.filePath("planted")), originalCurrentDir_);
    QVERIFY2(run.loaded.isEmpty(), qPrintable("loaded " + run.loaded));
    QVERIFY2(run.refused.startsWith("La biblioteca del conversor " + programDir +
                                    "/libdqw32.so no se pudo cargar: "),
             qPrintable(run.refused));
    QVERIFY2(run.refused.contains(reason), qPrintable(run.refused));
    QCOMPARE(run.open, QStringList());
}

void tst_LoadedDriver::startsAfreshWithoutEntriesReadAgainstTheCurrentFolder_data() {
    QTest::addColumn<std::optional<QByteArray>>("value");
    QTest::addColumn<QByteArray>("kept"); // "(unset)" when none is left
    QTest::addColumn<int>("starts");
    const std::optional<QByteArray> unset;
    QTest::newRow("unset") << unset << QByteArray("(unset)") << 1;
    QTest::newRow("empty value, which the loader ignores")
        << std::optional<QByteArray>("") << QByteArray("") << 1;
    QTest::newRow("absolute entries")
        << std::optional<QByteArray>("/opt/x:/opt/y") << QByteArray("/opt/x:/opt/y") << 1;
    QTest::newRow("empty entries")
        << std::optional<QByteArray>(":/opt/x::/opt/y:") << QByteArray("/opt/x:/opt/y") << 2;
    QTest::newRow("relative entries")
        << std::optional<QByteArray>(".:lib:./lib:../lib:/opt/x") << QByteArray("/opt/x") << 2;
    QTest::newRow("semicolons") << std::optional<QByteArray>("/opt/x;/opt/y;;.")
                                << QByteArray("/opt/x:/opt/y") << 2;
    QTest::newRow("only the current folder")
        << std::optional<QByteArray>(".") << QByteArray("(unset)") << 2;
    QTest::newRow("the program's folder")
        << std::optional<QByteArray>("$ORIGIN/lib:${ORIGIN}:/opt/x")
        << QByteArray("$ORIGIN/lib:${ORIGIN}:/opt/x") << 1;
    QTest::newRow("other loader variables")
        << std::optional<QByteArray>("$LIB:$PLATFORM/x:$ORIGINAL:/opt/x") << QByteArray("/opt/x")
        << 2;
    // The current folder as /proc shows it, and everything below it.
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    for (const QByteArray& cwd :
         {QByteArray("/proc/self/cwd"), QByteArray("/proc/thread-self/cwd"),
          "/proc/" + pid + "/cwd", "/proc/" + pid + "/task/" + pid + "/cwd",
          QByteArray("/proc/1/cwd"), QByteArray("/proc/self/cwd/"),
          QByteArray("/proc/self/cwd/lib"), QByteArray("/proc/self/cwd/glibc-hwcaps/x86-64-v3"),
          QByteArray("//proc/./self//cwd"), QByteArray("/proc/self/../self/cwd"),
          QByteArray("/nonexistent/../proc/self/cwd")})
        QTest::addRow("%s", cwd.constData())
            << std::optional<QByteArray>(cwd + ":/opt/x") << QByteArray("/opt/x") << 2;
    QTest::newRow("a link to the current folder's /proc view")
        << std::optional<QByteArray>(QFile::encodeName(scratch_.filePath("link-to-cwd")) +
                                     ":/opt/x")
        << QByteArray("/opt/x") << 2;
    QTest::newRow("the program's folder through a link to the current folder's /proc view")
        << std::optional<QByteArray>(
               "$ORIGIN/" +
               QFile::encodeName(QDir(QFileInfo(LP_LOAD_PROBE).path())
                                     .relativeFilePath(scratch_.filePath("link-to-cwd"))) +
               ":/opt/x")
        << QByteArray("/opt/x") << 2;
    QTest::newRow("other folders of /proc")
        << std::optional<QByteArray>("/proc/self/root/opt/x:/proc/self/cwdx")
        << QByteArray("/proc/self/root/opt/x:/proc/self/cwdx") << 1;
}

// Once, and the dynamic loader then reads none of its folders against the current one.
void tst_LoadedDriver::startsAfreshWithoutEntriesReadAgainstTheCurrentFolder() {
    QFETCH(std::optional<QByteArray>, value);
    QFETCH(QByteArray, kept);
    QFETCH(int, starts);
    const Probe run =
        probe({"program", scratch_.filePath("planted")}, value, scratch_.filePath("cwd"));
    QCOMPARE(run.libraryPath, kept);
    QCOMPARE(run.relativeFolder, QByteArray("(none)"));
    QCOMPARE(run.starts, starts);
    QCOMPARE(run.loaded, scratch_.filePath("planted/libdqw32.so")); // its arguments kept
}

void tst_LoadedDriver::choosesTheCopyTheDynamicLoaderChooses_data() {
    QTest::addColumn<std::optional<QByteArray>>("libraryPath"); // the program's start
    QTest::addColumn<std::optional<QByteArray>>("loaderPath");  // the loader's alone
    QTest::addColumn<QString>("currentDir");
    QTest::addColumn<QStringList>("cached"); // the folders of a crafted linker cache
    QTest::addColumn<QString>("chosen");     // "" when refused, "*" for whatever the loader takes
    QTest::addColumn<QString>("reason");     // what a refusal says
    const auto in = [this](const char* folder) { return scratch_.filePath(folder); };
    const auto path = [](const QStringList& folders) {
        return std::optional<QByteArray>(QFile::encodeName(folders.join(':')));
    };
    const std::optional<QByteArray> unset;
    const QString cwd = scratch_.filePath("cwd");
    const QString here = originalCurrentDir_;
    const QString planted = scratch_.filePath("planted/libdqw32.so");
    const QString notFound = "No se encontró la biblioteca del conversor libdqw32.so en " +
                             scratch_.filePath("empty") +
                             " ni en las rutas de bibliotecas del sistema.";

    QTest::newRow("an absolute entry")
        << path({in("planted")}) << path({in("planted")}) << here << QStringList() << planted << "";
    QTest::newRow("empty and relative entries left out")
        << path({".", "relative", "", in("planted")}) << path({in("planted")}) << cwd
        << QStringList() << planted << "";
    QTest::newRow("empty first entry") << path({"", "/nonexistent"}) << path({"/nonexistent"})
                                       << cwd << QStringList() << "" << notFound;
    QTest::newRow("empty last entry") << path({"/nonexistent", ""}) << path({"/nonexistent"}) << cwd
                                      << QStringList() << "" << notFound;
    QTest::newRow("empty entry in the middle")
        << path({"/nonexistent", "", "/none"}) << path({"/nonexistent", "/none"}) << cwd
        << QStringList() << "" << notFound;
    QTest::newRow("dot") << path({"."}) << unset << cwd << QStringList() << "" << notFound;
    QTest::newRow("dot slash") << path({"./"}) << unset << cwd << QStringList() << "" << notFound;
    QTest::newRow("relative folder")
        << path({"cwd"}) << unset << scratch_.path() << QStringList() << "" << notFound;
    QTest::newRow("semicolon before an empty entry")
        << std::optional<QByteArray>("/nonexistent;") << path({"/nonexistent"}) << cwd
        << QStringList() << "" << notFound;
    QTest::newRow("a copy for another architecture gives way")
        << path({in("other-architecture"), in("planted")})
        << path({in("other-architecture"), in("planted")}) << here << QStringList() << planted
        << "";
    QTest::newRow("a broken copy ends the search")
        << path({in("zero-length"), in("not-elf"), in("planted")})
        << path({in("zero-length"), in("not-elf"), in("planted")}) << here << QStringList() << ""
        << scratch_.filePath("zero-length/libdqw32.so") + ": file too short";
    QTest::newRow("a directory of the library's name ends the search")
        << path({in("directory"), in("planted")}) << path({in("directory"), in("planted")}) << here
        << QStringList() << ""
        << "Is a directory";
    QTest::newRow("a duplicate entry")
        << path({in("not-elf"), in("not-elf")}) << path({in("not-elf"), in("not-elf")}) << here
        << QStringList() << ""
        << "La biblioteca del conversor libdqw32.so no se pudo cargar: " +
               scratch_.filePath("not-elf/libdqw32.so") + ": invalid ELF header";
    QTest::newRow("a missing dependency ends the search")
        << std::optional<QByteArray>(LP_ABSENT_DEPENDENCY_DIR ":" + QFile::encodeName(planted))
        << std::optional<QByteArray>(LP_ABSENT_DEPENDENCY_DIR ":" + QFile::encodeName(planted))
        << here << QStringList() << ""
        << "libdqdependency.so: cannot open shared object file";
    QTest::newRow("glibc-hwcaps subfolders")
        << path({in("hwcaps")}) << path({in("hwcaps")}) << here << QStringList() << "*"
        << "";
    QTest::newRow("legacy hardware subfolders")
        << path({in("legacy")}) << path({in("legacy")}) << here << QStringList() << "*"
        << "";
    QTest::newRow("the cache's copy")
        << unset << unset << here << QStringList{scratch_.filePath("cached")}
        << scratch_.filePath("cached/libdqw32.so") << "";
    QTest::newRow("an LD_LIBRARY_PATH copy before the cache's")
        << path({in("planted")}) << path({in("planted")}) << here
        << QStringList{scratch_.filePath("cached")} << planted << "";
    QTest::newRow("the cache's glibc-hwcaps copies")
        << unset << unset << here << QStringList{scratch_.filePath("cached-hwcaps")} << "*"
        << "";
    QTest::newRow("the cache's copy after relative entries")
        << path({"", "."}) << unset << cwd << QStringList{scratch_.filePath("cached")}
        << scratch_.filePath("cached/libdqw32.so") << "";
    // The current folder as /proc shows it: neither its copy nor its hardware subfolders'.
    for (const char* current : {"cwd", "hwcaps", "legacy"}) {
        QTest::addRow("/proc/self/cwd, standing in %s", current)
            << path({"/proc/self/cwd"}) << unset << in(current) << QStringList() << "" << notFound;
        QTest::addRow("/proc/thread-self/cwd/, standing in %s", current)
            << path({"/proc/thread-self/cwd/", "/nonexistent"}) << path({"/nonexistent"})
            << in(current) << QStringList() << "" << notFound;
    }
    QTest::newRow("a link to /proc/self/cwd")
        << path({in("link-to-cwd")}) << unset << cwd << QStringList() << "" << notFound;
    QTest::newRow("the cache's copy after /proc/self/cwd")
        << path({"/proc/self/cwd"}) << unset << cwd << QStringList{scratch_.filePath("cached")}
        << scratch_.filePath("cached/libdqw32.so") << "";
}

// The program takes the copy the dynamic loader takes for its bare name, once the entries it
// would read against the current folder are left out; a copy there is never opened.
void tst_LoadedDriver::choosesTheCopyTheDynamicLoaderChooses() {
    QFETCH(std::optional<QByteArray>, libraryPath);
    QFETCH(std::optional<QByteArray>, loaderPath);
    QFETCH(QString, currentDir);
    QFETCH(QStringList, cached);
    QFETCH(QString, chosen);
    QFETCH(QString, reason);
    if (systemCopy_)
        QSKIP("a dqw32 library is installed on the system library path");
    QString cache;
    if (!cached.isEmpty()) {
        cache = craftedCache(cached);
        if (cache.isEmpty())
            QSKIP("this machine cannot give a process a linker cache of its own");
    }

    const Probe program =
        probe({"program", scratch_.filePath("empty")}, libraryPath, currentDir, cache);
    const Probe loader = probe({"loader"}, loaderPath, currentDir, cache);
    QCOMPARE(program.loaded, loader.loaded);
    if (chosen == "*")
        QVERIFY2(!program.loaded.isEmpty(), qPrintable(program.refused));
    else
        QCOMPARE(program.loaded, chosen);
    if (chosen.isEmpty()) {
        QVERIFY2(program.refused.contains(reason), qPrintable(program.refused));
        QVERIFY2(program.refused.count(scratch_.path()) <= 1, qPrintable(program.refused));
        // The loader's own reason, where it found a file it could not take.
        if (!program.refused.startsWith("No se encontró"))
            QVERIFY2(program.refused.endsWith(": " + loader.refused + "."),
                     qPrintable(program.refused));
    }
    const QString unsafe =
        currentDir == originalCurrentDir_ ? scratch_.filePath("cwd") : currentDir;
    for (const QString& copy : program.open)
        QVERIFY2(!QFileInfo(copy).absolutePath().startsWith(unsafe), qPrintable(copy));
}

// A folder named in full is the user's own choice, also while it is the current folder: the
// program takes the copy there, as the loader does.
void tst_LoadedDriver::absoluteEntryIsKeptEvenWhenItIsTheCurrentFolder() {
    if (systemCopy_)
        QSKIP("a dqw32 library is installed on the system library path");
    const QString cwd = scratch_.filePath("cwd");
    const Probe program =
        probe({"program", scratch_.filePath("empty")}, QFile::encodeName(cwd), cwd);
    QVERIFY2(program.refused.isEmpty(), qPrintable(program.refused));
    QCOMPARE(program.loaded, cwd + "/libdqw32.so");
    QCOMPARE(program.starts, 1);
    QCOMPARE(probe({"loader"}, QFile::encodeName(cwd), cwd).loaded, program.loaded);
}

void tst_LoadedDriver::unpreparedProcessSearchesNoFurtherThanTheProgramsFolder_data() {
    QTest::addColumn<QByteArray>("libraryPath");
    QTest::addColumn<QString>("currentDir");
    QTest::addColumn<QString>("folder"); // as the loader names it
    QTest::addColumn<bool>("orBelow");   // or one of its hardware subfolders, which comes first
    QTest::newRow("an empty entry")
        << QByteArray(":/nonexistent") << scratch_.filePath("cwd") << "." << false;
    QTest::newRow("a relative entry") << QByteArray("cwd") << scratch_.path() << "cwd" << false;
    QTest::newRow("/proc/self/cwd")
        << QByteArray("/proc/self/cwd") << scratch_.filePath("cwd") << "/proc/self/cwd" << true;
}

// Should the process not start afresh, no copy is taken from the loader's search while it
// reads a folder against the current one; the program's own copy still is.
void tst_LoadedDriver::unpreparedProcessSearchesNoFurtherThanTheProgramsFolder() {
    QFETCH(QByteArray, libraryPath);
    QFETCH(QString, currentDir);
    QFETCH(QString, folder);
    QFETCH(bool, orBelow);
    const Probe refused =
        probe({"unprepared", scratch_.filePath("empty")}, libraryPath, currentDir);
    QCOMPARE(refused.starts, 1);
    const QString head = "La biblioteca del conversor libdqw32.so no se pudo cargar: las rutas "
                         "de bibliotecas del sistema incluyen \"" +
                         folder;
    const QString tail = "\", que se lee desde la carpeta actual.";
    if (orBelow)
        QVERIFY2(refused.refused.startsWith(head) && refused.refused.endsWith(tail),
                 qPrintable(refused.refused));
    else
        QCOMPARE(refused.refused, head + tail);
    QCOMPARE(refused.open, QStringList());
    const Probe own = probe({"unprepared", scratch_.filePath("planted")}, libraryPath, currentDir);
    QCOMPARE(own.loaded, scratch_.filePath("planted/libdqw32.so"));
}

void tst_LoadedDriver::checksTheFileBeforeItIsLoaded_data() {
    QTest::addColumn<QByteArray>("when");     // the swap, as the program opens the file
    QTest::addColumn<QString>("replacement"); // "fifo", or a library to put in its place
    QTest::addColumn<QString>("refused");     // the reason, or "" when the library loads
    QTest::newRow("a FIFO put in its place as it is opened") << QByteArray("before") << "fifo"
                                                             << "no es un archivo común.";
}

// The file beside the program is checked before it is loaded by its name: what stands there
// when it is checked is neither loaded nor waited on. (What takes its place between the check
// and the load is the board host's to contain, within its load's bound.)
void tst_LoadedDriver::checksTheFileBeforeItIsLoaded() {
    QFETCH(QByteArray, when);
    QFETCH(QString, replacement);
    QFETCH(QString, refused);
    const QString dir = copyOf(
        library_, "swap/" + QString::number(qHash(QString::fromLatin1(QTest::currentDataTag()))));
    QVERIFY(!dir.isEmpty());
    const QString swapIn = dir + "/replacement";
    if (replacement == "fifo")
        QCOMPARE(mkfifo(QFile::encodeName(swapIn).constData(), 0600), 0);
    else
        QVERIFY(QFile::copy(replacement, swapIn));
    QProcessEnvironment extra;
    extra.insert("LD_PRELOAD", QStringLiteral(LP_SWAP_ON_OPEN));
    extra.insert("LP_SWAP_ON_OPEN", when + ":" + dir + "/libdqw32.so:" + swapIn);
    // The sanitizer build's runtime must otherwise come first.
    extra.insert("ASAN_OPTIONS",
                 qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0");

    const Probe run = probe({"program", dir}, std::nullopt, originalCurrentDir_, {}, extra);
    QVERIFY2(!QFile::exists(swapIn), "the file was not swapped");
    if (refused.isEmpty()) {
        QVERIFY2(run.refused.isEmpty(), qPrintable(run.refused));
        QCOMPARE(run.loaded, dir + "/libdqw32.so");
        QCOMPARE(run.reports, QByteArray("yes")); // the simulated board that was checked
    } else {
        QCOMPARE(run.refused, "La biblioteca del conversor " + dir +
                                  "/libdqw32.so no se pudo cargar: " + refused);
        QCOMPARE(run.open, QStringList());
    }
}

void tst_LoadedDriver::keepsOnlyFullFoldersInAPluginPath_data() {
    QTest::addColumn<std::optional<QByteArray>>("value");
    QTest::addColumn<std::optional<QByteArray>>("kept"); // none: the variable is removed
    const std::optional<QByteArray> unset;
    const auto value = [](const char* text) { return std::optional<QByteArray>(text); };
    QTest::newRow("unset") << unset << unset;
    QTest::newRow("full folders") << value("/a:/b") << value("/a:/b");
    QTest::newRow("the current folder") << value(".") << unset;
    QTest::newRow("empty") << value("") << unset;
    QTest::newRow("empty entries") << value("/a::/b:") << value("/a:/b");
    QTest::newRow("relative entries") << value("plugins:/a:./x:../y") << value("/a");
    // Qt reads no loader variables: to it this is a relative folder.
    QTest::newRow("$ORIGIN") << value("$ORIGIN/plugins:/a") << value("/a");
    QTest::newRow("the current folder through /proc")
        << value("/proc/self/cwd:/proc/thread-self/cwd/plugins:/a") << value("/a");
    // Qt parts the list at colons only.
    QTest::newRow("a semicolon is part of a name") << value("/a;b") << value("/a;b");
}

void tst_LoadedDriver::keepsOnlyFullFoldersInAPluginPath() {
    QFETCH(std::optional<QByteArray>, value);
    QFETCH(std::optional<QByteArray>, kept);
    constexpr char name[] = "LP_TEST_PLUGIN_PATH";
    const auto unset = qScopeGuard([&] { qunsetenv(name); });
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
    PlatformLibrary::keepOnlyFullFolders(name);
    QCOMPARE(qEnvironmentVariableIsSet(name), kept.has_value());
    if (kept)
        QCOMPARE(qgetenv(name), *kept);
}

int main(int argc, char* argv[]) {
    // As the program does, so that what the dynamic loader reads as the test starts is safe.
    PlatformLibrary::prepareProcess(argv);
    QCoreApplication app(argc, argv);
    tst_LoadedDriver test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_LoadedDriver.moc"

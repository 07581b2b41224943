// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/LoadedDriver.h"
#include "link/PlatformLibrary.h"
#include "link/WindowsLibraryPlaces.h"
#include "tests/support/EveryEntryPoint.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <string>

#include <windows.h>

// The loader on Windows against real DLLs: the simulated board beside the program, a DLL
// without dqVIn, one without the report hand-over, DLLs whose entry points are named as each
// compiler and linker spells them, a 64-bit DLL, one that needs a DLL of its own, a broken file
// of the library's name, and copies in the current folder and on PATH, which are never taken.
class tst_WindowsLoader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void loadsTheDriverBesideTheProgram();
    void callsTheEntryPointsWithTheirConvention();
    void driverWithoutReportHandOverWorksAsBefore();
    void boardWrittenInCHandsItsReportsOverUntilTheDriverGoes();
    void missingEntryPointIsNamed();
    void entryPointThatIsDataIsRefused();
    void folderOfTheLibrarysNameBesideTheProgramIsPassedOver();
    void keepsOnlyFullFoldersInAPluginPath_data();
    void keepsOnlyFullFoldersInAPluginPath();
    void entryPointsAreFoundByTheirDecoratedNames_data();
    void entryPointsAreFoundByTheirDecoratedNames();
    void dependencyBesideTheLibraryIsLoaded();
    void loadFailureSaysWhatToDo_data();
    void loadFailureSaysWhatToDo();
    void missingLibraryNamesWhereItWasLookedFor();
    void neverOpensACopyInTheCurrentFolderOrOnPath();
    void brokenCopyBesideTheProgramIsAnError();
    void looksBesideTheProgramThenInBothSystemFolders();

private:
    static QString native(const QString& path) { return QDir::toNativeSeparators(path); }
    HMODULE loadedCopy(const QString& dir) const;
    // The platform's loader for `dir`, its words as the window shows them.
    static std::unique_ptr<PlatformLibrary> open(const QString& dir, QString& error);
    // What the loader says when it finds the library neither in `programDir` nor in the system
    // folders.
    static QString notFound(const QString& programDir);
    static QString systemFolder(UINT(WINAPI* get)(LPWSTR, UINT));

    QString binDir_;
    QTemporaryDir scratch_;
    QString originalCurrentDir_;
    QByteArray originalPath_;
};

void tst_WindowsLoader::initTestCase() {
    // As main() does first: from here on no load searches the current folder or PATH.
    char* argv[] = {nullptr};
    PlatformLibrary::prepareProcess(argv);
    binDir_ = QDir::fromNativeSeparators(qEnvironmentVariable("LP_BIN_DIR"));
    QVERIFY2(QFile::exists(binDir_ + "/dqw32.dll"), "LP_BIN_DIR must hold the simulated dqw32.dll");
    QVERIFY(scratch_.isValid());
    originalCurrentDir_ = QDir::currentPath();
    originalPath_ = qgetenv("PATH");
    for (const char* dir : {"empty", "cwd", "onpath", "broken", "arm", "folder/dqw32.dll"})
        QVERIFY(QDir(scratch_.path()).mkpath(QLatin1String(dir)));
    QVERIFY(QFile::copy(binDir_ + "/dqw32.dll", scratch_.filePath("cwd/dqw32.dll")));
    QVERIFY(QFile::copy(binDir_ + "/dqw32.dll", scratch_.filePath("onpath/dqw32.dll")));
    // The simulated board as a 64-bit ARM DLL says it is: its PE header's machine type.
    QFile arm(scratch_.filePath("arm/dqw32.dll"));
    QVERIFY(QFile::copy(binDir_ + "/dqw32.dll", arm.fileName()));
    QVERIFY(arm.open(QIODevice::ReadWrite));
    QVERIFY(arm.seek(0x3c));
    const QByteArray at = arm.read(4);
    const qint64 header = qFromLittleEndian<quint32>(at.constData());
    QVERIFY(arm.seek(header + 4));
    QCOMPARE(arm.write("\x64\xaa", 2), qint64(2));
    arm.close();
}

void tst_WindowsLoader::cleanup() {
    QDir::setCurrent(originalCurrentDir_);
    qputenv("PATH", originalPath_);
}

HMODULE tst_WindowsLoader::loadedCopy(const QString& dir) const {
    const QString path = native(QDir(dir).filePath("dqw32.dll"));
    return GetModuleHandleW(reinterpret_cast<const wchar_t*>(path.utf16()));
}

std::unique_ptr<PlatformLibrary> tst_WindowsLoader::open(const QString& dir, QString& error) {
    std::string refused;
    auto library = PlatformLibrary::open(dir.toStdWString(), refused);
    error = QString::fromStdString(refused);
    return library;
}

void tst_WindowsLoader::loadsTheDriverBesideTheProgram() {
    QString error;
    auto library = open(binDir_, error);
    QVERIFY2(library, qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(QString::fromStdString(library->path()), native(binDir_ + "/dqw32.dll"));
    // Plain names, as a board's own DLL exports them; not the compiler's decorated ones.
    HMODULE module = loadedCopy(binDir_);
    QVERIFY(module != nullptr);
    for (const char* name :
         {"dqDeclareRevision", "dqErrHandling", "dqGetConfig", "dqAIn", "dqAIn32", "dqAOut",
          "dqVIn", "dqSetTrigger", "dqDaqSetTrigger", "dqDisableEvent", "dqSetReportHandler"})
        QVERIFY2(GetProcAddress(module, name) != nullptr, name);
    QVERIFY(GetProcAddress(module, "dqVIn@20") == nullptr);
    QVERIFY(GetProcAddress(module, "_dqVIn@20") == nullptr);
}

// __stdcall: the callee takes its arguments off the stack. Called the wrong way, every call
// would shift the stack by the arguments' size; thousands of calls of every entry point with
// the values they write back checked show that both sides agree.
void tst_WindowsLoader::callsTheEntryPointsWithTheirConvention() {
    qputenv("DQSIM_SIGNAL", "const:1.25");
    qputenv("DQSIM_AI_CHANNELS", "3");
    const auto unset = qScopeGuard([] {
        qunsetenv("DQSIM_SIGNAL");
        qunsetenv("DQSIM_AI_CHANNELS");
    });
    QString error;
    auto driver = LoadedDriver::load(binDir_, error);
    QVERIFY2(driver, qPrintable(error));
    QVERIFY(driver->handsOverReports());
    for (int i = 0; i < 5000; ++i) {
        checkEveryEntryPoint(*driver);
        if (QTest::currentTestFailed())
            return;
    }
}

// A board's own DLL has the ten entry points only, and shows its reports itself.
void tst_WindowsLoader::driverWithoutReportHandOverWorksAsBefore() {
    QString error;
    auto driver = LoadedDriver::load(QStringLiteral(LP_REPORTLESS_DIR), error);
    QVERIFY2(driver, qPrintable(error));
    QVERIFY(!driver->handsOverReports());
    checkReportlessDriver(*driver);
}

// A board's DLL written in C against the program's header, its entry points __stdcall under
// their plain names; it says whether it still holds the program's report handler.
void tst_WindowsLoader::boardWrittenInCHandsItsReportsOverUntilTheDriverGoes() {
    const QString dll = QStringLiteral(LP_C_BOARD_DIR "/dqw32.dll");
    HMODULE held = LoadLibraryW(reinterpret_cast<const wchar_t*>(dll.utf16()));
    QVERIFY(held != nullptr);
    const auto release = qScopeGuard([held] { FreeLibrary(held); });
    using HoldsHandler = int32_t(DQ_CALL*)();
    const auto holdsHandler =
        reinterpret_cast<HoldsHandler>(GetProcAddress(held, "lpCBoardHoldsHandler"));
    QVERIFY(holdsHandler != nullptr);
    QString error;
    auto driver = LoadedDriver::load(QStringLiteral(LP_C_BOARD_DIR), error);
    QVERIFY2(driver, qPrintable(error));
    QVERIFY(driver->handsOverReports());
    {
        ToldByDriver told(*driver);
        float volts = 0;
        QCOMPARE(driver->dqVIn(0, 0, 0, volts, 0), 0);
        QCOMPARE(volts, 0.25f);
        QCOMPARE(driver->dqVIn(0, 0, 7, volts, 0), 4);
        QCOMPARE(
            told.takeSaid().lines(),
            QStringList{"dqw32: dqVIn: error 4: range not accepted by the board written in C"});
    }
    QCOMPARE(holdsHandler(), 1);
    driver.reset();
    QCOMPARE(holdsHandler(), 0);
}

void tst_WindowsLoader::missingEntryPointIsNamed() {
    const QString dir = QStringLiteral(LP_WITHOUT_DQVIN_DIR);
    QString error;
    QVERIFY(!LoadedDriver::load(dir, error));
    QCOMPARE(error, QStringLiteral("La biblioteca del conversor %1 no tiene el punto de entrada "
                                   "dqVIn.")
                        .arg(native(dir + "/dqw32.dll")));
}

// It would load, and crash the program at Start.
void tst_WindowsLoader::entryPointThatIsDataIsRefused() {
    const QString dir = QStringLiteral(LP_DATA_DQVIN_DIR);
    QString error;
    QVERIFY(!LoadedDriver::load(dir, error));
    QCOMPARE(error, QStringLiteral("La biblioteca del conversor %1 no se pudo cargar: el punto de "
                                   "entrada dqVIn no es código ejecutable")
                        .arg(native(dir + "/dqw32.dll")));
}

QString tst_WindowsLoader::systemFolder(UINT(WINAPI* get)(LPWSTR, UINT)) {
    wchar_t folder[MAX_PATH];
    const UINT length = get(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? QString::fromWCharArray(folder, int(length))
                                           : QString();
}

// On 64-bit Windows (Wine's prefix is one): beside the program, SysWOW64, then System32 for a
// 64-bit DLL.
QString tst_WindowsLoader::notFound(const QString& programDir) {
    const QString wow64 = systemFolder(GetSystemWow64DirectoryW);
    const QString system = systemFolder(GetSystemDirectoryW);
    const QString searched = wow64.isEmpty()
                                 ? QStringLiteral("%1 ni en %2").arg(native(programDir), system)
                                 : QStringLiteral("%1 ni en %2 ni, de 64 bits, en %3")
                                       .arg(native(programDir), wow64, system);
    return QStringLiteral("No se encontró la biblioteca del conversor dqw32.dll en %1. Copie el "
                          "dqw32.dll del controlador de la placa junto al programa.")
        .arg(searched);
}

// No library at all: the search goes on to the system folder, as on Linux.
void tst_WindowsLoader::folderOfTheLibrarysNameBesideTheProgramIsPassedOver() {
    QString error;
    QVERIFY(!open(scratch_.filePath("folder"), error));
    QCOMPARE(error, notFound(scratch_.filePath("folder")));
}

void tst_WindowsLoader::keepsOnlyFullFoldersInAPluginPath_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("kept"); // empty: the variable is removed
    QTest::newRow("full folders") << "C:\\a;Z:/b;\\\\server\\share\\c"
                                  << "C:\\a;Z:/b;\\\\server\\share\\c";
    QTest::newRow("the current folder") << "."
                                        << "";
    QTest::newRow("empty entries") << "C:\\a;;Z:\\b;"
                                   << "C:\\a;Z:\\b";
    QTest::newRow("relative entries") << "plugins;C:\\a;.\\x;..\\y"
                                      << "C:\\a";
    // Read against the drive's own current folder, or the current drive.
    QTest::newRow("a drive without a root") << "C:plugins;C:\\a"
                                            << "C:\\a";
    QTest::newRow("a root without a drive") << "\\plugins;/b;C:\\a"
                                            << "C:\\a";
    // Qt parts the list at semicolons only.
    QTest::newRow("a colon is part of a name") << "C:\\a:b"
                                               << "C:\\a:b";
}

void tst_WindowsLoader::keepsOnlyFullFoldersInAPluginPath() {
    QFETCH(QString, value);
    QFETCH(QString, kept);
    constexpr char name[] = "LP_TEST_PLUGIN_PATH";
    const auto unset = qScopeGuard([&] { qunsetenv(name); });
    QVERIFY(qputenv(name, value.toUtf8()));
    PlatformLibrary::keepOnlyFullFolders(name);
    QCOMPARE(qEnvironmentVariable(name), kept);
    QCOMPARE(qEnvironmentVariableIsSet(name), !kept.isEmpty());
}

// The system folder named is the one this 32-bit program reads: SysWOW64 on 64-bit Windows.
void tst_WindowsLoader::entryPointsAreFoundByTheirDecoratedNames_data() {
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QStringList>("exported");
    QTest::addColumn<QStringList>("notExported");

    const QString exports = QStringLiteral(LP_EXPORTS_DIR);
    QTest::newRow(".def of plain names")
        << exports + "/plain" << QStringList{"dqVIn", "dqDaqSetTrigger"}
        << QStringList{"dqVIn@20", "_dqVIn@20"};
    QTest::newRow("MinGW without --kill-at")
        << exports + "/mingw" << QStringList{"dqVIn@20", "dqDaqSetTrigger@36"}
        << QStringList{"dqVIn", "_dqVIn@20"};
    QTest::newRow("Microsoft's compiler")
        << exports + "/msvc" << QStringList{"_dqVIn@20", "_dqDaqSetTrigger@36"}
        << QStringList{"dqVIn", "dqVIn@20"};
    QTest::newRow("a mix") << exports + "/mix"
                           << QStringList{"dqVIn", "_dqErrHandling@8", "dqGetConfig@20"}
                           << QStringList{"dqVIn@20", "dqErrHandling", "dqGetConfig"};
}

// Each DLL is what its row says, and loads with every entry point bound and called the right
// way: the N of "@N" agrees with what the compiler made of the declarations.
void tst_WindowsLoader::entryPointsAreFoundByTheirDecoratedNames() {
    QFETCH(QString, dir);
    QFETCH(QStringList, exported);
    QFETCH(QStringList, notExported);
    QString error;
    auto driver = LoadedDriver::load(dir, error);
    QVERIFY2(driver, qPrintable(error));
    HMODULE module = loadedCopy(dir);
    QVERIFY(module != nullptr);
    for (const QString& name : std::as_const(exported))
        QVERIFY2(GetProcAddress(module, name.toLatin1().constData()) != nullptr, qPrintable(name));
    for (const QString& name : std::as_const(notExported))
        QVERIFY2(GetProcAddress(module, name.toLatin1().constData()) == nullptr, qPrintable(name));
    for (int i = 0; i < 1000; ++i) {
        checkReportlessDriver(*driver);
        if (QTest::currentTestFailed())
            return;
    }
}

// A vendor's runtime beside the board's DLL is found there, though that is not the program's
// folder.
void tst_WindowsLoader::dependencyBesideTheLibraryIsLoaded() {
    QString error;
    auto driver = LoadedDriver::load(QStringLiteral(LP_DEPENDENCY_DIR "/beside"), error);
    QVERIFY2(driver, qPrintable(error));
    checkReportlessDriver(*driver);
}

void tst_WindowsLoader::loadFailureSaysWhatToDo_data() {
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("onPath");
    QTest::addColumn<QString>("message");

    const QString alone = native(QStringLiteral(LP_DEPENDENCY_DIR "/alone"));
    const QString missing =
        QStringLiteral(
            "La biblioteca del conversor %1\\dqw32.dll necesita dqdependency.dll, que no "
            "se encontró. Copie dqdependency.dll junto a dqw32.dll, en %1 (no se busca "
            "en las carpetas del PATH).")
            .arg(alone);
    QTest::newRow("a DLL it needs is missing") << alone << QString() << missing;
    // Vendor installers often put their runtime in a folder on PATH: the loader never looks
    // there, so the message is the same.
    QTest::newRow("a DLL it needs is only on PATH")
        << alone << native(QStringLiteral(LP_DEPENDENCY_DIR "/beside")) << missing;
    const QString arm = native(scratch_.filePath("arm"));
    QTest::newRow("a DLL for another processor")
        << arm << QString()
        << QStringLiteral("La biblioteca del conversor %1\\dqw32.dll es para otro procesador (tipo "
                          "de máquina 0xaa64); este programa necesita la de 32 bits. Ponga en su "
                          "lugar el dqw32.dll de 32 bits del controlador de la placa.")
               .arg(arm);
    const QString wide = native(QStringLiteral(LP_64BIT_DIR));
    if (!wide.isEmpty())
        QTest::newRow("a 64-bit DLL")
            << wide << QString()
            << QStringLiteral("La biblioteca del conversor %1\\dqw32.dll es de 64 bits; este "
                              "programa necesita la de 32 bits. Ponga en su lugar el dqw32.dll "
                              "de 32 bits del controlador de la placa.")
                   .arg(wide);
}

void tst_WindowsLoader::loadFailureSaysWhatToDo() {
    QFETCH(QString, dir);
    QFETCH(QString, onPath);
    QFETCH(QString, message);
    if (!onPath.isEmpty())
        qputenv("PATH", QFile::encodeName(onPath) + ";" + originalPath_);
    QString error;
    QVERIFY(!LoadedDriver::load(dir, error));
    QCOMPARE(error, message);
}

void tst_WindowsLoader::missingLibraryNamesWhereItWasLookedFor() {
    BOOL wow64 = FALSE;
    QVERIFY(IsWow64Process(GetCurrentProcess(), &wow64));
    QCOMPARE(!systemFolder(GetSystemWow64DirectoryW).isEmpty(), bool(wow64));
    QString error;
    QVERIFY(!open(scratch_.filePath("empty"), error));
    QCOMPARE(error, notFound(scratch_.filePath("empty")));
}

void tst_WindowsLoader::neverOpensACopyInTheCurrentFolderOrOnPath() {
    QVERIFY(QDir::setCurrent(scratch_.filePath("cwd")));
    qputenv("PATH", QFile::encodeName(native(scratch_.filePath("onpath"))) + ";" + originalPath_);
    QString error;
    QVERIFY(!LoadedDriver::load(scratch_.filePath("empty"), error));
    QVERIFY2(error.startsWith("No se encontró la biblioteca del conversor dqw32.dll en "),
             qPrintable(error));
    // A relative folder for the program is no place to look either.
    QVERIFY(!LoadedDriver::load(QStringLiteral("."), error));
    QVERIFY2(error.startsWith("No se encontró"), qPrintable(error));
    // Nor does a load by bare name, anywhere in the process, reach them.
    HMODULE bare = LoadLibraryW(L"dqw32.dll");
    const auto unload = qScopeGuard([&] {
        if (bare != nullptr)
            FreeLibrary(bare);
    });
    QVERIFY(bare == nullptr);
    QVERIFY(loadedCopy(scratch_.filePath("cwd")) == nullptr);
    QVERIFY(loadedCopy(scratch_.filePath("onpath")) == nullptr);
}

// A damaged copy beside the program is an error of its own: the copy on PATH does not stand in.
void tst_WindowsLoader::brokenCopyBesideTheProgramIsAnError() {
    const QString broken = scratch_.filePath("broken/dqw32.dll");
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("MZ this is not a library");
    file.close();
    qputenv("PATH", QFile::encodeName(native(scratch_.filePath("onpath"))) + ";" + originalPath_);
    QString error;
    QVERIFY(!LoadedDriver::load(scratch_.filePath("broken"), error));
    QCOMPARE(error, QStringLiteral("La biblioteca del conversor %1 no es una biblioteca de Windows "
                                   "(DLL); vuelva a instalar el controlador del conversor.")
                        .arg(native(broken)));
    QVERIFY(loadedCopy(scratch_.filePath("onpath")) == nullptr);
}

// The same places in this 32-bit process as in either host: the 64-bit system folder is named
// System32, as the user knows it, and reached through Sysnative, which this process is not
// redirected away from.
void tst_WindowsLoader::looksBesideTheProgramThenInBothSystemFolders() {
    const QString wow64 = systemFolder(GetSystemWow64DirectoryW);
    if (wow64.isEmpty())
        QSKIP("32-bit Windows has one system folder");
    const std::vector<LibraryPlace> places = libraryPlaces(binDir_.toStdWString());
    QCOMPARE(places.size(), std::size_t(3));
    QCOMPARE(QString::fromStdWString(places[0].shown.native()), binDir_);
    QCOMPARE(QString::fromStdWString(places[1].shown.native()), wow64);
    QCOMPARE(QString::fromStdWString(places[2].shown.native()), systemFolder(GetSystemDirectoryW));
    QCOMPARE(places[1].reached, places[1].shown);
    QVERIFY(!places[0].only64Bit && !places[1].only64Bit && places[2].only64Bit);
    // A file put where System32 is reached is in the 64-bit folder, not in SysWOW64, where this
    // process's own System32 leads.
    const QString name = QStringLiteral("lp-places-%1.tmp").arg(GetCurrentProcessId());
    QFile probe(QString::fromStdWString((places[2].reached / name.toStdWString()).native()));
    QVERIFY2(probe.open(QIODevice::WriteOnly), qPrintable(probe.fileName()));
    probe.close();
    const auto remove = qScopeGuard([&] { probe.remove(); });
    QVERIFY(!QFile::exists(wow64 + "\\" + name));
    QVERIFY(!QFile::exists(systemFolder(GetSystemDirectoryW) + "\\" + name));
}

QTEST_MAIN(tst_WindowsLoader)
#include "tst_WindowsLoader.moc"

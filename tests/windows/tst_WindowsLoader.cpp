// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/LoadedDriver.h"
#include "board/PlatformLibrary.h"
#include "tests/support/EveryEntryPoint.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

// The loader on Windows against real DLLs: the simulated board beside the program, a DLL
// without dqVIn, one without the report hand-over, a broken file of the library's name, and
// copies in the current folder and on PATH, which are never taken.
class tst_WindowsLoader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void loadsTheDriverBesideTheProgram();
    void callsTheEntryPointsWithTheirConvention();
    void driverWithoutReportHandOverWorksAsBefore();
    void missingEntryPointIsNamed();
    void missingLibraryNamesWhereItWasLookedFor();
    void neverOpensACopyInTheCurrentFolderOrOnPath();
    void brokenCopyBesideTheProgramIsAnError();

private:
    QString native(const QString& path) const { return QDir::toNativeSeparators(path); }
    HMODULE loadedCopy(const QString& dir) const;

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
    for (const char* dir : {"empty", "cwd", "onpath", "broken"})
        QVERIFY(QDir(scratch_.path()).mkpath(QLatin1String(dir)));
    QVERIFY(QFile::copy(binDir_ + "/dqw32.dll", scratch_.filePath("cwd/dqw32.dll")));
    QVERIFY(QFile::copy(binDir_ + "/dqw32.dll", scratch_.filePath("onpath/dqw32.dll")));
}

void tst_WindowsLoader::cleanup() {
    QDir::setCurrent(originalCurrentDir_);
    qputenv("PATH", originalPath_);
}

HMODULE tst_WindowsLoader::loadedCopy(const QString& dir) const {
    const QString path = native(QDir(dir).filePath("dqw32.dll"));
    return GetModuleHandleW(reinterpret_cast<const wchar_t*>(path.utf16()));
}

void tst_WindowsLoader::loadsTheDriverBesideTheProgram() {
    QString error;
    auto library = PlatformLibrary::open(binDir_, error);
    QVERIFY2(library, qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(library->path(), native(binDir_ + "/dqw32.dll"));
    // Plain names, as a board's own DLL exports them; not the compiler's decorated ones.
    for (const char* name :
         {"dqDeclareRevision", "dqErrHandling", "dqGetConfig", "dqAIn", "dqAIn32", "dqAOut",
          "dqVIn", "dqSetTrigger", "dqDaqSetTrigger", "dqDisableEvent", "dqSetReportHandler"})
        QVERIFY2(library->symbol(name) != nullptr, name);
    QVERIFY(library->symbol("dqVIn@20") == nullptr);
    QVERIFY(library->symbol("_dqVIn@20") == nullptr);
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

void tst_WindowsLoader::missingEntryPointIsNamed() {
    const QString dir = QStringLiteral(LP_WITHOUT_DQVIN_DIR);
    QString error;
    QVERIFY(!LoadedDriver::load(dir, error));
    QCOMPARE(error, QStringLiteral("La biblioteca del conversor %1 no tiene el punto de entrada "
                                   "dqVIn.")
                        .arg(native(dir + "/dqw32.dll")));
}

void tst_WindowsLoader::missingLibraryNamesWhereItWasLookedFor() {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    QVERIFY(length > 0 && length < MAX_PATH);
    QString error;
    QVERIFY(!PlatformLibrary::open(scratch_.filePath("empty"), error));
    QCOMPARE(error, QStringLiteral("No se encontró la biblioteca del conversor dqw32.dll en %1 ni "
                                   "en %2.")
                        .arg(native(scratch_.filePath("empty")),
                             QString::fromWCharArray(system, int(length))));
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
    const QString prefix =
        QStringLiteral("La biblioteca del conversor %1 no se pudo cargar: ").arg(native(broken));
    QVERIFY2(error.startsWith(prefix) && error.size() > prefix.size(), qPrintable(error));
    QVERIFY(loadedCopy(scratch_.filePath("onpath")) == nullptr);
}

QTEST_MAIN(tst_WindowsLoader)
#include "tst_WindowsLoader.moc"

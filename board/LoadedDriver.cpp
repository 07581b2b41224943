#include "board/LoadedDriver.h"

#include "board/LibrarySearch.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace {

// Resolves one entry point into `slot`, or notes its name as missing.
template <typename Function>
void resolveInto(QLibrary& library, const char* name, Function& slot, QStringList& missing) {
    slot = reinterpret_cast<Function>(library.resolve(name));
    if (slot == nullptr)
        missing << QString::fromLatin1(name);
}

} // namespace

QString LoadedDriver::libraryFileName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("dqw32.dll");
#elif defined(Q_OS_DARWIN)
    return QStringLiteral("libdqw32.dylib");
#else
    return QStringLiteral("libdqw32.so");
#endif
}

LoadedDriver::~LoadedDriver() {
    // The library must not call back into a driver object that is gone.
    if (setReportHandler_ != nullptr)
        setReportHandler_(nullptr, nullptr);
    if (library_.isLoaded())
        library_.unload();
}

void DQ_CALL LoadedDriver::receiveReport(const char* text, void* context) {
    if (text == nullptr || context == nullptr)
        return;
    auto* driver = static_cast<LoadedDriver*>(context);
    const QString report = QString::fromUtf8(text);
    // A burst of the same report (one per refused call) is kept once.
    if (!driver->reports_.contains(report))
        driver->reports_ << report;
}

QStringList LoadedDriver::takeReports() {
    return std::exchange(reports_, {});
}

std::unique_ptr<LoadedDriver> LoadedDriver::load(const QString& programDir, QString& error) {
    std::unique_ptr<LoadedDriver> driver(new LoadedDriver);
    QLibrary& library = driver->library_;
    const QString name = libraryFileName();

    // The program's own copy, by its full path, and only from an absolute directory. A copy
    // there that cannot be loaded is an error of its own: taking another in its place would
    // hide a broken installation behind whatever else is found.
    const QString besideProgram = QDir(programDir).filePath(name);
    const QFileInfo besideInfo(besideProgram);
    if (QDir::isAbsolutePath(programDir) && (besideInfo.exists() || besideInfo.isSymLink())) {
        library.setFileName(besideProgram);
        if (!library.load()) {
            error = QStringLiteral("La biblioteca del conversor %1 no se pudo cargar: %2")
                        .arg(QDir::toNativeSeparators(besideProgram), library.errorString());
            return nullptr;
        }
    } else {
        // Then the system's library path, searched here and loaded by full path, so that
        // nothing in the current directory is ever opened.
        const QStringList found = LibrarySearch::candidates(name);
        QStringList refusals;
        for (const QString& path : found) {
            library.setFileName(path);
            if (library.load())
                break;
            // As the dynamic loader does, a copy it cannot use (another architecture) gives
            // way to the next one.
            refusals << library.errorString();
        }
        if (!library.isLoaded()) {
            if (!refusals.isEmpty()) {
                error = QStringLiteral("La biblioteca del conversor %1 no se pudo cargar: %2")
                            .arg(name, refusals.join(QStringLiteral("; ")));
                return nullptr;
            }
            const QString searched =
                QDir::isAbsolutePath(programDir)
                    ? QStringLiteral("%1 ni en las rutas de bibliotecas del sistema")
                          .arg(QDir::toNativeSeparators(programDir))
                    : QStringLiteral("las rutas de bibliotecas del sistema");
            error = QStringLiteral("No se encontró la biblioteca del conversor %1 en %2.")
                        .arg(name, searched);
            return nullptr;
        }
    }

    QStringList missing;
    resolveInto(library, "dqDeclareRevision", driver->declareRevision_, missing);
    resolveInto(library, "dqErrHandling", driver->errHandling_, missing);
    resolveInto(library, "dqGetConfig", driver->getConfig_, missing);
    resolveInto(library, "dqAIn", driver->aIn_, missing);
    resolveInto(library, "dqAIn32", driver->aIn32_, missing);
    resolveInto(library, "dqAOut", driver->aOut_, missing);
    resolveInto(library, "dqVIn", driver->vIn_, missing);
    resolveInto(library, "dqSetTrigger", driver->setTrigger_, missing);
    resolveInto(library, "dqDaqSetTrigger", driver->daqSetTrigger_, missing);
    resolveInto(library, "dqDisableEvent", driver->disableEvent_, missing);
    if (!missing.isEmpty()) {
        error = QStringLiteral("La biblioteca del conversor %1 no tiene el punto de entrada %2.")
                    .arg(QDir::toNativeSeparators(library.fileName()),
                         missing.join(QStringLiteral(", ")));
        return nullptr;
    }
    // Optional: a library without it reports on its own, as the closed driver does.
    driver->setReportHandler_ =
        reinterpret_cast<decltype(&::dqSetReportHandler)>(library.resolve("dqSetReportHandler"));
    if (driver->setReportHandler_ != nullptr)
        driver->setReportHandler_(&LoadedDriver::receiveReport, driver.get());
    error.clear();
    return driver;
}

int32_t LoadedDriver::dqDeclareRevision(float& revision) {
    return declareRevision_(&revision);
}

int32_t LoadedDriver::dqErrHandling(int32_t reporting, int32_t handling) {
    return errHandling_(reporting, handling);
}

int32_t LoadedDriver::dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                                  int32_t& value) {
    return getConfig_(infoType, board, devNum, item, &value);
}

int32_t LoadedDriver::dqAIn(int32_t board, int32_t channel, int32_t range, int32_t& value) {
    return aIn_(board, channel, range, &value);
}

int32_t LoadedDriver::dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t& value,
                              int32_t options) {
    return aIn32_(board, channel, range, &value, options);
}

int32_t LoadedDriver::dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value) {
    return aOut_(board, channel, range, value);
}

int32_t LoadedDriver::dqVIn(int32_t board, int32_t channel, int32_t range, float& volts,
                            int32_t options) {
    return vIn_(board, channel, range, &volts, options);
}

int32_t LoadedDriver::dqSetTrigger(int32_t board, int32_t trigType, int32_t lowThreshold,
                                   int32_t highThreshold) {
    return setTrigger_(board, trigType, lowThreshold, highThreshold);
}

int32_t LoadedDriver::dqDaqSetTrigger(int32_t board, int32_t trigSource, int32_t trigSense,
                                      int32_t trigChan, int32_t chanType, int32_t range,
                                      float level, float variance, int32_t trigEvent) {
    return daqSetTrigger_(board, trigSource, trigSense, trigChan, chanType, range, level, variance,
                          trigEvent);
}

int32_t LoadedDriver::dqDisableEvent(int32_t board, int32_t eventType) {
    return disableEvent_(board, eventType);
}

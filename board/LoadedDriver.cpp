// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/LoadedDriver.h"

#include "board/PlatformLibrary.h"

#include <QByteArray>

#include <string>
#include <utility>

namespace {

// The bytes an entry point's arguments take on a 32-bit stack, each rounded up to 4: the N of
// a __stdcall name decorated as "name@N". Taken from the declaration in dqw32.h, so that it
// cannot drift from it.
template <typename Result, typename... Arguments>
constexpr int argumentBytes(Result(DQ_CALL*)(Arguments...)) {
    return (0 + ... + int((sizeof(Arguments) + 3) / 4 * 4));
}

// What an entry point's name resolved to that the program cannot call.
struct Unusable {
    QStringList missing;
    QStringList notCode;
};

// Resolves one entry point into `slot`, or notes its name as missing or as naming no code.
template <typename Function>
void resolveInto(const PlatformLibrary& library, const char* name, Function& slot,
                 Unusable& unusable) {
    const PlatformLibrary::EntryPoint entry =
        library.symbol(name, argumentBytes(static_cast<Function>(nullptr)));
    slot = reinterpret_cast<Function>(entry);
    if (entry == nullptr) {
        unusable.missing << QString::fromLatin1(name);
    } else if (!library.isCode(entry)) {
        unusable.notCode << QString::fromLatin1(name);
        slot = nullptr;
    }
}

// The folder a text names. Linux takes its UTF-8 bytes as the name, Windows its UTF-16.
std::filesystem::path folderNamed(const QString& folder) {
    const QByteArray utf8 = folder.toUtf8();
    return std::u8string(reinterpret_cast<const char8_t*>(utf8.constData()), size_t(utf8.size()));
}

// The window's text of the loader's UTF-8 words.
QString text(const std::string& words) {
    return QString::fromStdString(words);
}

} // namespace

QString LoadedDriver::libraryFileName() {
    return text(PlatformLibrary::fileName());
}

QString LoadedDriver::fileName() const {
    return text(library_->path());
}

LoadedDriver::~LoadedDriver() {
    // The library must not call back into a driver object that is gone.
    if (setReportHandler_ != nullptr)
        setReportHandler_(nullptr, nullptr);
}

void DQ_CALL LoadedDriver::receiveReport(const char* text, void* context) {
    if (text == nullptr || context == nullptr)
        return;
    // A burst of the same report (one per refused call) is kept once.
    static_cast<LoadedDriver*>(context)->reports_.add(text);
}

ReportLines LoadedDriver::takeReports() {
    return reports_.take();
}

std::unique_ptr<LoadedDriver> LoadedDriver::load(const std::filesystem::path& programDir,
                                                 QString& error) {
    std::string refused;
    auto opened = PlatformLibrary::open(programDir, refused);
    error = text(refused);
    return bind(std::move(opened), error);
}

std::unique_ptr<LoadedDriver> LoadedDriver::load(const QString& programDir, QString& error) {
    return load(folderNamed(programDir), error);
}

std::unique_ptr<LoadedDriver> LoadedDriver::bind(std::unique_ptr<PlatformLibrary> opened,
                                                 QString& error) {
    if (opened == nullptr)
        return nullptr;
    std::unique_ptr<LoadedDriver> driver(new LoadedDriver);
    driver->library_ = std::move(opened);
    const PlatformLibrary& library = *driver->library_;

    Unusable unusable;
    resolveInto(library, "dqDeclareRevision", driver->declareRevision_, unusable);
    resolveInto(library, "dqErrHandling", driver->errHandling_, unusable);
    resolveInto(library, "dqGetConfig", driver->getConfig_, unusable);
    resolveInto(library, "dqAIn", driver->aIn_, unusable);
    resolveInto(library, "dqAIn32", driver->aIn32_, unusable);
    resolveInto(library, "dqAOut", driver->aOut_, unusable);
    resolveInto(library, "dqVIn", driver->vIn_, unusable);
    resolveInto(library, "dqSetTrigger", driver->setTrigger_, unusable);
    resolveInto(library, "dqDaqSetTrigger", driver->daqSetTrigger_, unusable);
    resolveInto(library, "dqDisableEvent", driver->disableEvent_, unusable);
    if (!unusable.missing.isEmpty()) {
        error = QStringLiteral("La biblioteca del conversor %1 no tiene el punto de entrada %2.")
                    .arg(text(library.path()), unusable.missing.join(QStringLiteral(", ")));
        return nullptr;
    }
    // Optional: a library without it reports on its own, as the closed driver does.
    using SetReportHandler = decltype(&::dqSetReportHandler);
    const PlatformLibrary::EntryPoint reportHandler =
        library.symbol("dqSetReportHandler", argumentBytes(static_cast<SetReportHandler>(nullptr)));
    if (reportHandler != nullptr && !library.isCode(reportHandler))
        unusable.notCode << QStringLiteral("dqSetReportHandler");
    // A name that resolves to data would crash the program at its first call: at Start, or
    // here for the report hand-over.
    if (!unusable.notCode.isEmpty()) {
        const QString reason =
            unusable.notCode.size() == 1
                ? QStringLiteral("el punto de entrada %1 no es código ejecutable")
                : QStringLiteral("los puntos de entrada %1 no son código ejecutable");
        error =
            QStringLiteral("La biblioteca del conversor %1 no se pudo cargar: %2")
                .arg(text(library.path()), reason.arg(unusable.notCode.join(QStringLiteral(", "))));
        return nullptr;
    }
    driver->setReportHandler_ = reinterpret_cast<SetReportHandler>(reportHandler);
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

// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/LoadedDriver.h"

#include "board/PlatformLibrary.h"

#include <utility>

namespace {

// The bytes an entry point's arguments take on a 32-bit stack, each rounded up to 4: the N of
// a __stdcall name decorated as "name@N". Taken from the declaration in dqw32.h, so that it
// cannot drift from it.
template <typename Result, typename... Arguments>
constexpr int argumentBytes(Result(DQ_CALL*)(Arguments...)) {
    return (0 + ... + int((sizeof(Arguments) + 3) / 4 * 4));
}

// Resolves one entry point into `slot`, or notes its name as missing.
template <typename Function>
void resolveInto(const PlatformLibrary& library, const char* name, Function& slot,
                 QStringList& missing) {
    slot = reinterpret_cast<Function>(
        library.symbol(name, argumentBytes(static_cast<Function>(nullptr))));
    if (slot == nullptr)
        missing << QString::fromLatin1(name);
}

} // namespace

QString LoadedDriver::libraryFileName() {
    return PlatformLibrary::fileName();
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
    return bind(PlatformLibrary::open(programDir, error), error);
}

std::unique_ptr<LoadedDriver> LoadedDriver::load(const QString& programDir, QString& error) {
    return bind(PlatformLibrary::open(programDir, error), error);
}

std::unique_ptr<LoadedDriver> LoadedDriver::bind(std::unique_ptr<PlatformLibrary> opened,
                                                 QString& error) {
    if (opened == nullptr)
        return nullptr;
    std::unique_ptr<LoadedDriver> driver(new LoadedDriver);
    driver->library_ = std::move(opened);
    const PlatformLibrary& library = *driver->library_;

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
                    .arg(library.path(), missing.join(QStringLiteral(", ")));
        return nullptr;
    }
    // Optional: a library without it reports on its own, as the closed driver does.
    using SetReportHandler = decltype(&::dqSetReportHandler);
    driver->setReportHandler_ = reinterpret_cast<SetReportHandler>(library.symbol(
        "dqSetReportHandler", argumentBytes(static_cast<SetReportHandler>(nullptr))));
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

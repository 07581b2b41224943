// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/LoadedDriver.h"

#include "link/PlatformLibrary.h"

#include <QByteArray>

#include <string>
#include <utility>

namespace {

// The folder a text names. Linux takes its UTF-8 bytes as the name, Windows its UTF-16.
std::filesystem::path folderNamed(const QString& folder) {
    const QByteArray utf8 = folder.toUtf8();
    // The char8_t type tells the path that these bytes are UTF-8; plain char would be read in the
    // code page on Windows.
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

// Needs library_, which bind() sets before it hands a driver out.
QString LoadedDriver::fileName() const {
    return text(library_->path());
}

// This body runs before the members are destroyed, so the library is still loaded when its handler
// is cleared. library_, declared first among them, goes last.
LoadedDriver::~LoadedDriver() {
    // The library must not call back into a driver object that is gone.
    if (entry_.setReportHandler != nullptr)
        entry_.setReportHandler(nullptr, nullptr);
}

// Static, so that the library can call it as a plain function; context is the driver that bind()
// registered. It only queues the text: reported() tells the listener once the call is over.
void DQ_CALL LoadedDriver::receiveReport(const char* text, void* context) {
    if (text == nullptr || context == nullptr)
        return;
    // A burst of the same report (one per refused call) is kept once.
    static_cast<LoadedDriver*>(context)->reports_.add(text);
}

// The status is an argument, so the entry point has already returned when this body runs. The
// queued reports are told before the caller sees the status.
int32_t LoadedDriver::reported(int32_t status) {
    tellReports(reports_.take());
    return status;
}

std::unique_ptr<LoadedDriver> LoadedDriver::load(const std::filesystem::path& programDir,
                                                 QString& error) {
    std::string refused;
    auto opened = PlatformLibrary::open(programDir, refused);
    // Set before bind(), which leaves this text alone when nothing was opened, replaces it when an
    // entry point is refused, and clears it on success.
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
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<LoadedDriver> driver(new LoadedDriver);
    // The driver owns the library before the entry points are resolved, so a refusal below
    // destroys both together.
    driver->library_ = std::move(opened);
    std::string refused;
    if (!driver->entry_.bind(*driver->library_, refused)) {
        error = text(refused);
        return nullptr;
    }
    // Registered only once the entry points are bound. The address given stays valid when the
    // unique_ptr is returned, since moving it does not move the driver.
    if (driver->entry_.setReportHandler != nullptr)
        driver->entry_.setReportHandler(&LoadedDriver::receiveReport, driver.get());
    error.clear();
    return driver;
}

int32_t LoadedDriver::dqDeclareRevision(float& revision) {
    // The library gets the address of the caller's own variable and writes there directly. The
    // other by-reference calls below work the same way.
    return reported(entry_.declareRevision(&revision));
}

int32_t LoadedDriver::dqErrHandling(int32_t reporting, int32_t handling) {
    return reported(entry_.errHandling(reporting, handling));
}

int32_t LoadedDriver::dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                                  int32_t& value) {
    return reported(entry_.getConfig(infoType, board, devNum, item, &value));
}

int32_t LoadedDriver::dqAIn(int32_t board, int32_t channel, int32_t range, int32_t& value) {
    return reported(entry_.aIn(board, channel, range, &value));
}

int32_t LoadedDriver::dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t& value,
                              int32_t options) {
    return reported(entry_.aIn32(board, channel, range, &value, options));
}

int32_t LoadedDriver::dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value) {
    // Here value goes to the library by copy, so nothing but the status comes back.
    return reported(entry_.aOut(board, channel, range, value));
}

int32_t LoadedDriver::dqVIn(int32_t board, int32_t channel, int32_t range, float& volts,
                            int32_t options) {
    // No check is made on the status here: volts holds whatever the library left in it, even when
    // the call failed.
    return reported(entry_.vIn(board, channel, range, &volts, options));
}

int32_t LoadedDriver::dqSetTrigger(int32_t board, int32_t trigType, int32_t lowThreshold,
                                   int32_t highThreshold) {
    return reported(entry_.setTrigger(board, trigType, lowThreshold, highThreshold));
}

int32_t LoadedDriver::dqDaqSetTrigger(int32_t board, int32_t trigSource, int32_t trigSense,
                                      int32_t trigChan, int32_t chanType, int32_t range,
                                      float level, float variance, int32_t trigEvent) {
    return reported(entry_.daqSetTrigger(board, trigSource, trigSense, trigChan, chanType, range,
                                         level, variance, trigEvent));
}

int32_t LoadedDriver::dqDisableEvent(int32_t board, int32_t eventType) {
    return reported(entry_.disableEvent(board, eventType));
}

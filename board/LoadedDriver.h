// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "board/DriverApi.h"
#include "board/ReportQueue.h"
#include "link/BoundEntryPoints.h"
#include "link/PlatformLibrary.h"
#include "link/dqw32.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>

// The driver library "dqw32" loaded by name, with all ten entry points resolved up front.
// Where the library also has the optional dqSetReportHandler, its reports are told to the
// listener as each call returns, before the call's answer; a library without it loads and
// works all the same.
class LoadedDriver : public DriverApi {
public:
    // Opens the library where PlatformLibrary finds it (the program's directory first, never
    // the current directory) and resolves the entry points. On failure returns null and says
    // in `error` why: the file not found and the places searched, the file that could not be
    // loaded and the loader's reason, or the entry point missing or not code. The folder is best
    // given as the system names it (PlatformLibrary::programDir()); a QString can hold only a name
    // that decodes.
    static std::unique_ptr<LoadedDriver> load(const std::filesystem::path& programDir,
                                              QString& error);
    static std::unique_ptr<LoadedDriver> load(const QString& programDir, QString& error);

    // The platform's file name of the library: libdqw32.so or dqw32.dll.
    static QString libraryFileName();

    // Unloads the library, so that a later load() starts it afresh.
    ~LoadedDriver() override;

    QString fileName() const;

    // Whether the library hands its reports over (it has dqSetReportHandler).
    bool handsOverReports() const { return entry_.setReportHandler != nullptr; }

    int32_t dqDeclareRevision(float& revision) override;
    int32_t dqErrHandling(int32_t reporting, int32_t handling) override;
    int32_t dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                        int32_t& value) override;
    int32_t dqAIn(int32_t board, int32_t channel, int32_t range, int32_t& value) override;
    int32_t dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t& value,
                    int32_t options) override;
    int32_t dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value) override;
    int32_t dqVIn(int32_t board, int32_t channel, int32_t range, float& volts,
                  int32_t options) override;
    int32_t dqSetTrigger(int32_t board, int32_t trigType, int32_t lowThreshold,
                         int32_t highThreshold) override;
    int32_t dqDaqSetTrigger(int32_t board, int32_t trigSource, int32_t trigSense, int32_t trigChan,
                            int32_t chanType, int32_t range, float level, float variance,
                            int32_t trigEvent) override;
    int32_t dqDisableEvent(int32_t board, int32_t eventType) override;

private:
    LoadedDriver() = default;
    // Resolves the entry points of an opened library; null when it is null or lacks one.
    static std::unique_ptr<LoadedDriver> bind(std::unique_ptr<PlatformLibrary> opened,
                                              QString& error);
    static void DQ_CALL receiveReport(const char* text, void* context);
    // What the library reported inside the call, told on the calling thread; its status.
    int32_t reported(int32_t status);

    std::unique_ptr<PlatformLibrary> library_;
    BoundEntryPoints entry_;
    ReportQueue reports_;
};

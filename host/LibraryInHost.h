// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "link/BoundEntryPoints.h"
#include "link/PlatformLibrary.h"
#include "link/Protocol.h"

#include <filesystem>
#include <memory>
#include <string>

// The driver library as the board host holds it: found and opened as PlatformLibrary finds and
// opens it, with all ten entry points bound up front, and each call the window sends turned
// into the entry point's own call.
class LibraryInHost {
public:
    // The library where PlatformLibrary finds it for a program in `programDir`. On failure
    // null, and in `error` (UTF-8) the window's message: what PlatformLibrary says, or the
    // entry points the library lacks.
    static std::unique_ptr<LibraryInHost> load(const std::filesystem::path& programDir,
                                               std::string& error);

    // Takes the handler back, so that the library calls into nothing that is gone.
    ~LibraryInHost();
    LibraryInHost(const LibraryInHost&) = delete;
    LibraryInHost& operator=(const LibraryInHost&) = delete;

    // The file that was opened, as the user should see it (UTF-8).
    std::string path() const { return library_->path(); }

    // Whether the library hands its reports over (it has dqSetReportHandler), and the handler
    // it then hands them to.
    bool handsOverReports() const { return entry_.setReportHandler != nullptr; }
    void setReportHandler(DqReportHandler handler);

    // The entry point the call names, called with its arguments as link/EntryCalls.h declares
    // them; the answer carries its status and what it wrote to its by-reference argument.
    hostproto::Answer answer(const hostproto::Call& call) const;

private:
    LibraryInHost() = default;

    std::unique_ptr<PlatformLibrary> library_;
    BoundEntryPoints entry_;
};

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "host/LibraryInHost.h"

#include "link/EntryCalls.h"

#include <utility>

// Opens the driver library, binds its entry points and passes each call on with the bound table.
// The other methods work through what load has filled in, and the destructor takes the report
// handler back while library_ is still held.
std::unique_ptr<LibraryInHost> LibraryInHost::load(const std::filesystem::path& programDir,
                                                   std::string& error) {
    std::unique_ptr<PlatformLibrary> opened = PlatformLibrary::open(programDir, error);
    if (opened == nullptr)
        return nullptr;
    std::unique_ptr<LibraryInHost> host(new LibraryInHost);
    host->library_ = std::move(opened);
    // Binding reads from *host->library_, so it has to follow the move above.
    if (!host->entry_.bind(*host->library_, error))
        return nullptr;
    return host;
}

LibraryInHost::~LibraryInHost() {
    if (entry_.setReportHandler != nullptr)
        entry_.setReportHandler(nullptr, nullptr);
}

void LibraryInHost::setReportHandler(DqReportHandler handler) {
    if (entry_.setReportHandler != nullptr)
        entry_.setReportHandler(handler, nullptr);
}

hostproto::Answer LibraryInHost::answer(const hostproto::Call& call) const {
    return hostproto::answerCall(entry_, call);
}

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "host/LibraryWindowWatch.h"

namespace {

// A Linux library tells of its errors in its reports, never in a window of the host's.
class NoLibraryWindows final : public LibraryWindowWatch {
public:
    void enter() noexcept override {}
    void leave() noexcept override {}
};

} // namespace

std::unique_ptr<LibraryWindowWatch> LibraryWindowWatch::start(ChannelToWindow& /*channel*/) {
    return std::make_unique<NoLibraryWindows>();
}

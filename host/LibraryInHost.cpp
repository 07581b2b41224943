// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "host/LibraryInHost.h"

#include <bit>
#include <utility>

namespace {

std::int32_t asInt(std::uint32_t word) {
    return std::bit_cast<std::int32_t>(word);
}

std::uint32_t asWord(std::int32_t value) {
    return std::bit_cast<std::uint32_t>(value);
}

} // namespace

std::unique_ptr<LibraryInHost> LibraryInHost::load(const std::filesystem::path& programDir,
                                                   std::string& error) {
    std::unique_ptr<PlatformLibrary> opened = PlatformLibrary::open(programDir, error);
    if (opened == nullptr)
        return nullptr;
    std::unique_ptr<LibraryInHost> host(new LibraryInHost);
    host->library_ = std::move(opened);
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
    using hostproto::Entry;
    const auto& a = call.arguments;
    const auto i = [&a](std::size_t n) { return asInt(a[n]); };
    const auto f = [&a](std::size_t n) { return hostproto::bitsFloat(a[n]); };
    hostproto::Answer answer{call.id, 0, 0};
    switch (call.entry) {
    case Entry::DeclareRevision: {
        float revision = f(0);
        answer.status = entry_.declareRevision(&revision);
        answer.written = hostproto::floatBits(revision);
        break;
    }
    case Entry::ErrHandling:
        answer.status = entry_.errHandling(i(0), i(1));
        break;
    case Entry::GetConfig: {
        std::int32_t value = i(4);
        answer.status = entry_.getConfig(i(0), i(1), i(2), i(3), &value);
        answer.written = asWord(value);
        break;
    }
    case Entry::AIn: {
        std::int32_t value = i(3);
        answer.status = entry_.aIn(i(0), i(1), i(2), &value);
        answer.written = asWord(value);
        break;
    }
    case Entry::AIn32: {
        std::int32_t value = i(3);
        answer.status = entry_.aIn32(i(0), i(1), i(2), &value, i(4));
        answer.written = asWord(value);
        break;
    }
    case Entry::AOut:
        answer.status = entry_.aOut(i(0), i(1), i(2), i(3));
        break;
    case Entry::VIn: {
        float volts = f(3);
        answer.status = entry_.vIn(i(0), i(1), i(2), &volts, i(4));
        answer.written = hostproto::floatBits(volts);
        break;
    }
    case Entry::SetTrigger:
        answer.status = entry_.setTrigger(i(0), i(1), i(2), i(3));
        break;
    case Entry::DaqSetTrigger:
        answer.status = entry_.daqSetTrigger(i(0), i(1), i(2), i(3), i(4), i(5), f(6), f(7), i(8));
        break;
    case Entry::DisableEvent:
        answer.status = entry_.disableEvent(i(0), i(1));
        break;
    }
    return answer;
}

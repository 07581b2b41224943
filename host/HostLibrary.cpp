// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/HostLibrary.h"

#include <bit>
#include <utility>

namespace {

template <typename Function>
void resolveInto(const PlatformLibrary& library, const char* name, Function& slot,
                 std::string& missing) {
    slot = reinterpret_cast<Function>(library.symbol(name));
    if (slot != nullptr)
        return;
    if (!missing.empty())
        missing += ", ";
    missing += name;
}

std::int32_t asInt(std::uint32_t word) {
    return std::bit_cast<std::int32_t>(word);
}

std::uint32_t asWord(std::int32_t value) {
    return std::bit_cast<std::uint32_t>(value);
}

} // namespace

std::unique_ptr<HostLibrary> HostLibrary::load(const std::filesystem::path& programDir,
                                               std::string& error) {
    std::unique_ptr<PlatformLibrary> opened = PlatformLibrary::open(programDir, error);
    if (opened == nullptr)
        return nullptr;
    std::unique_ptr<HostLibrary> host(new HostLibrary);
    host->library_ = std::move(opened);
    const PlatformLibrary& library = *host->library_;

    std::string missing;
    resolveInto(library, "dqDeclareRevision", host->declareRevision_, missing);
    resolveInto(library, "dqErrHandling", host->errHandling_, missing);
    resolveInto(library, "dqGetConfig", host->getConfig_, missing);
    resolveInto(library, "dqAIn", host->aIn_, missing);
    resolveInto(library, "dqAIn32", host->aIn32_, missing);
    resolveInto(library, "dqAOut", host->aOut_, missing);
    resolveInto(library, "dqVIn", host->vIn_, missing);
    resolveInto(library, "dqSetTrigger", host->setTrigger_, missing);
    resolveInto(library, "dqDaqSetTrigger", host->daqSetTrigger_, missing);
    resolveInto(library, "dqDisableEvent", host->disableEvent_, missing);
    if (!missing.empty()) {
        error = "La biblioteca del conversor " + library.path() + " no tiene el punto de entrada " +
                missing + ".";
        return nullptr;
    }
    // Optional: a library without it reports on its own, as the closed driver does.
    host->setReportHandler_ =
        reinterpret_cast<decltype(&::dqSetReportHandler)>(library.symbol("dqSetReportHandler"));
    error.clear();
    return host;
}

HostLibrary::~HostLibrary() {
    if (setReportHandler_ != nullptr)
        setReportHandler_(nullptr, nullptr);
}

void HostLibrary::setReportHandler(DqReportHandler handler) {
    if (setReportHandler_ != nullptr)
        setReportHandler_(handler, nullptr);
}

hostproto::Answer HostLibrary::answer(const hostproto::Call& call) const {
    using hostproto::Entry;
    const auto& a = call.arguments;
    const auto i = [&a](std::size_t n) { return asInt(a[n]); };
    const auto f = [&a](std::size_t n) { return hostproto::bitsFloat(a[n]); };
    hostproto::Answer answer{call.id, 0, 0};
    switch (call.entry) {
    case Entry::DeclareRevision: {
        float revision = f(0);
        answer.status = declareRevision_(&revision);
        answer.written = hostproto::floatBits(revision);
        break;
    }
    case Entry::ErrHandling:
        answer.status = errHandling_(i(0), i(1));
        break;
    case Entry::GetConfig: {
        std::int32_t value = i(4);
        answer.status = getConfig_(i(0), i(1), i(2), i(3), &value);
        answer.written = asWord(value);
        break;
    }
    case Entry::AIn: {
        std::int32_t value = i(3);
        answer.status = aIn_(i(0), i(1), i(2), &value);
        answer.written = asWord(value);
        break;
    }
    case Entry::AIn32: {
        std::int32_t value = i(3);
        answer.status = aIn32_(i(0), i(1), i(2), &value, i(4));
        answer.written = asWord(value);
        break;
    }
    case Entry::AOut:
        answer.status = aOut_(i(0), i(1), i(2), i(3));
        break;
    case Entry::VIn: {
        float volts = f(3);
        answer.status = vIn_(i(0), i(1), i(2), &volts, i(4));
        answer.written = hostproto::floatBits(volts);
        break;
    }
    case Entry::SetTrigger:
        answer.status = setTrigger_(i(0), i(1), i(2), i(3));
        break;
    case Entry::DaqSetTrigger:
        answer.status = daqSetTrigger_(i(0), i(1), i(2), i(3), i(4), i(5), f(6), f(7), i(8));
        break;
    case Entry::DisableEvent:
        answer.status = disableEvent_(i(0), i(1));
        break;
    }
    return answer;
}

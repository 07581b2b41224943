// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// The board host: the program started by the window, from its own folder, to load the board's
// driver library and answer the window's calls over the one channel it inherits. Whatever the
// library does (crash, hang, exit, run a loop of its own), it does it here and not in the
// window. Without Qt, so that it stays small and loads nothing the library could trip over.
#include "host/HostChannel.h"
#include "host/HostLibrary.h"
#include "host/LibraryWindowWatch.h"
#include "link/PlatformLibrary.h"
#include "link/Protocol.h"

#include <cstdio>
#include <vector>

namespace {

// Set before the report handler is, and never unset while the library may report.
HostChannel* reportChannel = nullptr;

// From inside an entry point, a thread of the library or a signal handler: no allocation, no
// lock, one send.
void DQ_CALL sendReport(const char* text, void* /*context*/) {
    std::uint8_t frame[hostproto::LengthSize + 1 + hostproto::MaxText];
    const std::size_t size = hostproto::encodeReport(frame, text);
    if (size != 0 && reportChannel != nullptr)
        reportChannel->send(frame, size);
}

bool sendMessage(HostChannel& channel, const hostproto::Message& message) {
    const std::vector<std::uint8_t> frame = hostproto::encode(message);
    return channel.send(frame.data(), frame.size());
}

} // namespace

int main(int argc, char* argv[]) {
    PlatformLibrary::prepareProcess(argv);
    const std::unique_ptr<HostChannel> channel = HostChannel::fromCommandLine(argc, argv);
    if (channel == nullptr) {
        std::fputs("lectura-potenciales-board-host: the program lectura-potenciales starts this "
                   "helper with its channel; it is not meant to be run by hand\n",
                   stderr);
        return 2;
    }

    // A box the library shows while it loads or inside a call is told to the window, which
    // then waits for the user rather than end this host.
    const std::unique_ptr<LibraryWindowWatch> watch = LibraryWindowWatch::start(*channel);
    std::string error;
    watch->enter();
    const std::unique_ptr<HostLibrary> library =
        HostLibrary::load(PlatformLibrary::programDir(), error);
    watch->leave();
    if (library == nullptr) {
        sendMessage(*channel, hostproto::NotLoaded{1, error});
        return 1;
    }
    reportChannel = channel.get();
    library->setReportHandler(&sendReport);
    if (!sendMessage(*channel, hostproto::Loaded{library->handsOverReports(), library->path()}))
        return 0;

    std::vector<std::uint8_t> frame;
    while (channel->receive(frame)) {
        const std::optional<hostproto::Message> message = hostproto::decode(frame);
        const auto* call = message ? std::get_if<hostproto::Call>(&*message) : nullptr;
        // The window sends calls only; anything else means it is not the window talking.
        if (call == nullptr)
            return 2;
        watch->enter();
        const hostproto::Answer answer = library->answer(*call);
        watch->leave();
        if (!sendMessage(*channel, answer))
            return 0;
    }
    // The window closed its end: it ended, or has no more use for this host.
    return 0;
}

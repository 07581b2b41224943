// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// The board host: the program started by the window, from its own folder, to load the board's
// driver library and answer the window's calls over the one channel it inherits. Whatever the
// library does (crash, hang, exit, run a loop of its own), it does it here and not in the
// window. Without Qt, so that it stays small and loads nothing the library could trip over.
#include "host/ChannelToWindow.h"
#include "host/LibraryInHost.h"
#include "host/LibraryWindowWatch.h"
#include "link/PlatformLibrary.h"
#include "link/Protocol.h"

#include "host/ReportThrottle.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Set before the report handler is, and never unset while the library may report.
ChannelToWindow* reportChannel = nullptr;
ReportThrottle throttle;

// From inside an entry point, a thread of the library or a signal handler: no allocation, no
// lock, one send.
void DQ_CALL sendReport(const char* text, void* /*context*/) {
    // An empty report is no report; as a frame of no bytes the window would read the
    // channel's end.
    if (text == nullptr || text[0] == '\0' || reportChannel == nullptr)
        return;
    const std::size_t length = strnlen(text, hostproto::MaxText);
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    if (!throttle.admit(text, length,
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()))
        return;
    std::uint8_t frame[hostproto::LengthSize + 1 + hostproto::MaxText];
    const std::size_t size = hostproto::encodeReport(frame, text);
    if (size != 0)
        reportChannel->send(frame, size);
}

bool sendMessage(ChannelToWindow& channel, const hostproto::Message& message) {
    const std::vector<std::uint8_t> frame = hostproto::encode(message);
    return channel.send(frame.data(), frame.size());
}

} // namespace

int main(int argc, char* argv[]) {
    PlatformLibrary::prepareProcess(argv);
    const std::unique_ptr<ChannelToWindow> channel = ChannelToWindow::fromCommandLine(argc, argv);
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
    const std::unique_ptr<LibraryInHost> library =
        LibraryInHost::load(PlatformLibrary::programDir(), error);
    watch->leave();
    if (library == nullptr) {
        // The window tells the host's end by its process: it ends this host once it has read
        // why, and the host waits for that rather than end before the message is read.
        if (sendMessage(*channel, hostproto::NotLoaded{1, error}))
            for (std::vector<std::uint8_t> rest; channel->receive(rest);) {
            }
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
        throttle.newCall();
        watch->enter();
        const hostproto::Answer answer = library->answer(*call);
        watch->leave();
        if (throttle.firstShortfall() &&
            !sendMessage(*channel, hostproto::Report{"La biblioteca del conversor envió más avisos "
                                                     "de los que se pueden mostrar; no se "
                                                     "muestran todos."}))
            return 0;
        if (!sendMessage(*channel, answer))
            return 0;
    }
    // The window closed its end: it ended, or has no more use for this host.
    if (const std::uint64_t held = throttle.heldBack(); held != 0)
        std::fprintf(stderr,
                     "lectura-potenciales-board-host: %llu avisos del conversor repetidos o "
                     "de más no se enviaron\n",
                     static_cast<unsigned long long>(held));
    return 0;
}

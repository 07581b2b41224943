// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "host/ChannelToWindow.h"

#include "link/FrameReader.h"
#include "link/Protocol.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>

namespace {

// A SOCK_SEQPACKET socket: one send() is one message, so frames never mix, and send() is
// async-signal-safe.
class LinuxChannelToWindow final : public ChannelToWindow {
public:
    explicit LinuxChannelToWindow(int fd) : fd_(fd) {}
    ~LinuxChannelToWindow() override { ::close(fd_); }
    LinuxChannelToWindow(const LinuxChannelToWindow&) = delete;
    LinuxChannelToWindow& operator=(const LinuxChannelToWindow&) = delete;

    bool send(const std::uint8_t* frame, std::size_t size) noexcept override {
        ssize_t sent = 0;
        do
            sent = ::send(fd_, frame, size, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        return sent == static_cast<ssize_t>(size);
    }

    bool receive(std::vector<std::uint8_t>& frame) override {
        ssize_t got = 0;
        do
            got = ::recv(fd_, message_.data(), message_.size(), MSG_TRUNC);
        while (got < 0 && errno == EINTR);
        if (got <= 0)
            return false;
        // What did not fit is not needed: a message that long is no frame.
        const std::size_t kept = std::min(std::size_t(got), message_.size());
        return reader_.message(std::span(message_).first(kept), frame) ==
               hostproto::FrameReader::Got::Frame;
    }

private:
    int fd_;
    // One message as it came, one byte longer than a frame may be, so that a longer one is seen
    // to be too long.
    std::vector<std::uint8_t> message_ = std::vector<std::uint8_t>(hostproto::MaxFrame + 1);
    hostproto::FrameReader reader_;
};

} // namespace

std::unique_ptr<ChannelToWindow> ChannelToWindow::fromCommandLine(int argc, char* argv[]) {
    if (argc != 2 || argv[1] == nullptr)
        return nullptr;
    const char* text = argv[1];
    const char* end = text + std::strlen(text);
    int fd = -1;
    const auto [at, failed] = std::from_chars(text, end, fd);
    if (failed != std::errc() || at != end || fd <= STDERR_FILENO)
        return nullptr;
    struct stat entry {};
    if (::fstat(fd, &entry) != 0 || !S_ISSOCK(entry.st_mode))
        return nullptr;
    // Not for any program the library may start.
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return nullptr;
    // A library blocked for ever never sees the window close the channel: the host ends with
    // the window however the window ends.
    const pid_t window = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != window)
        return nullptr;
    return std::make_unique<LinuxChannelToWindow>(fd);
}

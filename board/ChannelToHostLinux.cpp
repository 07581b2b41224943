// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/ChannelToHost.h"

#include "link/FrameReader.h"
#include "link/Protocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

// The host gets the channel as descriptor 3, a SOCK_SEQPACKET socket: each send is one
// message, so a report the host sends from a signal handler or another thread never tears an
// answer. Its argument says which descriptor it is.

// NOLINTNEXTLINE(readability-redundant-declaration): <unistd.h> has it with _GNU_SOURCE only
extern char** environ;

namespace {

constexpr char HostFileName[] = "lectura-potenciales-board-host";
constexpr int ChildChannel = 3;

QString shown(const std::filesystem::path& path) {
    return QFile::decodeName(path.c_str());
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

class LinuxChannelToHost final : public ChannelToHost {
public:
    LinuxChannelToHost(pid_t pid, int channel) : pid_(pid), channel_(channel) {
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        notifier_ = new QSocketNotifier(channel_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &ChannelToHost::readable);
        if (pidfd_ >= 0) {
            endNotifier_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
            connect(endNotifier_, &QSocketNotifier::activated, this, [this] {
                endNotifier_->setEnabled(false);
                emit ended();
            });
        }
        // Started in a group of its own (see start()): the group is the host's to end.
        ownGroup_ = ::getpgid(pid_) == pid_;
    }
    ~LinuxChannelToHost() override {
        delete notifier_;
        ::close(channel_);
        delete endNotifier_;
        kill();
        collectLater();
    }
    LinuxChannelToHost(const LinuxChannelToHost&) = delete;
    LinuxChannelToHost& operator=(const LinuxChannelToHost&) = delete;

    bool send(std::span<const std::uint8_t> frame) override {
        if (frame.size() > hostproto::MaxFrame)
            return false;
        ssize_t sent = 0;
        do
            sent = ::send(channel_, frame.data(), frame.size(), MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        return sent == static_cast<ssize_t>(frame.size());
    }

    Receipt receive(std::vector<std::uint8_t>& frame, int timeoutMs) override {
        frame.clear();
        if (reaped_)
            return Receipt::Closed;
        // The host's end is told by its process: a child of the library's that holds the
        // channel open speaks for no one once the host has gone.
        pollfd ready[2] = {{receiving_ ? channel_ : -1, POLLIN, 0}, {pidfd_, POLLIN, 0}};
        int polled = 0;
        do
            polled = ::poll(ready, pidfd_ >= 0 ? 2 : 1, timeoutMs);
        while (polled < 0 && errno == EINTR);
        if (polled < 0)
            return Receipt::Broken;
        if (reaped_ || !receiving_ || (ready[1].revents & POLLIN) != 0)
            return polled == 0 && !reaped_ ? Receipt::Nothing : Receipt::Closed;
        if (polled == 0)
            return Receipt::Nothing;
        ssize_t got = 0;
        do
            got = ::recv(channel_, message_.data(), message_.size(), MSG_DONTWAIT | MSG_TRUNC);
        while (got < 0 && errno == EINTR);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Receipt::Nothing;
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            return Receipt::Closed;
        if (got < 0)
            return Receipt::Broken;
        // What did not fit is not needed: a message that long is no frame.
        const std::size_t kept = std::min(std::size_t(got), message_.size());
        return reader_.message(std::span(message_).first(kept), frame) ==
                       hostproto::FrameReader::Got::Frame
                   ? Receipt::Frame
                   : Receipt::Broken;
    }

    void stopReceiving() override {
        // Called from the notifier's own signal, as often as not: it goes once that is over.
        if (notifier_ != nullptr) {
            notifier_->setEnabled(false);
            std::exchange(notifier_, nullptr)->deleteLater();
        }
        receiving_ = false;
    }

    void kill() override {
        if (reaped_)
            return;
        endGroup();
        ::kill(pid_, SIGKILL);
        // Collected now if it has already gone; a host in an uninterruptible wait (a device's
        // driver) goes when it leaves it, and is collected then: the window never waits for it.
        collect(WNOHANG);
    }

    bool waitForEnd(int timeoutMs) override {
        if (reaped_)
            return true;
        if (pidfd_ >= 0) {
            pollfd ended{pidfd_, POLLIN, 0};
            int polled = 0;
            do
                polled = ::poll(&ended, 1, timeoutMs);
            while (polled < 0 && errno == EINTR);
            if (polled == 0)
                return false;
        }
        return collect(WNOHANG);
    }

    QString ending() const override {
        if (!reaped_)
            return {};
        if (WIFSIGNALED(status_)) {
            const char* name = sigabbrev_np(WTERMSIG(status_));
            return name != nullptr ? QStringLiteral("la señal SIG%1").arg(QString::fromLatin1(name))
                                   : QStringLiteral("la señal %1").arg(WTERMSIG(status_));
        }
        return QStringLiteral("el código de salida %1").arg(WEXITSTATUS(status_));
    }

    std::int64_t processId() const override { return pid_; }

private:
    // What the library started and left in the host's group goes with the host. Sent while
    // the host is not yet collected, so that its number still names this group.
    void endGroup() {
        if (ownGroup_)
            ::kill(-pid_, SIGKILL);
    }

    bool collect(int options) {
        if (reaped_)
            return true;
        siginfo_t ended{};
        // Looked at first without collecting it: the group is ended while its number is held.
        if (::waitid(P_PID, id_t(pid_), &ended, WEXITED | WNOWAIT | options) == 0 &&
            ended.si_pid == pid_)
            endGroup();
        pid_t done = 0;
        do
            done = ::waitpid(pid_, &status_, options);
        while (done < 0 && errno == EINTR);
        if (done == pid_ || (done < 0 && errno == ECHILD))
            reaped_ = true;
        return reaped_;
    }

    // A host that has not gone yet is collected by the event loop when it goes.
    void collectLater() {
        if (reaped_ || pidfd_ < 0 || QCoreApplication::instance() == nullptr) {
            if (pidfd_ >= 0)
                ::close(pidfd_);
            return;
        }
        auto* reaper =
            new QSocketNotifier(pidfd_, QSocketNotifier::Read, QCoreApplication::instance());
        const pid_t pid = pid_;
        const int pidfd = pidfd_;
        connect(reaper, &QSocketNotifier::activated, reaper, [reaper, pid, pidfd] {
            reaper->setEnabled(false);
            int status = 0;
            ::waitpid(pid, &status, WNOHANG);
            ::close(pidfd);
            reaper->deleteLater();
        });
    }

    pid_t pid_;
    int channel_;
    int pidfd_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    bool ownGroup_ = false;
    bool receiving_ = true;
    // One message as it came, one byte longer than a frame may be, so that a longer one is seen
    // to be too long.
    std::vector<std::uint8_t> message_ = std::vector<std::uint8_t>(hostproto::MaxFrame + 1);
    hostproto::FrameReader reader_;
    QSocketNotifier* notifier_ = nullptr;
    QSocketNotifier* endNotifier_ = nullptr;
};

} // namespace

std::filesystem::path ChannelToHost::hostProgram(const std::filesystem::path& programDir,
                                                 QString& error) {
    std::filesystem::path host = programDir / HostFileName;
    if (!programDir.is_absolute() || ::access(host.c_str(), X_OK) != 0) {
        error = QStringLiteral("No se encontró %1, el programa que carga la biblioteca del "
                               "conversor.")
                    .arg(shown(host));
        return {};
    }
    error.clear();
    return host;
}

std::unique_ptr<ChannelToHost> ChannelToHost::start(const std::filesystem::path& program,
                                                    QString& error) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        error = QStringLiteral("No se pudo crear el canal con %1: %2.")
                    .arg(shown(program), systemError(errno));
        return nullptr;
    }
    // In the host: nothing to read on standard input, the channel as descriptor 3 (dup2 clears
    // its close-on-exec flag, even where it already is 3), and every other descriptor closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], ChildChannel);
    posix_spawn_file_actions_addclosefrom_np(&actions, ChildChannel + 1);
    // The host starts with default signal handling and nothing blocked, whatever the window
    // set for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // In a process group of its own: a library that signals its group (kill(0, ...)) reaches
    // the host and what it started, never the window, and the window can end them all.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETPGROUP);

    const std::string path = program.string();
    const std::string channel = std::to_string(ChildChannel);
    char* arguments[] = {const_cast<char*>(path.c_str()), const_cast<char*>(channel.c_str()),
                         nullptr};
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        error =
            QStringLiteral("No se pudo iniciar %1: %2.").arg(shown(program), systemError(failed));
        return nullptr;
    }
    error.clear();
    return std::make_unique<LinuxChannelToHost>(pid, ends[0]);
}

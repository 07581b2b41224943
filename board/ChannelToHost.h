// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

// The board host as the window starts it and talks to it: the one place that knows how this
// platform starts a process and hands it a channel (ChannelToHostLinux.cpp, a socketpair;
// ChannelToHostWindows.cpp, pipes). The host is our own program without Qt that loads the
// driver library; its side of the channel is host/ChannelToWindow.h. What goes through the
// channel is link/Protocol.h's frames, each a length and a payload, sent whole, and each end
// tells a frame from what is none with link/FrameReader.h.
//
// Used from the window's thread only. Nothing here waits longer than a caller's timeout.
class ChannelToHost : public QObject {
    Q_OBJECT
public:
    // The host program that loads this platform's driver library for a program in
    // `programDir`: on Linux the one host beside the program; on Windows the host built for
    // the library's machine. Empty, with the reason in the window's words in `error`, when
    // there is none to use.
    static std::filesystem::path hostProgram(const std::filesystem::path& programDir,
                                             QString& error);

    // Starts `program` by its full path (never found through PATH, never through a shell),
    // with this process's environment, giving it its end of a new channel and nothing else of
    // this process's: no other descriptor or handle is inherited, apart from the standard
    // output and error streams (its standard input reads nothing). Null, with why in
    // `error`, when it cannot be started.
    static std::unique_ptr<ChannelToHost> start(const std::filesystem::path& program,
                                                QString& error);

    // Ends the host if it still runs, with every process of its own: no host outlives its
    // ChannelToHost.
    ~ChannelToHost() override = default;

    // Sends one whole frame (Protocol's length and payload, at most hostproto::MaxFrame
    // bytes) in one write. False once the channel is broken or the host has closed its end.
    // A call sent is followed by a receive(): on Windows its answer may come to a slot of
    // memory the two share, which receive() takes back.
    virtual bool send(std::span<const std::uint8_t> frame) = 0;

    enum class Receipt {
        Frame,   // `frame` holds one whole frame: its length prefix and payload
        Nothing, // no frame came within the timeout
        Closed,  // the host ended or is ending: its end of the channel is closed, or its
                 // process has ended, whoever still holds the channel; nothing more is taken
                 // from it
        Broken,  // what came is no frame (short, longer than hostproto::MaxFrame, or a prefix
                 // that disagrees with what follows it); the caller ends the host
    };
    // Takes the next whole frame, waiting up to `timeoutMs` for one to come (0: only one that
    // is already there). The payload itself is not checked here: hostproto::decode does.
    virtual Receipt receive(std::vector<std::uint8_t>& frame, int timeoutMs) = 0;

    // Nothing more is received from the channel, whoever holds its other end; receive() then
    // tells the host's end alone. The channel stays open until the host is ended, so that a
    // host that goes on is not ended by the window's closing it.
    virtual void stopReceiving() {}
    // Ends the host at once (SIGKILL, TerminateProcess) if it still runs, and with it every
    // process the library started that is still in the host's group (its job object on
    // Windows). It does not wait for the host to go: its end is collected when it comes.
    virtual void kill() = 0;
    // Waits up to `timeoutMs` for the host to end by itself; true once it has, and then
    // ending() says how. The processes the library left in the host's group are ended then.
    virtual bool waitForEnd(int timeoutMs) = 0;
    // How the host ended, in the window's words, to stand in "… (%1).": "la señal SIGSEGV",
    // "el código de salida 3", "la excepción 0xC0000005, acceso no válido a la memoria". Empty
    // while it runs.
    virtual QString ending() const = 0;
    // The host's process id, for tests and benchmarks.
    virtual std::int64_t processId() const = 0;

signals:
    // Something can be received without waiting: a frame, or the channel's end. Emitted from
    // the window's event loop, again and again while something is left to receive.
    void readable();
    // The host's process has ended, whoever still holds its end of the channel (a child of
    // the library's may): emitted from the window's event loop, once.
    void ended();
};

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The board host's end of its channel to the window (board/ChannelToHost.h starts the host with
// it): frames of link/Protocol.h, each sent and received whole, and told from what is none
// with link/FrameReader.h. Each platform has its file
// (ChannelToWindowLinux.cpp, ChannelToWindowWindows.cpp), which reads the command line its
// ChannelToHost gives the host.
class ChannelToWindow {
public:
    // The channel the window handed this process, as its command line names it; null when it
    // names none. Called once the process is set up to load the library
    // (PlatformLibrary::prepareProcess): from then on no process the library starts inherits
    // the channel, and the host ends when the window does, however either ends.
    static std::unique_ptr<ChannelToWindow> fromCommandLine(int argc, char* argv[]);

    virtual ~ChannelToWindow() = default;

    // Sends one whole frame. Safe from a signal handler and from any thread of the library:
    // it allocates and locks nothing, and a frame goes out whole, never mixed with another.
    // False when the window has gone.
    virtual bool send(const std::uint8_t* frame, std::size_t size) noexcept = 0;

    // Waits for the next whole frame (its length prefix and payload); false when the window has
    // closed its end or sent something that is not a frame.
    virtual bool receive(std::vector<std::uint8_t>& frame) = 0;
};

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hostproto {

// Protocol.h's frames out of the bytes a channel end reads, in whatever pieces they come: the
// one place that tells a frame from what is none. A prefix that announces more than MaxPayload
// is no frame the moment it is read, whatever follows it. Only the frame is told here, never its
// payload: decode() reads that.
class FrameReader {
public:
    enum class Got {
        Frame,  // `frame` holds one whole frame, its length prefix and payload
        More,   // what was fed holds no whole frame yet
        Broken, // what was fed is no frame, and nothing after it can be: the channel is done
    };

    // The bytes as they came, after those fed before.
    void feed(std::span<const std::uint8_t> bytes);
    // The next whole frame of what was fed, into `frame` (emptied unless Frame).
    Got next(std::vector<std::uint8_t>& frame);
    // How many bytes are held that are not yet a whole frame.
    std::size_t held() const { return bytes_.size() - start_; }

    // On a channel of messages, where each message is one whole frame and must be, so that half
    // a frame is told at once rather than waited for: `message`, fed, must be exactly one frame.
    // Broken when it is short, longer than MaxFrame, or its prefix disagrees with what follows,
    // and nothing is held after it either way.
    Got message(std::span<const std::uint8_t> message, std::vector<std::uint8_t>& frame);

private:
    std::vector<std::uint8_t> bytes_;
    // Where the first byte not yet taken stands in bytes_.
    std::size_t start_ = 0;
};

} // namespace hostproto

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "link/FrameReader.h"

#include "link/Protocol.h"

namespace hostproto {

void FrameReader::feed(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

FrameReader::Got FrameReader::next(std::vector<std::uint8_t>& frame) {
    frame.clear();
    const std::span<const std::uint8_t> rest = std::span(bytes_).subspan(start_);
    if (rest.size() < LengthSize)
        return Got::More;
    const std::uint32_t payload = announcedLength(rest.first<LengthSize>());
    if (payload > MaxPayload)
        return Got::Broken;
    if (rest.size() - LengthSize < payload)
        return Got::More;
    const std::span<const std::uint8_t> whole = rest.first(LengthSize + payload);
    frame.assign(whole.begin(), whole.end());
    start_ += whole.size();
    // Once all is taken, the next bytes go at the start again.
    if (start_ == bytes_.size()) {
        bytes_.clear();
        start_ = 0;
    }
    return Got::Frame;
}

FrameReader::Got FrameReader::message(std::span<const std::uint8_t> message,
                                      std::vector<std::uint8_t>& frame) {
    feed(message);
    if (next(frame) == Got::Frame && held() == 0)
        return Got::Frame;
    // A message that is no frame leaves nothing behind that the next one could be read with.
    frame.clear();
    bytes_.clear();
    start_ = 0;
    return Got::Broken;
}

} // namespace hostproto

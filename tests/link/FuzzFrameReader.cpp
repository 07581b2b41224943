// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// libFuzzer over the reading of frames off a channel: however the bytes are cut, the same frames
// come out, each one whole frame, one after the other as they were sent; and a message is taken
// for a frame exactly when it is one.
#include "link/FrameReader.h"
#include "link/Protocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace {

using hostproto::FrameReader;
using Bytes = std::vector<std::uint8_t>;

struct Reading {
    std::vector<Bytes> frames;
    FrameReader::Got last = FrameReader::Got::More;
    std::size_t held = 0;
};

// The bytes fed in pieces of at most `most` bytes.
Reading read(std::span<const std::uint8_t> bytes, std::size_t most) {
    FrameReader reader;
    Reading reading;
    Bytes frame;
    std::size_t at = 0;
    do {
        const std::size_t size = std::min(most, bytes.size() - at);
        reader.feed(bytes.subspan(at, size));
        at += size;
        while ((reading.last = reader.next(frame)) == FrameReader::Got::Frame)
            reading.frames.push_back(frame);
    } while (at < bytes.size());
    reading.held = reader.held();
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t most = 1 + data[0] % 16;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const Reading whole = read(bytes, bytes.size());
    const Reading cut = read(bytes, most);
    if (cut.frames != whole.frames || cut.last != whole.last || cut.held != whole.held)
        std::abort();
    std::size_t at = 0;
    for (const Bytes& frame : whole.frames) {
        if (frame.size() < hostproto::LengthSize || frame.size() > hostproto::MaxFrame ||
            hostproto::announcedLength(std::span(frame).first<hostproto::LengthSize>()) !=
                frame.size() - hostproto::LengthSize ||
            std::memcmp(frame.data(), bytes.data() + at, frame.size()) != 0)
            std::abort();
        at += frame.size();
    }
    if (at + whole.held != bytes.size())
        std::abort();
    FrameReader messages;
    Bytes frame;
    const bool oneFrame = whole.frames.size() == 1 && whole.held == 0;
    if ((messages.message(bytes, frame) == FrameReader::Got::Frame) != oneFrame)
        std::abort();
    return 0;
}

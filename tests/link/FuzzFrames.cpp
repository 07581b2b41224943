// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// libFuzzer over the frames the window reads from the board host: whatever the bytes, decoding
// never reads outside them, and what it takes for a message is exactly that message's frame.
#include "link/Protocol.h"

#include <cstdlib>
#include <cstring>
#include <span>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto message = hostproto::decode(bytes);
    if (!message)
        return 0;
    // A frame that decodes is the one its message encodes to: nothing is ignored or guessed.
    const std::vector<std::uint8_t> again = hostproto::encode(*message);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
        std::abort();
    if (const auto* report = std::get_if<hostproto::Report>(&*message);
        report != nullptr && report->text.find('\0') == std::string::npos) {
        std::uint8_t frame[hostproto::LengthSize + 1 + hostproto::MaxText];
        if (hostproto::encodeReport(frame, report->text.c_str()) != size ||
            std::memcmp(frame, data, size) != 0)
            std::abort();
    }
    return 0;
}

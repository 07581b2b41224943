// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "link/Protocol.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace hostproto {

namespace {

// Payload sizes, counted from the Kind byte and without the length prefix: a Call is 1 + 4 + 1 +
// 36 = 42 bytes and an Answer is 13. decode() requires these sizes exactly, so they must change
// together with what encode() writes.
constexpr std::size_t CallSize = 1 + 4 + 1 + 4 * MaxArguments;
constexpr std::size_t AnswerSize = 1 + 4 + 4 + 4;

void put32(std::uint8_t* at, std::uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Lowest byte first, whatever the machine's own byte order: 78 56 34 12 reads as 0x12345678. Each
// byte is widened to unsigned before the shift, since a top byte of 0x80 or more would not fit a
// signed int when moved up 24 bits.
std::uint32_t get32(const std::uint8_t* at) noexcept {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(at[i]) << (8 * i);
    return value;
}

// Builds one frame in order: space for the length, the Kind, then the fields. The length is known
// only at the end, so frame() fills it in.
class Writer {
public:
    explicit Writer(Kind kind) {
        bytes_.reserve(64);
        bytes_.assign(LengthSize, 0);
        bytes_.push_back(std::uint8_t(kind));
    }
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u32(std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    // The rest of the payload, cut to what a frame holds.
    void text(const std::string& value, std::size_t most) {
        // Counts what is already written: in a Loaded message the prefix, Kind and flag take 6
        // bytes, which leaves 8190 for the path. The subtraction is unsigned, so the fields before
        // the text must stay within MaxFrame.
        const std::size_t room = LengthSize + MaxPayload - bytes_.size();
        const std::size_t size = std::min({value.size(), most, room});
        bytes_.insert(bytes_.end(), value.begin(), value.begin() + std::ptrdiff_t(size));
    }
    // Callable only on an rvalue, because it moves the bytes out and ends the writer's use. The
    // length leaves out its own 4 bytes: a LibraryWindow frame is 6 bytes long and announces 2.
    std::vector<std::uint8_t> frame() && {
        put32(bytes_.data(), static_cast<std::uint32_t>(bytes_.size() - LengthSize));
        return std::move(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

std::string textOf(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

std::vector<std::uint8_t> encode(const Message& message) {
    // One overload for each alternative of Message; std::visit does not compile if a new
    // alternative has none.
    struct Encoder {
        std::vector<std::uint8_t> operator()(const Call& m) const {
            Writer w(Kind::Call);
            w.u32(m.id);
            w.u8(std::uint8_t(m.entry));
            for (const std::uint32_t argument : m.arguments)
                w.u32(argument);
            return std::move(w).frame();
        }
        std::vector<std::uint8_t> operator()(const Answer& m) const {
            Writer w(Kind::Answer);
            w.u32(m.id);
            w.u32(static_cast<std::uint32_t>(m.status));
            w.u32(m.written);
            return std::move(w).frame();
        }
        std::vector<std::uint8_t> operator()(const Report& m) const {
            Writer w(Kind::Report);
            w.text(m.text, MaxText);
            return std::move(w).frame();
        }
        std::vector<std::uint8_t> operator()(const Loaded& m) const {
            Writer w(Kind::Loaded);
            w.u8(m.handsOverReports ? 1 : 0);
            w.text(m.path, MaxPayload);
            return std::move(w).frame();
        }
        std::vector<std::uint8_t> operator()(const NotLoaded& m) const {
            Writer w(Kind::NotLoaded);
            w.u8(m.exitStatus);
            w.text(m.message, MaxPayload);
            return std::move(w).frame();
        }
        std::vector<std::uint8_t> operator()(const LibraryWindow& m) const {
            Writer w(Kind::LibraryWindow);
            w.u8(m.shown ? 1 : 0);
            return std::move(w).frame();
        }
    };
    return std::visit(Encoder{}, message);
}

std::size_t encodeReport(std::span<std::uint8_t> buffer, const char* text) noexcept {
    if (text == nullptr)
        return 0;
    // The bounded count never reads past MaxText bytes, so a longer text needs no terminating zero
    // within reach.
    const std::size_t size = strnlen(text, MaxText);
    const std::size_t frame = LengthSize + 1 + size;
    if (size == 0 || buffer.size() < frame)
        return 0;
    // Written straight into the caller's buffer, as Writer would allocate. For "abc" the length
    // says 4 (Kind and text) and the frame takes 8 bytes.
    put32(buffer.data(), static_cast<std::uint32_t>(1 + size));
    buffer[LengthSize] = std::uint8_t(Kind::Report);
    std::memcpy(buffer.data() + LengthSize + 1, text, size);
    return frame;
}

// The number is returned as read, with no check against MaxPayload; decode() compares it with the
// bytes it was really given.
std::uint32_t announcedLength(std::span<const std::uint8_t, LengthSize> prefix) noexcept {
    return get32(prefix.data());
}

std::optional<Message> decode(std::span<const std::uint8_t> frame) {
    // The lower bound guarantees a whole prefix and a Kind byte, which the reads below rely on.
    if (frame.size() < LengthSize + 1 || frame.size() > MaxFrame)
        return std::nullopt;
    if (announcedLength(frame.first<LengthSize>()) != frame.size() - LengthSize)
        return std::nullopt;
    const std::span<const std::uint8_t> payload = frame.subspan(LengthSize);
    const std::uint8_t* p = payload.data();
    switch (Kind(payload[0])) {
    case Kind::Call: {
        // The size is tested first, so p[5] is read only when it exists. The entry must be below
        // EntryCount before it is cast to Entry.
        if (payload.size() != CallSize || p[5] >= EntryCount)
            return std::nullopt;
        Call m;
        m.id = get32(p + 1);
        m.entry = Entry(p[5]);
        // Arguments start after the Kind, id and entry, at offset 6; the ninth takes bytes 38 to
        // 41, the payload's last.
        for (std::size_t i = 0; i < MaxArguments; ++i)
            m.arguments[i] = get32(p + 6 + 4 * i);
        return m;
    }
    case Kind::Answer:
        if (payload.size() != AnswerSize)
            return std::nullopt;
        return Answer{get32(p + 1), static_cast<std::int32_t>(get32(p + 5)), get32(p + 9)};
    case Kind::Report:
        if (payload.size() < 2 || payload.size() > 1 + MaxText)
            return std::nullopt;
        return Report{textOf(payload.subspan(1))};
    case Kind::Loaded:
        // Two bytes are enough here, since the path may be empty, while NotLoaded needs a third
        // for its message. A flag other than 0 or 1 is refused.
        if (payload.size() < 2 || p[1] > 1)
            return std::nullopt;
        return Loaded{p[1] == 1, textOf(payload.subspan(2))};
    case Kind::NotLoaded:
        if (payload.size() < 3)
            return std::nullopt;
        return NotLoaded{p[1], textOf(payload.subspan(2))};
    case Kind::LibraryWindow:
        if (payload.size() != 2 || p[1] > 1)
            return std::nullopt;
        return LibraryWindow{p[1] == 1};
    }
    // Reached by a Kind byte that matches no case.
    return std::nullopt;
}

// Copies the bit pattern instead of converting the number: 1.0f becomes 0x3F800000, not 1.
std::uint32_t floatBits(float value) noexcept {
    return std::bit_cast<std::uint32_t>(value);
}

float bitsFloat(std::uint32_t bits) noexcept {
    return std::bit_cast<float>(bits);
}

} // namespace hostproto

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

// The messages between the window and the board host, the process of our own that loads the
// board's driver library. Plain C++ without Qt: the host shares it.
//
// Every message travels as one frame: a 4-byte little-endian length, then that many bytes of
// payload, never more than MaxPayload. A frame is sent whole, in one write, so that a reader
// on a byte stream (a Windows pipe) and one on a message socket (Linux) read the same frames;
// the length, not the transport, tells where a frame ends.
//
// The payload's first byte is its Kind; the rest, little-endian:
//   Call      window -> host  u32 id, u8 entry, 9 x u32 arguments (unused ones zero; a float
//                              argument is its IEEE bits)
//   Answer    host -> window  u32 id, i32 status, u32 written (the by-reference argument the
//                              entry point wrote, an int32 or a float's bits; zero for none)
//   Report    host -> window  the report's UTF-8 text, 1 to MaxText bytes, no terminating zero
//   Loaded    host -> window  u8 1 when the library hands its reports over (else 0), then the
//                              library's file as the user should see it (UTF-8, may be empty)
//   NotLoaded host -> window  u8 the exit status the program ends with, then the message
//                              saying why the library could not be loaded (UTF-8, not empty)
//   LibraryWindow host -> window  u8 1 when the library, inside a call, shows a window of its
//                              own (its message box waits for the user), 0 once none is left
// The host sends Loaded or NotLoaded first, once; then one Answer per Call, in the order of the
// calls, with Reports in between whenever the library makes one, and LibraryWindow 1 then 0
// around the time a call's window is up, the 0 before that call's answer. The window never trusts a
// frame: decode() refuses anything short, long, of an unknown kind or entry, or with bytes
// left over, and the window then ends the host as if it had crashed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace hostproto {

constexpr std::size_t LengthSize = 4;
constexpr std::size_t MaxPayload = 8192;
constexpr std::size_t MaxFrame = LengthSize + MaxPayload;
// Longer report texts are cut to this many bytes by the host.
constexpr std::size_t MaxText = 2048;

enum class Kind : std::uint8_t {
    Call = 1,
    Answer = 2,
    Report = 3,
    Loaded = 4,
    NotLoaded = 5,
    LibraryWindow = 6,
};

// The library's ten entry points, in dqw32.h's order.
enum class Entry : std::uint8_t {
    DeclareRevision,
    ErrHandling,
    GetConfig,
    AIn,
    AIn32,
    AOut,
    VIn,
    SetTrigger,
    DaqSetTrigger,
    DisableEvent,
};
constexpr std::size_t EntryCount = 10;
constexpr std::size_t MaxArguments = 9;

struct Call {
    std::uint32_t id = 0;
    Entry entry = Entry::DeclareRevision;
    std::array<std::uint32_t, MaxArguments> arguments{};
};
struct Answer {
    std::uint32_t id = 0;
    std::int32_t status = 0;
    std::uint32_t written = 0;
};
struct Report {
    std::string text;
};
struct Loaded {
    bool handsOverReports = false;
    std::string path;
};
struct NotLoaded {
    std::uint8_t exitStatus = 1;
    std::string message;
};
struct LibraryWindow {
    bool shown = false;
};
using Message = std::variant<Call, Answer, Report, Loaded, NotLoaded, LibraryWindow>;

// The whole frame of a message: length and payload. Texts longer than the payload allows are
// cut.
std::vector<std::uint8_t> encode(const Message& message);

// A Report's frame written into `buffer` without allocating or locking, so that a report
// handler may call it from a signal handler: the text up to its zero, cut to MaxText bytes.
// Returns the frame's size, or 0 when `buffer` is too small for it or the text is empty.
std::size_t encodeReport(std::span<std::uint8_t> buffer, const char* text) noexcept;

// The message in one whole frame (length and payload), or nothing when the frame is not
// exactly one valid message.
std::optional<Message> decode(std::span<const std::uint8_t> frame);

// The payload's length a frame's first LengthSize bytes announce.
std::uint32_t announcedLength(std::span<const std::uint8_t, LengthSize> prefix) noexcept;

// A float argument or written value as it travels, and back.
std::uint32_t floatBits(float value) noexcept;
float bitsFloat(std::uint32_t bits) noexcept;

} // namespace hostproto

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Which of the library's reports the host sends on to the window. A library whose error
// handler loops (on an unplugged device, say) must not flood the channel: the same text again
// is counted and not sent, until the next call begins, and at most MaxPerSecond reports a
// second go out. Lock-free and without allocation, so that the report handler may ask from
// any thread of the library and from a signal handler.
class ReportThrottle {
public:
    static constexpr std::uint32_t MaxPerSecond = 200;

    // Whether a report of `size` bytes of `text` goes out now, `nowNs` being a monotonic
    // clock's nanoseconds. One that does not is counted.
    bool admit(const char* text, std::size_t size, std::int64_t nowNs) noexcept;
    // A call of the window's begins: its first report goes, even when it says what the last
    // one of the call before said.
    void newCall() noexcept { last_.store(0, std::memory_order_relaxed); }

    // True once, after the first report held back for want of room in a second: the window
    // is then told, once, that not every report is shown.
    bool firstShortfall() noexcept;
    // Reports held back so far: repeated ones and those beyond the rate.
    std::uint64_t heldBack() const noexcept { return heldBack_.load(std::memory_order_relaxed); }

private:
    // The text's hash, never 0 (0 is "none yet").
    static std::uint64_t hash(const char* text, std::size_t size) noexcept;

    std::atomic<std::uint64_t> last_{0};
    // The second (low 32 bits of it) in the high half, the reports sent in it in the low.
    std::atomic<std::uint64_t> second_{0};
    std::atomic<std::uint64_t> heldBack_{0};
    std::atomic<bool> short_{false};
    std::atomic<bool> told_{false};
};

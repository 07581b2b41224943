// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "host/ReportThrottle.h"

// Decides by two atomics which reports go out: last_ holds the hash of the latest text, second_
// packs a second with its count. A repeat is turned away before it uses any of the second's room.
std::uint64_t ReportThrottle::hash(const char* text, std::size_t size) noexcept {
    // FNV-1a: a few operations per byte, and a repeated text is told from another by all of it.
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= static_cast<unsigned char>(text[i]);
        h *= 1099511628211ull;
    }
    // 0 is what newCall stores, so no text may hash to it.
    return h != 0 ? h : 1;
}

bool ReportThrottle::admit(const char* text, std::size_t size, std::int64_t nowNs) noexcept {
    const std::uint64_t h = hash(text, size);
    if (last_.exchange(h, std::memory_order_relaxed) == h) {
        heldBack_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const std::uint64_t second = static_cast<std::uint64_t>(nowNs / 1'000'000'000) & 0xffffffffu;
    std::uint64_t slot = second_.load(std::memory_order_relaxed);
    for (;;) {
        std::uint64_t next = 0;
        // At nowNs = 5,200,000,000 the second is 5: an older slot becomes 5 << 32 | 1, and the
        // 201st report in that second is refused.
        if (slot >> 32 != second)
            next = second << 32 | 1;
        else if ((slot & 0xffffffffu) < MaxPerSecond)
            next = slot + 1;
        else {
            heldBack_.fetch_add(1, std::memory_order_relaxed);
            short_.store(true, std::memory_order_relaxed);
            return false;
        }
        // On failure slot is reloaded, so the choice is made again.
        if (second_.compare_exchange_weak(slot, next, std::memory_order_relaxed))
            return true;
    }
}

bool ReportThrottle::firstShortfall() noexcept {
    return short_.load(std::memory_order_relaxed) &&
           !told_.exchange(true, std::memory_order_relaxed);
}

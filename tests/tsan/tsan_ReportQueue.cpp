// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// A driver that breaks the contract and reports from a thread of its own while the window takes
// what was reported: ThreadSanitizer must see no race, and no report may be lost or doubled.
// Without Qt Test, so that it builds with -fsanitize=thread against the system's Qt.
#include "board/ReportQueue.h"

#include <cstdio>
#include <string>
#include <thread>

int main() {
    ReportQueue queue;
    constexpr int PerThread = 20'000;
    constexpr int Takes = 1000;
    qsizetype met = 0;
    std::thread reporter([&] {
        for (int i = 0; i < PerThread; ++i)
            queue.add(("dqw32: from the driver's thread " + std::to_string(i)).c_str());
    });
    for (int i = 0; i < Takes; ++i) {
        queue.add(("dqw32: from the window's thread " + std::to_string(i)).c_str());
        const ReportLines got = queue.take();
        met += got.lines().size() + got.more();
    }
    reporter.join();
    const ReportLines rest = queue.take();
    met += rest.lines().size() + rest.more();
    if (met != PerThread + Takes) {
        std::fprintf(stderr, "%lld reports met, expected %d\n", static_cast<long long>(met),
                     PerThread + Takes);
        return 1;
    }
    std::printf("%d reports from two threads, each met once\n", PerThread + Takes);
    return 0;
}

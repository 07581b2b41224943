// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// A board's driver as vendors build theirs with MinGW: C++ against the compiler's runtime DLLs
// (libstdc++, libgcc, winpthreads), which ship beside it under their generic names. The same
// source for 32 and 64 bits: __stdcall entry points under their plain names (--kill-at), the
// one calling convention on 64 bits. Board 0 has one input channel; reading n reads n * 100 mV.
// Each reading is noted in the file BOARD_CALLS names with the bits of the process that loaded
// the DLL.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#define API extern "C" __declspec(dllexport) int __stdcall

namespace {
std::mutex readingLock; // a winpthreads mutex, through libstdc++
int readings = 0;
} // namespace

API dqDeclareRevision(float*) {
    return 0;
}
API dqErrHandling(int, int) {
    return 0;
}

API dqGetConfig(int, int board, int, int item, int* value) {
    if (board != 0)
        return 1;
    switch (item) {
    case 7: // analog input channels
        *value = 1;
        return 0;
    case 291: // input resolution
        *value = 16;
        return 0;
    default:
        return 2;
    }
}

API dqAIn(int board, int, int, int* value) {
    *value = 0;
    return board == 0 ? 0 : 1;
}
API dqAIn32(int board, int channel, int range, int* value, int) {
    return dqAIn(board, channel, range, value);
}
API dqAOut(int, int, int, int) {
    return 3;
}

API dqVIn(int board, int channel, int, float* volts, int) {
    if (board != 0 || channel != 0)
        return 1;
    const std::lock_guard<std::mutex> held(readingLock);
    *volts = 0.1f * float(++readings);
    const std::string line = "dqVIn " + std::to_string(8 * sizeof(void*)) + "-bit\n";
    if (const char* log = std::getenv("BOARD_CALLS")) {
        if (std::FILE* f = std::fopen(log, "a")) {
            std::fputs(line.c_str(), f);
            std::fclose(f);
        }
    }
    return 0;
}

API dqSetTrigger(int, int, int, int) {
    return 3;
}
API dqDaqSetTrigger(int, int, int, int, int, int, float, float, int) {
    return 3;
}
API dqDisableEvent(int, int) {
    return 3;
}

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// A dqw32.dll that misbehaves at one reading as closed drivers do, for the program's tests under
// Wine. Board 0 has one input channel. Reading n (counted over every process that loads it, in
// the file BOARD_CALLS names, one line per reading asked for, written before it is answered)
// reads n * 100 mV, so a copied run tells which readings it holds, and a fresh process goes on
// after the one before. At reading BOARD_FAULT_AT it does what BOARD_FAULT says:
//   null     writes through a null pointer          seh       raises an SEH exception
//   cxx      throws a C++ exception out of dqVIn    abort     calls abort()
//   exit     calls exit(3)                          stack     overflows its stack
//   kill     is ended as taskkill /F ends a process (TerminateProcess, status 1)
//   box      shows a message box inside the call, then answers 999 mV
//   hang     never returns from the call
//   cut      writes half a frame onto the board host's channel, then stays silent
//   child    starts the program BOARD_CHILD names, which stays, notes its process id in the
//            file BOARD_CHILD_NOTE, then answers as usual
//   child-null  the same, then writes through a null pointer
// BOARD_START_FAULT "box" shows the same box inside the first dqErrHandling, which then
// answers BOARD_START_STATUS (0 when unset).
#include "link/dqw32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <windows.h>

namespace {

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The readings answered so far, by every process: the lines of the calls file.
int readingsSoFar() {
    std::FILE* f = std::fopen(setting("BOARD_CALLS"), "r");
    if (f == nullptr)
        return 0;
    int lines = 0;
    for (int c; (c = std::fgetc(f)) != EOF;)
        lines += c == '\n';
    std::fclose(f);
    return lines;
}

void noteReading(int n, float volts) {
    if (std::FILE* f = std::fopen(setting("BOARD_CALLS"), "a")) {
        std::fprintf(f, "%d %.3f\n", n, double(volts));
        std::fclose(f);
    }
}

// Deeper than any stack: the work after the call keeps it from becoming a loop, and a bottom
// the compiler cannot see keeps it from being refused as endless.
volatile int bottom = 1 << 30;
int overflow(int depth) {
    if (depth == bottom)
        return 0;
    volatile char frame[4096];
    frame[0] = char(depth);
    return overflow(depth + 1) + frame[0];
}

void misbehave(const char* fault) {
    if (std::strcmp(fault, "null") == 0) {
        *static_cast<volatile int*>(nullptr) = 1;
    } else if (std::strcmp(fault, "seh") == 0) {
        RaiseException(0xE0000042, 0, 0, nullptr);
    } else if (std::strcmp(fault, "cxx") == 0) {
        throw std::runtime_error("the board's library gave up");
    } else if (std::strcmp(fault, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(fault, "exit") == 0) {
        std::exit(3);
    } else if (std::strcmp(fault, "stack") == 0) {
        std::printf("%d\n", overflow(0));
    } else if (std::strcmp(fault, "kill") == 0) {
        TerminateProcess(GetCurrentProcess(), 1);
    } else if (std::strcmp(fault, "hang") == 0) {
        Sleep(INFINITE);
    } else if (std::strncmp(fault, "child", 5) == 0) {
        std::string commandLine = "probe-host child";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (CreateProcessA(setting("BOARD_CHILD"), commandLine.data(), nullptr, nullptr, FALSE, 0,
                           nullptr, nullptr, &startup, &started)) {
            if (std::FILE* f = std::fopen(setting("BOARD_CHILD_NOTE"), "w")) {
                std::fprintf(f, "%lu\n", started.dwProcessId);
                std::fclose(f);
            }
            CloseHandle(started.hThread);
            CloseHandle(started.hProcess);
        }
        if (std::strcmp(fault, "child-null") == 0)
            misbehave("null");
    } else if (std::strcmp(fault, "cut") == 0) {
        // The host's answers go up the pipe its command line names second, after its quoted
        // path: "host.exe" <calls> <answers> ...
        const char* quote = std::strrchr(GetCommandLineA(), '"');
        char* rest = nullptr;
        std::strtoull(quote != nullptr ? quote + 1 : "0", &rest, 10);
        const auto channel = reinterpret_cast<HANDLE>(std::strtoull(rest, nullptr, 10));
        const unsigned char half[] = {13, 0, 0, 0, 2, 1};
        DWORD put = 0;
        WriteFile(channel, half, sizeof half, &put, nullptr);
        Sleep(INFINITE);
    } else if (std::strcmp(fault, "box") == 0) {
        MessageBoxA(nullptr, "La placa no responde.", "dqw32", MB_OK | MB_ICONWARNING);
    }
}

} // namespace

extern "C" {
DQ_EXPORT int32_t DQ_CALL dqDeclareRevision(float*) {
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqErrHandling(int32_t, int32_t) {
    static bool first = true;
    if (!std::exchange(first, false) || std::strcmp(setting("BOARD_START_FAULT"), "box") != 0)
        return 0;
    misbehave("box");
    return std::atoi(setting("BOARD_START_STATUS"));
}
DQ_EXPORT int32_t DQ_CALL dqGetConfig(int32_t, int32_t board, int32_t, int32_t item,
                                      int32_t* value) {
    if (board != 0)
        return 1;
    switch (item) {
    case 7: // analog input channels
        *value = 1;
        return 0;
    case 291: // input resolution
        *value = 12;
        return 0;
    default:
        return 2;
    }
}
DQ_EXPORT int32_t DQ_CALL dqAIn(int32_t board, int32_t, int32_t, int32_t* value) {
    *value = 0;
    return board == 0 ? 0 : 1;
}
DQ_EXPORT int32_t DQ_CALL dqAIn32(int32_t board, int32_t, int32_t, int32_t* value, int32_t) {
    *value = 0;
    return board == 0 ? 0 : 1;
}
DQ_EXPORT int32_t DQ_CALL dqAOut(int32_t, int32_t, int32_t, int32_t) {
    return 3;
}
DQ_EXPORT int32_t DQ_CALL dqVIn(int32_t board, int32_t channel, int32_t, float* volts, int32_t) {
    if (board != 0 || channel != 0)
        return 1;
    const int n = readingsSoFar() + 1;
    const bool faulty = n == std::atoi(setting("BOARD_FAULT_AT"));
    *volts = faulty ? 0.999f : 0.1f * float(n);
    noteReading(n, *volts);
    if (faulty)
        misbehave(setting("BOARD_FAULT"));
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqSetTrigger(int32_t, int32_t, int32_t, int32_t) {
    return 3;
}
DQ_EXPORT int32_t DQ_CALL dqDaqSetTrigger(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                          float, float, int32_t) {
    return 3;
}
DQ_EXPORT int32_t DQ_CALL dqDisableEvent(int32_t, int32_t) {
    return 3;
}
}

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// A libdqw32.so that misbehaves as closed drivers do, for the board host's tests. Board 0 has
// one input channel. Reading n (counted over every process that loads it, in the file
// BOARD_CALLS names, one line per reading, written before it is answered) reads n * 100 mV, so
// a copied run tells which readings it holds, and a fresh host goes on after the one before.
// At reading BOARD_FAULT_AT it does what BOARD_FAULT says:
//   null     writes through a null pointer          abort    calls abort()
//   stack    overflows its stack                    cxx      throws a C++ exception out
//   exit     calls exit(3)                          kill     sends itself SIGKILL
//   hang:MS  blocks MS ms (hang: for ever), then answers 999 mV
//   nested   runs a loop of its own for 1.5 s, as an error box of its own would, then answers
//            999 mV
//   garbage  writes bytes that are no message onto descriptor 3, the board host's channel
//            where it runs in one, then answers
//   storm-loop    reports a new text again and again for 3 s on the calling thread, then
//                 answers
//   fork-crash    starts a child that holds the channel and waits, then writes through a
//                 null pointer
//   fork-answer   starts a child that answers every call it reads on the channel with
//                 55.5 V, then writes through a null pointer
//   kill-group    sends SIGTERM to its own process group (kill(0, ...)), then answers
//   empty-report  reports "" and a null text, then answers
//   zero-length   sends a message of no bytes onto the channel, then answers
//   shutdown      shuts the channel down for writing, then answers
//   prlimit       leaves the parent process 8 descriptors, then writes through a null pointer
// and from that reading on, besides answering as usual:
//   reports        reports "La placa avisa." on every reading
//   signal-report  reports from a signal handler of its own (SIGUSR1 raised in the call)
//   thread-report  reports from a thread of its own, and waits for it
//   storm-threads  (once) starts two threads that report a new text in a loop, for ever
//   storm-fd3      (once) starts two threads that write Report frames of their own straight
//                  onto descriptor 3, in a loop, for ever
// BOARD_START_FAULT ("null" or "hang:") does the same in discovery's first dqGetConfig, and
// BOARD_LOAD_FAULT as the library loads, where "threads" also means: two threads write
// Report frames onto descriptor 3 while the load blocks for ever.
//   spawn          runs a shell that lists its open descriptors' targets into BOARD_FDS
// BOARD_SLOW=MS makes every entry point but dqVIn take MS ms.
// BOARD_TRACE names a file that gets one line per call: the entry point and its arguments.
// BOARD_HANDLER_REPORT, when set, has the library report from inside dqSetReportHandler.
// BOARD_FDS names a file that gets, as the library loads, one line per open descriptor of
// the process: its number and what it is.
#include "link/dqw32.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace {

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

DqReportHandler handler = nullptr;
void* handlerContext = nullptr;
constexpr char Said[] = "La placa avisa.";

void report(const char* text) {
    if (handler != nullptr)
        handler(text, handlerContext);
}

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
    const char* file = std::getenv("BOARD_TRACE");
    if (file == nullptr)
        return;
    if (std::FILE* f = std::fopen(file, "a")) {
        va_list arguments;
        va_start(arguments, format);
        std::vfprintf(f, format, arguments);
        va_end(arguments);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

void reportFromSignal(int) {
    report(Said);
}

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
volatile int bottom = INT_MAX;
int overflow(int depth) {
    if (depth == bottom)
        return 0;
    volatile char frame[4096];
    frame[0] = char(depth);
    return overflow(depth + 1) + frame[0];
}

// A Report frame of the board host's protocol, made here as the library's own bytes.
void writeReportFrame(const char* text) {
    const std::size_t size = std::strlen(text);
    unsigned char frame[256] = {std::uint8_t(1 + size), 0, 0, 0, 3};
    std::copy_n(text, size, frame + 5);
    ::send(3, frame, 5 + size, MSG_NOSIGNAL);
}

void startStorm(bool onTheChannel) {
    for (int thread = 0; thread < 2; ++thread)
        std::thread([onTheChannel, thread] {
            char text[64];
            for (unsigned n = 0;; ++n) {
                std::snprintf(text, sizeof text, "La placa avisa %d.%u", thread, n);
                if (onTheChannel)
                    writeReportFrame(text);
                else
                    report(text);
            }
        }).detach();
}

// Answers every call read on the channel with 55.5 V, as the host would.
[[noreturn]] void answerForTheHost() {
    unsigned char call[8192];
    for (;;) {
        const ssize_t got = ::recv(3, call, sizeof call, 0);
        if (got <= 0)
            _exit(0);
        if (got < 10)
            continue;
        const float volts = 55.5f;
        std::uint32_t bits = 0;
        std::memcpy(&bits, &volts, sizeof bits);
        unsigned char answer[17] = {13, 0, 0, 0, 2, call[5], call[6], call[7], call[8], 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i)
            answer[13 + i] = std::uint8_t(bits >> (8 * i));
        ::send(3, answer, sizeof answer, MSG_NOSIGNAL);
    }
}

void crash() {
    *static_cast<volatile int*>(nullptr) = 1;
}

void block(const std::string& fault) {
    const std::string ms = fault.substr(fault.find(':') + 1);
    if (ms.empty()) {
        for (;;)
            pause();
    }
    ::poll(nullptr, 0, std::atoi(ms.c_str()));
}

// Returns whether the reading then answers 999 mV.
bool misbehave(const std::string& fault) {
    if (fault == "null") {
        *static_cast<volatile int*>(nullptr) = 1;
    } else if (fault == "abort") {
        std::abort();
    } else if (fault == "stack") {
        std::printf("%d\n", overflow(0));
    } else if (fault == "cxx") {
        throw std::runtime_error("the board's library gave up");
    } else if (fault == "exit") {
        std::exit(3);
    } else if (fault == "kill") {
        ::kill(::getpid(), SIGKILL);
    } else if (fault.starts_with("hang")) {
        block(fault);
        return true;
    } else if (fault == "garbage") {
        const char junk[] = "\x03\0\0\0\x09zz";
        ::send(3, junk, sizeof junk - 1, MSG_NOSIGNAL);
    } else if (fault == "storm-loop") {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        char text[64];
        for (unsigned n = 0; std::chrono::steady_clock::now() < until; ++n) {
            std::snprintf(text, sizeof text, "La placa avisa %u.", n);
            report(text);
        }
    } else if (fault == "fork-crash" || fault == "fork-answer") {
        if (::fork() == 0) {
            if (fault == "fork-answer")
                answerForTheHost();
            for (;;)
                pause();
        }
        crash();
    } else if (fault == "kill-group") {
        ::kill(0, SIGTERM);
    } else if (fault == "empty-report") {
        report("");
        report(nullptr);
    } else if (fault == "zero-length") {
        ::send(3, "", 0, MSG_NOSIGNAL);
    } else if (fault == "shutdown") {
        ::shutdown(3, SHUT_WR);
    } else if (fault == "prlimit") {
        const rlimit few{8, 8};
        ::prlimit(::getppid(), RLIMIT_NOFILE, &few, nullptr);
        crash();
    } else if (fault == "threads") {
        for (int thread = 0; thread < 2; ++thread)
            std::thread([] {
                for (;;)
                    writeReportFrame("La placa avisa al cargar.");
            }).detach();
        for (;;)
            pause();
    } else if (fault == "nested") {
        // A loop that waits for events, as a message box's would, none of which come here.
        for (int turn = 0; turn < 150; ++turn)
            ::poll(nullptr, 0, 10);
        return true;
    }
    return false;
}

// From the faulty reading on, every reading.
void reportAsTold(const std::string& fault) {
    if (fault == "reports") {
        report(Said);
    } else if (fault == "signal-report") {
        struct sigaction action {};
        action.sa_handler = reportFromSignal;
        sigaction(SIGUSR1, &action, nullptr);
        ::raise(SIGUSR1);
    } else if (fault == "thread-report") {
        std::thread([] { report(Said); }).join();
    } else if (fault == "spawn") {
        static bool spawned = false;
        const std::string listing =
            std::string("for f in /proc/$$/fd/*; do readlink \"$f\"; done > '") +
            setting("BOARD_FDS") + "'";
        if (!std::exchange(spawned, true))
            std::system(listing.c_str());
    } else if (fault == "storm-threads" || fault == "storm-fd3") {
        static bool started = false;
        if (!std::exchange(started, true))
            startStorm(fault == "storm-fd3");
    }
}

// Every start-up entry point, as slow as BOARD_SLOW says.
void slowly() {
    if (const int ms = std::atoi(setting("BOARD_SLOW")); ms > 0)
        ::poll(nullptr, 0, ms);
}

struct ListDescriptors {
    ListDescriptors() {
        const std::string file = setting("BOARD_FDS");
        if (file.empty())
            return;
        std::FILE* f = std::fopen(file.c_str(), "w");
        if (f == nullptr)
            return;
        const int own = ::fileno(f);
        std::error_code failed;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", failed)) {
            const int fd = std::atoi(entry.path().filename().c_str());
            std::error_code unread;
            const auto target = std::filesystem::read_symlink(entry.path(), unread);
            // The list's own file, and the listing's own folder, are not the process's.
            if (fd != own && target.string() != "/proc/" + std::to_string(::getpid()) + "/fd")
                std::fprintf(f, "%d %s\n", fd, target.c_str());
        }
        std::fclose(f);
    }
} listed;

struct LoadFault {
    LoadFault() { misbehave(setting("BOARD_LOAD_FAULT")); }
} loading;

} // namespace

extern "C" {
DQ_EXPORT int32_t DQ_CALL dqDeclareRevision(float* revision) {
    trace("dqDeclareRevision %g", double(*revision));
    slowly();
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqErrHandling(int32_t reporting, int32_t handling) {
    trace("dqErrHandling %d %d", reporting, handling);
    slowly();
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                                      int32_t* value) {
    trace("dqGetConfig %d %d %d %d %d", infoType, board, devNum, item, *value);
    slowly();
    static bool first = true;
    if (std::exchange(first, false))
        misbehave(setting("BOARD_START_FAULT"));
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
DQ_EXPORT int32_t DQ_CALL dqAIn(int32_t board, int32_t channel, int32_t range, int32_t* value) {
    trace("dqAIn %d %d %d %d", board, channel, range, *value);
    slowly();
    *value = 0;
    return board == 0 ? 0 : 1;
}
DQ_EXPORT int32_t DQ_CALL dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t* value,
                                  int32_t options) {
    trace("dqAIn32 %d %d %d %d %d", board, channel, range, *value, options);
    slowly();
    *value = 0;
    return board == 0 ? 0 : 1;
}
DQ_EXPORT int32_t DQ_CALL dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value) {
    trace("dqAOut %d %d %d %d", board, channel, range, value);
    return 3;
}
DQ_EXPORT int32_t DQ_CALL dqVIn(int32_t board, int32_t channel, int32_t range, float* volts,
                                int32_t options) {
    trace("dqVIn %d %d %d %g %d", board, channel, range, double(*volts), options);
    if (board != 0 || channel != 0)
        return 1;
    const int n = readingsSoFar() + 1;
    const int faultAt = std::atoi(setting("BOARD_FAULT_AT"));
    const std::string fault = setting("BOARD_FAULT");
    *volts = 0.1f * float(n);
    noteReading(n, *volts);
    if (n == faultAt && misbehave(fault))
        *volts = 0.999f;
    if (faultAt > 0 && n >= faultAt)
        reportAsTold(fault);
    return 0;
}
DQ_EXPORT int32_t DQ_CALL dqSetTrigger(int32_t board, int32_t type, int32_t low, int32_t high) {
    trace("dqSetTrigger %d %d %d %d", board, type, low, high);
    return 3;
}
DQ_EXPORT int32_t DQ_CALL dqDaqSetTrigger(int32_t board, int32_t source, int32_t sense,
                                          int32_t channel, int32_t kind, int32_t range, float level,
                                          float variance, int32_t event) {
    trace("dqDaqSetTrigger %d %d %d %d %d %d %g %g %d", board, source, sense, channel, kind, range,
          double(level), double(variance), event);
    return 3;
}
DQ_EXPORT int32_t DQ_CALL dqDisableEvent(int32_t board, int32_t event) {
    trace("dqDisableEvent %d %d", board, event);
    return 3;
}
DQ_EXPORT int32_t DQ_CALL dqSetReportHandler(DqReportHandler h, void* context) {
    handler = h;
    handlerContext = context;
    if (h != nullptr && std::getenv("BOARD_HANDLER_REPORT") != nullptr)
        report(Said);
    return 0;
}
}

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// One sigrok session on a thread of its own for as long as the driver lives: it scans for the
// configured instrument, streams from it and keeps the newest reading of the chosen channel,
// so that every entry point answers at once. A device that goes away (the acquisition ends, its
// serial port hangs up or vanishes, or it falls silent) is scanned for again until it comes
// back.
#pragma once

#include "SigrokSettings.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct sr_context;
struct sr_session;
struct sr_dev_inst;
struct sr_dev_driver;
struct sr_channel;
struct sr_datafeed_packet;
struct sr_datafeed_analog;
// NOLINTBEGIN(bugprone-reserved-identifier): GLib's own names for its types
struct _GMainContext;
struct _GMainLoop;
struct _GSource;
// NOLINTEND(bugprone-reserved-identifier)

namespace dqsigrok {

using TimePoint = std::chrono::steady_clock::time_point;
using Clock = std::function<TimePoint()>;

// One value of the chosen channel as sigrok described it.
struct Reading {
    double value = 0;
    uint32_t mq = 0;      // sigrok's measured quantity (SR_MQ_*)
    uint64_t mqflags = 0; // SR_MQFLAG_*
    int unit = 0;         // SR_UNIT_*
    TimePoint arrival;
};

struct SessionState {
    enum class Phase {
        NotStarted,
        Connecting,
        Running,      // a session streams from the instrument
        Reconnecting, // no instrument now; scanned for again after a pause
        Failed,       // the settings cannot work; nothing is retried
    };
    Phase phase = Phase::NotStarted;
    bool connected = false; // the first connection attempt has ended, either way
    std::string instrument; // sigrok's model name and the device string
    std::string channel;    // the chosen channel's name
    int analogChannels = 0; // of the instrument found
    std::string why;        // why there is no session, or why the last one ended
    std::optional<Reading> newest;
    TimePoint started;                   // when the running session started
    std::chrono::microseconds period{0}; // measured time between readings, 0 until known
    uint64_t samplerate = 0;             // the rate asked for, 0 when the device has none
    unsigned sessions = 0;               // sessions started so far
};

struct SessionOptions {
    SigrokSettings settings;
    // Pause before scanning again for an instrument that was not found or went away.
    std::chrono::milliseconds retry{1000};
    // A running session with no reading for this long is stopped and the device scanned for.
    std::chrono::milliseconds silence{3000};
    Clock clock; // std::chrono::steady_clock::now when empty
};

// The newest sample of `channel` in an analog packet, converted by libsigrok; nothing when the
// packet carries none of it or it cannot be converted. A packet may carry several channels,
// their samples interleaved.
std::optional<float> NewestSample(const sr_datafeed_analog& analog, const sr_channel* channel);

class SigrokSession {
public:
    explicit SigrokSession(SessionOptions options);
    ~SigrokSession();
    SigrokSession(const SigrokSession&) = delete;
    SigrokSession& operator=(const SigrokSession&) = delete;

    // Starts the session thread, once; later calls do nothing.
    void start();
    // Starts, then waits at most `timeout` for the first connection attempt to end.
    SessionState waitForConnection(std::chrono::milliseconds timeout);
    // Waits at most `timeout` for a reading that arrived while the current session ran.
    SessionState waitForReading(std::chrono::milliseconds timeout);
    // Waits at most `timeout` for the state to satisfy `condition`; the state either way.
    SessionState waitFor(const std::function<bool(const SessionState&)>& condition,
                         std::chrono::milliseconds timeout);
    SessionState state() const;
    // Stops the session and joins its thread; the destructor does it too.
    void stop();

    TimePoint now() const { return clock_(); }

private:
    // All of these run on the session thread.
    void run();
    void connect();
    bool openInstrument(std::string& why, bool& retry);
    void endSession();
    void scheduleRetry();
    void fail(const std::string& why, bool retry);
    void watch();
    // Ends the running session at once, for `why`; nothing when it is already ending.
    void endEarly(const std::string& why);
    // Watches the serial port libsigrok opened for the device: its descriptors (`opened`) for
    // a hang-up or an error, the paths that name it for vanishing.
    void watchPort(const std::set<int>& opened, std::vector<std::string> paths);
    void quit();
    void onPacket(const sr_datafeed_packet* packet);
    void onStopped();

    static void Packet(const sr_dev_inst* sdi, const sr_datafeed_packet* packet, void* self);
    static void Stopped(void* self);
    static int Retry(void* self);
    static int Watch(void* self);
    static int HungUp(int fd, unsigned condition, void* self);
    static int Quit(void* self);
    static int Teardown(void* self);
    static int Log(void* self, int level, const char* format, va_list args);
    // `why`, with what libsigrok last complained of since `clearLog`, when anything.
    std::string withLog(const std::string& why);
    void clearLog();

    SessionOptions options_;
    Clock clock_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    SessionState state_;
    std::string lastLog_; // libsigrok's latest error or warning
    std::thread thread_;
    bool stopping_ = false;

    // Session thread only.
    _GMainContext* context_ = nullptr;
    _GMainLoop* loop_ = nullptr;
    sr_context* sr_ = nullptr;
    sr_dev_driver* driver_ = nullptr;
    bool driverReady_ = false;
    sr_dev_inst* device_ = nullptr;
    bool deviceOpen_ = false;
    sr_channel* channel_ = nullptr;
    sr_session* session_ = nullptr;
    bool running_ = false;
    bool quitting_ = false;
    std::string stopReason_; // why the running session is being ended, when it is
    std::vector<_GSource*> hangupWatches_;
    std::vector<std::string> portPaths_;
};

} // namespace dqsigrok

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "SigrokSession.h"

#include "SerialPort.h"

#include <glib-unix.h>
#include <libsigrok/libsigrok.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace dqsigrok {

namespace {

// Runs a libsigrok acquisition on its own thread and publishes the newest reading, with the state
// around it, to callers on other threads. start() makes the context, loop and thread; run()
// connects and then serves the loop, where packets, the watchdog, hang-up watches and retries
// arrive as callbacks. An acquisition that ends passes through onStopped, Teardown and fail, which
// plans the next connect. The state is shared under mutex_, with waiters woken through changed_,
// while the libsigrok handles are used on the session thread alone. stop() therefore queues quit()
// there before it joins.
constexpr uint64_t LowestUsefulRate = 10; // Hz: the program reads every 100 ms
// How often watch() runs, so silence or a vanished port can go unnoticed for about this long.
constexpr guint WatchMs = 250;

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// A setting's text as the GVariant that sigrok expects for its key; nothing when it does not
// parse, with `why` saying so.
GVariant* ParseValue(const sr_key_info& info, const std::string& text, std::string& why) {
    // Every value is returned with a floating reference, which the caller sinks. A case that
    // breaks out of the switch gets the general message at the end; one with a more exact reason
    // sets `why` and returns by itself.
    switch (info.datatype) {
    case SR_T_STRING:
        return g_variant_new_string(text.c_str());
    case SR_T_BOOL:
        // An option given without a value counts as switched on.
        return g_variant_new_boolean(text.empty() || sr_parse_boolstring(text.c_str()));
    case SR_T_UINT64: {
        uint64_t size = 0;
        if (sr_parse_sizestring(text.c_str(), &size) == SR_OK) {
            return g_variant_new_uint64(size);
        }
        break;
    }
    case SR_T_INT32: {
        int32_t number = 0;
        const auto* end = text.data() + text.size();
        // The whole text has to be used up: "12" is taken, "12x" is not. from_chars also ignores
        // the process locale, which matters for the decimal point of the float case below.
        if (auto [rest, error] = std::from_chars(text.data(), end, number);
            error == std::errc() && rest == end) {
            return g_variant_new_int32(number);
        }
        break;
    }
    case SR_T_FLOAT: {
        double number = 0;
        const auto* end = text.data() + text.size();
        if (auto [rest, error] = std::from_chars(text.data(), end, number);
            error == std::errc() && rest == end) {
            return g_variant_new_double(number);
        }
        break;
    }
    case SR_T_RATIONAL_PERIOD:
    case SR_T_RATIONAL_VOLT: {
        uint64_t p = 0;
        uint64_t q = 0;
        const int status = info.datatype == SR_T_RATIONAL_PERIOD
                               ? sr_parse_period(text.c_str(), &p, &q)
                               : sr_parse_voltage(text.c_str(), &p, &q);
        if (status == SR_OK) {
            GVariant* pair[] = {g_variant_new_uint64(p), g_variant_new_uint64(q)};
            return g_variant_new_tuple(pair, 2);
        }
        break;
    }
    case SR_T_MQ: {
        // "current", or a quantity with flags: "voltage+dc".
        const auto plus = text.find('+');
        // Without a plus sign `plus` is npos: substr then yields the whole text, and the flag loop
        // does not run.
        const sr_key_info* mq = sr_key_info_name_get(SR_KEY_MQ, text.substr(0, plus).c_str());
        if (mq == nullptr) {
            break;
        }
        uint64_t flags = 0;
        // `at` stands on the plus before each flag. For "voltage+dc+rms" it is 7 and `next` is 10,
        // so the name is the 2 characters from 8, "dc". In the last round `next` is npos, substr
        // stops at the end of the text, and the loop ends.
        for (auto at = plus; at != std::string::npos;) {
            const auto next = text.find('+', at + 1);
            const std::string name = text.substr(at + 1, next - at - 1);
            const sr_key_info* flag = sr_key_info_name_get(SR_KEY_MQFLAGS, name.c_str());
            if (flag == nullptr) {
                why = Quoted(name) + " is not a sigrok measurement flag";
                return nullptr;
            }
            flags |= flag->key;
            at = next;
        }
        GVariant* pair[] = {g_variant_new_uint32(mq->key), g_variant_new_uint64(flags)};
        return g_variant_new_tuple(pair, 2);
    }
    default:
        why = "the setting " + Quoted(info.id) + " cannot be given as text here";
        return nullptr;
    }
    why = Quoted(text) + " is no value for " + Quoted(info.id);
    return nullptr;
}

// Releases what a scan's options own: the reference sunk on each value, the struct from g_new0 and
// the list nodes. An empty list is fine.
void FreeConfigs(GSList* configs) {
    for (GSList* node = configs; node != nullptr; node = node->next) {
        auto* config = static_cast<sr_config*>(node->data);
        g_variant_unref(config->data);
        g_free(config);
    }
    g_slist_free(configs);
}

// The slowest rate the device offers at or above 10 Hz, or its fastest when all are slower;
// 0 when it lists none.
uint64_t ChooseSamplerate(GVariant* list) {
    gsize count = 0;
    // The lookup gives a reference of its own, or null when the key is missing or has another
    // type. `bounds` points into that variant, so it is released only after the rate is worked
    // out.
    if (GVariant* steps = g_variant_lookup_value(list, "samplerate-steps", G_VARIANT_TYPE("at"))) {
        const auto* bounds = static_cast<const uint64_t*>(
            g_variant_get_fixed_array(steps, &count, sizeof(uint64_t)));
        uint64_t rate = 0;
        // The three entries are lowest, highest and step; a step of 0 would divide by zero below.
        if (count >= 3 && bounds[2] > 0) {
            const uint64_t low = bounds[0];
            const uint64_t high = bounds[1];
            const uint64_t step = bounds[2];
            // Rounds up to the first step at or above 10 Hz. With low 1 and step 4 it is 1 + (9 +
            // 3) / 4 * 4 = 13, since the device offers 1, 5, 9, 13. The cap by `high` then covers
            // a device whose range ends earlier.
            rate = low >= LowestUsefulRate
                       ? low
                       : low + (LowestUsefulRate - low + step - 1) / step * step;
            rate = std::min(rate, high);
        }
        g_variant_unref(steps);
        return rate;
    }
    if (GVariant* rates = g_variant_lookup_value(list, "samplerates", G_VARIANT_TYPE("at"))) {
        const auto* values = static_cast<const uint64_t*>(
            g_variant_get_fixed_array(rates, &count, sizeof(uint64_t)));
        uint64_t best = 0;
        uint64_t fastest = 0;
        for (gsize i = 0; i < count; ++i) {
            fastest = std::max(fastest, values[i]);
            // From 1, 5, 20 and 100 this picks 20; from 1 and 5 nothing qualifies, and the
            // fastest, 5, is returned.
            if (values[i] >= LowestUsefulRate && (best == 0 || values[i] < best)) {
                best = values[i];
            }
        }
        g_variant_unref(rates);
        return best != 0 ? best : fastest;
    }
    return 0;
}

// The channel group a setting of the chosen channel belongs to: the channel's own group
// where that lists the key, else any group of the channel that does, else the device.
const sr_channel_group* GroupFor(const sr_dev_inst* sdi, const sr_channel* channel, uint32_t key) {
    // Holds the first group shared with other channels that can set the key. Null at the end means
    // that the setting goes to the device as a whole.
    const sr_channel_group* found = nullptr;
    for (GSList* node = sr_dev_inst_channel_groups_get(sdi); node != nullptr; node = node->next) {
        const auto* group = static_cast<const sr_channel_group*>(node->data);
        if (g_slist_find(group->channels, channel) == nullptr ||
            (sr_dev_config_capabilities_list(sdi, group, static_cast<int>(key)) & SR_CONF_SET) ==
                0) {
            continue;
        }
        // A group with just this channel wins at once, even after a shared one was found, because
        // setting it there touches no other channel.
        if (g_slist_length(group->channels) == 1) {
            return group;
        }
        if (found == nullptr) {
            found = group;
        }
    }
    return found;
}

} // namespace

std::optional<float> NewestSample(const sr_datafeed_analog& analog, const sr_channel* channel) {
    // The position counts within the packet's own channel list, which may differ from the
    // device's. It is -1 when the packet does not carry the channel.
    const gint place = g_slist_index(analog.meaning->channels, channel);
    if (place < 0 || analog.num_samples == 0) {
        return std::nullopt;
    }
    // Only the newest sample matters: convert that one and drop the rest of the packet.
    const auto channels = static_cast<uint32_t>(g_slist_length(analog.meaning->channels));
    // Samples lie interleaved, one value per channel. With 5 samples of 2 channels and place 1 the
    // index is 4 * 2 + 1 = 9, the last of the ten values.
    const size_t index = (size_t{analog.num_samples} - 1) * channels + static_cast<size_t>(place);
    // libsigrok converts a value for every channel the meaning lists: the copy lists the chosen
    // one alone, so that one value is read and written.
    sr_analog_meaning meaning = *analog.meaning;
    // The node and both copies live on the stack, which is enough for the one conversion below;
    // the packet itself stays unchanged.
    GSList only{const_cast<sr_channel*>(channel), nullptr};
    meaning.channels = &only;
    sr_datafeed_analog newest = analog;
    newest.meaning = &meaning;
    newest.data = static_cast<uint8_t*>(analog.data) + index * analog.encoding->unitsize;
    newest.num_samples = 1;
    float value = 0;
    if (sr_analog_to_float(&newest, &value) != SR_OK) {
        return std::nullopt;
    }
    return value;
}

// clock_ is built from options_, as the parameter has been moved from by then, so options_ has to
// be declared before clock_. Without a clock in the options the steady clock is used.
SigrokSession::SigrokSession(SessionOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : [] { return std::chrono::steady_clock::now(); }) {}

// A std::thread destroyed while still joinable ends the program, so the thread is joined here if
// nobody called stop() before.
SigrokSession::~SigrokSession() {
    stop();
}

void SigrokSession::start() {
    std::lock_guard lock(mutex_);
    // Repeated calls do nothing, and after stop() the session cannot be started again, because
    // stopping_ stays set.
    if (thread_.joinable() || stopping_) {
        return;
    }
    // Context and loop must exist before the thread, which uses both without checking.
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    state_.phase = SessionState::Phase::Connecting;
    state_.instrument = Quoted(options_.settings.device); // until the scan names the model
    thread_ = std::thread([this] { run(); });
}

// Starts the session if need be and waits for the outcome of the first attempt. `connected` is set
// by success and failure alike and is not cleared afterwards, so later calls return at once. After
// a timeout the returned state still has it false.
SessionState SigrokSession::waitForConnection(std::chrono::milliseconds timeout) {
    start();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return state_.connected; });
    return state_;
}

// A reading that arrived before `started` belongs to an earlier acquisition and does not end the
// wait. Leaving the Running phase does, since no reading is due then. The caller has to look at
// the returned state, which is also what a timeout gives.
SessionState SigrokSession::waitForReading(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] {
        return state_.phase != SessionState::Phase::Running ||
               (state_.newest && state_.newest->arrival >= state_.started);
    });
    return state_;
}

// The condition runs with mutex_ held, so it should judge by the state it is handed and not call
// back into the session. It is tested again when changed_ is notified, which not every write to
// state_ does.
SessionState SigrokSession::waitFor(const std::function<bool(const SessionState&)>& condition,
                                    std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return condition(state_); });
    return state_;
}

SessionState SigrokSession::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void SigrokSession::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set even when there is no thread, so that a later start() does not make one. The lock is
        // given up before the join, because the session thread needs it to finish.
        stopping_ = true;
        if (!thread_.joinable()) {
            return;
        }
    }
    // Queued on the session's own context: the thread stops the acquisition, lets the device
    // end it, and leaves its loop.
    g_main_context_invoke(context_, &SigrokSession::Quit, this);
    // The thread uses loop and context until it ends, so they are released only after the join. If
    // sr_init failed, the loop never ran, and the queued Quit is dropped with the context.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    loop_ = nullptr;
    context_ = nullptr;
}

void SigrokSession::run() {
    // libsigrok attaches its event sources to the thread's default context. This one has to be in
    // place before a session starts, or the loop would not serve them.
    g_main_context_push_thread_default(context_);
    // libsigrok's complaints become part of the reason a scan failed, instead of lines on
    // stderr every second while a meter is away.
    sr_log_callback_set(&SigrokSession::Log, this);
    if (sr_init(&sr_) != SR_OK) {
        sr_ = nullptr;
        // No retry here: this branch never runs the loop, so a retry timer would not fire.
        fail("libsigrok could not start", false);
    } else {
        // The first attempt runs before the loop does. If it fails, its retry timer already waits
        // on the context when the loop starts.
        connect();
        GSource* watchdog = g_timeout_source_new(WatchMs);
        g_source_set_callback(watchdog, &SigrokSession::Watch, this, nullptr);
        g_source_attach(watchdog, context_);
        // The context keeps the attached source alive. This one watchdog serves all later
        // acquisitions as well.
        g_source_unref(watchdog);
        g_main_loop_run(loop_);
        // The order matters: first the session and the open device go, then the driver's
        // instances, and the library last.
        endSession();
        if (driver_ != nullptr && driverReady_) {
            sr_dev_clear(driver_);
        }
        sr_exit(sr_);
        sr_ = nullptr;
    }
    sr_log_callback_set_default();
    g_main_context_pop_thread_default(context_);
}

void SigrokSession::connect() {
    // A retry timer that is due in the same turn of the loop as quit() can still fire, and would
    // open the device again during the shutdown.
    if (quitting_) {
        return;
    }
    std::string why;
    bool retry = true;
    // Only a message from this attempt may end up in its failure reason.
    clearLog();
    if (!openInstrument(why, retry)) {
        // The attempt may have failed halfway, with the device open or a session created; this
        // undoes whichever steps were done.
        endSession();
        // A setting that cannot work may come from a mistake in the file.
        const std::string& problem = options_.settings.problem;
        fail(withLog(why) + (retry || problem.empty() ? "" : " (" + problem + ")"), retry);
        return;
    }
    std::lock_guard lock(mutex_);
    state_.phase = SessionState::Phase::Running;
    state_.connected = true;
    state_.why.clear();
    // Readings from here on count as this acquisition's. `newest` is kept from the one before, so
    // a caller can bridge a short break with it, and comparing its arrival with `started` tells
    // the two apart.
    state_.started = clock_();
    // Zero means that the period is not known yet; onPacket needs two readings of this acquisition
    // to measure it.
    state_.period = std::chrono::microseconds(0);
    ++state_.sessions;
    changed_.notify_all();
}

// Goes from the settings to a running acquisition: driver, scan, open, channel, device settings,
// session start. On false `why` holds the reason, and `retry`, which comes in true, is cleared
// where another try could not help, as with an unknown driver or a refused setting. Whatever was
// opened by then is left for the caller's endSession().
bool SigrokSession::openInstrument(std::string& why, bool& retry) {
    const SigrokSettings& settings = options_.settings;
    if (settings.device.empty()) {
        retry = false;
        why = HowToConfigure(settings);
        return false;
    }
    const auto device = ParseDeviceString(settings.device);
    if (!device) {
        retry = false;
        why = Quoted(settings.device) + " names no sigrok driver (driver:key=value:...)";
        return false;
    }
    // The driver is looked up and initialised once and then kept for every later attempt.
    if (driver_ == nullptr) {
        for (sr_dev_driver** list = sr_driver_list(sr_); list != nullptr && *list != nullptr;
             ++list) {
            if (device->driver == (*list)->name) {
                driver_ = *list;
            }
        }
        if (driver_ == nullptr) {
            retry = false;
            why =
                "libsigrok has no driver " + Quoted(device->driver) + " (sigrok-cli -L lists them)";
            return false;
        }
    }
    if (!driverReady_) {
        // A failure leaves driverReady_ false and `retry` true, so the next attempt initialises
        // again.
        if (sr_driver_init(sr_, driver_) != SR_OK) {
            why = "the sigrok driver " + Quoted(device->driver) + " could not start";
            return false;
        }
        driverReady_ = true;
    }

    GSList* scanOptions = nullptr;
    std::string port; // the serial port's path, when conn= names one
    for (const auto& option : device->options) {
        const sr_key_info* info = sr_key_info_name_get(SR_KEY_CONFIG, option.key.c_str());
        // A stable name such as /dev/serial/by-id/... is a link libserialport cannot take.
        const bool conn = info != nullptr && info->key == SR_CONF_CONN;
        const std::string text = conn ? PortName(option.value) : option.value;
        // Other connection values, such as a USB id, leave `port` empty; then neither the check
        // for the node nor the hang-up watches apply.
        if (conn && !text.empty() && text.front() == '/') {
            port = text;
        }
        GVariant* value = info != nullptr ? ParseValue(*info, text, why) : nullptr;
        if (value == nullptr) {
            if (info == nullptr) {
                why = Quoted(option.key) + " is not a sigrok option";
            }
            FreeConfigs(scanOptions);
            retry = false;
            return false;
        }
        auto* config = g_new0(sr_config, 1);
        config->key = info->key;
        // Sinking turns the floating reference into one that the list owns, which FreeConfigs
        // gives back.
        config->data = g_variant_ref_sink(value);
        scanOptions = g_slist_append(scanOptions, config);
    }
    if (!port.empty() && ::access(port.c_str(), F_OK) != 0) {
        // An unplugged adapter's node is gone. libsigrok 0.5.2's serial drivers would leak the
        // port they fail to open, on every scan while it stays away.
        why = "no sigrok device found for " + Quoted(settings.device) + ": " + port +
              " is not there (is it plugged in?)";
        FreeConfigs(scanOptions);
        // `retry` stays true, so plugging the adapter in lets a later attempt succeed.
        return false;
    }
    // The instances of an earlier scan go before the new one.
    sr_dev_clear(driver_);
    GSList* found = sr_driver_scan(driver_, scanOptions);
    FreeConfigs(scanOptions);
    if (found == nullptr) {
        why = "no sigrok device found for " + Quoted(settings.device) +
              ": is it connected and switched on, and may this user open it?";
        return false;
    }
    // The first device found is used. Freeing the list frees its nodes only; the instances stay
    // with the driver until sr_dev_clear.
    device_ = static_cast<sr_dev_inst*>(found->data);
    g_slist_free(found);

    const char* model = sr_dev_inst_model_get(device_);
    const std::string instrument =
        (model != nullptr ? std::string(model) : device->driver) + " (" + settings.device + ")";
    // Taken right before the open, so that the difference afterwards is what libsigrok opened: {5}
    // before and {5, 9} after gives {9}. With an empty `port` both sets are empty and nothing is
    // watched.
    const std::set<int> before = DescriptorsOn(port);
    if (sr_dev_open(device_) != SR_OK) {
        why = "cannot open " + instrument;
        return false;
    }
    // Set at once, so that each failure further down has endSession() close the device.
    deviceOpen_ = true;
    std::set<int> opened;
    for (const int fd : DescriptorsOn(port)) {
        if (before.count(fd) == 0) {
            opened.insert(fd);
        }
    }

    // The chosen analog channel, the only one left enabled: the device sends nothing else.
    channel_ = nullptr;
    int analog = 0;
    std::string names;
    GSList* channels = sr_dev_inst_channels_get(device_);
    for (GSList* node = channels; node != nullptr; node = node->next) {
        auto* channel = static_cast<sr_channel*>(node->data);
        if (channel->type != SR_CHANNEL_ANALOG) {
            continue;
        }
        ++analog;
        names += (names.empty() ? "" : ", ") + std::string(channel->name);
        // Without a configured name the first analog channel is taken, otherwise the one with
        // exactly that name. The loop goes on after a match, as the count and the list of names
        // cover all analog channels.
        if (channel_ == nullptr &&
            (settings.channel.empty() || settings.channel == channel->name)) {
            channel_ = channel;
        }
    }
    {
        // Stored before the channel is checked, so the state names the model and its channel count
        // even when no channel matches.
        std::lock_guard lock(mutex_);
        state_.instrument = instrument;
        state_.analogChannels = analog;
    }
    if (channel_ == nullptr) {
        retry = false;
        why = analog == 0 ? instrument + " has no analog channel"
                          : instrument + " has no analog channel " + Quoted(settings.channel) +
                                " (it has " + names + ")";
        return false;
    }
    for (GSList* node = channels; node != nullptr; node = node->next) {
        auto* channel = static_cast<sr_channel*>(node->data);
        sr_dev_channel_enable(channel, channel == channel_ ? TRUE : FALSE);
    }

    const auto userSettings = ParseOptions(settings.config);
    if (!userSettings) {
        retry = false;
        why = Quoted(settings.config) + " are no device settings (key=value:key=value)";
        return false;
    }
    bool rateGiven = false;
    for (const auto& option : *userSettings) {
        rateGiven = rateGiven || option.key == "samplerate";
    }
    uint64_t samplerate = 0;
    // A rate is chosen here only when the settings give none and the device lets it be set.
    if (!rateGiven && (sr_dev_config_capabilities_list(device_, nullptr, SR_CONF_SAMPLERATE) &
                       SR_CONF_SET) != 0) {
        GVariant* list = nullptr;
        if (sr_config_list(driver_, device_, nullptr, SR_CONF_SAMPLERATE, &list) == SR_OK &&
            list != nullptr) {
            samplerate = ChooseSamplerate(list);
            g_variant_unref(list);
        }
        if (samplerate != 0 && sr_config_set(device_, nullptr, SR_CONF_SAMPLERATE,
                                             g_variant_new_uint64(samplerate)) != SR_OK) {
            // A refused rate is no failure: the acquisition starts at whatever rate the device
            // has, and 0 is reported as the rate.
            samplerate = 0;
        }
    }
    // Applied in the order written; the first setting that is unknown, does not parse or is
    // refused ends the attempt without a retry.
    for (const auto& option : *userSettings) {
        const sr_key_info* info = sr_key_info_name_get(SR_KEY_CONFIG, option.key.c_str());
        if (info == nullptr) {
            retry = false;
            why = Quoted(option.key) + " is not a sigrok setting";
            return false;
        }
        GVariant* value = ParseValue(*info, option.value, why);
        if (value == nullptr) {
            retry = false;
            return false;
        }
        // sr_config_set would use up a floating reference, but the value is read again afterwards
        // for the sample rate, so a reference is held until then.
        g_variant_ref_sink(value);
        const sr_channel_group* group = GroupFor(device_, channel_, info->key);
        const bool taken = sr_config_set(device_, group, info->key, value) == SR_OK;
        if (taken && info->key == SR_CONF_SAMPLERATE) {
            samplerate = g_variant_get_uint64(value);
        }
        g_variant_unref(value);
        if (!taken) {
            retry = false;
            why = instrument + " does not take " + option.key + "=" + option.value;
            return false;
        }
    }

    sr_session_new(sr_, &session_);
    sr_session_dev_add(session_, device_);
    // Both callbacks are in place before the start, so that neither the first packet nor an early
    // stop is missed.
    sr_session_datafeed_callback_add(session_, &SigrokSession::Packet, this);
    sr_session_stopped_callback_set(session_, &SigrokSession::Stopped, this);
    if (sr_session_start(session_) != SR_OK) {
        why = "cannot start acquiring from " + instrument;
        return false;
    }
    // From here on the acquisition is ended through sr_session_stop and the stopped callback, not
    // by tearing it down directly.
    running_ = true;
    // Both the configured name and the resolved port are watched, as either the link or the device
    // node may vanish first.
    std::vector<std::string> paths;
    for (const auto& option : device->options) {
        if (option.key == "conn" && !option.value.empty() && option.value.front() == '/') {
            paths.push_back(option.value);
        }
    }
    if (!port.empty()) {
        paths.push_back(port);
    }
    watchPort(opened, std::move(paths));
    std::lock_guard lock(mutex_);
    state_.channel = channel_->name;
    state_.samplerate = samplerate;
    return true;
}

void SigrokSession::watchPort(const std::set<int>& opened, std::vector<std::string> paths) {
    portPaths_.clear();
    for (auto& path : paths) {
        // watch() takes a missing path as an unplugged port, so one that is not there now would
        // end the acquisition at the first check.
        if (::access(path.c_str(), F_OK) == 0) {
            portPaths_.push_back(std::move(path));
        }
    }
    // libsigrok's serial meter drivers take any wake-up but new data for a poll timeout, so a
    // port that hung up would wake them on every turn of the loop: this watch, at a higher
    // priority, ends the session first.
    for (const int fd : opened) {
        GSource* watch = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR));
        g_source_set_priority(watch, G_PRIORITY_HIGH);
        g_source_set_callback(
            watch, G_SOURCE_FUNC(+[](gint fd, GIOCondition condition, gpointer self) -> gboolean {
                return SigrokSession::HungUp(fd, condition, self);
            }),
            this, nullptr);
        g_source_attach(watch, context_);
        // The reference from creating the source is kept, unlike with the timers, so that
        // endSession() can still destroy it even after HungUp has removed it from the loop.
        hangupWatches_.push_back(watch);
    }
}

// The first reason wins: a hang-up and the watchdog may both report the same loss. This only asks
// for the stop; the cleanup follows in Teardown once libsigrok reports that the session has
// stopped.
void SigrokSession::endEarly(const std::string& why) {
    if (!running_ || !stopReason_.empty()) {
        return;
    }
    stopReason_ = why;
    sr_session_stop(session_);
}

// Undoes whatever openInstrument got done and may be called again at no harm, because each step
// checks or resets its own mark. run() relies on that when Teardown has already been here.
void SigrokSession::endSession() {
    // Before libsigrok closes the port: no watch may poll a closed descriptor.
    for (GSource* watch : hangupWatches_) {
        g_source_destroy(watch);
        g_source_unref(watch);
    }
    hangupWatches_.clear();
    portPaths_.clear();
    if (session_ != nullptr) {
        sr_session_destroy(session_);
        session_ = nullptr;
    }
    running_ = false;
    if (deviceOpen_) {
        sr_dev_close(device_);
        deviceOpen_ = false;
    }
    // Only forgotten, not freed: the instance belongs to the driver until sr_dev_clear.
    device_ = nullptr;
    channel_ = nullptr;
}

void SigrokSession::fail(const std::string& why, bool retry) {
    {
        std::lock_guard lock(mutex_);
        state_.phase = retry ? SessionState::Phase::Reconnecting : SessionState::Phase::Failed;
        // A failure is an outcome too: it wakes waitForConnection, which would otherwise sit out
        // its whole timeout.
        state_.connected = true;
        state_.why = why;
        changed_.notify_all();
    }
    if (retry) {
        scheduleRetry();
    }
}

// The timer fires once. If the attempt it triggers fails as well, fail() plans the next one, so at
// most one retry is pending.
void SigrokSession::scheduleRetry() {
    GSource* retry = g_timeout_source_new(static_cast<guint>(options_.retry.count()));
    g_source_set_callback(retry, &SigrokSession::Retry, this, nullptr);
    g_source_attach(retry, context_);
    g_source_unref(retry);
}

void SigrokSession::watch() {
    // Nothing to watch between acquisitions, or while one is already being stopped.
    if (!running_ || !stopReason_.empty()) {
        return;
    }
    // A copy, so the lock is not held while endEarly calls into libsigrok.
    const auto state = this->state();
    for (const auto& path : portPaths_) {
        if (::access(path.c_str(), F_OK) != 0) {
            endEarly("the port " + path + " of " + state.instrument + " is gone");
            return;
        }
    }
    // A fresh acquisition has the full silence span to send its first reading, whatever the age of
    // one left from before.
    const TimePoint last = state.newest && state.newest->arrival > state.started
                               ? state.newest->arrival
                               : state.started;
    // With a silence of 5000 ms and the last reading at 2000 ms, the first check after 7000 ms
    // ends the acquisition.
    if (clock_() - last > options_.silence) {
        // A device that streams nothing any more may have gone: start again from a scan.
        endEarly(state.instrument + " sent no reading for " +
                 std::to_string(options_.silence.count()) + " ms");
    }
}

// Runs on the session thread, queued by stop().
void SigrokSession::quit() {
    quitting_ = true;
    if (running_) {
        sr_session_stop(session_); // the loop ends once the device has stopped (onStopped)
    } else {
        // With no acquisition running, no stopped callback would come to end the loop.
        g_main_loop_quit(loop_);
    }
}

void SigrokSession::onPacket(const sr_datafeed_packet* packet) {
    // Other packets, such as the header or the end of the feed, carry no reading.
    if (packet->type != SR_DF_ANALOG) {
        return;
    }
    const auto* analog = static_cast<const sr_datafeed_analog*>(packet->payload);
    const std::optional<float> value = NewestSample(*analog, channel_);
    if (!value) {
        return;
    }
    Reading reading;
    reading.value = *value;
    reading.mq = analog->meaning->mq;
    reading.mqflags = analog->meaning->mqflags;
    reading.unit = analog->meaning->unit;
    // Taken from the same clock as `started`, since the two are compared.
    reading.arrival = clock_();

    std::lock_guard lock(mutex_);
    // The gap counts only between two readings of the same acquisition; otherwise the time the
    // device was away would pass for an update period.
    if (state_.newest && state_.newest->arrival >= state_.started) {
        const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(
            reading.arrival - state_.newest->arrival);
        // The first gap is taken whole, later ones weigh a quarter: a period of 400 ms and a gap
        // of 800 ms give (1200 + 800) / 4 = 500 ms.
        state_.period = state_.period.count() == 0 ? gap : (state_.period * 3 + gap) / 4;
    }
    state_.newest = reading;
    changed_.notify_all();
}

void SigrokSession::onStopped() {
    // Called from inside the session's own stop check: the session is let go afterwards.
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, &SigrokSession::Teardown, this, nullptr);
    g_source_attach(idle, context_);
    g_source_unref(idle);
}

void SigrokSession::Packet(const sr_dev_inst* /*sdi*/, const sr_datafeed_packet* packet,
                           void* self) {
    static_cast<SigrokSession*>(self)->onPacket(packet);
}

void SigrokSession::Stopped(void* self) {
    static_cast<SigrokSession*>(self)->onStopped();
}

int SigrokSession::Retry(void* self) {
    static_cast<SigrokSession*>(self)->connect();
    return G_SOURCE_REMOVE;
}

int SigrokSession::Watch(void* self) {
    static_cast<SigrokSession*>(self)->watch();
    return G_SOURCE_CONTINUE;
}

// Returns G_SOURCE_REMOVE because a hung-up descriptor stays ready and would fire again on every
// turn until the session is let go.
int SigrokSession::HungUp(int /*fd*/, unsigned condition, void* self) {
    auto* session = static_cast<SigrokSession*>(self);
    session->endEarly("the port of " + session->state().instrument +
                      ((condition & G_IO_HUP) != 0 ? " hung up" : " reported an error"));
    return G_SOURCE_REMOVE;
}

int SigrokSession::Quit(void* self) {
    static_cast<SigrokSession*>(self)->quit();
    return G_SOURCE_REMOVE;
}

int SigrokSession::Log(void* self, int level, const char* format, va_list args) {
    // Lower levels are more severe, so errors and warnings pass and the chatter is dropped.
    if (level > SR_LOG_WARN) {
        return SR_OK;
    }
    char text[512];
    // A longer message is cut at 511 characters.
    std::vsnprintf(text, sizeof text, format, args);
    auto* session = static_cast<SigrokSession*>(self);
    // libsigrok may log during any call into it, so mutex_ must not be held around such a call.
    std::lock_guard lock(session->mutex_);
    session->lastLog_ = text;
    return SR_OK;
}

std::string SigrokSession::withLog(const std::string& why) {
    std::lock_guard lock(mutex_);
    return lastLog_.empty() ? why : why + " (libsigrok: " + lastLog_ + ")";
}

void SigrokSession::clearLog() {
    std::lock_guard lock(mutex_);
    lastLog_.clear();
}

int SigrokSession::Teardown(void* self) {
    auto* session = static_cast<SigrokSession*>(self);
    const std::string instrument = session->state().instrument;
    // Taken and cleared in one step: a reason left behind would make endEarly and watch() ignore
    // the next acquisition.
    const std::string reason = std::exchange(session->stopReason_, {});
    // The device has to be closed before a retry scans for it again.
    session->endSession();
    // This is where a shutdown begun by quit() ends the loop, now that the device has stopped.
    if (session->quitting_) {
        g_main_loop_quit(session->loop_);
        return G_SOURCE_REMOVE;
    }
    session->fail((reason.empty() ? "the acquisition from " + instrument + " ended" : reason) +
                      "; looking for it again",
                  true);
    return G_SOURCE_REMOVE;
}

} // namespace dqsigrok

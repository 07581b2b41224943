// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace dqsim {

// What the simulated board looks like, from its DQSIM_* environment variables.
struct SimConfig {
    int32_t aiChannels = 8;    // DQSIM_AI_CHANNELS, config item 7, returned as it is
    int32_t aiResolution = 16; // DQSIM_AI_RESOLUTION, config item 291
    std::vector<int32_t> aiRanges{0, 1, 2, 3, 4, 14, 16}; // DQSIM_AI_RANGES
    int32_t aoChannels = 2;                               // DQSIM_AO_CHANNELS, item 13
    int32_t aoResolution = 12;                            // DQSIM_AO_RESOLUTION, item 292
    std::vector<int32_t> aoRanges{1};                     // DQSIM_AO_RANGES
    int32_t aoRange = 1;                                  // DQSIM_AO_RANGE, item 114
    std::vector<int32_t> events{1, 4, 8, 16, 32};         // DQSIM_EVENTS
    std::vector<int32_t> triggers{0, 12};                 // DQSIM_TRIGGERS
    bool daqTrigger = true;                               // DQSIM_DAQ_TRIGGER
    // DQSIM_SIGNAL: the volts dqVIn reads in turn, the last one for ever; empty means the
    // demo electrode.
    std::vector<float> scriptedVolts;
    std::optional<int32_t> failAfter; // DQSIM_FAIL_AFTER
    // DQSIM_READ_DELAY_MS: how long each dqVIn takes, in turn, the last one for ever; empty
    // means at once. A slow or hanging board, for the program's catch-up.
    std::vector<int32_t> readDelaysMs;
    int32_t errHandlingStatus = 0; // DQSIM_ERRHANDLING_STATUS
    std::string tracePath;         // DQSIM_TRACE; empty means no trace

    bool operator==(const SimConfig&) const = default;
};

// Looks up one environment variable; null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// Reads every DQSIM_* variable. A malformed value gets one line on `diag` naming the
// variable, and its default is kept. An empty DQSIM_TRACE or DQSIM_FAIL_AFTER means none.
SimConfig readSimConfig(const EnvLookup& lookup, std::ostream& diag);

// The parsers behind it. Numbers always use a full stop, whatever the locale; spaces around
// a number are allowed, and so is a leading plus sign.
std::optional<int32_t> parseInt(std::string_view text);
std::optional<float> parseFloat(std::string_view text);
std::optional<std::vector<int32_t>> parseIntList(std::string_view text); // "" is the empty list
// "demo" gives an empty list; "const:V" one value; "seq:V1,V2,..." one or more.
std::optional<std::vector<float>> parseSignal(std::string_view text);

} // namespace dqsim

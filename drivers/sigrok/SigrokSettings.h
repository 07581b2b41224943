// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// Which instrument the sigrok driver records from: a device string as sigrok-cli --driver takes it
// ("demo", "fluke-dmm:conn=/dev/ttyUSB0"), the channel and optional device settings. Read
// from a small file in the user's configuration directory; the library's environment
// variables override it line by line.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace dqsigrok {

struct SigrokSettings {
    std::string device;  // "driver:key=value:..."; empty: no instrument configured
    std::string channel; // channel name; empty: the device's first analog channel
    std::string config;  // device settings, "key=value:key=value"
    std::string file;    // the settings file that was looked for
    std::string problem; // what was wrong in that file, told with any reason of the settings
};

struct KeyValue {
    std::string key;
    std::string value;
};

struct DeviceString {
    std::string driver;
    std::vector<KeyValue> options;
};

// getenv, or a table of a test's own.
using Environment = std::function<const char*(const char*)>;

// $XDG_CONFIG_HOME/lectura-potenciales/sigrok.conf, $XDG_CONFIG_HOME defaulting to ~/.config.
std::string SettingsPath(const Environment& env);

// "key = value" lines with the keys device, channel and config; blank lines and lines starting
// with # are skipped, unknown keys are told in `error` and otherwise ignored.
SigrokSettings ParseSettingsFile(std::istream& in, std::string& error);

// The file (when it exists), then DQSIGROK_DEVICE, DQSIGROK_CHANNEL and DQSIGROK_CONFIG over
// it; DQSIGROK_CONFIG_FILE names another file than the usual one.
SigrokSettings LoadSettings(const Environment& env, std::string& error);

// "key=value:key=value" (a key without "=" gets an empty value); nothing on an empty key.
std::optional<std::vector<KeyValue>> ParseOptions(const std::string& text);

// "driver:key=value:key=value"; nothing for an empty driver name or a malformed option.
std::optional<DeviceString> ParseDeviceString(const std::string& text);

// What a user reads when no instrument is configured: how to configure one.
std::string HowToConfigure(const SigrokSettings& settings);

} // namespace dqsigrok

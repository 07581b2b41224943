// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "SigrokSettings.h"

#include <fstream>
#include <sstream>

namespace dqsigrok {

namespace {

// Turns a settings file and environment variables into the strings that name an instrument, its
// channel and its options. LoadSettings picks the path, lets ParseSettingsFile fill a fresh
// settings object, then lays the environment's values over it, so the order of those steps decides
// which value wins. The device and config strings are stored trimmed but otherwise unchecked;
// ParseDeviceString and ParseOptions take them apart later and answer nothing when they are
// malformed.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    // getline yields no last empty part after a trailing separator, so it is added here: "a=1:"
    // gives "a=1" and "", which ParseOptions then rejects for its empty key.
    if (!text.empty() && text.back() == separator) {
        parts.emplace_back();
    }
    return parts;
}

} // namespace

std::string SettingsPath(const Environment& env) {
    std::string base;
    // A relative XDG_CONFIG_HOME counts as unset and HOME is tried instead.
    if (const char* xdg = env("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = env("HOME"); home != nullptr && home[0] != '\0') {
        base = std::string(home) + "/.config";
    } else {
        return {};
    }
    return base + "/lectura-potenciales/sigrok.conf";
}

SigrokSettings ParseSettingsFile(std::istream& in, std::string& error) {
    SigrokSettings settings;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string text = Trimmed(line);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        const auto equals = text.find('=');
        const std::string key = Trimmed(text.substr(0, equals));
        // Without the npos test, equals + 1 would wrap to 0 and the whole line would become its
        // own value. A bare "device" line thus sets an empty device.
        const std::string value =
            equals == std::string::npos ? std::string() : Trimmed(text.substr(equals + 1));
        if (key == "device") {
            settings.device = value;
        } else if (key == "channel") {
            settings.channel = value;
        } else if (key == "config") {
            // Only the first unknown key is reported, and only if `error` came in empty; the lines
            // after it are still read.
            settings.config = value;
        } else if (error.empty()) {
            error = "line " + std::to_string(number) + ": \"" + key +
                    "\" is not a setting (device, channel, config)";
        }
    }
    return settings;
}

SigrokSettings LoadSettings(const Environment& env, std::string& error) {
    const char* named = env("DQSIGROK_CONFIG_FILE");
    const std::string path = named != nullptr && named[0] != '\0' ? named : SettingsPath(env);
    SigrokSettings settings;
    if (!path.empty()) {
        // A file that cannot be opened is no error: the settings stay empty for the variables to
        // fill.
        if (std::ifstream file(path); file) {
            std::string fileError;
            settings = ParseSettingsFile(file, fileError);
            if (!fileError.empty()) {
                error = path + ": " + fileError;
            }
        }
    }
    // Set after parsing, which replaces the whole object, and set even when no file was opened, so
    // that HowToConfigure can name the path.
    settings.file = path;
    // Only an unset variable leaves the file's value alone; one set to an empty string clears it.
    if (const char* device = env("DQSIGROK_DEVICE"); device != nullptr) {
        settings.device = Trimmed(device);
    }
    if (const char* channel = env("DQSIGROK_CHANNEL"); channel != nullptr) {
        settings.channel = Trimmed(channel);
    }
    if (const char* config = env("DQSIGROK_CONFIG"); config != nullptr) {
        settings.config = Trimmed(config);
    }
    return settings;
}

std::optional<std::vector<KeyValue>> ParseOptions(const std::string& text) {
    std::vector<KeyValue> options;
    if (Trimmed(text).empty()) {
        return options;
    }
    for (const auto& part : Split(text, ':')) {
        // The first "=" splits, so "a=b=c" gives key "a" and value "b=c".
        const auto equals = part.find('=');
        KeyValue option{Trimmed(part.substr(0, equals)), equals == std::string::npos
                                                             ? std::string()
                                                             : Trimmed(part.substr(equals + 1))};
        if (option.key.empty()) {
            return std::nullopt;
        }
        options.push_back(std::move(option));
    }
    return options;
}

std::optional<DeviceString> ParseDeviceString(const std::string& text) {
    const std::string device = Trimmed(text);
    const auto colon = device.find(':');
    DeviceString parsed;
    parsed.driver = Trimmed(device.substr(0, colon));
    if (parsed.driver.empty()) {
        return std::nullopt;
    }
    if (colon != std::string::npos) {
        auto options = ParseOptions(device.substr(colon + 1));
        // Blank options are an empty list to ParseOptions, but a colon promises at least one here:
        // "demo" parses, "demo:" does not.
        if (!options || options->empty()) {
            return std::nullopt;
        }
        parsed.options = std::move(*options);
    }
    return parsed;
}

std::string HowToConfigure(const SigrokSettings& settings) {
    std::string where = settings.file.empty() ? std::string("the settings file")
                                              : "\"device = ...\" in " + settings.file;
    return "no sigrok instrument is configured: set DQSIGROK_DEVICE (for example demo, or "
           "fluke-dmm:conn=/dev/ttyUSB0) or " +
           where;
}

} // namespace dqsigrok

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "SimConfig.h"

#include <charconv>
#include <cmath>

namespace dqsim {

namespace {

// The result is a view into the caller's text, so it must not outlive that text. Blank text gives
// an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// std::from_chars over the whole (trimmed) text: locale-independent, no partial matches.
template <typename T> std::optional<T> parseNumber(std::string_view text) {
    text = trimmed(text);
    // std::from_chars does not accept a plus sign, so it is dropped here. "+-5" keeps its plus and
    // is then refused; without the second test it would read as -5.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses empty text, a number too large for T such as 3000000000 for int32_t, and leftovers
    // as in "12x" or "1 2".
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Blank text as a whole is an empty list, but a blank item is malformed: "1,,2" and "1,2," are
// both refused. One bad item discards the whole list.
template <typename T>
std::optional<std::vector<T>> parseList(std::string_view text,
                                        std::optional<T> (*parseOne)(std::string_view)) {
    std::vector<T> values;
    if (trimmed(text).empty())
        return values;
    for (;;) {
        const auto comma = text.find(',');
        // Without a comma, find gives npos and substr takes the rest, which is the last item.
        const auto value = parseOne(text.substr(0, comma));
        if (!value)
            return std::nullopt;
        values.push_back(*value);
        if (comma == std::string_view::npos)
            return values;
        text.remove_prefix(comma + 1);
    }
}

} // namespace

std::optional<int32_t> parseInt(std::string_view text) {
    return parseNumber<int32_t>(text);
}

std::optional<float> parseFloat(std::string_view text) {
    const auto value = parseNumber<float>(text);
    // std::from_chars also reads "inf" and "nan" as floats; neither is a usable voltage.
    if (value && !std::isfinite(*value))
        return std::nullopt;
    return value;
}

std::optional<std::vector<int32_t>> parseIntList(std::string_view text) {
    return parseList<int32_t>(text, parseInt);
}

std::optional<std::vector<float>> parseSignal(std::string_view text) {
    text = trimmed(text);
    // The empty list stands for the demo, which is why "seq:" without values must be refused below
    // instead of returning its empty list.
    if (text == "demo")
        return std::vector<float>{};
    if (text.starts_with("const:")) {
        if (auto volts = parseFloat(text.substr(6)))
            return std::vector<float>{*volts};
        return std::nullopt;
    }
    if (text.starts_with("seq:")) {
        auto volts = parseList<float>(text.substr(4), parseFloat);
        if (volts && !volts->empty())
            return volts;
    }
    return std::nullopt;
}

SimConfig readSimConfig(const EnvLookup& lookup, std::ostream& diag) {
    SimConfig config;
    // Applies one variable to its field, or keeps the default and says why.
    const auto read = [&](const char* name, auto& field, auto parse) {
        // Unset and empty differ: an unset variable keeps the default silently, while an empty one
        // goes to the parser. For DQSIM_AI_RANGES that means a board accepting no range at all.
        const char* value = lookup(name);
        if (value == nullptr)
            return;
        if (auto parsed = parse(std::string_view(value)))
            field = *parsed;
        else
            diag << std::string("dqw32: ") + name + ": malformed value \"" + value +
                        "\", using the default\n";
    };
    const auto flag = [](std::string_view text) -> std::optional<bool> {
        const auto value = parseInt(text);
        // An empty optional equals neither 0 nor 1, so malformed text falls through to nullopt
        // just as "2" does.
        if (value == 0 || value == 1)
            return *value == 1;
        return std::nullopt;
    };
    // The outer optional says whether the text was well formed, the inner one whether there is a
    // limit: "" is valid with no limit, "3" is a limit of 3, "-1" is malformed.
    const auto optionalCount = [](std::string_view text) -> std::optional<std::optional<int32_t>> {
        if (trimmed(text).empty())
            return std::optional<int32_t>{};
        // Built in place: converting the inner optional trips a false maybe-uninitialized
        // warning in GCC 12 at -O3.
        if (auto value = parseInt(text); value && *value >= 0)
            return std::optional<std::optional<int32_t>>(std::in_place, *value);
        return std::nullopt;
    };
    const auto path = [](std::string_view text) { return std::optional<std::string>(text); };

    // Channel counts and resolutions take any int32_t, negative ones included, so a test can
    // describe an odd board.
    read("DQSIM_AI_CHANNELS", config.aiChannels, parseInt);
    read("DQSIM_AI_RESOLUTION", config.aiResolution, parseInt);
    read("DQSIM_AI_RANGES", config.aiRanges, parseIntList);
    read("DQSIM_AO_CHANNELS", config.aoChannels, parseInt);
    read("DQSIM_AO_RESOLUTION", config.aoResolution, parseInt);
    read("DQSIM_AO_RANGES", config.aoRanges, parseIntList);
    read("DQSIM_AO_RANGE", config.aoRange, parseInt);
    read("DQSIM_EVENTS", config.events, parseIntList);
    read("DQSIM_TRIGGERS", config.triggers, parseIntList);
    read("DQSIM_DAQ_TRIGGER", config.daqTrigger, flag);
    read("DQSIM_SIGNAL", config.scriptedVolts, parseSignal);
    read("DQSIM_FAIL_AFTER", config.failAfter, optionalCount);
    read("DQSIM_READ_DELAY_MS", config.readDelaysMs,
         [](std::string_view text) -> std::optional<std::vector<int32_t>> {
             auto delays = parseIntList(text);
             if (!delays)
                 return std::nullopt;
             // Zero is a valid delay; a single negative one refuses the whole list.
             for (int32_t ms : *delays)
                 if (ms < 0)
                     return std::nullopt;
             return delays;
         });
    read("DQSIM_ERRHANDLING_STATUS", config.errHandlingStatus, parseInt);
    read("DQSIM_TRACE", config.tracePath, path);
    return config;
}

} // namespace dqsim

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <comedilib.h>

#include <cstdint>
#include <optional>
#include <string>

namespace dqcomedi {

// What a range code names, in Comedi's terms: the limits of the range and its unit
// (UNIT_volt, UNIT_mA or UNIT_none), and the factor from that unit to the code's own (the
// ampere range is a milliampere range to Comedi, its readings are given in amperes).
struct RangeLimits {
    double min = 0;
    double max = 0;
    unsigned unit = UNIT_volt;
    double toCodeUnit = 1;
};

// The limits a range code stands for; nothing for a code that names no range.
std::optional<RangeLimits> LimitsOfCode(int32_t code);

// True when a Comedi range is the one the code names: same unit, same limits. Ranges relative
// to an external reference never match, their limits are not absolute.
bool RangeMatchesCode(const comedi_range& range, int32_t code);

// True when a Comedi range of the code's unit reaches at least from the code's low limit to
// its high one, as comedi_find_range picks a range for a request.
bool RangeCoversCode(const comedi_range& range, const RangeLimits& limits);
// True when a Comedi range of the code's unit starts at 0 and reaches the code's high limit:
// a unipolar range holding the positive half of a bipolar code.
bool RangeCoversPositiveHalf(const comedi_range& range, const RangeLimits& limits);
// True when the Comedi range is in the code's unit and absolute (no external reference).
bool RangeHasUnitOf(const comedi_range& range, const RangeLimits& limits);

// The code naming a Comedi range, the first in code order; nothing when no code names it.
std::optional<int32_t> CodeOfRange(const comedi_range& range);

// "-5 .. 5 V": limits and unit, for messages.
std::string DescribeLimits(double min, double max, unsigned unit);

} // namespace dqcomedi

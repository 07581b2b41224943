// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "RangeCodes.h"

#include <array>
#include <cmath>
#include <sstream>

namespace dqcomedi {

namespace {

struct CodedRange {
    int32_t code;
    RangeLimits limits;
};

constexpr RangeLimits Bipolar(double half) {
    return {-half, half, UNIT_volt};
}
constexpr RangeLimits Unipolar(double top) {
    return {0, top, UNIT_volt};
}
constexpr RangeLimits Milliamps(double low, double high) {
    return {low, high, UNIT_mA, 1};
}
// Takes amperes but stores milliamperes: 0.025 becomes -25 .. 25 mA with factor 0.001, so a 25 mA
// reading times 0.001 is 0.025 A.
constexpr RangeLimits Amperes(double half) {
    return {-half * 1000, half * 1000, UNIT_mA, 0.001};
}

// Bipolar codes are symmetric about 0 and unipolar ones start at 0; both span what the range
// table of the program says. The ampere range is given in milliamperes, Comedi's only current
// unit, and read in amperes; the volts-per-volt range is dimensionless.
constexpr std::array<CodedRange, 46> CodedRanges{{
    {0, Bipolar(5)},
    {1, Bipolar(10)},
    {2, Bipolar(2.5)},
    {3, Bipolar(1.25)},
    {4, Bipolar(1)},
    {5, Bipolar(0.625)},
    {6, Bipolar(0.5)},
    {7, Bipolar(0.1)},
    {8, Bipolar(0.05)},
    {9, Bipolar(0.01)},
    {10, Bipolar(0.005)},
    {11, Bipolar(1.67)},
    {12, Bipolar(0.25)},
    {13, Bipolar(0.2)},
    {14, Bipolar(2)},
    {15, Bipolar(20)},
    {16, Bipolar(4)},
    {17, Bipolar(0.3125)},
    {18, Bipolar(0.15625)},
    {19, Bipolar(0.078125)},
    {20, Bipolar(60)},
    {21, Bipolar(15)},
    {22, Bipolar(0.125)},
    {23, Bipolar(30)},
    {100, Unipolar(10)},
    {101, Unipolar(5)},
    {102, Unipolar(2.5)},
    {103, Unipolar(2)},
    {104, Unipolar(1.25)},
    {105, Unipolar(1)},
    {106, Unipolar(0.1)},
    {107, Unipolar(0.01)},
    {108, Unipolar(0.02)},
    {109, Unipolar(1.67)},
    {110, Unipolar(0.5)},
    {111, Unipolar(0.25)},
    {112, Unipolar(0.2)},
    {113, Unipolar(0.05)},
    {114, Unipolar(4.096)},
    {200, Milliamps(4, 20)},
    {201, Milliamps(2, 10)},
    {202, Milliamps(1, 5)},
    {203, Milliamps(0.5, 2.5)},
    {204, Milliamps(0, 20)},
    {205, Amperes(0.025)},
    {400, {-0.025, 0.025, UNIT_none}},
}};

// The kernel hands range limits to Comedi in whole millionths of the unit, so two limits
// closer than half a millionth are the same limit.
constexpr double LimitTolerance = 0.5e-6;

bool SameLimit(double a, double b) {
    return std::fabs(a - b) < LimitTolerance;
}

// The low byte holds the unit itself and flags lie above it. RF_EXTERNAL needs its own test
// because the mask drops it.
bool SameUnit(const comedi_range& range, const RangeLimits& limits) {
    return (range.unit & RF_EXTERNAL) == 0 && (range.unit & 0xff) == limits.unit;
}

bool Matches(const comedi_range& range, const RangeLimits& limits) {
    return SameUnit(range, limits) && SameLimit(range.min, limits.min) &&
           SameLimit(range.max, limits.max);
}

} // namespace

// Codes have gaps, so 24, between the bipolar and unipolar blocks, yields nullopt; test the result
// before using it.
std::optional<RangeLimits> LimitsOfCode(int32_t code) {
    for (const auto& coded : CodedRanges) {
        if (coded.code == code) {
            return coded.limits;
        }
    }
    return std::nullopt;
}

// An unknown code matches no range, as the empty optional ends the test before it is dereferenced.
bool RangeMatchesCode(const comedi_range& range, int32_t code) {
    const auto limits = LimitsOfCode(code);
    return limits && Matches(range, *limits);
}

// The tolerance widens both ends, so rounding cannot rule out an exact fit. For code 5 (-0.625 ..
// 0.625 V), -1 .. 1 V covers it, while 0 .. 10 V fails on the low end.
bool RangeCoversCode(const comedi_range& range, const RangeLimits& limits) {
    return SameUnit(range, limits) && range.min <= limits.min + LimitTolerance &&
           range.max >= limits.max - LimitTolerance;
}

// Ignores limits.min: for code 1 (-10 .. 10 V), a 0 .. 10 V range passes although RangeCoversCode
// turns it down.
bool RangeCoversPositiveHalf(const comedi_range& range, const RangeLimits& limits) {
    return SameUnit(range, limits) && std::abs(range.min) <= LimitTolerance &&
           range.max >= limits.max - LimitTolerance;
}

bool RangeHasUnitOf(const comedi_range& range, const RangeLimits& limits) {
    return SameUnit(range, limits);
}

// Table order decides between rows that would both match, so keep the rows in ascending code
// order.
std::optional<int32_t> CodeOfRange(const comedi_range& range) {
    for (const auto& coded : CodedRanges) {
        if (Matches(range, coded.limits)) {
            return coded.code;
        }
    }
    return std::nullopt;
}

std::string DescribeLimits(double min, double max, unsigned unit) {
    std::ostringstream text;
    text << min << " .. " << max;
    // The mask keeps flag bits from sending a volt or milliampere range to the default case; the
    // external flag is reported separately below.
    switch (unit & 0xff) {
    case UNIT_volt:
        text << " V";
        break;
    case UNIT_mA:
        text << " mA";
        break;
    default:
        text << " (no unit)";
        break;
    }
    if ((unit & RF_EXTERNAL) != 0) {
        text << " of the external reference";
    }
    return text.str();
}

} // namespace dqcomedi

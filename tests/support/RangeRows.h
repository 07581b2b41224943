// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <array>
#include <cstdint>

namespace rangerows {

// The unit a range's span is given in.
enum class RangeUnit { Volts, Milliamperes, Amperes, VoltsPerVolt };

// One row of the range table: the code a driver call takes, the name the program shows and the
// width of the range (high limit minus low limit) in the range's own unit, as a single.
struct RangeRow {
    int32_t code;
    const char* name;
    float span;
    RangeUnit unit;
};

// Every row of the range table, in code order. The tests of the program's range names and of the
// drivers' code-to-range mapping both check against this one list.
inline constexpr std::array<RangeRow, 47> AllRanges{{
    {-1, "NOTUSED", 0.0f, RangeUnit::Volts},
    {0, "BIP5VOLTS", 10.0f, RangeUnit::Volts},
    {1, "BIP10VOLTS", 20.0f, RangeUnit::Volts},
    {2, "BIP2PT5VOLTS", 5.0f, RangeUnit::Volts},
    {3, "BIP1PT25VOLTS", 2.5f, RangeUnit::Volts},
    {4, "BIP1VOLTS", 2.0f, RangeUnit::Volts},
    {5, "BIPPT625VOLTS", 1.25f, RangeUnit::Volts},
    {6, "BIPPT5VOLTS", 1.0f, RangeUnit::Volts},
    {7, "BIPPT1VOLTS", 0.2f, RangeUnit::Volts},
    {8, "BIPPT05VOLTS", 0.1f, RangeUnit::Volts},
    {9, "BIPPT01VOLTS", 0.02f, RangeUnit::Volts},
    {10, "BIPPT005VOLTS", 0.01f, RangeUnit::Volts},
    {11, "BIP1PT67VOLTS", 3.34f, RangeUnit::Volts},
    {12, "BIPPT25VOLTS", 0.5f, RangeUnit::Volts},
    {13, "BIPPT2VOLTS", 0.4f, RangeUnit::Volts},
    {14, "BIP2VOLTS", 4.0f, RangeUnit::Volts},
    {15, "BIP20VOLTS", 40.0f, RangeUnit::Volts},
    {16, "BIP4VOLTS", 8.0f, RangeUnit::Volts},
    {17, "BIPPT312VOLTS", 0.625f, RangeUnit::Volts},
    {18, "BIPPT156VOLTS", 0.3125f, RangeUnit::Volts},
    {19, "BIPPT078VOLTS", 0.15625f, RangeUnit::Volts},
    {20, "BIP60VOLTS", 120.0f, RangeUnit::Volts},
    {21, "BIP15VOLTS", 30.0f, RangeUnit::Volts},
    {22, "BIPPT125VOLTS", 0.25f, RangeUnit::Volts},
    {23, "BIP30VOLTS", 60.0f, RangeUnit::Volts},
    {100, "UNI10VOLTS", 10.0f, RangeUnit::Volts},
    {101, "UNI5VOLTS", 5.0f, RangeUnit::Volts},
    {102, "UNI2PT5VOLTS", 2.5f, RangeUnit::Volts},
    {103, "UNI2VOLTS", 2.0f, RangeUnit::Volts},
    {104, "UNI1PT25VOLTS", 1.25f, RangeUnit::Volts},
    {105, "UNI1VOLTS", 1.0f, RangeUnit::Volts},
    {106, "UNIPT1VOLTS", 0.1f, RangeUnit::Volts},
    {107, "UNIPT01VOLTS", 0.01f, RangeUnit::Volts},
    {108, "UNIPT02VOLTS", 0.02f, RangeUnit::Volts},
    {109, "UNI1PT67VOLTS", 1.67f, RangeUnit::Volts},
    {110, "UNIPT5VOLTS", 0.5f, RangeUnit::Volts},
    {111, "UNIPT25VOLTS", 0.25f, RangeUnit::Volts},
    {112, "UNIPT2VOLTS", 0.2f, RangeUnit::Volts},
    {113, "UNIPT05VOLTS", 0.05f, RangeUnit::Volts},
    {114, "UNI4VOLTS", 4.096f, RangeUnit::Volts},
    {200, "MA4TO20", 16.0f, RangeUnit::Milliamperes},
    {201, "MA2to10", 8.0f, RangeUnit::Milliamperes},
    {202, "MA1TO5", 4.0f, RangeUnit::Milliamperes},
    {203, "MAPT5TO2PT5", 2.0f, RangeUnit::Milliamperes},
    {204, "MA0TO20", 20.0f, RangeUnit::Milliamperes},
    {205, "BIPPT025AMPS", 0.05f, RangeUnit::Amperes},
    {400, "BIPPT025VOLTSPERVOLT", 0.05f, RangeUnit::VoltsPerVolt},
}};

} // namespace rangerows

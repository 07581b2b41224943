// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "board/DriverApi.h"

#include <QString>

#include <cstdint>

// Finds out, once at start-up, what analog channels and ranges the board has, with the
// driver silenced while it probes; and names range codes and their spans. One instance
// lives for the whole process, beside the driver it probes.
class AnalogIO {
public:
    // TypeMask bits of DiscoverAnalogChannels.
    static constexpr int32_t KindMask = 0x0003;
    static constexpr int32_t KindAnalogInput = 1;
    static constexpr int32_t KindAnalogOutput = 2;
    static constexpr int32_t EventMask = 0x0F00;
    static constexpr int32_t EventGate = 0x0800;
    static constexpr int32_t EventInput8 = 0x0100;
    static constexpr int32_t EventInput16Output32 = 0x0200;
    static constexpr int32_t EventInput4 = 0x0400;
    static constexpr int32_t TriggerCheck = 0x0011;
    static constexpr int32_t DaqTriggerCheck = 0x0009;

    explicit AnalogIO(DriverApi& driver) : driver_(driver) {}

    void SetDriverErrorDefaults(int32_t reporting, int32_t handling);

    // Returns the channel count (unclamped: a board may report 0 or a negative count).
    int32_t DiscoverAnalogChannels(int32_t board, int32_t TypeMask, int32_t& Resolution,
                                   int32_t& FoundRange, int32_t& FirstChannel,
                                   int32_t& FoundTrigger);
    bool ProbeInputRanges(int32_t& FoundRange);
    bool ProbeOutputRanges(int32_t& FoundRange);

    // A code that has no row leaves Name and Span untouched.
    static void DescribeRange(int32_t code, QString& Name, float& Span);
    // 0 for a code that has no row.
    static float RangeSpan(int32_t code);

    // Module state, read by the probes and kept for the life of the process.
    int32_t ModuleBoard = 0;
    int32_t ModuleResolution = 0;
    int32_t SavedReporting = 0;
    int32_t SavedHandling = 0;

private:
    DriverApi& driver_;
};

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/AnalogIO.h"

#include <algorithm>
#include <array>

namespace {

// dqGetConfig: the information type and the items discovery asks for.
constexpr int32_t BoardInfo = 2;
constexpr int32_t ItemInputChannels = 7;
constexpr int32_t ItemOutputChannels = 13;
constexpr int32_t ItemInputResolution = 291;
constexpr int32_t ItemOutputResolution = 292;
constexpr int32_t ItemOutputRange = 114;

// dqDisableEvent types.
constexpr int32_t EventType1 = 1;
constexpr int32_t EventType4 = 4;
constexpr int32_t EventType8 = 8;
constexpr int32_t EventType16 = 16;
constexpr int32_t EventType32 = 32;

// A converter wider than this is read through dqAIn32.
constexpr int32_t WidestPlainInput = 16;
// Accepted by a board that takes any output range; it then names its own in item 114.
constexpr int32_t AnyOutputRange = -5;

// A run of consecutive range codes with both ends included: 0 to 23 is 24 codes.
struct CodeBlock {
    int32_t first;
    int32_t last;
};
constexpr CodeBlock BipolarCodes{0, 23};
constexpr CodeBlock UnipolarCodes{100, 114};
constexpr CodeBlock CurrentCodes{200, 205};

// The span is the whole width of the range, not its upper limit: BIP5VOLTS has 10, and MA4TO20 has
// 16.
struct RangeRow {
    int32_t code;
    const char* name;
    float span;
};

// Spans in the range's own unit: volts, milliamperes for the MA rows, amperes for
// BIPPT025AMPS, volts per volt for BIPPT025VOLTSPERVOLT.
// BIPPT073125VOLTS (span 0.14625) is not listed: the driver gives it no code of its own, and
// the only one it could sit under, 0, belongs to BIP5VOLTS, so no lookup could ever reach it.
constexpr std::array<RangeRow, 47> RangeTable{{
    {-1, "NOTUSED", 0.0f},
    {0, "BIP5VOLTS", 10.0f},
    {1, "BIP10VOLTS", 20.0f},
    {2, "BIP2PT5VOLTS", 5.0f},
    {3, "BIP1PT25VOLTS", 2.5f},
    {4, "BIP1VOLTS", 2.0f},
    {5, "BIPPT625VOLTS", 1.25f},
    {6, "BIPPT5VOLTS", 1.0f},
    {7, "BIPPT1VOLTS", 0.2f},
    {8, "BIPPT05VOLTS", 0.1f},
    {9, "BIPPT01VOLTS", 0.02f},
    {10, "BIPPT005VOLTS", 0.01f},
    {11, "BIP1PT67VOLTS", 3.34f},
    {12, "BIPPT25VOLTS", 0.5f},
    {13, "BIPPT2VOLTS", 0.4f},
    {14, "BIP2VOLTS", 4.0f},
    {15, "BIP20VOLTS", 40.0f},
    {16, "BIP4VOLTS", 8.0f},
    {17, "BIPPT312VOLTS", 0.625f},
    {18, "BIPPT156VOLTS", 0.3125f},
    {19, "BIPPT078VOLTS", 0.15625f},
    {20, "BIP60VOLTS", 120.0f},
    {21, "BIP15VOLTS", 30.0f},
    {22, "BIPPT125VOLTS", 0.25f},
    {23, "BIP30VOLTS", 60.0f},
    {100, "UNI10VOLTS", 10.0f},
    {101, "UNI5VOLTS", 5.0f},
    {102, "UNI2PT5VOLTS", 2.5f},
    {103, "UNI2VOLTS", 2.0f},
    {104, "UNI1PT25VOLTS", 1.25f},
    {105, "UNI1VOLTS", 1.0f},
    {106, "UNIPT1VOLTS", 0.1f},
    {107, "UNIPT01VOLTS", 0.01f},
    {108, "UNIPT02VOLTS", 0.02f},
    {109, "UNI1PT67VOLTS", 1.67f},
    {110, "UNIPT5VOLTS", 0.5f},
    {111, "UNIPT25VOLTS", 0.25f},
    {112, "UNIPT2VOLTS", 0.2f},
    {113, "UNIPT05VOLTS", 0.05f},
    {114, "UNI4VOLTS", 4.096f},
    {200, "MA4TO20", 16.0f},
    {201, "MA2to10", 8.0f},
    {202, "MA1TO5", 4.0f},
    {203, "MAPT5TO2PT5", 2.0f},
    {204, "MA0TO20", 20.0f},
    {205, "BIPPT025AMPS", 0.05f},
    {400, "BIPPT025VOLTSPERVOLT", 0.05f},
}};

} // namespace

// Only stores the pair; the driver receives it when DiscoverAnalogChannels ends and puts error
// handling back.
void AnalogIO::SetDriverErrorDefaults(int32_t reporting, int32_t handling) {
    SavedReporting = reporting;
    SavedHandling = handling;
}

// Asks for the channel count first, then lets every further check the mask requests set it back to
// 0, so a nonzero result means all of them passed. FirstChannel is always set to 0, but FoundRange
// and FoundTrigger are written only when something is found and otherwise keep the caller's
// values. A kind that is neither input nor output returns 0.
int32_t AnalogIO::DiscoverAnalogChannels(int32_t board, int32_t TypeMask, int32_t& Resolution,
                                         int32_t& FoundRange, int32_t& FirstChannel,
                                         int32_t& FoundTrigger) {
    // Refusals are how the board tells what it lacks; keep the driver from reporting them.
    driver_.dqErrHandling(0, 0);

    // The range probes take no board argument and read this member, so it must be set before
    // either runs.
    ModuleBoard = board;
    FirstChannel = 0;
    int32_t count = 0;
    bool inputEvents = false;
    bool outputEvents = false;
    const bool eventsAsked = (TypeMask & EventMask) != 0;

    switch (TypeMask & KindMask) {
    case KindAnalogInput:
        driver_.dqGetConfig(BoardInfo, board, 0, ItemInputChannels, count);
        if (count > 0) {
            // This must come before ProbeInputRanges, which uses ModuleResolution to choose
            // between dqAIn and dqAIn32. When the query fails, the caller's Resolution is left
            // alone.
            const int32_t status =
                driver_.dqGetConfig(BoardInfo, board, 0, ItemInputResolution, ModuleResolution);
            if (status == 0)
                Resolution = ModuleResolution;
            inputEvents = eventsAsked;
            int32_t range = 0;
            if (ProbeInputRanges(range))
                FoundRange = range;
        }
        break;
    case KindAnalogOutput:
        driver_.dqGetConfig(BoardInfo, board, 0, ItemOutputChannels, count);
        if (count > 0) {
            // Unlike the input case, Resolution is assigned whatever the status, so a query that
            // fails without writing bits gives 0.
            int32_t bits = 0;
            driver_.dqGetConfig(BoardInfo, board, 0, ItemOutputResolution, bits);
            Resolution = bits;
            outputEvents = eventsAsked;
            int32_t range = 0;
            if (ProbeOutputRanges(range))
                FoundRange = range;
        }
        break;
    default:
        break;
    }

    // Event type 1 gates every other event check: without it the board is taken to have none.
    if ((inputEvents || outputEvents) && count > 0) {
        // Starts false, so a mask that asks for events but lacks EventGate also ends with count 0.
        // After that each check runs only while the earlier ones succeeded, and the first refusal
        // decides the result.
        bool ok = false;
        if (TypeMask & EventGate)
            ok = driver_.dqDisableEvent(board, EventType1) == 0;
        if (inputEvents && ok) {
            if (TypeMask & EventInput8)
                ok = driver_.dqDisableEvent(board, EventType8) == 0;
            if (ok && (TypeMask & EventInput16Output32))
                ok = driver_.dqDisableEvent(board, EventType16) == 0;
            if (ok && (TypeMask & EventInput4))
                ok = driver_.dqDisableEvent(board, EventType4) == 0;
        }
        // One mask bit serves both kinds: it tests event type 16 for inputs and type 32 for
        // outputs.
        if (outputEvents && ok && (TypeMask & EventInput16Output32))
            ok = driver_.dqDisableEvent(board, EventType32) == 0;
        if (!ok)
            count = 0;
    }

    // The comparison needs every bit of TriggerCheck to be set, not just one of them.
    if ((TypeMask & TriggerCheck) == TriggerCheck && count > 0) {
        if (driver_.dqSetTrigger(board, 0, 0, 0) == 0)
            FoundTrigger = 0;
        else
            count = 0;
    }

    // Runs after the range probe because it passes FoundRange on; if no range was accepted, that
    // is still the caller's value. Trigger 0 is tried first, 12 is the fallback, and only when
    // both are refused does the count drop to 0.
    if ((TypeMask & DaqTriggerCheck) == DaqTriggerCheck && count > 0) {
        if (driver_.dqDaqSetTrigger(board, 0, 2, 0, 0, FoundRange, 0.0f, 0.1f, 0) == 0)
            FoundTrigger = 0;
        else if (driver_.dqSetTrigger(board, 12, 0, 0) == 0)
            FoundTrigger = 12;
        else
            count = 0;
    }

    // Every path has to reach this line: an early return above would leave the driver with the
    // quiet error handling set at the start.
    driver_.dqErrHandling(SavedReporting, SavedHandling);
    return count;
}

// Takes a reading from channel 0 with each code, discards the value and looks only at the status.
// FoundRange gets the first code accepted, in the order bipolar, unipolar, current: a board that
// accepts 1, 4 and 100 yields 1.
bool AnalogIO::ProbeInputRanges(int32_t& FoundRange) {
    FoundRange = -1;
    bool found = false;
    // FoundRange doubles as the marker: -1 means nothing accepted yet, so later successes do not
    // replace the first.
    const auto note = [&](int32_t status, int32_t code) {
        if (status != 0)
            return;
        if (FoundRange == -1)
            FoundRange = code;
        found = true;
    };

    // Every code is tried, even after one is accepted.
    int32_t value = 0;
    for (int32_t code = BipolarCodes.first; code <= BipolarCodes.last; ++code) {
        // Exactly 16 bits still goes through dqAIn; 17 or more uses dqAIn32.
        const int32_t status = ModuleResolution > WidestPlainInput
                                   ? driver_.dqAIn32(ModuleBoard, 0, code, value, 0)
                                   : driver_.dqAIn(ModuleBoard, 0, code, value);
        note(status, code);
    }
    for (const CodeBlock block : {UnipolarCodes, CurrentCodes}) {
        for (int32_t code = block.first; code <= block.last; ++code)
            note(driver_.dqAIn(ModuleBoard, 0, code, value), code);
    }
    return found;
}

// Tries ranges by writing the value 0 to output channel 0, so each attempt is a real output call.
// Unlike the input probe, it stops at the first code accepted.
bool AnalogIO::ProbeOutputRanges(int32_t& FoundRange) {
    FoundRange = -1;
    bool found = false;
    // Leaves FoundRange untouched when the whole block is refused, which lets the later searches
    // test it for -1.
    const auto firstAccepted = [&](CodeBlock block) {
        for (int32_t code = block.first; code <= block.last; ++code) {
            if (driver_.dqAOut(ModuleBoard, 0, code, 0) == 0) {
                FoundRange = code;
                return true;
            }
        }
        return false;
    };

    // Acceptance here skips the bipolar search, even if the query for the board's own range then
    // fails.
    if (driver_.dqAOut(ModuleBoard, 0, AnyOutputRange, 0) == 0) {
        // The board's own output range is taken as it is, whatever code it reports.
        int32_t range = 0;
        if (driver_.dqGetConfig(BoardInfo, ModuleBoard, 0, ItemOutputRange, range) == 0) {
            FoundRange = range;
            found = true;
        }
    } else if (firstAccepted(BipolarCodes)) {
        found = true;
    }

    // Tests FoundRange rather than found, so this search also runs when the board took any range
    // but its own code could not be read.
    if (FoundRange == -1 && firstAccepted(UnipolarCodes))
        found = true;
    if (FoundRange == -1 && firstAccepted(CurrentCodes))
        return true;
    return found;
}

// An unlisted code, such as 24, changes neither output, so callers must initialise both. Codes
// have gaps (23 is followed by 100), hence a search rather than indexing.
void AnalogIO::DescribeRange(int32_t code, QString& Name, float& Span) {
    const auto row = std::ranges::find(RangeTable, code, &RangeRow::code);
    if (row == RangeTable.end())
        return;
    Name = QString::fromLatin1(row->name);
    Span = row->span;
}

// Relies on DescribeRange leaving span alone for an unlisted code, which then gives 0, as -1 does
// from its own row. Code 1 gives 20.
float AnalogIO::RangeSpan(int32_t code) {
    QString name;
    float span = 0.0f;
    DescribeRange(code, name, span);
    return span;
}

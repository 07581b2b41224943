// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/AnalogIO.h"
#include "support/FakeDriver.h"
#include "support/RangeRows.h"

#include <QMap>
#include <QStringList>
#include <QTest>

#include <set>

using Codes = QList<int32_t>;
using Items = QMap<int32_t, int32_t>;

namespace {

// What the caller's variables hold before discovery, so "left untouched" shows.
constexpr int32_t CallerResolution = 77;
// Lies in none of the probed blocks (0 to 23, 100 to 114, 200 to 205) and differs from the -1 of a
// failed probe, so it can't be mistaken for an answer.
constexpr int32_t CallerRange = 55;
// Not 0, because discovery is expected to write 0 here even when it finds nothing.
constexpr int32_t CallerFirstChannel = 9;
// Neither 0 nor 12, the two values that an accepted trigger check leaves in this variable.
constexpr int32_t CallerTrigger = 33;

// A working pair other than (3, 0) and not symmetric, so a swapped restore shows.
constexpr int32_t WorkingReporting = 3;
constexpr int32_t WorkingHandling = 1;

// Both ends are included: codes(100, 114) gives 15 codes. A `last` below `first` gives an empty
// list.
Codes codes(int32_t first, int32_t last) {
    Codes out;
    for (int32_t c = first; c <= last; ++c)
        out << c;
    return out;
}

// The 45 codes in the order the input probe must ask them: bipolar, unipolar, then current. Tests
// compare whole lists against it, so the order of the blocks matters as much as their contents.
const Codes InputOrder = codes(0, 23) + codes(100, 114) + codes(200, 205);

// The fake driver keeps its accepted codes as a set, so the order a row lists them in can't
// influence which one is found first.
std::set<int32_t> toSet(const Codes& list) {
    return {list.begin(), list.end()};
}

// Holds the caller's variables and the returned count of one discovery. The variables start at the
// values above, so a test can tell a written answer from one that was never given.
struct Discovery {
    int32_t count;
    int32_t resolution = CallerResolution;
    int32_t range = CallerRange;
    int32_t firstChannel = CallerFirstChannel;
    int32_t trigger = CallerTrigger;
};

// Runs one whole discovery on board 0. The working error pair is set beforehand, so that the
// restoring call at the end has known values to show. The AnalogIO object is gone on return; what
// it asked stays in `fake.calls` for the test to read.
Discovery discover(FakeDriver& fake, int32_t typeMask) {
    AnalogIO io(fake);
    io.SetDriverErrorDefaults(WorkingReporting, WorkingHandling);
    Discovery d{0};
    d.count =
        io.DiscoverAnalogChannels(0, typeMask, d.resolution, d.range, d.firstChannel, d.trigger);
    return d;
}

// The option checks in the order they were made, e.g. "event 1", "trigger 12", "daq".
QStringList optionChecks(const FakeDriver& fake) {
    QStringList out;
    // Configuration questions, range probes and error handling calls are passed over, so the
    // result can be compared whole with a row's list. In both calls that carry a number, it is the
    // second argument, after the board.
    for (const auto& c : fake.calls) {
        if (c.name == "dqDisableEvent")
            out << QStringLiteral("event %1").arg(c.args[1]);
        else if (c.name == "dqSetTrigger")
            out << QStringLiteral("trigger %1").arg(c.args[1]);
        else if (c.name == "dqDaqSetTrigger")
            out << QStringLiteral("daq");
    }
    return out;
}

// Compares exactly, where QCOMPARE would let nearly equal floats pass. Nine significant digits are
// enough to tell any two different floats apart in the message. A failure here returns only from
// this helper; the calling test goes on to its next line.
void verifySameFloat(float actual, float expected) {
    QVERIFY2(actual == expected, qPrintable(QStringLiteral("%1 != %2")
                                                .arg(double(actual), 0, 'g', 9)
                                                .arg(double(expected), 0, 'g', 9)));
}

} // namespace

// Checks AnalogIO through the calls it makes on a fake driver as well as through its answers. Qt
// Test pairs each slot with the one of the same name ending in _data and runs it once for every
// row. Tests that need a driver build their own, so no recorded call or setting carries over from
// one row to the next.
class tst_AnalogIO : public QObject {
    Q_OBJECT

private slots:
    void discoveryAnswers_data();
    void discoveryAnswers();
    void inputProbeFollowsConverterWidth_data();
    void inputProbeFollowsConverterWidth();
    void probesAskTheBoardUnderDiscovery();
    void optionBits_data();
    void optionBits();
    void daqTriggerCheckUsesFoundRange();
    void outputProbe_data();
    void outputProbe();
    void describeRange_data();
    void describeRange();
    void everyProbedCodeHasASpan();
    void unknownCodeLeavesArgumentsUntouched_data();
    void unknownCodeLeavesArgumentsUntouched();
};

// The first five columns set up the board, the last three are the expected answers. `config` maps
// a configuration item to its value, and an item missing from it is refused; `forcedStatus` makes
// an item return an error status even though it has a value.
void tst_AnalogIO::discoveryAnswers_data() {
    QTest::addColumn<int32_t>("typeMask");
    QTest::addColumn<Items>("config");
    QTest::addColumn<Items>("forcedStatus");
    QTest::addColumn<Codes>("aiRanges");
    QTest::addColumn<Codes>("aoRanges");
    QTest::addColumn<int32_t>("count");
    QTest::addColumn<int32_t>("foundRange");
    QTest::addColumn<int32_t>("resolution");

    // For inputs, item 7 answers the channel count and 291 the resolution; items 13 and 292 do the
    // same for outputs.
    const Items in{{7, 8}, {291, 16}};
    const Codes typical{0, 1, 2, 3, 4, 14, 16};
    const Items out{{13, 2}, {292, 12}, {114, 1}};

    QTest::newRow("typical input board")
        << 1 << in << Items{} << typical << Codes{} << 8 << 0 << 16;
    QTest::newRow("no input channels") << 1 << Items{{7, 0}, {291, 16}} << Items{} << typical
                                       << Codes{} << 0 << CallerRange << CallerResolution;
    // A negative count is handed back unchanged, but is otherwise treated like 0: no range is
    // probed and the caller's range and resolution stay.
    QTest::newRow("negative count kept") << 1 << Items{{7, -3}, {291, 16}} << Items{} << typical
                                         << Codes{} << -3 << CallerRange << CallerResolution;
    QTest::newRow("count item refused reads 0") << 1 << Items{{291, 16}} << Items{} << typical
                                                << Codes{} << 0 << CallerRange << CallerResolution;
    // Item 7 answers 8 together with status 5, and the 8 still counts. The input resolution is
    // stricter: with an error status its value is ignored and the caller's 77 stays.
    QTest::newRow("count taken whatever the status")
        << 1 << in << Items{{7, 5}} << typical << Codes{} << 8 << 0 << 16;
    QTest::newRow("resolution refused leaves it")
        << 1 << Items{{7, 8}} << Items{} << typical << Codes{} << 8 << 0 << CallerResolution;
    QTest::newRow("resolution with error status leaves it")
        << 1 << Items{{7, 8}, {291, 24}} << Items{{291, 3}} << typical << Codes{} << 8 << 0
        << CallerResolution;
    QTest::newRow("no input range accepted")
        << 1 << in << Items{} << Codes{} << Codes{} << 8 << CallerRange << 16;
    // All three codes are accepted, and 7 wins because the block 0 to 23 is asked before 100 to
    // 114 and 200 to 205.
    QTest::newRow("first accepted in block order")
        << 1 << in << Items{} << Codes{203, 101, 7} << Codes{} << 8 << 7 << 16;
    QTest::newRow("last bipolar code before unipolar")
        << 1 << in << Items{} << Codes{100, 23} << Codes{} << 8 << 23 << 16;
    QTest::newRow("unipolar before current")
        << 1 << in << Items{} << Codes{201, 114} << Codes{} << 8 << 114 << 16;
    QTest::newRow("current only") << 1 << in << Items{} << Codes{205} << Codes{} << 8 << 205 << 16;
    QTest::newRow("wide converter")
        << 1 << Items{{7, 4}, {291, 24}} << Items{} << Codes{3} << Codes{} << 4 << 3 << 24;

    QTest::newRow("typical output board")
        << 2 << out << Items{} << Codes{} << Codes{1} << 2 << 1 << 12;
    // Outputs differ from inputs here: a refused resolution is written as 0 instead of leaving the
    // caller's value.
    QTest::newRow("output resolution refused reads 0")
        << 2 << Items{{13, 2}} << Items{} << Codes{} << Codes{1} << 2 << 1 << 0;
    QTest::newRow("output resolution whatever the status")
        << 2 << out << Items{{292, 4}} << Codes{} << Codes{1} << 2 << 1 << 12;
    QTest::newRow("no output channels") << 2 << Items{{13, 0}, {292, 12}} << Items{} << Codes{}
                                        << Codes{1} << 0 << CallerRange << CallerResolution;
    QTest::newRow("no output range accepted")
        << 2 << out << Items{} << Codes{} << Codes{} << 2 << CallerRange << 12;

    // The low two bits choose the direction, 1 for inputs and 2 for outputs. With neither or both
    // set the count is 0, although this board would answer for either.
    QTest::newRow("kind 0 finds nothing") << 0 << Items{{7, 8}, {13, 2}} << Items{} << typical
                                          << Codes{1} << 0 << CallerRange << CallerResolution;
    QTest::newRow("kind 3 finds nothing") << 3 << Items{{7, 8}, {13, 2}} << Items{} << typical
                                          << Codes{1} << 0 << CallerRange << CallerResolution;
}

void tst_AnalogIO::discoveryAnswers() {
    QFETCH(int32_t, typeMask);
    QFETCH(Items, config);
    QFETCH(Items, forcedStatus);
    QFETCH(Codes, aiRanges);
    QFETCH(Codes, aoRanges);

    FakeDriver fake;
    fake.config = config.toStdMap();
    fake.configStatus = forcedStatus.toStdMap();
    fake.aiRanges = toSet(aiRanges);
    fake.aoRanges = toSet(aoRanges);

    const Discovery d = discover(fake, typeMask);

    // QTEST compares with the current row's column of that name, which is why the expected columns
    // are not fetched above.
    QTEST(d.count, "count");
    QTEST(d.range, "foundRange");
    QTEST(d.resolution, "resolution");
    // Expected in every row, also where nothing is found. The trigger stays the caller's because
    // none of these masks asks for a trigger check.
    QCOMPARE(d.firstChannel, 0);
    QCOMPARE(d.trigger, CallerTrigger);

    // Silenced before the first question, the working pair back after the last.
    QVERIFY(fake.calls.size() >= 2);
    const auto& first = fake.calls.front();
    const auto& last = fake.calls.back();
    QCOMPARE(QString::fromStdString(first.name), QStringLiteral("dqErrHandling"));
    // The fake records arguments of whatever type as doubles, so calls with different signatures
    // can be compared in the same way.
    QCOMPARE(first.args, (std::vector<double>{0, 0}));
    QCOMPARE(QString::fromStdString(last.name), QStringLiteral("dqErrHandling"));
    QCOMPARE(last.args, (std::vector<double>{WorkingReporting, WorkingHandling}));
    // Exactly one call to silence and one to restore; a further pair in between would switch
    // reporting back on while probes are still being refused.
    QCOMPARE(fake.count("dqErrHandling"), 2);

    // Ranges are probed only on a board that reports channels.
    const int probes = fake.count("dqAIn") + fake.count("dqAIn32") + fake.count("dqAOut");
    // Compares two truths, so it fails both when a board without channels is probed and when a
    // board with channels is not.
    QCOMPARE(probes > 0, d.count > 0);
    // Without channels, the count is the last thing asked; a mask that names no single direction
    // may not even ask that.
    if (d.count <= 0)
        QVERIFY(fake.count("dqGetConfig") <= 1);
}

void tst_AnalogIO::inputProbeFollowsConverterWidth_data() {
    QTest::addColumn<Items>("config");
    QTest::addColumn<bool>("wide");

    // The rows on either side of the limit are 16 and 17 bits: dqAIn serves up to 16, dqAIn32
    // anything wider.
    QTest::newRow("12 bits") << Items{{7, 8}, {291, 12}} << false;
    QTest::newRow("16 bits") << Items{{7, 8}, {291, 16}} << false;
    QTest::newRow("17 bits") << Items{{7, 8}, {291, 17}} << true;
    QTest::newRow("24 bits") << Items{{7, 8}, {291, 24}} << true;
    // The caller's variable still holds 77 in this row, which would count as wide. Expecting the
    // narrow call shows that the choice doesn't rest on that leftover value.
    QTest::newRow("resolution refused") << Items{{7, 8}} << false;
}

void tst_AnalogIO::inputProbeFollowsConverterWidth() {
    QFETCH(Items, config);
    QFETCH(bool, wide);

    FakeDriver fake;
    fake.config = config.toStdMap();
    fake.aiRanges = {0, 100, 200}; // the first code is accepted: probing still goes on
    const Discovery d = discover(fake, 1);
    QCOMPARE(d.range, 0);

    QStringList expected;
    for (const int32_t code : InputOrder) {
        // Even on a wide converter only the bipolar codes go through dqAIn32; codes from 100 up
        // are asked with dqAIn.
        const bool viaWide = wide && code <= 23;
        expected << QStringLiteral("%1 %2").arg(viaWide ? "dqAIn32" : "dqAIn").arg(code);
    }
    QStringList asked;
    for (const auto& c : fake.calls) {
        if (c.name != "dqAIn" && c.name != "dqAIn32")
            continue;
        asked << QStringLiteral("%1 %2").arg(QString::fromStdString(c.name)).arg(c.args[2]);
        QCOMPARE(c.args[1], 0.0); // channel 0
        if (c.name == "dqAIn32")
            QCOMPARE(c.args[4], 0.0); // options
    }
    // Comparing the lists whole checks the order, the function used for each code, and that no
    // code is skipped or asked twice.
    QCOMPARE(asked, expected);
}

// The probes take no board argument, so they must use the one the last discovery was given, even
// if that discovery found no channels. Board 3 makes a probe that falls back to board 0 stand out.
void tst_AnalogIO::probesAskTheBoardUnderDiscovery() {
    FakeDriver fake; // answers board 0 only, so board 3 has nothing to find
    AnalogIO io(fake);
    int32_t resolution = CallerResolution, range = CallerRange, first = 0, trigger = 0;
    QCOMPARE(io.DiscoverAnalogChannels(3, 1, resolution, range, first, trigger), 0);
    QCOMPARE(io.ModuleBoard, 3);
    // Set by hand, since a discovery without channels never gets to the resolution. A wide value
    // brings dqAIn32 into the calls checked below.
    io.ModuleResolution = 24;
    // From here on board 0 would accept every input code, so a probe sent to the wrong board would
    // succeed and fail the test.
    fake.aiRanges = toSet(InputOrder);
    fake.aoRanges = {-5, 0, 100, 200};
    fake.config = {{114, 1}};

    // Put back before each probe, so that the -1 is seen to come from that probe. Unlike
    // discovery, a probe that finds nothing does write to the range.
    range = CallerRange;
    QVERIFY(!io.ProbeInputRanges(range));
    QCOMPARE(range, -1);
    range = CallerRange;
    QVERIFY(!io.ProbeOutputRanges(range));
    QCOMPARE(range, -1);

    QVERIFY(!fake.calls.empty());
    for (const auto& c : fake.calls) {
        // dqErrHandling takes no board, and dqGetConfig takes it second, after the kind of
        // information; in the other calls it comes first.
        if (c.name != "dqErrHandling")
            QCOMPARE(c.args[c.name == "dqGetConfig" ? 1 : 0], 3.0);
    }
}

// Above the direction bits, 0x0800 asks for the gate (event 1), 0x0100 for event 8, 0x0200 for
// event 16 on inputs or 32 on outputs, and 0x0400 for event 4. 0x0010 asks for trigger 0 and
// 0x0008 for the daq trigger. So 0x0919 is an input with the gate, event 8 and both triggers.
void tst_AnalogIO::optionBits_data() {
    QTest::addColumn<int32_t>("typeMask");
    QTest::addColumn<int32_t>("channels");
    QTest::addColumn<Codes>("events");
    QTest::addColumn<Codes>("triggers");
    QTest::addColumn<bool>("daqOk");
    QTest::addColumn<int32_t>("count");
    QTest::addColumn<QStringList>("checks");
    QTest::addColumn<int32_t>("trigger");

    const Codes allEvents{1, 4, 8, 16, 32};
    const Codes bothTriggers{0, 12};

    QTest::newRow("no options") << 0x0001 << 8 << allEvents << bothTriggers << true << 8
                                << QStringList{} << CallerTrigger;
    QTest::newRow("gate alone") << 0x0801 << 8 << allEvents << bothTriggers << true << 8
                                << QStringList{"event 1"} << CallerTrigger;
    QTest::newRow("gate refused") << 0x0801 << 8 << Codes{4, 8} << bothTriggers << true << 0
                                  << QStringList{"event 1"} << CallerTrigger;
    // The other event bits need the gate bit. Without it the count becomes 0 before the driver is
    // asked about any event.
    QTest::newRow("input events without gate")
        << 0x0701 << 8 << allEvents << bothTriggers << true << 0 << QStringList{} << CallerTrigger;
    // The order is 1, 8, 16, 4, not numeric; it matters because the first refusal ends the checks.
    QTest::newRow("all input events")
        << 0x0F01 << 8 << allEvents << bothTriggers << true << 8
        << QStringList{"event 1", "event 8", "event 16", "event 4"} << CallerTrigger;
    // Event 8 is refused, so events 16 and 4 are never asked and the count drops from 8 to 0.
    QTest::newRow("input event refused stops the checks")
        << 0x0F01 << 8 << Codes{1, 4, 32} << bothTriggers << true << 0
        << QStringList{"event 1", "event 8"} << CallerTrigger;
    QTest::newRow("input event 16 refused")
        << 0x0F01 << 8 << Codes{1, 4, 8, 32} << bothTriggers << true << 0
        << QStringList{"event 1", "event 8", "event 16"} << CallerTrigger;
    QTest::newRow("input event 4 only") << 0x0C01 << 8 << allEvents << bothTriggers << true << 8
                                        << QStringList{"event 1", "event 4"} << CallerTrigger;
    QTest::newRow("input event 4 refused")
        << 0x0C01 << 8 << Codes{1, 8, 16, 32} << bothTriggers << true << 0
        << QStringList{"event 1", "event 4"} << CallerTrigger;
    QTest::newRow("output event 32") << 0x0A02 << 2 << allEvents << bothTriggers << true << 2
                                     << QStringList{"event 1", "event 32"} << CallerTrigger;
    // Bits 0x0100 and 0x0400 have no meaning for outputs: they are neither checked nor counted as
    // a refusal.
    QTest::newRow("output ignores input-only events")
        << 0x0F02 << 2 << allEvents << bothTriggers << true << 2
        << QStringList{"event 1", "event 32"} << CallerTrigger;
    QTest::newRow("output event refused") << 0x0A02 << 2 << Codes{1} << bothTriggers << true << 0
                                          << QStringList{"event 1", "event 32"} << CallerTrigger;
    QTest::newRow("output events without gate")
        << 0x0202 << 2 << allEvents << bothTriggers << true << 0 << QStringList{} << CallerTrigger;
    QTest::newRow("events not checked without channels")
        << 0x0F01 << 0 << allEvents << bothTriggers << true << 0 << QStringList{} << CallerTrigger;

    QTest::newRow("trigger 0") << 0x0011 << 8 << allEvents << Codes{0} << true << 8
                               << QStringList{"trigger 0"} << 0;
    QTest::newRow("trigger 0 refused") << 0x0011 << 8 << allEvents << Codes{12} << true << 0
                                       << QStringList{"trigger 0"} << CallerTrigger;
    QTest::newRow("daq trigger") << 0x0009 << 8 << allEvents << Codes{} << true << 8
                                 << QStringList{"daq"} << 0;
    // A refused daq trigger is not yet a failure. Trigger 12 is tried in its place, and if
    // accepted the count stays and 12 is what the caller gets.
    QTest::newRow("daq refused falls back to 12") << 0x0009 << 8 << allEvents << Codes{12} << false
                                                  << 8 << QStringList{"daq", "trigger 12"} << 12;
    QTest::newRow("daq and 12 refused") << 0x0009 << 8 << allEvents << Codes{0} << false << 0
                                        << QStringList{"daq", "trigger 12"} << CallerTrigger;
    QTest::newRow("both trigger checks") << 0x0019 << 8 << allEvents << Codes{0} << true << 8
                                         << QStringList{"trigger 0", "daq"} << 0;
    QTest::newRow("failed trigger skips daq") << 0x0019 << 8 << allEvents << Codes{12} << true << 0
                                              << QStringList{"trigger 0"} << CallerTrigger;
    // 0x0012 has the bit for trigger 0 but the output bit in place of the input one. Trigger
    // checks need both the option and the input bit, so none is made and the count stands.
    QTest::newRow("one trigger bit is not enough")
        << 0x0012 << 2 << allEvents << bothTriggers << true << 2 << QStringList{} << CallerTrigger;
    QTest::newRow("events then triggers")
        << 0x0919 << 8 << allEvents << bothTriggers << true << 8
        << QStringList{"event 1", "event 8", "trigger 0", "daq"} << 0;
    QTest::newRow("failed event skips triggers")
        << 0x0919 << 8 << Codes{1} << bothTriggers << true << 0 << QStringList{"event 1", "event 8"}
        << CallerTrigger;
    QTest::newRow("triggers not checked without channels")
        << 0x0019 << 0 << allEvents << bothTriggers << true << 0 << QStringList{} << CallerTrigger;
}

void tst_AnalogIO::optionBits() {
    QFETCH(int32_t, typeMask);
    QFETCH(int32_t, channels);
    QFETCH(Codes, events);
    QFETCH(Codes, triggers);
    QFETCH(bool, daqOk);

    FakeDriver fake = FakeDriver::typicalBoard();
    // Both counts get the row's value, since the mask decides which of the two is read.
    fake.config[7] = channels;
    fake.config[13] = channels;
    fake.events = toSet(events);
    fake.triggers = toSet(triggers);
    fake.daqTriggerOk = daqOk;

    const Discovery d = discover(fake, typeMask);

    QTEST(d.count, "count");
    QTEST(optionChecks(fake), "checks");
    QTEST(d.trigger, "trigger");
    // Board and both thresholds must be 0. The trigger type is compared with itself here, because
    // the list of checks above has already settled it.
    for (const auto& c : fake.callsOf("dqSetTrigger"))
        QCOMPARE(c.args, (std::vector<double>{0, c.args[1], 0, 0}));
    // Holds for the rows with a refused check too: leaving early must not skip putting the working
    // pair back.
    QCOMPARE(QString::fromStdString(fake.calls.back().name), QStringLiteral("dqErrHandling"));
    QCOMPARE(fake.reporting, WorkingReporting);
    QCOMPARE(fake.handling, WorkingHandling);
}

void tst_AnalogIO::daqTriggerCheckUsesFoundRange() {
    FakeDriver fake = FakeDriver::typicalBoard();
    fake.aiRanges = {5, 14};
    discover(fake, 0x0009);

    const auto daq = fake.callsOf("dqDaqSetTrigger");
    // Checked before the first element is read, which would not exist if the call had not been
    // made.
    QCOMPARE(daq.size(), size_t(1));
    // The 5 in sixth place is the found range, the lower of the two accepted codes. The variance
    // is written as double(0.1f) because it was passed as a float, and 0.1 as a double is a
    // different number.
    QCOMPARE(daq[0].args, (std::vector<double>{0, 0, 2, 0, 0, 5, 0.0, double(0.1f), 0}));
}

// `tried` is the exact list of codes written to. Unlike the input probe, this one stops at the
// first code accepted; it begins with -5, which asks whether the board takes any range.
void tst_AnalogIO::outputProbe_data() {
    QTest::addColumn<Codes>("aoRanges");
    QTest::addColumn<Items>("config");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int32_t>("foundRange");
    QTest::addColumn<Codes>("tried");

    const Codes all = Codes{-5} + codes(0, 23) + codes(100, 114) + codes(200, 205);

    QTest::newRow("any range: the board names it")
        << Codes{-5} << Items{{114, 103}} << true << 103 << Codes{-5};
    QTest::newRow("any range: bipolar codes not tried")
        << Codes{-5, 0, 1} << Items{{114, 7}} << true << 7 << Codes{-5};
    // Once -5 is accepted the bipolar codes are passed over, even if item 114 is then refused.
    // Code 0 would be accepted here, yet the probe goes on with 100 and finds 101.
    QTest::newRow("any range: item refused goes on to unipolar")
        << Codes{-5, 0, 101} << Items{} << true << 101 << Codes{-5, 100, 101};
    QTest::newRow("any range: item refused, nothing else")
        << Codes{-5} << Items{} << false << -1 << Codes{-5} + codes(100, 114) + codes(200, 205);
    QTest::newRow("any range: item reads -1 is still found")
        << Codes{-5} << Items{{114, -1}} << true << -1
        << Codes{-5} + codes(100, 114) + codes(200, 205);
    // With -5 refused, the 9 that item 114 would answer plays no part; the codes are tried one by
    // one and 1 is the first to pass.
    QTest::newRow("first bipolar code")
        << Codes{1, 2} << Items{{114, 9}} << true << 1 << Codes{-5, 0, 1};
    QTest::newRow("bipolar before unipolar")
        << Codes{23, 100} << Items{} << true << 23 << Codes{-5} + codes(0, 23);
    QTest::newRow("first unipolar code") << Codes{110, 114, 200} << Items{} << true << 110
                                         << Codes{-5} + codes(0, 23) + codes(100, 110);
    QTest::newRow("first current code")
        << Codes{201, 203} << Items{} << true << 201
        << Codes{-5} + codes(0, 23) + codes(100, 114) + Codes{200, 201};
    QTest::newRow("nothing accepted") << Codes{} << Items{{114, 1}} << false << -1 << all;
}

void tst_AnalogIO::outputProbe() {
    QFETCH(Codes, aoRanges);
    QFETCH(Items, config);
    QFETCH(Codes, tried);

    FakeDriver fake;
    fake.aoRanges = toSet(aoRanges);
    fake.config = config.toStdMap();
    AnalogIO io(fake);

    int32_t range = CallerRange;
    QTEST(io.ProbeOutputRanges(range), "found");
    QTEST(range, "foundRange");

    Codes asked;
    for (const auto& c : fake.callsOf("dqAOut")) {
        asked << int32_t(c.args[2]);
        QCOMPARE(c.args[1], 0.0); // channel
        // The probe really writes to the output, so the value it uses matters as much as the
        // range.
        QCOMPARE(c.args[3], 0.0); // value
    }
    QCOMPARE(asked, tried);
    // The board's own range is asked for only when it takes any range.
    const auto items = fake.callsOf("dqGetConfig");
    QCOMPARE(items.size(), size_t(aoRanges.contains(-5) ? 1 : 0));
    if (!items.empty())
        QCOMPARE(items[0].args[3], 114.0);
}

// The expected names and spans come from a shared table, so a range added there is tested here
// without a new row.
void tst_AnalogIO::describeRange_data() {
    QTest::addColumn<int32_t>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<float>("span");

    for (const auto& row : rangerows::AllRanges)
        QTest::addRow("%d %s", int(row.code), row.name)
            << row.code << QString::fromLatin1(row.name) << row.span;
}

void tst_AnalogIO::describeRange() {
    QFETCH(int32_t, code);
    QFETCH(float, span);

    // Starting values that no range should have, so both arguments are seen to be written.
    QString name = QStringLiteral("before");
    float described = -1.0f;
    AnalogIO::DescribeRange(code, name, described);
    QTEST(name, "name");
    verifySameFloat(described, span);
    // The span can be had in two ways, and both must agree to the last bit.
    verifySameFloat(AnalogIO::RangeSpan(code), span);
}

void tst_AnalogIO::everyProbedCodeHasASpan() {
    // The chart is scaled by the discovered range's span: none of them may be 0.
    QStringList names;
    for (const int32_t code : InputOrder) {
        QString name;
        float span = 0.0f;
        AnalogIO::DescribeRange(code, name, span);
        QVERIFY2(span > 0.0f && !name.isEmpty(), qPrintable(QString::number(code)));
        verifySameFloat(AnalogIO::RangeSpan(code), span);
        // Names must differ across all three blocks, or two ranges could not be told apart by
        // name.
        QVERIFY2(!names.contains(name), qPrintable(name));
        names << name;
    }
}

void tst_AnalogIO::unknownCodeLeavesArgumentsUntouched_data() {
    QTest::addColumn<int32_t>("code");
    // Several of these sit right beside a block: 24, 99, 115, 199 and 206. The -5 that the output
    // probe uses is a question to the board and not a range, so it has no description either.
    for (const int32_t code : {999, -2, -5, 24, 99, 115, 199, 206, 399, 401})
        QTest::addRow("%d", code) << code;
}

void tst_AnalogIO::unknownCodeLeavesArgumentsUntouched() {
    QFETCH(int32_t, code);

    QString name = QStringLiteral("kept");
    float span = 7.5f;
    AnalogIO::DescribeRange(code, name, span);
    QCOMPARE(name, QStringLiteral("kept"));
    verifySameFloat(span, 7.5f);
    // RangeSpan has no argument to leave alone, so it answers 0 for an unknown code; callers that
    // divide by the span must expect that.
    verifySameFloat(AnalogIO::RangeSpan(code), 0.0f);
}

// Runs without a display, as nothing here needs a window. The generated moc file is included below
// because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(tst_AnalogIO)
#include "tst_AnalogIO.moc"

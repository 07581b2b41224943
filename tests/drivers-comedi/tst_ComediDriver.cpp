// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "ComediDriver.h"
#include "RangeCodes.h"
#include "StubComediLib.h"
#include "support/RangeRows.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <vector>

using dqcomedi::ComediDriver;
using Ranges = std::vector<comedi_range>;
// Qt Test keeps row data in type-erased form, so a type used in addColumn and QFETCH has to be a
// declared metatype. The declaration has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(Ranges)

namespace {

// The key under which a test plugs a device into the stub for board number 0, and the path the
// driver opens for that board when no other is given to its constructor.
constexpr const char* Board0 = "/dev/comedi0";

// Builds one subdevice whose channels all share the given ranges and full scale. Any type but
// analog output is marked readable, and SDF_GROUND is the one reference offered, so a test of
// other references has to replace the flags.
FakeSubdevice Subdevice(int type, const Ranges& ranges, lsampl_t maxData, int channels = 8) {
    FakeSubdevice sub;
    sub.type = type;
    sub.ranges = ranges;
    sub.maxData = maxData;
    sub.channels = channels;
    sub.flags = (type == COMEDI_SUBD_AO ? SDF_WRITABLE : SDF_READABLE) | SDF_GROUND;
    return sub;
}

// A digital subdevice first, as many boards list one, then an analog input and an analog
// output with the same ranges.
FakeDevice AnalogBoard(const Ranges& ranges = {{-10, 10, UNIT_volt}, {-5, 5, UNIT_volt}},
                       lsampl_t maxData = 4095) {
    FakeDevice device;
    // The order fixes the indices the tests count on: digital 0, analog input 1, analog output 2.
    // The channel counts 24, 16 and 2 all differ, so a count taken from the wrong subdevice shows
    // up in a comparison.
    device.subdevices = {Subdevice(COMEDI_SUBD_DIO, {{0, 5, UNIT_volt}}, 1, 24),
                         Subdevice(COMEDI_SUBD_AI, ranges, maxData, 16),
                         Subdevice(COMEDI_SUBD_AO, ranges, maxData, 2)};
    return device;
}

// The program's side of dqSetReportHandler: every text handed over, in order.
void Collect(const char* text, void* context) {
    // The context has to be the address of a vector of strings, as handed to setReportHandler.
    // push_back makes a string of its own from the text, so the pointer need not outlive the call.
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// Equals the number of reports as long as each ends in a newline; a last line without one is not
// counted.
int CountLines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

// Drives ComediDriver against a stub of comedilib and checks status codes, converted values and
// the exact words reported. Each driver test builds its own stub, diagnostic stream and driver, so
// nothing carries over between tests. The driver is declared after the stub and the stream it
// works with and is therefore destroyed before them. Tests change the stub's fields between calls
// to steer the next call, then read its counters and its last read or write. Qt Test runs the
// function named with _data first and then the test once per row.
class tst_ComediDriver : public QObject {
    Q_OBJECT

private slots:
    void rangeCodeAcceptedOnlyForEqualLimitsAndUnit_data();
    void rangeCodeAcceptedOnlyForEqualLimitsAndUnit();
    void resolutionIsTheBitWidthOfMaxData_data();
    void resolutionIsTheBitWidthOfMaxData();
    void channelCountsComeFromTheFirstAnalogSubdevices();
    void channelOutsideTheSubdeviceIsRefused_data();
    void channelOutsideTheSubdeviceIsRefused();
    void readingConvertsToTheRangesUnitWithEndsClamped_data();
    void readingConvertsToTheRangesUnitWithEndsClamped();
    void softCalibrationIsUsedWhereTheBoardHasOne_data();
    void softCalibrationIsUsedWhereTheBoardHasOne();
    void softCalibrationIsLookedUpForTheRangeInUse();
    void dqVInReadsACodeInTheRangeCoveringIt_data();
    void dqVInReadsACodeInTheRangeCoveringIt();
    void coveringRangeIsToldOncePerChangeWhileReporting();
    void firstConversionAfterASettingChangeIsDiscarded();
    void ampereCodeReadsInAmperes();
    void board0CanBeAnotherDeviceFile();
    void everyCodeHasTheLimitsAndUnitOfTheRangeTable_data();
    void everyCodeHasTheLimitsAndUnitOfTheRangeTable();
    void rawReadingIsPassedThrough();
    void readingUsesAReferenceTheSubdeviceOffers_data();
    void readingUsesAReferenceTheSubdeviceOffers();
    void everyBoardCallFailsWithoutADevice_data();
    void everyBoardCallFailsWithoutADevice();
    void permissionDeniedPointsAtTheDeviceGroup_data();
    void permissionDeniedPointsAtTheDeviceGroup();
    void deviceWithoutABoardPointsAtTheDeviceOverride_data();
    void deviceWithoutABoardPointsAtTheDeviceOverride();
    void boardWithoutAnalogInputRefusesInputCalls();
    void deviceIsOpenedOnceAndClosedWithTheDriver();
    void openIsRetriedAfterAFailure();
    void eventsAndTriggersAreRefused();
    void unknownConfigRequestsAreRefused_data();
    void unknownConfigRequestsAreRefused();
    void nonZeroOptionsAreRefused();
    void failedReadingReportsComedilibsReason();
    void failedReadingWhileSilencedIsToldOnceReportingResumes();
    void outputValueOutsideTheScaleIsRefused();
    void outputRangeInUseFollowsTheLastWrite();
    void outputRangeWithoutACodeIsRefused();
    void refusalsAreReportedUnlessSilenced();
    void boardFaultMetWhileSilencedIsToldWhenReportingResumes_data();
    void boardFaultMetWhileSilencedIsToldWhenReportingResumes();
};

// Each row gives a board's ranges, a code, and the outcome for two rules: status and rangeIndex
// for the calls that need an exact match, coveringIndex for dqVIn. In refused rows rangeIndex is a
// filler that the test does not look at.
void tst_ComediDriver::rangeCodeAcceptedOnlyForEqualLimitsAndUnit_data() {
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("rangeIndex");
    // The range dqVIn reads the code in, -1 when it refuses it too.
    QTest::addColumn<int>("coveringIndex");

    // Held in an int because Qt Test checks the type of each streamed value against that of its
    // column.
    const int refused = dqcomedi::BadRange;
    QTest::newRow("BIP10VOLTS on -10..10 V") << Ranges{{-10, 10, UNIT_volt}} << 1 << 0 << 0 << 0;
    // Code 0 means -5..5 V, which stands second here, so index 1 is expected: the match goes by
    // limits and not by the code's number or the range's position.
    QTest::newRow("BIP5VOLTS is the board's second range")
        << Ranges{{-10, 10, UNIT_volt}, {-5, 5, UNIT_volt}, {-1, 1, UNIT_volt}} << 0 << 0 << 1 << 1;
    QTest::newRow("BIP1VOLTS is the board's third range")
        << Ranges{{-10, 10, UNIT_volt}, {-5, 5, UNIT_volt}, {-1, 1, UNIT_volt}} << 4 << 0 << 2 << 2;
    QTest::newRow("BIPPT078VOLTS on -0.078125..0.078125 V")
        << Ranges{{-0.078125, 0.078125, UNIT_volt}} << 19 << 0 << 0 << 0;
    QTest::newRow("BIP1PT67VOLTS on -1.67..1.67 V")
        << Ranges{{-1.67, 1.67, UNIT_volt}} << 11 << 0 << 0 << 0;
    // Both spans are 10 V, so comparing spans alone would accept this. No volt range holds -5..5
    // here, and dqVIn falls back to the widest, which is index 0.
    QTest::newRow("BIP5VOLTS not on 0..10 V, same span")
        << Ranges{{0, 10, UNIT_volt}} << 0 << refused << 0 << 0;
    QTest::newRow("UNI10VOLTS on 0..10 V")
        << Ranges{{-10, 10, UNIT_volt}, {0, 10, UNIT_volt}} << 100 << 0 << 1 << 1;
    // 0..5 V lies within -5..5 V, so dqVIn reads it there while the exact calls refuse.
    QTest::newRow("UNI5VOLTS not on -5..5 V")
        << Ranges{{-5, 5, UNIT_volt}} << 101 << refused << 0 << 0;
    QTest::newRow("UNI4VOLTS on 0..4.096 V") << Ranges{{0, 4.096, UNIT_volt}} << 114 << 0 << 0 << 0;
    // This row and the next pin the tolerance from both sides: limits 1e-9 V off still match,
    // limits 1e-6 V off do not.
    QTest::newRow("rounding of the kernel's microvolts is the same limit")
        << Ranges{{-5 - 1e-9, 5 + 1e-9, UNIT_volt}} << 0 << 0 << 0 << 0;
    // The range is a microvolt wider at each end, so it still holds -5..5 V and dqVIn may use it.
    QTest::newRow("one microvolt off is another range")
        << Ranges{{-5.000001, 5.000001, UNIT_volt}} << 0 << refused << 0 << 0;
    QTest::newRow("MA4TO20 on 4..20 mA")
        << Ranges{{-10, 10, UNIT_volt}, {4, 20, UNIT_mA}} << 200 << 0 << 1 << 1;
    // The numbers agree but the unit does not. With no current range on the board dqVIn has
    // nothing to fall back on either, hence -1.
    QTest::newRow("MA4TO20 not on 4..20 V")
        << Ranges{{4, 20, UNIT_volt}} << 200 << refused << 0 << -1;
    QTest::newRow("MA0TO20 on 0..20 mA") << Ranges{{0, 20, UNIT_mA}} << 204 << 0 << 0 << 0;
    QTest::newRow("BIP20VOLTS not on -20..20 mA")
        << Ranges{{-20, 20, UNIT_mA}} << 15 << refused << 0 << -1;
    // The code counts in amperes and Comedi in milliamperes: 0.025 A has to be compared as 25 mA.
    QTest::newRow("BIPPT025AMPS on -25..25 mA") << Ranges{{-25, 25, UNIT_mA}} << 205 << 0 << 0 << 0;
    // RF_EXTERNAL is a flag or-ed into the unit word. Limits marked so are relative to an external
    // reference and are no voltages in themselves, so dqVIn refuses them too, even though the
    // numbers are equal.
    QTest::newRow("external reference is never a match")
        << Ranges{{-5, 5, UNIT_volt | RF_EXTERNAL}} << 0 << refused << 0 << -1;
    QTest::newRow("NOTUSED names no range")
        << Ranges{{-5, 5, UNIT_volt}} << -1 << refused << 0 << -1;
    // The bipolar codes run from 0 to 23, so 24 is the first number past them.
    QTest::newRow("code 24 names no range")
        << Ranges{{-5, 5, UNIT_volt}} << 24 << refused << 0 << -1;
    QTest::newRow("code -5 names no range")
        << Ranges{{-5, 5, UNIT_volt}} << -5 << refused << 0 << -1;
}

// Runs one code through dqVIn, which may choose a covering range, and then through dqAIn, dqAIn32
// and dqAOut, which need an exact match. The stub's records tell which subdevice and range were
// really used.
void tst_ComediDriver::rangeCodeAcceptedOnlyForEqualLimitsAndUnit() {
    QFETCH(Ranges, ranges);
    QFETCH(int, code);
    QFETCH(int, status);
    QFETCH(int, rangeIndex);
    QFETCH(int, coveringIndex);

    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard(ranges);
    lib.reading = 100;
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    float volts = 0;
    QCOMPARE(driver.dqVIn(0, 0, code, volts, 0),
             coveringIndex >= 0 ? 0 : int32_t(dqcomedi::BadRange));
    if (coveringIndex >= 0) {
        QVERIFY(lib.lastRead);
        QCOMPARE(lib.lastRead->range, unsigned(coveringIndex));
    }
    // The reading just made by dqVIn would otherwise still be on record, and the check below that
    // a refused call reads nothing would fail.
    lib.lastRead.reset();

    int32_t value = 0;
    QCOMPARE(driver.dqAIn(0, 0, code, value), status);
    QCOMPARE(driver.dqAIn32(0, 0, code, value, 0), status);
    // Value 0 is within the scale and channel 0 exists, so the range code alone decides the
    // status.
    QCOMPARE(driver.dqAOut(0, 0, code, 0), status);
    if (status == 0) {
        QVERIFY(lib.lastRead);
        // The input goes to subdevice 1 and the output to subdevice 2. Both carry the same ranges,
        // so one rangeIndex serves for both.
        QCOMPARE(lib.lastRead->subdevice, 1u);
        QCOMPARE(lib.lastRead->range, unsigned(rangeIndex));
        QVERIFY(lib.lastWrite);
        QCOMPARE(lib.lastWrite->subdevice, 2u);
        QCOMPARE(lib.lastWrite->range, unsigned(rangeIndex));
    } else {
        // A refused code has to be turned down before the board is touched, above all for the
        // output, where a write would change a real signal.
        QVERIFY(!lib.lastRead);
        QVERIFY(!lib.lastWrite);
    }
}

void tst_ComediDriver::resolutionIsTheBitWidthOfMaxData_data() {
    QTest::addColumn<uint>("maxData");
    QTest::addColumn<int>("bits");

    // maxData is the highest raw value, not the number of steps: 1023 is ten one-bits, so the
    // answer is 10.
    QTest::newRow("10 bits") << 1023u << 10;
    QTest::newRow("12 bits") << 4095u << 12;
    QTest::newRow("14 bits") << 0x3fffu << 14;
    QTest::newRow("16 bits") << 0xffffu << 16;
    QTest::newRow("18 bits") << 0x3ffffu << 18;
    QTest::newRow("24 bits") << 0xffffffu << 24;
}

// The board gets the same full scale on input and output, so both resolution items have to give
// the same width.
void tst_ComediDriver::resolutionIsTheBitWidthOfMaxData() {
    QFETCH(uint, maxData);
    QFETCH(int, bits);

    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard({{-5, 5, UNIT_volt}}, maxData);
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    int32_t input = 0;
    int32_t output = 0;
    // Item 291 asks for the resolution of the input and 292 for that of the output.
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 291, input), 0);
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 292, output), 0);
    QCOMPARE(input, bits);
    QCOMPARE(output, bits);
}

// Items 7 and 13 give the channel counts of the analog input and the analog output, each taken
// from the first subdevice of its type.
void tst_ComediDriver::channelCountsComeFromTheFirstAnalogSubdevices() {
    StubComediLib lib;
    FakeDevice device = AnalogBoard();
    // A second analog input after the first: only the first counts.
    device.subdevices.push_back(Subdevice(COMEDI_SUBD_AI, {{-5, 5, UNIT_volt}}, 65535, 4));
    lib.devices[Board0] = device;
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    int32_t inputs = 0;
    int32_t outputs = 0;
    int32_t bits = 0;
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 7, inputs), 0);
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 13, outputs), 0);
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 291, bits), 0);
    // The second input has 4 channels and 16 bits. Taking it instead would give 4 and 16 here, and
    // adding it up would give 20 channels.
    QCOMPARE(inputs, 16);
    QCOMPARE(outputs, 2);
    QCOMPARE(bits, 12);
}

// The input of AnalogBoard has 16 channels, so 0 to 15 are valid.
void tst_ComediDriver::channelOutsideTheSubdeviceIsRefused_data() {
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("status");

    QTest::newRow("first") << 0 << 0;
    QTest::newRow("last") << 15 << 0;
    QTest::newRow("one past the last") << 16 << int(dqcomedi::BadChannel);
    QTest::newRow("negative") << -1 << int(dqcomedi::BadChannel);
}

void tst_ComediDriver::channelOutsideTheSubdeviceIsRefused() {
    QFETCH(int, channel);
    QFETCH(int, status);

    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard();
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    int32_t value = 0;
    // Code 1 is -10..10 V, which the board offers, so a refusal can come from the channel alone.
    QCOMPARE(driver.dqAIn(0, channel, 1, value), status);
    if (status == 0) {
        // Looked at for accepted channels only, since lastRead holds nothing until a reading has
        // been made.
        QCOMPARE(lib.lastRead->channel, unsigned(channel));
    }
}

// The rows take both ends of the scale and points inside it. The divisor is maxData itself, 4095
// and not 4096, so the highest raw value lands exactly on the upper limit.
void tst_ComediDriver::readingConvertsToTheRangesUnitWithEndsClamped_data() {
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<int>("code");
    QTest::addColumn<uint>("maxData");
    QTest::addColumn<uint>("raw");
    QTest::addColumn<double>("expected");

    const Ranges bip5{{-5, 5, UNIT_volt}};
    QTest::newRow("bottom of -5..5 V is -5") << bip5 << 0 << 4095u << 0u << -5.0;
    QTest::newRow("top of -5..5 V is 5") << bip5 << 0 << 4095u << 4095u << 5.0;
    // 10 * 3000 / 4095 is about 7.326, so the expected voltage is about 2.326.
    QTest::newRow("inside -5..5 V") << bip5 << 0 << 4095u << 3000u << -5 + 10 * 3000.0 / 4095;
    QTest::newRow("top of 0..10 V, 16 bits is 10")
        << Ranges{{0, 10, UNIT_volt}} << 100 << 65535u << 65535u << 10.0;
    QTest::newRow("bottom of 4..20 mA is 4")
        << Ranges{{4, 20, UNIT_mA}} << 200 << 4095u << 0u << 4.0;
    // 16 * 2048 / 4095 is about 8.002, so about 12.002 mA is expected; a code that counts in
    // milliamperes is not converted to amperes.
    QTest::newRow("inside 4..20 mA, in mA")
        << Ranges{{4, 20, UNIT_mA}} << 200 << 4095u << 2048u << 4 + 16 * 2048.0 / 4095;
}

void tst_ComediDriver::readingConvertsToTheRangesUnitWithEndsClamped() {
    QFETCH(Ranges, ranges);
    QFETCH(int, code);
    QFETCH(uint, maxData);
    QFETCH(uint, raw);
    QFETCH(double, expected);

    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard(ranges, maxData);
    lib.reading = raw;
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    // A start value that no row expects, so a call that returns 0 without storing a result fails
    // the comparison.
    float volts = -999;
    QCOMPARE(driver.dqVIn(0, 0, code, volts, 0), 0);
    // Comedilib's own conversion gives NaN for the lowest and highest raw value by default, which
    // must not reach the caller.
    QVERIFY(std::isfinite(volts));
    // The expected value is narrowed to float because QCOMPARE needs both sides to be of one type;
    // it also allows for float rounding.
    QCOMPARE(volts, float(expected));
}

// A calibrated reading needs both the flag on the subdevice and a calibration file, so the rows
// cover either one missing.
void tst_ComediDriver::softCalibrationIsUsedWhereTheBoardHasOne_data() {
    QTest::addColumn<bool>("softCalibrated");
    QTest::addColumn<bool>("hasCalibrationFile");
    QTest::addColumn<uint>("raw");
    QTest::addColumn<double>("expected");

    // The calibration says 2.6 mV per step from -5.2 V at step 0, off the nominal scale.
    QTest::newRow("calibrated board with its file")
        << true << true << 2048u << -5.2 + 0.0026 * 2048;
    // The polynomial gives about 5.444 V for step 4094, which is held to the range's limit of 5.
    // The step is one below full scale, so it is the converted value and not the raw one that
    // calls for the clamp.
    QTest::newRow("calibration past the top is clamped") << true << true << 4094u << 5.0;
    QTest::newRow("calibrated board without a file reads nominally")
        << true << false << 2048u << -5 + 10 * 2048.0 / 4095;
    QTest::newRow("board that needs no software calibration")
        << false << true << 2048u << -5 + 10 * 2048.0 / 4095;
}

void tst_ComediDriver::softCalibrationIsUsedWhereTheBoardHasOne() {
    QFETCH(bool, softCalibrated);
    QFETCH(bool, hasCalibrationFile);
    QFETCH(uint, raw);
    QFETCH(double, expected);

    StubComediLib lib;
    FakeDevice device = AnalogBoard({{-5, 5, UNIT_volt}});
    if (softCalibrated) {
        // Index 1 is the analog input. Without this flag the driver does not look for a
        // calibration at all, as the parse count below shows.
        device.subdevices[1].flags |= SDF_SOFT_CALIBRATED;
    }
    if (hasCalibrationFile) {
        // The braces zero the unused coefficients and the expansion origin, so the result is
        // simply the first coefficient plus the second times the raw value.
        comedi_polynomial_t polynomial{};
        polynomial.coefficients[0] = -5.2;
        polynomial.coefficients[1] = 0.0026;
        polynomial.order = 1;
        device.calibration = polynomial;
    }
    lib.devices[Board0] = device;
    lib.reading = raw;
    std::ostringstream diag;
    {
        // The inner scope ends the driver's life before the counters are checked, as the cleanup
        // is expected when the driver goes.
        ComediDriver driver(lib, diag);
        float volts = 0;
        // Three readings, so that a parse or a notice repeated on each reading would show as
        // three.
        for (int reading = 0; reading < 3; ++reading) {
            QCOMPARE(driver.dqVIn(0, 0, 0, volts, 0), 0);
            QCOMPARE(volts, float(expected));
        }
    }
    // The calibration file is read once for the board, not on every reading, and let go of
    // with the driver.
    QCOMPARE(lib.calibrationParses, softCalibrated ? 1 : 0);
    // A file that could not be loaded leaves nothing to release, so the parse is counted but no
    // cleanup follows.
    QCOMPARE(lib.calibrationCleanups, softCalibrated && hasCalibrationFile ? 1 : 0);
    // A calibrated board without its file says so once, not on every reading.
    if (softCalibrated && !hasCalibrationFile) {
        QCOMPARE(diag.str(), "dqw32: no calibration file "
                             "/var/lib/comedi/calibrations/stub_comedi0 for /dev/comedi0: readings "
                             "are nominal (comedi_soft_calibrate writes it)\n");
    } else {
        QVERIFY(diag.str().empty());
    }
}

void tst_ComediDriver::softCalibrationIsLookedUpForTheRangeInUse() {
    // Two ranges, and code 0 (-5..5 V) is range index 1: the file's setting for index 1 is the
    // one to use, not index 0's.
    StubComediLib lib;
    FakeDevice device = AnalogBoard({{-10, 10, UNIT_volt}, {-5, 5, UNIT_volt}});
    device.subdevices[1].flags |= SDF_SOFT_CALIBRATED;
    comedi_polynomial_t wide{};
    wide.order = 1;
    wide.coefficients[0] = -10.4;
    wide.coefficients[1] = 0.0052;
    comedi_polynomial_t narrow{};
    narrow.order = 1;
    narrow.coefficients[0] = -5.2;
    narrow.coefficients[1] = 0.0026;
    // The key is subdevice, channel and range index, so both settings are for channel 0 of the
    // analog input.
    device.settings[{1, 0, 0}] = wide;
    device.settings[{1, 0, 1}] = narrow;
    lib.devices[Board0] = device;
    lib.reading = 2048;
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    float volts = 0;
    QCOMPARE(driver.dqVIn(0, 0, 0, volts, 0), 0);
    QCOMPARE(volts, float(-5.2 + 0.0026 * 2048));
    QCOMPARE(driver.dqVIn(0, 0, 1, volts, 0), 0);
    QCOMPARE(volts, float(-10.4 + 0.0052 * 2048));
    // Channel 1 has no setting in the file: nominal, and said once.
    QCOMPARE(driver.dqVIn(0, 1, 0, volts, 0), 0);
    QCOMPARE(driver.dqVIn(0, 1, 0, volts, 0), 0);
    QCOMPARE(volts, float(-5 + 10 * 2048.0 / 4095));
    QCOMPARE(diag.str(), "dqw32: calibration file /var/lib/comedi/calibrations/stub_comedi0 has "
                         "no setting for -5 .. 5 V (range 1), channel 1, reference ground of "
                         "/dev/comedi0: readings are nominal\n");
}

// None of these codes has an exact match on its board. The choice is the narrowest range of the
// code's unit that holds both limits, or the widest one of that unit when none does.
void tst_ComediDriver::dqVInReadsACodeInTheRangeCoveringIt_data() {
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("rangeIndex");

    const Ranges m622x{
        {-10, 10, UNIT_volt}, {-5, 5, UNIT_volt}, {-1, 1, UNIT_volt}, {-0.2, 0.2, UNIT_volt}};
    const Ranges usbdux{{-4.096, 4.096, UNIT_volt},
                        {-2.048, 2.048, UNIT_volt},
                        {0, 4.096, UNIT_volt},
                        {0, 2.048, UNIT_volt}};
    // Code 14 means -2..2 V. Ranges 0 and 1 both hold it and 2 and 3 do not; range 1 is the
    // narrower of the two, which gives the finest steps without cutting the signal off.
    QTest::newRow("BIP2VOLTS in -5..5 V, the smallest holding -2..2") << m622x << 14 << 1;
    QTest::newRow("BIP1PT25VOLTS in -5..5 V, -1..1 is too small") << m622x << 3 << 1;
    QTest::newRow("BIPPT5VOLTS in -1..1 V") << m622x << 6 << 2;
    QTest::newRow("BIPPT1VOLTS in -0.2..0.2 V") << m622x << 7 << 3;
    QTest::newRow("BIP20VOLTS beyond every range: the widest") << m622x << 15 << 0;
    // Range 3 spans 2.048 V and holds 0..2 V. The ranges of index 0 to 2 hold it as well, but each
    // spans 4.096 V or more.
    QTest::newRow("UNI2VOLTS in 0..2.048 V, narrower than -2.048..2.048") << usbdux << 103 << 3;
    QTest::newRow("BIP1VOLTS in -2.048..2.048 V, 0..2.048 misses the negative half")
        << usbdux << 4 << 1;
    QTest::newRow("UNI5VOLTS beyond every range: the widest, first of equals")
        << usbdux << 101 << 0;
    QTest::newRow("MA4TO20 in 0..20 mA, not in a volt range")
        << Ranges{{-10, 10, UNIT_volt}, {0, 20, UNIT_mA}} << 200 << 1;
}

void tst_ComediDriver::dqVInReadsACodeInTheRangeCoveringIt() {
    QFETCH(Ranges, ranges);
    QFETCH(int, code);
    QFETCH(int, rangeIndex);

    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard(ranges);
    // Well inside the scale, so clamping plays no part in the expected value.
    lib.reading = 3000;
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    float volts = 0;
    QCOMPARE(driver.dqVIn(0, 0, code, volts, 0), 0);
    QVERIFY(lib.lastRead);
    QCOMPARE(lib.lastRead->range, unsigned(rangeIndex));
    const comedi_range& range = ranges[std::size_t(rangeIndex)];
    // The scale is that of the range read in, not of the code asked for. Code 14 read in -5..5 V
    // gives about 2.326 V here, which is more than the code's own 2 V limit.
    QCOMPARE(volts, float(range.min + (range.max - range.min) * 3000 / 4095));
    // dqAIn stays strict: the code is still refused there.
    int32_t value = 0;
    // dqAIn hands back raw steps and says nothing about the range, so a substituted range would
    // leave the caller scaling with the wrong limits.
    QCOMPARE(driver.dqAIn(0, 0, code, value), int32_t(dqcomedi::BadRange));
}

// A covering range is no refusal: the call succeeds, and the notice therefore carries no error
// number, unlike the reports of failed calls.
void tst_ComediDriver::coveringRangeIsToldOncePerChangeWhileReporting() {
    StubComediLib lib;
    lib.devices[Board0] =
        AnalogBoard({{-10, 10, UNIT_volt}, {-5, 5, UNIT_volt}, {-1, 1, UNIT_volt}});
    lib.reading = 3000;
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    float volts = 0;
    // 0 silences the reports and 3 turns them on again.
    driver.dqErrHandling(0, 0);
    QCOMPARE(driver.dqVIn(0, 0, 14, volts, 0), 0); // silenced: nothing
    QVERIFY(diag.str().empty());
    driver.dqErrHandling(3, 0);
    QCOMPARE(driver.dqVIn(0, 0, 1, volts, 0), 0); // the code's own range: nothing
    // The same code on the same channel three times in a row has to give a single line.
    for (int reading = 0; reading < 3; ++reading) {
        QCOMPARE(driver.dqVIn(0, 0, 14, volts, 0), 0);
    }
    // Another channel counts as a change although code and range stay the same, so this adds the
    // second line.
    QCOMPARE(driver.dqVIn(0, 1, 14, volts, 0), 0);
    QCOMPARE(diag.str(), "dqw32: dqVIn: range code 14 (-2 .. 2 V) is read in -5 .. 5 V (range 1), "
                         "channel 0, reference ground of /dev/comedi0\n"
                         "dqw32: dqVIn: range code 14 (-2 .. 2 V) is read in -5 .. 5 V (range 1), "
                         "channel 1, reference ground of /dev/comedi0\n");
}

// After a switch of channel or range the input stage may not have settled, and the first
// conversion can still carry the earlier signal. The stub's count of reads shows the extra
// conversion: two for a changed setting, one for an unchanged one.
void tst_ComediDriver::firstConversionAfterASettingChangeIsDiscarded() {
    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard({{-10, 10, UNIT_volt}, {-5, 5, UNIT_volt}});
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    float volts = 0;
    // The first reading of all has no earlier setting to match, so it counts as a change and costs
    // two conversions.
    QCOMPARE(driver.dqVIn(0, 0, 0, volts, 0), 0);
    QCOMPARE(lib.reads, 2);
    QCOMPARE(driver.dqVIn(0, 0, 0, volts, 0), 0);
    QCOMPARE(lib.reads, 3);
    QCOMPARE(driver.dqVIn(0, 0, 1, volts, 0), 0); // another range
    QCOMPARE(lib.reads, 5);
    QCOMPARE(driver.dqVIn(0, 2, 1, volts, 0), 0); // another channel
    QCOMPARE(lib.reads, 7);
    int32_t value = 0;
    // The last setting is remembered across entry points: dqAIn repeats channel 2 and code 1 as
    // left by dqVIn and needs one conversion only.
    QCOMPARE(driver.dqAIn(0, 2, 1, value), 0); // same setting, another entry point
    QCOMPARE(lib.reads, 8);
}

// Comedi expresses currents in milliamperes, while code 205 counts in amperes and code 200 in
// milliamperes. The result has to be in the unit of the code and not in that of the board.
void tst_ComediDriver::ampereCodeReadsInAmperes() {
    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard({{-25, 25, UNIT_mA}, {4, 20, UNIT_mA}});
    lib.reading = 3000;
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    float value = 0;
    QCOMPARE(driver.dqVIn(0, 0, 205, value, 0), 0);
    // 50 * 3000 / 4095 is about 36.63, so the current is about 11.63 mA, returned as about
    // 0.01163.
    QCOMPARE(value, float((-25 + 50 * 3000.0 / 4095) / 1000));
    QCOMPARE(driver.dqVIn(0, 0, 200, value, 0), 0);
    QCOMPARE(value, float(4 + 16 * 3000.0 / 4095));
    lib.reading = 4095;
    QCOMPARE(driver.dqVIn(0, 0, 205, value, 0), 0);
    // Full scale is 25 mA, so the upper limit too has to come out in amperes.
    QCOMPARE(value, 0.025F);
}

void tst_ComediDriver::board0CanBeAnotherDeviceFile() {
    StubComediLib lib;
    lib.devices["/dev/comedi4"] = AnalogBoard();
    std::ostringstream diag;
    // The third argument replaces the path for board 0 alone.
    ComediDriver driver(lib, diag, "/dev/comedi4");

    int32_t count = 0;
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 7, count), 0);
    QCOMPARE(count, 16);
    // Other boards keep their own numbers.
    QCOMPARE(driver.dqGetConfig(2, 4, 0, 7, count), 0);
    QCOMPARE(driver.dqGetConfig(2, 1, 0, 7, count), int32_t(dqcomedi::BadBoard));
    QVERIFY(diag.str().find("cannot open /dev/comedi1") != std::string::npos);
}

// The rows come straight from the shared range table, so a code added there is tested without a
// change here.
void tst_ComediDriver::everyCodeHasTheLimitsAndUnitOfTheRangeTable_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<float>("span");
    QTest::addColumn<int>("unit");
    for (const auto& row : rangerows::AllRanges) {
        QTest::newRow(row.name) << int(row.code) << row.span << int(row.unit);
    }
}

// Checks the limits behind each code directly, without a driver or a stub. The span and one more
// fact about the limits are enough to fix both ends: a span of 10 with min equal to -max can only
// be -5..5.
void tst_ComediDriver::everyCodeHasTheLimitsAndUnitOfTheRangeTable() {
    QFETCH(int, code);
    QFETCH(float, span);
    QFETCH(int, unit);

    const auto limits = dqcomedi::LimitsOfCode(code);
    if (code == -1) {
        QVERIFY(!limits); // NOTUSED names no range to read in
        return;
    }
    // A failed QVERIFY leaves the function, so the limits are not dereferenced when there are
    // none.
    QVERIFY(limits);
    // The span in the code's own unit, as the program scales its chart with it.
    QCOMPARE(float((limits->max - limits->min) * limits->toCodeUnit), span);
    switch (static_cast<rangerows::RangeUnit>(unit)) {
    case rangerows::RangeUnit::Volts:
        QCOMPARE(limits->unit, unsigned{UNIT_volt});
        QCOMPARE(limits->toCodeUnit, 1.0);
        break;
    case rangerows::RangeUnit::Milliamperes:
        QCOMPARE(limits->unit, unsigned{UNIT_mA});
        QCOMPARE(limits->toCodeUnit, 1.0);
        break;
    case rangerows::RangeUnit::Amperes:
        QCOMPARE(limits->unit, unsigned{UNIT_mA}); // Comedi's only current unit
        QCOMPARE(limits->toCodeUnit, 0.001);
        break;
    // A ratio has no unit in Comedi, so it is looked for as UNIT_none with its numbers unchanged.
    case rangerows::RangeUnit::VoltsPerVolt:
        QCOMPARE(limits->unit, unsigned{UNIT_none});
        QCOMPARE(limits->toCodeUnit, 1.0);
        break;
    }
    // Bipolar codes are symmetric about 0, unipolar ones start at 0; the MA codes are the
    // current loops they name.
    if ((code >= 0 && code <= 23) || code == 205 || code == 400) {
        QCOMPARE(limits->min, -limits->max);
    } else if (code >= 100 && code <= 114) {
        QCOMPARE(limits->min, 0.0);
    } else {
        // Neither symmetry nor a start at 0 holds for this group as a whole, so both limits are
        // written out. A new code outside the groups above needs an entry here.
        const std::map<int, std::pair<double, double>> loops{
            {200, {4, 20}}, {201, {2, 10}}, {202, {1, 5}}, {203, {0.5, 2.5}}, {204, {0, 20}}};
        // Checked first because at() throws for a key that is not in the map.
        QVERIFY(loops.count(code) == 1);
        QCOMPARE(limits->min, loops.at(code).first);
        QCOMPARE(limits->max, loops.at(code).second);
    }
}

// 0xabcdef needs all 24 bits and has the top one set, so a value cut to 16 bits or sign-extended
// from 24 would not compare equal.
void tst_ComediDriver::rawReadingIsPassedThrough() {
    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard({{-5, 5, UNIT_volt}}, 0xffffff);
    lib.reading = 0xabcdef;
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    int32_t value = 0;
    QCOMPARE(driver.dqAIn(0, 3, 0, value), 0);
    QCOMPARE(value, 0xabcdef);
    // Cleared so that the second comparison can't pass on what dqAIn left behind.
    value = 0;
    QCOMPARE(driver.dqAIn32(0, 3, 0, value, 0), 0);
    QCOMPARE(value, 0xabcdef);
}

// The rows show the order of preference: ground, then common, then differential, then other, each
// taken only when the ones before it are not offered.
void tst_ComediDriver::readingUsesAReferenceTheSubdeviceOffers_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<uint>("aref");

    QTest::newRow("ground first") << (SDF_GROUND | SDF_COMMON | SDF_DIFF) << uint(AREF_GROUND);
    QTest::newRow("common without ground") << (SDF_COMMON | SDF_DIFF) << uint(AREF_COMMON);
    QTest::newRow("differential only") << SDF_DIFF << uint(AREF_DIFF);
    QTest::newRow("other only") << SDF_OTHER << uint(AREF_OTHER);
}

void tst_ComediDriver::readingUsesAReferenceTheSubdeviceOffers() {
    QFETCH(int, flags);
    QFETCH(uint, aref);

    StubComediLib lib;
    FakeDevice device = AnalogBoard();
    // Assigned and not or-ed, as SDF_GROUND set by Subdevice would otherwise stay and win in each
    // row.
    device.subdevices[1].flags = SDF_READABLE | flags;
    lib.devices[Board0] = device;
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    float volts = 0;
    QCOMPARE(driver.dqVIn(0, 0, 1, volts, 0), 0);
    QCOMPARE(lib.lastRead->aref, aref);
}

void tst_ComediDriver::everyBoardCallFailsWithoutADevice_data() {
    QTest::addColumn<int>("board");
    // A QString column, because Qt Test stores a streamed string literal as a QString.
    QTest::addColumn<QString>("path");

    QTest::newRow("board 0") << 0 << "/dev/comedi0";
    QTest::newRow("board 3") << 3 << "/dev/comedi3";
}

// With no device in the stub each board call has to fail at the open, before its own checks. That
// holds for the trigger and event calls as well: they give BadBoard here although they are refused
// with another status on a working board.
void tst_ComediDriver::everyBoardCallFailsWithoutADevice() {
    QFETCH(int, board);
    QFETCH(QString, path);

    StubComediLib lib;
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    float revision = 6.2F;
    // These two calls name no board, so they succeed without a device.
    QCOMPARE(driver.dqDeclareRevision(revision), 0);
    QCOMPARE(driver.dqErrHandling(3, 0), 0);

    int32_t value = 0;
    float volts = 0;
    const std::vector<int32_t> statuses{
        driver.dqGetConfig(2, board, 0, 7, value),
        driver.dqGetConfig(2, board, 0, 291, value),
        driver.dqGetConfig(2, board, 0, 13, value),
        driver.dqGetConfig(2, board, 0, 114, value),
        driver.dqAIn(board, 0, 0, value),
        driver.dqAIn32(board, 0, 0, value, 0),
        driver.dqVIn(board, 0, 0, volts, 0),
        driver.dqAOut(board, 0, 0, 0),
        driver.dqSetTrigger(board, 0, 0, 0),
        driver.dqDaqSetTrigger(board, 0, 2, 0, 0, 0, 0.0F, 0.1F, 0),
        driver.dqDisableEvent(board, 1),
    };
    for (const int32_t status : statuses) {
        QCOMPARE(status, int32_t(dqcomedi::BadBoard));
    }
    // Discovery reads the count whatever the status: it must stay 0.
    QCOMPARE(value, 0);

    // Each refusal names the device and comedilib's reason.
    const std::string text = diag.str();
    // While reporting is on, equal failures are not merged: eleven calls give eleven lines.
    QCOMPARE(CountLines(text), int(statuses.size()));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        QVERIFY2(line.find("cannot open " + path.toStdString() + ": No such file or directory") !=
                     std::string::npos,
                 line.c_str());
    }
    // Despite the attempts above the stub has no device that was opened.
    QCOMPARE(lib.opens, 0);
}

// Both errors mean that the file is there but the user may not open it, so both have to lead to
// the hint about the group.
void tst_ComediDriver::permissionDeniedPointsAtTheDeviceGroup_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");
    QTest::newRow("EACCES") << EACCES << "Permission denied";
    QTest::newRow("EPERM") << EPERM << "Operation not permitted";
}

void tst_ComediDriver::permissionDeniedPointsAtTheDeviceGroup() {
    QFETCH(int, error);
    QFETCH(QString, reason);

    StubComediLib lib;
    lib.openError = error;
    std::ostringstream diag;
    ComediDriver driver(lib, diag);
    std::vector<std::string> handed;
    // The address of the vector comes back to Collect as its context with each text.
    QCOMPARE(driver.setReportHandler(Collect, &handed), 0);

    int32_t count = 0;
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 7, count), int32_t(dqcomedi::BadBoard));
    const std::string line =
        "dqw32: dqGetConfig: error 1: cannot open /dev/comedi0: " + reason.toStdString() +
        " (the user needs to be in the device's group, iocard on Debian)";
    // The stream gets a newline after the text and the handler gets the bare text.
    QCOMPARE(diag.str(), line + "\n");
    // The program is handed the same words as stderr.
    QCOMPARE(handed, std::vector<std::string>{line});
}

void tst_ComediDriver::deviceWithoutABoardPointsAtTheDeviceOverride_data() {
    QTest::addColumn<QString>("board0Device");
    QTest::addColumn<QString>("hint");
    // Where legacy minors hold /dev/comedi0, the board sits further on.
    QTest::newRow("/dev/comedi0") << QString()
                                  << " (no board is attached to it: a board at another minor, "
                                     "as legacy minors make it, is named with "
                                     "DQCOMEDI_DEVICE=/dev/comedi<n>)";
    // The device file was named already: nothing to point at.
    QTest::newRow("named") << "/dev/comedi4" << QString();
}

// ENODEV differs from a missing file: the device file exists but no board stands behind it. The
// complete text is compared, so a hint given in the wrong row fails as well.
void tst_ComediDriver::deviceWithoutABoardPointsAtTheDeviceOverride() {
    QFETCH(QString, board0Device);
    QFETCH(QString, hint);

    StubComediLib lib;
    lib.openError = ENODEV;
    std::ostringstream diag;
    ComediDriver driver(lib, diag, board0Device.toStdString());

    int32_t count = 0;
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 7, count), int32_t(dqcomedi::BadBoard));
    const QString path = board0Device.isEmpty() ? QString("/dev/comedi0") : board0Device;
    QCOMPARE(QString::fromStdString(diag.str()),
             "dqw32: dqGetConfig: error 1: cannot open " + path + ": No such device" + hint + "\n");
}

void tst_ComediDriver::boardWithoutAnalogInputRefusesInputCalls() {
    StubComediLib lib;
    FakeDevice device = AnalogBoard();
    // Removing index 1 also moves the analog output from 2 to 1, so the driver has to find
    // subdevices by type and not by a fixed place.
    device.subdevices.erase(device.subdevices.begin() + 1); // digital and analog output only
    lib.devices[Board0] = device;
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    int32_t count = 0;
    int32_t bits = 0;
    int32_t value = 0;
    float volts = 0;
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 7, count), int32_t(dqcomedi::NoSubdevice));
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 291, bits), int32_t(dqcomedi::NoSubdevice));
    QCOMPARE(driver.dqAIn(0, 0, 1, value), int32_t(dqcomedi::NoSubdevice));
    QCOMPARE(driver.dqAIn32(0, 0, 1, value, 0), int32_t(dqcomedi::NoSubdevice));
    QCOMPARE(driver.dqVIn(0, 0, 1, volts, 0), int32_t(dqcomedi::NoSubdevice));
    // A refused request leaves the caller's number as it was, so a program that reads the count
    // without looking at the status sees no channels.
    QCOMPARE(count, 0);
    QCOMPARE(bits, 0);
    QVERIFY(diag.str().find("/dev/comedi0 has no analog input subdevice") != std::string::npos);

    // Its output still works.
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 13, count), 0);
    QCOMPARE(count, 2);
    // Channel 1 is the last of the output's two, code 1 is its first range, and 2048 is about
    // mid-scale.
    QCOMPARE(driver.dqAOut(0, 1, 1, 2048), 0);
}

// Seven calls on two boards may open each device once only. Both stay open until the driver is
// destroyed, which the inner scope brings about before the last check.
void tst_ComediDriver::deviceIsOpenedOnceAndClosedWithTheDriver() {
    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard();
    lib.devices["/dev/comedi1"] = AnalogBoard();
    std::ostringstream diag;
    {
        ComediDriver driver(lib, diag);
        int32_t value = 0;
        float volts = 0;
        for (int tick = 0; tick < 5; ++tick) {
            QCOMPARE(driver.dqVIn(0, 0, 1, volts, 0), 0);
        }
        QCOMPARE(driver.dqGetConfig(2, 0, 0, 7, value), 0);
        QCOMPARE(driver.dqAIn(1, 0, 1, value), 0);
        QCOMPARE(lib.opens, 2);
        QCOMPARE(lib.closes, 0);
    }
    QCOMPARE(lib.closes, 2);
}

// A failed open is not remembered, so a board that turns up later is found by the same driver
// without a restart.
void tst_ComediDriver::openIsRetriedAfterAFailure() {
    StubComediLib lib;
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    int32_t count = 0;
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 7, count), int32_t(dqcomedi::BadBoard));
    lib.devices[Board0] = AnalogBoard(); // the module got loaded meanwhile
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 7, count), 0);
    QCOMPARE(count, 16);
}

// The board is present and working, so these refusals come from the calls themselves and not from
// a failed open.
void tst_ComediDriver::eventsAndTriggersAreRefused() {
    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard();
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    for (const int32_t event : {1, 4, 8, 16, 32}) {
        QCOMPARE(driver.dqDisableEvent(0, event), int32_t(dqcomedi::BadEvent));
    }
    QCOMPARE(driver.dqSetTrigger(0, 0, 0, 0), int32_t(dqcomedi::BadTrigger));
    QCOMPARE(driver.dqSetTrigger(0, 12, 0, 0), int32_t(dqcomedi::BadTrigger));
    QCOMPARE(driver.dqDaqSetTrigger(0, 0, 2, 0, 0, 0, 0.0F, 0.1F, 0),
             int32_t(dqcomedi::BadTrigger));
}

// Info type 2, device 0, item 7 is a request that works. The rows each change one of the three, so
// each is shown to be checked.
void tst_ComediDriver::unknownConfigRequestsAreRefused_data() {
    QTest::addColumn<int>("infoType");
    QTest::addColumn<int>("devNum");
    QTest::addColumn<int>("item");

    QTest::newRow("info type 1") << 1 << 0 << 7;
    QTest::newRow("device 1") << 2 << 1 << 7;
    QTest::newRow("item 8") << 2 << 0 << 8;
    QTest::newRow("item 0") << 2 << 0 << 0;
}

void tst_ComediDriver::unknownConfigRequestsAreRefused() {
    QFETCH(int, infoType);
    QFETCH(int, devNum);
    QFETCH(int, item);

    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard();
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    // A value the driver would not produce as a count, to show that a refused request does not
    // write to it.
    int32_t value = -7;
    QCOMPARE(driver.dqGetConfig(infoType, 0, devNum, item, value),
             int32_t(dqcomedi::BadConfigItem));
    QCOMPARE(value, -7);
}

// The last argument holds the options, and 0 is the value accepted elsewhere in these tests.
// Channel and range are valid, so the option is what gets refused, and that before any conversion.
void tst_ComediDriver::nonZeroOptionsAreRefused() {
    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard();
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    int32_t value = 0;
    float volts = 0;
    QCOMPARE(driver.dqAIn32(0, 0, 1, value, 1), int32_t(dqcomedi::BadOption));
    QCOMPARE(driver.dqVIn(0, 0, 1, volts, 4), int32_t(dqcomedi::BadOption));
    QVERIFY(!lib.lastRead);
}

void tst_ComediDriver::failedReadingReportsComedilibsReason() {
    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard();
    lib.readError = EIO;
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    // Has to survive the failure: on an error the caller's variable is left alone.
    float volts = 123;
    QCOMPARE(driver.dqVIn(0, 2, 1, volts, 0), int32_t(dqcomedi::IoFailed));
    QCOMPARE(volts, 123.0F);
    QCOMPARE(diag.str(), "dqw32: dqVIn: error 7: reading channel 2 of /dev/comedi0: "
                         "Input/output error\n");
    // The device still answers: it stays open.
    QCOMPARE(driver.dqVIn(0, 2, 1, volts, 0), int32_t(dqcomedi::IoFailed));
    // Two failed readings still amount to one open. A failed reading does not make the driver
    // close and reopen the device.
    QCOMPARE(lib.opens, 1);
    QCOMPARE(lib.closes, 0);
}

// Discovery probes every range code with a reading: a device that cannot convert fails them
// all while silenced, and the user still learns why, once.
void tst_ComediDriver::failedReadingWhileSilencedIsToldOnceReportingResumes() {
    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard();
    lib.readError = EIO;
    std::ostringstream diag;
    ComediDriver driver(lib, diag);
    std::vector<std::string> handed;
    driver.setReportHandler(Collect, &handed);

    QCOMPARE(driver.dqErrHandling(0, 0), 0);
    int32_t value = 0;
    // The board offers both codes, 1 and 0, so these calls get as far as the conversion and fail
    // there, not at the range check.
    QCOMPARE(driver.dqAIn(0, 0, 1, value), int32_t(dqcomedi::IoFailed));
    QCOMPARE(driver.dqAIn(0, 0, 0, value), int32_t(dqcomedi::IoFailed));
    QCOMPARE(driver.dqAIn32(0, 0, 1, value, 0), int32_t(dqcomedi::IoFailed));
    QVERIFY(diag.str().empty());
    QVERIFY(handed.empty());

    QCOMPARE(driver.dqErrHandling(3, 0), 0);
    // Three failures leave one line, and it names dqAIn with channel 0: the first fault is the one
    // kept, not the last, which came from dqAIn32.
    const std::string told =
        "dqw32: dqAIn: error 7: reading channel 0 of /dev/comedi0: Input/output error";
    QCOMPARE(diag.str(), told + "\n");
    QCOMPARE(handed, std::vector<std::string>{told});
}

void tst_ComediDriver::outputValueOutsideTheScaleIsRefused() {
    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard();
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    // The scale runs from 0 to 4095. A negative value has to be caught while still signed, since
    // as an unsigned sample it would become a huge number.
    QCOMPARE(driver.dqAOut(0, 0, 1, -1), int32_t(dqcomedi::BadValue));
    QCOMPARE(driver.dqAOut(0, 0, 1, 4096), int32_t(dqcomedi::BadValue));
    QVERIFY(!lib.lastWrite);
    QCOMPARE(driver.dqAOut(0, 1, 1, 4095), 0);
    QCOMPARE(lib.lastWrite->data, 4095u);
    QCOMPARE(lib.lastWrite->channel, 1u);
}

// Item 114 gives the range code of the output. It is the code of the range last written with, and
// that of the subdevice's first range before any write.
void tst_ComediDriver::outputRangeInUseFollowsTheLastWrite() {
    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard({{-10, 10, UNIT_volt}, {0, 5, UNIT_volt}});
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    int32_t code = -1;
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 114, code), 0);
    QCOMPARE(code, 1); // the first range, before any write: BIP10VOLTS
    QCOMPARE(driver.dqAOut(0, 0, 101, 0), 0);
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 114, code), 0);
    QCOMPARE(code, 101);
    // A refused write leaves the range in use as it was.
    QCOMPARE(driver.dqAOut(0, 0, 0, 0), int32_t(dqcomedi::BadRange));
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 114, code), 0);
    QCOMPARE(code, 101);
}

// No code stands for -10.24..10.24 V. The request is refused rather than answered with the nearest
// code, BIP10VOLTS, which would have the caller scale its output wrongly.
void tst_ComediDriver::outputRangeWithoutACodeIsRefused() {
    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard({{-10.24, 10.24, UNIT_volt}});
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    int32_t code = -1;
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 114, code), int32_t(dqcomedi::BadConfigItem));
    QCOMPARE(code, -1);
}

void tst_ComediDriver::refusalsAreReportedUnlessSilenced() {
    StubComediLib lib;
    lib.devices[Board0] = AnalogBoard({{-10, 10, UNIT_volt}});
    std::ostringstream diag;
    ComediDriver driver(lib, diag);

    // Before any dqErrHandling the driver reports.
    int32_t value = 0;
    QCOMPARE(driver.dqAIn(0, 0, 0, value), int32_t(dqcomedi::BadRange));
    QCOMPARE(diag.str(), "dqw32: dqAIn: error 4: range code 0 (-5 .. 5 V) not offered on "
                         "channel 0 of the analog input of /dev/comedi0\n");

    // Silenced, as during discovery: refusals say nothing.
    diag.str({});
    QCOMPARE(driver.dqErrHandling(0, 0), 0);
    // Among these 24 codes the board offers only code 1, so the loop makes 23 refusals that must
    // leave no text.
    for (int32_t code = 0; code <= 23; ++code) {
        driver.dqAIn(0, 0, code, value);
    }
    QCOMPARE(driver.dqDisableEvent(0, 1), int32_t(dqcomedi::BadEvent));
    QVERIFY(diag.str().empty());

    // Reporting again: one line per refusal, none for a success.
    QCOMPARE(driver.dqErrHandling(3, 0), 0);
    float volts = 0;
    QCOMPARE(driver.dqVIn(0, 0, 1, volts, 0), 0);
    // Also shows that the refusals met while silenced are dropped for good: turning reports on
    // again did not bring them back, unlike the faults of the board itself.
    QVERIFY(diag.str().empty());
    // The board has volt ranges alone, so dqVIn finds no range of the code's unit to read in and
    // refuses.
    QCOMPARE(driver.dqVIn(0, 0, 200, volts, 0), int32_t(dqcomedi::BadRange));
    QCOMPARE(driver.dqVIn(0, 99, 1, volts, 0), int32_t(dqcomedi::BadChannel));
    const std::string text = diag.str();
    QCOMPARE(CountLines(text), 2);
    QVERIFY(text.starts_with("dqw32: dqVIn: error 4: range code 200 (4 .. 20 mA) not offered"));
    // The newline in front pins the report to the start of the second line.
    QVERIFY(text.find("\ndqw32: dqVIn: error 3: channel 99 outside 0 .. 15 of the analog input "
                      "of /dev/comedi0\n") != std::string::npos);
}

// Two faults of the board itself, no device and no analog input. Both make each input request
// fail, so they are worth telling even when met while silenced.
void tst_ComediDriver::boardFaultMetWhileSilencedIsToldWhenReportingResumes_data() {
    QTest::addColumn<bool>("deviceExists");
    QTest::addColumn<QString>("told");

    QTest::newRow("no device") << false
                               << "dqw32: dqGetConfig: error 1: cannot open /dev/comedi0: No "
                                  "such file or directory\n";
    QTest::newRow("no analog input")
        << true << "dqw32: dqGetConfig: error 9: /dev/comedi0 has no analog input subdevice\n";
}

void tst_ComediDriver::boardFaultMetWhileSilencedIsToldWhenReportingResumes() {
    QFETCH(bool, deviceExists);
    QFETCH(QString, told);

    StubComediLib lib;
    if (deviceExists) {
        FakeDevice device = AnalogBoard();
        device.subdevices.erase(device.subdevices.begin() + 1);
        lib.devices[Board0] = device;
    }
    std::ostringstream diag;
    ComediDriver driver(lib, diag);
    std::vector<std::string> handed;
    driver.setReportHandler(Collect, &handed);

    // Start-up's order: the working setting, then discovery silenced, then the setting back.
    QCOMPARE(driver.dqErrHandling(3, 0), 0);
    QCOMPARE(driver.dqErrHandling(0, 0), 0);
    int32_t count = 0;
    // The same fault twice, then a refused event. The text expected below holds the first fault
    // alone, so neither the repeat nor the later refusal adds to it.
    QVERIFY(driver.dqGetConfig(2, 0, 0, 7, count) != 0);
    QVERIFY(driver.dqGetConfig(2, 0, 0, 7, count) != 0);
    // The status differs between the rows, a missing board in one and a refused event in the
    // other, so only a failure is asked for.
    QVERIFY(driver.dqDisableEvent(0, 1) != 0);
    QVERIFY(diag.str().empty());
    QVERIFY(handed.empty());
    QCOMPARE(driver.dqErrHandling(3, 0), 0);
    QCOMPARE(QString::fromStdString(diag.str()), told);
    // The expected text ends in the stream's newline, which the handler does not get, so the last
    // character is taken off.
    QCOMPARE(handed, std::vector<std::string>{told.chopped(1).toStdString()});

    // Told once, not again at the next change of setting.
    QCOMPARE(driver.dqErrHandling(0, 0), 0);
    QCOMPARE(driver.dqErrHandling(3, 0), 0);
    QCOMPARE(QString::fromStdString(diag.str()), told);
    QCOMPARE(handed.size(), size_t(1));
}

// Supplies a main with a core application and no GUI, so the tests run without a display. The moc
// include below it is needed because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_ComediDriver)
#include "tst_ComediDriver.moc"

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "SigrokDriver.h"

#include <QTest>

#include <libsigrok/libsigrok.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <memory>
#include <sstream>
#include <type_traits>
#include <vector>

using namespace std::chrono_literals;
using dqsigrok::SessionState;

// The driver over the real libsigrok and its demo device: no stand-in for either. Each test
// starts a session of its own; time moves on a clock the test can push forward, so that a
// stale reading needs no waiting.
class tst_SigrokDriver : public QObject {
    Q_OBJECT

private slots:
    void discoveryFindsTheDemoChannelsWithBipolarVoltageCodesOnly();
    // Qt Test runs a slot ending in _data first and then the slot of the same name once for each
    // row, so the column names and types here must match the QFETCH lines there.
    void channelCountIsTheInstrumentsAnalogChannels_data();
    void channelCountIsTheInstrumentsAnalogChannels();
    void asksForTheLowestSampleRateFromTenHertz();
    void squareWaveOfOneVoltReadsPlusAndMinusOneVolt();
    void channelMeasuringAnotherQuantityIsRefusedNamingIt_data();
    void channelMeasuringAnotherQuantityIsRefusedNamingIt();
    void overloadReadsAsTheEndOfTheRangeAskedFor_data();
    void overloadReadsAsTheEndOfTheRangeAskedFor();
    void readingThatIsNoNumberReadsAsAnOverload();
    void readingStaysCurrentForFivePeriodsWithinOneToTwoSeconds_data();
    void readingStaysCurrentForFivePeriodsWithinOneToTwoSeconds();
    void codesOutsideTheBipolarVoltageTableAreRefused_data();
    void codesOutsideTheBipolarVoltageTableAreRefused();
    void packetOfSeveralChannelsGivesTheChosenOnesNewestSample_data();
    void packetOfSeveralChannelsGivesTheChosenOnesNewestSample();
    void configuredChannelIsReadWithItsOwnSettings();
    void instrumentNotFoundIsToldAndLookedForAgain();
    void settingTheDeviceRefusesIsToldInLibsigroksWords();
    void endedAcquisitionGivesStaleRefusalWithReason();
    void endedAcquisitionIsResumedWhenTheDeviceIsBack();
    void deviceFoundAgainIsNotWaitedForDuringARun();
    void silentDeviceIsScannedForAgain();
    void streamingDeviceIsNotScannedForAgain();
    void noInstrumentConfiguredFindsNoChannelsAndSaysHowToConfigure();
    void unknownChannelNameIsToldWithTheChannelsThereAre();
    void unknownSigrokDriverIsTold();
    void otherBoardsChannelsAndOutputsAreRefused();
    void eventsAndTriggersAreRefused();
    void stopMidSessionJoinsTheThread();

private:
    // The members are destroyed in reverse order, and that order matters: the driver goes first
    // because it refers to the session and the reporter, and the offset goes last because the
    // session's clock reads it. The clock also captures this, so a Rig must stay where it was
    // built.
    struct Rig {
        explicit Rig(const std::string& device, const std::string& config = {},
                     std::chrono::milliseconds retry = 200ms,
                     std::chrono::milliseconds silence = 3s) {
            dqsigrok::SessionOptions options;
            options.settings.device = device;
            options.settings.config = config;
            options.retry = retry;
            options.silence = silence;
            // The offset is added to the real steady clock, so time keeps running and a test only
            // makes it jump. A stored 3 s makes a reading taken just before look a little over 3 s
            // old.
            options.clock = [this] { return std::chrono::steady_clock::now() + offset.load(); };
            session = std::make_unique<dqsigrok::SigrokSession>(options);
            driver = std::make_unique<dqsigrok::SigrokDriver>(*session, reporter);
        }
        // A reading newer than the newest one the test has seen, or the state after 5 s.
        SessionState nextReading() {
            // Tests call this in loops, so start() is also called on a session that is already
            // running. The newest reading is noted before the wait; if there is none yet, the
            // first to arrive will do. Otherwise a later arrival time is what tells a new reading
            // from the old one, since two readings in a row may carry the same value.
            session->start();
            const auto seen = session->state().newest;
            return session->waitFor(
                [&](const SessionState& state) {
                    return state.newest && (!seen || state.newest->arrival > seen->arrival);
                },
                5s);
        }
        // Atomic because the test stores it while the session's thread may be reading the clock.
        std::atomic<std::chrono::steady_clock::duration> offset{};
        std::ostringstream diag;
        dqreport::Reporter reporter{diag};
        std::unique_ptr<dqsigrok::SigrokSession> session;
        std::unique_ptr<dqsigrok::SigrokDriver> driver;
    };
};

void tst_SigrokDriver::discoveryFindsTheDemoChannelsWithBipolarVoltageCodesOnly() {
    Rig rig("demo");
    auto& driver = *rig.driver;
    QCOMPARE(driver.dqErrHandling(0, 0), 0);
    int32_t count = 0;
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 7, count), 0);
    // dqGetConfig comes before the look at the state, because the number of channels is known only
    // once the instrument has been found.
    QCOMPARE(count, rig.session->state().analogChannels);
    QVERIFY(count > 0);
    int32_t resolution = 0;
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 291, resolution), 0);
    QCOMPARE(resolution, dqsigrok::ReadingResolution);

    // The probe as discovery makes it: 32-bit reads for 0 to 23, then the unipolar and
    // current blocks; code 0 ("BIP5VOLTS") is the first taken.
    int32_t value = 0;
    for (int32_t code = 0; code <= 23; ++code) {
        QVERIFY2(driver.dqAIn32(0, 0, code, value, 0) == 0, qPrintable(QString::number(code)));
    }
    // None of these codes belongs to the bipolar voltage table, so each must be refused, even
    // though code 0 has just been read without trouble.
    for (int32_t code = 100; code <= 114; ++code) {
        QCOMPARE(driver.dqAIn(0, 0, code, value), int32_t{dqsigrok::BadRange});
    }
    for (int32_t code = 200; code <= 205; ++code) {
        QCOMPARE(driver.dqAIn(0, 0, code, value), int32_t{dqsigrok::BadRange});
    }
    // Turning reporting on again would tell a failure held back under silence, as it does for a
    // missing instrument. Nothing may come out here: range codes refused while discovery was
    // probing are no news to the user.
    QCOMPARE(driver.dqErrHandling(3, 0), 0);
    QVERIFY2(rig.diag.str().empty(), rig.diag.str().c_str());
}

void tst_SigrokDriver::channelCountIsTheInstrumentsAnalogChannels_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("count");
    QTest::newRow("one") << "demo:analog_channels=1" << 1;
    QTest::newRow("three, no logic") << "demo:analog_channels=3:logic_channels=0" << 3;
}

void tst_SigrokDriver::channelCountIsTheInstrumentsAnalogChannels() {
    QFETCH(QString, device);
    QFETCH(int, count);
    Rig rig(device.toStdString());
    int32_t value = 0;
    QCOMPARE(rig.driver->dqGetConfig(2, 0, 0, 7, value), 0);
    QCOMPARE(value, count);
}

void tst_SigrokDriver::asksForTheLowestSampleRateFromTenHertz() {
    // The demo offers 1 Hz to 1 GHz in steps of 1 Hz and runs at 200 kHz unless told.
    Rig rig("demo");
    // The test makes no start() call of its own, so waiting for the connection has to be enough to
    // get the session running.
    const auto state = rig.session->waitForConnection(5s);
    QCOMPARE(state.phase, SessionState::Phase::Running);
    // The demo would also take 1 Hz, so 10 shows that the driver picks the lowest rate that is not
    // below ten hertz, not simply the lowest one offered.
    QCOMPARE(state.samplerate, uint64_t{10});
}

void tst_SigrokDriver::squareWaveOfOneVoltReadsPlusAndMinusOneVolt() {
    Rig rig("demo", "pattern=square:amplitude=1");
    auto& driver = *rig.driver;
    int32_t count = 0;
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 7, count), 0);
    // At 10 Hz the demo's square wave spends half a second at each level.
    int highs = 0;
    int lows = 0;
    // A level lasts about five readings at 10 Hz, so a full wave takes ten, and 60 readings cover
    // some six waves. The loop stops as soon as both levels have been seen twice; the limit only
    // keeps a wave stuck at one level from running for ever.
    for (int i = 0; i < 60 && (highs < 2 || lows < 2); ++i) {
        QVERIFY(rig.nextReading().newest);
        float volts = 0;
        QCOMPARE(driver.dqVIn(0, 0, 0, volts, 0), 0);
        // The comparison is exact on purpose: a value off by a rounding step would mean that the
        // reading had been converted on its way through the driver.
        QVERIFY2(volts == 1.0F || volts == -1.0F, qPrintable(QString::number(volts)));
        (volts > 0 ? highs : lows) += 1;
    }
    QVERIFY(highs >= 2);
    QVERIFY(lows >= 2);
    QVERIFY2(rig.diag.str().empty(), rig.diag.str().c_str());
}

void tst_SigrokDriver::channelMeasuringAnotherQuantityIsRefusedNamingIt_data() {
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<QString>("named");
    QTest::newRow("current") << "current"
                             << "current";
    QTest::newRow("resistance") << "resistance"
                                << "resistance";
    QTest::newRow("AC voltage") << "voltage+ac"
                                << "AC voltage";
}

void tst_SigrokDriver::channelMeasuringAnotherQuantityIsRefusedNamingIt() {
    QFETCH(QString, quantity);
    QFETCH(QString, named);
    Rig rig("demo", "measured_quantity=" + quantity.toStdString());
    auto& driver = *rig.driver;
    // A reading has to be there first, or the calls below could be refused for want of one instead
    // of for its quantity.
    QVERIFY(rig.nextReading().newest);
    int32_t value = 0;
    // The two integer reads answer with the same status as for a range code they do not offer.
    // Only dqVIn has a status of its own for a wrong quantity, and its report names the channel,
    // the device and what is measured.
    QCOMPARE(driver.dqAIn(0, 0, 0, value), int32_t{dqsigrok::BadRange});
    QCOMPARE(driver.dqAIn32(0, 0, 0, value, 0), int32_t{dqsigrok::BadRange});
    float volts = 0;
    QCOMPARE(driver.dqVIn(0, 0, 0, volts, 0), int32_t{dqsigrok::OtherQuantity});
    const std::string expected =
        "A0 of Demo device (demo) measures " + named.toStdString() + ", not DC voltage";
    QVERIFY2(rig.diag.str().find("dqw32: dqVIn: error 13: " + expected) != std::string::npos,
             rig.diag.str().c_str());
}

void tst_SigrokDriver::overloadReadsAsTheEndOfTheRangeAskedFor_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<float>("end");
    QTest::newRow("BIP5VOLTS") << 0 << 5.0F;
    QTest::newRow("BIP2PT5VOLTS") << 2 << 2.5F;
    QTest::newRow("BIPPT01VOLTS") << 9 << 0.01F;
}

void tst_SigrokDriver::overloadReadsAsTheEndOfTheRangeAskedFor() {
    QFETCH(int, code);
    QFETCH(float, end);
    // An infinite amplitude: the demo's square wave then reads +inf and -inf, as a meter's
    // overload does in sigrok.
    Rig rig("demo", "pattern=square:amplitude=inf");
    auto& driver = *rig.driver;
    bool high = false;
    bool low = false;
    // The square wave needs time to show both signs, so readings are taken until each has been
    // seen, 60 at most. With code 2, for example, +inf must read as exactly 2.5 and -inf as
    // exactly -2.5: the end comes from the code in the call, not from the reading.
    for (int i = 0; i < 60 && !(high && low); ++i) {
        QVERIFY(rig.nextReading().newest);
        float volts = 0;
        QCOMPARE(driver.dqVIn(0, 0, code, volts, 0), 0);
        QVERIFY2(volts == end || volts == -end, qPrintable(QString::number(volts)));
        (volts > 0 ? high : low) = true;
    }
    QVERIFY(high && low);
}

void tst_SigrokDriver::readingThatIsNoNumberReadsAsAnOverload() {
    // As several meter drivers mark an overload: NaN, with no sign, reads as the positive end.
    Rig rig("demo", "amplitude=nan");
    QVERIFY(rig.nextReading().newest);
    float volts = 0;
    QCOMPARE(rig.driver->dqVIn(0, 0, 2, volts, 0), 0);
    QCOMPARE(volts, 2.5F);
    // An overload is an ordinary reading for the program, so nothing is reported.
    QVERIFY2(rig.diag.str().empty(), rig.diag.str().c_str());
}

void tst_SigrokDriver::readingStaysCurrentForFivePeriodsWithinOneToTwoSeconds_data() {
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<int>("freshMs");
    // Five times zero would be raised to the lower limit of one second; a period not known yet
    // gets the upper limit instead.
    QTest::newRow("period not known yet") << 0 << 2000;
    // Five periods are 500 ms, which the lower limit raises to 1000.
    QTest::newRow("100 ms: a second at least") << 100 << 1000;
    QTest::newRow("300 ms: five periods") << 300 << 1500;
    // Five periods are 5 s, which the upper limit cuts to 2000 ms.
    QTest::newRow("1 s: two seconds at most") << 1000 << 2000;
}

void tst_SigrokDriver::readingStaysCurrentForFivePeriodsWithinOneToTwoSeconds() {
    QFETCH(int, periodMs);
    QFETCH(int, freshMs);
    QCOMPARE(dqsigrok::FreshFor(std::chrono::milliseconds(periodMs)),
             std::chrono::microseconds(std::chrono::milliseconds(freshMs)));
}

void tst_SigrokDriver::codesOutsideTheBipolarVoltageTableAreRefused_data() {
    // Each entry point with a range code, and what it answers to one it cannot take.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("status");
    QTest::newRow("dqAIn") << "dqAIn" << int{dqsigrok::BadRange};
    QTest::newRow("dqAIn32") << "dqAIn32" << int{dqsigrok::BadRange};
    QTest::newRow("dqVIn") << "dqVIn" << int{dqsigrok::BadRange};
    // The last two rows give statuses that do not depend on the code: other tests get the same
    // refusals from dqAOut and dqDaqSetTrigger with code 0.
    QTest::newRow("dqAOut") << "dqAOut" << int{dqsigrok::NoSubdevice};
    QTest::newRow("dqDaqSetTrigger") << "dqDaqSetTrigger" << int{dqsigrok::BadTrigger};
}

void tst_SigrokDriver::codesOutsideTheBipolarVoltageTableAreRefused() {
    QFETCH(QString, entry);
    QFETCH(int, status);
    // Just past the table's last code (23), and just before its first.
    Rig rig("demo");
    auto& driver = *rig.driver;
    QVERIFY(rig.nextReading().newest);
    for (const int32_t code : {24, -1}) {
        // The odd starting values show whether a refused call writes to its result. It must not,
        // so both are compared with 12345 after every call, whichever entry point the row names.
        int32_t value = 12345;
        float volts = 12345.0F;
        int32_t got = -1;
        if (entry == "dqAIn") {
            got = driver.dqAIn(0, 0, code, value);
        } else if (entry == "dqAIn32") {
            got = driver.dqAIn32(0, 0, code, value, 0);
        } else if (entry == "dqVIn") {
            got = driver.dqVIn(0, 0, code, volts, 0);
        } else if (entry == "dqAOut") {
            got = driver.dqAOut(0, 0, code, 0);
        } else {
            // The branch for the one row left, dqDaqSetTrigger; a new row in the table needs a
            // branch of its own above.
            got = driver.dqDaqSetTrigger(0, 0, 2, 0, 0, code, 0.0F, 0.1F, 0);
        }
        QVERIFY2(got == status, qPrintable(QStringLiteral("code %1: %2").arg(code).arg(got)));
        QCOMPARE(value, 12345);
        QCOMPARE(volts, 12345.0F);
    }
    // Only the reads refuse because of the range code, so only their reports have to name it.
    if (status == dqsigrok::BadRange) {
        QVERIFY2(rig.diag.str().find("range code 24 not offered") != std::string::npos,
                 rig.diag.str().c_str());
        QVERIFY2(rig.diag.str().find("range code -1 not offered") != std::string::npos,
                 rig.diag.str().c_str());
    }
}

void tst_SigrokDriver::packetOfSeveralChannelsGivesTheChosenOnesNewestSample_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("samples");
    QTest::newRow("the only one") << 1 << 0 << 3;
    QTest::newRow("first of two") << 2 << 0 << 3;
    QTest::newRow("last of two") << 2 << 1 << 3;
    QTest::newRow("middle of three, one sample") << 3 << 1 << 1;
    QTest::newRow("last of three") << 3 << 2 << 4;
}

void tst_SigrokDriver::packetOfSeveralChannelsGivesTheChosenOnesNewestSample() {
    QFETCH(int, channels);
    QFETCH(int, chosen);
    QFETCH(int, samples);
    // Some instruments (a power supply's outputs, a logger's inputs) send all their channels
    // in one packet, sample by sample. The packet's values end where a page that cannot be
    // read begins, so that reading past them ends the test.
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* pages =
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    QVERIFY(pages != MAP_FAILED);
    QVERIFY(mprotect(static_cast<char*>(pages) + page, page, PROT_NONE) == 0);
    const auto count = static_cast<size_t>(channels) * static_cast<size_t>(samples);
    auto* values = reinterpret_cast<float*>(static_cast<char*>(pages) + page) - count;
    for (size_t i = 0; i < count; ++i) {
        // NOLINTNEXTLINE(bugprone-integer-division): whole samples, on purpose
        values[i] = static_cast<float>(10 * (i / static_cast<size_t>(channels)) +
                                       i % static_cast<size_t>(channels)); // sample, channel
    }
    std::vector<sr_channel> channelList(static_cast<size_t>(channels));
    GSList* listed = nullptr;
    for (auto& channel : channelList) {
        channel.type = SR_CHANNEL_ANALOG;
        listed = g_slist_append(listed, &channel);
    }
    sr_analog_encoding encoding{};
    encoding.unitsize = sizeof(float);
    encoding.is_float = TRUE;
    encoding.scale = {1, 1};
    encoding.offset = {0, 1};
    sr_analog_meaning meaning{};
    meaning.mq = SR_MQ_VOLTAGE;
    meaning.unit = SR_UNIT_VOLT;
    meaning.channels = listed;
    // The packet's fields in the order libsigrok declares them; the meter's display digits
    // stay zero, as a packet of a meter that shows none.
    sr_datafeed_analog analog{};
    auto& [data, sampleCount, encodingOf, meaningOf, digitsOf] = analog;
    std::remove_pointer_t<decltype(digitsOf)> digits{};
    data = values;
    sampleCount = static_cast<uint32_t>(samples);
    encodingOf = &encoding;
    meaningOf = &meaning;
    digitsOf = &digits;

    const auto newest = dqsigrok::NewestSample(analog, &channelList[static_cast<size_t>(chosen)]);
    sr_channel other{};
    const auto absent = dqsigrok::NewestSample(analog, &other);
    g_slist_free(listed);
    munmap(pages, 2 * page);
    QVERIFY(newest.has_value());
    QCOMPARE(*newest, static_cast<float>(10 * (samples - 1) + chosen));
    QVERIFY(!absent.has_value());
}

void tst_SigrokDriver::configuredChannelIsReadWithItsOwnSettings() {
    // A1 is a sine wave of 10 V unless told: the settings go to its own channel group.
    dqsigrok::SessionOptions options;
    // Built by hand because Rig has no parameter for the channel.
    options.settings = {.device = "demo",
                        .channel = "A1",
                        .config = "pattern=square:amplitude=1",
                        .file = {},
                        .problem = {}};
    dqsigrok::SigrokSession session(options);
    std::ostringstream diag;
    dqreport::Reporter reporter(diag);
    dqsigrok::SigrokDriver driver(session, reporter);
    int32_t count = 0;
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 7, count), 0);
    QCOMPARE(session.state().channel, std::string("A1"));
    // Ten readings in a row span about a second at 10 Hz. Had the settings gone to another
    // channel, A1 would still be a sine wave and would soon give something other than plus or
    // minus 1. The wait is the one in nextReading without its start(), as dqGetConfig has already
    // set the session going.
    for (int i = 0; i < 10; ++i) {
        const auto seen = session.state().newest;
        QVERIFY(session
                    .waitFor(
                        [&](const SessionState& state) {
                            return state.newest && (!seen || state.newest->arrival > seen->arrival);
                        },
                        5s)
                    .newest);
        float volts = 0;
        QCOMPARE(driver.dqVIn(0, 0, 0, volts, 0), 0);
        QVERIFY2(volts == 1.0F || volts == -1.0F, qPrintable(QString::number(volts)));
    }
}

void tst_SigrokDriver::instrumentNotFoundIsToldAndLookedForAgain() {
    // The HID cable of many UNI-T meters, not plugged in. (A serial port that cannot be opened
    // would do as well, but libsigrok 0.5.2's serial meter drivers leak their port then.)
    Rig rig("uni-t-ut61e:conn=1a86.e008", {}, 50ms);
    // Starts at 7 to show that a failed count is written as 0, unlike the result of a refused
    // read, which is left alone.
    int32_t count = 7;
    QCOMPARE(rig.driver->dqGetConfig(2, 0, 0, 7, count), int32_t{dqsigrok::BadBoard});
    QCOMPARE(count, 0);
    QVERIFY2(rig.diag.str().find("dqw32: dqGetConfig: error 1: no sigrok device found for "
                                 "\"uni-t-ut61e:conn=1a86.e008\": is it connected") !=
                 std::string::npos,
             rig.diag.str().c_str());
    // An instrument that is not there leaves the session looking for it, so the phase is
    // Reconnecting and not Failed.
    const auto state = rig.session->waitFor(
        [](const SessionState& state) { return state.phase == SessionState::Phase::Reconnecting; },
        5s);
    QCOMPARE(state.phase, SessionState::Phase::Reconnecting);
}

void tst_SigrokDriver::settingTheDeviceRefusesIsToldInLibsigroksWords() {
    Rig rig("demo", "voltage_target=1");
    int32_t count = 0;
    QCOMPARE(rig.driver->dqGetConfig(2, 0, 0, 7, count), int32_t{dqsigrok::BadBoard});
    // The device is there but refuses its setting. That ends in Failed, where a missing device
    // ends in Reconnecting.
    QCOMPARE(rig.session->state().phase, SessionState::Phase::Failed);
    QVERIFY2(rig.diag.str().find("Demo device (demo) does not take voltage_target=1 (libsigrok: "
                                 "hwdriver: Option 'voltage_target' not available") !=
                 std::string::npos,
             rig.diag.str().c_str());
}

void tst_SigrokDriver::endedAcquisitionGivesStaleRefusalWithReason() {
    // Three samples, then the demo ends its acquisition, as a meter that goes away does; it
    // is not looked for again during the test.
    Rig rig("demo", "limit_samples=3", 10min);
    auto& driver = *rig.driver;
    int32_t count = 0;
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 7, count), 0);
    // The wait asks for a reading as well as the phase, since the calls below need a last reading
    // that can grow old.
    const auto ended = rig.session->waitFor(
        [](const SessionState& state) {
            return state.phase == SessionState::Phase::Reconnecting && state.newest;
        },
        5s);
    QCOMPARE(ended.phase, SessionState::Phase::Reconnecting);

    float volts = 0;
    QCOMPARE(driver.dqVIn(0, 0, 0, volts, 0), 0); // the last reading is still current
    // Three seconds is past the longest time a reading can stay current, which is two, so the same
    // call that has just succeeded must now be refused.
    rig.offset.store(3s);
    // As the program runs on a Spanish desktop: the seconds keep their full stop.
    const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
    const bool spanish = std::setlocale(LC_NUMERIC, "es_ES.UTF-8") != nullptr;
    const int32_t status = driver.dqVIn(0, 0, 0, volts, 0);
    // Put back before the status is checked, because a failing QCOMPARE returns and would leave
    // the locale changed for the tests that follow.
    std::setlocale(LC_NUMERIC, numeric.c_str());
    QCOMPARE(status, int32_t{dqsigrok::NoReading});
    if (!spanish) {
        qInfo("es_ES.UTF-8 is not generated here (scripts/deps makes it)");
    }
    const std::string report = rig.diag.str();
    // The text is matched only up to the decimal sign, as the digits after it depend on how fast
    // the test runs. A Spanish comma would give "3," and fail here.
    QVERIFY2(report.find("dqw32: dqVIn: error 12: no reading from Demo device (demo) for 3.") !=
                 std::string::npos,
             report.c_str());
    QVERIFY2(report.find("acquisition from Demo device (demo) ended") != std::string::npos,
             report.c_str());
}

void tst_SigrokDriver::endedAcquisitionIsResumedWhenTheDeviceIsBack() {
    Rig rig("demo", "limit_samples=3", 50ms);
    int32_t count = 0;
    QCOMPARE(rig.driver->dqGetConfig(2, 0, 0, 7, count), 0);
    // A second session alone is not enough: the newest reading may still be left from the first.
    // Its arrival must not lie before the start of the current session.
    const auto again = rig.session->waitFor(
        [](const SessionState& state) {
            return state.sessions >= 2 && state.newest && state.newest->arrival >= state.started;
        },
        10s);
    QVERIFY(again.sessions >= 2);
    float volts = 0;
    QCOMPARE(rig.driver->dqVIn(0, 0, 0, volts, 0), 0);
}

void tst_SigrokDriver::deviceFoundAgainIsNotWaitedForDuringARun() {
    // One reading at the end of each acquisition of a second, the average of its samples: a
    // slow instrument, found again after it went away, that sends its first reading late.
    Rig rig("demo", "averaging=1:avg_samples=0:limit_samples=10", 50ms);
    int32_t count = 0;
    QCOMPARE(rig.driver->dqGetConfig(2, 0, 0, 7, count), 0);
    // Waits for the end of the first acquisition, and for the one reading it gives, before the
    // clock is moved. That way the old reading is certain to be stale when the second session
    // begins.
    const auto ended = rig.session->waitFor(
        [](const SessionState& state) {
            return state.phase == SessionState::Phase::Reconnecting && state.newest;
        },
        10s);
    QCOMPARE(ended.phase, SessionState::Phase::Reconnecting);
    rig.offset.store(10s); // the last reading is long past when the device is back
    const auto again = rig.session->waitFor(
        [](const SessionState& state) {
            return state.sessions >= 2 && state.phase == SessionState::Phase::Running;
        },
        10s);
    QCOMPARE(again.phase, SessionState::Phase::Running);

    // The window reads on: the stale refusal at once, not the new session's first reading
    // after the window has stood still for it.
    float volts = 0;
    // The session is Running again but its first reading is still most of a second away. The call
    // has to answer from the old reading's age, a little over 10 s.
    QCOMPARE(rig.driver->dqVIn(0, 0, 0, volts, 0), int32_t{dqsigrok::NoReading});
    QVERIFY2(rig.diag.str().find("dqw32: dqVIn: error 12: no reading from Demo device (demo) for "
                                 "10.") != std::string::npos,
             rig.diag.str().c_str());
}

void tst_SigrokDriver::silentDeviceIsScannedForAgain() {
    // One sample a second, and a session that calls 300 ms without a reading silence.
    Rig rig("demo", "samplerate=1", 50ms, 300ms);
    // The first reading shows that the device did work. The next is due after a second, well past
    // the 300 ms allowed, so the session must give the device up and find it again.
    QVERIFY(rig.nextReading().newest);
    const auto again = rig.session->waitFor(
        [](const SessionState& state) {
            return state.sessions >= 2 && state.phase == SessionState::Phase::Running;
        },
        10s);
    QVERIFY(again.sessions >= 2);
}

void tst_SigrokDriver::streamingDeviceIsNotScannedForAgain() {
    // Ten readings a second, and a session that calls 500 ms without a reading silence: the
    // watch must measure the silence from the newest reading, not from the session's start.
    Rig rig("demo", {}, 50ms, 500ms);
    QVERIFY(rig.nextReading().newest);
    // Readings come about 100 ms apart, well within the 500 ms allowed. The wait ends early if a
    // second session appears, and otherwise once a reading arrives more than two seconds after the
    // start, four times the limit. A watch that counted from the start would have scanned again by
    // then.
    const auto later = rig.session->waitFor(
        [](const SessionState& state) {
            return state.sessions >= 2 ||
                   (state.newest && state.newest->arrival - state.started > 2s);
        },
        10s);
    QCOMPARE(later.sessions, 1U);
    QCOMPARE(later.phase, SessionState::Phase::Running);
    QVERIFY2(rig.diag.str().empty(), rig.diag.str().c_str());
}

void tst_SigrokDriver::noInstrumentConfiguredFindsNoChannelsAndSaysHowToConfigure() {
    Rig rig("");
    auto& driver = *rig.driver;
    QCOMPARE(driver.dqErrHandling(0, 0), 0);
    int32_t count = 5;
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 7, count), int32_t{dqsigrok::BadBoard});
    QCOMPARE(count, 0);
    QVERIFY(rig.diag.str().empty()); // held back while silenced
    // The failure is told by this call itself; no further failing call is needed to bring it out.
    QCOMPARE(driver.dqErrHandling(3, 0), 0);
    QVERIFY2(rig.diag.str().find("no sigrok instrument is configured: set DQSIGROK_DEVICE") !=
                 std::string::npos,
             rig.diag.str().c_str());
}

void tst_SigrokDriver::unknownChannelNameIsToldWithTheChannelsThereAre() {
    dqsigrok::SessionOptions options;
    options.settings.device = "demo:analog_channels=2";
    options.settings.channel = "X7";
    dqsigrok::SigrokSession session(options);
    std::ostringstream diag;
    dqreport::Reporter reporter(diag);
    dqsigrok::SigrokDriver driver(session, reporter);
    int32_t count = 0;
    // The device is found, but the wrong channel name makes the whole board fail, so the count is
    // 0 and not 2.
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 7, count), int32_t{dqsigrok::BadBoard});
    QCOMPARE(count, 0);
    QVERIFY2(diag.str().find("has no analog channel \"X7\" (it has A0, A1)") != std::string::npos,
             diag.str().c_str());
}

void tst_SigrokDriver::unknownSigrokDriverIsTold() {
    Rig rig("no-such-meter:conn=/dev/null");
    int32_t count = 0;
    QCOMPARE(rig.driver->dqGetConfig(2, 0, 0, 7, count), int32_t{dqsigrok::BadBoard});
    // Only the part before the first colon is the driver's name, so the report leaves the
    // connection out.
    QVERIFY2(rig.diag.str().find("libsigrok has no driver \"no-such-meter\"") != std::string::npos,
             rig.diag.str().c_str());
}

void tst_SigrokDriver::otherBoardsChannelsAndOutputsAreRefused() {
    Rig rig("demo");
    auto& driver = *rig.driver;
    int32_t value = 0;
    float volts = 0;
    // Apart from dqAOut, which has no output to write to, each call differs in one argument from
    // one that other tests show to succeed, so the status can be traced to that argument. No
    // reading is awaited first: these refusals must not turn into a complaint about a missing
    // reading.
    QCOMPARE(driver.dqGetConfig(2, 1, 0, 7, value), int32_t{dqsigrok::BadBoard});
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 13, value), int32_t{dqsigrok::NoSubdevice});
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 8, value), int32_t{dqsigrok::BadConfigItem});
    QCOMPARE(driver.dqGetConfig(1, 0, 0, 7, value), int32_t{dqsigrok::BadConfigItem});
    QCOMPARE(driver.dqVIn(0, 1, 0, volts, 0), int32_t{dqsigrok::BadChannel});
    QCOMPARE(driver.dqVIn(0, 0, 0, volts, 1), int32_t{dqsigrok::BadOption});
    QCOMPARE(driver.dqVIn(0, 0, 100, volts, 0), int32_t{dqsigrok::BadRange});
    QCOMPARE(driver.dqAOut(0, 0, 0, 0), int32_t{dqsigrok::NoSubdevice});
}

void tst_SigrokDriver::eventsAndTriggersAreRefused() {
    Rig rig("demo");
    auto& driver = *rig.driver;
    for (int32_t event : {1, 4, 8, 16, 32}) {
        QCOMPARE(driver.dqDisableEvent(0, event), int32_t{dqsigrok::BadEvent});
    }
    QCOMPARE(driver.dqSetTrigger(0, 0, 0, 0), int32_t{dqsigrok::BadTrigger});
    QCOMPARE(driver.dqSetTrigger(0, 12, 0, 0), int32_t{dqsigrok::BadTrigger});
    // Range code 0 is one the reads accept, so the refusal here is about the trigger and not about
    // the range.
    QCOMPARE(driver.dqDaqSetTrigger(0, 0, 2, 0, 0, 0, 0.0F, 0.1F, 0),
             int32_t{dqsigrok::BadTrigger});
}

void tst_SigrokDriver::stopMidSessionJoinsTheThread() {
    Rig rig("demo");
    QVERIFY(rig.nextReading().newest);
    rig.session->stop();
    // The state can still be read after the stop, and the count stays at 1: stopping must not lead
    // to another search for the device.
    QCOMPARE(rig.session->state().sessions, 1U);
    rig.session->stop(); // a second stop, as the destructor makes, is harmless
}

QTEST_GUILESS_MAIN(tst_SigrokDriver)
#include "tst_SigrokDriver.moc"

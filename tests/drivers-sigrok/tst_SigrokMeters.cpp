// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "MeterEmulator.h"
#include "SerialPort.h"
#include "SigrokDriver.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using dqsigrok::SessionState;
using Mode = MeterDisplay::Mode;
using Protocol = MeterEmulator::Protocol;

namespace {

// One thing done to the meter, then one dqVIn and what it gives.
struct Step {
    // Perform carries the action out before dqVIn is called. Pause, ShowDropped, LinkGone and Slow
    // move the session's clock forward instead of sleeping; Unplug lets 3 s of real time pass.
    enum class Action {
        Show,        // the display changes; the readings that follow show it
        ShowDropped, // the display changes to something libsigrok sends nothing for
        Pause,       // the meter sends nothing, for 1.5 s
        Resume,
        Unplug,   // the cable pulled, for 3 s
        LinkGone, // the port's name removed, the port itself still there
        Replug,
        Slow, // a reading every 2.5 s, then 2.2 s without one
    };
    Action action = Action::Show;
    MeterDisplay display;
    // Passed to dqVIn as it stands. It shows in the overload rows, where "OL" must give the
    // positive end of the range: 5.0 for code 0, 2.5 for code 2 and 0.01 for code 9.
    int32_t range = 0; // the code dqVIn asks for
    // Compared exactly, and it also decides which of the next two fields is checked.
    int32_t status = 0;
    float volts = 0;  // read on status 0
    // A part of the report is enough: the test searches for it and does not compare the whole
    // text.
    std::string told; // in the report otherwise
};

using Steps = std::vector<Step>;

// Sets mode and digits and leaves the flags at their defaults. The digits are the text on the
// display, so a sign or "OL" goes in as it is.
MeterDisplay Shown(Mode mode, const std::string& digits) {
    MeterDisplay display;
    display.mode = mode;
    display.digits = digits;
    return display;
}

MeterDisplay Dc(const std::string& digits) {
    return Shown(Mode::DcVolts, digits);
}

// Works on its own copy, like the two wrappers below, so calls can be nested: Milli(Dc("-12.34"))
// is a display of -12.34 mV, which dqVIn must give as -0.01234.
MeterDisplay Milli(MeterDisplay display) {
    display.milli = true;
    return display;
}

// The digits stay the same, so a refusal of Held(Dc("1.234")) right after a good 1.234 can come
// from nothing but the flag.
MeterDisplay Held(MeterDisplay display) {
    display.hold = true;
    return display;
}

MeterDisplay Relative(MeterDisplay display) {
    display.relative = true;
    return display;
}

// The expected value is in volts whatever the prefix on the display.
Step Reads(const MeterDisplay& display, float volts, int32_t range = 0) {
    return {Step::Action::Show, display, range, 0, volts, {}};
}

// Asks at range 0. The 0 for volts is a filler, since the value is not looked at when the status
// is not 0.
Step Refused(const MeterDisplay& display, const std::string& told) {
    return {Step::Action::Show, display, 0, dqsigrok::OtherQuantity, 0, told};
}

// The display is left at its default because Perform does not use it for these actions. A step
// that changes the display and still expects NoReading, as ShowDropped does, has to be written out
// in full.
Step Stale(Step::Action action, const std::string& told) {
    return {action, {}, 0, dqsigrok::NoReading, 0, told};
}

// No new display is shown, so the expected volts are those of the last Show step.
Step Again(Step::Action action, float volts) {
    return {action, {}, 0, 0, volts, {}};
}

enum class Port {
    Emulated, // the emulator's own name, /dev/../../..<dir>/ttyEMU
    ById,     // a stable link to it, as udev makes in /dev/serial/by-id
};

// User plus system time of the whole process, all threads included, so the work of the session and
// of the emulator's threads in this process is counted. The total means little alone; callers take
// the difference of two calls.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// This process's descriptors whose file is `device` (also once it is gone).
int DescriptorsNamed(const std::string& device) {
    int count = 0;
    // With an error code, a descriptor that is closed between the listing and read_symlink gives
    // an error and is skipped instead of throwing.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // The name must match from the start and then end, or be followed by a space, because
        // Linux appends " (deleted)" to the link of a removed file. So "/dev/pts/1" matches
        // "/dev/pts/1 (deleted)" but not "/dev/pts/12". The size is compared first, which keeps
        // the index inside the text.
        if (!error && target.rfind(device, 0) == 0 &&
            (target.size() == device.size() || target[device.size()] == ' ')) {
            ++count;
        }
    }
    return count;
}

} // namespace

// Qt Test keeps table cells as QVariant, so the types used in addColumn and QFETCH have to be
// declared as metatypes, outside any namespace.
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(Protocol)
Q_DECLARE_METATYPE(Port)

// The driver over libsigrok's own serial meter drivers and their parsers, with the meter
// emulated on a pseudo-terminal (tests/sigrok-meter): an FS9721 meter that streams
// (tekpower-tp4000ZC) and a Fluke 287 that is polled (fluke-dmm). No stand-in for libsigrok.
class tst_SigrokMeters : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls a slot ending in _data first and then runs the slot of the same name once for
    // each row it added.
    void meterReadingsAsARunMeetsThem_data();
    void meterReadingsAsARunMeetsThem();
    void voltageFlagsDecideWhetherItIsTheLivePotential_data();
    void voltageFlagsDecideWhetherItIsTheLivePotential();
    void portLinkIsResolvedToItsDevice();

private:
    // The emulated meter, the session on it and the driver over that session. The test builds a
    // new one for each row, so neither the moved clock nor an unplugged port carries over.
    struct Rig {
        // The display starts at 0.001 and not at zero, because an exact zero never gets through
        // the Fluke parser and the wait for the first reading would find none.
        Rig(Protocol protocol, Port port)
            : meter(protocol, directory.path().toStdString(), Dc("0.001")) {
            std::string conn = meter.conn();
            // The session is then given the link's path and has to follow it to reach the port.
            // The link is made once here and stays in place through unplug and replug.
            if (port == Port::ById) {
                const std::string byId = directory.path().toStdString() + "/serial/by-id";
                // create_symlink does not make missing parent directories, so these come first.
                std::filesystem::create_directories(byId);
                const std::string link = byId + "/usb-Emulated_Meter_0001-if00-port0";
                std::filesystem::create_symlink(conn, link);
                conn = link;
            }
            dqsigrok::SessionOptions options;
            // The device string is the driver's name, then its options after a colon, for example
            // "fluke-dmm:conn=" followed by the port's path.
            options.settings.device =
                (protocol == Protocol::Fs9721 ? "tekpower-tp4000ZC:conn=" : "fluke-dmm:conn=") +
                conn;
            options.retry = 250ms;
            // Real time plus an offset, so a step can make a reading old without waiting. The
            // lambda holds this Rig's address, so the Rig must stay where it is for as long as the
            // session lives.
            options.clock = [this] { return std::chrono::steady_clock::now() + offset.load(); };
            // The driver keeps working on this session, so the session is made first; being
            // declared first, it is also destroyed after the driver.
            session = std::make_unique<dqsigrok::SigrokSession>(options);
            driver = std::make_unique<dqsigrok::SigrokDriver>(*session, reporter);
        }
        // `count` readings newer than the newest one seen, or the state after 5 s.
        SessionState readings(int count) {
            // The 5 s apply to each reading, so readings(3) on a silent meter can take 15 s before
            // it returns the last state.
            SessionState state = session->state();
            for (int i = 0; i < count; ++i) {
                // Copied before the wait, since the assignment below replaces the state it comes
                // from. Each round then asks for an arrival later than that of the round before.
                const auto seen = state.newest;
                state = session->waitFor(
                    [&](const SessionState& now) {
                        return now.newest && (!seen || now.newest->arrival > seen->arrival);
                    },
                    5s);
            }
            return state;
        }
        // A reading that was on its way when the meter stopped sending, if any.
        void settle() {
            // Called once the meter has been told to stop or to change, and before the clock is
            // moved: a late reading that came in after the move could pass as a fresh one. Running
            // into the 300 ms is the normal case, so the result is not looked at.
            const auto seen = session->state().newest;
            session->waitFor(
                [&](const SessionState& now) {
                    return now.newest && (!seen || now.newest->arrival > seen->arrival);
                },
                300ms);
        }

        // The order of the members matters. The meter's link is made in this directory, so the
        // directory comes first; the session and driver come last, so they are destroyed before
        // the clock offset, the reporter and the stream they use.
        QTemporaryDir directory;
        MeterEmulator meter;
        // Atomic because the session may ask for the time on another thread. Perform alone writes
        // it, from the test's thread, so a load followed by a store is enough. It grows and is not
        // set back within a Rig: one Slow step adds 3 x 2.5 s + 2.2 s = 9.7 s.
        std::atomic<std::chrono::steady_clock::duration> offset{};
        std::ostringstream diag;
        dqreport::Reporter reporter{diag};
        std::unique_ptr<dqsigrok::SigrokSession> session;
        std::unique_ptr<dqsigrok::SigrokDriver> driver;
    };
    static void Perform(Rig& rig, const Step& step);
};

// Qt Test runs this before the other test functions and skips them all if it fails, so a missing
// preload shows up as one clear message instead of many timeouts.
void tst_SigrokMeters::initTestCase() {
    // libserialport asks a port for its modem lines, which a pty has not: the shim answers.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side can be opened only after grantpt and unlockpt, in this order.
    QVERIFY(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    int lines = 0;
    // The answer is kept in a variable so that both descriptors are closed before QVERIFY2, which
    // returns from the function when it fails.
    const bool answered = slave >= 0 && ioctl(slave, TIOCMGET, &lines) == 0;
    close(slave);
    close(master);
    QVERIFY2(answered, "libpty-modem-lines.so must be preloaded (ctest does it)");
}

// Each row is a script played on one rig, so a step starts from what the steps before it left.
// Most rows end with a good reading, which shows that a refusal does not end the run.
void tst_SigrokMeters::meterReadingsAsARunMeetsThem_data() {
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<Port>("port");
    QTest::addColumn<Steps>("steps");
    using A = Step::Action;
    const std::string notDc = ", not DC voltage";
    // Stale, and not scanned for while the port's node is gone.
    const std::string notThere = "is not there (is it plugged in?)";
    QTest::newRow("FS9721: DC V") << Protocol::Fs9721 << Port::Emulated
                                  << Steps{Reads(Dc("1.234"), 1.234F),
                                           Reads(Dc("-0.512"), -0.512F)};
    QTest::newRow("FS9721: mV") << Protocol::Fs9721 << Port::Emulated
                                << Steps{Reads(Milli(Dc("-12.34")), -0.01234F),
                                         Reads(Milli(Dc("399.9")), 0.3999F)};
    // FS9721's "OL" is +inf to libsigrok, with no sign; the run goes on after it.
    QTest::newRow("FS9721: overload as infinity")
        << Protocol::Fs9721 << Port::Emulated
        << Steps{Reads(Dc("1.234"), 1.234F), Reads(Dc("OL"), 2.5F, 2), Reads(Dc("-OL"), 5.0F),
                 Reads(Dc("0.500"), 0.5F)};
    // fluke-dmm sends NaN for OL and for OL_MINUS alike: the positive end.
    QTest::newRow("Fluke 287: overload as NaN")
        << Protocol::Fluke28x << Port::Emulated
        << Steps{Reads(Dc("1.234"), 1.234F), Reads(Dc("OL"), 5.0F), Reads(Dc("-OL"), 0.01F, 9),
                 Reads(Dc("-0.250"), -0.25F)};
    // The ohms and AC steps keep the digits 1.234 that were just read as volts, so the quantity is
    // all that tells them apart. The last step shows a new value, which a reading kept from the
    // start could not match.
    QTest::newRow("FS9721: ohms, degrees, AC mid-run")
        << Protocol::Fs9721 << Port::Emulated
        << Steps{Reads(Dc("1.234"), 1.234F),
                 Refused(Shown(Mode::Ohms, "1.234"), "measures resistance" + notDc),
                 Refused(Shown(Mode::Celsius, "23.50"), "measures temperature" + notDc),
                 Refused(Shown(Mode::AcVolts, "1.234"), "measures AC voltage" + notDc),
                 Reads(Dc("2.345"), 2.345F)};
    // The same script as for the FS9721, now through the polled protocol and its own parser.
    QTest::newRow("Fluke 287: ohms, degrees, AC mid-run")
        << Protocol::Fluke28x << Port::Emulated
        << Steps{Reads(Dc("1.234"), 1.234F),
                 Refused(Shown(Mode::Ohms, "1.234"), "measures resistance" + notDc),
                 Refused(Shown(Mode::Celsius, "23.50"), "measures temperature" + notDc),
                 Refused(Shown(Mode::AcVolts, "1.234"), "measures AC voltage" + notDc),
                 Reads(Dc("2.345"), 2.345F)};
    QTest::newRow("FS9721: HOLD")
        << Protocol::Fs9721 << Port::Emulated
        << Steps{Reads(Dc("1.234"), 1.234F),
                 Refused(Held(Dc("1.234")), "is not read: the meter shows a held value (HOLD)"),
                 Reads(Dc("1.500"), 1.5F)};
    // Both steps show 0.512; what changes between refusal and reading is the mode.
    QTest::newRow("FS9721: diode test")
        << Protocol::Fs9721 << Port::Emulated
        << Steps{Refused(Shown(Mode::Diode, "0.512"),
                         "is not read: the meter shows a diode test (DIODE)"),
                 Reads(Dc("0.512"), 0.512F)};
    QTest::newRow("FS9721: REL")
        << Protocol::Fs9721 << Port::Emulated
        << Steps{Refused(Relative(Dc("0.012")),
                         "is not read: the meter shows a relative reading (RELATIVE)"),
                 Reads(Dc("0.012"), 0.012F)};
    // A voltage flagged neither AC nor DC is accepted as a reading.
    QTest::newRow("FS9721: neither AC nor DC")
        << Protocol::Fs9721 << Port::Emulated << Steps{Reads(Shown(Mode::Volts, "1.234"), 1.234F)};
    QTest::newRow("FS9721: a pause")
        << Protocol::Fs9721 << Port::Emulated
        << Steps{Reads(Dc("1.234"), 1.234F),
                 Stale(A::Pause, "dqw32: dqVIn: error 12: no reading from TP4000ZC"),
                 Again(A::Resume, 1.234F)};
    // libsigrok's Fluke parser drops an exact zero: a steady 0 V goes stale.
    QTest::newRow("Fluke 287: exact zero")
        << Protocol::Fluke28x << Port::Emulated
        << Steps{Reads(Dc("1.234"), 1.234F),
                 {A::ShowDropped, Dc("0.000"), 0, dqsigrok::NoReading, 0, "no reading from 287"},
                 Reads(Dc("0.001"), 0.001F)};
    QTest::newRow("FS9721: unplug, replug")
        << Protocol::Fs9721 << Port::Emulated
        << Steps{Reads(Dc("1.234"), 1.234F), Stale(A::Unplug, notThere), Again(A::Replug, 1.234F)};
    QTest::newRow("Fluke 287: unplug, replug")
        << Protocol::Fluke28x << Port::Emulated
        << Steps{Reads(Dc("1.234"), 1.234F), Stale(A::Unplug, notThere), Again(A::Replug, 1.234F)};
    // Unlike an unplug, the device behind the name is still open here, and the report has to say
    // that the name is gone.
    QTest::newRow("Fluke 287: port name gone, replug")
        << Protocol::Fluke28x << Port::Emulated
        << Steps{Reads(Dc("1.234"), 1.234F), Stale(A::LinkGone, "is gone; looking for it again"),
                 Again(A::Replug, 1.234F)};
    QTest::newRow("FS9721: by-id link, unplug, replug")
        << Protocol::Fs9721 << Port::ById
        << Steps{Reads(Dc("1.234"), 1.234F), Stale(A::Unplug, notThere), Again(A::Replug, 1.234F)};
    // A reading stays current for at most 2 s: a meter updating every 2.5 s is refused between
    // its updates, and read again when one comes.
    QTest::newRow("FS9721: slower than the staleness bound")
        << Protocol::Fs9721 << Port::Emulated
        << Steps{Reads(Dc("1.234"), 1.234F), Stale(A::Slow, "(current for 2.0 s)"),
                 Again(A::Resume, 1.234F)};
}

// Brings the meter and the session to the point where dqVIn is to be tried. The checks in here
// return from this function alone, so the caller has to ask whether one of them failed.
void tst_SigrokMeters::Perform(Rig& rig, const Step& step) {
    using A = Step::Action;
    switch (step.action) {
    case A::Show:
        rig.meter.show(step.display);
        // The first may have been on its way before the display changed.
        QVERIFY(rig.readings(3).newest);
        break;
    case A::ShowDropped:
        rig.meter.show(step.display);
        // Takes in a reading of the old display that was still on its way, so that the newest one
        // ages from here.
        rig.settle();
        // Moves the clock 1.5 s past the last reading, which must be enough for dqVIn to answer
        // NoReading.
        rig.offset.store(rig.offset.load() + 1500ms);
        break;
    case A::Pause:
        rig.meter.pause(true);
        rig.settle();
        rig.offset.store(rig.offset.load() + 1500ms);
        break;
    case A::Resume:
        // The clock stays moved forward, so the new readings have to be timed by it for dqVIn to
        // accept them.
        rig.meter.pause(false);
        QVERIFY(rig.readings(3).newest);
        break;
    case A::Unplug: {
        // Read while the port still exists: the name is needed afterwards to count the descriptors
        // left open on it.
        const std::string device = std::filesystem::read_symlink(rig.meter.link()).string();
        QVERIFY(DescriptorsNamed(device) >= 2); // the emulator's and libsigrok's
        // CPU time and the clock are both taken before the unplug, so the cost of ending the
        // session is part of the measurement.
        const double cpu = CpuSeconds();
        const auto pulled = std::chrono::steady_clock::now();
        rig.meter.unplug();
        const auto ended = rig.session->waitFor(
            [](const SessionState& state) { return state.phase != SessionState::Phase::Running; },
            5s);
        const auto endedAfter = std::chrono::steady_clock::now() - pulled;
        // Counted as soon as the session has left Running and before the sleep, so a port that was
        // let go some time later would be noticed.
        const int stillOpen = DescriptorsNamed(device);
        // The bound is measured over the 3 s the meter stays unplugged: no busy loop.
        std::this_thread::sleep_until(pulled + 3s);
        const double spent = CpuSeconds() - cpu;
        // Logged ahead of the checks, so the figures are there even when one of them fails.
        qInfo("session ended %.3f s after the unplug; %.3f s of CPU in 3 s unplugged",
              std::chrono::duration<double>(endedAfter).count(), spent);
        // Losing the port must lead to new attempts, not to a final failure.
        QCOMPARE(ended.phase, SessionState::Phase::Reconnecting);
        QVERIFY2(ended.why.find("hung up") != std::string::npos, ended.why.c_str());
        QCOMPARE(stillOpen, 0); // libsigrok let the port go
        QVERIFY2(endedAfter < 1s, "the session outlived the port");
        // 0.3 s of CPU in 3 s is a tenth of one core, for the whole process.
        QVERIFY2(spent < 0.3, qPrintable(QString::number(spent)));
        break;
    }
    case A::LinkGone: {
        // The open port does not hang up here, so the session has to end because it finds the name
        // missing.
        rig.meter.removeLink();
        const auto ended = rig.session->waitFor(
            [](const SessionState& state) { return state.phase != SessionState::Phase::Running; },
            5s);
        QCOMPARE(ended.phase, SessionState::Phase::Reconnecting);
        QVERIFY2(ended.why.find("is gone") != std::string::npos, ended.why.c_str());
        // The session ends soon after the name goes, while its last reading may still count as
        // current; the moved clock makes it stale.
        rig.offset.store(rig.offset.load() + 1500ms);
        break;
    }
    case A::Replug: {
        // Taken before the replug, so that a session started right after it is counted as new.
        const unsigned before = rig.session->state().sessions;
        rig.meter.replug();
        const auto again = rig.session->waitFor(
            [before](const SessionState& state) {
                // A higher count is not enough, because the newest reading may still be from the
                // session before; it must have arrived after the new session started.
                return state.sessions > before && state.newest &&
                       state.newest->arrival >= state.started;
            },
            10s);
        QVERIFY(again.sessions > before);
        QVERIFY(rig.readings(2).newest);
        break;
    }
    case A::Slow:
        rig.meter.pause(true);
        rig.settle();
        // Each round moves the clock 2.5 s and then waits for the one reading sent, so the
        // arrivals lie about 2.5 s apart on the session's clock.
        for (int i = 0; i < 3; ++i) {
            rig.offset.store(rig.offset.load() + 2500ms);
            rig.meter.sendOnce();
            QVERIFY(rig.readings(1).newest);
        }
        // 2.2 s is past the 2.0 s bound but short of the meter's 2.5 s interval, so a bound that
        // simply followed the interval would wrongly let this reading through.
        rig.offset.store(rig.offset.load() + 2200ms);
        break;
    }
}

void tst_SigrokMeters::meterReadingsAsARunMeetsThem() {
    QFETCH(Protocol, protocol);
    QFETCH(Port, port);
    QFETCH(Steps, steps);
    Rig rig(protocol, port);
    int32_t count = 0;
    QCOMPARE(rig.driver->dqGetConfig(2, 0, 0, 7, count), 0);
    QCOMPARE(count, 1);
    // The steps need a running session: Unplug, for one, expects the port to be open already.
    QVERIFY(rig.readings(1).newest);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        Perform(rig, step);
        // A failed check in Perform does not stop this loop by itself; going on would only report
        // errors that follow from the first.
        if (QTest::currentTestFailed()) {
            qInfo("at step %zu; reports: %s", i, rig.diag.str().c_str());
            return;
        }
        // Drops what the step itself reported, so the expected text must come from this call of
        // dqVIn.
        rig.diag.str({});
        // No step expects -99, so a dqVIn that returns 0 without setting the value fails the
        // comparison.
        float volts = -99;
        const int32_t status = rig.driver->dqVIn(0, 0, step.range, volts, 0);
        const std::string report = rig.diag.str();
        const QByteArray where = "step " + QByteArray::number(static_cast<qulonglong>(i)) + ": " +
                                 QByteArray::fromStdString(report);
        QVERIFY2(status == step.status, where + " status " + QByteArray::number(status));
        if (step.status == 0) {
            // The tolerance is relative, about 0.000012 at 1.234. It shrinks to nothing at 0,
            // which is why the steps expect values other than zero.
            QVERIFY2(qFuzzyCompare(volts, step.volts), where + " " + QByteArray::number(volts));
        } else {
            QVERIFY2(report.find(step.told) != std::string::npos, where);
        }
    }
}

// An empty second column means that the voltage must be read; otherwise it holds the end of the
// expected report.
void tst_SigrokMeters::voltageFlagsDecideWhetherItIsTheLivePotential_data() {
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<QString>("told");
    QTest::newRow("no flag") << "voltage" << QString();
    QTest::newRow("DC") << "voltage+dc" << QString();
    QTest::newRow("DC RMS") << "voltage+dc+rms" << QString();
    QTest::newRow("RMS without DC") << "voltage+rms"
                                    << "the meter shows an RMS value without the DC flag (RMS)";
    QTest::newRow("hold") << "voltage+dc+hold"
                          << "the meter shows a held value (HOLD)";
    QTest::newRow("relative") << "voltage+relative"
                              << "the meter shows a relative reading (RELATIVE)";
    QTest::newRow("diode") << "voltage+dc+diode"
                           << "the meter shows a diode test (DIODE)";
}

void tst_SigrokMeters::voltageFlagsDecideWhetherItIsTheLivePotential() {
    QFETCH(QString, quantity);
    QFETCH(QString, told);
    // The demo device sends whatever quantity and flags it is told to.
    dqsigrok::SessionOptions options;
    options.settings.device = "demo";
    options.settings.config =
        "pattern=square:amplitude=1:measured_quantity=" + quantity.toStdString();
    dqsigrok::SigrokSession session(options);
    std::ostringstream diag;
    dqreport::Reporter reporter(diag);
    dqsigrok::SigrokDriver driver(session, reporter);
    // Connection and first reading are waited for in turn, so a failure tells which of the two did
    // not come.
    QVERIFY(session.waitForConnection(5s).phase == SessionState::Phase::Running);
    QVERIFY(session.waitForReading(5s).newest);
    float volts = 0;
    int32_t value = 0;
    if (told.isEmpty()) {
        QCOMPARE(driver.dqVIn(0, 0, 0, volts, 0), 0);
        // A square wave of amplitude 1 is at one end or the other, depending on when it is read,
        // and both values are exact in a float.
        QVERIFY2(volts == 1.0F || volts == -1.0F, qPrintable(QString::number(volts)));
        QCOMPARE(driver.dqAIn(0, 0, 0, value), 0);
        return;
    }
    QCOMPARE(driver.dqVIn(0, 0, 0, volts, 0), int32_t{dqsigrok::OtherQuantity});
    // Discovery's probe refuses the range as for another quantity.
    QCOMPARE(driver.dqAIn(0, 0, 0, value), int32_t{dqsigrok::BadRange});
    const std::string expected =
        "dqw32: dqVIn: error 13: A0 of Demo device (demo) is not read: " + told.toStdString();
    QVERIFY2(diag.str().find(expected) != std::string::npos, diag.str().c_str());
}

void tst_SigrokMeters::portLinkIsResolvedToItsDevice() {
    QTemporaryDir directory;
    const std::string base = directory.path().toStdString();
    std::filesystem::create_directories(base + "/serial/by-id");
    // A device libserialport looks up is kept; a link it cannot is resolved to its device.
    if (dqsigrok::NamesSerialPort("/dev/tty")) {
        const std::string link = base + "/serial/by-id/usb-Some_Adapter-if00-port0";
        // Relative to the link's own directory. From /tmp/x/serial/by-id the four steps up lead to
        // the root, and so to /dev/tty; this holds for a temporary directory two levels deep.
        std::filesystem::create_symlink("../../../../dev/tty", link);
        std::filesystem::create_symlink("/dev/tty", base + "/absolute");
        QCOMPARE(dqsigrok::PortName("/dev/tty"), std::string("/dev/tty"));
        QCOMPARE(dqsigrok::PortName(base + "/absolute"), std::string("/dev/tty"));
        if (std::filesystem::canonical(link) == "/dev/tty") {
            QCOMPARE(dqsigrok::PortName(link), std::string("/dev/tty"));
        }
    } else {
        qInfo("/sys/class/tty/tty is not here: the canonical case is left out");
    }
    // Names that are no links are handed over as they are.
    QCOMPARE(dqsigrok::PortName("1a86.e008"), std::string("1a86.e008"));
    // A path that does not exist is returned unchanged and is no error here.
    QCOMPARE(dqsigrok::PortName(base + "/nothing"), base + "/nothing");
    // A loop of links ends.
    std::filesystem::create_symlink(base + "/b", base + "/a");
    // A link can be made before its target exists, so the first may point to b already; this one
    // closes the loop. The name first asked for must come back.
    std::filesystem::create_symlink(base + "/a", base + "/b");
    QCOMPARE(dqsigrok::PortName(base + "/a"), base + "/a");
}

// Runs the tests with a QCoreApplication, so no display is needed. The include below brings in the
// moc output that a Q_OBJECT class in a source file requires.
QTEST_GUILESS_MAIN(tst_SigrokMeters)
#include "tst_SigrokMeters.moc"

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <functional>

// The built Comedi library over the real comedilib and the stand-in for Comedi's kernel side
// (tests/comedi-kernel), with the boards it models. The library keeps its device open for
// the life of the process, so each case is a start-up of its own: comedi-session runs the
// window's start-up and readings and prints what they gave.
class tst_ComediBoards : public QObject {
    Q_OBJECT

private slots:
    void init();
    void discoveryFindsTheBoardsFirstExactRange_data();
    void discoveryFindsTheBoardsFirstExactRange();
    void everyGainItemReadsInTheRangeCoveringIt_data();
    void everyGainItemReadsInTheRangeCoveringIt();
    void coveringRangeIsToldOnStderr();
    void hardwareCalibrationIsAppliedForTheRangeInUse();
    void missingCalibrationFileIsToldOnce();
    void calibrationWithoutASettingForTheRangeIsToldOnce();
    void softCalibrationOfTheFileIsUsed();
    void softCalibrationReadsTheSameOnASpanishDesktop();
    void firstConversionAfterARangeChangeIsNotTheReading();
    void board0DeviceFileCanBeNamed();
    void deviceRefusedForPermissionHasNoChannels();
    void failingConversionFailsTheReading();
    void unplugFailsTheReadingAndAReplugReadsAgain_data();
    void unplugFailsTheReadingAndAReplugReadsAgain();
    void replugAppliesTheCalibrationAgain();
    void inputReferenceIsTheOneAsked_data();
    void inputReferenceIsTheOneAsked();
    void inputHeldByAnotherProgramIsNamed_data();
    void inputHeldByAnotherProgramIsNamed();
    void unipolarInputReadsThePositiveHalfInItsNarrowestRange();

private:
    struct Session {
        QStringList lines; // stdout
        QString diag;      // stderr
    };
    // A start-up over `board` with the stand-in set up by `environment`, then one dqVIn of
    // channel 0 for each code. Where `codes` has a pause, the next of `atPauses` is done
    // before the session goes on.
    Session run(const QString& board, const QMap<QString, QString>& environment,
                const QList<int>& codes = {}, const QList<std::function<void()>>& atPauses = {});
    bool plugIn(const QByteArray& plugging);
    QString plugPath() const { return dir_.filePath("plug"); }
    QString writeCalibration(const QString& name, const QByteArray& text);
    QStringList kernelLog() const;

    QTemporaryDir dir_;
};

namespace {

constexpr const char* CalibrationFile6035e = "ni_pcimio_pci-6035e_comedi0";

// The gain items of the window and the range code each one reads with.
const QList<QPair<QString, int>> GainItems{{"5V", 0},    {"4V", 16},  {"2.5V", 2}, {"2V", 14},
                                           {"1.25V", 3}, {"1V", 4},   {"0.5V", 4}, {"0.2V", 4},
                                           {"0.1V", 4},  {"0.05V", 4}};

using lsampl_t = unsigned int;

// In the codes of a session: wait there for the next action of the test.
constexpr int Pause = -1000;

struct ModelledRange {
    double min;
    double max;
};

float Nominal(lsampl_t raw, lsampl_t maxData, ModelledRange range) {
    return float(range.min + (range.max - range.min) * double(raw) / double(maxData));
}

} // namespace

void tst_ComediBoards::init() {
    QVERIFY(dir_.isValid());
    QDir(dir_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir_.path()));
}

tst_ComediBoards::Session tst_ComediBoards::run(const QString& board,
                                                const QMap<QString, QString>& environment,
                                                const QList<int>& codes,
                                                const QList<std::function<void()>>& atPauses) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys()) {
        if (name.startsWith("COMEDI_KERNEL_") || name.startsWith("DQCOMEDI_")) {
            env.remove(name);
        }
    }
    env.insert("LD_PRELOAD", LP_COMEDI_KERNEL_PRELOAD);
    env.insert("LC_ALL", "C"); // comedilib's reasons are the C library's, untranslated
    env.insert("COMEDI_KERNEL_BOARD", board);
    env.insert("COMEDI_KERNEL_CALIBRATIONS", dir_.path());
    env.insert("COMEDI_KERNEL_LOG", dir_.filePath("kernel.log"));
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        env.insert(it.key(), it.value());
    }
    QStringList arguments{LP_COMEDI_DIR};
    for (int code : codes) {
        arguments << (code == Pause ? QString("pause") : QString::number(code));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(LP_COMEDI_SESSION, arguments);
    Session session;
    QByteArray out;
    for (const auto& action : atPauses) {
        while (!out.contains("paused\n") && process.waitForReadyRead(30000)) {
            out += process.readAllStandardOutput();
        }
        const qsizetype paused = out.indexOf("paused\n");
        if (paused < 0) {
            qWarning("comedi-session did not pause: %s",
                     process.readAllStandardError().constData());
            return session;
        }
        out.remove(paused, int(qstrlen("paused\n")));
        action();
        process.write("\n");
    }
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        qWarning("comedi-session failed: %s", process.readAllStandardError().constData());
        return session;
    }
    out += process.readAllStandardOutput();
    session.lines = QString::fromLocal8Bit(out).split('\n', Qt::SkipEmptyParts);
    session.diag = QString::fromLocal8Bit(process.readAllStandardError());
    return session;
}

bool tst_ComediBoards::plugIn(const QByteArray& plugging) {
    QFile file(plugPath());
    return file.open(QIODevice::WriteOnly) && file.write(plugging) == plugging.size();
}

QString tst_ComediBoards::writeCalibration(const QString& name, const QByteArray& text) {
    QFile file(dir_.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    file.write(text);
    return file.fileName();
}

QStringList tst_ComediBoards::kernelLog() const {
    QFile file(dir_.filePath("kernel.log"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

void tst_ComediBoards::discoveryFindsTheBoardsFirstExactRange_data() {
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("discovery");

    // channels, resolution, range code: the first code whose range the board has exactly,
    // or the window's own 0 when none has.
    QTest::newRow("comedi_test: -5..5 V is BIP5VOLTS") << "comedi_test"
                                                       << "discovery 8 16 0";
    QTest::newRow("pci-6221: BIP5VOLTS") << "pci-6221"
                                         << "discovery 16 16 0";
    QTest::newRow("usbdux: 0..4.096 V is UNI4VOLTS") << "usbdux"
                                                     << "discovery 8 12 114";
    QTest::newRow("usbduxsigma: no code is -1.333333..1.333333 V") << "usbduxsigma"
                                                                   << "discovery 16 24 0";
    QTest::newRow("pci-6035e: BIP5VOLTS") << "pci-6035e"
                                          << "discovery 16 16 0";
    QTest::newRow("k8061: 0..10 V is UNI10VOLTS") << "k8061"
                                                  << "discovery 8 10 100";
    // An input whose flags name no reference is read against ground.
    QTest::newRow("mixed ranges: -1..1 V is BIP1VOLTS") << "mixed-ranges"
                                                        << "discovery 8 12 4";
}

void tst_ComediBoards::discoveryFindsTheBoardsFirstExactRange() {
    QFETCH(QString, board);
    QFETCH(QString, discovery);

    const Session session = run(board, {});
    QCOMPARE(session.lines, QStringList{discovery});
    // Refused probes are silent; nothing is wrong with the board.
    QVERIFY2(!session.diag.contains("error"), qPrintable(session.diag));
}

void tst_ComediBoards::everyGainItemReadsInTheRangeCoveringIt_data() {
    QTest::addColumn<QString>("board");
    QTest::addColumn<int>("code");
    QTest::addColumn<uint>("raw");
    QTest::addColumn<float>("expected");

    struct Board {
        const char* name;
        lsampl_t maxData;
        lsampl_t raw;
        // The range each gain item reads in, in the order of GainItems.
        QList<ModelledRange> ranges;
    };
    const ModelledRange bip5{-5, 5};
    const ModelledRange bip1{-1, 1};
    const ModelledRange duxBip4{-4.096, 4.096};
    const ModelledRange duxBip2{-2.048, 2.048};
    const ModelledRange sigma{-1.333333, 1.333333};
    const ModelledRange uni5{0, 5};
    const ModelledRange uni10{0, 10};
    const QList<Board> boards{
        // Only -10..10 and -5..5 V: every item reads in -5..5 V, on the output loopback.
        {"comedi_test",
         0xffff,
         40000,
         {bip5, bip5, bip5, bip5, bip5, bip5, bip5, bip5, bip5, bip5}},
        // -1..1 V is exact for the last five items; the others fit in -5..5 V.
        {"pci-6221", 0xffff, 40000, {bip5, bip5, bip5, bip5, bip5, bip1, bip1, bip1, bip1, bip1}},
        // -5..5 V fits in no range: the widest. -2..2 V and less fit in -2.048..2.048 V.
        {"usbdux",
         0xfff,
         3000,
         {duxBip4, duxBip4, duxBip4, duxBip2, duxBip2, duxBip2, duxBip2, duxBip2, duxBip2,
          duxBip2}},
        // One range for everything: the widest for the items beyond it.
        {"usbduxsigma",
         0xffffff,
         0xc00000,
         {sigma, sigma, sigma, sigma, sigma, sigma, sigma, sigma, sigma, sigma}},
        // -0.5..0.5 V is too small for -1..1 V: every item reads in -5..5 V.
        {"pci-6035e", 0xffff, 40000, {bip5, bip5, bip5, bip5, bip5, bip5, bip5, bip5, bip5, bip5}},
        // Unipolar only: every item's positive half fits in 0..5 V, the narrower range.
        {"k8061", 0x3ff, 600, {uni5, uni5, uni5, uni5, uni5, uni5, uni5, uni5, uni5, uni5}},
        // Bipolar ranges too narrow for the first five items beside wider unipolar ones: those
        // read in the widest range, 0..10 V, never in 0..5 V, where a negative potential would
        // read as 0 though the board has ranges that read it. -1..1 V is exact for the rest.
        {"mixed-ranges",
         0xfff,
         3000,
         {uni10, uni10, uni10, uni10, uni10, bip1, bip1, bip1, bip1, bip1}},
    };
    for (const Board& board : boards) {
        for (qsizetype item = 0; item < GainItems.size(); ++item) {
            const auto& [text, code] = GainItems[item];
            QTest::addRow("%s %s", board.name, qPrintable(text))
                << QString(board.name) << code << board.raw
                << Nominal(board.raw, board.maxData, board.ranges[item]);
        }
    }
}

void tst_ComediBoards::everyGainItemReadsInTheRangeCoveringIt() {
    QFETCH(QString, board);
    QFETCH(int, code);
    QFETCH(uint, raw);
    QFETCH(float, expected);

    const Session session = run(board, {{"COMEDI_KERNEL_READING", QString::number(raw)}}, {code});
    QCOMPARE(session.lines.size(), 2);
    const QStringList read = session.lines[1].split(' ');
    QCOMPARE(read.size(), 4);
    QCOMPARE(read[2], QString("0")); // status
    QCOMPARE(read[3].toFloat(), expected);
    QVERIFY2(!session.diag.contains("error"), qPrintable(session.diag));
}

void tst_ComediBoards::coveringRangeIsToldOnStderr() {
    const Session session = run("usbdux", {}, {14, 14, 4, 0});
    QCOMPARE(session.diag,
             "dqw32: dqVIn: range code 14 (-2 .. 2 V) is read in -2.048 .. 2.048 V (range 1), "
             "channel 0, reference ground of /dev/comedi0\n"
             "dqw32: dqVIn: range code 4 (-1 .. 1 V) is read in -2.048 .. 2.048 V (range 1), "
             "channel 0, reference ground of /dev/comedi0\n"
             "dqw32: dqVIn: range code 0 (-5 .. 5 V) is read in -4.096 .. 4.096 V (range 0), "
             "channel 0, reference ground of /dev/comedi0\n");
}

void tst_ComediBoards::hardwareCalibrationIsAppliedForTheRangeInUse() {
    // Caldac settings for -5..5 V (range 1) and for -0.5..0.5 V (range 2).
    QVERIFY(!writeCalibration(CalibrationFile6035e,
                              "{ driver_name => \"ni_pcimio\", board_name => \"pci-6035e\",\n"
                              "  calibrations => [\n"
                              "    { subdevice => 0, channels => [], ranges => [1], arefs => [],\n"
                              "      caldacs => [ { subdevice => 5, channel => 0, value => 100 },\n"
                              "                   { subdevice => 5, channel => 1, value => 101 } "
                              "] },\n"
                              "    { subdevice => 0, channels => [], ranges => [2], arefs => [],\n"
                              "      caldacs => [ { subdevice => 5, channel => 0, value => 200 } "
                              "] } ] }\n")
                 .isEmpty());
    const Session session = run("pci-6035e", {}, {0, 0});
    QCOMPARE(session.lines.size(), 3);
    // The run's range was set up last: its caldacs, then a conversion let go, then a reading
    // for each dqVIn.
    const QStringList log = kernelLog();
    QVERIFY(log.size() >= 5);
    QCOMPARE(log.mid(log.size() - 5),
             (QStringList{"write 5 0 0 0 100", "write 5 1 0 0 101", "read 0 0 1 0 1",
                          "read 0 0 1 0 1", "read 0 0 1 0 1"}));
    // Probing -0.5..0.5 V applied its own setting too.
    QVERIFY(log.contains("write 5 0 0 0 200"));
    QVERIFY2(session.diag.isEmpty(), qPrintable(session.diag));
}

void tst_ComediBoards::missingCalibrationFileIsToldOnce() {
    const Session session = run("pci-6035e", {}, {0, 0, 4, 1});
    QCOMPARE(session.lines.size(), 5);
    QCOMPARE(session.diag,
             "dqw32: no calibration file /var/lib/comedi/calibrations/ni_pcimio_pci-6035e_comedi0 "
             "for /dev/comedi0: readings are nominal (comedi_calibrate writes it)\n"
             "dqw32: dqVIn: range code 4 (-1 .. 1 V) is read in -5 .. 5 V (range 1), channel 0, "
             "reference ground of /dev/comedi0\n");
    for (const QString& line : kernelLog()) {
        QVERIFY2(!line.startsWith("write"), qPrintable(line));
    }
}

void tst_ComediBoards::calibrationWithoutASettingForTheRangeIsToldOnce() {
    QVERIFY(!writeCalibration(CalibrationFile6035e,
                              "{ driver_name => \"ni_pcimio\", board_name => \"pci-6035e\",\n"
                              "  calibrations => [ { subdevice => 0, ranges => [0],\n"
                              "    caldacs => [ { subdevice => 5, channel => 0, value => 9 } ] } "
                              "] }\n")
                 .isEmpty());
    const Session session = run("pci-6035e", {}, {0, 0, 1});
    QCOMPARE(session.lines.size(), 4);
    QCOMPARE(session.diag, "dqw32: calibration file "
                           "/var/lib/comedi/calibrations/ni_pcimio_pci-6035e_comedi0 has no "
                           "setting for -5 .. 5 V (range 1), channel 0, reference ground of "
                           "/dev/comedi0: readings are nominal\n");
    QCOMPARE(kernelLog().filter("write 5 0 0 0 9").size() >= 2, true); // -10..10 V, probe and read
}

void tst_ComediBoards::softCalibrationOfTheFileIsUsed() {
    // comedi_soft_calibrate's polynomial for -5..5 V (range 1) of the input.
    QVERIFY(!writeCalibration("ni_pcimio_pci-6221_comedi0",
                              "{ driver_name => \"ni_pcimio\", board_name => \"pci-6221\",\n"
                              "  calibrations => [ { subdevice => 0, channels => [], ranges => "
                              "[1], arefs => [],\n"
                              "    softcal_to_phys => { expansion_origin => 0, coefficients => "
                              "[-5.2, 0.00016] } } ] }\n")
                 .isEmpty());
    const Session session = run("pci-6221", {{"COMEDI_KERNEL_READING", "40000"}}, {0, 14, 4});
    QCOMPARE(session.lines.size(), 4);
    QCOMPARE(session.lines[1].split(' ').value(3).toFloat(), float(-5.2 + 0.00016 * 40000));
    QCOMPARE(session.lines[2].split(' ').value(3).toFloat(), float(-5.2 + 0.00016 * 40000));
    // -1..1 V has no setting: nominal, and told once.
    QCOMPARE(session.lines[3].split(' ').value(3).toFloat(),
             Nominal(40000, 0xffff, ModelledRange{-1, 1}));
    QVERIFY2(session.diag.contains("has no setting for -1 .. 1 V (range 2)"),
             qPrintable(session.diag));
}

void tst_ComediBoards::softCalibrationReadsTheSameOnASpanishDesktop() {
    // comedi_soft_calibrate writes its coefficients with a full stop, and the program runs
    // under the desktop's numeric locale, where the decimal separator may be a comma.
    locale_t spanish = newlocale(LC_ALL_MASK, "es_ES.UTF-8", nullptr);
    if (spanish == nullptr) {
        QSKIP("es_ES.UTF-8 is not generated here (scripts/deps makes it)");
    }
    freelocale(spanish);
    QVERIFY(!writeCalibration("ni_pcimio_pci-6221_comedi0",
                              "{ driver_name => \"ni_pcimio\", board_name => \"pci-6221\",\n"
                              "  calibrations => [ { subdevice => 0, channels => [], ranges => "
                              "[1], arefs => [],\n"
                              "    softcal_to_phys => { expansion_origin => 0.5, coefficients => "
                              "[-5.2, 0.00016, 1.5e-10] } } ] }\n")
                 .isEmpty());
    const Session session =
        run("pci-6221", {{"COMEDI_KERNEL_READING", "40000"}, {"LC_ALL", "es_ES.UTF-8"}}, {0});
    QCOMPARE(session.lines.size(), 2);
    const double x = 40000 - 0.5;
    QCOMPARE(session.lines[1].split(' ').value(3).toFloat(),
             float(-5.2 + 0.00016 * x + 1.5e-10 * x * x));
}

void tst_ComediBoards::firstConversionAfterARangeChangeIsNotTheReading() {
    // The first conversion after a change still holds the previous range's charge.
    const Session session =
        run("pci-6221", {{"COMEDI_KERNEL_READING", "40000"}, {"COMEDI_KERNEL_UNSETTLED", "0"}},
            {0, 4, 0});
    QCOMPARE(session.lines.size(), 4);
    QCOMPARE(session.lines[1].split(' ').value(3).toFloat(),
             Nominal(40000, 0xffff, ModelledRange{-5, 5}));
    QCOMPARE(session.lines[2].split(' ').value(3).toFloat(),
             Nominal(40000, 0xffff, ModelledRange{-1, 1}));
    QCOMPARE(session.lines[3].split(' ').value(3).toFloat(),
             Nominal(40000, 0xffff, ModelledRange{-5, 5}));
}

void tst_ComediBoards::board0DeviceFileCanBeNamed() {
    // Legacy minors took /dev/comedi0 to 3, which hold no board: the board is /dev/comedi4.
    const QMap<QString, QString> legacy{{"COMEDI_KERNEL_MINOR", "4"},
                                        {"COMEDI_KERNEL_LEGACY_MINORS", "4"}};
    const Session moved = run("usbdux", legacy);
    QCOMPARE(moved.lines, QStringList{"discovery 0 0 0"});
    QVERIFY2(moved.diag.contains("cannot open /dev/comedi0: No such device (no board is attached "
                                 "to it: a board at another minor, as legacy minors make it, is "
                                 "named with DQCOMEDI_DEVICE=/dev/comedi<n>)"),
             qPrintable(moved.diag));

    QMap<QString, QString> namedEnvironment = legacy;
    namedEnvironment.insert("DQCOMEDI_DEVICE", "/dev/comedi4");
    const Session named = run("usbdux", namedEnvironment, {114});
    QCOMPARE(named.lines.value(0), QString("discovery 8 12 114"));
    QCOMPARE(named.lines.value(1).split(' ').value(2), QString("0"));
    QVERIFY2(named.diag.isEmpty(), qPrintable(named.diag));
}

void tst_ComediBoards::deviceRefusedForPermissionHasNoChannels() {
    const Session session = run("pci-6221", {{"COMEDI_KERNEL_OPEN_ERROR", "EACCES"}});
    QCOMPARE(session.lines, QStringList{"discovery 0 0 0"});
    QCOMPARE(session.diag, "dqw32: dqGetConfig: error 1: cannot open /dev/comedi0: Permission "
                           "denied (the user needs to be in the device's group, iocard on "
                           "Debian)\n");
}

void tst_ComediBoards::failingConversionFailsTheReading() {
    const Session session = run("usbdux", {{"COMEDI_KERNEL_READ_ERROR", "EIO"}}, {0});
    QCOMPARE(session.lines.size(), 2);
    QCOMPARE(session.lines[0], QString("discovery 8 12 0")); // no probe read: no range found
    QCOMPARE(session.lines[1].split(' ').value(2), QString("7"));
    QVERIFY2(session.diag.contains("dqw32: dqVIn: error 7: reading channel 0 of /dev/comedi0: "
                                   "Input/output error"),
             qPrintable(session.diag));
}

void tst_ComediBoards::unplugFailsTheReadingAndAReplugReadsAgain_data() {
    QTest::addColumn<QString>("board");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("unplugError");
    QTest::addColumn<QString>("failure");

    // The flags dqVIn asks for first are refused: the device has been detached.
    QTest::newRow("usbdux unplugged between two readings")
        << "usbdux" << 114 << QString() << "the analog input of /dev/comedi0: No such device";
    // The reading under way is cut off: EIO, and the device answers ENODEV since.
    QTest::newRow("k8061 unplugged during a reading")
        << "k8061" << 101 << "EIO"
        << "reading channel 0 of /dev/comedi0: Input/output error";
}

void tst_ComediBoards::unplugFailsTheReadingAndAReplugReadsAgain() {
    QFETCH(QString, board);
    QFETCH(int, code);
    QFETCH(QString, unplugError);
    QFETCH(QString, failure);

    QVERIFY(plugIn("1"));
    QMap<QString, QString> environment{{"COMEDI_KERNEL_PLUG", plugPath()},
                                       {"COMEDI_KERNEL_READING", "300"}};
    if (!unplugError.isEmpty()) {
        environment.insert("COMEDI_KERNEL_UNPLUG_ERROR", unplugError);
    }
    const Session session =
        run(board, environment, {code, Pause, code, code, Pause, code, code},
            {[&] { QVERIFY(QFile::remove(plugPath())); }, [&] { QVERIFY(plugIn("2")); }});
    QCOMPARE(session.lines.size(), 6);
    const QString recorded = session.lines[1];
    QCOMPARE(recorded.split(' ').value(2), QString("0"));
    // The run stops at the failed reading; while the board is away its device file is missing.
    QCOMPARE(session.lines[2].split(' ').value(2), QString("7"));
    QCOMPARE(session.lines[3].split(' ').value(2), QString("1"));
    // Plugged back in: the next readings are taken again, as before, without a restart.
    QCOMPARE(session.lines[4], recorded);
    QCOMPARE(session.lines[5], recorded);
    QCOMPARE(session.diag,
             "dqw32: dqVIn: error 7: " + failure +
                 " (the device has gone away, unplugged or its driver unloaded: it is opened "
                 "afresh on the next call)\n"
                 "dqw32: dqVIn: error 1: cannot open /dev/comedi0: No such file or directory\n");
}

void tst_ComediBoards::replugAppliesTheCalibrationAgain() {
    // A driver unloaded and loaded again makes a new device: its caldacs start afresh.
    QVERIFY(!writeCalibration(CalibrationFile6035e,
                              "{ driver_name => \"ni_pcimio\", board_name => \"pci-6035e\",\n"
                              "  calibrations => [ { subdevice => 0, ranges => [1],\n"
                              "    caldacs => [ { subdevice => 5, channel => 0, value => 100 } ] } "
                              "] }\n")
                 .isEmpty());
    QVERIFY(plugIn("1"));
    qsizetype replugged = -1;
    const Session session =
        run("pci-6035e", {{"COMEDI_KERNEL_PLUG", plugPath()}}, {0, Pause, 0, Pause, 0},
            {[&] { QVERIFY(QFile::remove(plugPath())); },
             [&] {
                 QVERIFY(plugIn("2"));
                 replugged = kernelLog().size();
             }});
    QCOMPARE(session.lines.size(), 4);
    QCOMPARE(session.lines[3].split(' ').value(2), QString("0"));
    QVERIFY(replugged > 0);
    // The setting for -5..5 V, a conversion let go, and the reading.
    QCOMPARE(kernelLog().mid(replugged),
             (QStringList{"write 5 0 0 0 100", "read 0 0 1 0 1", "read 0 0 1 0 1"}));
}

void tst_ComediBoards::inputReferenceIsTheOneAsked_data() {
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("reference"); // DQCOMEDI_AREF, unset when empty
    QTest::addColumn<int>("aref");          // of every reading of channel 0, -1 when refused
    QTest::addColumn<QString>("reason");

    // The M and E series offer all four.
    QTest::newRow("pci-6221 by default: ground") << "pci-6221" << QString() << 0 << QString();
    QTest::newRow("pci-6221 ground") << "pci-6221"
                                     << "ground" << 0 << QString();
    QTest::newRow("pci-6221 common") << "pci-6221"
                                     << "common" << 1 << QString();
    QTest::newRow("pci-6221 diff") << "pci-6221"
                                   << "diff" << 2 << QString();
    QTest::newRow("pci-6221 other") << "pci-6221"
                                    << "other" << 3 << QString();
    QTest::newRow("pci-6035e diff") << "pci-6035e"
                                    << "diff" << 2 << QString();
    // Ground-referenced only.
    QTest::newRow("usbdux ground") << "usbdux"
                                   << "ground" << 0 << QString();
    for (const char* refused : {"common", "diff", "other"}) {
        const QString name = refused == QLatin1String("diff") ? "differential" : refused;
        QTest::addRow("usbdux %s: refused", refused)
            << "usbdux" << refused << -1
            << "DQCOMEDI_AREF=" + QString(refused) + ": the analog input of /dev/comedi0 has no " +
                   name + " reference; it has ground";
    }
    QTest::newRow("k8061 diff: refused")
        << "k8061"
        << "diff" << -1
        << "DQCOMEDI_AREF=diff: the analog input of /dev/comedi0 has no differential reference; "
           "it has ground";
    // An input whose flags name no reference says nothing against any: each is read as asked.
    QTest::newRow("mixed ranges, naming no reference, by default: ground")
        << "mixed-ranges" << QString() << 0 << QString();
    QTest::newRow("mixed ranges, naming no reference: diff") << "mixed-ranges"
                                                             << "diff" << 2 << QString();
    QTest::newRow("mixed ranges, naming no reference: other") << "mixed-ranges"
                                                              << "other" << 3 << QString();
    QTest::newRow("a word that names no reference")
        << "pci-6221"
        << "differential" << -1
        << "DQCOMEDI_AREF=differential names no reference: ground, common, diff or other";
}

void tst_ComediBoards::inputReferenceIsTheOneAsked() {
    QFETCH(QString, board);
    QFETCH(QString, reference);
    QFETCH(int, aref);
    QFETCH(QString, reason);

    QMap<QString, QString> environment;
    if (!reference.isEmpty()) {
        environment.insert("DQCOMEDI_AREF", reference);
    }
    const Session session = run(board, environment, {0});
    const QStringList reads = kernelLog().filter(QRegularExpression("^read 0 "));
    if (aref < 0) {
        // Refused at start-up: no channels, and why, once reporting is on again.
        QCOMPARE(session.lines, (QStringList{"discovery 0 0 0", "read 0 12 0"}));
        QCOMPARE(session.diag, "dqw32: dqGetConfig: error 12: " + reason +
                                   "\ndqw32: dqVIn: error 12: " + reason + "\n");
        QCOMPARE(reads, QStringList{});
        return;
    }
    QCOMPARE(session.lines.size(), 2);
    QVERIFY2(!session.lines[0].startsWith("discovery 0 "), qPrintable(session.lines[0]));
    QCOMPARE(session.lines[1].split(' ').value(2), QString("0"));
    QVERIFY2(!session.diag.contains("error"), qPrintable(session.diag));
    QVERIFY(!reads.isEmpty());
    for (const QString& read : reads) {
        QCOMPARE(read.split(' ').value(4), QString::number(aref));
    }
}

void tst_ComediBoards::inputHeldByAnotherProgramIsNamed_data() {
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("words");

    // Another program's command runs on the input: EBUSY, SDF_BUSY.
    QTest::newRow("busy") << "busy"
                          << "the analog input of /dev/comedi0 is busy: another program is "
                             "acquiring from it (stop that program's acquisition, then start "
                             "again)";
    // Another program's command starts just after the flags were read: EBUSY alone.
    QTest::newRow("busy, not yet in the flags")
        << "starting"
        << "the analog input of /dev/comedi0 is busy: another program is acquiring from it (stop "
           "that program's acquisition, then start again)";
    // Another program holds comedi_lock on it: EACCES, SDF_LOCKED.
    QTest::newRow("locked") << "locked"
                            << "the analog input of /dev/comedi0 is locked by another program "
                               "(it is free once that program unlocks it or ends; then start "
                               "again)";
}

void tst_ComediBoards::inputHeldByAnotherProgramIsNamed() {
    QFETCH(QString, held);
    QFETCH(QString, words);

    const Session session = run("pci-6221", {{"COMEDI_KERNEL_HELD", held}}, {0});
    // Discovery's probes failed while silenced: no range found, the window keeps its 0.
    QCOMPARE(session.lines, (QStringList{"discovery 16 16 0", "read 0 7 0"}));
    QCOMPARE(session.diag,
             "dqw32: dqAIn: error 7: " + words + "\ndqw32: dqVIn: error 7: " + words + "\n");
}

void tst_ComediBoards::unipolarInputReadsThePositiveHalfInItsNarrowestRange() {
    // A potential below 0 V reads 0 V: the converter's bottom.
    const Session session = run("k8061", {{"COMEDI_KERNEL_READING", "0"}}, {0, 4, 101, 100, 15});
    QCOMPARE(session.lines, (QStringList{"discovery 8 10 100", "read 0 0 0", "read 4 0 0",
                                         "read 101 0 0", "read 100 0 0", "read 15 0 0"}));
    // -20..20 V fits in no range: the widest, as on a board with bipolar ranges.
    QCOMPARE(session.diag,
             "dqw32: dqVIn: range code 0 (-5 .. 5 V) is read in 0 .. 5 V (range 0), channel 0, "
             "reference ground of /dev/comedi0, where a negative potential reads 0\n"
             "dqw32: dqVIn: range code 4 (-1 .. 1 V) is read in 0 .. 5 V (range 0), channel 0, "
             "reference ground of /dev/comedi0, where a negative potential reads 0\n"
             "dqw32: dqVIn: range code 15 (-20 .. 20 V) is read in 0 .. 10 V (range 1), channel 0, "
             "reference ground of /dev/comedi0, where a negative potential reads 0\n");
}

QTEST_GUILESS_MAIN(tst_ComediBoards)
#include "tst_ComediBoards.moc"

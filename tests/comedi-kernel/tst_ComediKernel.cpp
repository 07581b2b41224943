// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "ComediKernel.h"

#include <comedilib.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

// The stand-in for Comedi's kernel side, seen through the real comedilib as any program of
// ours sees it: it runs preloaded (ctest sets LD_PRELOAD), so comedi_open reaches it.
class tst_ComediKernel : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after every test function, and for a data-driven one
    // around each of its rows, so a test starts with none of the library's variables set, whatever
    // ran before it.
    void init();
    void cleanup();
    // Qt Test pairs a slot with the one of the same name ending in _data: that one runs first to
    // fill the table, then the test runs once per row. Renaming one of the two without the other
    // breaks the pairing.
    void comedilibReadsTheModelledBoard_data();
    void comedilibReadsTheModelledBoard();
    void noBoardMeansNoDevice();
    void otherMinorsAreMissing();
    void boardAtAnotherMinor();
    void legacyMinorWithoutABoardIsNoDevice();
    void openRefusedWithTheErrorAsked();
    void readingFailsWithTheErrorAsked();
    void readingIsScripted();
    void comediTestReadsTheOutputLoopback();
    void firstConversionAfterASwitchIsUnsettled();
    void waitLetsTheInputSettle();
    void instructionsAreLogged();
    void calibrationDirectoryStandsForTheSystemOne();
    void fstatTellsTheMinor();
    void calibrationSubdeviceIsTheDrivers_data();
    void calibrationSubdeviceIsTheDrivers();
    void otherSubdevicesHaveTheKernelsRanges();
    void rangeTypeNamesTheSubdeviceAndTheTableLength();
    void unusedSubdeviceRefusesInstructions();
    void waitOfAHundredMicrosecondsOrMoreIsRefused();
    void instructionCarriesAtMostTheKernelsSamples();
    void unplugDetachesOpenFilesAndAReplugIsOpenedAnew();
    void firstInstructionCutOffByTheUnplugFailsWithTheErrorAsked();
    void inputHeldByAnotherProgram_data();
    void inputHeldByAnotherProgram();
    void lockOfOneFileRefusesTheOthers();

private:
    // The preloaded library lives in this same process, so changing the environment here is enough
    // to configure it. Apart from the plug and the hold, which are read on every request, a
    // setting has to be made before comedi_open to count for that file.
    static void set(const char* name, const QByteArray& value) { qputenv(name, value); }
    static QStringList logLines(const QString& path);
};

void tst_ComediKernel::init() {
    // This list has to name every variable of ComediKernel.h. One added there but forgotten here
    // would keep its value from one test to the next, and would also let a value from the caller's
    // environment reach the tests.
    for (const char* name : {comedikernel::BoardVariable, comedikernel::MinorVariable,
                             comedikernel::LegacyMinorsVariable, comedikernel::OpenErrorVariable,
                             comedikernel::ReadErrorVariable, comedikernel::ReadingVariable,
                             comedikernel::UnsettledVariable, comedikernel::CalibrationsVariable,
                             comedikernel::LogVariable, comedikernel::PlugVariable,
                             comedikernel::UnplugErrorVariable, comedikernel::HeldVariable}) {
        qunsetenv(name);
    }
}

void tst_ComediKernel::cleanup() {
    // Clearing again afterwards matters for variables that hold paths: the log, plug and
    // calibration files sit in a QTemporaryDir that is deleted when its test returns.
    init();
}

// Gives the log as one string per instruction, in the order carried out. A file that can't be
// opened gives an empty list, so a comparison with expected lines fails instead of passing
// unnoticed. Skipping empty parts drops the piece after the last newline.
QStringList tst_ComediKernel::logLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

void tst_ComediKernel::comedilibReadsTheModelledBoard_data() {
    // The column types have to match those named in the QFETCH lines of the test exactly, which is
    // why the rows below build QByteArray and QList<double> values explicitly.
    QTest::addColumn<QByteArray>("board");
    QTest::addColumn<QByteArray>("boardName");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<int>("channels");
    QTest::addColumn<uint>("maxData");
    // The maxima and minima are in volts and parallel: entry r of both lists describes range r of
    // the input, in the order of the board's range table.
    QTest::addColumn<QList<double>>("maxima"); // of each input range
    QTest::addColumn<QList<double>>("minima");
    QTest::addColumn<bool>("softCalibrated");
    QTest::addColumn<bool>("calibrationSubdevice");
    QTest::addColumn<int>("references"); // the input's SDF_GROUND, _COMMON, _DIFF, _OTHER

    QTest::newRow("comedi_test") << QByteArray("comedi_test") << QByteArray("comedi_test")
                                 << "comedi_test" << 8 << 0xffffU << QList<double>{10, 5}
                                 << QList<double>{-10, -5} << false << false << int{SDF_GROUND};
    QTest::newRow("pci-6221") << QByteArray("pci-6221") << QByteArray("pci-6221") << "ni_pcimio"
                              << 16 << 0xffffU << QList<double>{10, 5, 1, 0.2}
                              << QList<double>{-10, -5, -1, -0.2} << true << true
                              << int{SDF_GROUND | SDF_COMMON | SDF_DIFF | SDF_OTHER};
    // Two bipolar ranges come before the two unipolar ones, so the maxima repeat (4.096, 2.048,
    // 4.096, 2.048) and it is the minima that tell range 0 from range 2.
    QTest::newRow("usbdux") << QByteArray("usbdux") << QByteArray("usbdux") << "usbdux" << 8
                            << 0xfffU << QList<double>{4.096, 2.048, 4.096, 2.048}
                            << QList<double>{-4.096, -2.048, 0, 0} << false << false
                            << int{SDF_GROUND};
    // The range limit works out as 2.5 * 0x800000 / 0x780000 / 2 = 1.33333... V. Stored as a whole
    // number of millionths it becomes 1333333, hence the six decimals here.
    QTest::newRow("usbduxsigma") << QByteArray("usbduxsigma") << QByteArray("usbduxsigma")
                                 << "usbduxsigma" << 16 << 0xffffffU << QList<double>{1.333333}
                                 << QList<double>{-1.333333} << false << false << int{SDF_GROUND};
    QTest::newRow("pci-6035e") << QByteArray("pci-6035e") << QByteArray("pci-6035e") << "ni_pcimio"
                               << 16 << 0xffffU << QList<double>{10, 5, 0.5, 0.05}
                               << QList<double>{-10, -5, -0.5, -0.05} << false << true
                               << int{SDF_GROUND | SDF_COMMON | SDF_DIFF | SDF_OTHER};
    // The model is asked for as "k8061" but reports "K8061 (VM140)" to comedilib, which is why the
    // table has a board column and a separate boardName column.
    QTest::newRow("k8061") << QByteArray("k8061") << QByteArray("K8061 (VM140)") << "vmk80xx" << 8
                           << 0x3ffU << QList<double>{5, 10} << QList<double>{0, 0} << false
                           << false << int{SDF_GROUND};
    // The input's flags name no reference, so the expected mask is 0. The test still reads this
    // board with AREF_GROUND and expects a sample.
    QTest::newRow("mixed-ranges") << QByteArray("mixed-ranges") << QByteArray("mixed ranges")
                                  << "lp_mixed" << 8 << 0xfffU << QList<double>{1, 0.5, 5, 10}
                                  << QList<double>{-1, -0.5, 0, 0} << false << false << 0;
}

void tst_ComediKernel::comedilibReadsTheModelledBoard() {
    QFETCH(QByteArray, board);
    QFETCH(QByteArray, boardName);
    QFETCH(QString, driver);
    QFETCH(int, channels);
    QFETCH(uint, maxData);
    QFETCH(QList<double>, maxima);
    QFETCH(QList<double>, minima);
    QFETCH(bool, softCalibrated);
    QFETCH(bool, calibrationSubdevice);
    QFETCH(int, references);

    set(comedikernel::BoardVariable, board);
    comedi_t* device = comedi_open("/dev/comedi0");
    QVERIFY2(device != nullptr, comedi_strerror(comedi_errno()));
    QCOMPARE(QString::fromLatin1(comedi_get_driver_name(device)), driver);
    QCOMPARE(QByteArray(comedi_get_board_name(device)), boardName);

    const int input = comedi_find_subdevice_by_type(device, COMEDI_SUBD_AI, 0);
    // Every model has its analog input first, so the calls below may use subdevice 0 directly. The
    // output is then required to be above 0, which also rules out the -1 for a type that isn't
    // found.
    QCOMPARE(input, 0);
    QVERIFY(comedi_find_subdevice_by_type(device, COMEDI_SUBD_AO, 0) > 0);
    QCOMPARE(comedi_get_n_channels(device, 0), channels);
    QCOMPARE(comedi_get_maxdata(device, 0, 0), lsampl_t{maxData});
    QCOMPARE(comedi_get_n_ranges(device, 0, 0), int(maxima.size()));
    for (int r = 0; r < maxima.size(); ++r) {
        const comedi_range* range = comedi_get_range(device, 0, 0, static_cast<unsigned>(r));
        QVERIFY(range != nullptr);
        QCOMPARE(range->unit, unsigned{UNIT_volt});
        // Limits travel from the kernel side as whole millionths of a volt and become doubles in
        // comedilib, so they are compared with a tolerance of one millionth rather than exactly.
        QVERIFY(qAbs(range->max - maxima[r]) < 1e-6);
        QVERIFY(qAbs(range->min - minima[r]) < 1e-6);
    }
    const int flags = comedi_get_subdevice_flags(device, 0);
    // A failed call gives -1, which has every bit set and would satisfy the flag checks that
    // expect a bit. It has to be ruled out before the bits are looked at.
    QVERIFY(flags > 0);
    QCOMPARE((flags & SDF_SOFT_CALIBRATED) != 0, softCalibrated);
    QCOMPARE(flags & (SDF_GROUND | SDF_COMMON | SDF_DIFF | SDF_OTHER), references);
    QCOMPARE(comedi_find_subdevice_by_type(device, COMEDI_SUBD_CALIB, 0) >= 0,
             calibrationSubdevice);

    // Starts at a value that is no board's mid-scale, so a read that reports success without
    // storing a sample is noticed.
    lsampl_t raw = 1;
    QCOMPARE(comedi_data_read(device, 0, 0, 0, AREF_GROUND, &raw), 1);
    // Mid-scale is the integer half of the largest code: 0xffff gives 32767, 0xfff gives 2047,
    // 0x3ff gives 511 and 0xffffff gives 8388607.
    QCOMPARE(raw, lsampl_t{maxData / 2});
    QCOMPARE(comedi_close(device), 0);
}

void tst_ComediKernel::noBoardMeansNoDevice() {
    // Nothing is set here on purpose: init has just removed the board variable, and that absence
    // is the case under test.
    QVERIFY(comedi_open("/dev/comedi0") == nullptr);
    QCOMPARE(comedi_errno(), ENOENT);
}

void tst_ComediKernel::otherMinorsAreMissing() {
    set(comedikernel::BoardVariable, "usbdux");
    // With no minor set the board sits at 0, and with no legacy minors set there is nothing at 1,
    // so the error is ENOENT and not ENODEV.
    QVERIFY(comedi_open("/dev/comedi1") == nullptr);
    QCOMPARE(comedi_errno(), ENOENT);
}

void tst_ComediKernel::boardAtAnotherMinor() {
    set(comedikernel::BoardVariable, "usbdux");
    set(comedikernel::MinorVariable, "4");
    // Naming a minor moves the board rather than adding a second device, so minor 0 no longer
    // opens.
    QVERIFY(comedi_open("/dev/comedi0") == nullptr);
    comedi_t* device = comedi_open("/dev/comedi4");
    QVERIFY(device != nullptr);
    comedi_close(device);
}

void tst_ComediKernel::legacyMinorWithoutABoardIsNoDevice() {
    // comedi_num_legacy_minors=4: minors 0 to 3 wait for comedi_config, the board its driver
    // found is at minor 4.
    set(comedikernel::BoardVariable, "pci-6221");
    set(comedikernel::MinorVariable, "4");
    set(comedikernel::LegacyMinorsVariable, "4");
    // With 4 legacy minors, 0 and 3 are the first and last of the reserved ones and give ENODEV.
    // Minor 5 lies above them and holds no board, so it gives ENOENT. Minor 4 is the first one
    // past the reserved range and opens.
    QVERIFY(comedi_open("/dev/comedi0") == nullptr);
    QCOMPARE(comedi_errno(), ENODEV);
    QVERIFY(comedi_open("/dev/comedi3") == nullptr);
    QCOMPARE(comedi_errno(), ENODEV);
    QVERIFY(comedi_open("/dev/comedi5") == nullptr);
    QCOMPARE(comedi_errno(), ENOENT);
    comedi_t* device = comedi_open("/dev/comedi4");
    QVERIFY(device != nullptr);
    comedi_close(device);
}

void tst_ComediKernel::openRefusedWithTheErrorAsked() {
    set(comedikernel::BoardVariable, "pci-6221");
    set(comedikernel::OpenErrorVariable, "EACCES");
    // The board is present at this minor, so without the variable the open would succeed; the
    // EACCES can come from nothing but the setting.
    QVERIFY(comedi_open("/dev/comedi0") == nullptr);
    QCOMPARE(comedi_errno(), EACCES);
}

void tst_ComediKernel::readingFailsWithTheErrorAsked() {
    set(comedikernel::BoardVariable, "pci-6221");
    set(comedikernel::ReadErrorVariable, "EIO");
    // The read error concerns conversions alone, so opening the device has to succeed first. The
    // failure then shows as -1 from the read, with the errno passed on through comedi_errno.
    comedi_t* device = comedi_open("/dev/comedi0");
    QVERIFY(device != nullptr);
    lsampl_t raw = 0;
    QCOMPARE(comedi_data_read(device, 0, 0, 0, AREF_GROUND, &raw), -1);
    QCOMPARE(comedi_errno(), EIO);
    comedi_close(device);
}

void tst_ComediKernel::readingIsScripted() {
    set(comedikernel::BoardVariable, "usbduxsigma");
    set(comedikernel::ReadingVariable, "0xC00000");
    comedi_t* device = comedi_open("/dev/comedi0");
    QVERIFY(device != nullptr);
    lsampl_t raw = 0;
    // The scripted code is written in hexadecimal and needs all 24 bits of this converter:
    // 0xC00000 is 12582912, about three quarters of full scale. It would not survive being cut to
    // 16 bits.
    QCOMPARE(comedi_data_read(device, 0, 3, 0, AREF_GROUND, &raw), 1);
    QCOMPARE(raw, lsampl_t{0xC00000});
    comedi_close(device);
}

void tst_ComediKernel::comediTestReadsTheOutputLoopback() {
    set(comedikernel::BoardVariable, "comedi_test");
    comedi_t* device = comedi_open("/dev/comedi0");
    QVERIFY(device != nullptr);
    lsampl_t raw = 0;
    QCOMPARE(comedi_data_read(device, 0, 2, 1, AREF_GROUND, &raw), 1);
    QCOMPARE(raw, lsampl_t{32767}); // the flat line at 0 V the driver starts with
    // The write uses range 0 (±10 V) while the reads use range 1 (±5 V). The loopback hands back
    // the raw code, not the voltage, so 40000 comes back as 40000 even though it stands for half
    // as many volts on the input's range.
    QCOMPARE(comedi_data_write(device, 1, 2, 0, AREF_GROUND, 40000), 1);
    QCOMPARE(comedi_data_read(device, 0, 2, 1, AREF_GROUND, &raw), 1);
    QCOMPARE(raw, lsampl_t{40000});
    // Output channel 3 was never written, so its input still gives mid-scale: the loopback keeps a
    // value per channel.
    QCOMPARE(comedi_data_read(device, 0, 3, 1, AREF_GROUND, &raw), 1);
    QCOMPARE(raw, lsampl_t{32767});
    comedi_close(device);
}

void tst_ComediKernel::firstConversionAfterASwitchIsUnsettled() {
    set(comedikernel::BoardVariable, "pci-6221");
    set(comedikernel::ReadingVariable, "40000");
    set(comedikernel::UnsettledVariable, "1000");
    comedi_t* device = comedi_open("/dev/comedi0");
    QVERIFY(device != nullptr);
    lsampl_t raw = 0;
    // No channel was selected before this first read, and that counts as a switch too, so it gives
    // the unsettled code. Repeating the same read then gives the settled 40000.
    QCOMPARE(comedi_data_read(device, 0, 0, 0, AREF_GROUND, &raw), 1);
    QCOMPARE(raw, lsampl_t{1000});
    QCOMPARE(comedi_data_read(device, 0, 0, 0, AREF_GROUND, &raw), 1);
    QCOMPARE(raw, lsampl_t{40000});
    // From here one part of the selection changes at a time: first the range (0 to 1), then the
    // channel (0 to 1), then the reference (ground to differential). Each change alone has to
    // bring back the unsettled 1000, and the last read, which changes nothing, gives 40000.
    QCOMPARE(comedi_data_read(device, 0, 0, 1, AREF_GROUND, &raw), 1);
    QCOMPARE(raw, lsampl_t{1000});
    QCOMPARE(comedi_data_read(device, 0, 1, 1, AREF_GROUND, &raw), 1);
    QCOMPARE(raw, lsampl_t{1000});
    QCOMPARE(comedi_data_read(device, 0, 1, 1, AREF_DIFF, &raw), 1);
    QCOMPARE(raw, lsampl_t{1000});
    QCOMPARE(comedi_data_read(device, 0, 1, 1, AREF_DIFF, &raw), 1);
    QCOMPARE(raw, lsampl_t{40000});
    comedi_close(device);
}

void tst_ComediKernel::waitLetsTheInputSettle() {
    set(comedikernel::BoardVariable, "pci-6221");
    set(comedikernel::ReadingVariable, "40000");
    set(comedikernel::UnsettledVariable, "1000");
    comedi_t* device = comedi_open("/dev/comedi0");
    QVERIFY(device != nullptr);
    lsampl_t raw = 0;
    // comedilib sends this as a list of three instructions, a read of no samples that selects the
    // channel, a wait of 10000 ns and a read of one sample, and returns how many were done, hence
    // 3. Without the wait in between, the sample would be the unsettled 1000.
    QCOMPARE(comedi_data_read_delayed(device, 0, 0, 2, AREF_GROUND, &raw, 10000), 3);
    QCOMPARE(raw, lsampl_t{40000});
    comedi_close(device);
}

void tst_ComediKernel::instructionsAreLogged() {
    QTemporaryDir dir;
    const QString log = dir.filePath("kernel.log");
    set(comedikernel::BoardVariable, "usbdux");
    set(comedikernel::LogVariable, log.toLocal8Bit());
    comedi_t* device = comedi_open("/dev/comedi0");
    QVERIFY(device != nullptr);
    lsampl_t raw = 0;
    QCOMPARE(comedi_data_read(device, 0, 5, 3, AREF_GROUND, &raw), 1);
    QCOMPARE(comedi_data_write(device, 1, 2, 1, AREF_GROUND, 100), 1);
    QCOMPARE(comedi_data_read_delayed(device, 0, 1, 0, AREF_GROUND, &raw, 2000), 3);
    comedi_close(device);
    // The fourth number in a read or write line is the reference, 0 for AREF_GROUND. The delayed
    // read adds three lines: its first read has a sample count of 0, because it only switches the
    // input, and the real sample follows the wait.
    QCOMPARE(logLines(log), (QStringList{"read 0 5 3 0 1", "write 1 2 1 0 100", "read 0 1 0 0 0",
                                         "wait 2000", "read 0 1 0 0 1"}));
}

void tst_ComediKernel::calibrationDirectoryStandsForTheSystemOne() {
    QTemporaryDir dir;
    // The name has to be the one comedilib derives for this device, driver, board and minor joined
    // by underscores, or the parser won't find the file in the directory.
    QFile file(dir.filePath("ni_pcimio_pci-6035e_comedi0"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // One setting for subdevice 0 that applies to range 1. The empty channel and reference lists
    // set no restriction, so channel 0 with AREF_GROUND matches below. Applying it means writing
    // 77 to caldac channel 3 of subdevice 5.
    file.write("{ driver_name => \"ni_pcimio\", board_name => \"pci-6035e\", calibrations => [ "
               "{ subdevice => 0, channels => [], ranges => [1], arefs => [], caldacs => [ "
               "{ subdevice => 5, channel => 3, value => 77, }, ], }, ], }\n");
    // QFile buffers its writes. Closing puts the text on disk before comedilib reads the file by
    // its own means.
    file.close();
    const QString log = dir.filePath("kernel.log");
    set(comedikernel::BoardVariable, "pci-6035e");
    set(comedikernel::CalibrationsVariable, dir.path().toLocal8Bit());
    set(comedikernel::LogVariable, log.toLocal8Bit());
    comedi_t* device = comedi_open("/dev/comedi0");
    QVERIFY(device != nullptr);
    // comedilib still reports the system path. It is the opening of that path during parsing that
    // is redirected to the temporary directory. The string belongs to the caller, who releases it
    // with free.
    char* path = comedi_get_default_calibration_path(device);
    QCOMPARE(QByteArray(path),
             QByteArray("/var/lib/comedi/calibrations/ni_pcimio_pci-6035e_comedi0"));
    comedi_calibration_t* calibration = comedi_parse_calibration_file(path);
    std::free(path);
    QVERIFY(calibration != nullptr);
    QCOMPARE(calibration->num_settings, 1U);
    QCOMPARE(comedi_apply_parsed_calibration(device, 0, 0, 1, AREF_GROUND, calibration), 0);
    // Range 2 is in no setting of the file, so nothing can be applied and the call fails. The log
    // then has to hold a single write, the one made for range 1.
    QCOMPARE(comedi_apply_parsed_calibration(device, 0, 0, 2, AREF_GROUND, calibration), -1);
    comedi_cleanup_calibration(calibration);
    comedi_close(device);
    QCOMPARE(logLines(log), QStringList{"write 5 3 0 0 77"});
}

void tst_ComediKernel::fstatTellsTheMinor() {
    set(comedikernel::BoardVariable, "usbdux");
    set(comedikernel::MinorVariable, "3");
    comedi_t* device = comedi_open("/dev/comedi3");
    QVERIFY(device != nullptr);
    struct stat status {};
    // This call comes from the test program itself, not from comedilib. The preloaded library
    // answers it all the same, since preloading puts its fstat ahead of libc's for the whole
    // process.
    QCOMPARE(fstat(comedi_fileno(device), &status), 0);
    QVERIFY(S_ISCHR(status.st_mode));
    QCOMPARE(major(status.st_rdev), comedikernel::ComediMajor);
    QCOMPARE(minor(status.st_rdev), 3U);
    comedi_close(device);
}

void tst_ComediKernel::calibrationSubdeviceIsTheDrivers_data() {
    QTest::addColumn<QByteArray>("board");
    QTest::addColumn<int>("channels");
    QTest::addColumn<uint>("maxData");
    QTest::addColumn<bool>("writable");

    // M series: only the PWM of the converter's linearity calibration, never written.
    QTest::newRow("pci-6221") << QByteArray("pci-6221") << 1 << 0U << false;
    // E series: the caldacs of an ad8804_debug, 16 of 8 bits, that comedi_calibrate sets.
    QTest::newRow("pci-6035e") << QByteArray("pci-6035e") << 16 << 0xffU << true;
}

void tst_ComediKernel::calibrationSubdeviceIsTheDrivers() {
    QFETCH(QByteArray, board);
    QFETCH(int, channels);
    QFETCH(uint, maxData);
    QFETCH(bool, writable);

    set(comedikernel::BoardVariable, board);
    comedi_t* device = comedi_open("/dev/comedi0");
    QVERIFY(device != nullptr);
    const int calibration = comedi_find_subdevice_by_type(device, COMEDI_SUBD_CALIB, 0);
    // Both NI models list the same order: input, output, digital lines, two unused subdevices,
    // then calibration. That makes the index 5, which the remaining calls use directly.
    QCOMPARE(calibration, 5);
    QCOMPARE(comedi_get_n_channels(device, 5), channels);
    QCOMPARE(comedi_get_maxdata(device, 5, 0), lsampl_t{maxData});
    QCOMPARE((comedi_get_subdevice_flags(device, 5) & SDF_WRITABLE) != 0, writable);
    // Applies to the E series board alone. Its last caldac, channel 15, takes the largest code
    // 255, and 256 is refused with EINVAL, so the limit itself is checked from both sides.
    if (writable) {
        QCOMPARE(comedi_data_write(device, 5, channels - 1, 0, AREF_GROUND, maxData), 1);
        QCOMPARE(comedi_data_write(device, 5, channels - 1, 0, AREF_GROUND, maxData + 1), -1);
        QCOMPARE(comedi_errno(), EINVAL);
    }
    comedi_close(device);
}

void tst_ComediKernel::otherSubdevicesHaveTheKernelsRanges() {
    set(comedikernel::BoardVariable, "usbdux");
    comedi_t* device = comedi_open("/dev/comedi0");
    QVERIFY(device != nullptr);
    // Digital lines: range_digital, 0..1 V.
    const comedi_range* digital = comedi_get_range(device, 2, 0, 0);
    QVERIFY(digital != nullptr);
    // The digital table holds 0 and 1000000 millionths, which comedilib turns into 0.0 and 1.0.
    QCOMPARE(digital->min, 0.0);
    QCOMPARE(digital->max, 1.0);
    QCOMPARE(digital->unit, unsigned{UNIT_volt});
    // The counters have no table of their own: the core's range_unknown, 0..1 of no unit.
    QCOMPARE(comedi_get_n_ranges(device, 3, 0), 1);
    const comedi_range* counter = comedi_get_range(device, 3, 0, 0);
    QVERIFY(counter != nullptr);
    QCOMPARE(counter->max, 1.0);
    QCOMPARE(counter->unit, unsigned{UNIT_none});
    comedi_close(device);
}

void tst_ComediKernel::rangeTypeNamesTheSubdeviceAndTheTableLength() {
    // As the kernel's do_subdinfo_ioctl gives it: no minor in the top bits, whatever the minor.
    set(comedikernel::BoardVariable, "pci-6221");
    set(comedikernel::MinorVariable, "3");
    comedi_t* device = comedi_open("/dev/comedi3");
    QVERIFY(device != nullptr);
    // COMEDI_SUBDINFO fills one entry per subdevice in a single call, so the array has to be sized
    // from the device's own count. A shorter one would be written past its end.
    std::vector<comedi_subdinfo> info(static_cast<std::size_t>(comedi_get_n_subdevices(device)));
    QCOMPARE(info.size(), std::size_t{6});
    QCOMPARE(ioctl(comedi_fileno(device), COMEDI_SUBDINFO, info.data()), 0);
    // The subdevice's index sits in bits 24 and up and the number of ranges in the low bits. The
    // input is index 0 with 4 ranges, so plain 4; the output is index 1 with one range, 16777217;
    // the calibration subdevice is index 5 with one range, 83886081.
    QCOMPARE(info[0].range_type, 4U);
    QCOMPARE(info[1].range_type, (1U << 24) | 1U);
    QCOMPARE(info[5].range_type, (5U << 24) | 1U);
    comedi_close(device);
}

void tst_ComediKernel::unusedSubdeviceRefusesInstructions() {
    set(comedikernel::BoardVariable, "pci-6221");
    comedi_t* device = comedi_open("/dev/comedi0");
    QVERIFY(device != nullptr);
    // Makes sure index 3 really is an unused entry, so the EIO below comes from its type and not
    // from a wrong channel or range on a working subdevice.
    QCOMPARE(comedi_get_subdevice_type(device, 3), int{COMEDI_SUBD_UNUSED});
    lsampl_t raw = 0;
    QCOMPARE(comedi_data_read(device, 3, 0, 0, AREF_GROUND, &raw), -1);
    QCOMPARE(comedi_errno(), EIO);
    comedi_close(device);
}

void tst_ComediKernel::waitOfAHundredMicrosecondsOrMoreIsRefused() {
    set(comedikernel::BoardVariable, "pci-6221");
    comedi_t* device = comedi_open("/dev/comedi0");
    QVERIFY(device != nullptr);
    lsampl_t raw = 0;
    // 99999 ns is the longest wait accepted, and 3 is the count of instructions done. One
    // nanosecond more makes the call return -1 with EINVAL instead of a partial count.
    QCOMPARE(comedi_data_read_delayed(device, 0, 0, 0, AREF_GROUND, &raw, 99999), 3);
    QCOMPARE(comedi_data_read_delayed(device, 0, 0, 0, AREF_GROUND, &raw, 100000), -1);
    QCOMPARE(comedi_errno(), EINVAL);
    comedi_close(device);
}

void tst_ComediKernel::instructionCarriesAtMostTheKernelsSamples() {
    set(comedikernel::BoardVariable, "usbdux");
    comedi_t* device = comedi_open("/dev/comedi0");
    QVERIFY(device != nullptr);
    // Longer than the limit and filled with zeros, so that a sample the kernel side did not write
    // can be told from a converted one, which would be 2047 on this 12-bit board.
    std::vector<lsampl_t> data(300, 0);
    comedi_insn insn{};
    insn.insn = INSN_READ;
    insn.n = 300;
    insn.data = data.data();
    insn.subdev = 0;
    insn.chanspec = CR_PACK(0, 0, AREF_GROUND);
    // One instruction alone is cut to 256 samples; in a list it is refused.
    QCOMPARE(comedi_do_insn(device, &insn), 256);
    // Index 255 is the last of the 256 samples and holds mid-scale; index 256 has to be left at
    // zero, which shows that the cut applies to the data and not just to the returned count.
    QCOMPARE(data[255], lsampl_t{0xfff / 2});
    QCOMPARE(data[256], lsampl_t{0});
    comedi_insnlist list{1, &insn};
    QCOMPARE(comedi_do_insnlist(device, &list), -1);
    QCOMPARE(comedi_errno(), EINVAL);
    comedi_close(device);
}

void tst_ComediKernel::unplugDetachesOpenFilesAndAReplugIsOpenedAnew() {
    QTemporaryDir dir;
    const QString plug = dir.filePath("plug");
    // Writes the plug file and returns whether that worked, so callers can wrap it in QVERIFY. The
    // local QFile is closed on return, so the contents are complete before the next request looks
    // at them.
    const auto plugIn = [&](const QByteArray& plugging) {
        QFile file(plug);
        return file.open(QIODevice::WriteOnly) && file.write(plugging) == plugging.size();
    };
    set(comedikernel::BoardVariable, "usbdux");
    set(comedikernel::PlugVariable, plug.toLocal8Bit());
    QVERIFY(comedi_open("/dev/comedi0") == nullptr); // not plugged in yet
    QCOMPARE(comedi_errno(), ENOENT);
    QVERIFY(plugIn("1"));
    comedi_t* before = comedi_open("/dev/comedi0");
    QVERIFY(before != nullptr);
    lsampl_t raw = 0;
    QCOMPARE(comedi_data_read(before, 0, 0, 0, AREF_GROUND, &raw), 1);

    QVERIFY(QFile::remove(plug));
    QCOMPARE(comedi_data_read(before, 0, 0, 0, AREF_GROUND, &raw), -1);
    QCOMPARE(comedi_errno(), ENODEV);
    // Asking for the flags is a fresh request to the kernel side and not a value remembered from
    // the open, so it fails on a detached file as well.
    QCOMPARE(comedi_get_subdevice_flags(before, 0), -1);
    QCOMPARE(comedi_errno(), ENODEV);
    QVERIFY(comedi_open("/dev/comedi0") == nullptr); // the minor is free
    QCOMPARE(comedi_errno(), ENOENT);

    // The contents differ from the first "1" on purpose. With the same text the new plugging could
    // not be told from the old one, and the check that the earlier file stays detached would lose
    // its meaning.
    QVERIFY(plugIn("2"));
    comedi_t* after = comedi_open("/dev/comedi0");
    QVERIFY(after != nullptr);
    QCOMPARE(comedi_data_read(after, 0, 0, 0, AREF_GROUND, &raw), 1);
    QCOMPARE(raw, lsampl_t{0xfff / 2});
    // The file opened on the first plugging stays detached.
    QCOMPARE(comedi_data_read(before, 0, 0, 0, AREF_GROUND, &raw), -1);
    QCOMPARE(comedi_errno(), ENODEV);
    // A detached file can still be closed without error, and has to be, since the program still
    // owns its handle.
    QCOMPARE(comedi_close(before), 0);
    QCOMPARE(comedi_close(after), 0);
}

void tst_ComediKernel::firstInstructionCutOffByTheUnplugFailsWithTheErrorAsked() {
    QTemporaryDir dir;
    const QString plug = dir.filePath("plug");
    QFile file(plug);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    set(comedikernel::BoardVariable, "k8061");
    set(comedikernel::PlugVariable, plug.toLocal8Bit());
    set(comedikernel::UnplugErrorVariable, "EIO");
    comedi_t* device = comedi_open("/dev/comedi0");
    QVERIFY(device != nullptr);
    QVERIFY(QFile::remove(plug));
    // Reading the flags is not an instruction, so it neither fails nor uses up the pending EIO.
    // That is kept for the data read that follows, and after it both kinds of request give ENODEV.
    QVERIFY(comedi_get_subdevice_flags(device, 0) > 0); // not detached yet
    lsampl_t raw = 0;
    QCOMPARE(comedi_data_read(device, 0, 0, 0, AREF_GROUND, &raw), -1);
    QCOMPARE(comedi_errno(), EIO);
    QCOMPARE(comedi_get_subdevice_flags(device, 0), -1);
    QCOMPARE(comedi_errno(), ENODEV);
    QCOMPARE(comedi_data_read(device, 0, 0, 0, AREF_GROUND, &raw), -1);
    QCOMPARE(comedi_errno(), ENODEV);
    comedi_close(device);
}

void tst_ComediKernel::inputHeldByAnotherProgram_data() {
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<int>("flag");
    QTest::addColumn<int>("readError");

    QTest::newRow("its command runs") << QByteArray("busy") << int{SDF_BUSY} << EBUSY;
    QTest::newRow("it locked the input") << QByteArray("locked") << int{SDF_LOCKED} << EACCES;
    QTest::newRow("its command starts after the flags were read")
        << QByteArray("starting") << 0 << EBUSY;
}

void tst_ComediKernel::inputHeldByAnotherProgram() {
    QFETCH(QByteArray, held);
    QFETCH(int, flag);
    QFETCH(int, readError);

    set(comedikernel::BoardVariable, "pci-6221");
    set(comedikernel::HeldVariable, held);
    comedi_t* device = comedi_open("/dev/comedi0");
    QVERIFY(device != nullptr);
    const int flags = comedi_get_subdevice_flags(device, 0);
    // The owner bits are in the mask so that a hold shown as belonging to this very file would
    // fail the comparison. In the "starting" row the expected value is 0: nothing in the flags
    // warns of the EBUSY to come.
    QCOMPARE(flags & (SDF_BUSY | SDF_LOCKED | SDF_BUSY_OWNER | SDF_LOCK_OWNER), flag);
    lsampl_t raw = 0;
    QCOMPARE(comedi_data_read(device, 0, 0, 0, AREF_GROUND, &raw), -1);
    QCOMPARE(comedi_errno(), readError);
    // Locking fails with EBUSY in all three rows, including the one where a read is refused with
    // EACCES.
    QCOMPARE(comedi_lock(device, 0), -1);
    QCOMPARE(comedi_errno(), EBUSY);
    // Only the analog input is held.
    QCOMPARE(comedi_get_subdevice_flags(device, 1) & (SDF_BUSY | SDF_LOCKED), 0);
    QCOMPARE(comedi_data_write(device, 1, 0, 0, AREF_GROUND, 100), 1);
    comedi_close(device);
}

void tst_ComediKernel::lockOfOneFileRefusesTheOthers() {
    set(comedikernel::BoardVariable, "pci-6221");
    // Two independent files on the same board within one process. A lock belongs to the file it
    // was taken through, not to the process, so these two behave like two programs.
    comedi_t* holder = comedi_open("/dev/comedi0");
    comedi_t* other = comedi_open("/dev/comedi0");
    QVERIFY(holder != nullptr && other != nullptr);
    QCOMPARE(comedi_lock(holder, 0), 0);
    QCOMPARE(comedi_get_subdevice_flags(holder, 0) & (SDF_LOCKED | SDF_LOCK_OWNER),
             SDF_LOCKED | SDF_LOCK_OWNER);
    // Both files see that the subdevice is locked, but the owner bit appears only for the one that
    // holds the lock. That is how a program can tell its own lock from another's.
    QCOMPARE(comedi_get_subdevice_flags(other, 0) & (SDF_LOCKED | SDF_LOCK_OWNER), SDF_LOCKED);
    lsampl_t raw = 0;
    QCOMPARE(comedi_data_read(holder, 0, 0, 0, AREF_GROUND, &raw), 1);
    QCOMPARE(comedi_data_read(other, 0, 0, 0, AREF_GROUND, &raw), -1);
    QCOMPARE(comedi_errno(), EACCES);
    // The refusals differ by request: reading or unlocking what another file has locked gives
    // EACCES, while trying to lock it as well gives EBUSY.
    QCOMPARE(comedi_unlock(other, 0), -1);
    QCOMPARE(comedi_errno(), EACCES);
    QCOMPARE(comedi_lock(other, 0), -1);
    QCOMPARE(comedi_errno(), EBUSY);
    // Closing the holder's file releases its lock.
    QCOMPARE(comedi_close(holder), 0);
    QCOMPARE(comedi_get_subdevice_flags(other, 0) & SDF_LOCKED, 0);
    // The same read that was refused before now succeeds, though no unlock was ever called.
    QCOMPARE(comedi_data_read(other, 0, 0, 0, AREF_GROUND, &raw), 1);
    comedi_close(other);
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ComediKernel)
#include "tst_ComediKernel.moc"

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/HostChoice.h"

#include <QtTest>

// Checks which host chooseHost picks for a DLL's machine type, and the exact Spanish text with
// which it refuses one. Each row of the data method holds a kind, a machine number, the expected
// host and the expected refusal; Qt Test runs the test method once per row, and QFETCH reads the
// cells back by column name. The metatype declarations are what let the two enums be columns of
// that table.
Q_DECLARE_METATYPE(PeImage::Kind)
Q_DECLARE_METATYPE(HostChoice::Host)

// The host a dqw32.dll is given by its PE header's machine type, and the refusal of a DLL for a
// machine neither host can load.
class tst_HostChoice : public QObject {
    Q_OBJECT
private slots:
    void hostFollowsTheMachine_data();
    void hostFollowsTheMachine();
};

void tst_HostChoice::hostFollowsTheMachine_data() {
    QTest::addColumn<PeImage::Kind>("kind");
    QTest::addColumn<int>("machine");
    QTest::addColumn<HostChoice::Host>("host");
    QTest::addColumn<QString>("refusal");
    // Ends every refusal below. It begins with a space because it follows the full stop of the
    // sentence that names the machine.
    const QString tail =
        " Se necesita una dqw32.dll para Windows de 32 bits (x86) o de 64 bits (x64).";
    QTest::newRow("32-bit DLL") << PeImage::Kind::I386 << 0x014c << HostChoice::Host::X86
                                << QString();
    QTest::newRow("64-bit DLL") << PeImage::Kind::Amd64 << 0x8664 << HostChoice::Host::X64
                                << QString();
    // A file that is no PE image still gets the 32-bit host and an empty refusal, so the choice
    // itself reports no error for it.
    QTest::newRow("no DLL: the 32-bit host's loader tells why")
        << PeImage::Kind::NotPe << 0 << HostChoice::Host::X86 << QString();
    QTest::newRow("ARM64") << PeImage::Kind::Other << 0xAA64 << HostChoice::Host::None
                           << "La biblioteca del conversor C:\\placa\\dqw32.dll es para ARM64 "
                              "(tipo de máquina 0xAA64)." +
                                  tail;
    // The number is written with four upper-case hex digits: 0x01c4 must come out as 0x01C4, not
    // 0x1C4.
    QTest::newRow("32-bit ARM, the machine type with its leading zero")
        << PeImage::Kind::Other << 0x01c4 << HostChoice::Host::None
        << "La biblioteca del conversor C:\\placa\\dqw32.dll es para ARM de 32 bits (tipo de "
           "máquina 0x01C4)." +
               tail;
    QTest::newRow("a machine without a name")
        << PeImage::Kind::Other << 0x9041 << HostChoice::Host::None
        << "La biblioteca del conversor C:\\placa\\dqw32.dll es para otra máquina (tipo de "
           "máquina 0x9041)." +
               tail;
}

void tst_HostChoice::hostFollowsTheMachine() {
    QFETCH(PeImage::Kind, kind);
    QFETCH(int, machine);
    QFETCH(HostChoice::Host, host);
    QFETCH(QString, refusal);
    // The table holds the machine as an int, and a braced initializer refuses a narrowing
    // conversion, hence the explicit uint16_t.
    const HostChoice choice = chooseHost(PeImage{kind, uint16_t(machine)}, "C:\\placa\\dqw32.dll");
    QCOMPARE(choice.host, host);
    QCOMPARE(choice.refusal, refusal);
}

QTEST_APPLESS_MAIN(tst_HostChoice)
#include "tst_HostChoice.moc"

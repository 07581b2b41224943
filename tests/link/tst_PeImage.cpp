// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "link/PeImage.h"

#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>

Q_DECLARE_METATYPE(PeImage::Kind)

// The machine type of crafted files: what a DLL of each architecture would have in its headers,
// and files that only look like one.
class tst_PeImage : public QObject {
    Q_OBJECT
private slots:
    void machineIsReadFromTheHeader_data();
    void machineIsReadFromTheHeader();
    void missingFileIsNotPe();

private:
    QTemporaryDir dir_;
};

namespace {

// A DOS header pointing at `peAt`, and there the signature `signature` and the machine type.
QByteArray image(uint32_t peAt, const QByteArray& signature, uint16_t machine) {
    QByteArray bytes(int(peAt), '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    for (int i = 0; i < 4; ++i)
        bytes[0x3c + i] = char((peAt >> (8 * i)) & 0xff);
    bytes += signature;
    bytes += char(machine & 0xff);
    bytes += char(machine >> 8);
    bytes += QByteArray(18, '\0'); // the rest of IMAGE_FILE_HEADER
    return bytes;
}

const QByteArray pe("PE\0\0", 4);

} // namespace

void tst_PeImage::machineIsReadFromTheHeader_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<PeImage::Kind>("kind");
    QTest::addColumn<int>("machine");

    QTest::newRow("32-bit x86") << image(0x80, pe, 0x014c) << PeImage::Kind::I386 << 0x014c;
    QTest::newRow("64-bit x86") << image(0x80, pe, 0x8664) << PeImage::Kind::Amd64 << 0x8664;
    QTest::newRow("64-bit ARM") << image(0x80, pe, 0xaa64) << PeImage::Kind::Other << 0xaa64;
    QTest::newRow("header far along")
        << image(0x1000, pe, 0x8664) << PeImage::Kind::Amd64 << 0x8664;
    QTest::newRow("empty file") << QByteArray() << PeImage::Kind::NotPe << 0;
    QTest::newRow("text") << QByteArray("MZ this is not a library") << PeImage::Kind::NotPe << 0;
    QByteArray noMz = image(0x80, pe, 0x014c);
    noMz[0] = 'X';
    QTest::newRow("no MZ") << noMz << PeImage::Kind::NotPe << 0;
    QTest::newRow("wrong signature")
        << image(0x80, QByteArray("NE\0\0", 4), 0x014c) << PeImage::Kind::NotPe << 0;
    QTest::newRow("cut in the machine field")
        << image(0x80, pe, 0x014c).left(0x80 + 5) << PeImage::Kind::NotPe << 0;
    QByteArray beyond = image(0x80, pe, 0x014c);
    beyond[0x3c + 3] = char(0x7f); // points far past the end of the file
    QTest::newRow("pointer past the end") << beyond << PeImage::Kind::NotPe << 0;
    QByteArray negative = image(0x80, pe, 0x014c);
    negative[0x3c + 3] = char(0xff); // as a signed number it would point before the file
    QTest::newRow("pointer with its top bit set") << negative << PeImage::Kind::NotPe << 0;
}

void tst_PeImage::machineIsReadFromTheHeader() {
    QFETCH(QByteArray, bytes);
    QFETCH(PeImage::Kind, kind);
    QFETCH(int, machine);
    QVERIFY(dir_.isValid());
    const std::filesystem::path file =
        std::filesystem::path(dir_.path().toStdWString()) / "image.dll";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.constData(), bytes.size());
    }
    const PeImage read = readPeImage(file);
    QCOMPARE(read.kind, kind);
    QCOMPARE(int(read.machine), machine);
}

void tst_PeImage::missingFileIsNotPe() {
    const PeImage read =
        readPeImage(std::filesystem::path(dir_.path().toStdWString()) / "none.dll");
    QCOMPARE(read.kind, PeImage::Kind::NotPe);
    QCOMPARE(int(read.machine), 0);
}

QTEST_GUILESS_MAIN(tst_PeImage)
#include "tst_PeImage.moc"

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/SampleTable.h"

#include <QTest>

// Exercises the sample table through its public calls: what it holds before and after a reset, how
// it grows, and how a window of readings is averaged. Qt Test runs the private slots, and a slot
// ending in _data supplies the rows that its namesake fetches one at a time. Each test builds its
// own table, so no state passes between them. A table is reset first, then grown, and only then
// written and read.
class tst_SampleTable : public QObject {
    Q_OBJECT

private slots:
    void absentUntilReset();
    void resetDropsPreviousRun();
    void growthKeepsContents();
    void averageOfReadings_data();
    void averageOfReadings();
    void averageOutsideTableIsZero();
    void averageIsSummedInDouble_data();
    void averageIsSummedInDouble();
};

namespace {

// Readings 0, 0, 0, 0, 10 mV in columns 0..4, and the trailing zero column 5.
SampleTable fourZerosThenTen() {
    SampleTable t;
    t.reset();
    // Growth comes before the write because a reset leaves only columns 0 and 1.
    t.growTo(5);
    t.set(SampleTable::Reading, 4, 10.0f);
    return t;
}

} // namespace

void tst_SampleTable::absentUntilReset() {
    SampleTable t;
    QVERIFY(!t.exists());
    QCOMPARE(t.lastColumn(), -1);
    QVERIFY(!t.hasColumn(0));
    t.reset();
    QVERIFY(t.exists());
    QCOMPARE(t.columnCount(), 2);
    for (int r = 0; r < SampleTable::RowCount; ++r)
        QCOMPARE(t.row(r), std::vector<float>({0.0f, 0.0f}));
}

void tst_SampleTable::resetDropsPreviousRun() {
    SampleTable t = fourZerosThenTen();
    t.set(SampleTable::Time, 1, 100.0f);
    // Columns 0 and 1 are still there after a reset, so a value left over in either row would
    // show.
    t.set(SampleTable::Smoothed, 0, -3.0f);
    t.reset();
    QCOMPARE(t.lastColumn(), 1);
    for (int r = 0; r < SampleTable::RowCount; ++r)
        QCOMPARE(t.row(r), std::vector<float>({0.0f, 0.0f}));
}

void tst_SampleTable::growthKeepsContents() {
    SampleTable t;
    t.reset();
    // A fresh table already has room for the first sample.
    t.growTo(1);
    QCOMPARE(t.lastColumn(), 1);
    for (int i = 0; i < 1000; ++i) {
        t.set(SampleTable::Reading, i, float(i));
        t.set(SampleTable::Time, i, float(100 * i));
        t.set(SampleTable::Smoothed, i, float(-i));
        // Makes room for the next pass: after column 0 is written the table ends at column 2, and
        // after column 999 at 1001.
        t.growTo(i + 2);
    }
    QCOMPARE(t.lastColumn(), 1001);
    for (int i = 0; i < 1000; ++i) {
        QCOMPARE(t.at(SampleTable::Reading, i), float(i));
        QCOMPARE(t.at(SampleTable::Time, i), float(100 * i));
        QCOMPARE(t.at(SampleTable::Smoothed, i), float(-i));
    }
    // The loop never wrote these two columns, so growth itself must fill them with zeros in every
    // row.
    for (int r = 0; r < SampleTable::RowCount; ++r) {
        QCOMPARE(t.at(r, 1000), 0.0f);
        QCOMPARE(t.at(r, 1001), 0.0f);
    }
}

void tst_SampleTable::averageOfReadings_data() {
    QTest::addColumn<int>("inicio");
    QTest::addColumn<int>("final");
    QTest::addColumn<float>("expected");
    // Both ends count: columns 2, 3 and 4 give (0 + 0 + 10) / 3.
    QTest::newRow("three readings") << 2 << 4 << float(10.0 / 3.0);
    QTest::newRow("one reading") << 4 << 4 << 10.0f;
    QTest::newRow("negative start is the newest reading") << -1 << 4 << 10.0f;
    QTest::newRow("start after end is the newest reading") << 5 << 4 << 10.0f;
    QTest::newRow("whole run") << 0 << 4 << 2.0f;
    QTest::newRow("zeros only") << 0 << 3 << 0.0f;
    QTest::newRow("takes the trailing zero column") << 4 << 5 << 5.0f;
}

void tst_SampleTable::averageOfReadings() {
    QFETCH(int, inicio);
    QFETCH(int, final);
    QFETCH(float, expected);
    const SampleTable t = fourZerosThenTen();
    // Exact: summed in double and rounded once to float.
    QCOMPARE(t.average(int16_t(inicio), int16_t(final)), expected);
}

void tst_SampleTable::averageOutsideTableIsZero() {
    const SampleTable t = fourZerosThenTen();
    QCOMPARE(t.average(0, 6), 0.0f);
    // The end is outside too, so the rule that a negative start means the newest reading does not
    // apply.
    QCOMPARE(t.average(-5, -1), 0.0f);
    QCOMPARE(SampleTable().average(0, 0), 0.0f);
}

void tst_SampleTable::averageIsSummedInDouble_data() {
    QTest::addColumn<float>("reading");
    QTest::addColumn<int>("count");
    // Over the widest window a sum in single precision drifts to 1500.02 and 0.09999 mV.
    QTest::newRow("widest window over a steady 1500.1 mV") << 1500.1f << 8193;
    QTest::newRow("widest window over a steady 0.1 mV") << 0.1f << 8193;
}

void tst_SampleTable::averageIsSummedInDouble() {
    QFETCH(float, reading);
    QFETCH(int, count);
    SampleTable t;
    t.reset();
    // Columns run from 0 to count, so the trailing zero stays outside the averaged window, which
    // ends at count - 1 = 8192 and fits in int16_t.
    t.growTo(count);
    for (int i = 0; i < count; ++i)
        t.set(SampleTable::Reading, i, reading);
    // A steady reading averages to itself.
    QCOMPARE(t.average(0, int16_t(count - 1)), reading);
}

// Creates no application object, so tests added here cannot rely on an event loop.
QTEST_APPLESS_MAIN(tst_SampleTable)
#include "tst_SampleTable.moc"

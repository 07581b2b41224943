// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/ClipboardText.h"

#include "window/NumberFormat.h"

#include <QRandomGenerator>
#include <QTest>

#include <limits>

class tst_ClipboardText : public QObject {
    Q_OBJECT

private slots:
    void threeSamples_data();
    void threeSamples();
    void noTableGivesNoText();
    void runStoppedBeforeFirstTick();
    void exportingTwiceGivesTheSameText();
    void fullRun();
    void plainNumbersInEveryLocale_data();
    void plainNumbersInEveryLocale();
    void sameTextAsNumberFormat_data();
    void sameTextAsNumberFormat();
    void valuesFarBeyondAnyRangeAreCopiedInFull_data();
    void valuesFarBeyondAnyRangeAreCopiedInFull();
};

namespace {

const QLocale English(QLocale::English, QLocale::UnitedStates);
const QLocale Spanish(QLocale::Spanish, QLocale::Spain);

// A run of samples as the tick leaves it: time n x 100 ms, and the table resized to columns
// 0..n after sample n (the first sample fits the two columns of a fresh table).
SampleTable run(const QList<float>& smoothed, const QList<float>& readings = {}) {
    SampleTable t;
    t.reset();
    for (int i = 0; i < smoothed.size(); ++i) {
        t.set(SampleTable::Reading, i, i < readings.size() ? readings[i] : 0.0f);
        t.set(SampleTable::Time, i, float(100 * i));
        t.set(SampleTable::Smoothed, i, smoothed[i]);
        t.growTo(i + 1);
    }
    return t;
}

} // namespace

void tst_ClipboardText::threeSamples_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("full stop") << English << "+0\t1.2\r+100\t1.3\r+200\t-0.4\r";
    QTest::newRow("comma") << Spanish << "+0\t1,2\r+100\t1,3\r+200\t-0,4\r";
}

void tst_ClipboardText::threeSamples() {
    QFETCH(QLocale, locale);
    QFETCH(QString, expected);
    // The readings differ from the smoothed values: only row 2 may reach the text.
    const SampleTable t = run({1.24f, 1.31f, -0.44f}, {9.0f, 8.0f, 7.0f});
    QCOMPARE(t.lastColumn(), 3);
    QCOMPARE(ClipboardText::build(t, locale), expected);
}

void tst_ClipboardText::noTableGivesNoText() {
    QVERIFY(ClipboardText::build(SampleTable(), English).isEmpty());
}

void tst_ClipboardText::runStoppedBeforeFirstTick() {
    SampleTable t;
    t.reset();
    QCOMPARE(ClipboardText::build(t, English), QStringLiteral("+0\t0.0\r"));
    QCOMPARE(ClipboardText::build(t, Spanish), QStringLiteral("+0\t0,0\r"));
}

void tst_ClipboardText::exportingTwiceGivesTheSameText() {
    const SampleTable t = run({1500.0f, -0.04f, 12345.67f});
    const QString first = ClipboardText::build(t, Spanish);
    QCOMPARE(first, QStringLiteral("+0\t1500,0\r+100\t0,0\r+200\t12345,7\r"));
    // Another run in another locale in between: nothing of it stays for the next export.
    QCOMPARE(ClipboardText::build(run({-2.5f}), English), QStringLiteral("+0\t-2.5\r"));
    QCOMPARE(ClipboardText::build(t, Spanish), first);
}

void tst_ClipboardText::fullRun() {
    QList<float> smoothed;
    for (int i = 0; i < SampleTable::MaxSamples; ++i)
        smoothed << 1500.0f;
    const SampleTable t = run(smoothed);
    QCOMPARE(t.lastColumn(), SampleTable::MaxSamples);
    const QString text = ClipboardText::build(t, English);
    QVERIFY(!text.contains(QLatin1Char('\n')));
    QVERIFY(text.endsWith(QLatin1Char('\r')));
    const QStringList lines = text.split(QLatin1Char('\r'));
    QCOMPARE(lines.size(), SampleTable::MaxSamples + 1); // after the last CR: an empty piece
    QCOMPARE(lines.at(0), QStringLiteral("+0\t1500.0"));
    QCOMPARE(lines.at(SampleTable::MaxSamples - 1), QStringLiteral("+3276600\t1500.0"));
    QVERIFY(lines.last().isEmpty());
}

void tst_ClipboardText::plainNumbersInEveryLocale_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expected");
    const QString point = "+0\t-1500.0\r+100\t12345.7\r+200\t0.0\r+300\t-0.4\r";
    QString comma = point;
    comma.replace('.', ',');
    for (const char* name : {"C", "en_US", "he_IL", "ur_PK", "ar_EG", "ar_SA", "fa_IR", "bn_BD",
                             "mr_IN", "my_MM", "de_CH"})
        QTest::newRow(name) << QLocale(QString::fromLatin1(name)) << point;
    for (const char* name : {"es_ES", "de_DE", "sv_SE", "nb_NO", "fi_FI", "eu_ES", "fr_CH"})
        QTest::newRow(name) << QLocale(QString::fromLatin1(name)) << comma;
}

// Every character of the export is ASCII, so the clipboard's Latin-1 form says the same.
void tst_ClipboardText::plainNumbersInEveryLocale() {
    QFETCH(QLocale, locale);
    QFETCH(QString, expected);
    const SampleTable t = run({-1500.04f, 12345.67f, -0.04f, -0.44f});
    const QString text = ClipboardText::build(t, locale);
    QCOMPARE(text, expected);
    QCOMPARE(QString::fromLatin1(text.toLatin1()), text);
}

void tst_ClipboardText::sameTextAsNumberFormat_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("English") << English;
    QTest::newRow("Spanish") << Spanish;
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("Swedish") << QLocale(QLocale::Swedish, QLocale::Sweden);
    QTest::newRow("French Swiss") << QLocale(QLocale::French, QLocale::Switzerland);
    QTest::newRow("Hebrew") << QLocale(QLocale::Hebrew, QLocale::Israel);
    QTest::newRow("Arabic digits") << QLocale(QLocale::Arabic, QLocale::Egypt);
    QTest::newRow("Persian digits") << QLocale(QLocale::Persian, QLocale::Iran);
}

// The export composes its lines without QLocale where it can; the text must be what the
// program's export forms give, value for value, ties and extremes included.
void tst_ClipboardText::sameTextAsNumberFormat() {
    QFETCH(QLocale, locale);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // clang-format off
    QList<float> values = {
        0.0f, -0.0f, 0.04f, -0.04f, 0.05f, -0.05f, 1e-40f, -1e-40f, // around zero
        0.25f, -0.25f, 0.5f, -0.5f, 0.75f, -0.75f, 1.25f, -1.25f, 2.5f, -2.5f, // exact ties
        1.24f, 1.31f, -0.44f, 99.95f, 1499.95f, -1499.95f,
        1e14f, -1e14f, 1e15f, -1e15f, 1e17f, -1e20f, 3.4e38f, -3.4e38f, inf, -inf, nan,
        // Around the largest long long, tenfold (a value) and as it is (a time).
        9.2e17f, 9.2234e17f, -9.5e17f, 9.999e17f, 1e18f, 9.2e18f, 9.2234e18f, -9.5e18f, 1e19f};
    // clang-format on
    QRandomGenerator random(12345);
    for (int i = 0; i < 2000; ++i) {
        const double magnitude = std::pow(10.0, -3.0 + random.bounded(10.0));
        values << float((random.bounded(2) ? 1.0 : -1.0) * magnitude * random.generateDouble());
        values << float(random.bounded(-20000, 20000)) / 8.0f; // exact halves and quarters
    }
    SampleTable t;
    t.reset();
    QString expected;
    for (int i = 0; i < values.size(); ++i) {
        // Each value in both fields, the time field taking them in the opposite order.
        const float ms = values[values.size() - 1 - i];
        t.set(SampleTable::Time, i, ms);
        t.set(SampleTable::Smoothed, i, values[i]);
        t.growTo(i + 1);
        expected += NumberFormat::plusWhole(ms) + QLatin1Char('\t') +
                    NumberFormat::exportOneDecimal(values[i], locale) + QLatin1Char('\r');
    }
    const QStringList got = ClipboardText::build(t, locale).split(QLatin1Char('\r'));
    const QStringList want = expected.split(QLatin1Char('\r'));
    QCOMPARE(got.size(), want.size());
    for (int i = 0; i < got.size(); ++i) {
        if (got[i] != want[i])
            QFAIL(qPrintable(
                QStringLiteral("line %1: \"%2\", expected \"%3\"").arg(i).arg(got[i], want[i])));
    }
}

void tst_ClipboardText::valuesFarBeyondAnyRangeAreCopiedInFull_data() {
    QTest::addColumn<float>("ms");
    QTest::addColumn<float>("mV");
    QTest::addColumn<QString>("line");
    // The float's exact value, in every digit.
    QTest::newRow("1e17 mV") << 0.0f << 1e17f << "+0\t99999998430674944.0\r";
    // Tenfold beyond the largest long long (9.22e18): rounded as it is, never wrapped round.
    QTest::newRow("9.2234e17 mV") << 0.0f << 9.2234e17f << "+0\t922339966208442368.0\r";
    QTest::newRow("9.5e17 mV") << 0.0f << 9.5e17f << "+0\t949999967911542784.0\r";
    QTest::newRow("-9.9e17 mV") << 0.0f << -9.9e17f << "+0\t-989999994771603456.0\r";
    QTest::newRow("9.999e17 mV") << 0.0f << 9.999e17f << "+0\t999899997468098560.0\r";
    QTest::newRow("a time of 9.5e18 ms") << 9.5e18f << 1.0f << "+9500000366310195200\t1.0\r";
    QTest::newRow("a time of -9.9e18 ms") << -9.9e18f << 1.0f << "+-9900000497471848448\t1.0\r";
}

void tst_ClipboardText::valuesFarBeyondAnyRangeAreCopiedInFull() {
    QFETCH(float, ms);
    QFETCH(float, mV);
    QFETCH(QString, line);
    SampleTable t;
    t.reset();
    t.set(SampleTable::Time, 0, ms);
    t.set(SampleTable::Smoothed, 0, mV);
    t.growTo(1);
    QCOMPARE(ClipboardText::build(t, English), line);
}

QTEST_APPLESS_MAIN(tst_ClipboardText)
#include "tst_ClipboardText.moc"

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "ScopedLocale.h"

#include "window/NumberFormat.h"

#include <QTest>

#include <limits>

// Checks how NumberFormat writes numbers as text: for the window, for the export and for the
// pointer's readout. Rows come from the slots ending in _data, and Qt Test runs the slot of the
// same name once for each row. The expected texts are written out by hand instead of being
// computed, so a rounding, sign or separator that changes in NumberFormat shows up here. The tests
// share only constants; the one that changes the program's default locale puts it back before it
// ends.
class tst_NumberFormat : public QObject {
    Q_OBJECT

private slots:
    void formats_data();
    void formats();
    void exportFormsArePlainInEveryLocale_data();
    void exportFormsArePlainInEveryLocale();
    void readout_data();
    void readout();
    void nonFiniteDoesNotCrash();
};

namespace {

const QLocale English(QLocale::English, QLocale::UnitedStates);
const QLocale Spanish(QLocale::Spanish, QLocale::Spain);

// Names the function a row is meant for, so that one table and one test body can serve three
// functions with different parameters.
enum class Format { Whole, OneDecimal, PlusWhole };

} // namespace

// Lets Qt's variant machinery carry the enum, which addColumn and QFETCH need. It has to stand at
// global scope, after the enum and before its first use as a column.
Q_DECLARE_METATYPE(Format)

void tst_NumberFormat::formats_data() {
    QTest::addColumn<Format>("format");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("spanish");
    // Fixes the argument types, so a plain literal in a row cannot reach the stream as another
    // type than its column's, which Qt Test rejects at run time.
    const auto row = [](const char* name, Format f, double v, const char* en, const char* es) {
        QTest::newRow(name) << f << v << QString::fromUtf8(en) << QString::fromUtf8(es);
    };
    row("whole rounds up", Format::Whole, 1234.6, "1235", "1235");
    row("whole zero", Format::Whole, 0.0, "0", "0");
    row("whole negative", Format::Whole, -12.6, "-13", "-13");
    // A value that rounds to zero loses its sign: -0.4 gives "0", not "-0".
    row("whole rounds to zero", Format::Whole, -0.4, "0", "0");
    row("whole no grouping", Format::Whole, 3276700.0, "3276700", "3276700");
    row("decimal", Format::OneDecimal, 1500.0, "1500.0", "1500,0");
    row("decimal rounds", Format::OneDecimal, 1.24, "1.2", "1,2");
    row("decimal negative", Format::OneDecimal, -12.34, "-12.3", "-12,3");
    // 0.25 is exact in binary, so this is a true tie. It goes away from zero to 0.3; rounding half
    // to even would give 0.2.
    row("decimal below one", Format::OneDecimal, 0.25, "0.3", "0,3");
    row("decimal zero", Format::OneDecimal, 0.0, "0.0", "0,0");
    row("decimal rounds to zero", Format::OneDecimal, -0.04, "0.0", "0,0");
    // Negative zero compares equal to 0.0, so a test for "less than zero" does not find it, yet
    // its sign could still be printed.
    row("decimal negative zero", Format::OneDecimal, -0.0, "0.0", "0,0");
    row("decimal no grouping", Format::OneDecimal, 12345678.0, "12345678.0", "12345678,0");
    row("decimal huge", Format::OneDecimal, -1e12, "-1000000000000.0", "-1000000000000,0");
    row("plus zero", Format::PlusWhole, 0.0, "+0", "+0");
    row("plus hundred", Format::PlusWhole, 100.0, "+100", "+100");
    row("plus no grouping", Format::PlusWhole, 12300.0, "+12300", "+12300");
    // The time of the last of 32,767 samples taken 100 ms apart: 32,766 x 100.
    row("plus longest run", Format::PlusWhole, 3276600.0, "+3276600", "+3276600");
}

void tst_NumberFormat::formats() {
    QFETCH(Format, format);
    QFETCH(double, value);
    QFETCH(QString, english);
    QFETCH(QString, spanish);
    // Each return must have the same type for the lambda's own to be deduced, so the functions
    // called here have to return QString itself.
    const auto apply = [&](const QLocale& locale) {
        switch (format) {
        case Format::Whole:
            return NumberFormat::whole(value, locale);
        case Format::OneDecimal:
            return NumberFormat::oneDecimal(value, locale);
        case Format::PlusWhole:
            // Takes no locale, which is why the English and Spanish texts of these rows are equal.
            return NumberFormat::plusWhole(value);
        }
        // Reached only for a value outside the enum; the empty text would then fail the
        // comparison.
        return QString();
    };
    QCOMPARE(apply(English), english);
    QCOMPARE(apply(Spanish), spanish);
    // The same through a locale that already omits grouping.
    QCOMPARE(apply(NumberFormat::plainLocale(Spanish)), spanish);
}

void tst_NumberFormat::exportFormsArePlainInEveryLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("value"); // -12345.64 with one decimal
    QTest::addColumn<QString>("time");  // 3276600
    // The time is the same text in each row, so only the value, with its decimal separator, is
    // given per locale.
    const auto row = [](const char* name, const char* value) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(value)
                            << QStringLiteral("+3276600");
    };
    row("C", "-12345.6");
    row("en_US", "-12345.6");
    row("es_ES", "-12345,6");
    row("de_DE", "-12345,6");
    row("de_CH", "-12345.6"); // grouping "’"
    row("fr_CH", "-12345,6"); // grouping a space
    // A minus sign U+2212, a space for grouping.
    row("sv_SE", "-12345,6");
    row("nb_NO", "-12345,6");
    row("fi_FI", "-12345,6");
    row("et_EE", "-12345,6");
    row("lt_LT", "-12345,6");
    row("sl_SI", "-12345,6");
    row("hr_HR", "-12345,6");
    row("eu_ES", "-12345,6");
    // A left-to-right mark before the sign.
    row("he_IL", "-12345.6");
    row("ur_PK", "-12345.6");
    // Native digits; the Arabic decimal separator becomes ".".
    row("ar_EG", "-12345.6");
    row("ar_SA", "-12345.6");
    row("fa_IR", "-12345.6");
    row("bn_BD", "-12345.6");
    row("mr_IN", "-12345.6");
    row("ne_NP", "-12345.6");
    row("my_MM", "-12345.6");
}

// A spreadsheet takes anything else as text; the Latin-1 clipboard form would lose it. The
// desktop speaks the locale too: the time's form takes none, and must not take the user's.
void tst_NumberFormat::exportFormsArePlainInEveryLocale() {
    QFETCH(QString, locale);
    QFETCH(QString, value);
    QFETCH(QString, time);
    // Qt falls back to the C locale for a name it does not know, so a misspelt row would be tested
    // as "C".
    const QLocale l(locale);
    // Needs a name: an unnamed object would end with this statement and put the old default back
    // before the checks run.
    const ScopedLocale desktop(l);
    QCOMPARE(NumberFormat::exportOneDecimal(-12345.64, l), value);
    // The separator is read off the row's own value. -0.04 rounds to zero, so no minus sign may be
    // left in front.
    QCOMPARE(NumberFormat::exportOneDecimal(-0.04, l), value.contains(',') ? "0,0" : "0.0");
    QCOMPARE(NumberFormat::plusWhole(3276600.0), time);
}

void tst_NumberFormat::readout_data() {
    QTest::addColumn<double>("ms");
    QTest::addColumn<double>("mV");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("spanish");
    QTest::newRow("pointer") << 1234.6 << -12.34 << "1235 @ -12.3"
                             << "1235 @ -12,3";
    QTest::newRow("run start") << 0.0 << 0.0 << "0 @ 0.0"
                               << "0 @ 0,0";
    QTest::newRow("long run") << 1234500.0 << 1500.0 << "1234500 @ 1500.0"
                              << "1234500 @ 1500,0";
    // Both numbers are negative but round to zero, so neither may show a sign.
    QTest::newRow("left of origin") << -0.3 << -0.02 << "0 @ 0.0"
                                    << "0 @ 0,0";
}

void tst_NumberFormat::readout() {
    QFETCH(double, ms);
    QFETCH(double, mV);
    QFETCH(QString, english);
    QFETCH(QString, spanish);
    QCOMPARE(NumberFormat::readout(ms, mV, English), english);
    QCOMPARE(NumberFormat::readout(ms, mV, Spanish), spanish);
}

// Only asks for some text, not for a certain wording. 1e300 is finite but far beyond the largest
// 64-bit integer, so it would catch a conversion that goes through an integer unchecked.
void tst_NumberFormat::nonFiniteDoesNotCrash() {
    for (double v :
         {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          1e300}) {
        QVERIFY(!NumberFormat::oneDecimal(v, Spanish).isEmpty());
        QVERIFY(!NumberFormat::readout(v, v, English).isEmpty());
    }
}

// Runs without an application object, as formatting needs neither an event loop nor a screen.
QTEST_APPLESS_MAIN(tst_NumberFormat)
#include "tst_NumberFormat.moc"

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/NumberFormat.h"

#include <cmath>

namespace NumberFormat {

QLocale plainLocale(const QLocale& locale) {
    QLocale plain(locale);
    plain.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return plain;
}

namespace {

// Expects a locale that already omits grouping.
QString plainFixed(double value, int decimals, const QLocale& plain) {
    QString text = plain.toString(value, 'f', decimals);
    // A value that rounds to zero is shown as zero, without the minus sign.
    if (std::signbit(value) && !std::isnan(value)) {
        QString zero = plain.toString(0.0, 'f', decimals);
        if (plain.toString(-value, 'f', decimals) == zero)
            return zero;
    }
    return text;
}

QString fixed(double value, int decimals, const QLocale& locale) {
    // Callers that format many values pass a plain locale already, and skip the copy here.
    if (locale.numberOptions().testFlag(QLocale::OmitGroupSeparator))
        return plainFixed(value, decimals, locale);
    return plainFixed(value, decimals, plainLocale(locale));
}

} // namespace

QString whole(double value, const QLocale& locale) {
    return fixed(value, 0, locale);
}

QString oneDecimal(double value, const QLocale& locale) {
    return fixed(value, 1, locale);
}

QChar exportDecimalPoint(const QLocale& locale) {
    return locale.decimalPoint() == QLatin1String(",") ? QLatin1Char(',') : QLatin1Char('.');
}

QString plusWhole(double value) {
    static const QLocale ascii = plainLocale(QLocale::c());
    return QLatin1Char('+') + whole(value, ascii);
}

QString exportOneDecimal(double value, const QLocale& locale) {
    static const QLocale ascii = plainLocale(QLocale::c());
    QString text = oneDecimal(value, ascii);
    const QChar point = exportDecimalPoint(locale);
    if (point != QLatin1Char('.'))
        text.replace(QLatin1Char('.'), point);
    return text;
}

QString readout(double ms, double mV, const QLocale& locale) {
    const QLocale plain = plainLocale(locale);
    return whole(ms, plain) + QLatin1String(" @ ") + oneDecimal(mV, plain);
}

} // namespace NumberFormat

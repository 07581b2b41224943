// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <QLocale>
#include <QString>

// The program's number formats over the user's locale: rounded to the digits shown, the
// locale's decimal separator, no digit grouping, a minus sign only for a value that is still
// negative once rounded.
namespace NumberFormat {

// A copy of the locale with digit grouping off; formatting many values with it saves a copy per
// value.
QLocale plainLocale(const QLocale& locale);

// "######0": whole number, at least one digit.
QString whole(double value, const QLocale& locale = QLocale());
// "###0.0": at least one integer digit and exactly one decimal.
QString oneDecimal(double value, const QLocale& locale = QLocale());
// The clipboard's numbers, which a spreadsheet must read as numbers in every locale: ASCII
// digits, an ASCII "-", no grouping, and the locale's decimal separator only where it is "."
// or ",": any other (the Arabic one) becomes ".", as spreadsheets there read it and as the
// clipboard's Latin-1 form can carry it.
QChar exportDecimalPoint(const QLocale& locale);
// "+#######0" on the clipboard: a literal plus sign, then the whole number.
QString plusWhole(double value);
// "###0.0" on the clipboard.
QString exportOneDecimal(double value, const QLocale& locale = QLocale());
// The read-out text: time "######0", " @ ", value "###0.0".
QString readout(double ms, double mV, const QLocale& locale = QLocale());

} // namespace NumberFormat

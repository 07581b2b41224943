// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "window/SampleTable.h"

#include <QLocale>
#include <QString>

// The run as clipboard text: for each sample column, "+" time, a tab, the smoothed value, a
// carriage return, in the numbers of NumberFormat's export forms (ASCII whatever the locale).
// The table's trailing zero column is not a sample and is not exported.
namespace ClipboardText {

QString build(const SampleTable& samples, const QLocale& locale = QLocale());

} // namespace ClipboardText

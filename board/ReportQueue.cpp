// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/ReportQueue.h"

#include <QString>

#include <cstring>
#include <utility>

QString ReportQueue::text(const char* utf8) {
    if (utf8 == nullptr)
        return {};
    // Four bytes at most to a character: enough to fill a cut line and to see that it goes on.
    const std::size_t bytes = strnlen(utf8, 4 * ReportLines::MaxLineLength + 4);
    return QString::fromUtf8(utf8, static_cast<qsizetype>(bytes));
}

void ReportQueue::add(const char* utf8) {
    if (utf8 == nullptr)
        return;
    QString report = text(utf8);
    const std::lock_guard lock(mutex_);
    pending_.add(std::move(report));
}

ReportLines ReportQueue::take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(pending_, {});
}

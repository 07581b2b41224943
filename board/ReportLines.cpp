// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/ReportLines.h"

#include <QHashFunctions>

#include <utility>

QString ReportLines::asLine(QStringView report) {
    return asLine(report.toString());
}

QString ReportLines::asLine(QString report) {
    const bool cut = report.size() > MaxLineLength;
    if (cut) {
        // A cut never splits a character in two.
        report.truncate(report.at(MaxLineLength - 1).isHighSurrogate() ? MaxLineLength - 1
                                                                       : MaxLineLength);
        report += QChar(0x2026); // …
    }
    // Control characters (C0, DEL, C1) would break the line or show as nothing.
    for (QChar& c : report)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0))
            c = QLatin1Char(' ');
    return report;
}

quint64 ReportLines::key(QStringView line) {
    // Sixty-four bits on every platform: with a 32-bit hash (a 32-bit program's size_t), two of
    // a flood's distinct lines would now and then be taken for one.
    if constexpr (sizeof(std::size_t) >= sizeof(quint64))
        return qHash(line, std::size_t(0));
    else
        return (quint64(qHash(line, std::size_t(0x9e3779b9U))) << 32) |
               quint64(qHash(line, std::size_t(0x85ebca6bU)));
}

bool ReportLines::addLine(const QString& line) {
    if (seen_.size() < MaxRemembered) {
        const qsizetype before = seen_.size();
        seen_.insert(key(line));
        if (seen_.size() == before)
            return false;
    }
    if (lines_.size() < MaxLines)
        lines_ << line;
    else
        ++more_;
    return true;
}

bool ReportLines::add(QStringView report) {
    return addLine(asLine(report));
}

bool ReportLines::add(QString report) {
    return addLine(asLine(std::move(report)));
}

void ReportLines::merge(const ReportLines& other) {
    for (const QString& line : other.lines_)
        addLine(line);
    more_ += other.more_;
}

bool ReportLines::contains(QStringView report) const {
    return seen_.contains(key(asLine(report)));
}

QString ReportLines::text() const {
    QString text = lines_.join(QLatin1Char('\n'));
    if (more_ > 0)
        text += QStringLiteral("\n… y %1 más").arg(more_);
    return text;
}

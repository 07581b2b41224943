// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/ReportLines.h"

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
    for (QChar& c : report)
        c = shownAs(c);
    return report;
}

QChar ReportLines::shownAs(QChar c) {
    const char16_t u = c.unicode();
    // Control characters (C0, DEL, C1) and the line and paragraph separators would break the
    // line or show as nothing.
    if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029)
        return QLatin1Char(' ');
    // Embeddings, overrides and isolates would reorder what follows them ("gnp.exe" shown as
    // "exe.png"): each shows as a mark of its own place, reordering nothing.
    if ((u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069))
        return QChar(QChar::ReplacementCharacter);
    return c;
}

quint64 ReportLines::key(QStringView line) {
    // One 64-bit hash of the whole line, the same in every process and on every platform: two
    // distinct lines are taken for one only when their 64 bits collide. (qHash is as wide as
    // size_t, and two of its 32-bit values joined would depend on its per-process seed.)
    // FNV-1a over the UTF-16 units, then a final mix so that every bit depends on every unit.
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const QChar c : line) {
        hash ^= c.unicode();
        hash *= 0x100000001b3ULL;
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ULL;
    hash ^= hash >> 33;
    return hash;
}

bool ReportLines::addLine(const QString& line) {
    // A blank report says nothing: it would only make a box without words.
    if (line.trimmed().isEmpty())
        return false;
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

#include "board/ReportLines.h"

#include <QHashFunctions>

QString ReportLines::asLine(QStringView report) {
    const bool cut = report.size() > MaxLineLength;
    qsizetype length = cut ? MaxLineLength : report.size();
    // A cut never splits a character in two.
    if (cut && report.at(length - 1).isHighSurrogate())
        --length;
    QString line = report.first(length).toString();
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    if (cut)
        line += QChar(0x2026); // …
    return line;
}

std::size_t ReportLines::key(QStringView line) {
    return qHash(line, std::size_t(0));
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

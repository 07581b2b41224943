// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>

// What a driver reported, as one box shows it: distinct lines, oldest first. However much a
// driver says, the box stays readable and cheap: at most MaxLines lines are kept, each cut at
// MaxLineLength characters, and the distinct lines beyond are only counted.
class ReportLines {
public:
    static constexpr qsizetype MaxLines = 20;
    static constexpr qsizetype MaxLineLength = 300;

    // Adds one report as a line of its own (line breaks and other control characters in it
    // become spaces, and the marks that would reorder its text visible marks), cut to
    // MaxLineLength. False when the same line was met before, or when it is blank.
    bool add(QStringView report);
    bool add(QString report);
    // Lines beyond the kept ones that another list met and only counted.
    void addUncounted(qsizetype distinct) { more_ += distinct; }
    // The other list's lines in turn, then its count as it is (the lines it only counted
    // cannot be compared).
    void merge(const ReportLines& other);
    // Whether the line (as add() makes it) was met, kept or counted.
    bool contains(QStringView report) const;

    bool isEmpty() const { return lines_.isEmpty() && more_ == 0; }
    const QStringList& lines() const { return lines_; }
    // Distinct lines met beyond the kept ones.
    qsizetype more() const { return more_; }
    // The kept lines one to a line, then "… y N más" when more were met.
    QString text() const;

    // A report as one cut line of text.
    static QString asLine(QStringView report);
    static QString asLine(QString report);

private:
    // How one character of a report is shown: as itself, or in place of one that would break
    // the line or reorder the text around it.
    static QChar shownAs(QChar c);

    // Beyond this many distinct lines met, later ones are counted without being compared:
    // a flood costs memory in proportion to this bound, not to its size.
    static constexpr qsizetype MaxRemembered = 1 << 20;

    static quint64 key(QStringView line);
    bool addLine(const QString& line);

    QStringList lines_;
    // Hashes of every line met; two distinct lines sharing a 64-bit hash count as one.
    QSet<quint64> seen_;
    qsizetype more_ = 0;
};

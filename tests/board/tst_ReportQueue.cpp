// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/ReportQueue.h"

#include <QtTest>

#include <string>
#include <thread>
#include <vector>

// Exercises ReportQueue and the ReportLines it hands out: raw C strings go in through add, and
// take returns them as cleaned lines without repeats, with a count of those left out. A table of
// rows covers the cleaning of the text, and separate tests cover the cut of long lines, the limit
// on lines, the emptying by take, the merging of two sets and the use from two threads. The
// metatype declaration lets a vector of reports be a table column.
Q_DECLARE_METATYPE(std::vector<std::string>)

class tst_ReportQueue : public QObject {
    Q_OBJECT
private slots:
    void reportsAreKeptAsLines_data();
    void reportsAreKeptAsLines();
    void longReportIsCutAndReadOnlyInPart();
    void floodKeepsTheFirstLinesAndCountsTheRest();
    void takeEmptiesTheQueue();
    void mergeKeepsEachLineOnce();
    void reportsFromAnotherThreadAreNeitherLostNorDoubled();
};

namespace {

// Passes the reports through a queue of its own, in order, so that no row can meet a line left by
// another.
ReportLines taken(const std::vector<std::string>& reports) {
    ReportQueue queue;
    for (const std::string& r : reports)
        queue.add(r.c_str());
    return queue.take();
}

} // namespace

void tst_ReportQueue::reportsAreKeptAsLines_data() {
    QTest::addColumn<std::vector<std::string>>("reports");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("text");

    const std::string a = "dqw32: dqVIn: error 4: range code 0 not accepted";
    const std::string b = "dqw32: dqVIn: error 7: reading failed";
    QTest::newRow("none") << std::vector<std::string>{} << QStringList{} << QString();
    QTest::newRow("a burst of one report, kept once")
        << std::vector<std::string>{a, a, a} << QStringList{QString::fromStdString(a)}
        << QString::fromStdString(a);
    // The second b is dropped and the first keeps its place, so the order is that of first
    // appearance: b, a, b gives b, a.
    QTest::newRow("two, oldest first")
        << std::vector<std::string>{b, a, b}
        << QStringList{QString::fromStdString(b), QString::fromStdString(a)}
        << QString::fromStdString(b + "\n" + a);
    // Each control character becomes one space and runs are not joined: the \r\n after "two"
    // leaves two spaces.
    QTest::newRow("line breaks inside a report stay on its line")
        << std::vector<std::string>{"one\ntwo\r\nthree\tfour"} << QStringList{"one two  three four"}
        << "one two  three four";
    QTest::newRow("markup is kept as it is, for the box to show as text")
        << std::vector<std::string>{"<b>x</b><a href=\"https://example.invalid/\">y</a>"}
        << QStringList{"<b>x</b><a href=\"https://example.invalid/\">y</a>"}
        << "<b>x</b><a href=\"https://example.invalid/\">y</a>";
    // The byte F3 would begin a four-byte UTF-8 sequence, but the n after it cannot continue one.
    // The byte alone becomes U+FFFD and the n is kept.
    QTest::newRow("not UTF-8") << std::vector<std::string>{"medici\xf3n"}
                               << QStringList{QStringLiteral("medici\uFFFDn")}
                               << QStringLiteral("medici\uFFFDn");
    // C1 controls (U+0080 to U+009F) show as nothing or move the line: each becomes a space.
    QTest::newRow("C1 controls") << std::vector<std::string>{"a\u0080b\u0085c\u008Dd\u009Be\u009Ff"}
                                 << QStringList{"a b c d e f"} << "a b c d e f";
    // Embeddings, overrides and isolates would reorder the text after them: "g\u202Enp.exe"
    // would read "gexe.pn". Each shows as a mark in its own place.
    QTest::newRow("bidirectional controls")
        << std::vector<std::string>{"g\u202Enp.exe \u202A\u202B\u202C\u202D "
                                    "\u2066\u2067\u2068\u2069 \u200F"}
        << QStringList{QStringLiteral("g\uFFFDnp.exe \uFFFD\uFFFD\uFFFD\uFFFD "
                                      "\uFFFD\uFFFD\uFFFD\uFFFD \u200F")}
        << QStringLiteral("g\uFFFDnp.exe \uFFFD\uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD\uFFFD "
                          "\u200F");
    QTest::newRow("line and paragraph separators stay on the line")
        << std::vector<std::string>{"one\u2028two\u2029three"} << QStringList{"one two three"}
        << "one two three";
    // Blankness is judged after the cleaning: U+2029 and U+0085 turn into spaces, so that report
    // counts as blank like the others.
    QTest::newRow("a blank report says nothing")
        << std::vector<std::string>{"", " ", "\t\r\n", "\u2029\u0085", "dqw32: a"}
        << QStringList{"dqw32: a"} << "dqw32: a";
    QTest::newRow("only blank reports")
        << std::vector<std::string>{"", "  "} << QStringList{} << QString();
}

void tst_ReportQueue::reportsAreKeptAsLines() {
    QFETCH(std::vector<std::string>, reports);
    QFETCH(QStringList, lines);
    QFETCH(QString, text);
    const ReportLines got = taken(reports);
    QCOMPARE(got.lines(), lines);
    // No row has more distinct lines than the queue keeps, so a count other than zero would mean
    // that a repeat or a blank report was counted as left out.
    QCOMPARE(got.more(), qsizetype(0));
    QCOMPARE(got.text(), text);
    QCOMPARE(got.isEmpty(), lines.isEmpty());
}

// Three reports try the cut: one far too long, one whose last character straddles the limit, and
// one of exactly the limit.
void tst_ReportQueue::longReportIsCutAndReadOnlyInPart() {
    // A megabyte with no end inside the part that is read: nothing past it is touched (ASan
    // sees a read beyond the allocation).
    std::vector<char> huge(1 << 20, 'x');
    ReportQueue queue;
    // The temporary string is gone when this statement ends, so the queue must have copied what it
    // keeps by then.
    queue.add(std::string(huge.begin(), huge.end()).c_str());
    // With a limit of 300 UTF-16 units, the 299 y fill all but one and U+1F600 would need units
    // 300 and 301. The line therefore ends after the y, one unit short of the limit, before its
    // ellipsis.
    const std::string wide = std::string(299, 'y') + "\xf0\x9f\x98\x80" + "zz"; // U+1F600
    queue.add(wide.c_str());
    const std::string exact(ReportLines::MaxLineLength, 'w');
    queue.add(exact.c_str());
    const ReportLines got = queue.take();
    QCOMPARE(got.lines().size(), 3);
    QCOMPARE(got.lines().at(0), QString(ReportLines::MaxLineLength, u'x') + QChar(0x2026));
    // A character of two UTF-16 units that the cut would split is left out whole.
    QCOMPARE(got.lines().at(1), QString(299, u'y') + QChar(0x2026));
    // A line of just the limit is whole, so it gets no ellipsis.
    QCOMPARE(got.lines().at(2), QString::fromStdString(exact));
}

void tst_ReportQueue::floodKeepsTheFirstLinesAndCountsTheRest() {
    ReportQueue queue;
    for (int i = 0; i < 100'000; ++i) {
        const std::string line = "dqw32: flood " + std::to_string(i);
        queue.add(line.c_str());
        // The repeat must not raise the count, even for a line that was itself left out: counting
        // repeats of those would give 199960 instead of 99980.
        queue.add(line.c_str());
    }
    const ReportLines got = queue.take();
    QCOMPARE(got.lines().size(), ReportLines::MaxLines);
    QCOMPARE(got.lines().first(), QStringLiteral("dqw32: flood 0"));
    QCOMPARE(got.lines().last(), QStringLiteral("dqw32: flood 19"));
    QCOMPARE(got.more(), qsizetype(100'000 - ReportLines::MaxLines));
    QVERIFY(got.text().endsWith(QStringLiteral("dqw32: flood 19\n… y 99980 más")));
}

void tst_ReportQueue::takeEmptiesTheQueue() {
    ReportQueue queue;
    queue.add("dqw32: a");
    QCOMPARE(queue.take().lines(), QStringList{"dqw32: a"});
    // The first take moved everything out, so a second one with no add between them finds nothing.
    QVERIFY(queue.take().isEmpty());
    // Met again after a take, it is new again.
    queue.add("dqw32: a");
    QCOMPARE(queue.take().lines(), QStringList{"dqw32: a"});
}

// Merging appends only the lines the box lacks: b is in both and keeps its place, c is added at
// the end, and the count of left-out lines is carried over.
void tst_ReportQueue::mergeKeepsEachLineOnce() {
    ReportLines box;
    box.add(u"a");
    box.add(u"b");
    ReportLines later;
    later.add(u"b");
    later.add(u"c");
    later.addUncounted(3);
    box.merge(later);
    // The parentheses around the list keep the preprocessor from taking its commas as separators
    // of macro arguments.
    QCOMPARE(box.lines(), (QStringList{"a", "b", "c"}));
    QCOMPARE(box.more(), qsizetype(3));
    QVERIFY(box.contains(u"c"));
    QVERIFY(!box.contains(u"d"));
}

// All 21000 reports differ, so each must turn up once over all the takes, either as a line or in
// the count.
void tst_ReportQueue::reportsFromAnotherThreadAreNeitherLostNorDoubled() {
    ReportQueue queue;
    constexpr int PerThread = 20'000;
    // Only this thread touches the sum; the reporter shares nothing but the queue, so the sum
    // needs no lock.
    qsizetype met = 0;
    std::thread reporter([&] {
        for (int i = 0; i < PerThread; ++i)
            queue.add(("dqw32: from the driver's thread " + std::to_string(i)).c_str());
    });
    // The window takes while the other thread reports.
    for (int i = 0; i < 1000; ++i) {
        queue.add(("dqw32: from the window's thread " + std::to_string(i)).c_str());
        const ReportLines got = queue.take();
        // The other thread may add more lines between two takes than the queue keeps, so the count
        // of left-out ones belongs to the sum.
        met += got.lines().size() + got.more();
    }
    // Joining first means that no report can arrive after the last take, which collects whatever
    // the loop left behind.
    reporter.join();
    const ReportLines rest = queue.take();
    met += rest.lines().size() + rest.more();
    QCOMPARE(met, qsizetype(PerThread + 1000));
}

QTEST_APPLESS_MAIN(tst_ReportQueue)
#include "tst_ReportQueue.moc"

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// Frames read off a channel: whole however the bytes are cut, and what is no frame told as soon
// as it can be, never waited for.
#include "link/FrameReader.h"
#include "link/Protocol.h"

#include <QtTest>

using hostproto::FrameReader;
using Bytes = std::vector<std::uint8_t>;
using Pieces = std::vector<Bytes>;

// The data columns and QFETCH carry these types inside a QVariant, so each has to be declared a
// metatype, and the macro only works at global scope.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Pieces)
Q_DECLARE_METATYPE(FrameReader::Got)

namespace {

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The bytes from `from` up to but not including `to`. Nothing is checked here: `from` must not
// pass `to`, nor `to` the size.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to));
}

Pieces byteByByte(const Bytes& bytes) {
    Pieces pieces;
    for (const std::uint8_t b : bytes)
        pieces.push_back({b});
    return pieces;
}

// A length prefix that announces `payload` bytes.
Bytes prefix(std::uint32_t payload) {
    // Lowest byte first, as the frames carry it: 8193, which is 0x2001, becomes 01 20 00 00.
    return {std::uint8_t(payload), std::uint8_t(payload >> 8), std::uint8_t(payload >> 16),
            std::uint8_t(payload >> 24)};
}

const Bytes answer = hostproto::encode(hostproto::Answer{7, -4, hostproto::floatBits(1.25f)});
const Bytes report = hostproto::encode(hostproto::Report{"dqw32: dqVIn: error 4"});
// The kind byte, the byte for the 1 and 8190 letters make a payload of 8192 bytes, the most a
// frame may carry.
const Bytes largest = hostproto::encode(hostproto::NotLoaded{1, std::string(8190, 'x')});
// Four bytes and no payload: the announced length alone has to be enough to refuse it.
const Bytes tooLong = prefix(hostproto::MaxPayload + 1);

} // namespace

class tst_FrameReader : public QObject {
    Q_OBJECT

private slots:
    void framesComeWholeHoweverTheBytesAreCut_data();
    void framesComeWholeHoweverTheBytesAreCut();
    void aMessageMustBeOneWholeFrame_data();
    void aMessageMustBeOneWholeFrame();
};

void tst_FrameReader::framesComeWholeHoweverTheBytesAreCut_data() {
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<Pieces>("frames");
    QTest::addColumn<FrameReader::Got>("last");
    QTest::addColumn<std::size_t>("held");
    // The literal 8190 above is tied to the limit here: if MaxPayload changes, this fails instead
    // of the rows quietly testing a frame that is no longer the largest.
    QVERIFY(largest.size() == hostproto::MaxFrame);
    QTest::newRow("one frame, fed byte by byte")
        << byteByByte(answer) << Pieces{answer} << FrameReader::Got::More << std::size_t(0);
    QTest::newRow("two frames in one piece")
        << Pieces{joined({answer, report})} << Pieces{answer, report} << FrameReader::Got::More
        << std::size_t(0);
    const Bytes both = joined({answer, report});
    QTest::newRow("cut inside a prefix and inside a payload")
        << Pieces{slice(both, 0, 2), slice(both, 2, answer.size() + 3),
                  slice(both, answer.size() + 3, both.size())}
        << Pieces{answer, report} << FrameReader::Got::More << std::size_t(0);
    QTest::newRow("the largest frame there is, in three pieces")
        << Pieces{slice(largest, 0, 1000), slice(largest, 1000, 8000),
                  slice(largest, 8000, largest.size())}
        << Pieces{largest} << FrameReader::Got::More << std::size_t(0);
    // Six bytes are the whole prefix of the report and two bytes of its payload. They make no
    // frame yet, so all six stay held.
    QTest::newRow("a frame and half of the next")
        << Pieces{joined({answer, slice(report, 0, 6)})} << Pieces{answer} << FrameReader::Got::More
        << std::size_t(6);
    QTest::newRow("a prefix longer than any frame, with nothing after it")
        << Pieces{tooLong} << Pieces{} << FrameReader::Got::Broken << tooLong.size();
    // Broken is final: the good report fed afterwards is not looked for, only piled up behind the
    // bad prefix. With a prefix of 4 bytes and a report frame of 26, 30 stay held.
    QTest::newRow("a frame, then a prefix longer than any frame")
        << Pieces{answer, tooLong, report} << Pieces{answer} << FrameReader::Got::Broken
        << tooLong.size() + report.size();
    // The payload is decode()'s to judge.
    QTest::newRow("a prefix of no payload")
        << Pieces{prefix(0)} << Pieces{prefix(0)} << FrameReader::Got::More << std::size_t(0);
}

void tst_FrameReader::framesComeWholeHoweverTheBytesAreCut() {
    QFETCH(Pieces, pieces);
    QFETCH(Pieces, frames);
    QFETCH(FrameReader::Got, last);
    QFETCH(std::size_t, held);
    FrameReader reader;
    Pieces taken;
    Bytes frame;
    FrameReader::Got got = FrameReader::Got::More;
    for (const Bytes& piece : pieces) {
        reader.feed(piece);
        // One piece may complete several frames or none, so the reader is drained before the next
        // piece is fed. `got` keeps only the last answer, which is why a broken reader must still
        // say Broken after later pieces.
        while ((got = reader.next(frame)) == FrameReader::Got::Frame)
            taken.push_back(frame);
        // When next() has no frame to give it must leave the output empty, even though the same
        // buffer held a frame a turn earlier.
        QVERIFY(frame.empty());
    }
    QCOMPARE(taken, frames);
    QCOMPARE(got, last);
    QCOMPARE(reader.held(), held);
}

void tst_FrameReader::aMessageMustBeOneWholeFrame_data() {
    QTest::addColumn<Bytes>("message");
    QTest::addColumn<bool>("isFrame");
    QTest::newRow("one whole frame") << answer << true;
    QTest::newRow("the largest frame there is") << largest << true;
    QTest::newRow("no bytes") << Bytes{} << false;
    QTest::newRow("shorter than a prefix") << slice(answer, 0, 3) << false;
    QTest::newRow("half a frame") << slice(report, 0, report.size() / 2) << false;
    QTest::newRow("a byte more than its prefix says") << joined({answer, {0}}) << false;
    QTest::newRow("two frames") << joined({answer, report}) << false;
    // The prefix tells the truth here, 8193 bytes announced and 8193 present, so the limit is the
    // only reason to refuse it.
    Bytes huge = joined({prefix(hostproto::MaxPayload + 1), Bytes(hostproto::MaxPayload + 1, 3)});
    QTest::newRow("longer than any frame") << huge << false;
}

void tst_FrameReader::aMessageMustBeOneWholeFrame() {
    QFETCH(Bytes, message);
    QFETCH(bool, isFrame);
    FrameReader reader;
    // Filled beforehand, so that a refused message is seen to empty the output and not just to
    // leave it alone.
    Bytes frame{1, 2, 3};
    // A message arrives complete or not at all, so too few bytes are Broken here, where next()
    // would answer More and wait for the rest.
    QCOMPARE(reader.message(message, frame),
             isFrame ? FrameReader::Got::Frame : FrameReader::Got::Broken);
    QCOMPARE(frame, isFrame ? message : Bytes{});
    // Nothing of it is left to spoil the next message.
    QCOMPARE(reader.held(), std::size_t(0));
    QCOMPARE(reader.message(report, frame), FrameReader::Got::Frame);
    QCOMPARE(frame, report);
}

QTEST_GUILESS_MAIN(tst_FrameReader)
#include "tst_FrameReader.moc"

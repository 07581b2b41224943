// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// The frames between the window and the board host: what goes out comes back the same, and
// anything else the window reads ends the host, however it is garbled.
#include "board/DriverThroughHost.h"
#include "link/Protocol.h"

#include <QtTest>

#include <random>

using hostproto::Message;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame with its payload written out by hand, for payloads encode() would not make. Only the
// lowest length byte is filled in, so the payload must stay under 256 bytes: {6, 1, 0} becomes 03
// 00 00 00 06 01 00.
Bytes frame(std::initializer_list<int> payload) {
    Bytes bytes{std::uint8_t(payload.size()), 0, 0, 0};
    for (const int b : payload)
        bytes.push_back(std::uint8_t(b));
    return bytes;
}

} // namespace

Q_DECLARE_METATYPE(Bytes)

class tst_HostProtocol : public QObject {
    Q_OBJECT

private slots:
    void everyMessageComesBackAsItWent_data();
    void everyMessageComesBackAsItWent();
    void whatIsNoMessageIsRefused_data();
    void whatIsNoMessageIsRefused();
    void aReportFromASignalHandlerIsTheReportFrame();
    void randomFramesEndTheHostAndNeverTheWindow();
};

void tst_HostProtocol::everyMessageComesBackAsItWent_data() {
    // The column holds just an index into the messages array of the test below, so the numbers
    // here and the order there must change together.
    QTest::addColumn<int>("row");
    QTest::newRow("call with nine arguments") << 0;
    QTest::newRow("answer with a negative status") << 1;
    QTest::newRow("report") << 2;
    QTest::newRow("loaded, handing reports over") << 3;
    QTest::newRow("loaded with no path") << 4;
    QTest::newRow("not loaded") << 5;
    QTest::newRow("the library's window shown") << 6;
    QTest::newRow("the library's window gone") << 7;
    QTest::newRow("the largest frame there is") << 8;
}

void tst_HostProtocol::everyMessageComesBackAsItWent() {
    QFETCH(int, row);
    const Message messages[] = {
        hostproto::Call{7, hostproto::Entry::DaqSetTrigger, {1, 2, 3, 4, 5, 6, 7, 8, 0xffffffff}},
        hostproto::Answer{0xfffffffe, -42, hostproto::floatBits(-1.5f)},
        hostproto::Report{"dqw32: dqVIn: error 4: el rango 7 no existe"},
        hostproto::Loaded{true, "/usr/lib/lectura-potenciales/libdqw32.so"},
        hostproto::Loaded{false, ""},
        hostproto::NotLoaded{1, "No se encontró la biblioteca del conversor libdqw32.so."},
        hostproto::LibraryWindow{true},
        hostproto::LibraryWindow{false},
        hostproto::NotLoaded{1, std::string(hostproto::MaxPayload - 2, 'x')},
    };
    const Message& sent = messages[row];
    const Bytes bytes = hostproto::encode(sent);
    QVERIFY(bytes.size() <= hostproto::MaxFrame);
    // The last row has to reach the limit exactly. Otherwise the largest size would go untested
    // without anyone noticing.
    if (row == 8)
        QCOMPARE(bytes.size(), hostproto::MaxFrame);
    const auto back = hostproto::decode(bytes);
    QVERIFY(back);
    // The two are compared by their encoded bytes, and then by which alternative of the variant
    // came back.
    QCOMPARE(hostproto::encode(*back), bytes);
    QCOMPARE(back->index(), sent.index());
}

void tst_HostProtocol::whatIsNoMessageIsRefused_data() {
    QTest::addColumn<Bytes>("bytes");
    Bytes answer = hostproto::encode(hostproto::Answer{1, 0, 0});
    QTest::newRow("empty") << Bytes{};
    QTest::newRow("a length alone") << Bytes{0, 0, 0, 0};
    // The prefix still announces the full payload, with one byte of it gone.
    QTest::newRow("shorter than its length") << Bytes(answer.begin(), answer.end() - 1);
    Bytes longer = answer;
    longer.push_back(0);
    QTest::newRow("longer than its length") << longer;
    Bytes grown = longer;
    // Raising the prefix by one makes it agree with the added byte, so the length check passes and
    // the answer's own fixed size has to refuse the frame.
    grown[0] += 1;
    QTest::newRow("an answer with a byte too many") << grown;
    QTest::newRow("an unknown kind") << frame({9, 0, 0, 0, 0});
    QTest::newRow("kind zero") << frame({0});
    Bytes call = hostproto::encode(hostproto::Call{1, hostproto::Entry::VIn, {}});
    // The sixth byte of the payload is the entry point. The rest of the call stays valid, so that
    // byte alone must get it refused.
    call[hostproto::LengthSize + 5] = 10;
    QTest::newRow("an unknown entry point") << call;
    QTest::newRow("an empty report") << frame({3});
    QTest::newRow("loaded with a flag of 2") << frame({4, 2});
    QTest::newRow("not loaded without a message") << frame({5, 1});
    QTest::newRow("the library's window without its flag") << frame({6});
    QTest::newRow("the library's window with a flag of 2") << frame({6, 2});
    QTest::newRow("the library's window with a byte too many") << frame({6, 1, 0});
    // One byte over the limit but otherwise a proper report: the loop writes its true length,
    // lowest byte first, and the kind is 3 with letters for text. Only its size can be the reason
    // to refuse it.
    Bytes huge(hostproto::MaxFrame + 1, 'x');
    const std::uint32_t size = std::uint32_t(huge.size() - hostproto::LengthSize);
    for (int i = 0; i < 4; ++i)
        huge[i] = std::uint8_t(size >> (8 * i));
    huge[hostproto::LengthSize] = 3;
    QTest::newRow("longer than any frame") << huge;
}

void tst_HostProtocol::whatIsNoMessageIsRefused() {
    QFETCH(Bytes, bytes);
    QVERIFY(!hostproto::decode(bytes));
}

void tst_HostProtocol::aReportFromASignalHandlerIsTheReportFrame() {
    // Room for the prefix, the kind byte and the longest text, and not a byte more.
    std::uint8_t buffer[hostproto::LengthSize + 1 + hostproto::MaxText];
    const char text[] = "dqw32: la placa no responde";
    const std::size_t size = hostproto::encodeReport(buffer, text);
    QCOMPARE(Bytes(buffer, buffer + size), hostproto::encode(hostproto::Report{text}));
    // Ten characters over the limit are cut off, and what is left fills the buffer to its end.
    const std::string long_(hostproto::MaxText + 10, 'a');
    const std::size_t cut = hostproto::encodeReport(buffer, long_.c_str());
    QCOMPARE(cut, sizeof buffer);
    // No text gives no frame, in keeping with decode(), which refuses an empty report.
    QCOMPARE(hostproto::encodeReport(buffer, ""), std::size_t(0));
    // A buffer too small for the text gets nothing written for sending: the text is cut to
    // MaxText, never to the room there is.
    QCOMPARE(hostproto::encodeReport(std::span(buffer, 8), text), std::size_t(0));
}

void tst_HostProtocol::randomFramesEndTheHostAndNeverTheWindow() {
    // The window's reader fed what a broken host might send: valid frames bit-flipped, cut
    // short or grown, and bytes of no frame at all. A fixed seed: a failure is seen again.
    const std::filesystem::path binDir = qgetenv("LP_BIN_DIR").toStdString();
    QString error;
    int status = 0;
    const auto driver = DriverThroughHost::start(binDir, error, status);
    QVERIFY2(driver, qPrintable(error));
    std::mt19937 random(20270102);
    // The call is a valid frame too, but one the window sends and never takes, so it must end the
    // host like any garbage.
    const Bytes seeds[] = {
        hostproto::encode(hostproto::Answer{1, 0, 0}),
        hostproto::encode(hostproto::Report{"dqw32: dqVIn: error 4"}),
        hostproto::encode(hostproto::Loaded{true, "/x/libdqw32.so"}),
        hostproto::encode(hostproto::NotLoaded{1, "no"}),
        hostproto::encode(hostproto::Call{1, hostproto::Entry::AIn, {}}),
    };
    int refused = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes bytes = seeds[random() % std::size(seeds)];
        switch (random() % 4) {
        case 0:
            // One flipped bit may leave a valid frame, for instance when it lands on a letter of
            // the report's text.
            bytes[random() % bytes.size()] ^= std::uint8_t(1u << (random() % 8));
            break;
        case 1:
            // The new size runs from 0 to the full size, so now and then the frame goes through
            // uncut.
            bytes.resize(random() % (bytes.size() + 1));
            break;
        case 2:
            // From 1 to 64 copies of one byte are added while the prefix stays as it was, so the
            // lengths no longer agree.
            bytes.resize(bytes.size() + 1 + random() % 64, std::uint8_t(random()));
            break;
        default:
            bytes.resize(random() % 64);
            for (auto& b : bytes)
                b = std::uint8_t(random());
            break;
        }
        // decode() says what the driver should do with each frame, since the mutations do not tell
        // by themselves whether the result is valid.
        const bool valid = hostproto::decode(bytes).has_value();
        // The same driver serves all the rounds. Once a frame is refused it has no process, and
        // still it must take a later report and refuse the rest.
        const bool taken = driver->takeFrame(bytes);
        // Only a report is taken from a host at rest; whatever else came ends it.
        const bool isReport =
            valid && std::holds_alternative<hostproto::Report>(*hostproto::decode(bytes));
        QCOMPARE(taken, isReport);
        if (!taken) {
            ++refused;
            QVERIFY(!driver->failure().isEmpty());
            QVERIFY(driver->process() == nullptr);
        }
    }
    // Guards against a loop in which nothing was ever refused, and the checks on failure never
    // ran.
    QVERIFY(refused > 0);
    // A payload of the single byte 0 is no message. Whatever the last round did, the host is gone
    // from here on, which the loop below counts on.
    QVERIFY(!driver->takeFrame(Bytes{1, 0, 0, 0, 0}));
    driver->takeReports();
    // However it ended, the next reading tells it, and the one after has a host again.
    for (const bool lost : {true, false}) {
        std::optional<DriverApi::VInAnswer> got;
        // The answer comes through the callback, so the wait below has to run the event loop, for
        // up to 20 seconds, until `got` is filled.
        driver->askVIn(0, 0, 0, 0, [&got](const DriverApi::VInAnswer& answer) { got = answer; });
        QVERIFY(QTest::qWaitFor([&got] { return got.has_value(); }, 20000));
        // On the first pass `lost` must carry a text, on the second it must be empty because a new
        // host has answered.
        QCOMPARE(got->lost.isEmpty(), !lost);
    }
}

// No GUI is needed, but the last test does need the event loop of the application object this
// creates.
QTEST_GUILESS_MAIN(tst_HostProtocol)
#include "tst_HostProtocol.moc"

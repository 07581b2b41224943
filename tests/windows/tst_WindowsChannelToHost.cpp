// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/ChannelToHost.h"
#include "link/PlatformLibrary.h"
#include "link/Protocol.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <string>

#include <windows.h>

// How the window starts a board host on Windows and talks to it, against a stand-in host
// (probe-host/ProbeHost.cpp) that does what each frame asks: frames both ways whole and one by
// one, only the channel handed down, a host's end told by its exception code or exit status and
// by its process while a child of its holds the channel, the host's children and console
// signals kept from the window, a hung host ended, garbage refused at once; and which host a
// dqw32.dll is given by its PE header.
class tst_WindowsChannelToHost : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    // Qt Test finds a _data slot by its name and runs the test of the same name once for each row
    // it adds, so the two must be renamed together.
    void framesGoBothWaysWhole_data();
    void framesGoBothWaysWhole();
    void framesThatComeTogetherAreTakenOneByOne();
    void anAnswerComesAfterTheFramesSentBeforeIt();
    void onlyTheChannelIsInherited();
    void standardInputReadsNothing();
    void endIsTold_data();
    void endIsTold();
    void hungHostIsEndedAtOnce();
    void endIsToldByTheHostWhileItsChildHoldsTheChannel_data();
    void endIsToldByTheHostWhileItsChildHoldsTheChannel();
    void consoleSignalsOfTheHostNeverReachTheWindow();
    void whatIsNoFrameIsBroken_data();
    void whatIsNoFrameIsBroken();
    void programThatCannotStartIsTold();

    void hostFollowsTheLibrarysMachine_data();
    void hostFollowsTheLibrarysMachine();
    void missingHostIsTold();

private:
    // Gives null, with the reason logged as a warning, when the probe does not start, so callers
    // check the pointer before using it.
    std::unique_ptr<ChannelToHost> startProbe();
    static std::vector<std::uint8_t> frameOf(const QByteArray& text);
    static QByteArray textOf(const std::vector<std::uint8_t>& frame);
    // One request and the next frame back. It takes whatever frame comes first, so nothing may be
    // left unread from an earlier request.
    QByteArray ask(ChannelToHost& host, const QByteArray& text);

    QString probe_;
    // Where the dqw32.dll lies that writeWithMachine copies and patches.
    QString binDir_;
    QTemporaryDir scratch_;
};

namespace {

// Native separators here match the paths spelled out in the expected error texts, and the wide
// string keeps characters outside the ANSI code page.
std::filesystem::path pathOf(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// The machine type of a DLL's copy set to `machine`.
bool writeWithMachine(const QString& from, const QString& to, uint16_t machine) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QByteArray image = source.readAll();
    uint32_t at = 0;
    // In a PE image the four bytes at 0x3c give the offset of the PE header. They are copied out
    // because the byte array promises no alignment for a 32-bit read.
    std::memcpy(&at, image.constData() + 0x3c, 4);
    // The machine type follows the header's four-byte signature, low byte first: 0x8664 puts 0x64
    // at +4 and 0x86 at +5. Nothing else of the image changes, so its code stays that of the
    // source DLL.
    image[qsizetype(at) + 4] = char(machine & 0xff);
    image[qsizetype(at) + 5] = char(machine >> 8);
    QFile target(to);
    return target.open(QIODevice::WriteOnly) && target.write(image) == image.size();
}

} // namespace

void tst_WindowsChannelToHost::initTestCase() {
    probe_ = QStringLiteral(LP_PROBE_HOST);
    binDir_ = QDir::fromNativeSeparators(qEnvironmentVariable("LP_BIN_DIR"));
    // The probe's path is fixed when the test is built, while the directory of the DLL comes from
    // the environment at run time. A failure here makes Qt Test skip the tests, instead of letting
    // each fail for want of a file.
    QVERIFY2(QFile::exists(probe_), qPrintable(probe_));
    QVERIFY(QFile::exists(binDir_ + "/dqw32.dll"));
    QVERIFY(scratch_.isValid());
}

std::unique_ptr<ChannelToHost> tst_WindowsChannelToHost::startProbe() {
    QString error;
    auto host = ChannelToHost::start(pathOf(probe_), error);
    if (!host)
        qWarning("%s", qPrintable(error));
    return host;
}

// A frame is the payload's length in four bytes, low byte first, then the payload; the length does
// not count itself. "exit:3" becomes 6, 0, 0, 0 and the six letters, ten bytes in all. The probe
// builds its frames the same way, so a change here needs one there.
std::vector<std::uint8_t> tst_WindowsChannelToHost::frameOf(const QByteArray& text) {
    std::vector<std::uint8_t> frame(4 + std::size_t(text.size()));
    for (int i = 0; i < 4; ++i)
        frame[std::size_t(i)] = std::uint8_t(std::uint32_t(text.size()) >> (8 * i));
    std::memcpy(frame.data() + 4, text.constData(), std::size_t(text.size()));
    return frame;
}

// Drops the four length bytes without comparing them with the size. A frame too short to hold them
// gives an empty text.
QByteArray tst_WindowsChannelToHost::textOf(const std::vector<std::uint8_t>& frame) {
    return frame.size() < 4 ? QByteArray()
                            : QByteArray(reinterpret_cast<const char*>(frame.data()) + 4,
                                         qsizetype(frame.size() - 4));
}

QByteArray tst_WindowsChannelToHost::ask(ChannelToHost& host, const QByteArray& text) {
    // Failures come back as texts in parentheses, which no caller expects as a reply, so the
    // caller's comparison fails and shows which step went wrong.
    if (!host.send(frameOf(text)))
        return "(not sent)";
    std::vector<std::uint8_t> frame;
    // The 20 seconds are a limit for a slow machine and not a delay: a frame that comes sooner is
    // returned at once.
    const ChannelToHost::Receipt receipt = host.receive(frame, 20000);
    return receipt == ChannelToHost::Receipt::Frame ? textOf(frame) : "(no frame)";
}

// Each size is that of the whole payload, "echo:" included, so 5 is the least the test can build.
// The frame sent is four bytes longer.
void tst_WindowsChannelToHost::framesGoBothWaysWhole_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("the shortest request") << 5;
    QTest::newRow("a typical call's size") << 42;
    QTest::newRow("the largest payload") << int(hostproto::MaxPayload);
}

void tst_WindowsChannelToHost::framesGoBothWaysWhole() {
    QFETCH(int, size);
    auto host = startProbe();
    QVERIFY(host);
    // For size 42 this is the five letters of "echo:" and 37 times x.
    const QByteArray text = "echo:" + QByteArray(size - 5, 'x');
    QCOMPARE(ask(*host, text), text);
    QCOMPARE(ask(*host, text), text); // and again: nothing left over from the first
}

void tst_WindowsChannelToHost::framesThatComeTogetherAreTakenOneByOne() {
    auto host = startProbe();
    QVERIFY(host);
    // The spy must exist before the request goes out, or the first announcement could pass unseen.
    QSignalSpy readable(host.get(), &ChannelToHost::readable);
    QVERIFY(host->send(frameOf("burst:5")));
    std::vector<std::uint8_t> frame;
    for (int i = 0; i < 5; ++i) {
        // Each is announced by the event loop, also those that came with the one before: a
        // reader that takes one frame each time it is told misses none.
        if (readable.isEmpty())
            QVERIFY(readable.wait(20000));
        // Takes off just one announcement, so that each of the five frames has to be matched by
        // one of its own.
        readable.removeFirst();
        // With no time to wait, the frame must already be there when it is announced.
        QCOMPARE(host->receive(frame, 0), ChannelToHost::Receipt::Frame);
        QCOMPARE(textOf(frame), QByteArray("frame ") + QByteArray::number(i));
    }
    QCOMPARE(host->receive(frame, 0), ChannelToHost::Receipt::Nothing);
}

void tst_WindowsChannelToHost::onlyTheChannelIsInherited() {
    // An inheritable handle of the window's, signalled: the host would see it so if it were
    // handed down.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    // Created before the host, because handles are inherited when a process is created. It is made
    // signalled, and an inherited handle keeps its number in the child, so the probe's wait on
    // that number would succeed if the event had been passed down.
    const HANDLE event = CreateEventW(&inheritable, TRUE, TRUE, nullptr);
    QVERIFY(event != nullptr);
    auto host = startProbe();
    QVERIFY(host);
    QCOMPARE(ask(*host, "handle:" + QByteArray::number(quint64(uintptr_t(event)))),
             QByteArray("not"));
    CloseHandle(event);
}

void tst_WindowsChannelToHost::standardInputReadsNothing() {
    auto host = startProbe();
    QVERIFY(host);
    // The probe answers so when its read fails as well as when it gets no bytes. A standard input
    // that stayed open and silent would block it, and ask would give "(no frame)".
    QCOMPARE(ask(*host, "stdin"), QByteArray("empty"));
}

void tst_WindowsChannelToHost::endIsTold_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("ending");
    QTest::newRow("its own end") << QByteArray("exit:0") << "el código de salida 0";
    QTest::newRow("exit(3)") << QByteArray("exit:3") << "el código de salida 3";
    QTest::newRow("null write") << QByteArray("null")
                                << "la excepción 0xC0000005, acceso no válido a la memoria";
    // The code is the one the probe raises for "seh", so the two change together. Unlike the
    // access violation above, it is told by its number alone.
    QTest::newRow("SEH exception") << QByteArray("seh") << "la excepción 0xE0000042";
}

void tst_WindowsChannelToHost::endIsTold() {
    QFETCH(QByteArray, request);
    QFETCH(QString, ending);
    auto host = startProbe();
    QVERIFY(host);
    // The round trip shows that the host is running, so the empty ending checked next is that of a
    // live host and not of one still starting.
    QCOMPARE(ask(*host, "echo:alive"), QByteArray("echo:alive"));
    QVERIFY(host->ending().isEmpty());
    QVERIFY(host->send(frameOf(request)));
    std::vector<std::uint8_t> frame;
    QCOMPARE(host->receive(frame, 20000), ChannelToHost::Receipt::Closed);
    // The channel may be seen to close a little before the process is over, and the ending is
    // compared only once it is.
    QVERIFY(host->waitForEnd(20000));
    QCOMPARE(host->ending(), ending);
    QVERIFY(!host->send(frameOf("echo:gone")));
}

void tst_WindowsChannelToHost::hungHostIsEndedAtOnce() {
    auto host = startProbe();
    QVERIFY(host);
    QVERIFY(host->send(frameOf("hang")));
    std::vector<std::uint8_t> frame;
    QCOMPARE(host->receive(frame, 0), ChannelToHost::Receipt::Nothing);
    QVERIFY(!host->waitForEnd(0));
    // Read while the host still runs, to look the process up in the system after it is ended.
    const DWORD pid = DWORD(host->processId());
    host->kill();
    // No time is allowed here, so kill must not return before the process has ended.
    QVERIFY(host->waitForEnd(0));
    QCOMPARE(host->ending(), QStringLiteral("el código de salida 1"));
    // Gone from the system, not only from the channel.
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // No handle means the process id is already free. If the process can still be opened,
    // something holds a handle to it, and it must at least be signalled as ended.
    if (process != nullptr) {
        QCOMPARE(WaitForSingleObject(process, 0), DWORD(WAIT_OBJECT_0));
        CloseHandle(process);
    }
}

void tst_WindowsChannelToHost::endIsToldByTheHostWhileItsChildHoldsTheChannel_data() {
    QTest::addColumn<bool>("ended");
    QTest::newRow("the host ended by the window") << true;
    QTest::newRow("the window's hold of the host let go") << false;
}

void tst_WindowsChannelToHost::endIsToldByTheHostWhileItsChildHoldsTheChannel() {
    QFETCH(bool, ended);
    auto host = startProbe();
    QVERIFY(host);
    QVERIFY(host->send(frameOf("orphan:3")));
    std::vector<std::uint8_t> frame;
    QCOMPARE(host->receive(frame, 20000), ChannelToHost::Receipt::Frame);
    const QByteArray told = textOf(frame);
    // The probe sends process id 0 when it could not start its child, and the rest of the test
    // would then prove nothing.
    QVERIFY2(told.startsWith("child ") && told != "child 0", told.constData());
    // The number starts after the six characters of "child ". Holding this handle from now on
    // keeps the id from passing to another process, so the later waits are on the right child.
    const HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, told.mid(6).toULong());
    QVERIFY(child != nullptr);
    // The channel's other end is still open in the child: the end is the host's own.
    QCOMPARE(host->receive(frame, 20000), ChannelToHost::Receipt::Closed);
    QVERIFY(host->waitForEnd(0));
    QCOMPARE(host->ending(), QStringLiteral("el código de salida 3"));
    QCOMPARE(host->receive(frame, 0), ChannelToHost::Receipt::Closed);
    // A timeout means the child still runs, so the Closed above cannot have come from its letting
    // go of the channel.
    QCOMPARE(WaitForSingleObject(child, 0), DWORD(WAIT_TIMEOUT));
    // Whatever the library started goes with its host.
    if (ended)
        host->kill();
    else
        host.reset();
    QCOMPARE(WaitForSingleObject(child, 20000), DWORD(WAIT_OBJECT_0));
    CloseHandle(child);
}

namespace {
// Atomic because Windows calls a console handler on a thread of its own.
std::atomic<int> windowConsoleSignals{0};
BOOL WINAPI countConsoleSignal(DWORD) {
    ++windowConsoleSignals;
    // TRUE says the signal is handled, so a stray one is counted and fails the comparison instead
    // of ending the test program by the default handler.
    return TRUE;
}
} // namespace

void tst_WindowsChannelToHost::consoleSignalsOfTheHostNeverReachTheWindow() {
    // The host has a console of its own: what the library sends to "every process of its
    // console" is the host's alone.
    SetConsoleCtrlHandler(countConsoleSignal, TRUE);
    auto host = startProbe();
    QVERIFY(host);
    QVERIFY(host->send(frameOf("ctrl")));
    std::vector<std::uint8_t> frame;
    const ChannelToHost::Receipt receipt = host->receive(frame, 20000);
    // Both are right: the probe signals itself too, and may be ended before it can answer "sent".
    QVERIFY(receipt == ChannelToHost::Receipt::Frame || receipt == ChannelToHost::Receipt::Closed);
    host.reset();
    // A second host's round trip: a signal sent to this process would have come meanwhile.
    auto next = startProbe();
    QVERIFY(next);
    QCOMPARE(ask(*next, "echo:alive"), QByteArray("echo:alive"));
    SetConsoleCtrlHandler(countConsoleSignal, FALSE);
    QCOMPARE(windowConsoleSignals.load(), 0);
}

void tst_WindowsChannelToHost::anAnswerComesAfterTheFramesSentBeforeIt() {
    // An answer may take the answer slot while what the host sent before it is still on its way
    // up the pipe: it is taken after those, whichever came first.
    auto host = startProbe();
    QVERIFY(host);
    // The payload of an Answer is its kind's byte and then the text, as the probe builds it.
    const QByteArray answer = char(hostproto::Kind::Answer) + QByteArray("the answer");
    QCOMPARE(ask(*host, "answer:the answer"), answer);
    // Whether the answer or the earlier frames arrive first depends on timing, so one round could
    // pass by luck.
    for (int round = 0; round < 20; ++round) {
        // Both requests go out before anything is read, so that the three frames and the answer
        // can be under way together.
        QVERIFY(host->send(frameOf("burst:3")));
        QVERIFY(host->send(frameOf("answer:the answer")));
        std::vector<std::uint8_t> frame;
        for (const QByteArray& expected :
             {QByteArray("frame 0"), QByteArray("frame 1"), QByteArray("frame 2"), answer}) {
            QCOMPARE(host->receive(frame, 20000), ChannelToHost::Receipt::Frame);
            QCOMPARE(textOf(frame), expected);
        }
        QCOMPARE(host->receive(frame, 0), ChannelToHost::Receipt::Nothing);
    }
}

void tst_WindowsChannelToHost::whatIsNoFrameIsBroken_data() {
    QTest::addColumn<QByteArray>("request");
    // The probe sets the highest length byte to 0x7f, which announces 0x7f000000 bytes.
    QTest::newRow("a length beyond the largest frame") << QByteArray("long");
    // The text has 17 characters and its frame 21 bytes, of which 10 are sent: a length of 17
    // followed by only 6 characters.
    QTest::newRow("half a frame, then the end") << QByteArray("half");
    QTest::newRow("half a frame, then silence") << QByteArray("cut");
    // Two good frames of 7 bytes each, refused because they share one write; "burst" sends its
    // frames in separate writes, and those are taken.
    QTest::newRow("two frames in one write") << QByteArray("glued");
    QTest::newRow("an empty write") << QByteArray("empty");
    QTest::newRow("the answer slot taken and left half written") << QByteArray("slot-half");
}

void tst_WindowsChannelToHost::whatIsNoFrameIsBroken() {
    QFETCH(QByteArray, request);
    auto host = startProbe();
    QVERIFY(host);
    QVERIFY(host->send(frameOf(request)));
    std::vector<std::uint8_t> frame;
    ChannelToHost::Receipt receipt = ChannelToHost::Receipt::Nothing;
    // Up to 100 waits of 200 ms, 20 seconds in all, since a half frame followed by silence can
    // read as Nothing until the channel gives up on it.
    for (int i = 0; i < 100 && receipt == ChannelToHost::Receipt::Nothing; ++i)
        receipt = host->receive(frame, 200);
    QCOMPARE(receipt, ChannelToHost::Receipt::Broken);
    // What did arrive of the broken frame must not be handed to the caller.
    QVERIFY(frame.empty());
}

void tst_WindowsChannelToHost::programThatCannotStartIsTold() {
    QString error;
    const QString missing = scratch_.filePath("nowhere/host.exe");
    QVERIFY(!ChannelToHost::start(pathOf(missing), error));
    // Only the start is compared; the reason after the colon is left open.
    QVERIFY2(error.startsWith("No se pudo iniciar " + QDir::toNativeSeparators(missing) + ": "),
             qPrintable(error));
}

void tst_WindowsChannelToHost::hostFollowsTheLibrarysMachine_data() {
    QTest::addColumn<int>("machine"); // 0: no DLL beside the program; -1: a file that is no DLL
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("refusal");
    const QString refusalTail = QStringLiteral(
        " Se necesita una dqw32.dll para Windows de 32 bits (x86) o de 64 bits (x64).");
    QTest::newRow("32-bit DLL") << 0x014c << "lectura-potenciales-board-host.exe" << QString();
    QTest::newRow("64-bit DLL") << 0x8664 << "lectura-potenciales-board-host64.exe" << QString();
    QTest::newRow("ARM64 DLL") << 0xAA64 << QString()
                               << "es para ARM64 (tipo de máquina 0xAA64)." + refusalTail;
    QTest::newRow("no DLL: the 32-bit host says where it looked")
        << 0 << "lectura-potenciales-board-host.exe" << QString();
    QTest::newRow("a file that is no DLL: the 32-bit host's loader refuses it")
        << -1 << "lectura-potenciales-board-host.exe" << QString();
}

void tst_WindowsChannelToHost::hostFollowsTheLibrarysMachine() {
    QFETCH(int, machine);
    QFETCH(QString, host);
    QFETCH(QString, refusal);
    const QString dir = scratch_.filePath(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(dir));
    for (const char* name :
         {"lectura-potenciales-board-host.exe", "lectura-potenciales-board-host64.exe"}) {
        // Empty files will do, as the hosts are only looked for and not started. Both are present,
        // so the choice must come from the DLL and not from which host exists.
        QFile file(dir + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString dll = dir + "/dqw32.dll";
    if (machine > 0) {
        QVERIFY(writeWithMachine(binDir_ + "/dqw32.dll", dll, uint16_t(machine)));
    } else if (machine < 0) {
        QFile file(dll);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // At 13 bytes the file ends before offset 0x3c, so it has no PE header offset to read.
        file.write("not a library");
    }
    QString error;
    const std::filesystem::path chosen = ChannelToHost::hostProgram(pathOf(dir), error);
    if (host.isEmpty()) {
        QVERIFY(chosen.empty());
        QCOMPARE(error,
                 "La biblioteca del conversor " + QDir::toNativeSeparators(dll) + " " + refusal);
    } else {
        // A missing or unreadable DLL is no error at this point: the 32-bit host is chosen and the
        // error stays empty.
        QCOMPARE(error, QString());
        QCOMPARE(QString::fromStdWString(chosen.wstring()),
                 QDir::toNativeSeparators(dir + "/" + host));
    }
}

void tst_WindowsChannelToHost::missingHostIsTold() {
    const QString dir = scratch_.filePath("without-host");
    QVERIFY(QDir().mkpath(dir));
    // The DLL is a proper 64-bit one, so the only thing lacking is the host, and the error must
    // name the 64-bit program.
    QVERIFY(writeWithMachine(binDir_ + "/dqw32.dll", dir + "/dqw32.dll", 0x8664));
    QString error;
    QVERIFY(ChannelToHost::hostProgram(pathOf(dir), error).empty());
    QCOMPARE(error, "No se encontró " +
                        QDir::toNativeSeparators(dir + "/lectura-potenciales-board-host64.exe") +
                        ", el programa que carga la biblioteca del conversor.");
}

// Runs the tests under a QCoreApplication: the readable signal needs an event loop but no window.
QTEST_GUILESS_MAIN(tst_WindowsChannelToHost)
#include "tst_WindowsChannelToHost.moc"

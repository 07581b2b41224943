// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "link/dqw32.h"

#include <QLibrary>
#include <QTest>

#include <string>
#include <vector>

namespace {

// The context is the vector given when the handler was registered. push_back copies the text into
// a std::string, so the pointer need not outlive the call.
void collect(const char* text, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

} // namespace

// The built Comedi driver as the program loads it, over the comedilib of this machine. Board
// 99 has no device node anywhere, so every board call must fail whatever boards the machine has.
class tst_ComediLibrary : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void exportsTheTenEntryPoints();
    void boardWithoutDeviceNodeFailsEveryCall();
    void reportsAreHandedToTheProgram();

private:
    // A name the library lacks gives a null pointer, so callers check the result before calling
    // through it. The header serves only inside decltype, which leaves no link-time reference to
    // the driver.
    template <typename Entry> Entry resolve(const char* name) {
        return reinterpret_cast<Entry>(library_.resolve(name));
    }

    QLibrary library_;
};

void tst_ComediLibrary::initTestCase() {
    library_.setFileName(QStringLiteral(LP_COMEDI_DRIVER));
    QVERIFY2(library_.load(), qPrintable(library_.errorString()));
}

void tst_ComediLibrary::cleanupTestCase() {
    library_.unload();
}

void tst_ComediLibrary::exportsTheTenEntryPoints() {
    for (const char* name :
         {"dqDeclareRevision", "dqErrHandling", "dqGetConfig", "dqAIn", "dqAIn32", "dqAOut",
          "dqVIn", "dqSetTrigger", "dqDaqSetTrigger", "dqDisableEvent"}) {
        QVERIFY2(library_.resolve(name) != nullptr, name);
    }
    // Nothing of the driver's own C++ leaves the library.
    QVERIFY(library_.resolve("_ZN8dqcomedi12ComediDriverD1Ev") == nullptr);
}

void tst_ComediLibrary::boardWithoutDeviceNodeFailsEveryCall() {
    const auto declareRevision = resolve<decltype(&::dqDeclareRevision)>("dqDeclareRevision");
    const auto errHandling = resolve<decltype(&::dqErrHandling)>("dqErrHandling");
    const auto getConfig = resolve<decltype(&::dqGetConfig)>("dqGetConfig");
    const auto aIn = resolve<decltype(&::dqAIn)>("dqAIn");
    const auto aIn32 = resolve<decltype(&::dqAIn32)>("dqAIn32");
    const auto aOut = resolve<decltype(&::dqAOut)>("dqAOut");
    const auto vIn = resolve<decltype(&::dqVIn)>("dqVIn");
    const auto setTrigger = resolve<decltype(&::dqSetTrigger)>("dqSetTrigger");
    const auto daqSetTrigger = resolve<decltype(&::dqDaqSetTrigger)>("dqDaqSetTrigger");
    const auto disableEvent = resolve<decltype(&::dqDisableEvent)>("dqDisableEvent");
    QVERIFY(declareRevision && errHandling && getConfig && aIn && aIn32 && aOut && vIn &&
            setTrigger && daqSetTrigger && disableEvent);

    constexpr int32_t board = 99;
    float revision = 6.2F;
    QCOMPARE(declareRevision(&revision), 0);
    QCOMPARE(errHandling(0, 0), 0);
    int32_t value = 0;
    float volts = 0;
    // Each call below keeps its other arguments ordinary, so that the board number is the reason
    // to fail.
    QVERIFY(getConfig(2, board, 0, 7, &value) != 0);
    QCOMPARE(value, 0);
    QVERIFY(getConfig(2, board, 0, 291, &value) != 0);
    QVERIFY(aIn(board, 0, 0, &value) != 0);
    QVERIFY(aIn32(board, 0, 0, &value, 0) != 0);
    QVERIFY(vIn(board, 0, 0, &volts, 0) != 0);
    QVERIFY(aOut(board, 0, 0, 0) != 0);
    QVERIFY(setTrigger(board, 0, 0, 0) != 0);
    QVERIFY(daqSetTrigger(board, 0, 2, 0, 0, 0, 0.0F, 0.1F, 0) != 0);
    QVERIFY(disableEvent(board, 1) != 0);
    // A null result pointer must give an error status as well, not a crash.
    QVERIFY(getConfig(2, board, 0, 7, nullptr) != 0);
}

// The optional entry point: the program gets the driver's words, naming the device file and
// comedilib's reason, and a null handler ends the hand-over.
void tst_ComediLibrary::reportsAreHandedToTheProgram() {
    const auto setReportHandler = resolve<decltype(&::dqSetReportHandler)>("dqSetReportHandler");
    const auto errHandling = resolve<decltype(&::dqErrHandling)>("dqErrHandling");
    const auto getConfig = resolve<decltype(&::dqGetConfig)>("dqGetConfig");
    QVERIFY(setReportHandler && errHandling && getConfig);

    std::vector<std::string> handed;
    QCOMPARE(setReportHandler(collect, &handed), 0);
    QCOMPARE(errHandling(3, 0), 0);
    handed.clear(); // what the silenced test before met is told as reporting resumes
    int32_t value = 0;
    QVERIFY(getConfig(2, 99, 0, 7, &value) != 0);
    // One failing call gives exactly one report.
    QCOMPARE(handed.size(), size_t(1));
    QVERIFY2(handed[0].starts_with("dqw32: dqGetConfig: error 1: cannot open /dev/comedi99: "),
             handed[0].c_str());

    // The handler is taken away while the vector still exists, since the driver was given its
    // address. The next failure must then leave the count at 1.
    QCOMPARE(setReportHandler(nullptr, nullptr), 0);
    QVERIFY(getConfig(2, 99, 0, 7, &value) != 0);
    QCOMPARE(handed.size(), size_t(1));
    QCOMPARE(errHandling(0, 0), 0);
}

QTEST_GUILESS_MAIN(tst_ComediLibrary)
#include "tst_ComediLibrary.moc"

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "link/dqw32.h"

#include <QLibrary>
#include <QTest>

#include <string>
#include <vector>

// The built sigrok driver as the program loads it, over the real libsigrok and its demo
// device, chosen through the library's environment variable.
class tst_SigrokLibrary : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void exportsTheEntryPointsAndNothingElse();
    void recordsFromTheDemoDeviceAndHandsReportsOver();
    void unloadingMidSessionIsClean();
};

namespace {

// The cast is unchecked: Entry comes from the header through decltype, and a missing name gives
// null, so callers verify the pointer before use. It is valid only until the library is unloaded.
template <typename Entry> Entry Resolve(QLibrary& library, const char* name) {
    return reinterpret_cast<Entry>(library.resolve(name));
}

// The context must be the vector registered together with this handler. Each text is copied into a
// string of its own, so the vector does not depend on the driver's buffer.
void DQ_CALL Collect(const char* text, void* context) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(text);
}

} // namespace

void tst_SigrokLibrary::initTestCase() {
    // Set before any test loads the driver, since Qt Test runs this function first. The square
    // wave of amplitude 1 is what lets a later test expect exactly 1 V or -1 V.
    qputenv("DQSIGROK_DEVICE", "demo");
    qputenv("DQSIGROK_CONFIG", "pattern=square:amplitude=1");
    qunsetenv("DQSIGROK_CHANNEL");
    qputenv("DQSIGROK_CONFIG_FILE", "/nonexistent/sigrok.conf");
}

void tst_SigrokLibrary::exportsTheEntryPointsAndNothingElse() {
    QLibrary library(QStringLiteral(LP_SIGROK_DRIVER));
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    for (const char* name :
         {"dqDeclareRevision", "dqErrHandling", "dqGetConfig", "dqAIn", "dqAIn32", "dqAOut",
          "dqVIn", "dqSetTrigger", "dqDaqSetTrigger", "dqDisableEvent", "dqSetReportHandler"}) {
        QVERIFY2(library.resolve(name) != nullptr, name);
    }
    // The mangled name of the SigrokSession destructor, which would resolve if the driver's C++
    // symbols were exported.
    QVERIFY(library.resolve("_ZN8dqsigrok13SigrokSessionD1Ev") == nullptr);
    QVERIFY(library.unload());
}

void tst_SigrokLibrary::recordsFromTheDemoDeviceAndHandsReportsOver() {
    QLibrary library(QStringLiteral(LP_SIGROK_DRIVER));
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    const auto getConfig = Resolve<decltype(&::dqGetConfig)>(library, "dqGetConfig");
    const auto vIn = Resolve<decltype(&::dqVIn)>(library, "dqVIn");
    const auto setReportHandler =
        Resolve<decltype(&::dqSetReportHandler)>(library, "dqSetReportHandler");
    QVERIFY(getConfig && vIn && setReportHandler);

    std::vector<std::string> reports;
    QCOMPARE(setReportHandler(&Collect, &reports), 0);
    int32_t count = 0;
    QCOMPARE(getConfig(2, 0, 0, 7, &count), 0);
    QVERIFY(count > 0);
    float volts = 0;
    QCOMPARE(vIn(0, 0, 0, &volts, 0), 0);
    QVERIFY2(volts == 1.0F || volts == -1.0F, qPrintable(QString::number(volts)));
    QVERIFY(reports.empty());

    // 150 lies outside the bipolar codes 0 to 23, so the call fails and adds the one report
    // counted below; the list was still empty before it.
    QVERIFY(vIn(0, 0, 150, &volts, 0) != 0);
    QCOMPARE(reports.size(), size_t{1});
    QVERIFY2(reports[0].find("dqw32: dqVIn: error 4: range code 150") == 0, reports[0].c_str());
    // Done while the vector still exists, so the driver keeps no pointer to it once this function
    // returns.
    QCOMPARE(setReportHandler(nullptr, nullptr), 0);
    QVERIFY(library.unload());
}

void tst_SigrokLibrary::unloadingMidSessionIsClean() {
    // Twice: the second load starts a fresh libsigrok after the first one ended.
    for (int round = 0; round < 2; ++round) {
        QLibrary library(QStringLiteral(LP_SIGROK_DRIVER));
        QVERIFY2(library.load(), qPrintable(library.errorString()));
        const auto vIn = Resolve<decltype(&::dqVIn)>(library, "dqVIn");
        QVERIFY(vIn);
        float volts = 0;
        // No dqGetConfig comes first: this call alone has to bring up the session and get a
        // reading, so acquisition has begun when the unload follows.
        QCOMPARE(vIn(0, 0, 0, &volts, 0), 0);
        QVERIFY(library.unload()); // the session stops and its thread is joined here
    }
}

QTEST_GUILESS_MAIN(tst_SigrokLibrary)
#include "tst_SigrokLibrary.moc"

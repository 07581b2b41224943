// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// What the board host sends on of the library's reports: the same words once per call, a
// bounded number a second, and what it held back counted and told once.
#include "host/ReportThrottle.h"

#include <QtTest>

#include <cstring>
#include <string>

namespace {

constexpr std::int64_t Second = 1'000'000'000;

bool admit(ReportThrottle& throttle, const std::string& text, std::int64_t nowNs) {
    return throttle.admit(text.c_str(), text.size(), nowNs);
}

} // namespace

class tst_ReportThrottle : public QObject {
    Q_OBJECT

private slots:
    void theSameWordsGoOncePerCall();
    void atMostSoManyASecond();
};

void tst_ReportThrottle::theSameWordsGoOncePerCall() {
    ReportThrottle throttle;
    QVERIFY(admit(throttle, "La placa avisa.", 0));
    QVERIFY(!admit(throttle, "La placa avisa.", 1));
    QVERIFY(admit(throttle, "La placa avisa otra cosa.", 2));
    QVERIFY(admit(throttle, "La placa avisa.", 3));
    QVERIFY(!admit(throttle, "La placa avisa.", 4));
    // A new call: what the last call said goes again, once.
    throttle.newCall();
    QVERIFY(admit(throttle, "La placa avisa.", 5));
    QVERIFY(!admit(throttle, "La placa avisa.", 6));
    QCOMPARE(throttle.heldBack(), std::uint64_t(3));
    // Repeated words are not a shortfall: nothing is missing from what the window shows.
    QVERIFY(!throttle.firstShortfall());
}

void tst_ReportThrottle::atMostSoManyASecond() {
    ReportThrottle throttle;
    const std::int64_t start = 7 * Second + Second / 2;
    for (std::uint32_t n = 0; n < ReportThrottle::MaxPerSecond; ++n)
        QVERIFY(admit(throttle, "aviso " + std::to_string(n), start + n));
    QVERIFY(!admit(throttle, "aviso de más", start + Second / 4));
    QVERIFY(!admit(throttle, "otro aviso de más", start + Second / 4 + 1));
    QCOMPARE(throttle.heldBack(), std::uint64_t(2));
    QVERIFY(throttle.firstShortfall());
    QVERIFY(!throttle.firstShortfall());
    // The next second has room again.
    QVERIFY(admit(throttle, "aviso de más", start + Second));
}

QTEST_GUILESS_MAIN(tst_ReportThrottle)
#include "tst_ReportThrottle.moc"

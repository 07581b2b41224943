// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "board/DriverApi.h"
#include "tests/support/ToldByDriver.h"

#include <QStringList>
#include <QTest>

#include <cstdint>

// Calls each of the ten entry points once, with the answers the simulated board gives when it
// reads a constant 1.25 V on three input channels (DQSIM_SIGNAL=const:1.25,
// DQSIM_AI_CHANNELS=3). A failed check returns early; the caller sees it through
// QTest::currentTestFailed().
inline void checkEveryEntryPoint(DriverApi& driver) {
    float revision = 6.2f;
    int32_t value = 0;
    float volts = 0;
    QCOMPARE(driver.dqDeclareRevision(revision), 0);
    QCOMPARE(driver.dqErrHandling(0, 0), 0);
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 7, value), 0);
    QCOMPARE(value, 3);
    QCOMPARE(driver.dqAIn(0, 2, 1, value), 0);
    QCOMPARE(value, 36864);
    QCOMPARE(driver.dqAIn32(0, 1, 0, value, 0), 0);
    QCOMPARE(value, 40960);
    QCOMPARE(driver.dqAOut(0, 1, 1, 0), 0);
    QCOMPARE(driver.dqVIn(0, 0, 0, volts, 0), 0);
    QCOMPARE(volts, 1.25f);
    QCOMPARE(driver.dqVIn(0, 0, 7, volts, 0), 4);
    QCOMPARE(driver.dqSetTrigger(0, 12, 0, 0), 0);
    QCOMPARE(driver.dqDaqSetTrigger(0, 0, 2, 0, 0, 1, 0.0f, 0.1f, 0), 0);
    QCOMPARE(driver.dqDisableEvent(0, 32), 0);
    QCOMPARE(driver.dqDisableEvent(0, 2), 5);
}

// What the board-like test driver without the report hand-over answers (tests/drivers): four
// input channels, a constant 0.5 V on board 0, board 1 refused, and nothing handed over, as a
// board's own library that reports by itself. A failed check returns early, as above.
inline void checkReportlessDriver(DriverApi& driver) {
    ToldByDriver told(driver);
    int32_t value = 0;
    float volts = 0;
    QCOMPARE(driver.dqGetConfig(2, 0, 0, 7, value), 0);
    QCOMPARE(value, 4);
    QCOMPARE(driver.dqVIn(0, 0, 0, volts, 0), 0);
    QCOMPARE(volts, 0.5f);
    QCOMPARE(driver.dqVIn(1, 0, 0, volts, 0), 1);
    QCOMPARE(told.takeSaid().lines(), QStringList());
}

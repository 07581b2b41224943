// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/WindowsExitStatus.h"

#include <QtTest>

// How a crashed or ended Windows host is told: the exception codes a library's fault leaves,
// named where they are known, and exit statuses as the numbers the process gave.
class tst_WindowsExitStatus : public QObject {
    Q_OBJECT
private slots:
    void exitCodeIsTold_data();
    void exitCodeIsTold();
};

void tst_WindowsExitStatus::exitCodeIsTold_data() {
    QTest::addColumn<uint32_t>("code");
    QTest::addColumn<QString>("told");
    QTest::newRow("null write") << 0xC0000005u
                                << "la excepción 0xC0000005, acceso no válido a la memoria";
    QTest::newRow("stack overflow")
        << 0xC00000FDu << "la excepción 0xC00000FD, desbordamiento de la pila";
    QTest::newRow("C++ exception of a Visual C++ library")
        << 0xE06D7363u << "la excepción 0xE06D7363, excepción de C++ no capturada";
    QTest::newRow("breakpoint") << 0x80000003u << "la excepción 0x80000003, punto de interrupción";
    QTest::newRow("unnamed exception") << 0xE0000042u << "la excepción 0xE0000042";
    QTest::newRow("abort() or exit(3)") << 3u << "el código de salida 3";
    QTest::newRow("clean end") << 0u << "el código de salida 0";
    QTest::newRow("exit(-1)") << 0xFFFFFFFFu << "el código de salida -1";
    QTest::newRow("negative status of warning severity")
        << 0x80000000u << "el código de salida -2147483648";
}

void tst_WindowsExitStatus::exitCodeIsTold() {
    QFETCH(uint32_t, code);
    QFETCH(QString, told);
    QCOMPARE(describeWindowsExit(code), told);
}

QTEST_APPLESS_MAIN(tst_WindowsExitStatus)
#include "tst_WindowsExitStatus.moc"

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "link/WindowsSystemMessage.h"

#include <QTest>

#include <windows.h>

// The system's texts quoted in the program's messages: their places for arguments filled with
// the file the failing call was about, never shown raw.
class tst_WindowsSystemMessage : public QObject {
    Q_OBJECT

private slots:
    void fillsThePlacesOfASystemText_data();
    void fillsThePlacesOfASystemText();
    void systemWordsForALoaderErrorNameTheFile();
};

void tst_WindowsSystemMessage::fillsThePlacesOfASystemText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("filled");
    const QString file = QStringLiteral("C:\\Lab\\dqw32.dll");
    QTest::newRow("the file's place") << "Formato EXE erróneo en %1.\r\n"
                                      << "Formato EXE erróneo en " + file + ".";
    QTest::newRow("a place that says how to print it")
        << "%1!s! is not a valid Win32 application." << file + " is not a valid Win32 application.";
    QTest::newRow("another place goes with its space") << "No se encontró %2 en %1."
                                                       << "No se encontró en " + file + ".";
    QTest::newRow("a place of two digits") << "Error %12: %1"
                                           << "Error: " + file;
    QTest::newRow("escapes") << "100%% de %1%.%!"
                             << "100% de " + file + ".!";
    QTest::newRow("line breaks of the text") << "Uno%nDos%rTres"
                                             << "Uno Dos Tres";
    QTest::newRow("an end of text") << "Hasta aquí%0 y no más"
                                    << "Hasta aquí";
    QTest::newRow("a lone percent sign at the end") << "Al 50%"
                                                    << "Al 50%";
    QTest::newRow("no places") << "El módulo especificado no se encontró."
                               << "El módulo especificado no se encontró.";
}

void tst_WindowsSystemMessage::fillsThePlacesOfASystemText() {
    QFETCH(QString, text);
    QFETCH(QString, filled);
    QCOMPARE(QString::fromStdWString(fillSystemMessage(text.toStdWString(), L"C:\\Lab\\dqw32.dll")),
             filled);
}

// Windows' own text for a file that is no program has a place for it.
void tst_WindowsSystemMessage::systemWordsForALoaderErrorNameTheFile() {
    const QString words =
        QString::fromStdWString(windowsSystemMessage(ERROR_BAD_EXE_FORMAT, L"C:\\Lab\\dqw32.dll"));
    QVERIFY2(!words.contains(u'%'), qPrintable(words));
    QVERIFY2(words.contains(QStringLiteral("C:\\Lab\\dqw32.dll")), qPrintable(words));
    QVERIFY(!words.endsWith(u'\n'));
    // Without a file the place goes, and the words still read.
    const QString bare = QString::fromStdWString(windowsSystemMessage(ERROR_BAD_EXE_FORMAT));
    QVERIFY2(!bare.contains(u'%') && !bare.isEmpty(), qPrintable(bare));
}

QTEST_MAIN(tst_WindowsSystemMessage)
#include "tst_WindowsSystemMessage.moc"

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// The floor the recorder's live CPU is measured against: the least a Qt Widgets program does
// every 100 ms, a label whose text a precise timer sets. Built from the same Qt as the recorder,
// on Linux and for Windows.
#include <QApplication>
#include <QLabel>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QLabel label;
    label.setWindowTitle(QStringLiteral("Ventana mínima"));
    label.setAlignment(Qt::AlignCenter);
    label.resize(320, 120);
    int ticks = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, &label,
                     [&] { label.setText(QString::number(100 * ticks++)); });
    timer.start();
    label.show();
    return app.exec();
}

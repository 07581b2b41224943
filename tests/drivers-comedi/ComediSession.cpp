// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// One start-up and a few readings of the program over the driver library in a directory, as
// the window makes them, for tests that need a process of their own per board (the library
// keeps its device open for the life of the process):
//
//     comedi-session DIR [CODE...]
//
// loads DIR/libdqw32.so, declares the revision, sets the working error handling, runs the
// discovery of the window and prints "discovery <channels> <resolution> <range code>"; then,
// for each CODE, reads channel 0 with dqVIn and prints "read <code> <status> <value>". A CODE of
// "pause" prints "paused" and waits for a line on stdin, so that a test can change the board
// (unplug it, plug it back) between two readings of one process.
// The library's own reports go to stderr as they would from the program.
#include "board/AnalogIO.h"
#include "board/LoadedDriver.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: comedi-session DIR [CODE...]\n");
        return 2;
    }
    QString error;
    const auto driver = LoadedDriver::load(arguments[1], error);
    if (!driver) {
        std::fprintf(stderr, "comedi-session: %s\n", qPrintable(error));
        return 2;
    }

    float revision = 6.2F;
    driver->dqDeclareRevision(revision);
    driver->dqErrHandling(3, 0);
    AnalogIO analogIO(*driver);
    analogIO.SetDriverErrorDefaults(3, 0);
    int32_t resolution = 0;
    int32_t range = 0; // the window's RangeCode before discovery
    int32_t firstChannel = 0;
    int32_t trigger = 0;
    const int32_t channels =
        analogIO.DiscoverAnalogChannels(0, 1, resolution, range, firstChannel, trigger);
    std::printf("discovery %d %d %d\n", channels, resolution, range);

    for (qsizetype i = 2; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("pause")) {
            std::printf("paused\n");
            std::fflush(stdout);
            char line[16];
            if (std::fgets(line, sizeof line, stdin) == nullptr) {
                return 2;
            }
            continue;
        }
        const int32_t code = arguments[i].toInt();
        float value = 0;
        const int32_t status = driver->dqVIn(0, 0, code, value, 0);
        // With a full stop whatever the numeric locale the session runs under.
        std::printf("read %d %d %s\n", code, status,
                    QByteArray::number(static_cast<double>(value), 'g', 9).constData());
        std::fflush(stdout);
    }
    std::fflush(stdout);
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/AnalogIO.h"
#include "board/DriverThroughHost.h"
#include "link/PlatformLibrary.h"
#include "window/UserPrompts.h"
#include "window/frmPpal.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// Qt's own dialog buttons ("Yes"/"No") in the user's language, where the translations exist.
void installQtTranslations(QApplication& app) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
}

// The icon of every window: the desktop's icon theme's, which the package installs there, or
// else the same icon compiled in (the SVG where Qt draws SVG, the rendered sizes everywhere).
QIcon windowIcon() {
    QIcon builtIn(QStringLiteral(":/lectura-potenciales/lectura-potenciales.svg"));
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        builtIn.addFile(QStringLiteral(":/lectura-potenciales/icons/%1.png").arg(size),
                        QSize(size, size));
    return QIcon::fromTheme(QStringLiteral("lectura-potenciales"), builtIn);
}

} // namespace

int main(int argc, char* argv[]) {
    PlatformLibrary::prepareProcess(argv);
    // Qt looks for its plug-ins (the window system's among them) along these as it starts: a
    // relative entry would load whatever the current folder holds under a plug-in's name.
    for (const char* plugins : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"})
        PlatformLibrary::keepOnlyFullFolders(plugins);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lectura-potenciales"));
    QApplication::setWindowIcon(windowIcon());
    installQtTranslations(app);

    MessageBoxPrompts prompts;
    // The board's library runs in the board host beside the program, never in this process.
    QString error;
    int exitStatus = 1;
    // A slow start is never a silent one: from a moment on, a small window says what the
    // program waits for.
    std::unique_ptr<QLabel> notice;
    const auto showNotice = [&notice](bool shown) {
        if (!shown) {
            notice.reset();
            return;
        }
        notice =
            std::make_unique<QLabel>(QStringLiteral("Esperando a la biblioteca del conversor…"));
        notice->setWindowTitle(QStringLiteral("Esperando al conversor"));
        notice->setMargin(12);
        notice->show();
    };
    const auto driver = DriverThroughHost::start(PlatformLibrary::programDir(), error, exitStatus,
                                                 DriverThroughHost::StartBoundMs, showNotice);
    if (!driver) {
        prompts.tell(nullptr, error, UserPrompts::Icon::Warning);
        return exitStatus;
    }

    AnalogIO analogIO(*driver);
    frmPpal window(*driver, analogIO, prompts);
    // A driver whose error handling cannot be set has reported why: itself, or through the
    // window where it hands its reports over.
    const bool loaded = window.Form_Load();
    driver->startUpDone();
    if (!loaded)
        return 1;
    window.show();
    return app.exec();
}

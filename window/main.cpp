// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/AnalogIO.h"
#include "board/LoadedDriver.h"
#include "board/PlatformLibrary.h"
#include "window/UserPrompts.h"
#include "window/frmPpal.h"

#include <QApplication>
#include <QIcon>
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
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lectura-potenciales"));
    QApplication::setWindowIcon(windowIcon());
    installQtTranslations(app);

    MessageBoxPrompts prompts;
    QString error;
    const auto driver = LoadedDriver::load(PlatformLibrary::programDir(), error);
    if (!driver) {
        prompts.tell(nullptr, error, UserPrompts::Icon::Warning);
        return 1;
    }

    AnalogIO analogIO(*driver);
    frmPpal window(*driver, analogIO, prompts);
    // A driver whose error handling cannot be set has reported why: itself, or through the
    // window where it hands its reports over.
    if (!window.Form_Load())
        return 1;
    window.show();
    return app.exec();
}

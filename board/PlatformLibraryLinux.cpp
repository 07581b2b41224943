#include "board/PlatformLibrary.h"

#include "board/LibrarySearch.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

namespace {

class LinuxLibrary final : public PlatformLibrary {
public:
    ~LinuxLibrary() override {
        if (library_.isLoaded())
            library_.unload();
    }

    EntryPoint symbol(const char* name) const override {
        return const_cast<QLibrary&>(library_).resolve(name);
    }

    QString path() const override { return QDir::toNativeSeparators(library_.fileName()); }

    QLibrary library_;
};

} // namespace

void PlatformLibrary::prepareProcess(char* argv[]) {
    (void)argv;
}

QString PlatformLibrary::fileName() {
    return QStringLiteral("libdqw32.so");
}

std::unique_ptr<PlatformLibrary> PlatformLibrary::open(const QString& programDir, QString& error) {
    auto opened = std::make_unique<LinuxLibrary>();
    QLibrary& library = opened->library_;
    const QString name = fileName();

    // The program's own copy, by its full path, and only from an absolute directory. A copy
    // there that cannot be loaded is an error of its own: taking another in its place would
    // hide a broken installation behind whatever else is found.
    const QString besideProgram = QDir(programDir).filePath(name);
    const QFileInfo besideInfo(besideProgram);
    if (QDir::isAbsolutePath(programDir) && (besideInfo.exists() || besideInfo.isSymLink())) {
        library.setFileName(besideProgram);
        if (!library.load()) {
            error = QStringLiteral("La biblioteca del conversor %1 no se pudo cargar: %2")
                        .arg(QDir::toNativeSeparators(besideProgram), library.errorString());
            return nullptr;
        }
        error.clear();
        return opened;
    }

    // Then the system's library path, searched here and loaded by full path, so that nothing
    // in the current directory is ever opened.
    const QStringList found = LibrarySearch::candidates(name);
    QStringList refusals;
    for (const QString& path : found) {
        library.setFileName(path);
        if (library.load()) {
            error.clear();
            return opened;
        }
        // As the dynamic loader does, a copy it cannot use (another architecture) gives way
        // to the next one.
        refusals << library.errorString();
    }
    if (!refusals.isEmpty()) {
        error = QStringLiteral("La biblioteca del conversor %1 no se pudo cargar: %2")
                    .arg(name, refusals.join(QStringLiteral("; ")));
        return nullptr;
    }
    const QString searched = QDir::isAbsolutePath(programDir)
                                 ? QStringLiteral("%1 ni en las rutas de bibliotecas del sistema")
                                       .arg(QDir::toNativeSeparators(programDir))
                                 : QStringLiteral("las rutas de bibliotecas del sistema");
    error =
        QStringLiteral("No se encontró la biblioteca del conversor %1 en %2.").arg(name, searched);
    return nullptr;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/PlatformLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <utility>

#include <windows.h>

namespace {

class WindowsLibrary final : public PlatformLibrary {
public:
    WindowsLibrary(HMODULE module, QString path) : module_(module), path_(std::move(path)) {}
    ~WindowsLibrary() override { FreeLibrary(module_); }
    WindowsLibrary(const WindowsLibrary&) = delete;
    WindowsLibrary& operator=(const WindowsLibrary&) = delete;

    EntryPoint symbol(const char* name) const override {
        // The entry points are exported under their plain names (no @n decoration).
        return reinterpret_cast<EntryPoint>(GetProcAddress(module_, name));
    }

    QString path() const override { return path_; }

private:
    HMODULE module_;
    QString path_;
};

// The library's file by its full path. Its own dependencies are looked for beside it and in
// the system folder only. No system error box: a failure is told in the program's own message.
HMODULE loadFile(const QString& nativePath, QString& reason) {
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE module =
        LoadLibraryExW(reinterpret_cast<const wchar_t*>(nativePath.utf16()), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    const DWORD code = GetLastError();
    SetThreadErrorMode(previousMode, nullptr);
    if (module == nullptr)
        reason = qt_error_string(int(code));
    return module;
}

// The system folder; for a 32-bit program on 64-bit Windows the system redirects it to the
// 32-bit one.
QString systemFolder() {
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? QString::fromWCharArray(buffer, int(length))
                                           : QString();
}

} // namespace

void PlatformLibrary::prepareProcess(char* argv[]) {
    (void)argv;
    // From here on, no library is ever looked for in the current folder or along PATH: only
    // beside the program and in the system folder. This covers the libraries Qt and the
    // driver load later, not only the driver itself.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

QString PlatformLibrary::fileName() {
    return QStringLiteral("dqw32.dll");
}

// Windows names its files in UTF-16, which a QString holds unchanged.
std::filesystem::path PlatformLibrary::programDir() {
    return QCoreApplication::applicationDirPath().toStdWString();
}

std::unique_ptr<PlatformLibrary> PlatformLibrary::open(const std::filesystem::path& programDir,
                                                       QString& error) {
    return open(QString::fromStdWString(programDir.wstring()), error);
}

std::unique_ptr<PlatformLibrary> PlatformLibrary::open(const QString& programDir, QString& error) {
    const QString name = fileName();
    QStringList places;
    if (QDir::isAbsolutePath(programDir))
        places << programDir;
    const QString system = systemFolder();
    if (!system.isEmpty())
        places << system;

    // The first copy found is the one: a copy beside the program that cannot be loaded is an
    // error of its own, not a reason to take the system's in its place.
    for (const QString& place : std::as_const(places)) {
        const QFileInfo file(QDir(place).filePath(name));
        if (!file.isFile())
            continue;
        const QString nativePath = QDir::toNativeSeparators(file.absoluteFilePath());
        QString reason;
        if (HMODULE module = loadFile(nativePath, reason)) {
            error.clear();
            return std::make_unique<WindowsLibrary>(module, nativePath);
        }
        error = QStringLiteral("La biblioteca del conversor %1 no se pudo cargar: %2")
                    .arg(nativePath, reason);
        return nullptr;
    }

    QStringList shown;
    for (const QString& place : std::as_const(places))
        shown << QDir::toNativeSeparators(place);
    error = QStringLiteral("No se encontró la biblioteca del conversor %1 en %2.")
                .arg(name, shown.join(QStringLiteral(" ni en ")));
    return nullptr;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/PlatformLibrary.h"

#include "board/PeImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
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

    EntryPoint symbol(const char* name, int argumentBytes) const override {
        if (FARPROC plain = GetProcAddress(module_, name))
            return reinterpret_cast<EntryPoint>(plain);
        // A 32-bit DLL built without a .def keeps the __stdcall decoration: "_name@N" as
        // Microsoft's compiler exports it, "name@N" as MinGW's does without --kill-at. A 64-bit
        // DLL's names are never decorated.
        if (sizeof(void*) != 4)
            return nullptr;
        const QByteArray plain(name);
        const QByteArray suffix = '@' + QByteArray::number(argumentBytes);
        for (const QByteArray& decorated : {'_' + plain + suffix, plain + suffix})
            if (FARPROC found = GetProcAddress(module_, decorated.constData()))
                return reinterpret_cast<EntryPoint>(found);
        return nullptr;
    }

    QString path() const override { return path_; }

private:
    HMODULE module_;
    QString path_;
};

const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// The library's file by its full path. Its own dependencies are looked for beside it (wherever
// it was found), beside the program and in the system folder: never along PATH. No system
// error box: a failure is told in the program's own message.
HMODULE loadFile(const QString& nativePath, DWORD& code) {
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE module =
        LoadLibraryExW(wide(nativePath), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    code = GetLastError();
    SetThreadErrorMode(previousMode, nullptr);
    return module;
}

// The system folder as this program reads it: a 32-bit program on 64-bit Windows reads
// SysWOW64 (what it asks of System32 is redirected there); elsewhere System32. On 32-bit
// Windows there is no SysWOW64 and the first call fails.
QString systemFolder() {
    wchar_t buffer[MAX_PATH];
    UINT length = sizeof(void*) == 4 ? GetSystemWow64DirectoryW(buffer, MAX_PATH) : 0;
    if (length == 0 || length >= MAX_PATH)
        length = GetSystemDirectoryW(buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? QString::fromWCharArray(buffer, int(length))
                                           : QString();
}

QString bits(PeImage::Kind kind) {
    return kind == PeImage::Kind::Amd64 ? QStringLiteral("64") : QStringLiteral("32");
}

// A DLL built for another processor than this program is refused by the loader with a bare
// "not a valid application": say which it is and which one is needed.
QString architectureMismatch(const QString& nativePath) {
    constexpr PeImage::Kind own = sizeof(void*) == 8 ? PeImage::Kind::Amd64 : PeImage::Kind::I386;
    const PeImage image = readPeImage(nativePath.toStdWString());
    if (image.kind == own || image.kind == PeImage::Kind::NotPe)
        return QString();
    const QString needed =
        QStringLiteral("este programa necesita la de %1 bits. Ponga en su lugar el "
                       "dqw32.dll de %1 bits del controlador de la placa.")
            .arg(bits(own));
    if (image.kind == PeImage::Kind::Other)
        return QStringLiteral("La biblioteca del conversor %1 es para otro procesador (tipo de "
                              "máquina 0x%2); %3")
            .arg(nativePath, QString::number(image.machine, 16).rightJustified(4, u'0'), needed);
    return QStringLiteral("La biblioteca del conversor %1 es de %2 bits; %3")
        .arg(nativePath, bits(image.kind), needed);
}

// The DLLs a loaded image imports, by the names it gives them.
QStringList importedNames(HMODULE image) {
    // A module loaded as an image resource is flagged in its handle's low bits.
    const auto* base =
        reinterpret_cast<const unsigned char*>(reinterpret_cast<ULONG_PTR>(image) & ~ULONG_PTR(3));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const DWORD size = nt->OptionalHeader.SizeOfImage;
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    QStringList names;
    if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT ||
        directory.VirtualAddress == 0)
        return names;
    for (DWORD at = directory.VirtualAddress; at + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= size;
         at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + at);
        if (entry->Name == 0 || entry->Name >= size)
            break;
        const char* name = reinterpret_cast<const char*>(base + entry->Name);
        names << QString::fromLatin1(name, int(qstrnlen(name, size - entry->Name)));
    }
    return names;
}

// The DLLs that `nativePath` needs, directly or through a DLL beside it, that are neither
// loaded nor in a folder the loader searches for it: beside it, beside the program, the system
// folder. What the loader's "module not found" leaves unnamed.
void collectMissing(const QString& nativePath, QStringList& missing, QSet<QString>& seen) {
    HMODULE image = LoadLibraryExW(wide(nativePath), nullptr,
                                   LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    if (image == nullptr)
        return;
    const QStringList names = importedNames(image);
    FreeLibrary(image);
    const QDir besideIt = QFileInfo(nativePath).absoluteDir();
    const QStringList searched = {QCoreApplication::applicationDirPath(), systemFolder()};
    for (const QString& name : names) {
        if (seen.contains(name.toLower()))
            continue;
        seen.insert(name.toLower());
        // The system's own sets of functions are no files of their own.
        if (name.startsWith(QLatin1String("api-ms-"), Qt::CaseInsensitive) ||
            name.startsWith(QLatin1String("ext-ms-"), Qt::CaseInsensitive) ||
            GetModuleHandleW(wide(name)) != nullptr)
            continue;
        if (QFileInfo(besideIt.filePath(name)).isFile()) {
            collectMissing(QDir::toNativeSeparators(besideIt.filePath(name)), missing, seen);
            continue;
        }
        bool found = false;
        for (const QString& folder : searched)
            found = found || (!folder.isEmpty() && QFileInfo(QDir(folder).filePath(name)).isFile());
        if (!found)
            missing << name;
    }
}

// Why the library could not be loaded, and what to do about it.
QString loadFailure(const QString& nativePath, DWORD code) {
    if (code == ERROR_MOD_NOT_FOUND) {
        QStringList missing;
        QSet<QString> seen;
        collectMissing(nativePath, missing, seen);
        const QString folder = QDir::toNativeSeparators(QFileInfo(nativePath).absolutePath());
        if (missing.size() == 1)
            return QStringLiteral("La biblioteca del conversor %1 necesita %2, que no se "
                                  "encontró. Copie %2 junto a dqw32.dll, en %3 (no se busca en "
                                  "las carpetas del PATH).")
                .arg(nativePath, missing.first(), folder);
        if (missing.size() > 1)
            return QStringLiteral("La biblioteca del conversor %1 necesita %2, que no se "
                                  "encontraron. Copie esos archivos junto a dqw32.dll, en %3 (no "
                                  "se busca en las carpetas del PATH).")
                .arg(nativePath, missing.join(QStringLiteral(", ")), folder);
    }
    return QStringLiteral("La biblioteca del conversor %1 no se pudo cargar: %2")
        .arg(nativePath, qt_error_string(int(code)));
}

// The installer and the uninstaller look for this mutex and refuse to go on while the program
// runs, whose files are in use. The system closes it when the process ends, however it ends.
void announceRunning() {
    CreateMutexW(nullptr, FALSE, L"LecturaDePotenciales-running");
}

} // namespace

void PlatformLibrary::prepareProcess(char* argv[]) {
    (void)argv;
    announceRunning();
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
        error = architectureMismatch(nativePath);
        if (!error.isEmpty())
            return nullptr;
        DWORD code = 0;
        if (HMODULE module = loadFile(nativePath, code)) {
            error.clear();
            return std::make_unique<WindowsLibrary>(module, nativePath);
        }
        error = loadFailure(nativePath, code);
        return nullptr;
    }

    QStringList shown;
    for (const QString& place : std::as_const(places))
        shown << QDir::toNativeSeparators(place);
    error = QStringLiteral("No se encontró la biblioteca del conversor %1 en %2. Copie el %1 del "
                           "controlador de la placa junto al programa.")
                .arg(name, shown.join(QStringLiteral(" ni en ")));
    return nullptr;
}

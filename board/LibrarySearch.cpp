/*
 * Lists the existing files that a library name could stand for, without loading any of them.
 * `candidates` asks LD_LIBRARY_PATH first, then the linker's cache, then the default directories,
 * and passes each path through one filter that drops missing files and repeats. The order of the
 * result is therefore the order of preference.
 */
#include "board/LibrarySearch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstring>

namespace LibrarySearch {

namespace {

// The linker's cache in glibc's current form: a 48-byte header ("glibc-ld.so.cache1.1", the
// entry count at 20, the string table's length at 24), then 24-byte entries whose name and
// path are offsets from the header's start, possibly after an entry table in the old form.
constexpr char CacheMagic[] = "glibc-ld.so.cache1.1";
constexpr qsizetype HeaderSize = 48;
constexpr qsizetype EntrySize = 24;

// Does no bounds check: the caller must ensure four bytes at `at`. The copy avoids an unaligned
// read.
uint32_t word(const QByteArray& bytes, qsizetype at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.constData() + at, sizeof value);
    return value;
}

// The NUL-ended string at `offset`, or an empty one when it runs off the data.
QByteArray stringAt(const QByteArray& data, uint32_t offset) {
    if (offset >= uint64_t(data.size()))
        return {};
    const qsizetype end = data.indexOf('\0', offset);
    return end < 0 ? QByteArray() : data.mid(offset, end - offset);
}

// Paths are compared as cleaned text and links are not resolved, so two links to one file both
// stay.
void addExisting(QStringList& found, const QString& path) {
    const QFileInfo file(path);
    if (!file.isFile())
        return;
    const QString clean = QDir::cleanPath(file.absoluteFilePath());
    if (!found.contains(clean))
        found << clean;
}

} // namespace

// Relative and empty entries are dropped: "/a:b;;/c" gives /a and /c.
QStringList absoluteEntries(const QByteArray& libraryPath) {
    QStringList entries;
    for (const QByteArray& part : libraryPath.split(':')) {
        for (const QByteArray& entry : part.split(';')) {
            if (entry.startsWith('/'))
                entries << QFile::decodeName(entry);
        }
    }
    return entries;
}

QStringList cacheEntries(const QByteArray& cache, const QString& fileName) {
    const qsizetype start = cache.indexOf(QByteArray(CacheMagic));
    if (start < 0 || cache.size() - start < HeaderSize)
        return {};
    // Cutting here makes offsets count from the header, even when an old-form table precedes it.
    const QByteArray data = cache.mid(start);
    const uint64_t count = word(data, 20);
    // Keeps every entry read below inside the data: 96 bytes hold (96 - 48) / 24 = 2 entries, so a
    // count of 3 rejects the whole cache.
    if (count > uint64_t(data.size() - HeaderSize) / EntrySize)
        return {};
    const QByteArray name = QFile::encodeName(fileName);
    QStringList paths;
    for (uint64_t i = 0; i < count; ++i) {
        const qsizetype entry = HeaderSize + qsizetype(i) * EntrySize;
        // A name may occur in several entries; each absolute path is kept, in cache order.
        if (stringAt(data, word(data, entry + 4)) != name)
            continue;
        const QByteArray path = stringAt(data, word(data, entry + 8));
        if (path.startsWith('/'))
            paths << QFile::decodeName(path);
    }
    return paths;
}

QStringList defaultDirectories() {
    QStringList dirs;
#ifdef LP_MULTIARCH
    // LP_MULTIARCH must expand to a quoted string, as it is joined to the literal before it.
    dirs << QStringLiteral("/lib/" LP_MULTIARCH) << QStringLiteral("/usr/lib/" LP_MULTIARCH);
#endif
    if constexpr (sizeof(void*) == 8)
        dirs << QStringLiteral("/lib64") << QStringLiteral("/usr/lib64");
    dirs << QStringLiteral("/lib") << QStringLiteral("/usr/lib");
    return dirs;
}

QStringList candidates(const QString& fileName) {
    QStringList found;
    for (const QString& dir : absoluteEntries(qgetenv("LD_LIBRARY_PATH")))
        addExisting(found, QDir(dir).filePath(fileName));
    QFile cache(QStringLiteral("/etc/ld.so.cache"));
    // A cache that cannot be opened is skipped, and the search goes on.
    if (cache.open(QIODevice::ReadOnly)) {
        for (const QString& path : cacheEntries(cache.readAll(), fileName))
            addExisting(found, path);
    }
    for (const QString& dir : defaultDirectories())
        addExisting(found, QDir(dir).filePath(fileName));
    return found;
}

} // namespace LibrarySearch

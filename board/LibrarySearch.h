#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Where the dynamic loader would find a library by its bare name, found here before anything
// is loaded, so that a file that must never be taken is never opened, let alone started. Only
// absolute directories are searched: an empty or relative entry of LD_LIBRARY_PATH, which the
// loader reads against the current directory, is skipped.
namespace LibrarySearch {

// Every existing file of that name, in the loader's order: the absolute entries of
// LD_LIBRARY_PATH, the linker's cache, the default directories. No path twice.
QStringList candidates(const QString& fileName);

// The absolute directories of a LD_LIBRARY_PATH value, in order (':' or ';' between them).
QStringList absoluteEntries(const QByteArray& libraryPath);

// The paths the linker's cache gives for a library name, in the cache's order; none when the
// cache is not in a form known here.
QStringList cacheEntries(const QByteArray& cache, const QString& fileName);

// The directories the loader searches after the cache.
QStringList defaultDirectories();

} // namespace LibrarySearch

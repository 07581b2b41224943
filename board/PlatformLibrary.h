// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <filesystem>
#include <memory>

// The driver library's file as this operating system finds and opens it: the one place that
// knows the platform's loader. LoadedDriver asks it for entry points by their plain names and
// the size of their arguments; how the platform may have decorated a name is known here only.
class PlatformLibrary {
public:
    using EntryPoint = void (*)();

    // Sets the process up for loading the library safely, before anything else runs (the
    // first call in main), and lets the Windows installer see that the program runs. It may
    // not return when the process must start afresh.
    static void prepareProcess(char* argv[]);

    // The platform's file name of the library: libdqw32.so or dqw32.dll.
    static QString fileName();

    // The program's own folder as the system names it. On Linux a name is bytes that need not
    // be UTF-8, and a QString would not give them back unchanged.
    static std::filesystem::path programDir();

    // Finds the library where this platform's program may take it from, and opens it. On
    // failure returns null and says in `error` why, in the window's words: the file not found
    // and the places searched, or the file that could not be opened and the loader's reason.
    static std::unique_ptr<PlatformLibrary> open(const std::filesystem::path& programDir,
                                                 QString& error);
    static std::unique_ptr<PlatformLibrary> open(const QString& programDir, QString& error);

    // Closes the library.
    virtual ~PlatformLibrary() = default;

    // An exported entry point, or null when the library has none of that name. `argumentBytes`
    // is what its arguments take on a 32-bit stack, which a 32-bit Windows DLL may carry in
    // the exported name.
    virtual EntryPoint symbol(const char* name, int argumentBytes) const = 0;

    // The file that was opened, as the user should see it.
    virtual QString path() const = 0;
};

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <filesystem>
#include <memory>
#include <string>

// The driver library's file as this operating system finds and opens it: the one place that
// knows the platform's loader. BoundEntryPoints asks it for entry points by their plain names
// and the size of their arguments; how the platform may have decorated a name is known here only.
// It needs no Qt, so that a process without Qt can load the library the same way: its names
// and messages are UTF-8 text, its folders the system's own paths.
class PlatformLibrary {
public:
    using EntryPoint = void (*)();

    // Sets the process up for loading the library safely, before anything else runs (the
    // first call in main), and lets the Windows installer see that the program runs. It may
    // not return when the process must start afresh.
    static void prepareProcess(char* argv[]);

    // Leaves in the environment variable `name`, a list of folders with the platform's
    // separator (':' on Linux, ';' on Windows) that something else reads later, only the
    // folders named in full: an empty or relative entry, or one that reaches the current
    // folder through /proc, would be read against whatever the current folder is then.
    static void keepOnlyFullFolders(const char* name);

    // The platform's file name of the library: libdqw32.so or dqw32.dll.
    static std::string fileName();

    // The program's own folder as the system names it. On Linux a name is bytes that need not
    // be UTF-8, and a text would not give them back unchanged.
    static std::filesystem::path programDir();

    // Finds the library where this platform's program may take it from, and opens it. On
    // failure returns null and says in `error` why, in the window's words: the file not found
    // and the places searched, or the file that could not be opened and the loader's reason.
    static std::unique_ptr<PlatformLibrary> open(const std::filesystem::path& programDir,
                                                 std::string& error);

    // Closes the library.
    virtual ~PlatformLibrary() = default;

    // An exported entry point, or null when the library has none of that name. `argumentBytes`
    // is what its arguments take on a 32-bit stack, which a 32-bit Windows DLL may carry in
    // the exported name.
    virtual EntryPoint symbol(const char* name, int argumentBytes) const = 0;

    // Whether an entry point lies in an executable mapping of a loaded library: one that names
    // the library's data would crash the program at its first call.
    virtual bool isCode(EntryPoint entry) const = 0;

    // The file that was opened, as the user should see it (UTF-8).
    virtual std::string path() const = 0;
};

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// Preloaded into load-probe: puts another file in the place of one the process opens, at the
// moment it opens it, to show that what is loaded is the file that was checked.
//
//     LP_SWAP_ON_OPEN=before|after:PATH:REPLACEMENT
//
// The first open() of PATH renames REPLACEMENT over it, just before the file is opened or just
// after.
#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using OpenFunction = int (*)(const char*, int, ...);

int swapping(const char* symbol, const char* path, int flags, mode_t mode) {
    static bool done = false;
    auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, symbol));
    const char* setting = std::getenv("LP_SWAP_ON_OPEN");
    if (done || setting == nullptr || path == nullptr)
        return real(path, flags, mode);
    const std::string value(setting);
    const size_t first = value.find(':');
    const size_t second = value.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return real(path, flags, mode);
    const std::string when = value.substr(0, first);
    const std::string target = value.substr(first + 1, second - first - 1);
    const std::string replacement = value.substr(second + 1);
    if (target != path)
        return real(path, flags, mode);
    done = true;
    if (when == "before")
        std::rename(replacement.c_str(), target.c_str());
    const int descriptor = real(path, flags, mode);
    if (when == "after")
        std::rename(replacement.c_str(), target.c_str());
    return descriptor;
}

mode_t modeOf(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return swapping("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return swapping("open64", path, flags, mode);
}

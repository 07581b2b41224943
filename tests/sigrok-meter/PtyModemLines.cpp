// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// Preloaded into a test process: answers the modem-line requests (TIOCMGET, TIOCMBIS, TIOCMBIC,
// TIOCMSET) on pseudo-terminal slaves, which Linux refuses with ENOTTY, so that libserialport
// opens an emulated meter's pty as it opens a serial port. Every other call goes through.
#include <sys/ioctl.h>

#include <cstdarg>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Linux's Unix98 pty slaves: majors 136 to 143.
bool IsPtySlave(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && major(info.st_rdev) >= 136 &&
           major(info.st_rdev) <= 143;
}

std::mutex linesMutex;

// The lines as last set, per descriptor: a pty has none to keep them.
std::map<int, int>& Lines() {
    static std::map<int, int> lines;
    return lines;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if ((request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC ||
         request == TIOCMSET) &&
        argument != nullptr && IsPtySlave(fd)) {
        auto* bits = static_cast<int*>(argument);
        const std::lock_guard lock(linesMutex);
        int& lines = Lines()[fd];
        switch (request) {
        case TIOCMGET:
            *bits = lines;
            break;
        case TIOCMBIS:
            lines |= *bits;
            break;
        case TIOCMBIC:
            lines &= ~*bits;
            break;
        default:
            lines = *bits;
            break;
        }
        return 0;
    }
    using Ioctl = int (*)(int, unsigned long, ...);
    static const auto next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return next(fd, request, argument);
}
}

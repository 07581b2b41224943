// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "SerialPort.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace dqsigrok {

namespace {

// Turns the path given for a serial port into a name listed under /sys/class/tty, and finds the
// descriptors this process holds on a character device. PortName tries the path itself, then its
// canonical form, then each hop of its chain of links. DescriptorsOn stands apart from that: it
// compares device numbers, so the name a port was opened by makes no difference.
constexpr int MostLinks = 40; // as the kernel follows at most, so that a loop ends

bool IsLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The target of the link `path`, joined to the link's directory when relative; empty when
// `path` is no link.
std::string LinkTarget(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return {};
    }
    // readlink writes no terminating zero, so the length it returned bounds the string.
    std::string next(target, static_cast<size_t>(length));
    if (next.front() != '/') {
        next = std::filesystem::path(path).parent_path().string() + "/" + next;
    }
    return next;
}

} // namespace

bool NamesSerialPort(const std::string& path) {
    constexpr std::string_view Dev = "/dev/";
    // A bare "/dev/" would leave an empty name, and the lookup below would then find the
    // /sys/class/tty directory itself.
    if (path.compare(0, Dev.size(), Dev) != 0 || path.size() == Dev.size()) {
        return false;
    }
    struct stat info {};
    const std::string entry = "/sys/class/tty/" + path.substr(Dev.size());
    return ::lstat(entry.c_str(), &info) == 0;
}

std::string PortName(const std::string& conn) {
    if (NamesSerialPort(conn) || !IsLink(conn)) {
        return conn;
    }
    std::error_code error;
    std::string device = std::filesystem::canonical(conn, error).string();
    if (!error && NamesSerialPort(device)) {
        return device;
    }
    std::string at = conn;
    for (int link = 0; link < MostLinks && IsLink(at); ++link) {
        at = LinkTarget(at);
        if (NamesSerialPort(at)) {
            return at;
        }
    }
    // libserialport refuses it then, in its own words, naming the device.
    return error ? conn : device;
}

std::set<int> DescriptorsOn(const std::string& path) {
    std::set<int> found;
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) {
        return found;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long fd = std::strtol(name.c_str(), &end, 10);
        struct stat open {};
        // Entries whose name is not wholly a number are skipped. The descriptor that reads this
        // directory is listed too, but it is no character device and so drops out.
        if (end != name.c_str() && *end == '\0' && ::fstat(static_cast<int>(fd), &open) == 0 &&
            S_ISCHR(open.st_mode) && open.st_rdev == device.st_rdev) {
            found.insert(static_cast<int>(fd));
        }
    }
    return found;
}

} // namespace dqsigrok

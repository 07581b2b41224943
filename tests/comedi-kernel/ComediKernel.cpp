// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// The kernel side of a Comedi device for a preloaded test process: see ComediKernel.h.
#include "ComediKernel.h"
#include "KernelBoards.h"

#include <sys/ioctl.h>

#include <comedi.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace comedikernel {

namespace {

// Plays a Comedi device inside a process by overriding libc's open, close, fstat, ioctl and fopen.
// Opening the modelled device file yields a real descriptor on /dev/null, with its state in a
// table under that number; ioctl and fstat on it are answered from the table, while calls on other
// descriptors go on to the next definition of the function. Environment variables choose the
// board, its readings and its faults. One mutex guards the device table and the table of subdevice
// locks, and the ioctl handlers run with it held. Closing a descriptor drops its state and its
// locks.
constexpr const char* DevicePrefix = "/dev/comedi";
// The final slash is part of the match, so only paths inside this directory are redirected by
// OpenStream.
constexpr const char* CalibrationPrefix = "/var/lib/comedi/calibrations/";
// The kernel's MAX_SAMPLES: the most samples one instruction carries.
constexpr unsigned MaxSamples = 256;

// Finds the definition that comes after this library in the lookup order. Calling open or close by
// name in here would land in the overrides below instead. Callers keep the result in a local
// static, so each symbol is looked up once per place of use.
template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char*, int, ...);
using CloseFunction = int (*)(int);
using FstatFunction = int (*)(int, struct stat*);
using Fstat64Function = int (*)(int, struct stat64*);
using IoctlFunction = int (*)(int, unsigned long, ...);
using FopenFunction = FILE* (*)(const char*, const char*);

// What the board holds between calls: one open device file.
struct OpenDevice {
    // Points at the board FindBoard returned; dropping the entry does not free it.
    const KernelBoard* board = nullptr;
    unsigned minor = 0;
    std::vector<lsampl_t> loopbacks; // analog output values read back, comedi_test only
    // The raw value that reads return. Without it they return half of the subdevice's maxData.
    std::optional<lsampl_t> reading;
    // The raw value of the first analog input sample taken before the input has settled. Without
    // it such a sample looks like any other.
    std::optional<lsampl_t> unsettled;
    // The errno with which analog input reads of at least one sample fail; zero lets them succeed.
    int readError = 0;
    // Empty when nothing is to be logged.
    std::string logPath;
    // The input multiplexer: the chanspec it was last switched to, and whether the input
    // has had the time to settle since.
    std::optional<unsigned> inputChanspec;
    // Set when a read changes the chanspec; cleared by a wait instruction or by the first sample
    // taken.
    bool settling = false;
    // The plugging of the board the file was opened on (COMEDI_KERNEL_PLUG), and what its first
    // instruction after an unplug fails with.
    std::string plugging;
    std::optional<int> unplugError;
    // Makes the unplug error a single event: once it is set, further requests fail with ENODEV
    // while the plugging differs.
    bool unplugErrorGiven = false;
};

// What another program does with the analog input subdevice (COMEDI_KERNEL_HELD).
enum class Hold { None, Busy, Starting, Locked };

// The subdevices locked through COMEDI_LOCK: the file holding each lock, by the board's
// plugging, minor and subdevice.
using LockKey = std::tuple<std::string, unsigned, unsigned>;

// Guards both tables and the contents of their entries. ioctl holds it for the whole request, so a
// close on another thread cannot remove the entry being used.
std::mutex devicesMutex;
// Built on first use, so a call intercepted before this library's own static objects are
// initialised still finds a working map.
std::map<int, OpenDevice>& Devices() {
    static std::map<int, OpenDevice> devices;
    return devices;
}
std::map<LockKey, int>& Locks() {
    static std::map<LockKey, int> locks;
    return locks;
}

// A variable set to an empty text counts as unset. The environment is read at each call, so
// settings looked up per request can change while a file is open.
const char* Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Accepts the prefix followed by decimal digits and nothing else: "/dev/comedi0" gives 0, while
// "/dev/comedi" and "/dev/comedi0_subd1" give nothing and so are left to libc.
std::optional<unsigned> MinorOf(const char* path) {
    if (path == nullptr || std::strncmp(path, DevicePrefix, std::strlen(DevicePrefix)) != 0) {
        return std::nullopt;
    }
    const char* digits = path + std::strlen(DevicePrefix);
    if (*digits == '\0') {
        return std::nullopt;
    }
    unsigned minor = 0;
    for (const char* c = digits; *c != '\0'; ++c) {
        // The bound is tested before the next digit is added, so the number cannot overflow: at
        // most 1000 is multiplied, which makes 10009 the largest minor accepted.
        if (*c < '0' || *c > '9' || minor > 1000) {
            return std::nullopt;
        }
        minor = minor * 10 + static_cast<unsigned>(*c - '0');
    }
    return minor;
}

// Takes a listed name or a positive number: "EBUSY" gives EBUSY and "5" gives 5. Any other text
// falls back to EIO, so the result is not zero, which readError uses for no error.
int ErrnoNamed(const char* text) {
    static const std::map<std::string, int> names{
        {"EACCES", EACCES}, {"EPERM", EPERM}, {"ENOENT", ENOENT}, {"ENODEV", ENODEV},
        {"EBUSY", EBUSY},   {"EIO", EIO},     {"EINVAL", EINVAL}, {"ETIMEDOUT", ETIMEDOUT}};
    if (const auto named = names.find(text); named != names.end()) {
        return named->second;
    }
    const int number = std::atoi(text);
    return number > 0 ? number : EIO;
}

std::optional<lsampl_t> RawNamed(const char* name) {
    const char* text = Variable(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    // Base 0 lets the text choose its notation: "0x800" is 2048 and "010" is 8. An unset variable
    // has returned nothing above, which keeps it apart from a raw value of 0.
    return static_cast<lsampl_t>(std::strtoul(text, nullptr, 0));
}

// The plugging the board is in now: nothing while it is unplugged, and always the same one
// when no plug file is named.
std::optional<std::string> Plugging() {
    const char* path = Variable(PlugVariable);
    if (path == nullptr) {
        return std::string();
    }
    static const auto realOpen = Next<OpenFunction>("open");
    static const auto realClose = Next<CloseFunction>("close");
    // Goes straight to the next open, past the override in this library.
    const int fd = realOpen(path, O_RDONLY | O_CLOEXEC);
    // A plug file that cannot be opened stands for an unplugged board.
    if (fd < 0) {
        return std::nullopt;
    }
    std::string contents;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        contents.append(buffer, static_cast<std::size_t>(got));
    }
    realClose(fd);
    // The text itself is the identity of the plugging: writing other text to the file stands for
    // the board being plugged in anew, and files opened under the old text no longer belong to it.
    return contents;
}

Hold HeldByAnother() {
    const char* held = Variable(HeldVariable);
    if (held == nullptr) {
        return Hold::None;
    }
    if (std::strcmp(held, "busy") == 0) {
        return Hold::Busy;
    }
    if (std::strcmp(held, "starting") == 0) {
        return Hold::Starting;
    }
    // An unknown word counts as not held.
    return std::strcmp(held, "locked") == 0 ? Hold::Locked : Hold::None;
}

// The subdevice another program holds: the first analog input.
bool IsHeldSubdevice(const KernelBoard& board, unsigned subdevice) {
    for (unsigned i = 0; i < board.subdevices.size(); ++i) {
        if (board.subdevices[i].type == COMEDI_SUBD_AI) {
            // The search ends at the first analog input, so a second one on the same board is not
            // held.
            return i == subdevice;
        }
    }
    return false;
}

// Opens, appends and closes for each line, so a reader finds every line as soon as it is written.
// A log that cannot be opened is skipped without failing the instruction.
void Log(const OpenDevice& device, const std::string& line) {
    if (device.logPath.empty()) {
        return;
    }
    static const auto realOpen = Next<OpenFunction>("open");
    static const auto realClose = Next<CloseFunction>("close");
    const int fd =
        realOpen(device.logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    // The line and its newline go out in a single write, so that lines appended by several
    // processes are not split between the two.
    const std::string text = line + '\n';
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    realClose(fd);
}

// The fd of a new open of the modelled device, or -1 with errno set; nothing when the path
// is no Comedi device file and libc should have it.
std::optional<int> OpenDeviceFile(const char* path, int flags) {
    const auto minor = MinorOf(path);
    if (!minor) {
        return std::nullopt;
    }
    const char* boardName = Variable(BoardVariable);
    const char* minorText = Variable(MinorVariable);
    // Without the variable the board sits at minor 0.
    const unsigned boardMinor =
        minorText != nullptr ? static_cast<unsigned>(std::atoi(minorText)) : 0U;
    const KernelBoard* board = boardName != nullptr ? FindBoard(boardName) : nullptr;
    if (board == nullptr || *minor != boardMinor) {
        // A legacy minor waits for comedi_config: its device file is there, with no board.
        const char* legacyText = Variable(LegacyMinorsVariable);
        const unsigned legacyMinors =
            legacyText != nullptr ? static_cast<unsigned>(std::atoi(legacyText)) : 0U;
        // With four legacy minors and the board at 0, opening minor 2 fails with ENODEV and minor
        // 7 with ENOENT. The same rule covers every minor when no board is found.
        errno = *minor < legacyMinors ? ENODEV : ENOENT;
        return -1;
    }
    // Unplugged: the kernel has freed the minor, and its device file went with it.
    const auto plugging = Plugging();
    if (!plugging) {
        errno = ENOENT;
        return -1;
    }
    // The forced error comes after the checks for the board and its plugging, so a missing or
    // unplugged board keeps its own errno.
    if (const char* error = Variable(OpenErrorVariable)) {
        errno = ErrnoNamed(error);
        return -1;
    }
    static const auto realOpen = Next<OpenFunction>("open");
    // Opening /dev/null reserves a genuine descriptor number, which no other open in the process
    // can be given meanwhile. Of the caller's flags only O_CLOEXEC is carried over.
    const int fd = realOpen("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0) {
        return fd;
    }
    OpenDevice device;
    device.board = board;
    device.minor = *minor;
    device.reading = RawNamed(ReadingVariable);
    device.unsettled = RawNamed(UnsettledVariable);
    // Remembered so that Control can tell, at each request, whether the board is still in the
    // plugging under which it was opened.
    device.plugging = *plugging;
    if (const char* error = Variable(UnplugErrorVariable)) {
        device.unplugError = ErrnoNamed(error);
    }
    if (const char* error = Variable(ReadErrorVariable)) {
        device.readError = ErrnoNamed(error);
    }
    if (const char* log = Variable(LogVariable)) {
        device.logPath = log;
    }
    for (const auto& subdevice : board->subdevices) {
        if (subdevice.type == COMEDI_SUBD_AO && device.loopbacks.empty()) {
            // One value per channel of the first analog output, starting at the fixed reading or
            // else at half scale: a maxData of 4095 gives 2047.
            device.loopbacks.assign(subdevice.channels,
                                    device.reading.value_or(subdevice.maxData / 2));
        }
    }
    const std::lock_guard lock(devicesMutex);
    // Assignment replaces whatever the table might still hold under this number, so a new open
    // starts with fresh state.
    Devices()[fd] = std::move(device);
    return fd;
}

int Fail(int error) {
    errno = error;
    return -1;
}

// As the kernel's do_subdinfo_ioctl: the subdevice in bits 24..27, the table's length below.
unsigned RangeType(const OpenDevice& device, unsigned subdevice) {
    const auto& s = device.board->subdevices[subdevice];
    // Subdevice 2 with four ranges gives 0x02000004. RangeInfo takes the same number apart again,
    // so the two must agree on the layout.
    return (subdevice << 24) | static_cast<unsigned>(s.ranges.size());
}

int DeviceInfo(const OpenDevice& device, comedi_devinfo& info) {
    std::memset(&info, 0, sizeof info);
    // 0.7.76: new enough that comedilib reads the command flag and uses COMEDI_INSN.
    info.version_code = (0 << 16) | (7 << 8) | 76;
    info.n_subdevs = static_cast<unsigned>(device.board->subdevices.size());
    // At most COMEDI_NAMELEN - 1 bytes are copied into the zeroed structure, so a longer name is
    // cut and still ends in a nul.
    std::strncpy(info.driver_name, device.board->driverName.c_str(), COMEDI_NAMELEN - 1);
    std::strncpy(info.board_name, device.board->boardName.c_str(), COMEDI_NAMELEN - 1);
    // -1 stays when no subdevice takes commands in that direction; otherwise the loop below stores
    // the first one that does.
    info.read_subdevice = -1;
    info.write_subdevice = -1;
    for (unsigned i = 0; i < info.n_subdevs; ++i) {
        const auto& s = device.board->subdevices[i];
        if (info.read_subdevice < 0 && (s.flags & SDF_CMD_READ) != 0) {
            info.read_subdevice = static_cast<int>(i);
        }
        if (info.write_subdevice < 0 && (s.flags & SDF_CMD_WRITE) != 0) {
            info.write_subdevice = static_cast<int>(i);
        }
    }
    return 0;
}

// Fills one entry per subdevice of the board. No length is passed, so the caller's array must have
// room for the n_subdevs that DeviceInfo reports.
int SubdeviceInfo(int fd, const OpenDevice& device, comedi_subdinfo* info) {
    const auto& subdevices = device.board->subdevices;
    const Hold held = HeldByAnother();
    for (unsigned i = 0; i < subdevices.size(); ++i) {
        const auto& s = subdevices[i];
        comedi_subdinfo& out = info[i];
        std::memset(&out, 0, sizeof out);
        out.type = s.type;
        // An unused subdevice tells only its type; its other fields stay zero.
        if (s.type == COMEDI_SUBD_UNUSED) {
            continue;
        }
        out.n_chan = s.channels;
        out.subd_flags = s.flags;
        // As the kernel's do_subdinfo_ioctl tells who has the subdevice.
        const bool heldHere = IsHeldSubdevice(*device.board, i);
        if (heldHere && held == Hold::Busy) {
            out.subd_flags |= SDF_BUSY;
        }
        if (heldHere && held == Hold::Locked) {
            out.subd_flags |= SDF_LOCKED;
        }
        // The key holds the plugging the file was opened under, so a lock from an earlier plugging
        // does not show on a board plugged in again. Only the descriptor that took the lock is
        // told that it owns it.
        if (const auto lock = Locks().find({device.plugging, device.minor, i});
            lock != Locks().end()) {
            out.subd_flags |= SDF_LOCKED;
            if (lock->second == fd) {
                out.subd_flags |= SDF_LOCK_OWNER;
            }
        }
        out.len_chanlist = s.channels;
        out.maxdata = s.maxData;
        out.range_type = RangeType(device, i);
        // Matches Instruction, which accepts INSN_BITS on digital I/O subdevices alone.
        out.insn_bits_support = s.type == COMEDI_SUBD_DIO ? COMEDI_SUPPORTED : COMEDI_UNSUPPORTED;
    }
    return 0;
}

int ChannelInfo(const OpenDevice& device, comedi_chaninfo& info) {
    if (info.subdev >= device.board->subdevices.size()) {
        return Fail(EINVAL);
    }
    // Every modelled subdevice has one maxdata and one range table for all its channels, and
    // the kernel has no per-channel flags to give.
    if (info.maxdata_list != nullptr || info.rangelist != nullptr || info.flaglist != nullptr) {
        return Fail(EINVAL);
    }
    return 0;
}

int RangeInfo(const OpenDevice& device, comedi_rangeinfo& info) {
    // The reverse of RangeType: 0x02000004 gives subdevice 2, and its low part must then be the
    // table's length.
    const unsigned subdevice = (info.range_type >> 24) & 0xf;
    if (subdevice >= device.board->subdevices.size()) {
        return Fail(EINVAL);
    }
    const auto& ranges = device.board->subdevices[subdevice].ranges;
    // The caller sizes its buffer by the length it passes in, so any other length is refused
    // before a range is written.
    if (RANGE_LENGTH(info.range_type) != ranges.size()) {
        return Fail(EINVAL);
    }
    auto* out = static_cast<comedi_krange*>(info.range_ptr);
    for (const auto& range : ranges) {
        *out++ = {range.min, range.max, range.flags};
    }
    return 0;
}

// One instruction, as the kernel's parse_insn: the number of samples done, or -1 and errno.
int Instruction(int fd, OpenDevice& device, comedi_insn& insn) {
    // The time and wait instructions are handled before the subdevice is looked at, so whatever
    // subdev they carry does not matter.
    if (insn.insn == INSN_GTOD) {
        if (insn.n != 2) {
            return Fail(EINVAL);
        }
        timeval now{};
        gettimeofday(&now, nullptr);
        insn.data[0] = static_cast<lsampl_t>(now.tv_sec);
        insn.data[1] = static_cast<lsampl_t>(now.tv_usec);
        return 2;
    }
    if (insn.insn == INSN_WAIT) {
        // The kernel busy-waits, so it takes no wait of 100 microseconds or more.
        if (insn.n != 1 || insn.data[0] >= 100000) {
            return Fail(EINVAL);
        }
        Log(device, "wait " + std::to_string(insn.data[0]));
        // Nothing sleeps here. A wait of any accepted length, even 0, is logged and counts as time
        // enough for the input to settle.
        device.settling = false;
        return 1;
    }
    const auto& subdevices = device.board->subdevices;
    if (insn.subdev >= subdevices.size()) {
        return Fail(EINVAL);
    }
    if (subdevices[insn.subdev].type == COMEDI_SUBD_UNUSED) {
        return Fail(EIO);
    }
    const auto& s = subdevices[insn.subdev];
    // In the kernel's order: locked by another file, a bad chanspec, then busy.
    const Hold held = IsHeldSubdevice(*device.board, insn.subdev) ? HeldByAnother() : Hold::None;
    // The file that owns the lock passes. A hold by another program is refused even though it has
    // no entry in the table.
    if (const auto lock = Locks().find({device.plugging, device.minor, insn.subdev});
        held == Hold::Locked || (lock != Locks().end() && lock->second != fd)) {
        return Fail(EACCES);
    }
    const unsigned channel = CR_CHAN(insn.chanspec);
    const unsigned range = CR_RANGE(insn.chanspec);
    const unsigned aref = CR_AREF(insn.chanspec);
    if (channel >= s.channels || range >= s.ranges.size()) {
        return Fail(EINVAL);
    }
    if (held == Hold::Busy || held == Hold::Starting) {
        return Fail(EBUSY);
    }
    // The fields are subdevice, channel, range and reference: a read of one sample from channel 3
    // of subdevice 0 with range 1 and reference 0 is logged as "read 0 3 1 0 1".
    const std::string where = std::to_string(insn.subdev) + ' ' + std::to_string(channel) + ' ' +
                              std::to_string(range) + ' ' + std::to_string(aref);
    switch (insn.insn) {
    case INSN_READ: {
        Log(device, "read " + where + ' ' + std::to_string(insn.n));
        if (s.type == COMEDI_SUBD_AI) {
            // The whole chanspec is compared, so a new range or reference unsettles the input as
            // much as a new channel does. An empty optional differs from any value, so the first
            // read counts as a switch too.
            if (device.inputChanspec != insn.chanspec) {
                device.inputChanspec = insn.chanspec;
                device.settling = true;
            }
            // A read of zero samples switches the multiplexer without failing and without ending
            // the settling. Followed by a wait, it lets the next read return a settled value.
            if (insn.n > 0 && device.readError != 0) {
                return Fail(device.readError);
            }
        }
        for (unsigned i = 0; i < insn.n; ++i) {
            // Later choices override earlier ones: the fixed reading or half scale, then the
            // looped back output, then the unsettled value.
            lsampl_t value = device.reading.value_or(s.maxData / 2);
            if (device.board->inputIsOutputLoopback && channel < device.loopbacks.size()) {
                value = device.loopbacks[channel];
            }
            if (s.type == COMEDI_SUBD_AI && device.settling && device.unsettled) {
                value = *device.unsettled;
            }
            if (s.type == COMEDI_SUBD_AI) {
                // Only the first sample is unsettled: a read of three after a switch gives the
                // unsettled value once and the normal value twice.
                device.settling = false;
            }
            // Keeps the low bits when maxData is all ones: with 4095, a configured reading of 5000
            // comes back as 904.
            insn.data[i] = value & s.maxData;
        }
        return static_cast<int>(insn.n);
    }
    case INSN_WRITE:
        if ((s.flags & SDF_WRITABLE) == 0) {
            return Fail(EINVAL);
        }
        for (unsigned i = 0; i < insn.n; ++i) {
            // Each sample is checked just before it is written, so those ahead of a bad one have
            // already taken effect: with a maxData of 4095, {10, 5000} stores and logs 10 and then
            // fails.
            if (insn.data[i] > s.maxData) {
                return Fail(EINVAL);
            }
            Log(device, "write " + where + ' ' + std::to_string(insn.data[i]));
            if (s.type == COMEDI_SUBD_AO && channel < device.loopbacks.size()) {
                device.loopbacks[channel] = insn.data[i];
            }
        }
        return static_cast<int>(insn.n);
    case INSN_BITS:
        if (s.type != COMEDI_SUBD_DIO || insn.n != 2) {
            return Fail(EINVAL);
        }
        // All digital lines read as low.
        insn.data[1] = 0;
        return 2;
    default:
        return Fail(EINVAL);
    }
}

// COMEDI_LOCK and COMEDI_UNLOCK, as the kernel's do_lock_ioctl and do_unlock_ioctl.
int Lock(int fd, const OpenDevice& device, uint32_t request, uintptr_t subdevice) {
    if (subdevice >= device.board->subdevices.size()) {
        return Fail(EINVAL);
    }
    const auto index = static_cast<unsigned>(subdevice);
    const Hold held = IsHeldSubdevice(*device.board, index) ? HeldByAnother() : Hold::None;
    const LockKey key{device.plugging, device.minor, index};
    const auto lock = Locks().find(key);
    if (request == static_cast<uint32_t>(COMEDI_LOCK)) {
        // The owner asking for the same lock again gets EBUSY as well: locks do not nest.
        if (held != Hold::None || lock != Locks().end()) {
            return Fail(EBUSY);
        }
        Locks()[key] = fd;
        return 0;
    }
    if (held == Hold::Busy || held == Hold::Starting) {
        return Fail(EBUSY);
    }
    if (held == Hold::Locked || (lock != Locks().end() && lock->second != fd)) {
        return Fail(EACCES);
    }
    // Unlocking a subdevice that nobody has locked succeeds and changes nothing.
    if (lock != Locks().end()) {
        Locks().erase(lock);
    }
    return 0;
}

// Answers one request on a modelled file, with devicesMutex held by the caller. The order matters:
// the unplug check comes before everything else, and the lock requests come before the argument is
// treated as a pointer.
int Control(int fd, OpenDevice& device, uint32_t request, void* argument) {
    // A board unplugged since the file was opened is detached from it for good; with an
    // unplug error, once the instruction the unplug cut off has failed with it.
    if (const auto plugging = Plugging(); !plugging || *plugging != device.plugging) {
        const bool instruction = request == static_cast<uint32_t>(COMEDI_INSN) ||
                                 request == static_cast<uint32_t>(COMEDI_INSNLIST);
        if (!device.unplugError || device.unplugErrorGiven) {
            return Fail(ENODEV);
        }
        // With an unplug error of EIO, the first instruction or list after the unplug fails with
        // EIO and what follows with ENODEV. Other requests made before that instruction are still
        // answered.
        if (instruction) {
            device.unplugErrorGiven = true;
            return Fail(*device.unplugError);
        }
    }
    // The subdevice is the argument itself.
    if (request == static_cast<uint32_t>(COMEDI_LOCK) ||
        request == static_cast<uint32_t>(COMEDI_UNLOCK)) {
        return Lock(fd, device, request, reinterpret_cast<uintptr_t>(argument));
    }
    // Tested only after the lock requests, because locking subdevice 0 passes a null argument.
    if (argument == nullptr) {
        return Fail(EFAULT);
    }
    switch (request) {
    case static_cast<uint32_t>(COMEDI_DEVINFO):
        return DeviceInfo(device, *static_cast<comedi_devinfo*>(argument));
    case static_cast<uint32_t>(COMEDI_SUBDINFO):
        return SubdeviceInfo(fd, device, static_cast<comedi_subdinfo*>(argument));
    case static_cast<uint32_t>(COMEDI_CHANINFO):
        return ChannelInfo(device, *static_cast<comedi_chaninfo*>(argument));
    case static_cast<uint32_t>(COMEDI_RANGEINFO):
        return RangeInfo(device, *static_cast<comedi_rangeinfo*>(argument));
    case static_cast<uint32_t>(COMEDI_INSN): {
        // The kernel carries out at most MaxSamples samples of one instruction, and says n.
        comedi_insn insn = *static_cast<comedi_insn*>(argument);
        // The cut is made on a copy, so the caller's n stays as it was, while the data pointer
        // still leads to the caller's samples. An n of 1000 carries out 256 and returns 256.
        insn.n = std::min(insn.n, MaxSamples);
        const int done = Instruction(fd, device, insn);
        return done < 0 ? done : static_cast<int>(insn.n);
    }
    case static_cast<uint32_t>(COMEDI_INSNLIST): {
        auto& list = *static_cast<comedi_insnlist*>(argument);
        for (unsigned i = 0; i < list.n_insns; ++i) {
            // In a list, a longer instruction is refused instead.
            if (list.insns[i].n > MaxSamples) {
                return Fail(EINVAL);
            }
            // The list runs in order and stops at the first failure with that instruction's errno;
            // the effects of the earlier ones remain.
            if (Instruction(fd, device, list.insns[i]) < 0) {
                return -1;
            }
        }
        return static_cast<int>(list.n_insns);
    }
    default:
        // Requests without a case above are refused as unknown to the device.
        return Fail(ENOTTY);
    }
}

// Shared by open and open64; the name decides only which libc function receives a path that is not
// a Comedi device file.
int OpenAny(const char* name, const char* path, int flags, va_list arguments) {
    mode_t mode = 0;
    // The caller passes a mode only with these flags, and reading an argument that was not passed
    // is undefined. O_TMPFILE shares bits with O_DIRECTORY, so all of its bits are compared.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        mode = static_cast<mode_t>(va_arg(arguments, int));
    }
    if (const auto fd = OpenDeviceFile(path, flags)) {
        return *fd;
    }
    static const auto realOpen = Next<OpenFunction>("open");
    static const auto realOpen64 = Next<OpenFunction>("open64");
    return (std::strcmp(name, "open") == 0 ? realOpen : realOpen64)(path, flags, mode);
}

// Returns 0 when the descriptor is a modelled device and 1 when libc should answer. The template
// serves both stat structures.
template <typename Stat> int StatDevice(int fd, Stat* buffer) {
    const std::lock_guard lock(devicesMutex);
    const auto found = Devices().find(fd);
    if (found == Devices().end()) {
        return 1;
    }
    std::memset(buffer, 0, sizeof *buffer);
    // The descriptor is really /dev/null, so the type and device number are made up here to show a
    // character device with Comedi's major and the board's minor.
    buffer->st_mode = S_IFCHR | 0660;
    buffer->st_rdev = makedev(ComediMajor, found->second.minor);
    buffer->st_nlink = 1;
    return 0;
}

} // namespace

} // namespace comedikernel

using namespace comedikernel;

extern "C" {

// Default visibility exports the function, so that the dynamic linker can bind the program's calls
// to it ahead of libc's.
__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = OpenAny("open", path, flags, arguments);
    va_end(arguments);
    return fd;
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = OpenAny("open64", path, flags, arguments);
    va_end(arguments);
    return fd;
}

__attribute__((visibility("default"))) int close(int fd) {
    {
        const std::lock_guard lock(devicesMutex);
        // Closing a file releases the locks it holds, as comedi_close does in the kernel.
        if (Devices().erase(fd) != 0) {
            std::erase_if(Locks(), [fd](const auto& lock) { return lock.second == fd; });
        }
    }
    // The entry goes before the descriptor is really closed. In the other order, another thread's
    // open could be given the same number in between and lose its new entry here.
    static const auto realClose = Next<CloseFunction>("close");
    return realClose(fd);
}

__attribute__((visibility("default"))) int fstat(int fd, struct stat* buffer) {
    if (StatDevice(fd, buffer) == 0) {
        return 0;
    }
    static const auto realFstat = Next<FstatFunction>("fstat");
    return realFstat(fd, buffer);
}

__attribute__((visibility("default"))) int fstat64(int fd, struct stat64* buffer) {
    if (StatDevice(fd, buffer) == 0) {
        return 0;
    }
    static const auto realFstat64 = Next<Fstat64Function>("fstat64");
    return realFstat64(fd, buffer);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    // Read as a pointer whatever the request, and passed on unchanged, so integer arguments travel
    // in it too.
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    {
        const std::lock_guard lock(devicesMutex);
        const auto found = Devices().find(fd);
        if (found != Devices().end()) {
            // comedilib hands the request over as an int: only its 32 bits are the request.
            return Control(fd, found->second, static_cast<uint32_t>(request), argument);
        }
    }
    // Reached with the mutex released, so an ioctl that blocks on some other file does not hold up
    // the modelled devices.
    static const auto realIoctl = Next<IoctlFunction>("ioctl");
    return realIoctl(fd, request, argument);
}

namespace {

FILE* OpenStream(const char* name, const char* path, const char* mode) {
    static const auto realFopen = Next<FopenFunction>("fopen");
    static const auto realFopen64 = Next<FopenFunction>("fopen64");
    const auto next = std::strcmp(name, "fopen") == 0 ? realFopen : realFopen64;
    const char* directory = Variable(CalibrationsVariable);
    const std::size_t prefix = std::strlen(CalibrationPrefix);
    if (directory != nullptr && path != nullptr &&
        std::strncmp(path, CalibrationPrefix, prefix) == 0) {
        // With the variable set to "/tmp/cal", the file "x" in the calibration directory is opened
        // as "/tmp/cal/x". Without the variable, or for other paths, the path goes through
        // unchanged.
        const std::string moved = std::string(directory) + '/' + (path + prefix);
        return next(moved.c_str(), mode);
    }
    return next(path, mode);
}

} // namespace

// Both stream functions are overridden because a program may be bound to either, depending on its
// large file settings.
__attribute__((visibility("default"))) FILE* fopen(const char* path, const char* mode) {
    return OpenStream("fopen", path, mode);
}

__attribute__((visibility("default"))) FILE* fopen64(const char* path, const char* mode) {
    return OpenStream("fopen64", path, mode);
}
}

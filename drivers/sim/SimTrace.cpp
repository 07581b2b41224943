// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "SimTrace.h"

#include <charconv>
#include <chrono>
#include <type_traits>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
// Not inherited by a child process; bytes written as they are.
constexpr int privateFile = O_NOINHERIT | O_BINARY;
#else
#include <unistd.h>
// The descriptor closes when a child process runs another program, so the child does not hold the
// trace open.
constexpr int privateFile = O_CLOEXEC;
#endif

namespace dqsim {

namespace {

// 32 bytes are enough: the longest int32_t takes 11 characters, and a nine-digit float with sign
// and exponent about 15.
void append(std::string& line, const TraceValue& value) {
    char buffer[32];
    const auto [end, ec] = std::visit(
        [&](auto v) {
            // Nine significant digits tell any two different floats apart: 0.1f is written as
            // 0.100000001.
            if constexpr (std::is_same_v<decltype(v), float>)
                return std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general,
                                     9);
            else
                return std::to_chars(buffer, buffer + sizeof buffer, v);
        },
        value);
    line.append(buffer, ec == std::errc{} ? end : buffer);
}

} // namespace

SimTrace::SimTrace(const std::string& path, std::ostream& diag) {
    if (path.empty())
        return;
    // An existing file is kept and added to; the mode matters just when the file is created.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | privateFile, 0644);
    if (fd_ < 0)
        diag << "dqw32: DQSIM_TRACE: cannot open \"" + path + "\", not tracing\n";
}

SimTrace::~SimTrace() {
    if (fd_ >= 0)
        ::close(fd_);
}

void SimTrace::write(int64_t timeNs, std::string_view entry, const std::vector<TraceValue>& args,
                     int32_t status) const {
    if (fd_ < 0)
        return;
    // One write() of the whole line: with O_APPEND it lands in one piece at the end.
    const std::string line = formatLine(timeNs, entry, args, status);
    // The result is dropped on purpose: a failed write loses trace text but must not change the
    // outcome of the traced call.
    [[maybe_unused]] const auto written = ::write(fd_, line.data(), line.size());
}

std::string SimTrace::formatLine(int64_t timeNs, std::string_view entry,
                                 const std::vector<TraceValue>& args, int32_t status) {
    std::string line = std::to_string(timeNs);
    line += '\t';
    line += entry;
    for (const TraceValue& arg : args) {
        line += '\t';
        append(line, arg);
    }
    line += '\t';
    append(line, status);
    line += '\n';
    return line;
}

int64_t SimTrace::now() {
    // A steady clock has no fixed link to the calendar, so these times are good for order and
    // intervals.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace dqsim

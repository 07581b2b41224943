// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dqsim {

// One argument of a traced call: the driver's integers and single floats.
using TraceValue = std::variant<int32_t, float>;

// The DQSIM_TRACE file: one tab-separated line per call, appended and flushed at once, so a
// reader sees every call even if the program dies right after it.
class SimTrace {
public:
    // An empty path traces nothing; a file that cannot be opened is said once on `diag`.
    SimTrace(const std::string& path, std::ostream& diag);
    ~SimTrace();
    SimTrace(const SimTrace&) = delete;
    SimTrace& operator=(const SimTrace&) = delete;

    bool active() const { return fd_ >= 0; }
    void write(int64_t timeNs, std::string_view entry, const std::vector<TraceValue>& args,
               int32_t status) const;

    // "time<TAB>entry<TAB>arg...<TAB>status\n": integers in decimal, floats with nine
    // significant digits (as %.9g would), always with a full stop.
    static std::string formatLine(int64_t timeNs, std::string_view entry,
                                  const std::vector<TraceValue>& args, int32_t status);
    // A monotonic clock in nanoseconds: CLOCK_MONOTONIC on Linux.
    static int64_t now();

private:
    int fd_ = -1;
};

} // namespace dqsim

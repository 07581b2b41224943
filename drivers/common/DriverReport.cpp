// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "DriverReport.h"

#include <algorithm>

namespace dqreport {

std::string describe(const char* entry, int32_t status, const std::string& what) {
    return std::string("dqw32: ") + entry + ": error " + std::to_string(status) + ": " + what;
}

// Keeps a reference, so the stream must outlive the reporter.
Reporter::Reporter(std::ostream& diag) : diag_(diag) {}

void Reporter::setHandler(DqReportHandler handler, void* context) {
    handler_ = handler;
    context_ = context;
}

void Reporter::setReporting(int32_t reporting) {
    const bool resumes = reporting_ == 0 && reporting != 0;
    reporting_ = reporting;
    if (resumes) {
        std::vector<HeldBack> held;
        // Emptying the list before telling means a handler that calls back into the reporter
        // cannot alter the vector being walked.
        held.swap(heldBack_);
        for (const auto& fault : held) {
            tell(fault.line);
        }
    }
}

void Reporter::refusal(const std::string& line) {
    if (reporting()) {
        tell(line);
    }
}

int32_t Reporter::refusal(const char* entry, int32_t status, const std::string& what) {
    if (reporting()) {
        tell(describe(entry, status, what));
    }
    return status;
}

void Reporter::fault(const std::string& line) {
    if (reporting()) {
        tell(line);
        return;
    }
    holdBack(line, line);
}

// Compares by what alone, since the full line names the entry point: the same what from dqAIn and
// then dqVIn leaves just dqAIn's line.
int32_t Reporter::fault(const char* entry, int32_t status, const std::string& what) {
    const std::string line = describe(entry, status, what);
    if (reporting()) {
        tell(line);
    } else {
        holdBack(what, line);
    }
    return status;
}

void Reporter::holdBack(const std::string& what, const std::string& line) {
    const bool known = std::any_of(heldBack_.begin(), heldBack_.end(),
                                   [&](const HeldBack& fault) { return fault.what == what; });
    if (!known) {
        heldBack_.push_back({what, line});
    }
}

// The handler gets a pointer into line, so it must copy any text it wants to keep after returning.
void Reporter::tell(const std::string& line) {
    diag_ << line << '\n';
    diag_.flush();
    if (handler_ != nullptr) {
        handler_(line.c_str(), context_);
    }
}

} // namespace dqreport

#include "DriverReport.h"

#include <algorithm>

namespace dqreport {

std::string describe(const char* entry, int32_t status, const std::string& what) {
    return std::string("dqw32: ") + entry + ": error " + std::to_string(status) + ": " + what;
}

Reporter::Reporter(std::ostream& diag) : diag_(diag) {}

void Reporter::setHandler(DqReportHandler handler, void* context) {
    handler_ = handler;
    context_ = context;
}

void Reporter::setReporting(int32_t reporting) {
    const bool resumes = reporting_ == 0 && reporting != 0;
    reporting_ = reporting;
    if (resumes) {
        std::vector<std::string> held;
        held.swap(heldBack_);
        for (const auto& line : held) {
            tell(line);
        }
    }
}

void Reporter::refusal(const std::string& line) {
    if (reporting()) {
        tell(line);
    }
}

void Reporter::fault(const std::string& line) {
    if (reporting()) {
        tell(line);
        return;
    }
    if (std::find(heldBack_.begin(), heldBack_.end(), line) == heldBack_.end()) {
        heldBack_.push_back(line);
    }
}

void Reporter::tell(const std::string& line) {
    diag_ << line << '\n';
    diag_.flush();
    if (handler_ != nullptr) {
        handler_(line.c_str(), context_);
    }
}

} // namespace dqreport

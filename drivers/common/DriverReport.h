// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// How a driver library of ours tells the user about a refused call: one line on stderr, for
// people running from a terminal, and the same text handed to the program through the
// optional dqSetReportHandler entry point, so that it reaches the window.
#pragma once

#include "link/dqw32.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace dqreport {

// "dqw32: <entry>: error <status>: <what>", the form of every report line.
std::string describe(const char* entry, int32_t status, const std::string& what);

class Reporter {
public:
    explicit Reporter(std::ostream& diag);

    // Where each report goes besides stderr; a null handler stops the hand-over.
    void setHandler(DqReportHandler handler, void* context);

    // The first value of dqErrHandling's pair: 0 silences the library. Leaving the silence
    // tells, once each, the board faults met while silenced.
    void setReporting(int32_t reporting);
    bool reporting() const { return reporting_ != 0; }

    // A refused call (a range or channel the board lacks): told while reporting, dropped while
    // silenced, since refusals are how a silenced caller probes the board.
    void refusal(const std::string& line);
    int32_t refusal(const char* entry, int32_t status, const std::string& what);
    // A fault of the board itself (it cannot be opened, a reading failed): told while
    // reporting; while silenced held back, once per distinct line, until reporting resumes.
    void fault(const std::string& line);
    // As above, with the line made by describe(). The same fault met by several entry points
    // while silenced is held back once, as the first of them met it. Returns the status.
    int32_t fault(const char* entry, int32_t status, const std::string& what);

private:
    struct HeldBack {
        std::string what; // what makes two faults the same
        std::string line;
    };

    void holdBack(const std::string& what, const std::string& line);
    void tell(const std::string& line);

    std::ostream& diag_;
    DqReportHandler handler_ = nullptr;
    void* context_ = nullptr;
    int32_t reporting_ = 1; // reports by default, until told otherwise
    std::vector<HeldBack> heldBack_;
};

} // namespace dqreport

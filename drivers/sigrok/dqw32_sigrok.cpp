// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// The entry points of dqw32 over libsigrok: the library the program loads by name, for
// multimeters and other instruments that sigrok drives.
#include "link/dqw32.h"

#include "SigrokDriver.h"

#include <cstdlib>
#include <iostream>

namespace {

struct Library {
    Library() : session(Options()), driver(session, reporter) {}

    static dqsigrok::SessionOptions Options() {
        dqsigrok::SessionOptions options;
        std::string error;
        options.settings =
            dqsigrok::LoadSettings([](const char* name) { return std::getenv(name); }, error);
        if (!error.empty()) {
            std::cerr << "dqw32: " << error << '\n';
            options.settings.problem = error;
        }
        return options;
    }

    dqreport::Reporter reporter{std::cerr};
    // When the library is unloaded or the program ends, the session is stopped and its
    // thread joined here, while everything it uses is still there.
    dqsigrok::SigrokSession session;
    dqsigrok::SigrokDriver driver;
};

dqsigrok::SigrokDriver& Driver() {
    // Built on the first call; the program calls from one thread, one call at a time.
    static Library library;
    return library.driver;
}

} // namespace

#include "EntryPoints.h"

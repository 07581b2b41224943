// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "link/PlatformLibrary.h"
#include "link/dqw32.h"

#include <string>

// The driver library's entry points, bound by name from an opened library: what the board host
// calls, and what the program calls where it holds the library itself.
struct BoundEntryPoints {
    decltype(&::dqDeclareRevision) declareRevision = nullptr;
    decltype(&::dqErrHandling) errHandling = nullptr;
    decltype(&::dqGetConfig) getConfig = nullptr;
    decltype(&::dqAIn) aIn = nullptr;
    decltype(&::dqAIn32) aIn32 = nullptr;
    decltype(&::dqAOut) aOut = nullptr;
    decltype(&::dqVIn) vIn = nullptr;
    decltype(&::dqSetTrigger) setTrigger = nullptr;
    decltype(&::dqDaqSetTrigger) daqSetTrigger = nullptr;
    decltype(&::dqDisableEvent) disableEvent = nullptr;
    // Optional: a library without it shows its reports itself, as the closed driver does.
    decltype(&::dqSetReportHandler) setReportHandler = nullptr;

    // Binds all ten entry points and the optional report hand-over. False, with the window's
    // message in `error` (UTF-8), when an entry point is missing or names no code: a name that
    // resolves to data would crash at its first call.
    bool bind(const PlatformLibrary& library, std::string& error);
};

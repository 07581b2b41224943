// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "host/ChannelToWindow.h"

#include <memory>

// Tells the window when the library, inside a call, shows a window of its own: a message box
// that waits for the user, which is the library telling of an error itself. While it is up the
// window waits for the user instead of taking the call for a hung one. Each platform has its
// file: on Windows a thread of the host's looks for a visible top-level window of this process
// while a call has been inside the library for a while (LibraryWindowWatchWindows.cpp); on
// Linux the libraries show none, and nothing is told (LibraryWindowWatchLinux.cpp).
class LibraryWindowWatch {
public:
    // Watches for the library's windows and tells them on `channel`, which outlives it.
    static std::unique_ptr<LibraryWindowWatch> start(ChannelToWindow& channel);
    virtual ~LibraryWindowWatch() = default;

    // Around every call into the library, the load included: a window told as shown is told
    // gone when the call has returned, before the call's answer is sent.
    virtual void enter() noexcept = 0;
    virtual void leave() noexcept = 0;
};

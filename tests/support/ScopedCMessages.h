// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <clocale>
#include <string>

// Puts the C library's messages (the dynamic loader's, strerror's) in their untranslated words
// for one scope and gives the desktop's language back when it ends, so a test can look for the
// loader's own reason on any desktop.
class ScopedCMessages {
public:
    ScopedCMessages() {
        if (const char* current = std::setlocale(LC_MESSAGES, nullptr))
            saved_ = current;
        std::setlocale(LC_MESSAGES, "C");
    }
    ~ScopedCMessages() { std::setlocale(LC_MESSAGES, saved_.c_str()); }
    ScopedCMessages(const ScopedCMessages&) = delete;
    ScopedCMessages& operator=(const ScopedCMessages&) = delete;

private:
    std::string saved_ = "C";
};

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "link/WindowsSystemMessage.h"

#include <cwchar>

#include <windows.h>

// Works in two passes: the first expands the percent codes into `filled`, the second takes out the
// spaces that empty places leave. With an empty subject, "Error in %1." becomes "Error in ." and
// then "Error in."
std::wstring fillSystemMessage(std::wstring_view text, std::wstring_view subject) {
    std::wstring filled;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A percent sign that ends the text has no second character to read, so it is kept as it
        // is.
        if (text[at] != L'%' || at + 1 == text.size()) {
            filled += text[at];
            continue;
        }
        const wchar_t next = text[++at];
        if (next == L'0')
            break;
        if (next >= L'1' && next <= L'9') {
            // Takes up to two digits, so "%12" is place 12 and not place 1 followed by a "2";
            // `first` therefore needs a single digit.
            std::size_t end = at + 1;
            if (end < text.size() && text[end] >= L'0' && text[end] <= L'9')
                ++end;
            const bool first = end == at + 1 && next == L'1';
            // A place may say how to print its argument: "%1!s!".
            if (end < text.size() && text[end] == L'!') {
                // A format with no closing mark swallows the rest of the text.
                const std::size_t close = text.find(L'!', end + 1);
                end = close == std::wstring_view::npos ? text.size() : close + 1;
            }
            if (first)
                filled += subject;
            // One short of `end`, because the loop's own step moves on to it.
            at = end - 1;
            continue;
        }
        filled += next == L'n' || next == L'r' || next == L't' ? L' ' : next;
    }
    // An argument left out leaves its spaces behind: "en ." or "  ".
    std::wstring tidy;
    for (const wchar_t c : filled) {
        if (c == L' ' && (tidy.empty() || tidy.back() == L' '))
            continue;
        if ((c == L'.' || c == L',' || c == L':') && !tidy.empty() && tidy.back() == L' ')
            tidy.pop_back();
        tidy += c;
    }
    while (!tidy.empty() && (tidy.back() == L' ' || tidy.back() == L'\n' || tidy.back() == L'\r'))
        tidy.pop_back();
    return tidy;
}

std::wstring windowsSystemMessage(unsigned long code, std::wstring_view subject) {
    // Read with its places unfilled: the system would otherwise read arguments it was never
    // given.
    wchar_t* words = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the buffer argument, hence the cast of `&words`. That memory must go back through
    // LocalFree.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    std::wstring message = length > 0 && words != nullptr ? std::wstring(words, length) : L"";
    if (words != nullptr)
        LocalFree(words);
    message = fillSystemMessage(message, subject);
    // Tested after the filling, since a text of nothing but spaces and line ends is empty only
    // then.
    if (message.empty() && code == ERROR_MOD_NOT_FOUND)
        message = L"The specified module could not be found.";
    if (message.empty()) {
        wchar_t unknown[32];
        std::swprintf(unknown, 32, L"Unknown error 0x%08lx.", code);
        message = unknown;
    }
    return message;
}

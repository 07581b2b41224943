/* SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception */
/* window-text TITLE [ANSWER]: prints, in UTF-8, the texts of the static controls of a top-level
   window titled TITLE: what a Windows message box says, read as the system holds it (Wine's
   own boxes copy nothing with Ctrl+C); then answers it with the button whose command is ANSWER
   (1 OK, 6 Yes, 7 No). Exit status 1 while there is no such window. */
#include <stdio.h>
#include <windows.h>

static const wchar_t* wanted;
static HWND found;

static BOOL CALLBACK child(HWND window, LPARAM printing) {
    wchar_t kind[16], text[1024];
    char utf8[4096];
    if (GetClassNameW(window, kind, 16) == 0 || lstrcmpiW(kind, L"Static") != 0)
        return TRUE;
    if (GetWindowTextW(window, text, 1024) <= 0)
        return TRUE;
    if (printing) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
        printf("%s\n", utf8);
    } else {
        found = GetParent(window);
    }
    return TRUE;
}

static BOOL CALLBACK top(HWND window, LPARAM unused) {
    wchar_t title[256];
    (void)unused;
    if (GetWindowTextW(window, title, 256) > 0 && lstrcmpW(title, wanted) == 0)
        EnumChildWindows(window, child, 0);
    return found == NULL;
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 && argc != 3)
        return 2;
    wanted = argv[1];
    EnumWindows(top, 0);
    if (found == NULL)
        return 1;
    EnumChildWindows(found, child, 1);
    fflush(stdout);
    if (argc == 3)
        PostMessageW(found, WM_COMMAND, (WPARAM)_wtoi(argv[2]), 0);
    return 0;
}

/* SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception */
/* The tests' hand on a box of the library's own: "library_box TITLE" prints the texts of the
   window titled TITLE and of its children, one a line, as a screen reader reads a message box;
   "library_box TITLE ok" presses its OK button. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static BOOL CALLBACK printText(HWND window, LPARAM unused) {
    char text[1024];
    (void)unused;
    if (GetWindowTextA(window, text, sizeof text) > 0)
        printf("%s\n", text);
    return TRUE;
}

int main(int argc, char* argv[]) {
    HWND box = argc >= 2 ? FindWindowA(NULL, argv[1]) : NULL;
    if (box == NULL)
        return 1;
    if (argc == 3 && strcmp(argv[2], "ok") == 0)
        return PostMessageA(box, WM_COMMAND, IDOK, 0) ? 0 : 1;
    printText(box, 0);
    EnumChildWindows(box, printText, 0);
    return 0;
}

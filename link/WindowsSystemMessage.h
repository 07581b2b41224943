// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <string>
#include <string_view>

// The system's words for an error code (GetLastError), in the user's language, without the
// line end, as a message of the program's may quote them. The system's texts have places for
// arguments that only the failing call knew ("Formato EXE erróneo en %1."): `subject`, the
// file the call was about, takes the first; any other place is left out. Never a raw "%1".
std::wstring windowsSystemMessage(unsigned long code, std::wstring_view subject = {});

// The filling of a system text read with its places unfilled: %1 becomes `subject`, %2 to %99
// go, "%%", "%." and "%!" are their second character, "%n" and "%r" a space, "%0" ends the
// text. Without Win32, so that it is the same wherever it is tested.
std::wstring fillSystemMessage(std::wstring_view text, std::wstring_view subject);

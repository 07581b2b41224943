// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <QString>

#include <cstdint>

// How a Windows process ended, in the window's words, from its exit code: an exception the
// process did not handle ends it with the exception's code, which is named ("la excepción
// 0xC0000005, acceso no válido a la memoria"); any other code is the status the process
// gave ("el código de salida 3"). Read from the number alone, so that it reads the same on
// every platform.
QString describeWindowsExit(uint32_t exitCode);

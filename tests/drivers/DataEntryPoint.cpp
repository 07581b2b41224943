// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// An exported name that is data and not a function, for the loader's refusal of an entry point
// the program could not call: linked beside MissingEntryDriver.cpp, which leaves out the
// function of that name. LP_DATA_ENTRY names it.
#include <cstdint>

#if defined(_WIN32)
#define LP_EXPORT __declspec(dllexport)
#else
#define LP_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
LP_EXPORT int32_t LP_DATA_ENTRY = 7;
}

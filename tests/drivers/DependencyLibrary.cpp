// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// A library that a test driver needs, built where the dynamic loader does not look for it.
extern "C" __attribute__((visibility("default"))) float lp_dependency_volts() {
    return 0.5f;
}

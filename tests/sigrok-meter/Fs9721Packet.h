// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// The 14-byte packet an FS9721 meter chip sends at 2400 baud for what its display shows: each
// byte holds its position in the high nibble and four LCD segments in the low one.
#pragma once

#include "MeterDisplay.h"

#include <array>
#include <cstdint>

using Fs9721Bytes = std::array<uint8_t, 14>;

// The packet for `display` as a TekPower TP4000ZC sends it (its temperature symbol is the
// chip's user symbol 2). The digits must be four, or "OL".
Fs9721Bytes Fs9721Packet(const MeterDisplay& display);

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// The floor reaching up into a folder above it, which the check must catch.
#pragma once

#include "board/Above.h"
#include "link/Floor.h"

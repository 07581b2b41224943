// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/SampleTable.h"

void SampleTable::reset() {
    // Fresh vectors rather than assign(): the previous run's storage goes with it.
    for (auto& r : rows_)
        r = std::vector<float>(2, 0.0f);
    exists_ = true;
}

void SampleTable::growTo(int lastColumn) {
    if (lastColumn <= this->lastColumn())
        return;
    // resize() grows the storage geometrically, so a run's one column per tick stays cheap.
    for (auto& r : rows_)
        r.resize(static_cast<std::size_t>(lastColumn) + 1, 0.0f);
}

float SampleTable::average(int16_t inicio, int16_t final) const {
    if (!hasColumn(final))
        return 0.0f;
    if (inicio < 0 || final < inicio)
        return at(Reading, final);
    double sum = 0.0;
    for (int i = inicio; i <= final; ++i)
        sum += at(Reading, i);
    return static_cast<float>(sum / (final - inicio + 1));
}

// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The run's samples: three rows (reading mV, time stamp ms, smoothed mV) by columns 0..N.
// A fresh run holds two zero columns; every sample taken adds one, so the table always ends
// with one zero-filled column beyond the samples. Growth is amortised (rows are vectors).
class SampleTable {
public:
    enum Row { Reading = 0, Time = 1, Smoothed = 2 };
    static constexpr int RowCount = 3;
    // Columns 0..32,766 may hold samples; the column index must fit a signed 16-bit value.
    static constexpr int MaxSamples = 32767;

    // Absent until the first run.
    bool exists() const { return exists_; }
    // Drops the previous contents and makes two zero columns (0 and 1).
    void reset();
    // Widens the table to columns 0..lastColumn with zero columns, keeping the contents; a
    // table that wide already is left as it is.
    void growTo(int lastColumn);
    // -1 while absent.
    int lastColumn() const { return exists_ ? static_cast<int>(rows_[0].size()) - 1 : -1; }
    int columnCount() const { return lastColumn() + 1; }
    bool hasColumn(int column) const { return column >= 0 && column <= lastColumn(); }

    float at(int row, int column) const { return rows_[row][static_cast<std::size_t>(column)]; }
    void set(int row, int column, float value) {
        rows_[row][static_cast<std::size_t>(column)] = value;
    }
    const std::vector<float>& row(int row) const { return rows_[row]; }

    // The moving average of readings inicio..final, summed in double precision and rounded to
    // a single float. When inicio < 0 or final < inicio it is the reading at final itself.
    // A final column outside the table gives 0.
    float average(int16_t inicio, int16_t final) const;

private:
    std::array<std::vector<float>, RowCount> rows_;
    bool exists_ = false;
};

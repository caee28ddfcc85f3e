// SPDX-License-Identifier: GPL-3.0-or-later
// Min/max decimation: what a range of a recording looks like in a given
// number of pixel columns. Pure: the same recording and range always give
// the same columns.
#pragma once

#include "recordfile/Recording.h"

#include <cstdint>
#include <vector>

namespace tervu::recordfile {

// One pixel column of one channel.
struct Column {
    std::uint16_t Min = 0;
    std::uint16_t Max = 0;
    std::uint16_t First = 0; // the readings the column starts and ends with, so
    std::uint16_t Last = 0;  // that neighbouring columns join where the trace runs
    bool Empty = true;       // no reading in the column: a gap
    bool BreakBefore = false; // a gap or session start lies between this column's
                              // first row and the previous column's last
};

// The columns of [t0Ms, t1Ms) split evenly into `columns` parts. Channel is a column
// index of the recording.
std::vector<Column> Decimate(const Recording& recording, int channel, double t0Ms, double t1Ms, int columns);

// The same in two steps, for several channels over the same columns: the
// first row of each column (columns + 1 entries, the last one past the
// range), then the columns of one channel.
std::vector<std::int64_t> ColumnRows(const Recording& recording, double t0Ms, double t1Ms, int columns);
std::vector<Column> Decimate(const Recording& recording, int channel, const std::vector<std::int64_t>& columnRows);
// Every channel's columns at once, index [channel][column]: one walk of the
// pyramid a pixel column for all of them.
std::vector<std::vector<Column>> DecimateAll(const Recording& recording, const std::vector<std::int64_t>& columnRows);

// The rows [first, last] a time range touches, one beyond each end where
// there is one, so that a trace drawn from them runs to the edges.
struct RowSpan {
    std::int64_t First = 0;
    std::int64_t End = 0; // one past the last
    std::int64_t Count() const { return End - First; }
};
RowSpan RowsInRange(const Recording& recording, double t0Ms, double t1Ms);

} // namespace tervu::recordfile

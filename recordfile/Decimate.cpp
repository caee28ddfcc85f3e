// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordfile/Decimate.h"

#include <algorithm>
#include <cmath>

namespace tervu::recordfile {

namespace {

std::int64_t CeilMs(double ms)
{
    return static_cast<std::int64_t>(std::ceil(ms));
}

} // namespace

std::vector<std::int64_t> ColumnRows(const Recording& recording, double t0Ms, double t1Ms, int columns)
{
    std::vector<std::int64_t> rows;
    if (columns <= 0 || !(t1Ms > t0Ms))
        return rows;
    rows.reserve(static_cast<std::size_t>(columns) + 1);
    const double width = (t1Ms - t0Ms) / columns;
    // Each boundary searched for from the one before, in a widening step:
    // a column's rows are found in about twice the logarithm of their number.
    std::int64_t from = recording.LowerBound(CeilMs(t0Ms));
    rows.push_back(from);
    const std::int64_t count = recording.RowCount();
    for (int c = 1; c <= columns; ++c) {
        const std::int64_t ms = CeilMs(c == columns ? t1Ms : t0Ms + width * c);
        std::int64_t lo = from;
        std::int64_t step = 1;
        std::int64_t hi = from;
        while (hi < count && recording.TimeMs(hi) < ms) {
            lo = hi + 1;
            hi = std::min(count, hi + step);
            step *= 2;
        }
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (recording.TimeMs(mid) < ms)
                lo = mid + 1;
            else
                hi = mid;
        }
        from = lo;
        rows.push_back(from);
    }
    return rows;
}

namespace {

// One pixel column of one channel, rows [begin, stop) with their extent;
// previousLast is the row of the last reading the columns before it drew,
// -1 after a gap.
void Fill(Column& column, const Extent& extent, const Recording& recording, int channel, std::int64_t begin,
          std::int64_t stop, std::int64_t& previousLast)
{
    if (extent.Count == 0) {
        previousLast = -1; // rows without readings: a gap
        return;
    }
    column.Empty = false;
    column.Min = extent.Min;
    column.Max = extent.Max;
    // The first and last readings that are readings, near the ends.
    std::int64_t first = begin;
    while (recording.Reading(first, channel) == NoReading)
        ++first;
    std::int64_t last = stop - 1;
    while (recording.Reading(last, channel) == NoReading)
        --last;
    column.First = recording.Reading(first, channel);
    column.Last = recording.Reading(last, channel);
    // Joined to the previous column only when its last reading is the row
    // just before and no gap or session start lies between.
    column.BreakBefore = previousLast < 0 || previousLast != first - 1 || recording.BreakBefore(first);
    previousLast = last;
}

} // namespace

std::vector<Column> Decimate(const Recording& recording, int channel, const std::vector<std::int64_t>& columnRows)
{
    const std::size_t columns = columnRows.empty() ? 0 : columnRows.size() - 1;
    std::vector<Column> out(columns);
    const auto reading = [&recording](std::int64_t row, int column) { return recording.Reading(row, column); };
    std::int64_t previousLast = -1;
    for (std::size_t c = 0; c < columns; ++c) {
        const std::int64_t begin = columnRows[c];
        const std::int64_t stop = columnRows[c + 1];
        Column& column = out[c];
        if (stop <= begin)
            continue; // no row: the next column joins the last one that had rows
        Fill(column, recording.MinMax().RangeExtent(begin, stop, channel, reading), recording, channel, begin, stop,
             previousLast);
    }
    return out;
}

std::vector<std::vector<Column>> DecimateAll(const Recording& recording, const std::vector<std::int64_t>& columnRows)
{
    const std::size_t columns = columnRows.empty() ? 0 : columnRows.size() - 1;
    const int channels = recording.ChannelCount();
    std::vector<std::vector<Column>> out(static_cast<std::size_t>(channels), std::vector<Column>(columns));
    const auto rowReadings = [&recording](std::int64_t row) { return recording.RowReadings(row); };
    std::array<std::int64_t, MaxChannels> previousLast;
    previousLast.fill(-1);
    std::array<Extent, MaxChannels> extents;
    for (std::size_t k = 0; k < columns; ++k) {
        const std::int64_t begin = columnRows[k];
        const std::int64_t stop = columnRows[k + 1];
        if (stop <= begin)
            continue; // no row: the next column joins the last one that had rows
        extents.fill(Extent{});
        recording.MinMax().RangeExtents(begin, stop, rowReadings, extents.data());
        for (int c = 0; c < channels; ++c) {
            const auto ci = static_cast<std::size_t>(c);
            Fill(out[ci][k], extents[ci], recording, c, begin, stop, previousLast[ci]);
        }
    }
    return out;
}

std::vector<Column> Decimate(const Recording& recording, int channel, double t0Ms, double t1Ms, int columns)
{
    if (columns <= 0)
        return {};
    if (!(t1Ms > t0Ms) || recording.RowCount() == 0)
        return std::vector<Column>(static_cast<std::size_t>(columns));
    return Decimate(recording, channel, ColumnRows(recording, t0Ms, t1Ms, columns));
}

RowSpan RowsInRange(const Recording& recording, double t0Ms, double t1Ms)
{
    RowSpan span;
    const std::int64_t rows = recording.RowCount();
    if (rows == 0)
        return span;
    std::int64_t first = recording.LowerBound(CeilMs(t0Ms));
    std::int64_t end = recording.LowerBound(static_cast<std::int64_t>(std::floor(t1Ms)) + 1);
    if (first > 0)
        --first;
    if (end < rows)
        ++end;
    span.First = first;
    span.End = std::max(first, end);
    return span;
}

} // namespace tervu::recordfile

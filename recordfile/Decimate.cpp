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

std::vector<Column> Decimate(const Recording& recording, int channel, double t0Ms, double t1Ms, int columns)
{
    std::vector<Column> out(static_cast<std::size_t>(std::max(columns, 0)));
    if (columns <= 0 || !(t1Ms > t0Ms) || recording.RowCount() == 0)
        return out;
    const double width = (t1Ms - t0Ms) / columns;
    const auto reading = [&recording](std::int64_t row, int column) { return recording.Reading(row, column); };
    std::int64_t begin = recording.LowerBound(CeilMs(t0Ms));
    std::int64_t previousLast = -1;
    for (int c = 0; c < columns; ++c) {
        const double end = c + 1 == columns ? t1Ms : t0Ms + width * (c + 1);
        const std::int64_t stop = recording.LowerBound(CeilMs(end));
        Column& column = out[static_cast<std::size_t>(c)];
        if (stop > begin) {
            const Extent extent = recording.MinMax().RangeExtent(begin, stop, channel, reading);
            if (extent.Count > 0) {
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
                bool broken = previousLast < 0 || previousLast != first - 1;
                for (std::int64_t r = std::max<std::int64_t>(previousLast + 1, 1); !broken && r <= first; ++r)
                    broken = recording.BreakBefore(r);
                column.BreakBefore = broken;
                previousLast = last;
            } else {
                previousLast = -1;
            }
        } else {
            // An empty column: nothing to join across unless the trace runs
            // on in the next one without a break (zoomed in beyond the rows).
        }
        begin = stop;
    }
    return out;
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

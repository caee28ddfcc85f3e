// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordfile/Statistics.h"

#include <algorithm>
#include <cmath>

namespace tervu::recordfile {

ChannelStats ComputeStats(const Recording& recording, int column, std::int64_t begin, std::int64_t end)
{
    ChannelStats stats;
    stats.Column = column;
    begin = std::clamp<std::int64_t>(begin, 0, recording.RowCount());
    end = std::clamp<std::int64_t>(end, begin, recording.RowCount());
    const auto reading = [&recording](std::int64_t row, int c) { return recording.Reading(row, c); };
    const Sums sums = recording.MinMax().RangeSums(begin, end, column, reading);
    stats.Samples = sums.Count;
    if (sums.Count == 0)
        return stats;
    const Extent extent = recording.MinMax().RangeExtent(begin, end, column, reading);
    const double n = static_cast<double>(sums.Count);
    stats.Min = extent.Min / 1000.0;
    stats.Max = extent.Max / 1000.0;
    stats.PeakToPeak = (extent.Max - extent.Min) / 1000.0;
    stats.Mean = static_cast<double>(sums.Sum) / n / 1000.0;
    stats.Rms = std::sqrt(static_cast<double>(sums.SumSq) / n) / 1000.0;
    return stats;
}

std::vector<ChannelStats> ComputeStats(const Recording& recording, const std::vector<int>& columns,
                                       std::int64_t begin, std::int64_t end)
{
    std::vector<ChannelStats> out;
    out.reserve(columns.size());
    for (const int column : columns)
        out.push_back(ComputeStats(recording, column, begin, end));
    return out;
}

QString StatsTable(const Recording& recording, const std::vector<ChannelStats>& stats, const QLocale& locale)
{
    const QChar tab(u'\t');
    QString text = QStringLiteral("Kanal\tMin/V\tMax/V\tMittel/V\tEffektiv/V\tSpitze-Spitze/V\tWerte\n");
    const auto volts = [&locale](double v, int decimals) {
        QString s = QString::number(v, 'f', decimals);
        s.replace(QLatin1Char('.'), locale.decimalPoint());
        return s;
    };
    for (const ChannelStats& s : stats) {
        text += recording.ChannelName(s.Column);
        if (s.Samples == 0) {
            text += QStringLiteral("\t–\t–\t–\t–\t–\t0\n");
            continue;
        }
        text += tab + volts(s.Min, 3) + tab + volts(s.Max, 3) + tab + volts(s.Mean, 4) + tab + volts(s.Rms, 4) + tab +
                volts(s.PeakToPeak, 3) + tab + QString::number(s.Samples) + QLatin1Char('\n');
    }
    return text;
}

} // namespace tervu::recordfile

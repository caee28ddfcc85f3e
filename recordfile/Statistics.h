// SPDX-License-Identifier: GPL-3.0-or-later
// Statistics of the channels over a range of rows, in volts, and their
// table as text (tab-separated: the --view --stats output and the window's
// copy).
#pragma once

#include "recordfile/Recording.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <vector>

namespace tervu::recordfile {

struct ChannelStats {
    int Column = 0;         // column index in the recording
    std::int64_t Samples = 0; // readings counted (NoReading left out)
    double Min = 0, Max = 0, Mean = 0, Rms = 0, PeakToPeak = 0; // V; 0 without samples
};

// Over rows [begin, end) of the given columns.
ChannelStats ComputeStats(const Recording& recording, int column, std::int64_t begin, std::int64_t end);
std::vector<ChannelStats> ComputeStats(const Recording& recording, const std::vector<int>& columns,
                                       std::int64_t begin, std::int64_t end);

// Header "Kanal\tMin/V\tMax/V\tMittel/V\tEffektiv/V\tSpitze-Spitze/V\tWerte",
// one line per channel, lines ended by "\n". Volts with three decimals
// (a count is a millivolt), mean and RMS with four; the locale's separator.
QString StatsTable(const Recording& recording, const std::vector<ChannelStats>& stats,
                   const QLocale& locale = QLocale::c());

} // namespace tervu::recordfile

// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordfile/SaveText.h"

#include "recording/ExportFormat.h"
#include "recording/TimeExport.h"

namespace tervu::recordfile {

QString RowsAsText(const Recording& recording, std::int64_t first, std::int64_t last, const QLocale& locale)
{
    const bool wall = recording.HasWallClock();
    QString text = recording::TimeHeader(wall) + QLatin1String(recording::TimeExportLineEnd);
    const recording::TimeColumns columns{locale, wall};
    first = std::max<std::int64_t>(first, 0);
    last = std::min(last, recording.RowCount());
    for (std::int64_t row = first; row < last; ++row) {
        const Session& session = recording.Sessions()[static_cast<std::size_t>(recording.SessionOf(row))];
        recording::TimeRow out;
        out.Elapsed = std::chrono::milliseconds(recording.TimeMs(row) - session.AxisOffsetMs);
        bool missing = false;
        for (int c = 0; c < recording.ChannelCount() && c < 8; ++c) {
            const Count v = recording.Reading(row, c);
            missing = missing || v == NoReading;
            out.Readings[static_cast<std::size_t>(c)] = v;
        }
        if (wall)
            out.Wall = recording.WallAt(recording.TimeMs(row)).value_or(QDateTime());
        if (!missing) {
            recording::AppendTimeLine(text, out, columns);
        } else {
            // A value that was no reading stays one ("nan"), never a 0 V.
            if (wall)
                text += recording::IsoTimestamp(out.Wall) + QLatin1Char('\t');
            text += recording::FormatG(static_cast<double>(out.Elapsed.count()) / 1000.0, locale);
            for (int c = 0; c < 8; ++c) {
                const Count v = recording.Reading(row, c);
                text += QLatin1Char('\t') +
                        (v == NoReading ? QStringLiteral("nan") : recording::FormatG(v / 1000.0, locale));
            }
        }
        text += QLatin1String(recording::TimeExportLineEnd);
    }
    return text;
}

} // namespace tervu::recordfile

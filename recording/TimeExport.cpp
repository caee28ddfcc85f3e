// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/TimeExport.h"

#include "recording/ExportFormat.h"

#include <cstdlib>

namespace tervu::recording {

QString TimeHeader(bool timestamps)
{
    QString text;
    if (timestamps)
        text += QStringLiteral("Zeit\t");
    text += QStringLiteral("t/s");
    for (int channel = 1; channel <= 8; ++channel)
        text += QStringLiteral("\tCh%1/V").arg(channel);
    return text;
}

void AppendTimeLine(QString& text, const TimeRow& row, const TimeColumns& columns)
{
    const QChar tab(u'\t');
    if (columns.Timestamps)
        text += IsoTimestamp(row.Wall) + tab;
    text += FormatG(static_cast<double>(row.Elapsed.count()) / 1000.0, columns.Locale);
    for (const std::int32_t reading : row.Readings)
        text += tab + FormatG(reading / 1000.0, columns.Locale);
}

QString TimeLine(const TimeRow& row, const TimeColumns& columns)
{
    QString text;
    AppendTimeLine(text, row, columns);
    return text;
}

QString IsoTimestamp(const QDateTime& time)
{
    // Written out by hand: Qt leaves the offset off local times and writes
    // "Z" for an offset of 0, and the column reads better with one form.
    const int offsetMinutes = time.offsetFromUtc() / 60;
    const int magnitude = std::abs(offsetMinutes);
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))
           + (offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
           + QStringLiteral("%1:%2").arg(magnitude / 60, 2, 10, QLatin1Char('0')).arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

} // namespace tervu::recording

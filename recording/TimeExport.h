// SPDX-License-Identifier: GPL-3.0-or-later
// The columns of a time recording's text: the clipboard's, a saved file's and
// the lines tervu12 --record writes. One formatter, fed one row at a time, so
// that the window and the recorder cannot drift apart.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>

namespace tervu::recording {

// Ends every line of the recorder's output; the clipboard text has it
// between lines only.
inline constexpr const char* TimeExportLineEnd = "\r\n";

struct TimeRow {
    std::chrono::milliseconds Elapsed{};    // since the first sample
    std::array<std::int32_t, 8> Readings{}; // index n-1 holds channel n
    QDateTime Wall;                         // only used with timestamps
};

struct TimeColumns {
    QLocale Locale = QLocale::c(); // its decimal separator is used
    bool Timestamps = false;       // a first column with the wall-clock time
};

// Header fields joined by tabs, without a line end.
QString TimeHeader(bool timestamps);
// One row's fields joined by tabs, without a line end.
QString TimeLine(const TimeRow& row, const TimeColumns& columns);
// The same, added to the end of text: a long export grows in one string.
void AppendTimeLine(QString& text, const TimeRow& row, const TimeColumns& columns);
// ISO 8601 local time with milliseconds and the UTC offset,
// "2026-12-15T20:14:46.123+01:00".
QString IsoTimestamp(const QDateTime& time);

} // namespace tervu::recording

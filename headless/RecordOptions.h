// SPDX-License-Identifier: GPL-3.0-or-later
// The values of --record and --interval, checked before anything is opened.
#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tervu::headless {

// Longer recordings would bring the steady clock near its range.
inline constexpr std::chrono::milliseconds MaxRecordDuration = std::chrono::hours(876000); // 100 years

// What the command line asks of a recording without a window.
struct RecordRequest {
    std::optional<std::string> Record;  // the duration text as given
    std::optional<std::string> Interval;
    QString Output;                     // empty: standard output
    bool Overwrite = false;             // an existing output file is replaced
    bool Append = false;                // or added to
    bool UserLocale = false;
    bool Timestamps = false;
};

struct RecordPlan {
    std::chrono::milliseconds Duration{};
    std::chrono::milliseconds Interval{};
};

// A whole number with an optional unit ms, s, m or h ("10s", "5m", "24h",
// "1500"); 0 and anything longer than MaxRecordDuration are refused. On
// failure returns nullopt and sets error.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text, QString& error);

// A whole number of milliseconds, at least 1.
std::optional<std::chrono::milliseconds> ParseInterval(std::string_view text, QString& error);

// The sampling interval of the duration table's row for the shortest
// duration not below the given one (the 24-hour row beyond it), and never
// longer than the recording itself.
std::chrono::milliseconds DefaultInterval(std::chrono::milliseconds duration);

// Duration and interval of --record; an interval longer than the duration is
// refused.
std::optional<RecordPlan> MakeRecordPlan(const RecordRequest& options, QString& error);

} // namespace tervu::headless

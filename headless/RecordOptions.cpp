// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless/RecordOptions.h"

#include "recording/Durations.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace tervu::headless {

namespace {

// The arguments are UTF-8 on every system (link/ProgramArguments.h), not
// Windows' ANSI code page.
QString Quoted(std::string_view text)
{
    return QStringLiteral("\"%1\"").arg(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// The length of the run of decimal digits text begins with.
std::size_t DigitCount(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    return i;
}

// A non-empty string of decimal digits as a number; nullopt when it does not fit.
std::optional<std::uint64_t> ParseDigits(std::string_view digits)
{
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

struct Unit {
    std::string_view Suffix;
    std::uint64_t Ms;
};

inline constexpr std::array<Unit, 5> Units{{
    {"", 1},
    {"ms", 1},
    {"s", 1000},
    {"m", 60'000},
    {"h", 3'600'000},
}};

constexpr auto MaxMs = static_cast<std::uint64_t>(MaxRecordDuration.count());

} // namespace

std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text, QString& error)
{
    const std::size_t digits = DigitCount(text);
    const std::string_view suffix = text.substr(digits);
    const auto unit = std::find_if(Units.begin(), Units.end(), [&](const Unit& u) { return u.Suffix == suffix; });
    if (digits == 0 || unit == Units.end()) {
        error = QStringLiteral("--record: bad duration %1: expected a whole number with an optional unit "
                               "ms, s, m or h, such as 10s, 5m, 24h or 1500")
                    .arg(Quoted(text));
        return std::nullopt;
    }
    const std::optional<std::uint64_t> number = ParseDigits(text.substr(0, digits));
    if (!number || *number > MaxMs / unit->Ms) {
        error = QStringLiteral("--record: duration %1 is too long (at most 876000h)").arg(Quoted(text));
        return std::nullopt;
    }
    if (*number == 0) {
        error = QStringLiteral("--record: the duration must be longer than 0");
        return std::nullopt;
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(*number * unit->Ms));
}

std::optional<std::chrono::milliseconds> ParseInterval(std::string_view text, QString& error)
{
    const std::size_t digits = DigitCount(text);
    if (digits == 0 || digits != text.size()) {
        error = QStringLiteral("--interval: bad interval %1: expected a whole number of milliseconds, at least 1")
                    .arg(Quoted(text));
        return std::nullopt;
    }
    const std::optional<std::uint64_t> number = ParseDigits(text);
    if (!number || *number > MaxMs) {
        error = QStringLiteral("--interval: interval %1 is too long").arg(Quoted(text));
        return std::nullopt;
    }
    if (*number == 0) {
        error = QStringLiteral("--interval: the interval must be at least 1 ms");
        return std::nullopt;
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(*number));
}

std::chrono::milliseconds DefaultInterval(std::chrono::milliseconds duration)
{
    using recording::DurationRow, recording::DurationTable;
    const auto row = std::find_if(DurationTable.begin(), DurationTable.end(),
                                  [&](const DurationRow& r) { return r.DurationMs >= duration.count(); });
    const DurationRow& chosen = row != DurationTable.end() ? *row : DurationTable.back();
    return std::min(std::chrono::milliseconds(chosen.IntervalMs()), duration);
}

std::optional<RecordPlan> MakeRecordPlan(const RecordRequest& options, QString& error)
{
    if (!options.Record) {
        error = QStringLiteral("--record needs a duration");
        return std::nullopt;
    }
    const auto duration = ParseDuration(*options.Record, error);
    if (!duration)
        return std::nullopt;
    RecordPlan plan{*duration, DefaultInterval(*duration)};
    if (options.Interval) {
        const auto interval = ParseInterval(*options.Interval, error);
        if (!interval)
            return std::nullopt;
        if (*interval > *duration) {
            error = QStringLiteral("--interval: %1 ms is longer than the recording (%2 ms)")
                        .arg(interval->count())
                        .arg(duration->count());
            return std::nullopt;
        }
        plan.Interval = *interval;
    }
    return plan;
}

} // namespace tervu::headless

// SPDX-License-Identifier: GPL-3.0-or-later
// A recording held for viewing: the rows of a time recording (or the points
// of an X-Y export) in compact columns, their sessions and gaps, and a
// min/max pyramid for drawing any range in a few thousand steps. Filled by
// the file reader (RecordFile.h) or, for the window's running recording,
// row by row from memory. Not thread-safe: one thread fills and reads it.
#pragma once

#include "recordfile/Pyramid.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tervu::recordfile {

// A reading in counts of the converter, which are millivolts: 0..4095.
using Count = std::uint16_t;
// A value that was not a reading (NaN, outside 0..4.095 V): never drawn,
// never counted in statistics.
inline constexpr Count NoReading = 0xFFFF;
inline constexpr int MaxChannels = 8;
inline constexpr Count FullScale = 4095;

enum class Kind {
    Time, // t/s and Ch1/V..Ch8/V, with or without Zeit
    XY,   // two columns "Chn in V": points, no time of their own
};

// A run of rows whose times count up from the start of one recording:
// --append adds a session whose times start again at 0.
struct Session {
    std::int64_t FirstRow = 0;
    std::int64_t AxisOffsetMs = 0; // added to the row's own time on the axis
    std::optional<QDateTime> WallStart; // Zeit of the first row, where there is one
    std::int32_t IntervalMs = 0; // the usual step between rows (the median of the first ones), 0 while unknown
};

// One row as it comes from memory (the window's recording) or the file.
struct Row {
    std::chrono::milliseconds Elapsed{};  // since the first sample of its session
    std::array<std::int32_t, 8> Readings{}; // millivolts, index n-1 is channel n
    std::optional<QDateTime> Wall;          // the Zeit column
    // The same as ms since 1970 UTC and the offset, which the reader gives
    // instead: a QDateTime is made only where a session starts.
    std::optional<std::int64_t> WallUtcMs;
    int WallOffsetSeconds = 0;
};

class Recording {
public:
    explicit Recording(Kind kind = Kind::Time, int channels = MaxChannels);
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    Recording(Recording&&) noexcept;
    Recording& operator=(Recording&&) noexcept;
    ~Recording();

    Kind GetKind() const { return kind_; }
    int ChannelCount() const { return channels_; }
    // The channel numbers of the columns: 1..8 for a time recording, the two
    // axis channels of an X-Y export.
    int ChannelNumber(int column) const { return channelNumbers_[static_cast<std::size_t>(column)]; }
    void SetChannelNumbers(const std::array<int, MaxChannels>& numbers) { channelNumbers_ = numbers; }
    // "Ch3" for column 2.
    QString ChannelName(int column) const;

    std::int64_t RowCount() const { return rows_; }
    // Time of a row on the view's axis in ms: its session's offset plus its
    // own time. For an X-Y export, the point's index.
    std::int64_t TimeMs(std::int64_t row) const;
    Count Reading(std::int64_t row, int column) const;
    // The row's ChannelCount() readings, one after another.
    const Count* RowReadings(std::int64_t row) const;
    // NaN for NoReading.
    double Volts(std::int64_t row, int column) const;
    // True where the line must not be drawn from row-1 to row: the start of a
    // session, or samples missed before this row (a step of more than 1.5
    // times the session's usual one).
    bool BreakBefore(std::int64_t row) const;

    const std::vector<Session>& Sessions() const { return sessions_; }
    int SessionOf(std::int64_t row) const;
    // The whole axis in ms, first to last row (0, 0 when empty).
    std::int64_t FirstMs() const;
    std::int64_t LastMs() const;

    // Where the file has Zeit: the axis is the wall clock, 0 ms being WallOrigin().
    bool HasWallClock() const { return wallOrigin_.has_value(); }
    std::optional<QDateTime> WallOrigin() const { return wallOrigin_; }
    // The wall-clock time at an axis time, in the first row's UTC offset.
    std::optional<QDateTime> WallAt(std::int64_t axisMs) const;

    // Rows by time: the first row at or after ms (RowCount() if none), and
    // the row nearest to ms (-1 when empty; ties take the earlier).
    std::int64_t LowerBound(std::int64_t ms) const;
    std::int64_t Nearest(std::int64_t ms) const;

    const Pyramid& MinMax() const { return *pyramid_; }

    // --- Filling --------------------------------------------------------------
    // Starts a new session: the next row's time restarts (--append, or a
    // time that goes back).
    void StartSession(std::optional<QDateTime> wallStart = std::nullopt);
    // Adds a row to the current session (starting the first one). Readings
    // outside 0..4095 become NoReading; the caller says so to the user.
    // Times must not go back within a session; a row whose time is earlier
    // than the last starts a session itself.
    void Append(const Row& row);
    // The window's own recording: TimeRecording::Record(i) as it grows.
    void Append(std::uint32_t elapsedMs, const std::array<std::int32_t, 8>& readings);

    // Bytes the columns take (for the benchmark's figures).
    std::size_t MemoryBytes() const;

private:
    struct Columns;
    void PlaceSession(Session& session, std::uint32_t firstOwnMs) const;

    Kind kind_;
    int channels_;
    std::array<int, MaxChannels> channelNumbers_{1, 2, 3, 4, 5, 6, 7, 8};
    std::int64_t rows_ = 0;
    std::vector<Session> sessions_;
    std::optional<QDateTime> wallOrigin_;
    std::unique_ptr<Columns> columns_;
    std::unique_ptr<Pyramid> pyramid_;
    std::vector<std::int32_t> firstSteps_; // the current session's first steps
};

} // namespace tervu::recordfile

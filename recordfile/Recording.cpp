// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordfile/Recording.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tervu::recordfile {

namespace {

// Rows per chunk: the columns grow a chunk at a time, so that a long file
// never has a vector of all its rows copied to a larger one.
constexpr std::int64_t ChunkRows = 65536;

// A gap: a step longer than one and a half usual ones, which one missed
// sample always leaves; a sample taken less than half a step late does not.
bool IsGap(std::int64_t step, std::int32_t interval)
{
    return interval > 0 && step * 2 > static_cast<std::int64_t>(interval) * 3;
}

// The usual step is the median of a session's first steps: one late sample
// or one gap among them does not move it.
constexpr std::size_t StepsJudged = 63;

} // namespace

struct Recording::Columns {
    struct Chunk {
        std::vector<std::uint32_t> Times;   // ms since the session's start
        std::vector<Count> Readings;        // row-major
        std::vector<std::uint64_t> Breaks;  // a bit a row
    };
    std::vector<std::unique_ptr<Chunk>> Chunks;
    int Channels = 8;

    Chunk& For(std::int64_t row)
    {
        const auto index = static_cast<std::size_t>(row / ChunkRows);
        while (Chunks.size() <= index) {
            auto chunk = std::make_unique<Chunk>();
            chunk->Times.reserve(ChunkRows);
            chunk->Readings.reserve(static_cast<std::size_t>(ChunkRows) * static_cast<std::size_t>(Channels));
            chunk->Breaks.assign(ChunkRows / 64, 0);
            Chunks.push_back(std::move(chunk));
        }
        return *Chunks[index];
    }
    const Chunk& At(std::int64_t row) const { return *Chunks[static_cast<std::size_t>(row / ChunkRows)]; }
};

Recording::Recording(Kind kind, int channels)
    : kind_(kind),
      channels_(std::clamp(channels, 1, MaxChannels)),
      columns_(std::make_unique<Columns>()),
      pyramid_(std::make_unique<Pyramid>(channels_))
{
    columns_->Channels = channels_;
}

Recording::Recording(Recording&&) noexcept = default;
Recording& Recording::operator=(Recording&&) noexcept = default;
Recording::~Recording() = default;

QString Recording::ChannelName(int column) const
{
    return QStringLiteral("Ch%1").arg(ChannelNumber(column));
}

std::int64_t Recording::TimeMs(std::int64_t row) const
{
    if (kind_ == Kind::XY)
        return row;
    const Columns::Chunk& chunk = columns_->At(row);
    const std::uint32_t own = chunk.Times[static_cast<std::size_t>(row % ChunkRows)];
    return sessions_[static_cast<std::size_t>(SessionOf(row))].AxisOffsetMs + own;
}

Count Recording::Reading(std::int64_t row, int column) const
{
    const Columns::Chunk& chunk = columns_->At(row);
    return chunk.Readings[static_cast<std::size_t>(row % ChunkRows) * static_cast<std::size_t>(channels_) +
                          static_cast<std::size_t>(column)];
}

const Count* Recording::RowReadings(std::int64_t row) const
{
    const Columns::Chunk& chunk = columns_->At(row);
    return &chunk.Readings[static_cast<std::size_t>(row % ChunkRows) * static_cast<std::size_t>(channels_)];
}

double Recording::Volts(std::int64_t row, int column) const
{
    const Count c = Reading(row, column);
    return c == NoReading ? std::numeric_limits<double>::quiet_NaN() : c / 1000.0;
}

bool Recording::BreakBefore(std::int64_t row) const
{
    if (row <= 0 || row >= rows_)
        return false;
    const Columns::Chunk& chunk = columns_->At(row);
    const auto i = static_cast<std::size_t>(row % ChunkRows);
    return ((chunk.Breaks[i / 64] >> (i % 64)) & 1u) != 0;
}

int Recording::SessionOf(std::int64_t row) const
{
    if (sessions_.size() <= 1)
        return 0;
    const auto it = std::upper_bound(sessions_.begin(), sessions_.end(), row,
                                     [](std::int64_t r, const Session& s) { return r < s.FirstRow; });
    return std::max(0, static_cast<int>(it - sessions_.begin()) - 1);
}

std::int64_t Recording::FirstMs() const
{
    return rows_ == 0 ? 0 : TimeMs(0);
}

std::int64_t Recording::LastMs() const
{
    return rows_ == 0 ? 0 : TimeMs(rows_ - 1);
}

std::optional<QDateTime> Recording::WallAt(std::int64_t axisMs) const
{
    if (!wallOrigin_)
        return std::nullopt;
    return wallOrigin_->addMSecs(axisMs);
}

std::int64_t Recording::LowerBound(std::int64_t ms) const
{
    std::int64_t lo = 0;
    std::int64_t hi = rows_;
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (TimeMs(mid) < ms)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::int64_t Recording::Nearest(std::int64_t ms) const
{
    if (rows_ == 0)
        return -1;
    const std::int64_t after = LowerBound(ms);
    if (after == rows_)
        return rows_ - 1;
    if (after == 0)
        return 0;
    return ms - TimeMs(after - 1) <= TimeMs(after) - ms ? after - 1 : after;
}

void Recording::StartSession(std::optional<QDateTime> wallStart)
{
    Session session;
    session.FirstRow = rows_;
    session.WallStart = std::move(wallStart);
    // Placed when its first row comes: the offset depends on that row's time.
    session.AxisOffsetMs = std::numeric_limits<std::int64_t>::min();
    if (!sessions_.empty() && sessions_.back().FirstRow == rows_)
        sessions_.back() = session; // an empty session is replaced
    else
        sessions_.push_back(session);
}

void Recording::PlaceSession(Session& session, std::uint32_t firstOwnMs) const
{
    if (&session == &sessions_.front()) {
        // The first row's own time stands: a copy whose first row is not at 0 keeps its times.
        session.AxisOffsetMs = 0;
        return;
    }
    const Session& before = sessions_[sessions_.size() - 2];
    const std::int64_t previousEnd = TimeMs(rows_ - 1);
    const std::int64_t previousSpan = previousEnd - TimeMs(before.FirstRow);
    if (wallOrigin_ && session.WallStart) {
        const std::int64_t onClock = wallOrigin_->msecsTo(*session.WallStart) - firstOwnMs;
        if (onClock + firstOwnMs > previousEnd) {
            session.AxisOffsetMs = onClock;
            return;
        }
    }
    // One after another, with a break wide enough to see at the whole
    // recording's scale.
    const std::int64_t gap = std::max<std::int64_t>(1000, previousSpan / 50);
    session.AxisOffsetMs = previousEnd + gap - firstOwnMs;
}

void Recording::Append(const Row& row)
{
    const std::int64_t elapsed = row.Elapsed.count();
    const auto own = static_cast<std::uint32_t>(std::clamp<std::int64_t>(elapsed, 0, std::numeric_limits<std::uint32_t>::max()));
    bool startsSession = sessions_.empty();
    if (!startsSession && rows_ > sessions_.back().FirstRow) {
        const Columns::Chunk& last = columns_->At(rows_ - 1);
        // Times that go back, or a second row at 0: --append's next session.
        if (own < last.Times[static_cast<std::size_t>((rows_ - 1) % ChunkRows)] || own == 0)
            startsSession = true;
    }
    const auto wall = [&row]() -> std::optional<QDateTime> {
        if (row.Wall)
            return row.Wall;
        if (row.WallUtcMs)
            return QDateTime::fromMSecsSinceEpoch(*row.WallUtcMs, Qt::OffsetFromUTC, row.WallOffsetSeconds);
        return std::nullopt;
    };
    if (startsSession)
        StartSession(wall());
    Session& session = sessions_.back();
    const bool first = session.FirstRow == rows_;
    if (first) {
        firstSteps_.clear();
        if (!session.WallStart)
            session.WallStart = wall();
        if (sessions_.size() == 1 && session.WallStart)
            wallOrigin_ = session.WallStart->addMSecs(-static_cast<qint64>(own));
        PlaceSession(session, own);
    }

    bool gap = false;
    if (!first) {
        const Columns::Chunk& last = columns_->At(rows_ - 1);
        const std::int64_t step = static_cast<std::int64_t>(own) - last.Times[static_cast<std::size_t>((rows_ - 1) % ChunkRows)];
        gap = IsGap(step, session.IntervalMs);
        if (step > 0 && firstSteps_.size() < StepsJudged) {
            firstSteps_.push_back(static_cast<std::int32_t>(std::min<std::int64_t>(step, std::numeric_limits<std::int32_t>::max())));
            std::vector<std::int32_t> sorted = firstSteps_;
            std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
            session.IntervalMs = sorted[sorted.size() / 2];
        }
    }

    Columns::Chunk& chunk = columns_->For(rows_);
    chunk.Times.push_back(own);
    std::array<Count, MaxChannels> counts{};
    for (int c = 0; c < channels_; ++c) {
        const std::int32_t v = row.Readings[static_cast<std::size_t>(c)];
        counts[static_cast<std::size_t>(c)] = v < 0 || v > FullScale ? NoReading : static_cast<Count>(v);
        chunk.Readings.push_back(counts[static_cast<std::size_t>(c)]);
    }
    if ((first && rows_ > 0) || gap) {
        const auto i = static_cast<std::size_t>(rows_ % ChunkRows);
        chunk.Breaks[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    ++rows_;
    pyramid_->AddRow(counts.data());
}

void Recording::Append(std::uint32_t elapsedMs, const std::array<std::int32_t, 8>& readings)
{
    Row row;
    row.Elapsed = std::chrono::milliseconds(elapsedMs);
    row.Readings = readings;
    Append(row);
}

std::size_t Recording::MemoryBytes() const
{
    std::size_t bytes = pyramid_->MemoryBytes();
    for (const auto& chunk : columns_->Chunks)
        bytes += chunk->Times.capacity() * sizeof(std::uint32_t) + chunk->Readings.capacity() * sizeof(Count) +
                 chunk->Breaks.capacity() * sizeof(std::uint64_t);
    return bytes;
}

} // namespace tervu::recordfile

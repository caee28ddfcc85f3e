// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordfile/Pyramid.h"

#include <algorithm>

namespace tervu::recordfile {

void Extent::Add(std::uint16_t value)
{
    if (value == 0xFFFF)
        return;
    Min = std::min(Min, value);
    Max = std::max(Max, value);
    ++Count;
}

void Extent::Add(const Extent& other)
{
    if (other.Count == 0)
        return;
    Min = std::min(Min, other.Min);
    Max = std::max(Max, other.Max);
    Count += other.Count;
}

void Sums::Add(std::uint16_t value)
{
    if (value == 0xFFFF)
        return;
    ++Count;
    Sum += value;
    SumSq += static_cast<std::uint64_t>(value) * value;
}

void Sums::Add(const Sums& other)
{
    Count += other.Count;
    Sum += other.Sum;
    SumSq += other.SumSq;
}

namespace {

// Min and max only: the block's count is not needed to draw it, and four
// bytes a channel keep the lowest level at a sixteenth of the readings.
struct MinMax {
    std::uint16_t Min = 0xFFFF;
    std::uint16_t Max = 0;
};

} // namespace

struct Pyramid::Level {
    std::int64_t BlockRows = 0;
    std::vector<MinMax> Blocks; // block-major: block * channels + column
};

Pyramid::Pyramid(int channels)
    : channels_(channels)
{
}

Pyramid::~Pyramid() = default;

void Pyramid::AddRow(const std::uint16_t* readings)
{
    const std::int64_t row = rows_++;
    const auto channels = static_cast<std::size_t>(channels_);
    if (levels_.empty()) {
        levels_.push_back(std::make_unique<Level>());
        levels_[0]->BlockRows = BaseBlock;
    }
    // The lowest level's block under way takes the row; the levels above
    // get a block only once the Fanout blocks below it are complete.
    Level& base = *levels_[0];
    const auto block = static_cast<std::size_t>(row / BaseBlock);
    if (base.Blocks.size() < (block + 1) * channels)
        base.Blocks.resize((block + 1) * channels);
    MinMax* m = &base.Blocks[block * channels];
    for (std::size_t c = 0; c < channels; ++c) {
        const std::uint16_t v = readings[c];
        if (v == 0xFFFF)
            continue;
        m[c].Min = std::min(m[c].Min, v);
        m[c].Max = std::max(m[c].Max, v);
    }
    const auto sumsBlock = static_cast<std::size_t>(row / SumsRows);
    if (sums_.size() < (sumsBlock + 1) * channels)
        sums_.resize((sumsBlock + 1) * channels);
    for (std::size_t c = 0; c < channels; ++c)
        sums_[sumsBlock * channels + c].Add(readings[c]);

    for (std::size_t level = 0; rows_ % (levels_[level]->BlockRows * Fanout) == 0; ++level) {
        // Level + 1's block over the Fanout blocks just completed.
        if (level + 1 == levels_.size()) {
            levels_.push_back(std::make_unique<Level>());
            levels_.back()->BlockRows = levels_[level]->BlockRows * Fanout;
        }
        const Level& below = *levels_[level];
        Level& above = *levels_[level + 1];
        const auto upper = static_cast<std::size_t>(rows_ / above.BlockRows - 1);
        above.Blocks.resize((upper + 1) * channels);
        for (std::size_t b = upper * Fanout; b < (upper + 1) * Fanout; ++b)
            for (std::size_t c = 0; c < channels; ++c) {
                MinMax& to = above.Blocks[upper * channels + c];
                const MinMax& from = below.Blocks[b * channels + c];
                to.Min = std::min(to.Min, from.Min);
                to.Max = std::max(to.Max, from.Max);
            }
    }
}

// Blocks wholly inside [b, e) from the given level down, the ends left to
// the levels below and finally to the rows themselves: rows(b, e) for rows
// read one by one, blocks(first, count) for the whole blocks of a level,
// first pointing to the first block's min/max of every channel.
template <class OnRows, class OnBlocks>
void Pyramid::Walk(int level, std::int64_t b, std::int64_t e, OnRows& rows, OnBlocks& blocks) const
{
    if (b >= e)
        return;
    if (level < 0) {
        rows(b, e);
        return;
    }
    const auto channels = static_cast<std::size_t>(channels_);
    const Level& l = *levels_[static_cast<std::size_t>(level)];
    const std::int64_t size = l.BlockRows;
    const std::int64_t first = (b + size - 1) / size;
    // Only complete blocks: the one under way is read row by row.
    std::int64_t last = first; // one past the last whole block
    while ((last + 1) * size <= e && (last + 1) * size <= rows_ &&
           static_cast<std::size_t>(last + 1) * channels <= l.Blocks.size())
        ++last;
    if (last == first) {
        Walk(level - 1, b, e, rows, blocks);
        return;
    }
    Walk(level - 1, b, first * size, rows, blocks);
    for (std::int64_t i = first; i < last; ++i)
        blocks(&l.Blocks[static_cast<std::size_t>(i) * channels]);
    Walk(level - 1, last * size, e, rows, blocks);
}

Extent Pyramid::RangeExtent(std::int64_t begin, std::int64_t end, int column, const ReadingFn& reading) const
{
    Extent extent;
    auto rows = [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t r = b; r < e; ++r)
            extent.Add(reading(r, column));
    };
    auto blocks = [&](const MinMax* block) {
        const MinMax& m = block[column];
        if (m.Min <= m.Max) {
            extent.Min = std::min(extent.Min, m.Min);
            extent.Max = std::max(extent.Max, m.Max);
            extent.Count += 1; // blocks with readings; callers only test for none
        }
    };
    Walk(static_cast<int>(levels_.size()) - 1, std::max<std::int64_t>(begin, 0), std::min(end, rows_), rows, blocks);
    return extent;
}

void Pyramid::RangeExtents(std::int64_t begin, std::int64_t end, const RowFn& rowReadings, Extent* out) const
{
    const auto channels = static_cast<std::size_t>(channels_);
    auto rows = [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t r = b; r < e; ++r) {
            const std::uint16_t* v = rowReadings(r);
            for (std::size_t c = 0; c < channels; ++c)
                out[c].Add(v[c]);
        }
    };
    auto blocks = [&](const MinMax* m) {
        for (std::size_t c = 0; c < channels; ++c)
            if (m[c].Min <= m[c].Max) {
                out[c].Min = std::min(out[c].Min, m[c].Min);
                out[c].Max = std::max(out[c].Max, m[c].Max);
                out[c].Count += 1;
            }
    };
    Walk(static_cast<int>(levels_.size()) - 1, std::max<std::int64_t>(begin, 0), std::min(end, rows_), rows, blocks);
}

Sums Pyramid::RangeSums(std::int64_t begin, std::int64_t end, int column, const ReadingFn& reading) const
{
    Sums sums;
    begin = std::max<std::int64_t>(begin, 0);
    end = std::min(end, rows_);
    if (begin >= end)
        return sums;
    const auto channels = static_cast<std::size_t>(channels_);
    const std::int64_t first = (begin + SumsRows - 1) / SumsRows;
    std::int64_t last = end / SumsRows; // whole blocks end here
    if (end == rows_)
        last = (end + SumsRows - 1) / SumsRows; // the open block holds exactly the rows so far
    if (first >= last) {
        for (std::int64_t r = begin; r < end; ++r)
            sums.Add(reading(r, column));
        return sums;
    }
    for (std::int64_t r = begin; r < first * SumsRows; ++r)
        sums.Add(reading(r, column));
    for (std::int64_t i = first; i < last; ++i)
        sums.Add(sums_[static_cast<std::size_t>(i) * channels + static_cast<std::size_t>(column)]);
    for (std::int64_t r = last * SumsRows; r < end; ++r)
        sums.Add(reading(r, column));
    return sums;
}

std::size_t Pyramid::MemoryBytes() const
{
    std::size_t bytes = sums_.capacity() * sizeof(Sums);
    for (const auto& l : levels_)
        bytes += l->Blocks.capacity() * sizeof(MinMax);
    return bytes;
}

} // namespace tervu::recordfile

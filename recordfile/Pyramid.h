// SPDX-License-Identifier: GPL-3.0-or-later
// Min/max of every channel over blocks of rows, in levels of growing block
// size, so that a range of any length is summarised from a few hundred
// blocks plus the rows at its ends. Kept up to date as rows are appended.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tervu::recordfile {

// Of the readings in a range that are readings (not NoReading); Count 0
// when there are none, Min and Max then meaningless. From the pyramid,
// Count is not the number of readings (Sums has that), only never 0 when
// there is one.
struct Extent {
    std::uint16_t Min = 0xFFFF;
    std::uint16_t Max = 0;
    std::int64_t Count = 0;
    void Add(std::uint16_t value);
    void Add(const Extent& other);
};

// Sums for statistics, exact in integers (counts fit 12 bits).
struct Sums {
    std::int64_t Count = 0;
    std::uint64_t Sum = 0;   // of counts
    std::uint64_t SumSq = 0; // of counts squared
    void Add(std::uint16_t value);
    void Add(const Sums& other);
};

class Pyramid {
public:
    // Rows per block at the lowest level and the factor between levels.
    static constexpr int BaseBlock = 16;
    static constexpr int Fanout = 8;

    explicit Pyramid(int channels);
    ~Pyramid();

    // Called for every appended row with its readings (channels() values).
    void AddRow(const std::uint16_t* readings);
    std::int64_t Rows() const { return rows_; }

    // Min/max and sums of a column over rows [begin, end); reading(row, column)
    // gives the rows not covered by whole blocks.
    using ReadingFn = std::function<std::uint16_t(std::int64_t row, int column)>;
    Extent RangeExtent(std::int64_t begin, std::int64_t end, int column, const ReadingFn& reading) const;
    Sums RangeSums(std::int64_t begin, std::int64_t end, int column, const ReadingFn& reading) const;

    // The same for every channel at once: out[c] for column c (channels()
    // of them); rowReadings(row) points to the row's readings.
    using RowFn = std::function<const std::uint16_t*(std::int64_t row)>;
    void RangeExtents(std::int64_t begin, std::int64_t end, const RowFn& rowReadings, Extent* out) const;

    std::size_t MemoryBytes() const;

private:
    struct Level;
    template <class OnRows, class OnBlocks>
    void Walk(int level, std::int64_t b, std::int64_t e, OnRows& rows, OnBlocks& blocks) const;
    int channels_;
    std::int64_t rows_ = 0;
    std::vector<std::unique_ptr<Level>> levels_;
    // Sums over blocks of SumsRows: large enough to cost little, small
    // enough that a range's ends take few rows.
    static constexpr std::int64_t SumsRows = 1024;
    std::vector<Sums> sums_;
};

} // namespace tervu::recordfile

// SPDX-License-Identifier: GPL-3.0-or-later
// The min/max pyramid, the decimation and the statistics against the rows
// themselves, counted out in the test.
#include "recordfile/Decimate.h"
#include "recordfile/Recording.h"
#include "recordfile/Statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace tervu::recordfile {
namespace {

// Rows every 20 ms with noise, a stretch of no readings on channel 2, a gap
// in the times, and a second session.
Recording MakeRecording(int rows, unsigned seed = 1)
{
    Recording r;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, 4095);
    std::uint32_t t = 0;
    for (int i = 0; i < rows; ++i) {
        std::array<std::int32_t, 8> readings{};
        for (int c = 0; c < 8; ++c)
            readings[static_cast<std::size_t>(c)] = value(random);
        if (i % 997 < 40)
            readings[2] = -1; // no reading
        if (i == rows / 3)
            t += 2000; // missed samples
        if (i == 2 * rows / 3)
            t = 0; // --append
        r.Append(t, readings);
        t += 20;
    }
    return r;
}

TEST(Pyramid, RangeExtentsAndSumsAreThoseOfTheRows)
{
    const Recording r = MakeRecording(100000);
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> row(0, r.RowCount());
    const auto reading = [&r](std::int64_t i, int c) { return r.Reading(i, c); };
    for (int k = 0; k < 300; ++k) {
        std::int64_t a = row(random), b = row(random);
        if (k < 5) { a = 0; b = r.RowCount(); } // whole
        if (a > b)
            std::swap(a, b);
        for (int c : {0, 2, 7}) {
            Extent expected;
            Sums sums;
            for (std::int64_t i = a; i < b; ++i) {
                expected.Add(r.Reading(i, c));
                sums.Add(r.Reading(i, c));
            }
            const Extent got = r.MinMax().RangeExtent(a, b, c, reading);
            const Sums gotSums = r.MinMax().RangeSums(a, b, c, reading);
            ASSERT_EQ(got.Count > 0, expected.Count > 0) << a << ".." << b;
            if (expected.Count > 0) {
                ASSERT_EQ(got.Min, expected.Min) << a << ".." << b << " ch " << c;
                ASSERT_EQ(got.Max, expected.Max) << a << ".." << b << " ch " << c;
            }
            ASSERT_EQ(gotSums.Count, sums.Count);
            ASSERT_EQ(gotSums.Sum, sums.Sum);
            ASSERT_EQ(gotSums.SumSq, sums.SumSq);
        }
    }
}

TEST(Pyramid, KeepsUpWithRowsAppendedOneByOne)
{
    Recording r;
    const auto reading = [&r](std::int64_t i, int c) { return r.Reading(i, c); };
    std::uint16_t lo = 0xFFFF, hi = 0;
    for (int i = 0; i < 5000; ++i) {
        const int v = (i * 7919) % 4096;
        std::array<std::int32_t, 8> readings{};
        readings.fill(v);
        r.Append(static_cast<std::uint32_t>(i * 20), readings);
        lo = std::min<std::uint16_t>(lo, static_cast<std::uint16_t>(v));
        hi = std::max<std::uint16_t>(hi, static_cast<std::uint16_t>(v));
        const Extent e = r.MinMax().RangeExtent(0, r.RowCount(), 0, reading);
        ASSERT_EQ(e.Min, lo) << i;
        ASSERT_EQ(e.Max, hi) << i;
    }
}

TEST(Recording, LateSamplesAreNoGapsMissedOnesAre)
{
    // 20 ms, with samples taken up to 9 ms late (the next one on time), so
    // that the first steps are 20, 29, 11 and 1: none of it is a gap; one
    // missed sample (late neighbours or not) is, and so are two.
    Recording r;
    const std::uint32_t times[] = {0, 20, 49, 60, 61, 80, 100, 129, 140, 180, 200, 220, 269, 280, 340, 360};
    for (const std::uint32_t t : times)
        r.Append(t, {});
    EXPECT_EQ(r.Sessions()[0].IntervalMs, 20);
    for (std::int64_t i = 1; i < r.RowCount(); ++i) {
        const std::int64_t t = r.TimeMs(i);
        EXPECT_EQ(r.BreakBefore(i), t == 180 || t == 269 || t == 340) << t;
    }
}

TEST(Recording, TimesSessionsAndNearest)
{
    const Recording r = MakeRecording(3000);
    ASSERT_EQ(r.Sessions().size(), 2u);
    EXPECT_TRUE(r.BreakBefore(1000)); // missed samples
    EXPECT_TRUE(r.BreakBefore(2000)); // the appended session
    EXPECT_EQ(r.TimeMs(999) + 2020, r.TimeMs(1000));
    for (std::int64_t i = 1; i < r.RowCount(); ++i)
        ASSERT_LT(r.TimeMs(i - 1), r.TimeMs(i));
    // Nearest: ties go to the earlier row, beyond the ends the end rows.
    EXPECT_EQ(r.Nearest(-50), 0);
    EXPECT_EQ(r.Nearest(30), 1); // 20 and 40 equally near: 20
    EXPECT_EQ(r.Nearest(31), 2);
    EXPECT_EQ(r.Nearest(r.LastMs() + 1000), r.RowCount() - 1);
    EXPECT_EQ(r.Nearest(r.TimeMs(999) + 1000), 999);  // in the gap, nearer its start
    EXPECT_EQ(r.Nearest(r.TimeMs(1000) - 900), 1000); // nearer its end
}

TEST(Decimate, ColumnsHoldTheRowsMinAndMaxAndNeverJoinAcrossAGap)
{
    const Recording r = MakeRecording(20000);
    const double t0 = 0, t1 = static_cast<double>(r.LastMs()) + 1;
    const int columns = 333;
    for (int c : {0, 2}) {
        const std::vector<Column> cols = Decimate(r, c, t0, t1, columns);
        ASSERT_EQ(cols.size(), static_cast<std::size_t>(columns));
        const double width = (t1 - t0) / columns;
        std::int64_t previousLast = -1;
        for (int k = 0; k < columns; ++k) {
            std::uint16_t lo = 0xFFFF, hi = 0;
            std::int64_t first = -1, last = -1;
            for (std::int64_t i = 0; i < r.RowCount(); ++i) {
                const double t = static_cast<double>(r.TimeMs(i));
                if (t < std::ceil(t0 + width * k) || t >= std::ceil(k + 1 == columns ? t1 : t0 + width * (k + 1)))
                    continue;
                const std::uint16_t v = r.Reading(i, c);
                if (v == NoReading)
                    continue;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                if (first < 0)
                    first = i;
                last = i;
            }
            const Column& col = cols[static_cast<std::size_t>(k)];
            ASSERT_EQ(col.Empty, first < 0) << k;
            if (first < 0) {
                previousLast = -1;
                continue;
            }
            EXPECT_EQ(col.Min, lo) << k;
            EXPECT_EQ(col.Max, hi) << k;
            EXPECT_EQ(col.First, r.Reading(first, c));
            EXPECT_EQ(col.Last, r.Reading(last, c));
            bool gapBetween = previousLast != first - 1;
            for (std::int64_t i = std::max<std::int64_t>(previousLast + 1, 1); i <= first; ++i)
                gapBetween = gapBetween || r.BreakBefore(i);
            EXPECT_EQ(col.BreakBefore, gapBetween || previousLast < 0) << k;
            previousLast = last;
        }
    }
}

TEST(Decimate, AllChannelsAtOnceAreEachChannelsColumns)
{
    const Recording r = MakeRecording(30000);
    const double t0 = 1234.5;
    const double t1 = static_cast<double>(r.LastMs()) - 77;
    const std::vector<std::int64_t> rows = ColumnRows(r, t0, t1, 517);
    ASSERT_EQ(rows.size(), 518u);
    for (std::size_t k = 0; k < rows.size(); ++k) { // the same as one search each
        const double at = k + 1 == rows.size() ? t1 : t0 + (t1 - t0) / 517 * static_cast<double>(k);
        ASSERT_EQ(rows[k], r.LowerBound(static_cast<std::int64_t>(std::ceil(at)))) << k;
    }
    const auto all = DecimateAll(r, rows);
    ASSERT_EQ(all.size(), 8u);
    for (int c = 0; c < 8; ++c) {
        const std::vector<Column> one = Decimate(r, c, rows);
        ASSERT_EQ(all[static_cast<std::size_t>(c)].size(), one.size());
        for (std::size_t k = 0; k < one.size(); ++k) {
            const Column& a = all[static_cast<std::size_t>(c)][k];
            ASSERT_EQ(a.Empty, one[k].Empty);
            if (a.Empty)
                continue;
            ASSERT_EQ(a.Min, one[k].Min);
            ASSERT_EQ(a.Max, one[k].Max);
            ASSERT_EQ(a.First, one[k].First);
            ASSERT_EQ(a.Last, one[k].Last);
            ASSERT_EQ(a.BreakBefore, one[k].BreakBefore);
        }
    }
}

TEST(Decimate, ARangeOutsideTheRowsIsEmpty)
{
    const Recording r = MakeRecording(100);
    for (const Column& col : Decimate(r, 0, -5000, -1000, 10))
        EXPECT_TRUE(col.Empty);
    EXPECT_TRUE(Decimate(r, 0, 0, 1000, 0).empty());
    EXPECT_EQ(Decimate(Recording(), 0, 0, 1000, 4).size(), 4u);
}

TEST(Statistics, MatchFiguresComputedFromTheRows)
{
    const Recording r = MakeRecording(50000);
    for (const auto& [a, b] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 50000}, {17, 31000}, {990, 1050}, {5, 5}}) {
        const std::vector<ChannelStats> stats = ComputeStats(r, {0, 2, 5}, a, b);
        for (const ChannelStats& s : stats) {
            double lo = 1e9, hi = -1e9, sum = 0, sq = 0;
            std::int64_t n = 0;
            for (std::int64_t i = a; i < b; ++i) {
                const double v = r.Volts(i, s.Column);
                if (std::isnan(v))
                    continue;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                sum += v;
                sq += v * v;
                ++n;
            }
            ASSERT_EQ(s.Samples, n);
            if (n == 0)
                continue;
            EXPECT_DOUBLE_EQ(s.Min, lo);
            EXPECT_DOUBLE_EQ(s.Max, hi);
            EXPECT_NEAR(s.Mean, sum / static_cast<double>(n), 1e-12);
            EXPECT_NEAR(s.Rms, std::sqrt(sq / static_cast<double>(n)), 1e-12);
            EXPECT_NEAR(s.PeakToPeak, hi - lo, 1e-12);
        }
    }
}

TEST(Statistics, TableIsTabSeparatedGermanWithTheLocalesSeparator)
{
    Recording r;
    r.Append(0, {1000, 0, 0, 0, 0, 0, 0, 0});
    r.Append(20, {3000, 0, 0, 0, 0, 0, 0, 0});
    const QString table = StatsTable(r, ComputeStats(r, std::vector<int>{0}, 0, 2), QLocale(QLocale::German));
    EXPECT_EQ(table, QStringLiteral("Kanal\tMin/V\tMax/V\tMittel/V\tEffektiv/V\tSpitze-Spitze/V\tWerte\n"
                                    "Ch1\t1,000\t3,000\t2,0000\t2,2361\t2,000\t2\n"));
    EXPECT_EQ(StatsTable(r, ComputeStats(r, std::vector<int>{1}, 1, 1)),
              QStringLiteral("Kanal\tMin/V\tMax/V\tMittel/V\tEffektiv/V\tSpitze-Spitze/V\tWerte\nCh2\t–\t–\t–\t–\t–\t0\n"));
}

} // namespace
} // namespace tervu::recordfile

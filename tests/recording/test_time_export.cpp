// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/TimeExport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace tervu::recording {
namespace {

using namespace std::chrono_literals;

constexpr std::array<std::int32_t, 8> Constants{0, 1, 1000, 2048, 4095, 15, 16, 4080};

TEST(TimeExportTest, HeaderAndFieldsFollowTheExportLayout)
{
    EXPECT_EQ(TimeHeader(false), QStringLiteral("t/s\tCh1/V\tCh2/V\tCh3/V\tCh4/V\tCh5/V\tCh6/V\tCh7/V\tCh8/V"));
    EXPECT_EQ(TimeHeader(true), QStringLiteral("Zeit\t") + TimeHeader(false));

    TimeRow row;
    row.Elapsed = 31ms;
    row.Readings = Constants;
    EXPECT_EQ(TimeLine(row, TimeColumns{QLocale::c(), false}),
              QStringLiteral("0.031\t0\t0.001\t1\t2.048\t4.095\t0.015\t0.016\t4.08"));
    EXPECT_EQ(TimeLine(row, TimeColumns{QLocale(QLocale::German), false}),
              QStringLiteral("0,031\t0\t0,001\t1\t2,048\t4,095\t0,015\t0,016\t4,08"));

    row.Elapsed = 86'400'000ms; // no digit grouping
    row.Wall = QDateTime(QDate(2026, 12, 15), QTime(20, 14, 46, 123), QTimeZone(3600));
    EXPECT_EQ(TimeLine(row, TimeColumns{QLocale(QLocale::German), true}),
              QStringLiteral("2026-12-15T20:14:46.123+01:00\t86400\t0\t0,001\t1\t2,048\t4,095\t0,015\t0,016\t4,08"));

    // Appending adds the same fields to what is there.
    QString text = QStringLiteral("before\r\n");
    AppendTimeLine(text, row, TimeColumns{QLocale::c(), false});
    EXPECT_EQ(text, QStringLiteral("before\r\n86400\t0\t0.001\t1\t2.048\t4.095\t0.015\t0.016\t4.08"));
}

TEST(TimeExportTest, TimestampAlwaysCarriesTheOffset)
{
    const QDate date(2026, 7, 1);
    const QTime time(8, 5, 0, 7);
    EXPECT_EQ(IsoTimestamp(QDateTime(date, time, QTimeZone(7200))), QStringLiteral("2026-07-01T08:05:00.007+02:00"));
    EXPECT_EQ(IsoTimestamp(QDateTime(date, time, QTimeZone(-19800))), QStringLiteral("2026-07-01T08:05:00.007-05:30"));
    EXPECT_EQ(IsoTimestamp(QDateTime(date, time, QTimeZone::utc())), QStringLiteral("2026-07-01T08:05:00.007+00:00"));
    const QDateTime local = QDateTime::currentDateTime();
    EXPECT_TRUE(IsoTimestamp(local).startsWith(local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))));
}

} // namespace
} // namespace tervu::recording

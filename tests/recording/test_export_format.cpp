// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/ExportFormat.h"

#include <gtest/gtest.h>

#include <limits>

namespace tervu::recording {
namespace {

struct Case {
    double value;
    const char* german;
    const char* c;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.c;
}

class FormatGTest : public ::testing::TestWithParam<Case> {};

TEST_P(FormatGTest, MatchesPrintfWithLocaleSeparator)
{
    const Case& c = GetParam();
    EXPECT_EQ(FormatG(c.value, QLocale(QLocale::German)), QString::fromUtf8(c.german));
    EXPECT_EQ(FormatG(c.value, QLocale::c()), QString::fromUtf8(c.c));
}

INSTANTIATE_TEST_SUITE_P(Values, FormatGTest, ::testing::Values(
    Case{0.0, "0", "0"},
    Case{1000 / 1000.0, "1", "1"},
    Case{31 / 1000.0, "0,031", "0.031"},
    Case{4095 / 1000.0, "4,095", "4.095"},
    Case{12500 / 1000.0, "12,5", "12.5"},
    Case{86400000 / 1000.0, "86400", "86400"},          // no digit grouping
    Case{4294967295u / 1000.0, "4294967,295", "4294967.295"},
    Case{0.1 + 0.2, "0,3", "0.3"},                      // 15 digits, not 17
    Case{1 / 3.0, "0,333333333333333", "0.333333333333333"},
    Case{-2.5, "-2,5", "-2.5"},
    Case{0.0001, "0,0001", "0.0001"},
    Case{0.00001, "1e-05", "1e-05"},
    Case{1.5e-7, "1,5e-07", "1.5e-07"},
    Case{999999999999999.0, "999999999999999", "999999999999999"},
    Case{1e15, "1e+15", "1e+15"}));

class FormatF2Test : public ::testing::TestWithParam<Case> {};

TEST_P(FormatF2Test, RoundsExactValueHalfAwayFromZero)
{
    const Case& c = GetParam();
    EXPECT_EQ(FormatF2(c.value, QLocale(QLocale::German)), QString::fromUtf8(c.german));
    EXPECT_EQ(FormatF2(c.value, QLocale::c()), QString::fromUtf8(c.c));
}

INSTANTIATE_TEST_SUITE_P(Values, FormatF2Test, ::testing::Values(
    Case{0.0, "0,00", "0.00"},
    Case{1005 / 1000.0, "1,00", "1.00"},  // just below 1.005
    Case{1125 / 1000.0, "1,13", "1.13"},  // exactly 1.125: printf gives 1.12
    Case{1235 / 1000.0, "1,24", "1.24"},  // just above 1.235
    Case{4095 / 1000.0, "4,09", "4.09"},  // just below 4.095
    Case{125 / 1000.0, "0,13", "0.13"},   // exact half
    Case{5 / 1000.0, "0,01", "0.01"},     // just above
    Case{15 / 1000.0, "0,01", "0.01"},    // just below
    Case{2.5, "2,50", "2.50"},
    Case{9.996, "10,00", "10.00"},        // carry into the units
    Case{99.999, "100,00", "100.00"},     // carry into a new digit
    Case{1234567.5, "1234567,50", "1234567.50"},
    Case{-1.125, "-1,13", "-1.13"},
    Case{-0.001, "-0,00", "-0.00"},       // as printf: the sign stays
    Case{0.004999, "0,00", "0.00"}));

TEST(FormatF2, NonFiniteValuesAsPrintf)
{
    const QLocale c = QLocale::c();
    EXPECT_EQ(FormatF2(std::numeric_limits<double>::infinity(), c), "inf");
    EXPECT_EQ(FormatF2(-std::numeric_limits<double>::infinity(), c), "-inf");
}

} // namespace
} // namespace tervu::recording

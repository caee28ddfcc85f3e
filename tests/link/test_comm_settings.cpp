// SPDX-License-Identifier: GPL-3.0-or-later
// The settings-string parser: what it accepts, what it refuses, and that a
// refused string leaves the record exactly as it was.
#include "link/CommSettings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tervu::link::Dcb;
using tervu::link::ParityKind;
using tervu::link::ParseCommSettings;
using tervu::link::StopBitsKind;

// A record nothing in the tables produces, so every change shows.
constexpr Dcb Before{4800, ParityKind::Odd, 6, StopBitsKind::Two, 0x12345678u};

struct Good {
    std::string Settings;
    Dcb Expected;
};

TEST(CommSettings, AcceptedStrings)
{
    const Good cases[] = {
        {"COM1:1200,N,8,1", {1200, ParityKind::None, 8, StopBitsKind::One, 0x12345678u}},
        {"COM2:1200,N,8,1", {1200, ParityKind::None, 8, StopBitsKind::One, 0x12345678u}},
        {"com3:9600,e,7,2", {9600, ParityKind::Even, 7, StopBitsKind::Two, 0x12345678u}},
        {"COM4 19200,O,5,1.5", {19200, ParityKind::Odd, 5, StopBitsKind::OneAndHalf, 0x12345678u}},
        {"COM1 : 1200 , N , 8 , 1", {1200, ParityKind::None, 8, StopBitsKind::One, 0x12345678u}},
        {"  COM9:115200,M,6,1  ", {115200, ParityKind::Mark, 6, StopBitsKind::One, 0x12345678u}},
        {"COM12:300,s,8,2", {300, ParityKind::Space, 8, StopBitsKind::Two, 0x12345678u}},
        {"2400,N,8,1", {2400, ParityKind::None, 8, StopBitsKind::One, 0x12345678u}},
        // Items left out or empty keep what the record held.
        {"COM1:1200", {1200, ParityKind::Odd, 6, StopBitsKind::Two, 0x12345678u}},
        {"COM1:1200,E", {1200, ParityKind::Even, 6, StopBitsKind::Two, 0x12345678u}},
        {"COM1:1200,,7", {1200, ParityKind::Odd, 7, StopBitsKind::Two, 0x12345678u}},
        {"COM1:1200,N,8,", {1200, ParityKind::None, 8, StopBitsKind::Two, 0x12345678u}},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.Settings);
        Dcb dcb = Before;
        EXPECT_TRUE(ParseCommSettings(c.Settings, dcb));
        EXPECT_EQ(dcb, c.Expected);
    }
}

TEST(CommSettings, RefusedStringsLeaveTheRecordUntouched)
{
    const std::string cases[] = {
        "",
        "   ",
        "COM1",
        "COM1:",
        "COM1:,N,8,1",         // baud rate missing
        "COM1:abc,N,8,1",
        "COM1:12a0,N,8,1",
        "COM1:0,N,8,1",
        "COM1:-1200,N,8,1",
        "COM1:99999999999,N,8,1",
        "COM1:1200,X,8,1",
        "COM1:1200,NO,8,1",
        "COM1:1200,N,9,1",
        "COM1:1200,N,4,1",
        "COM1:1200,N,8,3",
        "COM1:1200,N,8,1.0",
        "COM1:1200,N,8,1,X",   // more items than the four
        "COM1:1200;N;8;1",
        "COM11200,N,8,1",      // device name runs into the baud rate
        "COMX:1200,N,8,1",
        "COM1:1200,N,8,1 junk",
        // The baud rate is valid, a later item is not: nothing may change.
        "COM1:9600,N,8,7",
    };
    for (const std::string& settings : cases) {
        SCOPED_TRACE(settings);
        Dcb dcb = Before;
        EXPECT_FALSE(ParseCommSettings(settings, dcb));
        EXPECT_EQ(dcb, Before);
    }
}

} // namespace

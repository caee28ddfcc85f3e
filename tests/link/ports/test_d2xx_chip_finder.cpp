// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: the COM port number the D2XX device is looked up by.
#include "link/ports/ftdi/D2xxChipFinder.h"

#include <gtest/gtest.h>

namespace {

TEST(D2xxChipFinder, TheComPortNumberOfADeviceName)
{
    struct Case {
        const char* device;
        long number; // 0: names no COM port
    };
    for (const Case c : {Case{"COM5", 5}, Case{"com7", 7}, Case{"\\\\.\\COM12", 12}, Case{"COM256", 256},
                         Case{"COM", 0}, Case{"COM5x", 0}, Case{"COM-1", 0}, Case{"COM1234", 0},
                         Case{"/dev/ttyUSB0", 0}, Case{"", 0}}) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(tervu::link::ftdi::ComPortNumber(c.device), c.number);
    }
}

} // namespace

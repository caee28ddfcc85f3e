// SPDX-License-Identifier: GPL-3.0-or-later
// Port names and the devices they stand for.
#include "link/PortMap.h"

#include <gtest/gtest.h>

namespace {

using tervu::link::PortMap;

TEST(PortMapTest, DefaultsAndOverrides)
{
    PortMap ports;
#ifdef _WIN32
    EXPECT_EQ(ports.DeviceFor("COM1"), "COM1");
    EXPECT_EQ(ports.DeviceFor("com9"), "COM9");
    EXPECT_EQ(ports.DeviceFor("COM12"), "COM12");
#else
    EXPECT_EQ(ports.DeviceFor("COM1"), "/dev/ttyS0");
    EXPECT_EQ(ports.DeviceFor("com3"), "/dev/ttyS2");
    EXPECT_EQ(ports.DeviceFor("COM9"), "/dev/ttyS8");
#endif
    EXPECT_EQ(ports.DeviceFor("/dev/ttyACM0"), "/dev/ttyACM0");
    ports.Map("com2", "/dev/ttyUSB0");
    EXPECT_EQ(ports.DeviceFor("COM2"), "/dev/ttyUSB0");
}

} // namespace

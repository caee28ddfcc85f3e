// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the USB device behind a serial device in sysfs.
#include "link/ports/ftdi/UsbSysfs.h"
#include "tests/support/FakeSysfs.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Device paths inside the fake tree: only their names are looked up.
std::string Dev(const FakeSysfs& sys, const std::string& name)
{
    return (sys.Root() / "dev" / name).string();
}

using tervu::link::ftdi::FindUsbTty;
using tervu::link::ftdi::UsbLocation;

// FindUsbTty has to bring back bus, address and interface together, since a dual chip's two
// channels differ only in the interface. The fixture's numbers show where each comes from: device
// 3-1 with address 17 gives {3, 17, 0}, and 4-1 with address 5 and interface 1 gives {4, 5, 1}.
TEST(UsbSysfs, FindsTheAdapterItsPlaceAndTheTtysInterface)
{
    FakeSysfs sys;
    const auto usb = sys.AddUsbDevice("3-1", 0x0403, 0x6001, "FT232R USB UART", 17);
    sys.AddUsbSerialTty("ttyUSB0", usb, "ftdi_sio", "ftdi_sio");
    // channel B of a dual chip
    sys.AddUsbSerialTty("ttyUSB1", sys.AddUsbDevice("4-1", 0x0403, 0x6010, "Dual RS232", 5), "ftdi_sio", "ftdi_sio",
                        1);
    std::string why;
    const auto first = FindUsbTty(sys.Root(), Dev(sys, "ttyUSB0"), why);
    ASSERT_TRUE(first) << why;
    EXPECT_EQ(first->Where, (UsbLocation{3, 17, 0}));
    EXPECT_EQ(first->VendorId, 0x0403);
    EXPECT_EQ(first->ProductId, 0x6001);
    // Compared in canonical form, so the finder must give the device's folder with symlinks
    // resolved, not the route it took through the class links.
    EXPECT_EQ(first->UsbDevice, std::filesystem::canonical(usb));
    const auto second = FindUsbTty(sys.Root(), Dev(sys, "ttyUSB1"), why);
    ASSERT_TRUE(second) << why;
    EXPECT_EQ(second->Where, (UsbLocation{4, 5, 1}));
}

TEST(UsbSysfs, FollowsALinkToTheDevice)
{
    FakeSysfs sys;
    sys.AddUsbSerialTty("ttyUSB2", sys.AddUsbDevice("1-1", 0x0403, 0x6015, "FT230X Basic UART", 9), "ftdi_sio",
                        "ftdi_sio");
    // As /dev/serial/by-id/... links to ../../ttyUSB2; the target is never opened.
    const auto link = sys.Root() / "usb-FTDI_cable-if00-port0";
    // The relative target is taken from the link's own folder, here the tree's root, so it does
    // not lead to the tree's dev folder. The lookup has to work from the last name in the link's
    // text.
    std::filesystem::create_symlink("../../ttyUSB2", link);
    std::string why;
    const auto found = FindUsbTty(sys.Root(), link.string(), why);
    ASSERT_TRUE(found) << why;
    EXPECT_EQ(found->Where, (UsbLocation{1, 9, 0}));
}

// A link to a link, as udev rules may add beside /dev/serial/by-id: the
// device is the one at the end of the chain, not the first link's target.
TEST(UsbSysfs, FollowsLinksToTheirEnd)
{
    FakeSysfs sys;
    sys.AddUsbSerialTty("ttyUSB3", sys.AddUsbDevice("1-2", 0x0403, 0x6001, "FT232R USB UART", 5), "ftdi_sio",
                        "ftdi_sio");
    std::filesystem::create_directories(sys.Root() / "dev");
    std::ofstream(sys.Root() / "dev" / "ttyUSB3"); // a plain file where the node would be
    std::filesystem::create_symlink("ttyUSB3", sys.Root() / "dev" / "box");
    std::filesystem::create_symlink("dev/box", sys.Root() / "by-name");
    std::string why;
    const auto found = FindUsbTty(sys.Root(), (sys.Root() / "by-name").string(), why);
    ASSERT_TRUE(found) << why;
    EXPECT_EQ(found->Where, (UsbLocation{1, 5, 0}));
    EXPECT_EQ(found->Driver, "ftdi_sio");
}

TEST(UsbSysfs, SaysWhyThereIsNone)
{
    FakeSysfs sys;
    sys.AddTty("ttyTEST3", "platform/serial8250", "platform", "serial8250");
    const auto usb = sys.AddUsbDevice("2-1", 0x0403, 0x6001, "FT232R USB UART", 3);
    sys.AddUsbSerialTty("ttyUSB4", usb, "ftdi_sio", "ftdi_sio");
    // The tty and its USB device are still found; only the address is gone, which brings the
    // search to its last kind of failure.
    std::filesystem::remove(usb / "devnum");
    struct Case {
        const char* Device;
        const char* Says;
    };
    for (const Case c : {Case{"ttyNONE7", "no such serial device"}, Case{"ttyTEST3", "not on a USB adapter"},
                         Case{"ttyUSB4", "has no bus number, address or USB id"}}) {
        std::string why;
        EXPECT_FALSE(FindUsbTty(sys.Root(), Dev(sys, c.Device), why));
        EXPECT_NE(why.find(Dev(sys, c.Device)), std::string::npos) << why;
        EXPECT_NE(why.find(c.Says), std::string::npos) << why;
    }
}

} // namespace

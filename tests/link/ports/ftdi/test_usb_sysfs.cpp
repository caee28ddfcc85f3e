// Finding the USB device behind a serial device in sysfs.
#include "link/ports/ftdi/UsbSysfs.h"
#include "tests/link/ports/ftdi/FakeSysfs.h"

#include <gtest/gtest.h>

namespace {

// Device paths inside the fake tree: only their names are looked up.
std::string Dev(const tervu::test::FakeSysfs& sys, const std::string& name)
{
    return (sys.Root() / "dev" / name).string();
}

using tervu::link::ftdi::FindUsbTty;
using tervu::link::ftdi::UsbLocation;

TEST(UsbSysfs, FindsTheAdapterItsPlaceAndTheTtysInterface)
{
    tervu::test::FakeSysfs sys;
    const auto usb = sys.AddUsbTty("ttyUSB0", 3, 17, "0403", "6001");
    sys.AddUsbTty("ttyUSB1", 4, 5, "0403", "6010", 1); // channel B of a dual chip
    std::string why;
    const auto first = FindUsbTty(sys.Root(), Dev(sys, "ttyUSB0"), why);
    ASSERT_TRUE(first) << why;
    EXPECT_EQ(first->Where, (UsbLocation{3, 17, 0}));
    EXPECT_EQ(first->VendorId, 0x0403);
    EXPECT_EQ(first->ProductId, 0x6001);
    EXPECT_EQ(first->UsbDevice, std::filesystem::canonical(usb));
    const auto second = FindUsbTty(sys.Root(), Dev(sys, "ttyUSB1"), why);
    ASSERT_TRUE(second) << why;
    EXPECT_EQ(second->Where, (UsbLocation{4, 5, 1}));
}

TEST(UsbSysfs, FollowsALinkToTheDevice)
{
    tervu::test::FakeSysfs sys;
    sys.AddUsbTty("ttyUSB2", 1, 9, "0403", "6015");
    // As /dev/serial/by-id/... links to ../../ttyUSB2; the target is never opened.
    const auto link = sys.Root() / "usb-FTDI_cable-if00-port0";
    std::filesystem::create_symlink("../../ttyUSB2", link);
    std::string why;
    const auto found = FindUsbTty(sys.Root(), link.string(), why);
    ASSERT_TRUE(found) << why;
    EXPECT_EQ(found->Where, (UsbLocation{1, 9, 0}));
}

TEST(UsbSysfs, SaysWhyThereIsNone)
{
    tervu::test::FakeSysfs sys;
    sys.AddPlainTty("ttyTEST3");
    const auto usb = sys.AddUsbTty("ttyUSB4", 2, 3, "0403", "6001");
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

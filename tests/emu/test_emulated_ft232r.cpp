// Unmodified libftdi and libusb against the emulated FT232R under umockdev.
#include "tests/emu/UsbFtdiEmulator.h"

#include <ftdi.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using tervu::emu::UsbFtdiEmulator;

TEST(LibFtdi, OpensTheChipSetsSyncBitBangAndReadsSamplesBack)
{
    tervu::link::SimulatedBox box;
    UsbFtdiEmulator emulator(box);
    ftdi_context* ctx = ftdi_new();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ftdi_usb_open_bus_addr(ctx, 77, 2), 0) << ftdi_get_error_string(ctx);
    EXPECT_EQ(ctx->type, TYPE_R);
    ASSERT_EQ(ftdi_set_bitmode(ctx, 0x15, BITMODE_SYNCBB), 0) << ftdi_get_error_string(ctx);
    ASSERT_EQ(ftdi_set_baudrate(ctx, 100000), 0);
    std::vector<unsigned char> out{0xFF, 0xFE, 0xFE, 0xFA, 0xFF};
    ASSERT_EQ(ftdi_write_data(ctx, out.data(), static_cast<int>(out.size())), 5) << ftdi_get_error_string(ctx);
    std::vector<unsigned char> in(5);
    int got = 0;
    for (int tries = 0; got < 5 && tries < 100; ++tries) {
        const int n = ftdi_read_data(ctx, in.data() + got, 5 - got);
        ASSERT_GE(n, 0) << ftdi_get_error_string(ctx);
        got += n;
    }
    EXPECT_EQ(got, 5);
    EXPECT_EQ(in, (std::vector<unsigned char>{0xFF, 0xFF, 0xFE, 0xFE, 0xFA}));
    const auto counts = emulator.Counts();
    EXPECT_EQ(counts.BulkOut, 5u);
    EXPECT_EQ(counts.BulkIn, 5u);
    EXPECT_FALSE(counts.DriverBound);
    ftdi_usb_close(ctx);
    ftdi_free(ctx);
}

} // namespace

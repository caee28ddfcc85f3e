// SPDX-License-Identifier: GPL-3.0-or-later
// Unmodified libftdi 1.5 and libusb 1.0 against the emulated FT232R under
// umockdev: the chip itself, then the ftdi-sync port through the link with
// the simulated box on the chip's pins.
#include "link/Tervuhard.h"
#include "link/ports/ftdi/FtdiSyncPlatform.h"
#include "link/ports/ftdi/LibFtdiDevice.h"
#include "tests/emu/UsbFtdiEmulator.h"
#include "tests/support/LevelSignals.h"

#include <ftdi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using tervu::emu::EmulatorOptions;
using tervu::emu::UsbFtdiEmulator;
using tervu::link::SimulatedBox;
using tervu::link::ftdi::FtdiSyncPlatform;
using tervu::test::Levels;
using tervu::test::LevelSignals;
using tervu::test::ReadAll;

// Levels copied element by element into 32-bit integers, so that it compares directly with the
// vector ReadAll() returns.
const std::vector<std::int32_t> Expected(Levels.begin(), Levels.end());

// libftdi on its own: open by place, bit mode, rate; closed on the way out.
class RawChip {
public:
    RawChip(int bus, int address) : ctx_(ftdi_new())
    {
        // The null test comes first, so a failed ftdi_new() never reaches the open. Failure is
        // kept in opened_ rather than thrown, which lets a test assert Opened() and still print
        // Error().
        opened_ = ctx_ != nullptr && ftdi_usb_open_bus_addr(ctx_, static_cast<std::uint8_t>(bus),
                                                            static_cast<std::uint8_t>(address)) == 0;
    }
    ~RawChip()
    {
        // The device is closed only if the open succeeded, but the context is freed either way.
        if (opened_)
            ftdi_usb_close(ctx_);
        ftdi_free(ctx_);
    }
    // The context has one owner; a copy would close and free it a second time.
    RawChip(const RawChip&) = delete;
    RawChip& operator=(const RawChip&) = delete;

    bool Opened() const { return opened_; }
    ftdi_context* Ctx() { return ctx_; }
    std::string Error() { return ftdi_get_error_string(ctx_); }

    // Reads until n samples came or nothing more does.
    std::vector<unsigned char> Read(std::size_t n)
    {
        std::vector<unsigned char> in(n);
        std::size_t got = 0;
        // A read returning 0 is no error: the packet held only the status bytes, which libftdi
        // strips. Fifty such reads in a row end the loop, and any data sets the count back to
        // zero. A negative result leaves before it could be added to got.
        for (int empty = 0; got < n && empty < 50;) {
            const int r = ftdi_read_data(ctx_, in.data() + got, static_cast<int>(n - got));
            if (r < 0)
                break;
            empty = r == 0 ? empty + 1 : 0;
            got += static_cast<std::size_t>(r);
        }
        // Cut to what arrived, so a short read shows up as a wrong size and not as trailing zero
        // samples.
        in.resize(got);
        return in;
    }

private:
    ftdi_context* ctx_;
    bool opened_ = false;
};

TEST(EmulatedFt232r, LibFtdiSetsSyncBitBangAndEachSampleShowsTheByteBefore)
{
    SimulatedBox box;
    UsbFtdiEmulator emulator(box);
    // Bus 77 and address 2 are the defaults in EmulatorOptions. Declared after the emulator, the
    // chip is destroyed first and so closes its device while the emulator still exists.
    RawChip chip(77, 2);
    ASSERT_TRUE(chip.Opened()) << chip.Error();
    EXPECT_EQ(chip.Ctx()->type, TYPE_R);
    // A set bit in the mask makes that pin an output: 0x15 drives bits 0, 2 and 4 and leaves the
    // others as inputs.
    ASSERT_EQ(ftdi_set_bitmode(chip.Ctx(), 0x15, BITMODE_SYNCBB), 0) << chip.Error();
    // Must follow the bit mode, because libftdi scales the requested rate by four once bit-bang is
    // on.
    ASSERT_EQ(ftdi_set_baudrate(chip.Ctx(), 100000), 0) << chip.Error();
    // 0xFE lowers bit 0 and 0xFA lowers bits 0 and 2. The final 0xFF never appears in the samples,
    // as only a sixth byte would show it.
    std::vector<unsigned char> out{0xFF, 0xFE, 0xFE, 0xFA, 0xFF};
    ASSERT_EQ(ftdi_write_data(chip.Ctx(), out.data(), static_cast<int>(out.size())), 5) << chip.Error();
    // Sample k is what byte k - 1 left: the UART's idle pins first.
    EXPECT_EQ(chip.Read(5), (std::vector<unsigned char>{0xFF, 0xFF, 0xFE, 0xFE, 0xFA}));
    const auto counts = emulator.Counts();
    EXPECT_EQ(counts.BulkOut, 5u);
    EXPECT_EQ(counts.BulkIn, 5u);
    // libftdi took the chip from its serial driver.
    EXPECT_FALSE(counts.DriverBound);
}

class FtdiSyncOverUsb : public ::testing::Test {
protected:
    void Start(EmulatorOptions options = {})
    {
        emulator = std::make_unique<UsbFtdiEmulator>(box, options);
        ports.Map("COM2", emulator->TtyDevice());
        platform = std::make_unique<FtdiSyncPlatform>(ports, std::make_unique<tervu::link::ftdi::LibFtdiOpener>());
        previous_ = Tervuhard::InstallPlatform(platform.get());
        Tervuhard::LineFailure();
    }

    // The port closes while platform and emulator still exist, and the platform is uninstalled
    // before it is destroyed, since only a raw pointer to it was installed. A second call is
    // harmless to both pointers, as resetting an empty one does nothing.
    void TearDown() override
    {
        Tervuhard::ClosePort();
        Tervuhard::LineFailure();
        Tervuhard::InstallPlatform(previous_);
        platform.reset();
        emulator.reset();
    }

    bool Open() { return Tervuhard::OpenPort("COM2:1200,N,8,1") > 0 && !Tervuhard::LineFailure(); }

    SimulatedBox box{LevelSignals()};
    std::unique_ptr<UsbFtdiEmulator> emulator;
    tervu::link::PortTable ports;
    std::unique_ptr<FtdiSyncPlatform> platform;

private:
    tervu::link::Platform* previous_ = nullptr;
};

TEST_F(FtdiSyncOverUsb, AChipWithoutSyncBitBangOrNotFromFtdiIsRefusedWithAReason)
{
    struct Case {
        std::uint16_t Vendor;
        std::uint16_t Bcd;
        const char* Says;
    };
    for (const Case c : {Case{0x0403, 0x0400, "/dev/ttyEMU0: this FTDI chip has no synchronous bit-bang mode; "
                                              "choose the plain ftdi kind for this port"},
                         Case{0x1a86, 0x0600, "/dev/ttyEMU0: not an FTDI chip (USB id 1a86:6001); choose the "
                                              "adapter's own kind instead of ftdi-sync"}}) {
        EmulatorOptions options;
        options.VendorId = c.Vendor;
        options.BcdDevice = c.Bcd;
        Start(options);
        EXPECT_EQ(Tervuhard::OpenPort("COM2:1200,N,8,1"), 0);
        EXPECT_EQ(platform->LastError(), c.Says);
        // Called by hand so that each round uninstalls its platform before the next Start()
        // replaces it. The framework's own call after the last round finds both pointers empty.
        TearDown();
    }
}

TEST_F(FtdiSyncOverUsb, EachTransferTakesTheKnobsTime)
{
    EmulatorOptions options;
    options.TransferMicros = 2000;
    Start(options);
    ASSERT_TRUE(Open()) << platform->LastError();
    // Only lower bounds. One line request is a byte out and its sample
    // back: the two transfers overlap, each waits out its time.
    auto start = std::chrono::steady_clock::now();
    Tervuhard::ReadDataLine();
    EXPECT_FALSE(Tervuhard::LineFailure());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(2000));
    // A tick: the chip's 800 steps of 10 us, however the transfers overlap.
    const auto before = emulator->Counts().Transfers;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadAll(), Expected);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(800 * 10));
    EXPECT_GE(emulator->Counts().Transfers - before, 2u);
}

// Through libftdi and libusb: a chip whose byte clock runs faster than the
// box can follow is refused at open, one that runs slower is kept, and one
// that ignores bit mode (status bytes only) is given up. The fast one runs
// at 0.6 us a step, far enough below the 8 us that the machine's load,
// which lengthens what is measured here in real time, cannot lift it over.
TEST_F(FtdiSyncOverUsb, TheOpenJudgesTheChipByItsMeasuredStep)
{
    struct Case {
        int Ratio;
        bool StatusOnly;
        const char* Says; // nullptr: it opens
    };
    for (const Case c : {Case{4, false, nullptr}, Case{1024, false, "faster than the box can follow"},
                         Case{16, true, "stopped answering"}}) {
        EmulatorOptions options;
        options.ClockRatio = c.Ratio;
        options.IgnoresBitMode = c.StatusOnly;
        Start(options);
        const bool opened = Open();
        ASSERT_EQ(opened, c.Says == nullptr) << c.Ratio << ": " << platform->LastError();
        if (opened) {
            EXPECT_EQ(ReadAll(), Expected);
            EXPECT_TRUE(emulator->BoxBreaches().empty()) << emulator->BoxBreaches().front();
        } else {
            EXPECT_NE(platform->LastError().find(c.Says), std::string::npos) << platform->LastError();
            EXPECT_NE(platform->LastError().find("plain ftdi kind"), std::string::npos) << platform->LastError();
        }
        TearDown();
        box.ClearBreaches();
    }
}

} // namespace

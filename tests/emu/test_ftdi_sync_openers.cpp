// SPDX-License-Identifier: GPL-3.0-or-later
// The ftdi-sync port through the link on both chip openers: the chip model
// in this process, and unmodified libftdi and libusb against the emulated
// FT232R under umockdev. The same readings, the same edges at the box, and
// a chip lost in the middle of a batch, once for each.
#include "link/Tervuhard.h"
#include "link/ports/ftdi/FtdiSyncPlatform.h"
#include "link/ports/ftdi/LibFtdiDevice.h"
#include "link/ports/ftdi/StepMeasure.h"
#include "tests/emu/BoxOnCable.h"
#include "tests/emu/ChipDevice.h"
#include "tests/emu/UsbFtdiEmulator.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/LevelSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

namespace emu = tervu::emu;
namespace ftdi = tervu::link::ftdi;
using tervu::link::SimulatedBox;
using tervu::test::Levels;
using tervu::test::ReadAll;

const std::vector<std::int32_t> Expected(Levels.begin(), Levels.end());

// What an open drives: the first byte, the idle bytes it times the chip
// with, break, clock off, data off.
constexpr std::uint64_t OpenBytes = 1
    + ftdi::ShortMeasureRuns * ftdi::ShortMeasureBytes
    + ftdi::LongMeasureBytes + 3;

// The chip model with the box on its cable, opened in this process, behind
// a sysfs tree of the test's own.
class InProcessChip {
public:
    // In the fourth conversion.
    static constexpr std::uint64_t LoseAfter = OpenBytes + 350;

    InProcessChip(SimulatedBox& box, std::optional<std::uint64_t> loseAfter) : box_(box), cable_(box), chip_(cable_)
    {
        sys_.AddUsbSerialTty("ttyUSB0", sys_.AddUsbDevice("3-1", 0x0403, 0x6001, "FT232R USB UART", 7), "ftdi_sio",
                             "ftdi_sio");
        ports_.Map("COM2", Device());
        auto opener = std::make_unique<emu::ChipOpener>(chip_, clock_, emu::ChipDeviceOptions{});
        opener_ = opener.get();
        opener_->Options.FailAfterBytes = loseAfter;
        platform_ = std::make_unique<ftdi::FtdiSyncPlatform>(ports_, std::move(opener), sys_.Root());
    }

    std::string Device() const { return (sys_.Root() / "dev" / "ttyUSB0").string(); }
    ftdi::FtdiSyncPlatform& Platform() { return *platform_; }
    std::uint64_t BytesOut() const { return chip_.BytesDriven(); }
    std::vector<std::string> Breaches() const { return box_.Breaches(); }
    std::vector<SimulatedBox::Edge> Edges() const { return box_.Edges(); }

    void CheckBeforeOpen() {}
    void CheckOpened() { EXPECT_EQ(opener_->OpenedAt(), (ftdi::UsbLocation{3, 7, 0})); }
    void CheckRead() {}
    void CheckClosed() {}

    void CheckLost()
    {
        EXPECT_EQ(platform_->LastError(), Device() + ": line request failed (USB transfer failed: "
                                                     "LIBUSB_ERROR_NO_DEVICE (emulated))");
    }

    // Plugged in again: the same chip answers.
    void PlugBack() { opener_->Options.FailAfterBytes.reset(); }

private:
    SimulatedBox& box_;
    FakeSysfs sys_;
    emu::BoxOnCable cable_;
    emu::FtdiChip chip_;
    emu::VirtualClock clock_;
    emu::ChipOpener* opener_ = nullptr;
    tervu::link::PortTable ports_;
    std::unique_ptr<ftdi::FtdiSyncPlatform> platform_;
};

// The emulated FT232R on umockdev's USB bus, opened through libftdi.
class UsbChip {
public:
    // In the fourth conversion.
    static constexpr std::uint64_t LoseAfter = OpenBytes + 300;

    UsbChip(SimulatedBox& box, std::optional<std::uint64_t> loseAfter)
    {
        emu::EmulatorOptions options;
        options.UnplugAfterBytes = loseAfter;
        emulator_ = std::make_unique<emu::UsbFtdiEmulator>(box, options);
        ports_.Map("COM2", emulator_->TtyDevice());
        platform_ = std::make_unique<ftdi::FtdiSyncPlatform>(ports_, std::make_unique<ftdi::LibFtdiOpener>());
    }

    std::string Device() const { return "/dev/ttyEMU0"; }
    ftdi::FtdiSyncPlatform& Platform() { return *platform_; }
    std::uint64_t BytesOut() const { return emulator_->Counts().BulkOut; }
    std::vector<std::string> Breaches() const { return emulator_->BoxBreaches(); }
    std::vector<SimulatedBox::Edge> Edges() const { return emulator_->BoxEdges(); }

    void CheckBeforeOpen() { EXPECT_TRUE(emulator_->TtyPresent()); }

    void CheckOpened()
    {
        // The step timed through libftdi: the 10 us the divisor was set for,
        // or longer where the machine's load delayed the long run; never
        // shorter.
        const std::string step = platform_->MeasuredStep("COM2");
        EXPECT_TRUE(step.ends_with(" \xC2\xB5s a step (measured)")) << step;
        EXPECT_GE(std::stod(step), 9.5) << step;
        // Taken from the serial driver, whose tty goes out of sysfs with it.
        EXPECT_FALSE(emulator_->Counts().DriverBound);
        EXPECT_FALSE(emulator_->TtyPresent());
        EXPECT_FALSE(std::filesystem::exists("/sys/class/tty/ttyEMU0"));
    }

    void CheckRead()
    {
        // The tick's 800 bytes went in one exchange, more than both of the
        // chip's buffers hold: each came back as a sample.
        EXPECT_EQ(emulator_->Counts().BulkIn, OpenBytes + 800u);
    }

    // Given back to the serial driver.
    void CheckClosed()
    {
        EXPECT_TRUE(emulator_->Counts().DriverBound);
        EXPECT_TRUE(emulator_->TtyPresent());
        EXPECT_TRUE(std::filesystem::exists("/sys/class/tty/ttyEMU0"));
    }

    void CheckLost() { EXPECT_FALSE(emulator_->Plugged()); }

    // Gone: opening it again says so. Then back in, at the next address.
    void PlugBack()
    {
        EXPECT_EQ(Tervuhard::OpenPort("COM2:1200,N,8,1"), 0);
        EXPECT_EQ(platform_->LastError(), "/dev/ttyEMU0: no such serial device in /sys/class/tty; the ftdi-sync "
                                          "kind needs the FTDI USB adapter behind the port");
        emulator_->Plug();
        EXPECT_EQ(emulator_->Address(), 3);
    }

private:
    std::unique_ptr<emu::UsbFtdiEmulator> emulator_;
    tervu::link::PortTable ports_;
    std::unique_ptr<ftdi::FtdiSyncPlatform> platform_;
};

template <typename Chip>
class FtdiSyncOpener : public ::testing::Test {
protected:
    // The chip, lost after loseAfter bytes if given, installed as the link's
    // platform until the test ends.
    Chip& Start(std::optional<std::uint64_t> loseAfter = {})
    {
        chip_ = std::make_unique<Chip>(box, loseAfter);
        previous_ = Tervuhard::InstallPlatform(&chip_->Platform());
        installed_ = true;
        Tervuhard::LineFailure();
        return *chip_;
    }

    void TearDown() override
    {
        if (installed_) {
            Tervuhard::ClosePort();
            Tervuhard::LineFailure();
            Tervuhard::InstallPlatform(previous_);
        }
        chip_.reset();
    }

    bool Open() { return Tervuhard::OpenPort("COM2:1200,N,8,1") > 0 && !Tervuhard::LineFailure(); }

    // The edges while the box has its supply, from break on to break off at
    // the port's close. (Before it, the box's own port model raises and
    // lowers the lines on the open; after it, the chip's UART takes them
    // over. The unpowered box ignores both.)
    static std::vector<SimulatedBox::Edge> Powered(const std::vector<SimulatedBox::Edge>& edges)
    {
        const auto on = std::find(edges.begin(), edges.end(), SimulatedBox::Edge{SimulatedBox::Line::Break, true});
        const auto off = std::find(on, edges.end(), SimulatedBox::Edge{SimulatedBox::Line::Break, false});
        return std::vector<SimulatedBox::Edge>(on, off == edges.end() ? off : off + 1);
    }

    SimulatedBox box{tervu::test::LevelSignals()};

private:
    std::unique_ptr<Chip> chip_;
    tervu::link::Platform* previous_ = nullptr;
    bool installed_ = false;
};

using Openers = ::testing::Types<InProcessChip, UsbChip>;

class OpenerNames {
public:
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, InProcessChip> ? "InProcess" : "Umockdev";
    }
};

TYPED_TEST_SUITE(FtdiSyncOpener, Openers, OpenerNames);

TYPED_TEST(FtdiSyncOpener, ReadsExactlyWhatTheBoxHoldsATickAsOneExchangeAndGivesTheChipBack)
{
    auto& chip = this->Start();
    chip.CheckBeforeOpen();
    ASSERT_TRUE(this->Open()) << chip.Platform().LastError();
    chip.CheckOpened();
    EXPECT_EQ(chip.BytesOut(), OpenBytes);

    EXPECT_EQ(ReadAll(), Expected);
    EXPECT_FALSE(Tervuhard::LineFailure()) << chip.Platform().LastError();
    // 99 line steps and one idle byte for the wait, per conversion.
    EXPECT_EQ(chip.BytesOut(), OpenBytes + 8 * 100);
    chip.CheckRead();
    EXPECT_TRUE(chip.Breaches().empty()) << chip.Breaches().front();
    for (const int channel : {8, 1, 5, 4})
        EXPECT_EQ(Tervuhard::ReadChannel(channel), Levels[static_cast<std::size_t>(channel - 1)]);
    Tervuhard::ClosePort();
    chip.CheckClosed();
}

TYPED_TEST(FtdiSyncOpener, TheBoxSeesTheSameEdgesAsOnASerialPort)
{
    SimulatedBox onPort(tervu::test::LevelSignals());
    onPort.RecordEdges(true);
    tervu::link::Platform* previous = Tervuhard::InstallPlatform(&onPort);
    ASSERT_GT(Tervuhard::OpenPort("COM2:1200,N,8,1"), 0);
    ASSERT_EQ(ReadAll(), Expected);
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(previous);

    this->box.RecordEdges(true);
    auto& chip = this->Start();
    ASSERT_TRUE(this->Open()) << chip.Platform().LastError();
    ASSERT_EQ(ReadAll(), Expected);
    Tervuhard::ClosePort();

    const auto expected = this->Powered(onPort.Edges());
    // Break on, 48 clock edges and the command's data edges per
    // conversion, break off.
    ASSERT_GT(expected.size(), 8u * 48 + 2);
    EXPECT_TRUE(expected.back() == (SimulatedBox::Edge{SimulatedBox::Line::Break, false}));
    EXPECT_EQ(this->Powered(chip.Edges()), expected);
    // And in the chip's time nothing came too soon.
    EXPECT_TRUE(chip.Breaches().empty()) << chip.Breaches().front();
}

TYPED_TEST(FtdiSyncOpener, AChipLostMidBatchFailsTheTickAndStaysLostUntilOpenedAgain)
{
    auto& chip = this->Start(TypeParam::LoseAfter);
    ASSERT_TRUE(this->Open()) << chip.Platform().LastError();
    const std::vector<std::int32_t> readings = ReadAll();
    EXPECT_TRUE(Tervuhard::LineFailure());
    EXPECT_EQ(readings, std::vector<std::int32_t>(8, 0));
    EXPECT_EQ(chip.Platform().LastError().rfind(chip.Device() + ": line request failed (USB ", 0), 0u)
        << chip.Platform().LastError();
    chip.CheckLost();
    // Nothing after a lost byte could be trusted: no more requests go out.
    const std::uint64_t driven = chip.BytesOut();
    Tervuhard::ReadChannel(1);
    Tervuhard::SetClockLine(true);
    EXPECT_TRUE(Tervuhard::LineFailure());
    EXPECT_EQ(chip.BytesOut(), driven);

    chip.PlugBack();
    ASSERT_TRUE(this->Open()) << chip.Platform().LastError();
    EXPECT_EQ(ReadAll(), Expected);
    EXPECT_FALSE(Tervuhard::LineFailure());
}

} // namespace

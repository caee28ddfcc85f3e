// SPDX-License-Identifier: GPL-3.0-or-later
// The mode is the same whatever finds and claims the chip: a finder of the
// test's own (as the D2XX one on Windows) behind the same platform, on the
// chip model with the box on its cable.
#include "link/Tervuhard.h"
#include "link/ports/ftdi/ByteClock.h"
#include "link/ports/ftdi/ChipFinder.h"
#include "link/ports/ftdi/FtdiSyncPlatform.h"
#include "link/ports/ftdi/SyncBitBang.h"
#include "tests/emu/BoxOnCable.h"
#include "tests/emu/ChipDevice.h"
#include "tests/support/LevelSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using tervu::emu::ChipDevice;
using tervu::emu::FtdiChip;
using tervu::link::ftdi::ChipFamily;
using tervu::link::ftdi::FtxPartWithoutDtr;
using tervu::link::ftdi::TakenChip;

// Runs FtdiSyncPlatform with a finder that hands out an emulated chip, and checks which product
// strings name an FT-X part without DTR. A port opened through Tervuhard reaches the platform,
// which asks FakeFinder for a TakenChip: a device already in bit-bang mode, and a claim that
// records the chip's mode when it is let go. Chip, clock and event list are held by reference and
// belong to the test, so they have to outlive the platform that owns the finder.
class FakeFinder : public tervu::link::ftdi::ChipFinder {
public:
    FakeFinder(FtdiChip& chip, tervu::emu::EmuClock& clock, std::vector<std::string>& events)
        : chip_(chip), clock_(clock), events_(events)
    {
    }

    std::string Describe(const std::string& portName, const std::string& chipName) const override
    {
        // Without a chip name the text says just FTDI, as the test expects while the port is
        // closed.
        return portName + ": COM5, " + (chipName.empty() ? "FTDI" : chipName);
    }

    std::optional<TakenChip> Take(const std::string&, std::uint8_t outputMask, std::uint8_t pins,
                                  std::int64_t stepNs, std::string& why) override
    {
        // Refuses before the chip is touched, so a failed open leaves neither a changed mode nor
        // an event.
        if (!Refuse.empty()) {
            why = Refuse;
            return std::nullopt;
        }
        TakenChip taken;
        taken.Name = "COM5";
        // Let go of last: the chip's mode then shows whether the device gave
        // it back first.
        taken.Claim = std::shared_ptr<void>(nullptr, [this](void*) {
            // shared_ptr calls its deleter for a null pointer too, so this runs although there is
            // nothing to free.
            events_.push_back("claim released, mode " + std::to_string(chip_.Mode()));
        });
        const auto divisor = tervu::link::ftdi::DivisorForStep(ChipFamily::R, stepNs, 0);
        chip_.SetBaudDivisor(divisor->Value, divisor->Index);
        chip_.SetBitMode(outputMask, FtdiChip::ModeSyncBitBang, clock_.Now());
        // The device is given the step that the chosen divisor yields, rounded to whole
        // nanoseconds, not the stepNs asked for.
        taken.Device = std::make_unique<ChipDevice>(
            chip_, clock_, tervu::emu::ChipDeviceOptions{},
            std::llround(tervu::link::ftdi::StepNs(divisor->Eighths, 16)));
        std::uint8_t sample = 0;
        // Puts the starting levels on the pins before the device is handed over; the one sample
        // that comes back is not needed.
        taken.Device->Play(std::span(&pins, 1), std::span(&sample, 1));
        return taken;
    }

    // When not empty, Take fails with this text as its reason; when empty, it hands out the chip.
    std::string Refuse;

private:
    FtdiChip& chip_;
    tervu::emu::EmuClock& clock_;
    std::vector<std::string>& events_;
};

TEST(ChipFinder, TheModeIsTheSameAndTheChipIsGivenBackBeforeTheClaimGoes)
{
    // Box, cable and chip build on one another, and the platform comes after them, so it is
    // destroyed first.
    tervu::link::SimulatedBox box(tervu::test::LevelSignals());
    tervu::emu::BoxOnCable cable(box);
    FtdiChip chip(cable);
    tervu::emu::VirtualClock clock;
    std::vector<std::string> events;
    tervu::link::PortTable table;
    auto finder = std::make_unique<FakeFinder>(chip, clock, events);
    // Taken before the move: the finder stays at the same address when the platform becomes its
    // owner, so the test can still change Refuse.
    FakeFinder& fake = *finder;
    tervu::link::ftdi::FtdiSyncPlatform platform(table, std::move(finder));
    tervu::link::Platform* previous = Tervuhard::InstallPlatform(&platform);

    fake.Refuse = "COM5: in use by another program; close it there first";
    EXPECT_EQ(Tervuhard::OpenPort("COM2:1200,N,8,1"), 0);
    EXPECT_EQ(platform.LastError(), fake.Refuse) << "the finder's line, as it is";
    EXPECT_EQ(platform.Describe("COM2"), "COM2: COM5, FTDI, synchronous bit-bang");

    // The same platform must open the port after a refusal, with nothing left over from it.
    fake.Refuse.clear();
    ASSERT_GT(Tervuhard::OpenPort("COM2:1200,N,8,1"), 0) << platform.LastError();
    EXPECT_EQ(platform.Describe("COM2"), "COM2: COM5, FT232R, synchronous bit-bang, 10.0 µs a step (measured)");
    const std::vector<std::int32_t> expected(tervu::test::Levels.begin(), tervu::test::Levels.end());
    EXPECT_EQ(tervu::test::ReadAll(), expected);
    EXPECT_FALSE(Tervuhard::LineFailure());
    EXPECT_TRUE(box.Breaches().empty()) << box.Breaches().front();

    Tervuhard::ClosePort();
    // Exactly one event: the refused open made no claim, and the successful one let go of its
    // claim once.
    EXPECT_EQ(events, (std::vector<std::string>{"claim released, mode 0"}))
        << "back in UART mode before the claim is let go";
    EXPECT_EQ(platform.Describe("COM2"), "COM2: COM5, FTDI, synchronous bit-bang");
    // The platform is a local of this test, so the link must stop pointing at it before it is
    // destroyed.
    Tervuhard::InstallPlatform(previous);
}

TEST(ChipFinder, FtxPartsWithoutDtrAreToldByTheirProductString)
{
    struct Case {
        ChipFamily family;
        const char* product;
        const char* part; // empty: kept
    };
    for (const Case c : {Case{ChipFamily::X, "FT230X Basic UART", "FT230X"},
                         Case{ChipFamily::X, "ft234xd usb uart", "FT234X"},
                         Case{ChipFamily::X, "FT240X FIFO", "FT240X"},
                         Case{ChipFamily::X, "FT231X USB UART", ""}, // every modem line
                         Case{ChipFamily::X, "", ""},
                         Case{ChipFamily::R, "FT230X Basic UART", ""}}) { // only an FT-X is one
        SCOPED_TRACE(c.product);
        // Case does not matter and neither do letters after the part: "ft234xd usb uart" gives
        // FT234X. The family decides first, so the same FT230X string gives nothing for an R chip.
        EXPECT_EQ(FtxPartWithoutDtr(c.family, c.product), c.part);
    }
}

} // namespace

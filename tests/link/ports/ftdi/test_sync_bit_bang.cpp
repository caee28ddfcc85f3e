// The converter's steps as bit-bang bytes, and the chip that plays them:
// its one-byte sampling offset and its buffer limits, on the chip model
// with virtual time.
#include "link/ports/ftdi/Exchange.h"
#include "link/ports/ftdi/SyncBitBang.h"
#include "tests/emu/ChipDevice.h"
#include "tests/emu/FtdiChip.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace {

using namespace tervu::link::ftdi;
using tervu::emu::ChipDevice;
using tervu::emu::FtdiChip;
using tervu::emu::Micros;
using tervu::emu::VirtualClock;
using tervu::link::Action;

// Pins that record what was driven and put a chosen level on the inputs.
class Wires : public tervu::emu::PinWorld {
public:
    void Drive(std::uint8_t pins, std::uint8_t) override { Driven.push_back(pins); }
    std::uint8_t Sense() override { return Inputs; }
    std::vector<std::uint8_t> Driven;
    std::uint8_t Inputs = 0xFF;
};

TEST(SyncBitBang, AConversionIsOneBytePerStepWithTheLinesOfEachStep)
{
    const auto steps = tervu::link::ConversionSteps(1);
    const LineLevels start{true, false, false}; // break on, as after the open
    const EncodedSteps encoded = EncodeSteps(steps, start);
    // 99 line steps and the 7 us wait as one idle byte of 10 us.
    ASSERT_EQ(encoded.Bytes.size(), 100u);
    ASSERT_EQ(encoded.SampleAt.size(), 24u);
    EXPECT_EQ(encoded.End, start);
    std::uint8_t before = PinsFor(start);
    std::size_t byte = 0;
    for (const auto& step : steps) {
        const std::uint8_t pins = encoded.Bytes[byte];
        // TXD stays in break, and no byte changes more than one line.
        EXPECT_EQ(pins & PinTxd, 0) << byte;
        EXPECT_LE(std::popcount(static_cast<unsigned>(pins ^ before)), 1) << byte;
        if (step.What == Action::SetData) {
            EXPECT_EQ((pins & PinRts) == 0, step.Value != 0) << byte;
        } else if (step.What == Action::SetClock) {
            EXPECT_EQ((pins & PinDtr) == 0, step.Value != 0) << byte;
        } else {
            EXPECT_EQ(pins, before) << byte; // a sample or a wait changes nothing
        }
        before = pins;
        ++byte;
    }
}

TEST(SyncBitBang, WaitsBecomeIdleBytesCoveringTheirTime)
{
    const tervu::link::Step wait[] = {{Action::WaitUs, 7}};
    for (const auto& [stepUs, bytes] : {std::pair{10, 1u}, std::pair{3, 3u}, std::pair{7, 1u}, std::pair{1, 7u}})
        EXPECT_EQ(EncodeSteps(wait, {}, stepUs).Bytes.size(), bytes) << stepUs;
}

TEST(SyncBitBang, EachSampleShowsThePinsTheByteBeforeLeft)
{
    Wires wires;
    FtdiChip chip(wires);
    chip.SetBitMode(OutputMask, FtdiChip::ModeSyncBitBang, 0);
    chip.SetBytePeriod(10);
    const std::vector<std::uint8_t> out{0xFE, 0xFA, 0xEA, 0xFF};
    ASSERT_EQ(chip.Accept(out, 0), out.size());
    chip.Advance(1000);
    std::vector<std::uint8_t> samples(5);
    ASSERT_EQ(chip.Take(samples, 1000), 4u);
    // Inputs all 1: a sample is the outputs before the byte, inputs high.
    EXPECT_EQ(samples[0], 0xFF); // the UART's idle levels
    EXPECT_EQ(samples[1], 0xFE);
    EXPECT_EQ(samples[2], 0xFA);
    EXPECT_EQ(samples[3], 0xEA);
    EXPECT_EQ(wires.Driven, (std::vector<std::uint8_t>{0xFE, 0xFA, 0xEA, 0xFF}));
    // An input at 0 shows in the sample; the outputs keep their own levels.
    wires.Inputs = static_cast<std::uint8_t>(~PinCts);
    const std::uint8_t once = 0xFF;
    chip.Accept(std::span(&once, 1), 2000);
    chip.Take(samples, 3000);
    EXPECT_TRUE(CtsOn(samples[0]));
    EXPECT_EQ(samples[0] | PinCts, 0xFF);
}

TEST(SyncBitBang, TheChipDrivesNothingWhileItsQueueToTheHostIsFull)
{
    Wires wires;
    FtdiChip chip(wires);
    chip.SetBitMode(OutputMask, FtdiChip::ModeSyncBitBang, 0);
    chip.SetBytePeriod(10);
    std::vector<std::uint8_t> out(FtdiChip::RxCapacity + FtdiChip::TxCapacity + 10, 0xFF);
    std::size_t sent = 0;
    Micros now = 0;
    // Fill it as fast as it takes bytes, never reading.
    for (; now < 10000; now += 10)
        sent += chip.Accept(std::span(out).subspan(sent), now);
    EXPECT_EQ(chip.BytesDriven(), FtdiChip::RxCapacity);
    EXPECT_EQ(sent, FtdiChip::RxCapacity + FtdiChip::TxCapacity);
    EXPECT_EQ(chip.NextByteAt(), tervu::emu::Never);
    // Reading makes room; it goes on from then, not from before.
    std::vector<std::uint8_t> in(10);
    EXPECT_EQ(chip.Take(in, now), 10u);
    EXPECT_EQ(chip.BytesDriven(), FtdiChip::RxCapacity + 1);
    chip.Advance(now + 95);
    EXPECT_EQ(chip.BytesDriven(), FtdiChip::RxCapacity + 10);
    EXPECT_EQ(chip.NextByteAt(), tervu::emu::Never);
}

// A batch longer than both buffers, through the chip with 1 ms transfers.
TEST(Exchange, ABatchLongerThanTheBuffersGoesInChunks)
{
    Wires wires;
    FtdiChip chip(wires);
    chip.SetBitMode(OutputMask, FtdiChip::ModeSyncBitBang, 0);
    chip.SetBytePeriod(10);
    VirtualClock clock;
    ChipDevice device(chip, clock, {1000, 5000000, std::nullopt});
    std::vector<std::uint8_t> out(1000);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(0xEA | (i % 2 == 0 ? PinRts : 0) | PinDtr);
    std::vector<std::uint8_t> returned(out.size());
    const ExchangeResult result = Exchange(device, out, returned);
    ASSERT_TRUE(result.Ok) << result.Why;
    EXPECT_EQ(returned[0], 0xFF);
    for (std::size_t i = 1; i < out.size(); ++i)
        ASSERT_EQ(returned[i], out[i - 1]) << i;
    EXPECT_EQ(wires.Driven.size(), out.size());
    // Chip time (10 ms) plus the transfers around the chunks, well inside
    // a 20 ms tick would be 800 bytes.
    EXPECT_LT(clock.Now(), 20000);
}

TEST(Exchange, AWindowWiderThanTheReceiveBufferWouldHang)
{
    Wires wires;
    FtdiChip chip(wires);
    chip.SetBitMode(OutputMask, FtdiChip::ModeSyncBitBang, 0);
    chip.SetBytePeriod(10);
    VirtualClock clock;
    ChipDevice device(chip, clock, {1000, 5000000, std::nullopt});
    std::vector<std::uint8_t> out(600, 0xFF);
    std::vector<std::uint8_t> returned(out.size());
    const ExchangeResult result = Exchange(device, out, returned, out.size());
    EXPECT_FALSE(result.Ok);
    EXPECT_NE(result.Why.find("timed out"), std::string::npos) << result.Why;
}

TEST(Exchange, ATransferThatFailsEndsIt)
{
    Wires wires;
    FtdiChip chip(wires);
    chip.SetBitMode(OutputMask, FtdiChip::ModeSyncBitBang, 0);
    VirtualClock clock;
    ChipDevice device(chip, clock, {1000, 5000000, 3});
    std::vector<std::uint8_t> out(500, 0xFF);
    std::vector<std::uint8_t> returned(out.size());
    const ExchangeResult result = Exchange(device, out, returned);
    EXPECT_FALSE(result.Ok);
    EXPECT_NE(result.Why.find("NO_DEVICE"), std::string::npos) << result.Why;
}

} // namespace

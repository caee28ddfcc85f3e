// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's steps as bit-bang bytes, and the chip that plays them:
// its one-byte sampling offset and its buffer limits, on the chip model
// with virtual time.
#include "link/ports/ftdi/ByteClock.h"
#include "link/ports/ftdi/Exchange.h"
#include "link/ports/ftdi/SyncBitBang.h"
#include "link/simulated/SimulatedBox.h"
#include "tests/emu/BoxOnCable.h"
#include "tests/emu/ChipDevice.h"
#include "tests/emu/FtdiChip.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <optional>
#include <tuple>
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
    for (const auto& [stepNs, bytes] : {std::pair{10000, 1u}, std::pair{3000, 3u}, std::pair{7000, 1u},
                                        std::pair{1000, 7u}, std::pair{156, 45u}})
        EXPECT_EQ(EncodeSteps(wait, {}, stepNs).Bytes.size(), bytes) << stepNs;
}

// A conversion's bytes played by the chip model into the box on its cable,
// which judges the time of its lines: the divisor today's libftdi call set
// (100,000 asked, 400,000 set by libftdi's x 4: divisor 7.5) against the
// divisor from the chip's own rule, on chips at 16 x and at the other
// ratios a source gives, and waits sized for the step the chip really has.
TEST(SyncBitBang, TheBoxJudgesTheLinesInTheChipsTime)
{
    struct Case {
        const char* Name;
        std::uint16_t Value; // the set-baud request
        int Ratio;           // the chip's bytes per baud
        std::int64_t EncodeNs;
        bool Breaches;
    };
    const BaudDivisor rule = *DivisorForStep(ChipFamily::R, StepNanoseconds, 1);
    const Case cases[] = {
        {"libftdi's x 4 at 16 x", 0x4007, 16, 10000, true},
        {"the rule's divisor at 16 x", rule.Value, 16, StepNanoseconds, false},
        {"the rule's divisor at 4 x", rule.Value, 4, StepNanoseconds, false},
        {"waits sized for a chip at 64 x", rule.Value, 64, 2500, false},
        {"waits sized for the step of a chip at 256 x", rule.Value, 256, 625, false},
        {"waits sized for 10 us on a chip at 256 x", rule.Value, 256, 10000, true},
    };
    for (const Case& c : cases) {
        tervu::link::SignalSet levels;
        levels[4].Level = 0xA5C;
        tervu::link::SimulatedBox box(levels);
        tervu::emu::BoxOnCable cable(box);
        FtdiChip chip(cable);
        chip.SetClockRatio(c.Ratio);
        chip.SetBaudDivisor(c.Value, rule.Index);
        chip.SetBitMode(OutputMask, FtdiChip::ModeSyncBitBang, 0);
        VirtualClock clock;
        ChipDevice device(chip, clock, {1000, 5000000, std::nullopt});
        // The open's state: break on, then the box's 100 ms.
        const LineLevels idle{true, false, false};
        std::vector<std::uint8_t> sample(1);
        ASSERT_TRUE(device.Play(std::vector<std::uint8_t>{PinsFor(idle)}, sample).Ok) << c.Name;
        clock.SleepUntil(clock.Now() + 100000);

        const auto steps = tervu::link::ConversionSteps(5);
        const EncodedSteps encoded = EncodeSteps(steps, idle, c.EncodeNs);
        std::vector<std::uint8_t> returned(encoded.Bytes.size());
        ASSERT_TRUE(device.Play(encoded.Bytes, returned).Ok) << c.Name;
        std::array<bool, 24> samples{};
        ASSERT_TRUE(DecodeSamples(encoded, returned, samples)) << c.Name;
        EXPECT_EQ(!box.Breaches().empty(), c.Breaches)
            << c.Name << ": " << (box.Breaches().empty() ? "none" : box.Breaches().front());
        if (!c.Breaches)
            EXPECT_EQ(tervu::link::DecodeConversion(samples), 0xA5C) << c.Name;
    }
}

// The set-baud request's value and index, checked against the examples of
// FTDI's note on baud rates (AN232B-05): its encoded divisors and the
// divisors they stand for.
TEST(ByteClock, DivisorsAreEncodedAsTheDataSheetHasThem)
{
    struct Case {
        std::uint32_t Encoded; // index << 16 | value, as the note writes them
        double Divisor;
    };
    for (const Case c : {Case{0x00002710, 10000}, Case{0x00004138, 312.5}, Case{0x0000809C, 156.25},
                         Case{0x0000C04E, 78.125}, Case{0x00014035, 53.625}, Case{0x00004006, 6.5},
                         Case{0x00008003, 3.25}, Case{0x000080D0, 208.25}, Case{0x00018002, 2.75},
                         Case{0x0001C003, 3.875}}) {
        const auto eighths = static_cast<std::int64_t>(c.Divisor * 8);
        const BaudDivisor d = EncodeDivisor(eighths, false, 0);
        EXPECT_EQ((std::uint32_t{d.Index} << 16) | d.Value, c.Encoded) << c.Divisor;
        EXPECT_EQ(DecodeDivisor(d.Value, d.Index, false), eighths) << c.Divisor;
    }
    // On chips with more than one port the code's high bit is index bit 8
    // and the low byte names the port (libftdi's ftdi_convert_baudrate).
    const BaudDivisor onB = EncodeDivisor(53 * 8 + 5, true, 2);
    EXPECT_EQ(onB.Value, 0x4035);
    EXPECT_EQ(onB.Index, 0x0102);
}

TEST(ByteClock, TheDivisorGivesAtLeastTheStepUnderTheFastestRule)
{
    struct Case {
        ChipFamily Family;
        std::int64_t StepNs;
        std::optional<double> Divisor; // nullopt: refused
    };
    for (const Case c : {
             Case{ChipFamily::R, 10000, 480.0},     // 6,250 baud, 100,000 bytes/s at 16 x
             Case{ChipFamily::R, 6500, 312.0},      // exactly 6.5 us
             Case{ChipFamily::C2232, 10000, 480.0}, // the base ratio
             Case{ChipFamily::X, 10000, 480.0},
             Case{ChipFamily::H232, 10000, 150.0},  // pyftdi's 5 x
             Case{ChipFamily::R, 10001, 480.125},   // rounded up to the next eighth, never down
             Case{ChipFamily::R, 1, 2.0},           // below 2 there are no eighths
             Case{ChipFamily::R, 400000, std::nullopt}, // beyond 14 bits
             Case{ChipFamily::Bm, 10000, std::nullopt}, // no synchronous bit-bang
             Case{ChipFamily::Am, 10000, std::nullopt},
         }) {
        const std::optional<BaudDivisor> d = DivisorForStep(c.Family, c.StepNs, 1);
        ASSERT_EQ(d.has_value(), c.Divisor.has_value()) << c.StepNs;
        if (!d)
            continue;
        EXPECT_EQ(d->Eighths, static_cast<std::int64_t>(*c.Divisor * 8)) << c.StepNs;
        EXPECT_GE(StepNs(d->Eighths, ClockOf(c.Family).FastestRatio), static_cast<double>(c.StepNs) - 0.5)
            << c.StepNs;
    }
    // The emulated chip, decoding with its own table, runs at 10 us.
    Wires wires;
    FtdiChip chip(wires);
    const BaudDivisor d = *DivisorForStep(ChipFamily::R, 10000, 1);
    chip.SetBaudDivisor(d.Value, d.Index);
    EXPECT_EQ(chip.BytePeriodNs(), 10000);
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
    chip.SetLatency(1);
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

// A tick's 800 bytes through overlapped transfers on the chip model, in
// virtual time: the chip's 8 ms of steps and a transfer around them. The
// last, partly filled IN packet goes only when the latency timer runs out:
// at the open's 1 ms the tick fits its 20 ms; at the chip's default 16 ms it
// does not, which is what leaving out the open's latency request would do.
TEST(Exchange, OverlappedTheChipSetsThePaceAndTheLatencyTimerTheTail)
{
    for (const auto& [latencyMs, atLeastUs, below20ms] : {std::tuple{1, 9000, true}, std::tuple{16, 24000, false}}) {
        Wires wires;
        FtdiChip chip(wires);
        chip.SetBitMode(OutputMask, FtdiChip::ModeSyncBitBang, 0);
        chip.SetBytePeriod(10);
        chip.SetLatency(static_cast<std::uint8_t>(latencyMs));
        VirtualClock clock;
        ChipDevice device(chip, clock, {1000, 5000000, std::nullopt});
        // Idle for a while first, as between two ticks.
        clock.SleepUntil(50000);
        std::vector<std::uint8_t> out(800);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<std::uint8_t>(0xEA | (i % 3 == 0 ? PinRts : 0));
        std::vector<std::uint8_t> returned(out.size());
        const Micros start = clock.Now();
        const ExchangeResult result = device.Play(out, returned);
        ASSERT_TRUE(result.Ok) << result.Why;
        for (std::size_t i = 1; i < out.size(); ++i)
            ASSERT_EQ(returned[i], out[i - 1]) << i;
        const Micros took = clock.Now() - start;
        EXPECT_GE(took, atLeastUs) << latencyMs;
        EXPECT_EQ(took < 20000, below20ms) << latencyMs << " ms: " << took << " us";
    }
}

} // namespace

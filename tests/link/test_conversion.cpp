// SPDX-License-Identifier: GPL-3.0-or-later
// A conversion's steps, defined once, and the two ways of playing them: one
// line call per step, or the whole batch through a port that plays steps.
#include "link/BatchPort.h"
#include "link/Conversion.h"
#include "link/Tervuhard.h"
#include "link/simulated/SimulatedBox.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace {

using tervu::link::Action;
using tervu::link::Step;

TEST(ConversionSteps, AreTheCommandTheWaitAndTwoAnswerBytes)
{
    const auto steps = tervu::link::ConversionSteps(8); // command 0x8E
    ASSERT_EQ(steps.size(), 100u);
    EXPECT_EQ(tervu::link::SampleCount(steps), 24u);
    // The command's bits on the data line, one per clock pulse.
    const int bits[8] = {1, 0, 0, 0, 1, 1, 1, 0};
    for (std::size_t bit = 0; bit < 8; ++bit) {
        EXPECT_EQ(steps[bit * 4], (Step{Action::SetData, static_cast<std::uint8_t>(bits[bit])})) << bit;
        EXPECT_EQ(steps[bit * 4 + 1], (Step{Action::SetClock, 1}));
        EXPECT_EQ(steps[bit * 4 + 2], (Step{Action::SetClock, 0}));
        EXPECT_EQ(steps[bit * 4 + 3], (Step{Action::SampleCts, 0}));
    }
    EXPECT_EQ(steps[32], (Step{Action::SetData, 0}));
    EXPECT_EQ(steps[33], (Step{Action::WaitUs, 7}));
    // Both answer bytes are clocked with the data line off, which it stays.
    for (std::size_t i = 34; i < steps.size(); ++i) {
        if (steps[i].What == Action::SetData) {
            EXPECT_EQ(steps[i].Value, 0) << i;
        }
    }
    EXPECT_EQ(steps.back(), (Step{Action::SetData, 0}));
}

TEST(ConversionSteps, DecodeTakesTheUpperHalfOfTheSecondByte)
{
    struct Case {
        int First, Second;
        std::int32_t Reading;
    };
    for (const Case c : {Case{0x00, 0x0F, 0}, Case{0x00, 0xF0, 15}, Case{0xFF, 0x00, 4080},
                         Case{0xFF, 0xFF, 4095}, Case{0x80, 0x10, 2049}}) {
        std::array<bool, 24> samples{};
        samples.fill(true); // what was read during the command does not count
        for (int i = 0; i < 8; ++i) {
            samples[8 + i] = ((c.First >> (7 - i)) & 1) != 0;
            samples[16 + i] = ((c.Second >> (7 - i)) & 1) != 0;
        }
        EXPECT_EQ(tervu::link::DecodeConversion(samples), c.Reading) << c.First << " " << c.Second;
    }
}

// A box whose port plays batches of steps by making the line calls itself,
// counting the batches: the link must hand it whole ticks.
class BatchBox : public tervu::link::SimulatedBox, public tervu::link::BatchPort {
public:
    explicit BatchBox(tervu::link::SignalSet signalSet) : SimulatedBox(signalSet) {}

    tervu::link::BatchPort* Batch() override { return this; }

    bool PlaySteps(tervu::link::Handle h, std::span<const Step> steps, std::span<bool> samples) override
    {
        Batches.push_back(steps.size());
        if (FailBatches)
            return false;
        std::size_t sampled = 0;
        bool ok = true;
        for (const Step& s : steps) {
            switch (s.What) {
            case Action::SetData:
                ok &= EscapeCommFunction(h, s.Value != 0 ? tervu::link::EscapeFunction::SetRts
                                                         : tervu::link::EscapeFunction::ClrRts);
                break;
            case Action::SetClock:
                ok &= EscapeCommFunction(h, s.Value != 0 ? tervu::link::EscapeFunction::SetDtr
                                                         : tervu::link::EscapeFunction::ClrDtr);
                break;
            case Action::SampleCts: {
                std::uint32_t status = 0;
                ok &= GetCommModemStatus(h, status);
                samples[sampled++] = (status & tervu::link::MsCtsOn) != 0;
                break;
            }
            case Action::WaitUs:
                break;
            }
        }
        return ok;
    }

    std::vector<std::size_t> Batches; // steps in each
    bool FailBatches = false;
};

tervu::link::SignalSet Levels(std::array<int, 8> levels)
{
    tervu::link::SignalSet signalSet;
    for (std::size_t i = 0; i < 8; ++i)
        signalSet[i].Level = levels[i];
    return signalSet;
}

class BatchLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = Tervuhard::InstallPlatform(&box);
        ASSERT_GT(Tervuhard::OpenPort("COM2:1200,N,8,1"), 0);
        ASSERT_FALSE(Tervuhard::LineFailure());
    }
    void TearDown() override
    {
        Tervuhard::ClosePort();
        Tervuhard::LineFailure();
        Tervuhard::InstallPlatform(previous_);
    }

    BatchBox box{Levels({0, 1, 1000, 2048, 4095, 15, 16, 4080})};

private:
    tervu::link::Platform* previous_ = nullptr;
};

TEST_F(BatchLink, ATicksConversionsAreOneBatchOfEightAtMost)
{
    const std::vector<int> channels{8, 7, 6, 5, 4, 3, 2, 1, 1, 5};
    std::vector<std::int32_t> readings(channels.size(), -1);
    Tervuhard::ReadChannels(channels, readings);
    EXPECT_FALSE(Tervuhard::LineFailure());
    EXPECT_EQ(readings, (std::vector<std::int32_t>{4080, 16, 15, 4095, 2048, 1000, 1, 0, 0, 4095}));
    EXPECT_EQ(box.Batches, (std::vector<std::size_t>{800, 200}));
}

TEST_F(BatchLink, SingleConversionsAndBytesGoThroughThePortToo)
{
    EXPECT_EQ(Tervuhard::ReadChannel(4), 2048);
    EXPECT_EQ(Tervuhard::TransferByte(0x55), 0); // no command: the box answers nothing
    EXPECT_EQ(box.Batches, (std::vector<std::size_t>{100, 33}));
    EXPECT_FALSE(Tervuhard::LineFailure());
}

TEST_F(BatchLink, AStopRaisedBeforeABatchPlaysNoneOfIt)
{
    const std::vector<int> channels{1, 2, 3};
    std::vector<std::int32_t> readings(3, -1);
    const std::atomic<bool> stop{true};
    Tervuhard::ReadChannels(channels, readings, &stop);
    EXPECT_TRUE(box.Batches.empty());
    EXPECT_EQ(readings, (std::vector<std::int32_t>{-1, -1, -1}));
}

TEST_F(BatchLink, ChannelsOutsideOneToEightAreSkipped)
{
    const std::vector<int> channels{0, 3, 9};
    std::vector<std::int32_t> readings(3, -1);
    Tervuhard::ReadChannels(channels, readings);
    EXPECT_EQ(readings, (std::vector<std::int32_t>{0, 1000, 0}));
    EXPECT_EQ(box.Batches, (std::vector<std::size_t>{100}));
}

TEST_F(BatchLink, AFailedBatchIsALineFailureAndNoReading)
{
    box.FailBatches = true;
    const std::vector<int> channels{5, 5};
    std::vector<std::int32_t> readings(2, -1);
    Tervuhard::ReadChannels(channels, readings);
    EXPECT_TRUE(Tervuhard::LineFailure());
    EXPECT_EQ(readings, (std::vector<std::int32_t>{0, 0}));
    Tervuhard::ReadChannel(5);
    EXPECT_TRUE(Tervuhard::LineFailure());
    Tervuhard::TransferByte(0);
    EXPECT_TRUE(Tervuhard::LineFailure());
}

TEST_F(BatchLink, WithoutAPortNoBatchIsPlayed)
{
    Tervuhard::ClosePort();
    const std::vector<int> channels{1, 2};
    std::vector<std::int32_t> readings(2, -1);
    Tervuhard::ReadChannels(channels, readings);
    EXPECT_TRUE(Tervuhard::LineFailure());
    EXPECT_TRUE(box.Batches.empty());
}

} // namespace

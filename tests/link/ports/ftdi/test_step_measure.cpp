// SPDX-License-Identifier: GPL-3.0-or-later
// The step timed at open, on a device whose runs take a chosen time: the
// host's delays may make the step look longer, never shorter.
#include "link/ports/ftdi/StepMeasure.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace tervu::link::ftdi;

// Each Play takes Overhead + bytes x Step nanoseconds, plus the delay its
// turn has in Delays (a run of the host's load).
class TimedDevice : public FtdiDevice {
public:
    bool Write(std::span<const std::uint8_t>) override { return true; }
    int Read(std::span<std::uint8_t>) override { return 0; }
    std::string LastError() const override { return {}; }
    ExchangeResult Play(std::span<const std::uint8_t> out, std::span<std::uint8_t>) override
    {
        now_ += Overhead + static_cast<std::int64_t>(out.size()) * Step;
        if (runs_ < Delays.size())
            now_ += Delays[runs_];
        ++runs_;
        return {true, {}};
    }
    std::int64_t NowNs() override { return now_; }

    std::int64_t Step = 10000;
    std::int64_t Overhead = 2000000;
    std::vector<std::int64_t> Delays;

private:
    std::int64_t now_ = 0;
    std::size_t runs_ = 0;
};

TEST(StepMeasure, DelaysOfTheHostNeverMakeTheStepLookShorter)
{
    struct Case {
        const char* Name;
        std::int64_t Step;
        std::vector<std::int64_t> Delays; // per run: three short ones, then the long one
        std::int64_t AtLeast;
        std::int64_t AtMost;
    };
    const Case cases[] = {
        {"undisturbed", 10000, {}, 10000, 10000},
        {"the first short run delayed 10 ms", 10000, {10000000}, 10000, 10000},
        {"two short runs delayed", 10000, {10000000, 0, 3000000}, 10000, 10000},
        {"the long run delayed 10 ms", 10000, {0, 0, 0, 10000000}, 10000, 16000},
        {"a chip far too fast, the short runs delayed", 160, {5000000, 5000000, 0}, 160, 160},
        {"a chip far too fast, the long run delayed 5 ms", 160, {0, 0, 0, 5000000}, 160, 3000},
    };
    for (const Case& c : cases) {
        TimedDevice device;
        device.Step = c.Step;
        device.Delays = c.Delays;
        const StepMeasurement m = MeasureStep(device, 0xFF);
        ASSERT_TRUE(m.Ok) << c.Name;
        EXPECT_GE(m.StepNs, c.AtLeast) << c.Name;
        EXPECT_LE(m.StepNs, c.AtMost) << c.Name;
    }
}

TEST(StepMeasure, StepTextHasOneDecimal)
{
    EXPECT_EQ(StepText(10000), "10.0 \xC2\xB5s");
    EXPECT_EQ(StepText(2500), "2.5 \xC2\xB5s");
    EXPECT_EQ(StepText(156), "0.2 \xC2\xB5s");
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// One reading of all eight channels as the console programs print it: the
// readings, or a message and no readings when the port fails part-way.
#include "link/CachedStatus.h"
#include "link/ReadOnce.h"
#include "link/simulated/SimulatedBox.h"
#include "link/Tervuhard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <algorithm>
#include <optional>
#include <string>

namespace {

using tervu::link::EscapeFunction;
using tervu::link::Handle;
using tervu::link::ReadOnce;
using tervu::link::ReadPort;
using tervu::link::ReadResult;

// Line calls of the open (break, DTR off, RTS off) and of one conversion.
constexpr int CallsToOpen = 3;
constexpr int CallsPerConversion = 99;

// The simulated box whose adapter is pulled once a given number of line
// calls have gone through.
class PulledBox : public tervu::link::SimulatedBox {
public:
    PulledBox()
    {
        const int readings[8] = {0, 1, 1000, 2048, 4095, 15, 16, 4080};
        for (int channel = 1; channel <= 8; ++channel) {
            tervu::link::Signal constant;
            constant.Level = readings[channel - 1];
            SetSignal(channel, constant);
        }
    }

    std::int64_t PullAfter = -1; // never
    // A stop request that comes once so many line calls have gone through,
    // as a signal handler raises it in the middle of a conversion.
    std::atomic<bool>* Stop = nullptr;
    std::int64_t StopAfter = -1;

    bool SetCommBreak(Handle h) override
    {
        MaybePull();
        return SimulatedBox::SetCommBreak(h);
    }
    bool EscapeCommFunction(Handle h, EscapeFunction f) override
    {
        MaybePull();
        return SimulatedBox::EscapeCommFunction(h, f);
    }
    bool GetCommModemStatus(Handle h, std::uint32_t& status) override
    {
        MaybePull();
        return SimulatedBox::GetCommModemStatus(h, status);
    }

private:
    void MaybePull()
    {
        if (PullAfter >= 0 && static_cast<std::int64_t>(LineCalls()) >= PullAfter)
            SetPlugged(false);
        if (Stop != nullptr && StopAfter >= 0 && static_cast<std::int64_t>(LineCalls()) >= StopAfter)
            *Stop = true;
    }
};

class ReadOnceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tervuhard::ClosePort();
        previous_ = Tervuhard::InstallPlatform(&box);
    }
    void TearDown() override
    {
        Tervuhard::ClosePort();
        Tervuhard::InstallPlatform(previous_);
    }

    static ReadPort Port()
    {
        return ReadPort{"COM2:1200,N,8,1", "/dev/ttyUSB0", [] { return std::string("/dev/ttyUSB0: no such device"); },
                        {}, {}};
    }

    PulledBox box;

private:
    tervu::link::Platform* previous_ = nullptr;
};

TEST_F(ReadOnceTest, ReadsTheEightChannelsOnOneLine)
{
    // A failure noted before the reading is not the reading's.
    Tervuhard::SetDataLine(true);
    const ReadResult result = ReadOnce(Port());
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Line, "0\t1\t1000\t2048\t4095\t15\t16\t4080\n");
    EXPECT_EQ(result.Message, "");
}

TEST_F(ReadOnceTest, PortThatDoesNotOpenIsExplained)
{
    box.SetPlugged(false);
    ReadResult result = ReadOnce(Port());
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Line, "");
    EXPECT_EQ(result.Message, "cannot open /dev/ttyUSB0: no such device");

    ReadPort bare = Port();
    bare.WhyNotOpened = nullptr;
    result = ReadOnce(bare);
    EXPECT_EQ(result.Message, "cannot open /dev/ttyUSB0: cannot be opened");
}

TEST_F(ReadOnceTest, AdapterPulledPartWayGivesNoReadings)
{
    struct Case {
        std::int64_t PullAfter;
        const char* Message; // empty: the reading succeeds
    };
    const Case cases[] = {
        {0, "/dev/ttyUSB0: the port refused a line request while opening it (adapter unplugged?); no readings"},
        {CallsToOpen - 1, "/dev/ttyUSB0: the port refused a line request while opening it (adapter unplugged?); no readings"},
        {CallsToOpen + 3 * CallsPerConversion + 50,
         "/dev/ttyUSB0: the port refused a line request in the conversion of channel 4 (adapter unplugged?); no readings"},
        // The very last RTS off of the last conversion.
        {CallsToOpen + 8 * CallsPerConversion - 1,
         "/dev/ttyUSB0: the port refused a line request in the conversion of channel 8 (adapter unplugged?); no readings"},
        {CallsToOpen + 8 * CallsPerConversion, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("pulled after " + std::to_string(c.PullAfter));
        box.SetPlugged(true);
        box.PullAfter = static_cast<std::int64_t>(box.LineCalls()) + c.PullAfter;
        const ReadResult result = ReadOnce(Port());
        EXPECT_EQ(result.Message, c.Message);
        EXPECT_EQ(result.ExitCode, *c.Message == '\0' ? 0 : 1);
        EXPECT_EQ(result.Line.empty(), *c.Message != '\0') << result.Line;
    }
}

TEST_F(ReadOnceTest, AStopEndsTheConversionInHandWithNoReadings)
{
    for (const std::int64_t after : {std::int64_t{0}, std::int64_t{CallsToOpen + 3 * CallsPerConversion + 50}}) {
        SCOPED_TRACE("stopped after " + std::to_string(after) + " line calls");
        std::atomic<bool> stop{false};
        const auto start = static_cast<std::int64_t>(box.LineCalls());
        box.Stop = &stop;
        box.StopAfter = start + after;
        ReadPort port = Port();
        port.Stop = &stop;
        const ReadResult result = ReadOnce(port);
        box.Stop = nullptr;
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_EQ(result.Line, "");
        EXPECT_EQ(result.Message, "/dev/ttyUSB0: stopped before the readings were taken; no readings");
        // No line request after the one that saw the stop: the open's three
        // go through, then nothing more of the conversion in hand.
        EXPECT_LE(static_cast<std::int64_t>(box.LineCalls()), start + std::max<std::int64_t>(after, CallsToOpen) + 1);
    }
}

TEST_F(ReadOnceTest, WhatIsBehindThePortIsSaidOnceItOpened)
{
    ReadPort port = Port();
    port.Adapter = "COM2: /dev/ttyUSB0, CH340, status read after 3 ms";
    EXPECT_EQ(ReadOnce(port).Note, port.Adapter);
    // Pulled part-way: said beside the failure, which is about that adapter.
    box.PullAfter = static_cast<std::int64_t>(box.LineCalls()) + CallsToOpen + 50;
    const ReadResult pulled = ReadOnce(port);
    EXPECT_EQ(pulled.ExitCode, 1);
    EXPECT_EQ(pulled.Note, port.Adapter);
    // A port that did not open has only its reason.
    box.SetPlugged(false);
    EXPECT_EQ(ReadOnce(port).Note, "");
}

// An adapter whose status keeps arriving late, whatever the link waits: the
// confirming read never agrees with the sample. No readings, the reason.
class LateBox : public PulledBox, public tervu::link::CachedStatus {
public:
    bool GetCommModemStatus(Handle h, std::uint32_t& status) override
    {
        const bool ok = PulledBox::GetCommModemStatus(h, status);
        last_ = (status & tervu::link::MsCtsOn) != 0;
        return ok;
    }
    tervu::link::CachedStatus* Cached(Handle h) override { return h > 0 ? this : nullptr; }
    tervu::link::StatusTiming Timing() const override { return timing_; }
    void SetTiming(const tervu::link::StatusTiming& timing) override { timing_ = timing; }
    std::optional<std::uint32_t> CtsChanges() override { return std::nullopt; }
    std::optional<bool> Cts() override { return !last_; }
    std::chrono::microseconds Now() override { return now_; }
    void SleepFor(std::chrono::microseconds d) override { now_ += d; }
    void Refuse(const std::string&) override {}
    void Suspect(const std::string&) override {}

private:
    tervu::link::StatusTiming timing_;
    std::chrono::microseconds now_{0};
    bool last_ = false;
};

TEST(ReadOnceLate, StatusThatKeepsArrivingLateGivesNoReadings)
{
    LateBox box;
    Tervuhard::ClosePort();
    tervu::link::Platform* previous = Tervuhard::InstallPlatform(&box);
    const ReadResult result = ReadOnce(ReadPort{"COM2:1200,N,8,1", "/dev/ttyUSB0", {}, "COM2: /dev/ttyUSB0, CH340", {}});
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(previous);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Line, "");
    EXPECT_EQ(result.Message, "/dev/ttyUSB0: the adapter's status kept arriving late (CTS changed after its sample) "
                              "in 4 conversions of channel 1 in a row, the last with the status read after 8 ms; "
                              "no readings");
}

} // namespace

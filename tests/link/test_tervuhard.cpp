// SPDX-License-Identifier: GPL-3.0-or-later
// The converter link's protocol, checked call by call against a platform that
// records everything the link asks of it.
#include "link/CachedStatus.h"
#include "link/CommSettings.h"
#include "link/Tervuhard.h"
#include "link/ports/AdapterKind.h"
#include "link/simulated/SimulatedBox.h"
#include "tests/support/LevelSignals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <span>
#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tervu::link::CommTimeouts;
using tervu::link::Dcb;
using tervu::link::EscapeFunction;
using tervu::link::Handle;
using tervu::link::MsCtsOn;
using tervu::link::ParityKind;
using tervu::link::StopBitsKind;

enum class Op {
    CreateFile,
    ClearCommError,
    GetCommState,
    BuildCommDcb,
    SetCommState,
    SetCommTimeouts,
    SetCommBreak,
    SetRts,
    ClrRts,
    SetDtr,
    ClrDtr,
    ModemStatus,
    CloseHandle,
    TimeGetTime,
    QueryFrequency,
    QueryCounter,
};

const char* Name(Op op)
{
    switch (op) {
    case Op::CreateFile: return "CreateFile";
    case Op::ClearCommError: return "ClearCommError";
    case Op::GetCommState: return "GetCommState";
    case Op::BuildCommDcb: return "BuildCommDcb";
    case Op::SetCommState: return "SetCommState";
    case Op::SetCommTimeouts: return "SetCommTimeouts";
    case Op::SetCommBreak: return "SetCommBreak";
    case Op::SetRts: return "SetRts";
    case Op::ClrRts: return "ClrRts";
    case Op::SetDtr: return "SetDtr";
    case Op::ClrDtr: return "ClrDtr";
    case Op::ModemStatus: return "ModemStatus";
    case Op::CloseHandle: return "CloseHandle";
    case Op::TimeGetTime: return "TimeGetTime";
    case Op::QueryFrequency: return "QueryFrequency";
    case Op::QueryCounter: return "QueryCounter";
    }
    return "?";
}

void PrintTo(Op op, std::ostream* os)
{
    *os << Name(op);
}

struct Call {
    Op What;
    Handle H = 0;
    std::string Text; // device or settings string
    Dcb State;        // record passed in (BuildCommDcb: as it arrived)
    CommTimeouts Timeouts;
};

void PrintTo(const Call& call, std::ostream* os)
{
    *os << Name(call.What);
    if (call.H != 0)
        *os << " h=" << call.H;
    if (!call.Text.empty())
        *os << " \"" << call.Text << '"';
    if (call.What == Op::BuildCommDcb || call.What == Op::SetCommState)
        *os << " {" << call.State.BaudRate << ", parity " << static_cast<int>(call.State.Parity) << ", "
            << int{call.State.ByteSize} << " bits, stop " << static_cast<int>(call.State.StopBits)
            << ", flags " << call.State.Flags << '}';
}

bool IsLineCall(Op op)
{
    switch (op) {
    case Op::SetCommBreak:
    case Op::SetRts:
    case Op::ClrRts:
    case Op::SetDtr:
    case Op::ClrDtr:
    case Op::ModemStatus:
        return true;
    default:
        return false;
    }
}

class RecordingPlatform : public tervu::link::Platform {
public:
    // A wait that never ends (a clock wrap mishandled) must fail the test at
    // once instead of filling the memory. An open's 100 ms wait is 100,001
    // counter reads at a microsecond a read.
    static constexpr std::size_t MaxCalls = 1'000'000;

    std::vector<Call> Calls;
    // Line calls of these kinds fail (the status word reads 0 then).
    std::set<Op> Failing;

    // What the next opens return, in turn (the last one repeats).
    std::vector<Handle> OpenResults{7};
    bool SetStateResult = true;
    bool SetTimeoutsResult = true;
    bool BuildResult = true;
    Dcb PortState{9600, ParityKind::Even, 7, StopBitsKind::Two, 0xFFFFFFFFu};
    // CTS level for the n-th status read (0-based); off by default.
    std::function<bool(std::size_t)> Cts = [](std::size_t) { return false; };
    std::uint32_t StatusOtherBits = 0;

    std::uint32_t MsClock = 0xFFFFFFC0u; // near the wrap on purpose
    std::int64_t Frequency = 1'000'000;
    std::int64_t Counter = 5'000'000;
    std::int64_t CounterStep = 1;

    std::vector<Call> LineCalls() const
    {
        std::vector<Call> lines;
        for (const Call& c : Calls) {
            if (IsLineCall(c.What))
                lines.push_back(c);
        }
        return lines;
    }

    std::vector<Op> Ops() const
    {
        std::vector<Op> ops;
        for (const Call& c : Calls)
            ops.push_back(c.What);
        return ops;
    }

    Handle CreateFile(const std::string& device) override
    {
        Add({Op::CreateFile, 0, device, {}, {}});
        const Handle h = OpenResults[std::min(opens_, OpenResults.size() - 1)];
        ++opens_;
        return h;
    }
    void ClearCommError(Handle h) override { Add({Op::ClearCommError, h, {}, {}, {}}); }
    bool GetCommState(Handle h, Dcb& dcb) override
    {
        Add({Op::GetCommState, h, {}, {}, {}});
        dcb = PortState;
        return true;
    }
    bool BuildCommDcb(const std::string& settings, Dcb& dcb) override
    {
        Add({Op::BuildCommDcb, 0, settings, dcb, {}});
        return BuildResult && tervu::link::ParseCommSettings(settings, dcb);
    }
    bool SetCommState(Handle h, const Dcb& dcb) override
    {
        Add({Op::SetCommState, h, {}, dcb, {}});
        return SetStateResult;
    }
    bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override
    {
        Add({Op::SetCommTimeouts, h, {}, {}, timeouts});
        return SetTimeoutsResult;
    }
    bool SetCommBreak(Handle h) override
    {
        Add({Op::SetCommBreak, h, {}, {}, {}});
        return !Failing.contains(Op::SetCommBreak);
    }
    bool EscapeCommFunction(Handle h, EscapeFunction f) override
    {
        Op op = Op::SetRts;
        switch (f) {
        case EscapeFunction::SetRts: op = Op::SetRts; break;
        case EscapeFunction::ClrRts: op = Op::ClrRts; break;
        case EscapeFunction::SetDtr: op = Op::SetDtr; break;
        case EscapeFunction::ClrDtr: op = Op::ClrDtr; break;
        }
        Add({op, h, {}, {}, {}});
        return !Failing.contains(op);
    }
    bool GetCommModemStatus(Handle h, std::uint32_t& status) override
    {
        Add({Op::ModemStatus, h, {}, {}, {}});
        status = (Cts(statusReads_++) ? MsCtsOn : 0u) | StatusOtherBits;
        if (Failing.contains(Op::ModemStatus))
            status = 0;
        return !Failing.contains(Op::ModemStatus);
    }
    bool CloseHandle(Handle h) override
    {
        Add({Op::CloseHandle, h, {}, {}, {}});
        return true;
    }
    std::uint32_t TimeGetTime() override
    {
        Add({Op::TimeGetTime, 0, {}, {}, {}});
        return MsClock++;
    }
    std::int64_t QueryPerformanceFrequency() override
    {
        Add({Op::QueryFrequency, 0, {}, {}, {}});
        return Frequency;
    }
    std::int64_t QueryPerformanceCounter() override
    {
        Add({Op::QueryCounter, 0, {}, {}, {}});
        const std::int64_t now = Counter;
        Counter += CounterStep;
        return now;
    }

private:
    void Add(Call call)
    {
        if (Calls.size() >= MaxCalls)
            throw std::runtime_error("more than " + std::to_string(MaxCalls)
                                     + " platform calls: a wait that never ends?");
        Calls.push_back(std::move(call));
    }

    std::size_t opens_ = 0;
    std::size_t statusReads_ = 0;
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tervuhard::ClosePort();
        Tervuhard::LineFailure(); // nothing left over from another test
        previous_ = Tervuhard::InstallPlatform(&fake);
    }
    void TearDown() override
    {
        Tervuhard::ClosePort();
        Tervuhard::InstallPlatform(previous_);
    }

    // A port opened on the fake with the record cleared afterwards.
    void OpenQuietly()
    {
        ASSERT_GT(Tervuhard::OpenPort("COM1:1200,N,8,1"), 0);
        fake.Calls.clear();
    }

    RecordingPlatform fake;

private:
    tervu::link::Platform* previous_ = nullptr;
};

// The RTS level at each of the eight rising clock edges of the n-th byte.
std::vector<bool> RtsAtClockEdges(const std::vector<Call>& calls, int byteIndex)
{
    std::vector<bool> levels;
    bool rts = false;
    int edges = 0;
    for (const Call& c : calls) {
        if (c.What == Op::SetRts)
            rts = true;
        else if (c.What == Op::ClrRts)
            rts = false;
        else if (c.What == Op::SetDtr) {
            if (edges / 8 == byteIndex)
                levels.push_back(rts);
            ++edges;
        }
    }
    return levels;
}

// Lines of one byte: (RTS, DTR on, DTR off, CTS) per bit, RTS off at the end.
std::vector<Op> ByteTrace(int out)
{
    std::vector<Op> ops;
    for (int bit = 7; bit >= 0; --bit) {
        ops.push_back(((out >> bit) & 1) != 0 ? Op::SetRts : Op::ClrRts);
        ops.push_back(Op::SetDtr);
        ops.push_back(Op::ClrDtr);
        ops.push_back(Op::ModemStatus);
    }
    ops.push_back(Op::ClrRts);
    return ops;
}

TEST_F(LinkTest, OneConversionIsTheExactCallTrace)
{
    OpenQuietly();
    Tervuhard::ReadChannel(3);

    std::vector<Op> expected = ByteTrace(0xEE);
    // The 7 us wait: frequency read afresh, start, then one counter reading
    // per microsecond on this counter until 7 have passed.
    expected.push_back(Op::QueryFrequency);
    for (int i = 0; i < 1 + 7; ++i)
        expected.push_back(Op::QueryCounter);
    for (const Op op : ByteTrace(0))
        expected.push_back(op);
    for (const Op op : ByteTrace(0))
        expected.push_back(op);

    EXPECT_EQ(fake.Ops(), expected);
    EXPECT_EQ(fake.LineCalls().size(), 99u);
    for (const Call& c : fake.Calls) {
        if (IsLineCall(c.What)) {
            EXPECT_EQ(c.H, 7) << ::testing::PrintToString(c);
        }
    }
}

TEST_F(LinkTest, CommandBytesOnRtsForEveryChannel)
{
    OpenQuietly();
    struct Case {
        int Channel;
        std::vector<bool> Rts;
    };
    const Case cases[] = {
        {1, {1, 1, 1, 1, 1, 1, 1, 0}}, // 0xFE
        {2, {1, 0, 1, 1, 1, 1, 1, 0}}, // 0xBE
        {3, {1, 1, 1, 0, 1, 1, 1, 0}}, // 0xEE
        {4, {1, 0, 1, 0, 1, 1, 1, 0}}, // 0xAE
        {5, {1, 1, 0, 1, 1, 1, 1, 0}}, // 0xDE
        {6, {1, 0, 0, 1, 1, 1, 1, 0}}, // 0x9E
        {7, {1, 1, 0, 0, 1, 1, 1, 0}}, // 0xCE
        {8, {1, 0, 0, 0, 1, 1, 1, 0}}, // 0x8E
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.Channel));
        fake.Calls.clear();
        Tervuhard::ReadChannel(c.Channel);
        EXPECT_EQ(RtsAtClockEdges(fake.Calls, 0), c.Rts);
        // RTS stays off while the answer is clocked in.
        EXPECT_EQ(RtsAtClockEdges(fake.Calls, 1), std::vector<bool>(8, false));
        EXPECT_EQ(RtsAtClockEdges(fake.Calls, 2), std::vector<bool>(8, false));
    }
}

TEST_F(LinkTest, RtsIsOffAfterEveryByte)
{
    OpenQuietly();
    for (const int out : {0xFF, 0x01, 0x80, 0x00}) {
        fake.Calls.clear();
        Tervuhard::TransferByte(out);
        ASSERT_FALSE(fake.Calls.empty());
        EXPECT_EQ(fake.Calls.back().What, Op::ClrRts) << "after byte " << out;
        EXPECT_EQ(fake.Ops(), ByteTrace(out));
    }
}

TEST_F(LinkTest, AnswerBytesCombineIntoTheReading)
{
    OpenQuietly();
    struct Case {
        const char* Name;
        int First;
        int Second;
        int Reading;
    };
    const Case cases[] = {
        {"low nibble of second discarded", 0x00, 0x0F, 0},
        {"high nibble of second is bits 3..0", 0x00, 0xF0, 15},
        {"first byte is bits 11..4", 0xFF, 0x00, 4080},
        {"most significant bit first", 0x80, 0x10, 2049},
        {"bit order within bytes", 0x12, 0x34, 0x123},
        {"full scale", 0xFF, 0xFF, 4095},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Status reads 0..7 belong to the command byte; CTS is on there to
        // show that what comes back during the command is discarded.
        fake.Cts = [c, reads = std::size_t{0}](std::size_t) mutable {
            const std::size_t n = reads++;
            if (n < 8)
                return true;
            const int byte = n < 16 ? c.First : c.Second;
            return ((byte >> (7 - (n % 8))) & 1) != 0;
        };
        EXPECT_EQ(Tervuhard::ReadChannel(1), c.Reading);
    }
}

TEST_F(LinkTest, CtsStuckOnOrOff)
{
    OpenQuietly();
    fake.Cts = [](std::size_t) { return true; };
    EXPECT_EQ(Tervuhard::TransferByte(0), 255);
    EXPECT_EQ(Tervuhard::ReadChannel(5), 4095);
    fake.Cts = [](std::size_t) { return false; };
    // The other status bits (DSR, RING, RLSD) must not read as data.
    fake.StatusOtherBits = 0x00E0;
    EXPECT_EQ(Tervuhard::TransferByte(0xFF), 0);
    EXPECT_EQ(Tervuhard::ReadChannel(5), 0);
    EXPECT_EQ(Tervuhard::ReadDataLine(), 0);
}

TEST_F(LinkTest, OpenPortSequence)
{
    fake.PortState = Dcb{9600, ParityKind::Even, 7, StopBitsKind::Two, 0xFFFFFFFFu};
    fake.CounterStep = 1000; // a millisecond a read
    EXPECT_EQ(Tervuhard::OpenPort("COM2:1200,N,8,1"), 7);
    EXPECT_EQ(Tervuhard::PortHandle, 7);

    const std::vector<Call>& calls = fake.Calls;
    std::vector<Op> expected = {Op::CreateFile,   Op::ClearCommError,  Op::GetCommState,
                                Op::BuildCommDcb, Op::SetCommState,    Op::SetCommTimeouts,
                                Op::SetCommBreak, Op::QueryFrequency};
    // DelayMs(100) on the performance counter, never on the millisecond
    // clock: start plus 100 reads.
    for (int i = 0; i < 101; ++i)
        expected.push_back(Op::QueryCounter);
    expected.push_back(Op::ClrDtr);
    expected.push_back(Op::ClrRts);
    ASSERT_EQ(fake.Ops(), expected);

    EXPECT_EQ(calls[0].Text, "COM2");
    EXPECT_EQ(calls[3].Text, "COM2:1200,N,8,1");
    // The record as read, with only the flags word replaced by 1.
    EXPECT_EQ(calls[3].State, (Dcb{9600, ParityKind::Even, 7, StopBitsKind::Two, 1}));
    EXPECT_EQ(calls[4].State, (Dcb{1200, ParityKind::None, 8, StopBitsKind::One, 1}));
    EXPECT_EQ(calls[5].Timeouts, (CommTimeouts{200, 10, 200, 10, 20}));
    for (std::size_t i = 1; i < calls.size(); ++i) {
        if (calls[i].What != Op::QueryCounter && calls[i].What != Op::QueryFrequency
            && calls[i].What != Op::BuildCommDcb) {
            EXPECT_EQ(calls[i].H, 7) << "call " << i << ": " << ::testing::PrintToString(calls[i]);
        }
    }
}

TEST_F(LinkTest, SettingsThePlatformRejectsCloseThePortAgain)
{
    // Kept with the driver's old speed and framing, the box would not answer.
    for (const bool parses : {false, true}) {
        SCOPED_TRACE(parses ? "the platform refuses a string the parser takes" : "the parser refuses it");
        Tervuhard::ClosePort();
        fake = RecordingPlatform{};
        fake.BuildResult = !parses;
        EXPECT_EQ(Tervuhard::OpenPort(parses ? "COM1:1200,N,8,1" : "COM1:fast"), 0);
        EXPECT_EQ(Tervuhard::PortHandle, 0);
        EXPECT_EQ(fake.Ops(), (std::vector<Op>{Op::CreateFile, Op::ClearCommError, Op::GetCommState,
                                               Op::BuildCommDcb, Op::CloseHandle}));
    }
}

TEST_F(LinkTest, FailedOpenClosesThePreviousPort)
{
    for (const Handle failure : {Handle{-1}, Handle{0}}) {
        SCOPED_TRACE("open returns " + std::to_string(failure));
        Tervuhard::ClosePort();
        fake = RecordingPlatform{};
        fake.OpenResults = {7};
        ASSERT_EQ(Tervuhard::OpenPort("COM1:1200,N,8,1"), 7);
        fake = RecordingPlatform{};
        fake.OpenResults = {failure};

        EXPECT_EQ(Tervuhard::OpenPort("COM3:1200,N,8,1"), 0);
        ASSERT_EQ(fake.Ops(), (std::vector<Op>{Op::CloseHandle, Op::CreateFile}));
        EXPECT_EQ(fake.Calls[0].H, 7);
        EXPECT_EQ(fake.Calls[1].Text, "COM3");
        EXPECT_EQ(Tervuhard::PortHandle, failure);

        // No usable port: no line changes, but the conversion still runs
        // its wait and gives a reading in range.
        fake.Calls.clear();
        const int reading = Tervuhard::ReadChannel(2);
        EXPECT_GE(reading, 0);
        EXPECT_LE(reading, 4095);
        EXPECT_TRUE(fake.LineCalls().empty());
        ASSERT_FALSE(fake.Calls.empty());
        EXPECT_EQ(fake.Ops().front(), Op::QueryFrequency);
        Tervuhard::ClosePort();
        EXPECT_TRUE(std::none_of(fake.Calls.begin(), fake.Calls.end(),
                                 [](const Call& c) { return c.What == Op::CloseHandle; }));
    }
}

TEST_F(LinkTest, PortThatCannotBeConfiguredIsClosedAgain)
{
    struct Case {
        const char* Name;
        bool StateOk;
        bool TimeoutsOk;
        Op LastBeforeClose;
    };
    const Case cases[] = {
        {"SetCommState fails", false, true, Op::SetCommState},
        {"SetCommTimeouts fails", true, false, Op::SetCommTimeouts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Tervuhard::ClosePort();
        fake = RecordingPlatform{};
        fake.SetStateResult = c.StateOk;
        fake.SetTimeoutsResult = c.TimeoutsOk;

        EXPECT_EQ(Tervuhard::OpenPort("COM1:1200,N,8,1"), 0);
        EXPECT_EQ(Tervuhard::PortHandle, 0);
        const std::vector<Op> ops = fake.Ops();
        ASSERT_GE(ops.size(), 2u);
        EXPECT_EQ(ops[ops.size() - 2], c.LastBeforeClose);
        EXPECT_EQ(ops.back(), Op::CloseHandle);
        EXPECT_EQ(fake.Calls.back().H, 7);
        // No idle line state and no wait on a port that failed.
        EXPECT_TRUE(fake.LineCalls().empty());

        fake.Calls.clear();
        Tervuhard::ReadChannel(1);
        EXPECT_TRUE(fake.LineCalls().empty());
    }
}

TEST_F(LinkTest, TwoOpensInARowAreTwoCompleteSequences)
{
    fake.OpenResults = {7, 9};
    fake.CounterStep = 1000;
    EXPECT_EQ(Tervuhard::OpenPort("COM1:1200,N,8,1"), 7);
    const std::size_t firstLength = fake.Calls.size();
    EXPECT_EQ(Tervuhard::OpenPort("COM1:1200,N,8,1"), 9);

    const std::vector<Op> ops = fake.Ops();
    const std::vector<Op> first(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(firstLength));
    std::vector<Op> second(ops.begin() + static_cast<std::ptrdiff_t>(firstLength), ops.end());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front(), Op::CloseHandle);
    EXPECT_EQ(fake.Calls[firstLength].H, 7);
    second.erase(second.begin());
    EXPECT_EQ(second, first);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), Op::QueryCounter), 2 * 101);
    EXPECT_EQ(Tervuhard::PortHandle, 9);
}

TEST_F(LinkTest, ZeroWaitsReadTheClockOnceMore)
{
    Tervuhard::DelayMs(0);
    EXPECT_EQ(fake.Ops(), (std::vector<Op>{Op::QueryFrequency, Op::QueryCounter, Op::QueryCounter}));

    fake.Calls.clear();
    Tervuhard::DelayUs(0);
    EXPECT_EQ(fake.Ops(), (std::vector<Op>{Op::QueryFrequency, Op::QueryCounter, Op::QueryCounter}));
}

TEST_F(LinkTest, AMillisecondWaitEndsNoEarlierThanAskedOnAnyCounter)
{
    struct Case {
        std::int64_t Frequency;
        std::int64_t Step; // ticks a read
        std::uint32_t Ms;
        std::size_t Reads; // after the start
    };
    const Case cases[] = {
        {10'000'000, 10'000, 5, 5},    // 1 ms a read
        {3'579'545, 3'580, 5, 5},      // the ACPI timer: 5 ms are 17,897.7 ticks
        {3'579'545, 3'579, 5, 6},      // a read short of a millisecond
        {1'000'000'000, 250'000'000, 100, 1}, // a counter read once, late
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Frequency) + " Hz, " + std::to_string(c.Ms) + " ms");
        fake.Calls.clear();
        fake.Frequency = c.Frequency;
        fake.CounterStep = c.Step;
        fake.Counter = 0x7FFF'FFFF'0000'0000;
        Tervuhard::DelayMs(c.Ms);
        EXPECT_EQ(fake.Calls.size(), 2 + c.Reads);
        EXPECT_GE((fake.Counter - c.Step - 0x7FFF'FFFF'0000'0000) * 1000, c.Frequency * c.Ms);
        const std::vector<Op> ops = fake.Ops();
        EXPECT_EQ(std::count(ops.begin(), ops.end(), Op::TimeGetTime), 0);
    }
}

TEST_F(LinkTest, MicrosecondsRoundHalfToEven)
{
    // 2 ticks per microsecond: odd tick counts land on halves.
    fake.Frequency = 2'000'000;
    fake.CounterStep = 0;
    struct Case {
        std::int64_t Ticks;
        double Micros;
    };
    for (const Case c : {Case{0, 0.0}, Case{1, 0.0}, Case{3, 2.0}, Case{5, 2.0}, Case{7, 4.0},
                         Case{-1, -0.0}, Case{-3, -2.0}, Case{14, 7.0}}) {
        fake.Counter = 1000;
        Tervuhard::StartMicroTimer();
        fake.Counter = 1000 + c.Ticks;
        EXPECT_EQ(Tervuhard::MicroSecondsElapsed(), c.Micros) << c.Ticks << " ticks";
    }
    EXPECT_DOUBLE_EQ(Tervuhard::SecondsPerTick, 0.5e-6);
    EXPECT_EQ(Tervuhard::MicroTimerStart, 1000);
}

TEST_F(LinkTest, MicrosecondWaitReadsTheFrequencyEveryTime)
{
    fake.Frequency = 2'000'000;
    Tervuhard::DelayUs(7);
    // Start, then readings until 14 ticks (7 us) have passed.
    EXPECT_EQ(fake.Ops().size(), 1u + 1u + 14u);
    fake.Calls.clear();
    fake.Frequency = 1'000'000;
    Tervuhard::DelayUs(7);
    EXPECT_EQ(fake.Ops().size(), 1u + 1u + 7u);
}

TEST_F(LinkTest, WithoutAPortNothingTouchesTheLines)
{
    ASSERT_EQ(Tervuhard::PortHandle, 0);
    Tervuhard::SetDataLine(true);
    Tervuhard::SetClockLine(true);
    Tervuhard::SetBreakLine();
    fake.Cts = [](std::size_t) { return true; };
    EXPECT_EQ(Tervuhard::ReadDataLine(), 0);
    EXPECT_EQ(Tervuhard::TransferByte(0xA5), 0);
    EXPECT_TRUE(fake.Calls.empty());
}

TEST_F(LinkTest, EveryFailedLinePrimitiveIsReportedOnce)
{
    struct Case {
        Op Failing;
        std::function<void()> Primitive;
    };
    const Case cases[] = {
        {Op::SetRts, [] { Tervuhard::SetDataLine(true); }},
        {Op::ClrRts, [] { Tervuhard::SetDataLine(false); }},
        {Op::SetDtr, [] { Tervuhard::SetClockLine(true); }},
        {Op::ClrDtr, [] { Tervuhard::SetClockLine(false); }},
        {Op::SetCommBreak, [] { Tervuhard::SetBreakLine(); }},
        {Op::ModemStatus, [] { Tervuhard::ReadDataLine(); }},
    };
    OpenQuietly();
    EXPECT_FALSE(Tervuhard::LineFailure());
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.Failing));
        fake.Cts = [](std::size_t) { return true; };
        fake.Failing = {c.Failing};
        c.Primitive();
        EXPECT_TRUE(Tervuhard::LineFailure());
        EXPECT_FALSE(Tervuhard::LineFailure()); // asking cleared it
        fake.Failing.clear();
        c.Primitive();
        EXPECT_FALSE(Tervuhard::LineFailure());
    }
    // A status that could not be read is no CTS.
    fake.Failing = {Op::ModemStatus};
    EXPECT_EQ(Tervuhard::ReadDataLine(), 0);
}

TEST_F(LinkTest, OneFailedRequestFailsTheWholeConversion)
{
    OpenQuietly();
    fake.Cts = [](std::size_t n) { return n == 20; }; // one bit of the answer
    for (const Op failing : {Op::SetRts, Op::ClrDtr, Op::ModemStatus}) {
        SCOPED_TRACE(Name(failing));
        fake.Calls.clear();
        fake.Failing = {failing};
        const int reading = Tervuhard::ReadChannel(4);
        // The reading stays in range and the exchange runs to its end.
        EXPECT_GE(reading, 0);
        EXPECT_LE(reading, 4095);
        EXPECT_EQ(fake.LineCalls().size(), 99u);
        EXPECT_TRUE(Tervuhard::LineFailure());
    }
    fake.Failing.clear();
    Tervuhard::ReadChannel(4);
    EXPECT_FALSE(Tervuhard::LineFailure());
}

TEST_F(LinkTest, ABatchEndsWithTheConversionWhoseRequestFailed)
{
    OpenQuietly();
    fake.Calls.clear();
    fake.Failing = {Op::ModemStatus};
    std::array<std::int32_t, 8> readings{};
    readings.fill(-1);
    Tervuhard::ReadChannels(Tervuhard::AllChannels, readings);
    // The first conversion runs to its end; the seven after it would only
    // pile up more failing requests on a lost adapter.
    EXPECT_EQ(fake.LineCalls().size(), 99u);
    EXPECT_NE(readings[0], -1);
    EXPECT_EQ(readings[1], -1);
    EXPECT_TRUE(Tervuhard::LineFailure());
}

TEST_F(LinkTest, NoUsablePortCountsAsFailure)
{
    // Never opened, and an open that failed.
    EXPECT_FALSE(Tervuhard::LineFailure());
    EXPECT_EQ(Tervuhard::ReadChannel(1), 0);
    EXPECT_TRUE(Tervuhard::LineFailure());
    fake.OpenResults = {-1};
    EXPECT_EQ(Tervuhard::OpenPort("COM1:1200,N,8,1"), 0);
    Tervuhard::ReadChannel(1);
    EXPECT_TRUE(Tervuhard::LineFailure());
}

TEST_F(LinkTest, BreakThatFailsDuringTheOpenIsReported)
{
    // The open's own result ignores the line calls; the query does not.
    fake.Failing = {Op::SetCommBreak};
    EXPECT_EQ(Tervuhard::OpenPort("COM1:1200,N,8,1"), 7);
    EXPECT_TRUE(Tervuhard::LineFailure());
}

TEST(LinkWithoutPlatform, NoPortOpensAndReadingsStayInRange)
{
    Tervuhard::ClosePort();
    tervu::link::Platform* previous = Tervuhard::InstallPlatform(nullptr);
    EXPECT_EQ(Tervuhard::OpenPort("COM1:1200,N,8,1"), 0);
    EXPECT_LE(Tervuhard::PortHandle, 0);
    EXPECT_EQ(Tervuhard::ReadChannel(1), 0);
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(previous);
}

} // namespace

// A caching adapter, modelled as its drivers keep the status: the box's CTS
// reaches a cache with the adapter's interrupt packets, each a lag after the
// change, every lateEvery-th a longer lag after, and none before the packet
// ahead of it (ch341_update_status, pl2303_update_line_status); the driver
// counts the changes it takes. Time is the platform's own: a line request
// takes CallUs, a status read answers from the cache at once.
namespace cached {

using namespace std::chrono_literals;
using tervu::link::CachedStatus;
using tervu::link::SampleRecord;
using tervu::link::Staleness;
using tervu::link::StatusTiming;

struct Lag {
    std::chrono::microseconds Typical{0};
    int LateEvery = 0;
    std::chrono::microseconds Late{0};
    bool Chases = false; // every change half a millisecond after the settle the link uses now
};

class CachingBox : public tervu::link::SimulatedBox, public CachedStatus {
public:
    CachingBox(Lag lag, bool counted, std::chrono::microseconds callTime = 1000us)
        : SimulatedBox(tervu::test::LevelSignals()), lag_(lag), counted_(counted), call_(callTime)
    {
    }

    int Attempts = 0; // conversions played, repeats included
    std::vector<std::string> Refusals;
    std::vector<std::string> Suspicions;

    tervu::link::Handle CreateFile(const std::string& device) override
    {
        const tervu::link::Handle h = SimulatedBox::CreateFile(device);
        handle_ = h;
        return h;
    }
    bool SetCommBreak(tervu::link::Handle h) override
    {
        now_ += call_;
        const bool ok = SimulatedBox::SetCommBreak(h);
        NoteCts();
        return ok;
    }
    bool EscapeCommFunction(tervu::link::Handle h, EscapeFunction f) override
    {
        now_ += call_;
        const bool ok = SimulatedBox::EscapeCommFunction(h, f);
        if (f == EscapeFunction::SetDtr && ++rises_ % 24 == 1)
            ++Attempts;
        NoteCts();
        return ok;
    }
    bool GetCommModemStatus(tervu::link::Handle h, std::uint32_t& status) override
    {
        const bool ok = SimulatedBox::GetCommModemStatus(h, status);
        NoteCts();
        Deliver();
        status = cached_ ? MsCtsOn : 0;
        return ok;
    }
    std::uint32_t TimeGetTime() override
    {
        now_ += 1000us;
        return static_cast<std::uint32_t>(now_.count() / 1000);
    }
    std::int64_t QueryPerformanceFrequency() override { return 1'000'000; }
    std::int64_t QueryPerformanceCounter() override { return (now_ += 1us).count(); }
    CachedStatus* Cached(tervu::link::Handle h) override { return h == handle_ && h > 0 ? this : nullptr; }

    StatusTiming Timing() const override { return timing_; }
    void SetTiming(const StatusTiming& timing) override { timing_ = timing; }
    std::optional<std::uint32_t> CtsChanges() override
    {
        if (!counted_)
            return std::nullopt;
        Deliver();
        return taken_;
    }
    std::optional<bool> Cts() override
    {
        Deliver();
        return cached_;
    }
    std::chrono::microseconds Now() override { return now_; }
    void SleepFor(std::chrono::microseconds d) override { now_ += d; }
    void Refuse(const std::string& why) override { Refusals.push_back(why); }
    void Suspect(const std::string& quirk) override { Suspicions.push_back(quirk); }

private:
    void NoteCts()
    {
        std::uint32_t status = 0;
        SimulatedBox::GetCommModemStatus(handle_, status);
        const bool cts = (status & MsCtsOn) != 0;
        if (cts == noted_)
            return;
        noted_ = cts;
        ++changes_;
        const bool late = lag_.LateEvery > 0 && changes_ % lag_.LateEvery == 0;
        const std::chrono::microseconds lag = lag_.Chases ? timing_.Settle + 500us : late ? lag_.Late : lag_.Typical;
        const std::chrono::microseconds due = std::max(now_ + lag, lastDue_);
        lastDue_ = due;
        pending_.push_back({due, cts});
    }
    void Deliver()
    {
        while (!pending_.empty() && pending_.front().first <= now_) {
            cached_ = pending_.front().second;
            ++taken_;
            pending_.erase(pending_.begin());
        }
    }

    Lag lag_;
    bool counted_;
    std::chrono::microseconds call_;
    std::chrono::microseconds now_{0};
    StatusTiming timing_{std::chrono::milliseconds(tervu::link::CachedSettleMs)};
    tervu::link::Handle handle_ = 0;
    bool noted_ = false;
    bool cached_ = false;
    int changes_ = 0;
    std::uint32_t taken_ = 0;
    int rises_ = 0;
    std::chrono::microseconds lastDue_{0};
    std::vector<std::pair<std::chrono::microseconds, bool>> pending_;
};

struct LinkRun {
    std::vector<std::int32_t> Readings; // -1 where none came
    bool Failed = false;
    int Attempts = 0;
    StatusTiming Timing;
    std::vector<std::string> Refusals;
};

LinkRun ReadThrough(CachingBox& box, int passes = 1)
{
    tervu::link::Platform* previous = Tervuhard::InstallPlatform(&box);
    LinkRun run;
    if (Tervuhard::OpenPort("COM2:1200,N,8,1") <= 0)
        ADD_FAILURE() << "the model did not open";
    Tervuhard::LineFailure();
    for (int pass = 0; pass < passes && !run.Failed; ++pass) {
        run.Readings = tervu::test::ReadAll();
        run.Failed = Tervuhard::LineFailure();
    }
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(previous);
    run.Attempts = box.Attempts;
    run.Timing = box.Timing();
    run.Refusals = box.Refusals;
    return run;
}

std::vector<std::int32_t> Exact()
{
    return {tervu::test::Levels.begin(), tervu::test::Levels.end()};
}

enum class Outcome { Exact, Repeated, Refused };

// Lag patterns, with and without the driver's count: a reading is exact,
// comes after a repeated conversion, or there is none; never a wrong one.
// Up to the lag model's tail that holds by construction; a port that keeps
// lagging past every settle up to the bound is refused. Beyond the tail the
// check catches only what leaves evidence: a steady lag longer than the
// confirmation replays the box's bits a clock period late, which no read
// can tell (README).
TEST(CachedStatusLink, LagPatternsAreExactRepeatedOrRefused)
{
    struct Case {
        const char* What;
        Lag Pattern;
        Outcome Expected;
    };
    const Case cases[] = {
        {"no lag", {0us, 0, 0us}, Outcome::Exact},
        {"the typical 2.5 ms", {2500us, 0, 0us}, Outcome::Exact},
        {"a lag just short of the settle", {6900us, 0, 0us}, Outcome::Exact},
        {"every 5th change twice as late", {2500us, 5, 5000us}, Outcome::Exact},
        {"every 7th change three times as late, holding up those behind", {2500us, 7, 7500us}, Outcome::Repeated},
        {"every 2nd change three times as late", {2500us, 2, 7500us}, Outcome::Repeated},
        {"every change 7.5 ms late", {7500us, 0, 0us}, Outcome::Repeated},
        {"every change just later than any settle the link takes", {0us, 0, 0us, true}, Outcome::Refused},
    };
    for (const bool counted : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.What) + (counted ? ", counted" : ", no count"));
            CachingBox box(c.Pattern, counted);
            const LinkRun run = ReadThrough(box, 3);
            switch (c.Expected) {
            case Outcome::Exact:
                EXPECT_FALSE(run.Failed);
                EXPECT_EQ(run.Readings, Exact());
                EXPECT_EQ(run.Attempts, 24) << "one conversion per reading, three passes";
                EXPECT_FALSE(run.Timing.Raised);
                break;
            case Outcome::Repeated:
                EXPECT_FALSE(run.Failed);
                EXPECT_EQ(run.Readings, Exact());
                EXPECT_GT(run.Attempts, 24);
                EXPECT_TRUE(run.Timing.Raised);
                EXPECT_GT(run.Timing.Settle, std::chrono::milliseconds(tervu::link::CachedSettleMs));
                break;
            case Outcome::Refused:
                EXPECT_TRUE(run.Failed) << ::testing::PrintToString(run.Readings) << " attempts " << run.Attempts;
                ASSERT_EQ(run.Refusals.size(), 1u);
                EXPECT_THAT(run.Refusals[0], ::testing::HasSubstr("status kept arriving late"));
                break;
            }
            // Whatever came is right: a refused conversion leaves its reading unset.
            for (std::size_t i = 0; i < run.Readings.size(); ++i) {
                if (run.Readings[i] != -1 && !run.Failed) {
                    EXPECT_EQ(run.Readings[i], tervu::test::Levels[i]) << "channel " << i + 1;
                }
            }
        }
    }
}

// The settle stops being raised at its bound, and a port lagging beyond it
// keeps failing instead of waiting ever longer.
TEST(CachedStatusLink, RaisingStopsAtTheBound)
{
    StatusTiming timing{std::chrono::milliseconds(tervu::link::CachedSettleMs)};
    int raises = 0;
    while (const auto next = tervu::link::Raise(timing)) {
        EXPECT_GT(next->Settle, timing.Settle);
        EXPECT_TRUE(next->Raised);
        timing = *next;
        ++raises;
    }
    EXPECT_EQ(timing.Settle, tervu::link::MaxSettle);
    EXPECT_GT(raises, 0);
}

// The samples taken while the command byte goes out and those of the second
// answer byte's lower half are dropped by the decode: they are read at once,
// the twelve of the reading a settle after their clock fell.
TEST(CachedStatusLink, OnlyTheAnswerSamplesWait)
{
    struct Timed : CachingBox {
        using CachingBox::CachingBox;
        std::vector<std::chrono::microseconds> SinceFall;
        bool GetCommModemStatus(tervu::link::Handle h, std::uint32_t& status) override
        {
            SinceFall.push_back(Now() - fell_);
            return CachingBox::GetCommModemStatus(h, status);
        }
        bool EscapeCommFunction(tervu::link::Handle h, EscapeFunction f) override
        {
            const bool ok = CachingBox::EscapeCommFunction(h, f);
            if (f == EscapeFunction::ClrDtr)
                fell_ = Now();
            return ok;
        }

    private:
        std::chrono::microseconds fell_{0};
    };
    Timed box({2500us, 0, 0us}, true);
    tervu::link::Platform* previous = Tervuhard::InstallPlatform(&box);
    ASSERT_GT(Tervuhard::OpenPort("COM2:1200,N,8,1"), 0);
    box.SinceFall.clear();
    EXPECT_EQ(Tervuhard::ReadChannel(4), tervu::test::Levels[3]);
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(previous);
    ASSERT_EQ(box.SinceFall.size(), 24u) << "one status read per sample: the confirmations are no line calls";
    for (std::size_t i = 0; i < 24; ++i)
        EXPECT_EQ(box.SinceFall[i], i >= 8 && i < 20 ? std::chrono::milliseconds(tervu::link::CachedSettleMs) : 0us)
            << "sample " << i;
}

// Each rule of the check, on the sixteen records it is given.
TEST(CachedStatusCheck, EachKindOfEvidence)
{
    const auto record = [](bool value, std::uint32_t before, std::uint32_t after, std::uint32_t atConfirm,
                           bool confirmed = true) {
        return SampleRecord{value, confirmed, before, after, atConfirm};
    };
    struct Case {
        const char* What;
        std::vector<SampleRecord> Samples;
        Staleness Expected;
    };
    const std::vector<Case> cases{
        {"each change in its own period", {record(false, 0, 0, 0), record(true, 1, 1, 1), record(true, 1, 1, 1)},
         Staleness::Fresh},
        {"no count at all", {{true, true, {}, {}, {}}, {false, true, {}, {}, {}}}, Staleness::Fresh},
        {"the confirmation read another level", {record(false, 0, 0, 1, false)}, Staleness::ChangedAfterSample},
        {"counted after the sample", {record(false, 0, 0, 2)}, Staleness::CountedAfterSample},
        {"arrived while read", {record(true, 0, 1, 1)}, Staleness::RacedSample},
        {"two changes in one period", {record(false, 0, 0, 0), record(false, 2, 2, 2)},
         Staleness::TwoChangesInOnePeriod},
        {"count against samples", {record(false, 0, 0, 0), record(false, 1, 1, 1)}, Staleness::CountDisagrees},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tervu::link::CheckSamples(c.Samples), c.Expected) << c.What;
}


// A stop raised while a conversion waits for its status ends it within
// about one wait, on a port whose status reads each wait a second (usb:1000,
// about 96 s a sample); no request follows, the readings not converted stay
// as they were, and nothing counts as failed. Modelled time: the stop comes
// when the port's clock passes StopAt, as a signal would.
TEST(CachedStatusLink, AStopEndsTheConversionInHandWithinAWait)
{
    struct Stopped : CachingBox {
        using CachingBox::CachingBox;
        std::atomic<bool> Stop{false};
        std::chrono::microseconds StopAt{std::chrono::hours(1)};
        std::chrono::microseconds StoppedAt{0};
        std::chrono::microseconds LastRequest{0};
        int RequestsAfterStop = 0;
        void SleepFor(std::chrono::microseconds d) override
        {
            CachingBox::SleepFor(d);
            if (!Stop && Now() >= StopAt) {
                Stop = true;
                StoppedAt = Now();
            }
        }
        bool EscapeCommFunction(tervu::link::Handle h, EscapeFunction f) override
        {
            RequestsAfterStop += Stop ? 1 : 0;
            LastRequest = Now();
            return CachingBox::EscapeCommFunction(h, f);
        }
    };
    for (const std::chrono::milliseconds stopAfter : {2500ms, 30'000ms}) {
        SCOPED_TRACE(stopAfter.count());
        Stopped box({2500us, 0, 0us}, true);
        tervu::link::Platform* previous = Tervuhard::InstallPlatform(&box);
        ASSERT_GT(Tervuhard::OpenPort("COM2:1200,N,8,1"), 0);
        box.SetTiming(StatusTiming{1000ms});
        box.StopAt = box.Now() + stopAfter;
        std::array<std::int32_t, 8> readings{};
        readings.fill(-1);
        Tervuhard::ReadChannels(Tervuhard::AllChannels, readings, &box.Stop);
        EXPECT_TRUE(box.Stop);
        EXPECT_EQ(box.RequestsAfterStop, 0);
        EXPECT_LE(box.Now() - box.StoppedAt, tervu::link::ConfirmAfter + 1ms) << "the wait in hand, no more";
        EXPECT_FALSE(Tervuhard::LineFailure());
        // About 12 s a conversion: the ones begun before the stop are done.
        const auto done = std::count_if(readings.begin(), readings.end(), [](std::int32_t r) { return r != -1; });
        EXPECT_LT(done, 8);
        for (std::size_t i = 0; i < static_cast<std::size_t>(done); ++i)
            EXPECT_EQ(readings[i], tervu::test::Levels[i]) << "channel " << i + 1;
        EXPECT_TRUE(std::all_of(readings.begin() + done, readings.end(), [](std::int32_t r) { return r == -1; }));
        // Without a stop the next batch converts as ever.
        box.Stop = false;
        box.StopAt = std::chrono::hours(100);
        Tervuhard::ReadChannels(std::span(Tervuhard::AllChannels).first(1), std::span(readings).first(1));
        EXPECT_EQ(readings[0], tervu::test::Levels[0]);
        Tervuhard::ClosePort();
        Tervuhard::InstallPlatform(previous);
    }
}

} // namespace cached

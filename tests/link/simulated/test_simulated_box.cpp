// SPDX-License-Identifier: GPL-3.0-or-later
// The link against the simulated box: whole conversions at the line level,
// the box's waveforms, and the signal list of the command line.
#include "link/simulated/SimulatedBox.h"
#include "link/Conversion.h"
#include "link/Tervuhard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>
#include <ostream>
#include <set>
#include <string>

namespace tervu::link {
void PrintTo(const SimulatedBox::Lines& lines, std::ostream* os)
{
    *os << "RTS " << (lines.Rts ? "on" : "off") << ", DTR " << (lines.Dtr ? "on" : "off");
}
} // namespace tervu::link

namespace {

using tervu::link::DefaultSignals;
using tervu::link::Dcb;
using tervu::link::EscapeFunction;
using tervu::link::Handle;
using tervu::link::MsCtsOn;
using tervu::link::ParityKind;
using tervu::link::ParseSignalList;
using tervu::link::Signal;
using tervu::link::SignalSet;
using tervu::link::SimulatedBox;
using tervu::link::StandardSignal;
using tervu::link::StopBitsKind;
using tervu::link::Waveform;

Signal Constant(int level)
{
    Signal s;
    s.Level = level;
    return s;
}

class BoxLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tervuhard::ClosePort();
        previous_ = Tervuhard::InstallPlatform(&box);
        Tervuhard::LineFailure(); // nothing left over from another test
    }
    void TearDown() override
    {
        Tervuhard::ClosePort();
        Tervuhard::InstallPlatform(previous_);
    }

    void Open() { ASSERT_GT(Tervuhard::OpenPort("COM1:1200,N,8,1"), 0); }

    double now = 0.0;
    SimulatedBox box{DefaultSignals(), [this] { return now; }};

private:
    tervu::link::Platform* previous_ = nullptr;
};

TEST_F(BoxLinkTest, EveryChannelAnswersWithItsOwnInput)
{
    for (int ch = 1; ch <= 8; ++ch)
        box.SetSignal(ch, Constant(100 * ch + ch)); // 101, 202, ... 808
    Open();
    for (int ch = 1; ch <= 8; ++ch)
        EXPECT_EQ(Tervuhard::ReadChannel(ch), 101 * ch) << "channel " << ch;
    // And again in reverse order: no state leaks from one conversion to the next.
    for (int ch = 8; ch >= 1; --ch)
        EXPECT_EQ(Tervuhard::ReadChannel(ch), 101 * ch) << "channel " << ch;
}

TEST_F(BoxLinkTest, ExtremeReadingsOnEveryChannel)
{
    Open();
    for (const int reading : {0, 1, 15, 16, 2048, 2730, 4080, 4095}) {
        for (int ch = 1; ch <= 8; ++ch) {
            box.SetSignal(ch, Constant(reading));
            EXPECT_EQ(Tervuhard::ReadChannel(ch), reading) << "channel " << ch;
            box.SetSignal(ch, Constant(0));
        }
    }
}

TEST_F(BoxLinkTest, AnswerBytesCarryTheReadingThenFourZeroBits)
{
    box.SetSignal(3, Constant(0xABC));
    Open();
    EXPECT_EQ(Tervuhard::TransferByte(Tervuhard::CommandByte(3)), 0);
    EXPECT_EQ(Tervuhard::TransferByte(0), 0xAB);
    EXPECT_EQ(Tervuhard::TransferByte(0), 0xC0);
    // The answer is over: CTS stays off.
    EXPECT_EQ(Tervuhard::TransferByte(0), 0);
}

TEST_F(BoxLinkTest, WaveformsAreReadAtTheMomentOfTheCommand)
{
    Open();
    for (const double t : {0.0, 250.0, 1000.0, 1999.0, 3333.0, 86400000.0}) {
        now = t;
        for (int ch = 1; ch <= 8; ++ch) {
            EXPECT_EQ(Tervuhard::ReadChannel(ch), DefaultSignals()[static_cast<std::size_t>(ch - 1)].ReadingAt(t))
                << "channel " << ch << " at " << t << " ms";
        }
    }
}

TEST_F(BoxLinkTest, MalformedCommandsGetNoAnswer)
{
    // Full scale everywhere, so that any answer at all would show.
    for (int ch = 1; ch <= 8; ++ch)
        box.SetSignal(ch, Constant(4095));
    Open();
    // Start bit missing, wrong fixed nibble, all ones.
    for (const int command : {0x7E, 0x0E, 0xFF, 0xFC, 0xF6, 0x8F}) {
        EXPECT_EQ(Tervuhard::TransferByte(command), 0) << std::hex << command;
        EXPECT_EQ(Tervuhard::TransferByte(0), 0) << std::hex << command;
        EXPECT_EQ(Tervuhard::TransferByte(0), 0) << std::hex << command;
    }
    // The framing is intact: a proper command still works.
    EXPECT_EQ(Tervuhard::ReadChannel(1), 4095);
}

TEST_F(BoxLinkTest, WithoutBreakTheBoxIsUnpowered)
{
    box.SetSignal(2, Constant(4095));
    const Handle h = box.CreateFile("COM1");
    ASSERT_GT(h, 0);
    // A port that is open but never had break switched on.
    Tervuhard::PortHandle = h;
    EXPECT_EQ(Tervuhard::ReadChannel(2), 0);
    box.SetCommBreak(h);
    EXPECT_EQ(Tervuhard::ReadChannel(2), 4095);
}

TEST_F(BoxLinkTest, ReopenResynchronisesTheFraming)
{
    box.SetSignal(5, Constant(1234));
    Open();
    // Three stray clock pulses put the box out of step with the link...
    for (int i = 0; i < 3; ++i) {
        Tervuhard::SetClockLine(true);
        Tervuhard::SetClockLine(false);
    }
    EXPECT_NE(Tervuhard::ReadChannel(5), 1234);
    // ...and a fresh open with its break starts counting bytes afresh.
    Open();
    EXPECT_EQ(Tervuhard::ReadChannel(5), 1234);
}

TEST_F(BoxLinkTest, LineCallsCounted)
{
    Open();
    const auto afterOpen = box.LineCalls();
    EXPECT_EQ(afterOpen, 3u); // break, DTR off, RTS off
    Tervuhard::ReadChannel(4);
    EXPECT_EQ(box.LineCalls() - afterOpen, 99u);
}

TEST_F(BoxLinkTest, OpenAppliesTheSettingsToThePort)
{
    Open();
    Dcb dcb;
    ASSERT_TRUE(box.GetCommState(Tervuhard::PortHandle, dcb));
    EXPECT_EQ(dcb, (Dcb{1200, ParityKind::None, 8, StopBitsKind::One, 1}));
}

TEST_F(BoxLinkTest, UnpluggedBoxFailsUntilPluggedAndReopened)
{
    box.SetSignal(1, Constant(4095));
    Open();
    const Handle old = Tervuhard::PortHandle;
    EXPECT_FALSE(Tervuhard::LineFailure());
    box.SetPlugged(false);
    EXPECT_EQ(Tervuhard::ReadChannel(1), 0);
    EXPECT_TRUE(Tervuhard::LineFailure());
    // Plugged in again, the old handle stays dead.
    box.SetPlugged(true);
    Tervuhard::ReadChannel(1);
    EXPECT_TRUE(Tervuhard::LineFailure());
    box.SetPlugged(false);
    std::uint32_t status = 1;
    EXPECT_FALSE(box.GetCommModemStatus(old, status));
    EXPECT_EQ(status, 0u);
    EXPECT_FALSE(box.EscapeCommFunction(old, EscapeFunction::SetRts));
    EXPECT_EQ(Tervuhard::OpenPort("COM1:1200,N,8,1"), 0);

    box.SetPlugged(true);
    Open();
    EXPECT_EQ(Tervuhard::ReadChannel(1), 4095);
    EXPECT_FALSE(Tervuhard::LineFailure());
    // The handle from before the unplugging stays dead.
    EXPECT_NE(Tervuhard::PortHandle, old);
    EXPECT_FALSE(box.SetCommBreak(old));
}

TEST_F(BoxLinkTest, PowersUpWithTheLinesAsTheHostLeftThem)
{
    // What the link's open leaves: both lines off before break goes on.
    Open();
    EXPECT_EQ(box.LinesAtPowerUp(), (SimulatedBox::Lines{false, false}));
    Tervuhard::ClosePort();

    // The open raises both lines; the control fields of the settings decide.
    struct Case {
        std::uint32_t Flags;
        SimulatedBox::Lines AtPowerUp;
    };
    for (const Case& c : {Case{0x0001, {false, false}}, Case{0x0011, {false, true}},
                          Case{0x1001, {true, false}}, Case{0x1011, {true, true}},
                          Case{0x2021, {true, true}}}) { // handshake: left as they were
        SCOPED_TRACE(c.Flags);
        const Handle h = box.CreateFile("COM1");
        ASSERT_GT(h, 0);
        ASSERT_TRUE(box.SetCommState(h, Dcb{1200, ParityKind::None, 8, StopBitsKind::One, c.Flags}));
        ASSERT_TRUE(box.SetCommBreak(h));
        EXPECT_EQ(box.LinesAtPowerUp(), c.AtPowerUp);
        ASSERT_TRUE(box.CloseHandle(h));
    }
}

// Given the time of its lines, the box judges it as the hardware would: a
// conversion played with chosen gaps between its line calls.
TEST(SimulatedBoxTime, TheBoxJudgesTheTimeOfItsLines)
{
    struct Case {
        const char* Name;
        std::int64_t GapNs;    // between two line calls
        std::int64_t WaitNs;   // the conversion's wait
        std::int64_t SampleNs; // from a clock fall to the CTS read
        const char* Breach;    // the start of the first breach, or nullptr
        bool Exact;
    };
    const Case cases[] = {
        {"a serial port's pace", 2000, 7000, 2000, nullptr, true},
        {"levels held too short", 500, 7000, 500, "DTR changed 0.50 us after the last line change", true},
        {"no wait after the command", 1000, 0, 1000,
         "the answer's first clock rose 4.00 us after the command's last clock fall", true},
        {"CTS read before the answer bit came through", 2000, 7000, 100, nullptr, false},
    };
    for (const Case& c : cases) {
        SignalSet levels{};
        levels[0].Level = 0xA5C;
        SimulatedBox box(levels);
        std::int64_t now = 0;
        box.SetLineClock([&now] { return now; });
        const Handle h = box.CreateFile("COM1");
        box.EscapeCommFunction(h, EscapeFunction::ClrDtr);
        box.EscapeCommFunction(h, EscapeFunction::ClrRts);
        box.SetCommBreak(h);
        now += 100000000;
        std::vector<bool> samples;
        for (const tervu::link::Step& step : tervu::link::ConversionSteps(1)) {
            switch (step.What) {
            case tervu::link::Action::SetData:
                now += c.GapNs;
                box.EscapeCommFunction(h, step.Value != 0 ? EscapeFunction::SetRts : EscapeFunction::ClrRts);
                break;
            case tervu::link::Action::SetClock:
                now += c.GapNs;
                box.EscapeCommFunction(h, step.Value != 0 ? EscapeFunction::SetDtr : EscapeFunction::ClrDtr);
                break;
            case tervu::link::Action::SampleCts: {
                now += c.SampleNs;
                std::uint32_t status = 0;
                box.GetCommModemStatus(h, status);
                samples.push_back((status & MsCtsOn) != 0);
                now += c.GapNs - c.SampleNs;
                break;
            }
            case tervu::link::Action::WaitUs:
                now += c.WaitNs;
                break;
            }
        }
        if (c.Breach == nullptr)
            EXPECT_TRUE(box.Breaches().empty()) << c.Name << ": " << box.Breaches().front();
        else
            EXPECT_TRUE(!box.Breaches().empty() && box.Breaches().front().rfind(c.Breach, 0) == 0)
                << c.Name << ": " << (box.Breaches().empty() ? "none" : box.Breaches().front());
        std::array<bool, 24> bits{};
        std::copy(samples.begin(), samples.end(), bits.begin());
        EXPECT_EQ(tervu::link::DecodeConversion(bits) == 0xA5C, c.Exact) << c.Name;
    }
}

TEST(SimulatedBoxPort, DeviceNamesAndExclusiveAccess)
{
    SimulatedBox box;
    for (const char* bad : {"COM0", "COM", "LPT1", "COM10", "COMA", "", "/dev/ttyS0"})
        EXPECT_LE(box.CreateFile(bad), 0) << bad;

    const Handle first = box.CreateFile("COM2");
    ASSERT_GT(first, 0);
    EXPECT_LE(box.CreateFile("COM2"), 0);
    EXPECT_LE(box.CreateFile("COM3"), 0);
    EXPECT_TRUE(box.CloseHandle(first));
    EXPECT_FALSE(box.CloseHandle(first));

    const Handle second = box.CreateFile("com9");
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_FALSE(box.EscapeCommFunction(first, EscapeFunction::SetDtr));
    EXPECT_TRUE(box.EscapeCommFunction(second, EscapeFunction::SetDtr));
}

TEST(SimulatedBoxPort, UnpluggedRefusesOpens)
{
    SimulatedBox box;
    box.SetPlugged(false);
    EXPECT_FALSE(box.Plugged());
    EXPECT_LE(box.CreateFile("COM1"), 0);
    box.SetPlugged(true);
    EXPECT_GT(box.CreateFile("COM1"), 0);
}

TEST(Signals, WaveformsAtQuarterPeriods)
{
    struct Case {
        Waveform Shape;
        int Expected[4]; // at 0, 1/4, 1/2, 3/4 of the period
    };
    const Case cases[] = {
        {Waveform::Sine, {2000, 3000, 2000, 1000}},
        {Waveform::Cosine, {3000, 2000, 1000, 2000}},
        {Waveform::Triangle, {1000, 2000, 3000, 2000}},
        {Waveform::Square, {3000, 3000, 1000, 1000}},
        {Waveform::Sawtooth, {1000, 1500, 2000, 2500}},
    };
    for (const Case& c : cases) {
        Signal s;
        s.Shape = c.Shape;
        s.Low = 1000;
        s.High = 3000;
        s.PeriodMs = 400.0;
        for (int q = 0; q < 4; ++q) {
            EXPECT_EQ(s.ReadingAt(100.0 * q), c.Expected[q]) << static_cast<int>(c.Shape) << " q" << q;
            // Periodic, also before time zero.
            EXPECT_EQ(s.ReadingAt(100.0 * q + 4000.0), c.Expected[q]);
            EXPECT_EQ(s.ReadingAt(100.0 * q - 400.0), c.Expected[q]);
        }
    }
}

TEST(Signals, ReadingsStayInRange)
{
    Signal wide;
    wide.Shape = Waveform::Sine;
    wide.Low = -500;
    wide.High = 5000;
    Signal reversed = StandardSignal(Waveform::Sawtooth);
    std::swap(reversed.Low, reversed.High);
    Signal noPeriod = StandardSignal(Waveform::Triangle);
    noPeriod.PeriodMs = 0.0;
    for (const Signal& s : {wide, reversed, noPeriod, Constant(-3), Constant(9999)}) {
        for (double t = -1000.0; t < 10000.0; t += 37.0) {
            const int r = s.ReadingAt(t);
            EXPECT_GE(r, 0);
            EXPECT_LE(r, 4095);
        }
    }
    EXPECT_EQ(Constant(-3).ReadingAt(0), 0);
    EXPECT_EQ(Constant(9999).ReadingAt(0), 4095);
}

TEST(Signals, NoiseIsDeterministicPerSeedAndSlot)
{
    const Signal a = StandardSignal(Waveform::Noise, 1);
    const Signal b = StandardSignal(Waveform::Noise, 2);
    std::set<int> values;
    int differences = 0;
    for (int slot = 0; slot < 200; ++slot) {
        const double t = slot * a.PeriodMs;
        const int r = a.ReadingAt(t);
        EXPECT_EQ(r, a.ReadingAt(t + a.PeriodMs * 0.9)); // constant within a slot
        EXPECT_EQ(r, StandardSignal(Waveform::Noise, 1).ReadingAt(t));
        EXPECT_GE(r, a.Low);
        EXPECT_LE(r, a.High);
        values.insert(r);
        differences += r != b.ReadingAt(t) ? 1 : 0;
    }
    EXPECT_GT(values.size(), 100u);
    EXPECT_GT(differences, 150);
}

TEST(Signals, DefaultSetDrawsACircleOnChannelsOneAndTwo)
{
    const SignalSet set = DefaultSignals();
    EXPECT_EQ(set[0].Shape, Waveform::Sine);
    EXPECT_EQ(set[1].Shape, Waveform::Cosine);
    EXPECT_EQ(set[0].PeriodMs, set[1].PeriodMs);
    for (double t = 0.0; t < set[0].PeriodMs; t += 50.0) {
        const double x = set[0].ReadingAt(t) - 2000.0;
        const double y = set[1].ReadingAt(t) - 2000.0;
        EXPECT_NEAR(std::hypot(x, y), 1500.0, 1.5) << t;
    }
    bool fullScale = false;
    std::set<std::pair<int, int>> kinds;
    for (const Signal& s : set) {
        fullScale = fullScale || (s.Shape == Waveform::Constant && s.Level == 4095);
        kinds.insert({static_cast<int>(s.Shape), s.Shape == Waveform::Constant ? s.Level : -1});
    }
    EXPECT_TRUE(fullScale);
    EXPECT_EQ(kinds.size(), 8u);
}

TEST(SignalList, AcceptedLists)
{
    SignalSet set = DefaultSignals();
    std::string error = "stale";
    ASSERT_TRUE(ParseSignalList("", set, error));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(set[0].Shape, Waveform::Sine);

    ASSERT_TRUE(ParseSignalList(" 100 , Noise ,,4095", set, error)) << error;
    EXPECT_EQ(set[0].Shape, Waveform::Constant);
    EXPECT_EQ(set[0].Level, 100);
    EXPECT_EQ(set[1].Shape, Waveform::Noise);
    EXPECT_EQ(set[2].Shape, DefaultSignals()[2].Shape); // empty item keeps it
    EXPECT_EQ(set[3].Level, 4095);
    EXPECT_EQ(set[3].Shape, Waveform::Constant);
    for (std::size_t i = 4; i < 8; ++i)
        EXPECT_EQ(set[i].Shape, DefaultSignals()[i].Shape);

    ASSERT_TRUE(ParseSignalList("0,1,2,3,4,5,6,4095", set, error)) << error;
    EXPECT_EQ(set[7].Level, 4095);
    ASSERT_TRUE(ParseSignalList("sine,cosine,triangle,square,sawtooth,noise,SINE,Cosine", set, error))
        << error;
    EXPECT_EQ(set[5].Shape, Waveform::Noise);
    EXPECT_EQ(set[7].Shape, Waveform::Cosine);
}

TEST(SignalList, RefusedListsNameTheProblemAndChangeNothing)
{
    struct Case {
        std::string List;
        std::string MessagePart;
    };
    const Case cases[] = {
        {"1,2,3,4,5,6,7,8,9", "8"},
        {",,,,,,,,", "8"},
        {"4096", "4096"},
        {"0,-1", "-1"},
        {"99999999999999999999", "out of range"},
        {"sine,wobble", "wobble"},
        {"12abc", "12abc"},
        {"1.5", "1.5"},
        {"constant", "constant"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.List);
        SignalSet set = DefaultSignals();
        std::string error;
        EXPECT_FALSE(ParseSignalList(c.List, set, error));
        EXPECT_NE(error.find(c.MessagePart), std::string::npos) << error;
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(set[i].Shape, DefaultSignals()[i].Shape);
            EXPECT_EQ(set[i].Level, DefaultSignals()[i].Level);
        }
    }
    SignalSet set = DefaultSignals();
    std::string error;
    ParseSignalList("1,2,wobble", set, error);
    EXPECT_NE(error.find("channel 3"), std::string::npos) << error;
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/simulated/SimulatedBox.h"

#include "link/CommSettings.h"
#include "link/SteadyClocks.h"
#include "link/TextCase.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace tervu::link {

namespace {

constexpr int MaxReading = 4095;
constexpr int ChannelCount = 8;

// Channel answering each 3-bit select code (command byte 0x8E + code * 16).
constexpr int ChannelOfCode[8] = {8, 6, 4, 2, 7, 5, 3, 1};

struct NamedWaveform {
    std::string_view Name;
    Waveform Shape;
};

constexpr NamedWaveform WaveformNames[] = {
    {"sine", Waveform::Sine},         {"cosine", Waveform::Cosine},
    {"triangle", Waveform::Triangle}, {"square", Waveform::Square},
    {"sawtooth", Waveform::Sawtooth}, {"noise", Waveform::Noise},
};

int ClampReading(long value)
{
    return static_cast<int>(std::clamp<long>(value, 0, MaxReading));
}

// Position within the period, 0 <= phase < 1, also for negative times.
double Phase(double tMs, double periodMs)
{
    const double phase = std::fmod(tMs / periodMs, 1.0);
    return phase < 0.0 ? phase + 1.0 : phase;
}

std::uint64_t Mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// 0 for a byte that is no command, else the channel it selects.
int ChannelOfCommand(int byte)
{
    if ((byte & 0x8F) != 0x8E)
        return 0;
    return ChannelOfCode[(byte >> 4) & 7];
}

bool IsComName(const std::string& device)
{
    return device.size() == 4 && std::toupper(static_cast<unsigned char>(device[0])) == 'C'
        && std::toupper(static_cast<unsigned char>(device[1])) == 'O'
        && std::toupper(static_cast<unsigned char>(device[2])) == 'M' && device[3] >= '1'
        && device[3] <= '9';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0)
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0)
        text.remove_suffix(1);
    return text;
}

std::string WaveformNameList()
{
    std::string list;
    for (const auto& named : WaveformNames) {
        if (!list.empty())
            list += ", ";
        list += named.Name;
    }
    return list;
}

// One item of a signal list; false with a message if it is neither a reading
// nor a waveform name.
bool ParseSignalItem(std::string_view item, int channel, Signal& signal, std::string& error)
{
    const std::string where = "channel " + std::to_string(channel) + ": \"" + std::string(item) + "\" ";
    const bool numeric = std::isdigit(static_cast<unsigned char>(item.front())) != 0
        || ((item.front() == '-' || item.front() == '+') && item.size() > 1
            && std::isdigit(static_cast<unsigned char>(item[1])) != 0);
    if (numeric) {
        const char* first = item.data() + (item.front() == '+' ? 1 : 0);
        const char* last = item.data() + item.size();
        long value = 0;
        const auto [end, ec] = std::from_chars(first, last, value);
        if (end != last) {
            error = where + "is not a whole number";
            return false;
        }
        if (ec == std::errc::result_out_of_range || value < 0 || value > MaxReading) {
            error = where + "is out of range 0..4095";
            return false;
        }
        signal = Signal{};
        signal.Level = static_cast<int>(value);
        return true;
    }
    const std::string name = Lower(item);
    for (const auto& named : WaveformNames) {
        if (named.Name == name) {
            signal = StandardSignal(named.Shape, static_cast<std::uint32_t>(channel));
            return true;
        }
    }
    error = where + "is neither a reading 0..4095 nor a waveform (" + WaveformNameList() + ")";
    return false;
}

} // namespace

int Signal::ReadingAt(double tMs) const
{
    if (Shape == Waveform::Constant)
        return ClampReading(Level);
    if (!(PeriodMs > 0.0) || !std::isfinite(tMs))
        return ClampReading(Low);

    const double low = std::min(Low, High);
    const double high = std::max(Low, High);
    const double mid = (low + high) / 2.0;
    const double amplitude = (high - low) / 2.0;
    const double phase = Phase(tMs, PeriodMs);
    constexpr double TwoPi = 2.0 * std::numbers::pi;

    double value = low;
    switch (Shape) {
    case Waveform::Constant:
        break;
    case Waveform::Sine:
        value = mid + amplitude * std::sin(TwoPi * phase);
        break;
    case Waveform::Cosine:
        value = mid + amplitude * std::cos(TwoPi * phase);
        break;
    case Waveform::Triangle:
        value = phase < 0.5 ? low + (high - low) * 2.0 * phase
                            : high - (high - low) * 2.0 * (phase - 0.5);
        break;
    case Waveform::Square:
        value = phase < 0.5 ? high : low;
        break;
    case Waveform::Sawtooth:
        value = low + (high - low) * phase;
        break;
    case Waveform::Noise: {
        // One value per period-long slot, the same for the same seed and slot.
        const auto slot = static_cast<std::int64_t>(std::floor(tMs / PeriodMs));
        const std::uint64_t hash =
            Mix((static_cast<std::uint64_t>(Seed) << 32) ^ Mix(static_cast<std::uint64_t>(slot)));
        const auto span = static_cast<std::uint64_t>(high - low) + 1;
        value = low + static_cast<double>(hash % span);
        break;
    }
    }
    return ClampReading(std::lround(value));
}

Signal StandardSignal(Waveform shape, std::uint32_t seed)
{
    Signal signal;
    signal.Shape = shape;
    signal.Seed = seed;
    switch (shape) {
    case Waveform::Constant:
        break;
    case Waveform::Sine:
    case Waveform::Cosine:
        signal.Low = 500;
        signal.High = 3500;
        signal.PeriodMs = 4000.0;
        break;
    case Waveform::Triangle:
        signal.Low = 0;
        signal.High = MaxReading;
        signal.PeriodMs = 6000.0;
        break;
    case Waveform::Square:
        signal.Low = 1000;
        signal.High = 3000;
        signal.PeriodMs = 2000.0;
        break;
    case Waveform::Sawtooth:
        signal.Low = 0;
        signal.High = MaxReading;
        signal.PeriodMs = 5000.0;
        break;
    case Waveform::Noise:
        signal.Low = 1500;
        signal.High = 2500;
        signal.PeriodMs = 100.0;
        break;
    }
    return signal;
}

SignalSet DefaultSignals()
{
    SignalSet signalSet;
    // Sine and cosine of one period: an X-Y plot of channels 1 and 2 is a circle.
    signalSet[0] = StandardSignal(Waveform::Sine);
    signalSet[1] = StandardSignal(Waveform::Cosine);
    signalSet[2] = StandardSignal(Waveform::Triangle);
    signalSet[3] = StandardSignal(Waveform::Square);
    signalSet[4] = StandardSignal(Waveform::Sawtooth);
    signalSet[5] = StandardSignal(Waveform::Noise, 6);
    signalSet[6].Level = 1000;
    signalSet[7].Level = MaxReading;
    return signalSet;
}

bool ParseSignalList(const std::string& list, SignalSet& signalSet, std::string& error)
{
    SignalSet parsed = signalSet;
    std::string_view rest = list;
    int channel = 0;
    if (!Trim(rest).empty()) {
        for (;;) {
            const std::size_t comma = rest.find(',');
            const std::string_view item = Trim(rest.substr(0, comma));
            ++channel;
            if (channel > ChannelCount) {
                error = "more than 8 items: there are only 8 channels";
                return false;
            }
            if (!item.empty() && !ParseSignalItem(item, channel, parsed[static_cast<std::size_t>(channel - 1)], error))
                return false;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    signalSet = parsed;
    error.clear();
    return true;
}

SimulatedBox::SimulatedBox(SignalSet signalSet, TimeSource time)
    : signals_(signalSet)
    , time_(std::move(time))
{
    if (!time_) {
        const std::int64_t start = SteadyCounter();
        const double ticksPerMs = static_cast<double>(SteadyCounterFrequency()) / 1000.0;
        time_ = [start, ticksPerMs] { return static_cast<double>(SteadyCounter() - start) / ticksPerMs; };
    }
}

void SimulatedBox::SetSignal(int channel, const Signal& signal)
{
    signals_.at(static_cast<std::size_t>(channel - 1)) = signal;
}

const Signal& SimulatedBox::GetSignal(int channel) const
{
    return signals_.at(static_cast<std::size_t>(channel - 1));
}

void SimulatedBox::SetPlugged(bool plugged)
{
    if (plugged == plugged_)
        return;
    plugged_ = plugged;
    if (!plugged) {
        // The open handle goes dead for good, as with a vanished adapter.
        open_ = 0;
        PowerDown();
    }
}

bool SimulatedBox::Valid(Handle h) const
{
    return plugged_ && h > 0 && h == open_;
}

void SimulatedBox::ResetShifter()
{
    commandDone_ = false;
    commandFallNs_ = -1;
    ctsBefore_ = false;
    shiftIn_ = 0;
    bitsIn_ = 0;
    shiftOut_ = 0;
    bitsOut_ = 0;
    answerPending_ = false;
    cts_ = false;
}

void SimulatedBox::NoteEdge(Line which, bool on)
{
    if (recordEdges_)
        edges_.push_back({which, on});
}

namespace {

std::string Microseconds(std::int64_t ns)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f us", static_cast<double>(ns) / 1000.0);
    return text;
}

} // namespace

void SimulatedBox::CheckHold(const char* line)
{
    if (!lineClock_ || !Powered())
        return;
    const std::int64_t now = lineClock_();
    if (now - lastChangeNs_ < MinLineHoldNs)
        breaches_.push_back(std::string(line) + " changed " + Microseconds(now - lastChangeNs_)
                            + " after the last line change (a level must hold " + Microseconds(MinLineHoldNs) + ")");
    lastChangeNs_ = now;
}

// An answer bit set on a clock fall is on CTS only once it has come
// through the cable's receiver.
bool SimulatedBox::CtsNow()
{
    if (lineClock_ && lineClock_() - ctsChangedNs_ < CtsDelayNs)
        return ctsBefore_;
    return cts_;
}

void SimulatedBox::SetRts(bool on)
{
    if (on != rts_) {
        NoteEdge(Line::Rts, on);
        CheckHold("RTS");
    }
    rts_ = on;
}

void SimulatedBox::PowerUp()
{
    NoteEdge(Line::Break, true);
    breakOn_ = true;
    linesAtPowerUp_ = Lines{rts_, dtr_};
    // Byte framing starts afresh with the first clock after power-up.
    ResetShifter();
    if (lineClock_)
        lastChangeNs_ = lineClock_();
}

void SimulatedBox::PowerDown()
{
    if (breakOn_)
        NoteEdge(Line::Break, false);
    breakOn_ = false;
    SetRts(false);
    if (dtr_)
        NoteEdge(Line::Dtr, false);
    dtr_ = false;
    ResetShifter();
}

// The box shifts RTS in on the rising clock edge...
void SimulatedBox::ClockRise()
{
    if (!Powered())
        return;
    if (answerPending_) {
        answerPending_ = false;
        bitsOut_ = 16;
        if (lineClock_ && commandFallNs_ >= 0 && lineClock_() - commandFallNs_ < CommandWaitNs)
            breaches_.push_back("the answer's first clock rose " + Microseconds(lineClock_() - commandFallNs_)
                                + " after the command's last clock fall (the conversion takes "
                                + Microseconds(CommandWaitNs) + ")");
        commandFallNs_ = -1;
    }
    shiftIn_ = ((shiftIn_ << 1) | (rts_ ? 1 : 0)) & 0xFF;
    if (++bitsIn_ == 8) {
        const int byte = shiftIn_;
        shiftIn_ = 0;
        bitsIn_ = 0;
        ByteReceived(byte);
    }
}

// ...and presents its next answer bit on CTS on the falling edge, so that
// the host reads it after taking the clock low again.
void SimulatedBox::ClockFall()
{
    if (!Powered())
        return;
    if (commandDone_) {
        commandDone_ = false;
        commandFallNs_ = lineClock_ ? lineClock_() : -1;
    }
    ctsBefore_ = CtsNow();
    ctsChangedNs_ = lineClock_ ? lineClock_() : 0;
    if (bitsOut_ > 0) {
        cts_ = (shiftOut_ & 0x8000) != 0;
        shiftOut_ = (shiftOut_ << 1) & 0xFFFF;
        --bitsOut_;
    } else {
        cts_ = false;
    }
}

void SimulatedBox::ByteReceived(int byte)
{
    const int channel = ChannelOfCommand(byte);
    if (channel == 0)
        return;
    // The input is converted now; the answer starts with the next byte.
    shiftOut_ = GetSignal(channel).ReadingAt(Now()) << 4;
    bitsOut_ = 0;
    answerPending_ = true;
    commandDone_ = true;
}

double SimulatedBox::Now() const
{
    return time_();
}

Handle SimulatedBox::CreateFile(const std::string& device)
{
    if (!plugged_ || !IsComName(device) || open_ != 0)
        return -1;
    open_ = nextHandle_;
    nextHandle_ = nextHandle_ < 0x7FFFFFFF ? nextHandle_ + 1 : 1;
    PowerDown();
    SetRts(true);
    if (!dtr_)
        NoteEdge(Line::Dtr, true);
    dtr_ = true;
    return open_;
}

void SimulatedBox::ClearCommError(Handle) {}

bool SimulatedBox::GetCommState(Handle h, Dcb& dcb)
{
    if (!Valid(h))
        return false;
    dcb = dcb_;
    return true;
}

bool SimulatedBox::BuildCommDcb(const std::string& settings, Dcb& dcb)
{
    return ParseCommSettings(settings, dcb);
}

bool SimulatedBox::SetCommState(Handle h, const Dcb& dcb)
{
    if (!Valid(h) || dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8)
        return false;
    // The combinations a UART cannot produce.
    if ((dcb.ByteSize == 5 && dcb.StopBits == StopBitsKind::Two)
        || (dcb.ByteSize > 5 && dcb.StopBits == StopBitsKind::OneAndHalf))
        return false;
    dcb_ = dcb;
    if (DtrControl(dcb.Flags) == LineControl::Disable || DtrControl(dcb.Flags) == LineControl::Enable)
        SetDtr(DtrControl(dcb.Flags) == LineControl::Enable);
    if (RtsControl(dcb.Flags) == LineControl::Disable || RtsControl(dcb.Flags) == LineControl::Enable)
        SetRts(RtsControl(dcb.Flags) == LineControl::Enable);
    return true;
}

bool SimulatedBox::SetCommTimeouts(Handle h, const CommTimeouts& timeouts)
{
    if (!Valid(h))
        return false;
    timeouts_ = timeouts;
    return true;
}

bool SimulatedBox::SetCommBreak(Handle h)
{
    ++lineCalls_;
    if (!Valid(h))
        return false;
    if (!breakOn_)
        PowerUp();
    return true;
}

bool SimulatedBox::EscapeCommFunction(Handle h, EscapeFunction f)
{
    ++lineCalls_;
    if (!Valid(h))
        return false;
    switch (f) {
    case EscapeFunction::SetRts:
        SetRts(true);
        return true;
    case EscapeFunction::ClrRts:
        SetRts(false);
        return true;
    case EscapeFunction::SetDtr:
        SetDtr(true);
        return true;
    case EscapeFunction::ClrDtr:
        SetDtr(false);
        return true;
    }
    return false;
}

void SimulatedBox::SetDtr(bool on)
{
    if (on == dtr_)
        return;
    NoteEdge(Line::Dtr, on);
    CheckHold("DTR");
    dtr_ = on;
    if (on)
        ClockRise();
    else
        ClockFall();
}

bool SimulatedBox::GetCommModemStatus(Handle h, std::uint32_t& status)
{
    ++lineCalls_;
    status = 0;
    if (!Valid(h))
        return false;
    if (Powered() && CtsNow())
        status = MsCtsOn;
    return true;
}

std::string SimulatedBox::WhyNot(const std::string& portName) const
{
    return portName + " (simulated box): the box is not plugged in or the port is in use";
}

std::string SimulatedBox::DeviceFor(const std::string& portName) const
{
    return portName + " (simulated box)";
}

bool SimulatedBox::CloseHandle(Handle h)
{
    if (!Valid(h))
        return false;
    open_ = 0;
    PowerDown();
    return true;
}

} // namespace tervu::link

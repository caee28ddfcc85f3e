// SPDX-License-Identifier: GPL-3.0-or-later
// The converter box modelled at the line level, so that the program and its
// tests run without the hardware: RTS is shifted in on each rising DTR edge,
// eight edges to a byte counted from the first edge after break goes on; a
// valid command byte takes the reading of its input, and from the next byte
// on the reading (then four 0 bits) is presented on CTS at each falling DTR
// edge, most significant bit first. The box draws its power from TXD in
// break: without break CTS is off and nothing is shifted. Opening the port
// raises DTR and RTS, as serial drivers do; the line settings' control
// fields decide whether they stay up, and the box powers up with them as the
// host left them.
//
// Given the time of its lines (SetLineClock: whoever drives them says when),
// the box also judges time as the hardware would: a line level must hold
// for MinLineHoldNs before the next change, the answer's first clock rise
// must come CommandWaitNs after the command's last clock fall, and an
// answer bit reaches CTS only CtsDelayNs after the fall that set it. Each
// breach is noted (Breaches); without a line clock the box judges order
// only, as line calls on a real port are far slower than any of these.
#pragma once

#include "link/PortControl.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tervu::link {

enum class Waveform { Constant, Sine, Cosine, Triangle, Square, Sawtooth, Noise };

struct Signal {
    Waveform Shape = Waveform::Constant;
    int Level = 0;            // the reading of a constant signal
    int Low = 0;              // waveform range, readings
    int High = 4095;
    double PeriodMs = 4000.0; // waveform period; for noise how long each value holds
    std::uint32_t Seed = 1;   // noise only

    // Reading 0..4095 at time t (milliseconds since the box was made).
    int ReadingAt(double tMs) const;
};

using SignalSet = std::array<Signal, 8>;

// The demo: channel 1 a slow sine, channel 2 the cosine of the same period,
// the others distinct waveforms and constants, one of them at 4095.
SignalSet DefaultSignals();

// The signal a waveform name stands for in a signal list (range and period
// chosen to be easy to watch); Constant gives a level of 0.
Signal StandardSignal(Waveform shape, std::uint32_t seed = 1);

// Reads a comma-separated list, one item per channel from 1 up: an integer
// 0..4095 or a waveform name (sine, cosine, triangle, square, sawtooth,
// noise). Missing or empty items keep what signalSet holds. On error returns
// false with a message and leaves signalSet untouched.
bool ParseSignalList(const std::string& list, SignalSet& signalSet, std::string& error);

class SimulatedBox : public PortPlatform {
public:
    // Time source in milliseconds for the waveforms; the steady clock by default.
    using TimeSource = std::function<double()>;

    explicit SimulatedBox(SignalSet signalSet = DefaultSignals(), TimeSource time = {});

    // Channel 1..8; any other throws std::out_of_range.
    void SetSignal(int channel, const Signal& signal);
    const Signal& GetSignal(int channel) const;
    const SignalSet& Signals() const { return signals_; }

    // An unplugged box behaves like a vanished USB adapter: every call on an
    // open handle fails and CTS reads off. Plugging it back in lets a new
    // open succeed.
    void SetPlugged(bool plugged);
    bool Plugged() const { return plugged_; }

    // Counts of the line calls made, for tests and benchmarks.
    std::uint64_t LineCalls() const { return lineCalls_; }

    struct Lines {
        bool Rts = false;
        bool Dtr = false;
        bool operator==(const Lines&) const = default;
    };
    // DTR and RTS when break last went on; a clock already high then gives
    // the box a falling edge it did not expect.
    Lines LinesAtPowerUp() const { return linesAtPowerUp_; }

    // What the box saw of its lines: each change of break, RTS and DTR in
    // order, while recording is on. Two ways of driving it that give the
    // same list look the same to the box.
    enum class Line { Break, Rts, Dtr };
    struct Edge {
        Line Which = Line::Break;
        bool On = false;
        bool operator==(const Edge&) const = default;
    };
    void RecordEdges(bool on) { recordEdges_ = on; }

    // Times the box and its cable need, in nanoseconds.
    static constexpr std::int64_t MinLineHoldNs = 1000; // what an RS-232 transceiver passes
    static constexpr std::int64_t CommandWaitNs = 7000; // the converter's conversion time
    static constexpr std::int64_t CtsDelayNs = 500;     // the box's output through the receiver

    // Now on the lines' time scale, in nanoseconds.
    using LineClock = std::function<std::int64_t()>;
    void SetLineClock(LineClock clock) { lineClock_ = std::move(clock); }
    // What broke the box's timing, one line each, while it had its supply.
    const std::vector<std::string>& Breaches() const { return breaches_; }
    void ClearBreaches() { breaches_.clear(); }
    const std::vector<Edge>& Edges() const { return edges_; }
    void ClearEdges() { edges_.clear(); }

    // Every name stands for the box: nothing to map or choose, nothing to
    // describe.
    std::string WhyNot(const std::string& portName) const override;
    std::string DeviceFor(const std::string& portName) const override;
    std::string Describe(const std::string&) const override { return {}; }
    void Map(const std::string&, const std::string&) override {}
    void ChooseAdapter(const std::string&, const std::string&) override {}

    Handle CreateFile(const std::string& device) override;
    void ClearCommError(Handle h) override;
    bool GetCommState(Handle h, Dcb& dcb) override;
    bool BuildCommDcb(const std::string& settings, Dcb& dcb) override;
    bool SetCommState(Handle h, const Dcb& dcb) override;
    bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override;
    bool SetCommBreak(Handle h) override;
    bool EscapeCommFunction(Handle h, EscapeFunction f) override;
    bool GetCommModemStatus(Handle h, std::uint32_t& status) override;
    bool CloseHandle(Handle h) override;

private:
    bool Valid(Handle h) const;
    bool Powered() const { return breakOn_; }
    void ResetShifter();
    void PowerUp();
    void PowerDown();
    void ClockRise();
    void ClockFall();
    void SetDtr(bool on);
    void SetRts(bool on);
    void NoteEdge(Line which, bool on);
    void CheckHold(const char* line);
    bool CtsNow();
    void ByteReceived(int byte);
    double Now() const;

    SignalSet signals_;
    TimeSource time_;
    bool plugged_ = true;
    Handle open_ = 0;    // 0 while no handle is open
    Handle nextHandle_ = 1;
    Dcb dcb_;
    CommTimeouts timeouts_;
    bool breakOn_ = false; // TXD in break powers the box
    bool rts_ = false;
    bool dtr_ = false;
    int shiftIn_ = 0;    // bits received since the last complete byte
    int bitsIn_ = 0;
    int shiftOut_ = 0;   // 16-bit answer: reading << 4
    int bitsOut_ = 0;    // answer bits still to send
    bool answerPending_ = false; // answer armed, starts with the next byte
    bool cts_ = false;
    Lines linesAtPowerUp_;
    std::uint64_t lineCalls_ = 0;
    bool recordEdges_ = false;
    LineClock lineClock_;
    std::vector<std::string> breaches_;
    std::int64_t lastChangeNs_ = 0;   // the last change of any line, powered
    bool commandDone_ = false;        // a command byte came; its last clock fall is next
    std::int64_t commandFallNs_ = -1; // the command's last clock fall, until the answer starts
    bool ctsBefore_ = false;          // CTS before its last change...
    std::int64_t ctsChangedNs_ = 0;   // ...and when that was
    std::vector<Edge> edges_;
};

} // namespace tervu::link

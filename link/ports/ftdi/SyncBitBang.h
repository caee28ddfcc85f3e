// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's line steps as the bytes of an FTDI chip in synchronous
// bit-bang mode, and the samples back. Pure: no device is touched here.
//
// In bit-bang mode the UART's pins are a data bus: D0 TXD, D1 RXD, D2 RTS#,
// D3 CTS#, D4 DTR#, D5 DSR#, D6 DCD#, D7 RI#. The cable's RS-232
// transceiver inverts every line, so a pin at 0 is a line "on" and TXD at 0
// is TXD in break. In synchronous mode the chip reads the pins before it
// drives each byte: the sample returned for byte k shows the pins as byte
// k - 1 left them.
#pragma once

#include "link/Conversion.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tervu::link::ftdi {

inline constexpr std::uint8_t PinTxd = 0x01;
inline constexpr std::uint8_t PinRts = 0x04;
inline constexpr std::uint8_t PinCts = 0x08;
inline constexpr std::uint8_t PinDtr = 0x10;
// The pins we drive; all others are inputs.
inline constexpr std::uint8_t OutputMask = PinTxd | PinRts | PinDtr;

// The step asked of the chip: about ten times a built-in port's line call,
// the pace the box was built for; a transceiver passes it; and a tick of
// eight conversions (about 800 bytes, 8 ms) fits in the shortest recording
// interval, 20 ms.
inline constexpr std::int64_t StepNanoseconds = 10000;
// The shortest step the open accepts: a clock pulse is one step long and
// must pass the cable's RS-232 transceiver, and MAX3232-class parts are
// specified for 120 kbit/s (a bit of 8.3 us) at the least.
inline constexpr std::int64_t ShortestStepNanoseconds = 8000;
// How long a line level is held at the least: what a transceiver's
// output needs to settle (its slew rate, 6 V/us at the least, over a
// +-5 V swing).
inline constexpr std::int64_t LineHoldNanoseconds = 2000;
// From a clock fall to the CTS sample: the box sets its answer bit on the
// fall, and it comes back through the cable's driver and receiver (a
// MAX3232's receiver alone takes up to about 1 us).
inline constexpr std::int64_t ReceiverDelayNanoseconds = 2000;

// The lines as the host means them.
struct LineLevels {
    bool Break = false;
    bool Rts = false;
    bool Dtr = false;

    friend constexpr bool operator==(const LineLevels&, const LineLevels&) = default;
};

// The output byte for the lines (inputs written as 1, which they ignore).
constexpr std::uint8_t PinsFor(LineLevels lines)
{
    std::uint8_t pins = 0xFF;
    if (lines.Break)
        pins &= static_cast<std::uint8_t>(~PinTxd);
    if (lines.Rts)
        pins &= static_cast<std::uint8_t>(~PinRts);
    if (lines.Dtr)
        pins &= static_cast<std::uint8_t>(~PinDtr);
    return pins;
}

constexpr bool CtsOn(std::uint8_t sample)
{
    return (sample & PinCts) == 0;
}

// The bytes of a batch of steps at stepNs a byte: a line change is held
// for LineHoldNanoseconds at the least, a sample comes
// ReceiverDelayNanoseconds after the clock last changed, a wait is idle
// bytes (the lines as they are) covering its time. At 10 us a step that is
// one byte per step.
struct EncodedSteps {
    std::vector<std::uint8_t> Bytes;
    // For each SampleCts step, the byte whose sample answers it: the step's
    // own byte, read before it drives, shows the lines the step before left.
    std::vector<std::size_t> SampleAt;
    LineLevels End; // the lines after the last byte
};

EncodedSteps EncodeSteps(std::span<const Step> steps, LineLevels start, std::int64_t stepNs = StepNanoseconds);

// CTS for each sampled step, from the samples the chip returned for Bytes.
// False if there are fewer samples than bytes.
bool DecodeSamples(const EncodedSteps& encoded, std::span<const std::uint8_t> returned, std::span<bool> samples);

} // namespace tervu::link::ftdi

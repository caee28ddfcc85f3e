// SPDX-License-Identifier: GPL-3.0-or-later
// The byte clock of an FTDI chip in bit-bang mode, from the chip's own
// rules, never from libftdi's: libftdi 1.5 multiplies any rate by 4 once
// bit-bang is on (ftdi_set_baudrate in ftdi.c), which on an FT232R sets a
// byte clock 16 times faster than asked for.
//
// The baud rate generator divides a 3 MHz reference (48 MHz / 16) by a
// divisor of a 14-bit integer part and a sub-integer part in eighths, sent
// as the SIO set-baud request's value and index (FTDI AN232B-05,
// "Configuring FT232R, FT2232 and FT232B Baud Rates"). In bit-bang mode a
// byte goes out at a multiple of the baud rate:
// - FT232R (and the other non-H chips): 16 x the baud rate. FTDI's
//   application note on the FT232R's bit-bang modes (AN_232R-01: 9600 baud,
//   a byte every 6.5 us); libftdi's own examples/baud_test.c ("divides by 16
//   if bitbang as taken from the ftdi datasheets"); pyftdi
//   (BITBANG_BAUDRATE_RATIO_BASE = 16). One libftdi maintainer's
//   throughput test found 4 x on some chips: the slower reading.
// - FT2232H, FT4232H, FT232H: 5 x the baud rate, pyftdi's
//   BITBANG_BAUDRATE_RATIO_HIGH; the only source found, so the open's
//   measurement has the last word there.
// The divisor is chosen for the fastest rule that any source gives a chip:
// should the chip follow a slower one, the step is only longer, which the
// box takes; the open measures which it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tervu::link::ftdi {

enum class ChipFamily : std::uint8_t { Am, Bm, C2232, R, H2232, H4232, H232, X };

struct ChipClock {
    ChipFamily Family;
    std::string_view Name; // as messages name the chip
    bool SyncBitBang;      // has synchronous bit-bang mode at all
    // Bytes per baud in bit-bang mode: the fastest rule a source gives and
    // the slowest reading seen (0: none known).
    int FastestRatio;
    int SlowestRatio;
    // The sub-integer code's high bit is in the index's bit 8 and the low
    // byte names the port (the FT2232C and the H chips, as the kernel's
    // ftdi_sio and libftdi's ftdi_convert_baudrate send it), else in bit 0.
    bool PortInIndex;
};

// One row per chip family; the reason beside each.
inline constexpr ChipClock ChipClocks[] = {
    // AN232B-05: the AM has only three sub-integer steps; no bit-bang sync mode.
    {ChipFamily::Am, "FT8U232AM", false, 0, 0, false},
    // FT232BM: asynchronous bit-bang only (its data sheet).
    {ChipFamily::Bm, "FT232BM", false, 16, 4, false},
    // FT2232C/D: as the R (pyftdi's base ratio), two ports.
    {ChipFamily::C2232, "FT2232C", true, 16, 4, true},
    // AN_232R-01, libftdi's baud_test.c, pyftdi; 4 x seen in one test.
    {ChipFamily::R, "FT232R", true, 16, 4, false},
    // pyftdi's high-speed ratio; the 3 MHz reference is kept (index bit 9
    // clear), as AN232B-05 describes it for every chip.
    {ChipFamily::H2232, "FT2232H", true, 5, 5, true},
    {ChipFamily::H4232, "FT4232H", true, 5, 5, true},
    {ChipFamily::H232, "FT232H", true, 5, 5, true},
    // FT-X: pyftdi's base ratio.
    {ChipFamily::X, "FT-X", true, 16, 4, false},
};

constexpr const ChipClock& ClockOf(ChipFamily family)
{
    for (const ChipClock& c : ChipClocks) {
        if (c.Family == family)
            return c;
    }
    return ChipClocks[0];
}

// The FT-X part among those whose pins leave out DTR, the box's clock, that
// product (the USB product string, or D2XX's description) names; empty for
// any other chip.
std::string_view FtxPartWithoutDtr(ChipFamily family, std::string_view product);

// The chip family from the USB device's bcdDevice, as libftdi and the
// kernel's ftdi_sio tell them apart.
std::optional<ChipFamily> FamilyOfBcdDevice(std::uint16_t bcdDevice);

inline constexpr int ReferenceHz = 3000000; // 48 MHz / 16 (AN232B-05)
// The largest divisor: 14 integer bits and seven eighths.
inline constexpr std::int64_t MaxDivisorEighths = (0x3FFF << 3) | 7;

struct BaudDivisor {
    std::int64_t Eighths = 0; // the divisor in eighths
    std::uint16_t Value = 0;  // as the set-baud request carries it
    std::uint16_t Index = 0;

    friend constexpr bool operator==(const BaudDivisor&, const BaudDivisor&) = default;
};

// The request's value and index for a divisor in eighths (AN232B-05: bits
// 13..0 the integer part, bits 16..14 the sub-integer code: 000 0, 001
// 0.5, 010 0.25, 011 0.125, 100 0.375, 101 0.625, 110 0.75, 111 0.875).
// port is the index's low byte on chips that have PortInIndex (1 for
// port A).
BaudDivisor EncodeDivisor(std::int64_t eighths, bool portInIndex, int port);

// The divisor in eighths that value and index encode (the inverse).
std::int64_t DecodeDivisor(std::uint16_t value, std::uint16_t index, bool portInIndex);

// The divisor for a step of at least stepNs under the chip's fastest rule;
// nullopt for a chip without synchronous bit-bang or a step beyond the
// divisor's range.
std::optional<BaudDivisor> DivisorForStep(ChipFamily family, std::int64_t stepNs, int port);

// Nanoseconds a byte takes at that divisor and ratio.
constexpr double StepNs(std::int64_t eighths, int ratio)
{
    return static_cast<double>(eighths) / 8.0 * 1e9 / ReferenceHz / ratio;
}

} // namespace tervu::link::ftdi

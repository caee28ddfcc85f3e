// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/ftdi/ByteClock.h"

#include <cctype>
#include <string>

namespace tervu::link::ftdi {

namespace {

// Eighths of the sub-integer part for each 3-bit code, and back (AN232B-05).
constexpr int EighthsOfCode[8] = {0, 4, 2, 1, 3, 5, 6, 7};
constexpr int CodeOfEighths[8] = {0, 3, 2, 4, 1, 5, 6, 7};

} // namespace

std::optional<ChipFamily> FamilyOfBcdDevice(std::uint16_t bcdDevice)
{
    // libftdi's ftdi_usb_open_dev and ftdi_sio's ftdi_determine_type.
    switch (bcdDevice) {
    case 0x0200: return ChipFamily::Am;
    case 0x0400: return ChipFamily::Bm;
    case 0x0500: return ChipFamily::C2232;
    case 0x0600: return ChipFamily::R;
    case 0x0700: return ChipFamily::H2232;
    case 0x0800: return ChipFamily::H4232;
    case 0x0900: return ChipFamily::H232;
    case 0x1000: return ChipFamily::X;
    default: return std::nullopt;
    }
}

BaudDivisor EncodeDivisor(std::int64_t eighths, bool portInIndex, int port)
{
    const int code = CodeOfEighths[eighths & 7];
    BaudDivisor d;
    d.Eighths = eighths;
    d.Value = static_cast<std::uint16_t>(((eighths >> 3) & 0x3FFF) | ((code & 3) << 14));
    d.Index = portInIndex ? static_cast<std::uint16_t>(((code >> 2) << 8) | (port & 0xFF))
                          : static_cast<std::uint16_t>(code >> 2);
    return d;
}

std::int64_t DecodeDivisor(std::uint16_t value, std::uint16_t index, bool portInIndex)
{
    const int high = portInIndex ? (index >> 8) & 1 : index & 1;
    const int code = (value >> 14) | (high << 2);
    return (static_cast<std::int64_t>(value & 0x3FFF) << 3) + EighthsOfCode[code];
}

std::optional<BaudDivisor> DivisorForStep(ChipFamily family, std::int64_t stepNs, int port)
{
    const ChipClock& clock = ClockOf(family);
    if (!clock.SyncBitBang || clock.FastestRatio <= 0 || stepNs <= 0)
        return std::nullopt;
    // step = divisor / (reference x ratio): the divisor in eighths that
    // gives at least stepNs, rounded up to the next eighth.
    const std::int64_t perEighth = 1'000'000'000LL;
    const std::int64_t wanted = stepNs * ReferenceHz * clock.FastestRatio * 8;
    std::int64_t eighths = (wanted + perEighth - 1) / perEighth;
    if (eighths < 16)
        eighths = 16; // below 2 the divisor has no sub-integer steps (AN232B-05)
    if (eighths > MaxDivisorEighths)
        return std::nullopt;
    return EncodeDivisor(eighths, clock.PortInIndex, port);
}

namespace {

// The FT230X and FT234XD have only TXD, RXD, RTS and CTS besides their CBUS
// pins, the FT220X, FT221X and FT240X no UART pins at all (their data
// sheets). The FT231X has every modem line. The part is told by its product
// string, as FTDI ships it; one changed in the chip's EEPROM is not
// recognised.
constexpr std::string_view FtxPartsWithoutDtr[] = {"FT230X", "FT234X", "FT220X", "FT221X", "FT240X"};

} // namespace

std::string_view FtxPartWithoutDtr(ChipFamily family, std::string_view product)
{
    if (family != ChipFamily::X)
        return {};
    std::string upper(product);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string_view part : FtxPartsWithoutDtr) {
        if (upper.find(part) != std::string::npos)
            return part;
    }
    return {};
}

} // namespace tervu::link::ftdi

// SPDX-License-Identifier: GPL-3.0-or-later
// One line of a recording, parsed without the file around it: the header
// that says which kind it is, and a row. Pure, so that the reader, the
// byte-exact cuts (which count rows again near an offset) and the fuzzer
// judge every line alike.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tervu::recordfile {

enum class Layout {
    Time,         // t/s, Ch1/V .. Ch8/V
    TimeWithZeit, // Zeit, t/s, Ch1/V .. Ch8/V
    XY,           // ChX in V, ChY in V
};

struct Header {
    Layout Kind = Layout::Time;
    int Channels = 8;                         // reading columns
    std::array<int, 8> Numbers{1, 2, 3, 4, 5, 6, 7, 8}; // the channel each column holds
};

// The line without its line end (a CR before the LF is taken off by the caller).
std::optional<Header> ParseHeader(std::string_view line);

// The longest line a recording has is about 110 bytes; anything much
// longer is not one of its lines, and is not read into memory whole.
inline constexpr std::size_t LongestLine = 4096;

struct ParsedRow {
    std::int64_t Ms = 0;                      // t/s in ms (the point index for X-Y: unset)
    std::array<std::int32_t, 8> Readings{};  // mV; -1 where the value is no reading
    std::optional<std::int64_t> WallUtcMs;    // Zeit, ms since 1970 UTC
    int WallOffsetSeconds = 0;                // Zeit's UTC offset
    int BadValues = 0;                        // NaN or out of range, kept as no reading
    QString FirstBad;                         // "Ch3 = 5.2 V, outside 0 to 4.095 V"
};

// True when the line is a row; otherwise why not ("7 values, 8 expected").
bool ParseRow(std::string_view line, const Header& header, ParsedRow& row, QString& why);

} // namespace tervu::recordfile

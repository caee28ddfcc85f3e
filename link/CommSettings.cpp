// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/CommSettings.h"

#include <cctype>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tervu::link {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool IsDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool AllDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!IsDigit(c))
            return false;
    }
    return true;
}

// Skips an optional "COMn:" / "COMn " device prefix. Returns nullopt when the
// text starts like a device name but is not followed by a separator.
std::optional<std::string_view> SkipDevicePrefix(std::string_view text)
{
    text = Trim(text);
    if (text.size() < 4 || std::toupper(static_cast<unsigned char>(text[0])) != 'C'
        || std::toupper(static_cast<unsigned char>(text[1])) != 'O'
        || std::toupper(static_cast<unsigned char>(text[2])) != 'M' || !IsDigit(text[3]))
        return text;

    std::size_t pos = 3;
    while (pos < text.size() && IsDigit(text[pos]))
        ++pos;
    if (pos == text.size() || (text[pos] != ':' && !IsBlank(text[pos])))
        return std::nullopt;
    text.remove_prefix(pos);
    text = Trim(text);
    if (!text.empty() && text.front() == ':')
        text.remove_prefix(1);
    return Trim(text);
}

std::vector<std::string_view> SplitItems(std::string_view text)
{
    std::vector<std::string_view> items;
    for (;;) {
        const std::size_t comma = text.find(',');
        items.push_back(Trim(text.substr(0, comma)));
        if (comma == std::string_view::npos)
            return items;
        text.remove_prefix(comma + 1);
    }
}

std::optional<std::uint32_t> ParseBaud(std::string_view item)
{
    if (!AllDigits(item) || item.size() > 10)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : item)
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value == 0 || value > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<ParityKind> ParseParity(std::string_view item)
{
    if (item.size() != 1)
        return std::nullopt;
    switch (std::toupper(static_cast<unsigned char>(item[0]))) {
    case 'N': return ParityKind::None;
    case 'E': return ParityKind::Even;
    case 'O': return ParityKind::Odd;
    case 'M': return ParityKind::Mark;
    case 'S': return ParityKind::Space;
    default: return std::nullopt;
    }
}

std::optional<std::uint8_t> ParseDataBits(std::string_view item)
{
    if (item.size() != 1 || item[0] < '5' || item[0] > '8')
        return std::nullopt;
    return static_cast<std::uint8_t>(item[0] - '0');
}

std::optional<StopBitsKind> ParseStopBits(std::string_view item)
{
    if (item == "1")
        return StopBitsKind::One;
    if (item == "1.5")
        return StopBitsKind::OneAndHalf;
    if (item == "2")
        return StopBitsKind::Two;
    return std::nullopt;
}

} // namespace

bool ParseCommSettings(const std::string& settings, Dcb& dcb)
{
    const std::optional<std::string_view> rest = SkipDevicePrefix(settings);
    if (!rest || rest->empty())
        return false;
    const std::vector<std::string_view> items = SplitItems(*rest);
    if (items.size() > 4)
        return false;

    // Work on a copy so that a failure anywhere leaves the caller's record as it was.
    Dcb parsed = dcb;
    const auto baud = ParseBaud(items[0]);
    if (!baud)
        return false;
    parsed.BaudRate = *baud;

    // Later items may be left out or empty; they keep the current value.
    if (items.size() > 1 && !items[1].empty()) {
        const auto parity = ParseParity(items[1]);
        if (!parity)
            return false;
        parsed.Parity = *parity;
    }
    if (items.size() > 2 && !items[2].empty()) {
        const auto dataBits = ParseDataBits(items[2]);
        if (!dataBits)
            return false;
        parsed.ByteSize = *dataBits;
    }
    if (items.size() > 3 && !items[3].empty()) {
        const auto stopBits = ParseStopBits(items[3]);
        if (!stopBits)
            return false;
        parsed.StopBits = *stopBits;
    }
    dcb = parsed;
    return true;
}

} // namespace tervu::link

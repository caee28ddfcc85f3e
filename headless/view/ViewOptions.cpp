// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless/view/ViewOptions.h"

#include <charconv>
#include <cmath>

namespace tervu::headless {

namespace {

QString Q(std::string_view s)
{
    // The arguments are UTF-8 on every system (link/ProgramArguments.h).
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

std::optional<double> ParseSeconds(std::string_view text, QString& error)
{
    // A comma becomes a point first, so "0,02" reads as 0.02 whatever the locale, and "1,000.5"
    // turns into "1.000.5", where the parse stops at the second point and the text is refused.
    std::string copy(text);
    for (char& c : copy)
        if (c == ',')
            c = '.';
    double value = 0;
    const auto result = std::from_chars(copy.data(), copy.data() + copy.size(), value, std::chars_format::fixed);
    // The whole text must be used up, so "12s" and "1e3" fail (the fixed format takes no
    // exponent). from_chars also reads "inf" and "nan", which the finite check catches. The upper
    // bound keeps the result at 1e15 ms or less, which RunView can cast to a 64-bit integer.
    if (copy.empty() || result.ec != std::errc() || result.ptr != copy.data() + copy.size() || !std::isfinite(value) ||
        value < 0 || value > 1e12) {
        error = QStringLiteral("expects seconds such as 12.5, not \"%1\"").arg(Q(text));
        return std::nullopt;
    }
    return value * 1000.0;
}

// Gives a mask with bit n-1 for channel n. "1,3,5-8" sets 0x01, 0x04 and 0xF0, so 0xF5. A mask
// that is returned has at least one bit set, because an empty item is an error.
std::optional<std::uint8_t> ParseChannelList(std::string_view text, QString& error)
{
    std::uint8_t mask = 0;
    const auto bad = [&] {
        error = QStringLiteral("expects channels 1 to 8 such as 1,3,5-8, not \"%1\"").arg(Q(text));
        return std::nullopt;
    };
    if (text.empty())
        return bad();
    std::size_t at = 0;
    // The test is <= so that a trailing comma still yields one last, empty item, which is refused.
    // After the final item at is size + 1, which ends the loop.
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view item = text.substr(at, comma - at);
        const std::size_t dash = item.find('-');
        const auto digit = [](std::string_view s) { return s.size() == 1 && s[0] >= '1' && s[0] <= '8' ? s[0] - '0' : -1; };
        const int lo = digit(item.substr(0, dash));
        // A single channel is a range of one. "5-" and "5-6-7" give -1 here and "8-5" gives hi
        // below lo, so one test refuses them all.
        const int hi = dash == std::string_view::npos ? lo : digit(item.substr(dash + 1));
        if (lo < 0 || hi < lo)
            return bad();
        for (int c = lo; c <= hi; ++c) {
            const auto bit = static_cast<std::uint8_t>(1u << (c - 1));
            if (mask & bit) {
                error = QStringLiteral("names channel %1 twice in \"%2\"").arg(c).arg(Q(text));
                return std::nullopt;
            }
            mask = static_cast<std::uint8_t>(mask | bit);
        }
        at = comma + 1;
    }
    return mask;
}

std::optional<ViewPlan> MakeViewPlan(const ViewRequest& request, QString& error)
{
    ViewPlan plan;
    QString why;
    if (request.From) {
        plan.FromMs = ParseSeconds(*request.From, why);
        if (!plan.FromMs) {
            error = QStringLiteral("--from %1").arg(why);
            return std::nullopt;
        }
    }
    if (request.To) {
        plan.ToMs = ParseSeconds(*request.To, why);
        if (!plan.ToMs) {
            error = QStringLiteral("--to %1").arg(why);
            return std::nullopt;
        }
    }
    // Equal times are refused too. This needs both options; one alone is checked against nothing
    // here.
    if (plan.FromMs && plan.ToMs && *plan.ToMs <= *plan.FromMs) {
        error = QStringLiteral("--to must be later than --from");
        return std::nullopt;
    }
    if (request.Channels) {
        const std::optional<std::uint8_t> mask = ParseChannelList(*request.Channels, why);
        if (!mask) {
            error = QStringLiteral("--channels %1").arg(why);
            return std::nullopt;
        }
        plan.Channels = *mask;
    }
    return plan;
}

} // namespace tervu::headless

// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/ExportFormat.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace tervu::recording {

namespace {

// Room for the 309 integer digits of the largest double plus the fraction.
using Buffer = std::array<char, 512>;

std::string_view ToChars(Buffer& buf, double v, std::chars_format format, int precision)
{
    // std::to_chars ignores the C locale, which QCoreApplication sets from
    // the environment.
    const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), v, format, precision);
    return {buf.data(), static_cast<std::size_t>(result.ptr - buf.data())};
}

QString WithSeparator(std::string_view text, const QLocale& locale)
{
    QString out = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    out.replace(QLatin1Char('.'), locale.decimalPoint());
    return out;
}

// Adds one to a string of decimal digits.
void Increment(std::string& digits)
{
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    digits.insert(digits.begin(), '1');
}

} // namespace

QString FormatG(double v, const QLocale& locale)
{
    Buffer buf;
    return WithSeparator(ToChars(buf, v, std::chars_format::general, 15), locale);
}

QString FormatF2(double v, const QLocale& locale)
{
    Buffer buf;
    if (!std::isfinite(v))
        return WithSeparator(ToChars(buf, v, std::chars_format::fixed, 2), locale);

    // A double is either exactly on a half-cent or at least ~2e-21 away from
    // it (at 0.005 and above it has at most 61 fraction bits), so 40 digits
    // always show on which side it lies.
    std::string_view text = ToChars(buf, v, std::chars_format::fixed, 40);
    const bool negative = text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = text.substr(point + 1);

    std::string digits(whole);
    digits.append(fraction.substr(0, 2));
    if (fraction[2] >= '5')
        Increment(digits);

    std::string out;
    if (negative)
        out.push_back('-');
    out.append(digits, 0, digits.size() - 2);
    out.push_back('.');
    out.append(digits, digits.size() - 2, 2);
    return WithSeparator(out, locale);
}

} // namespace tervu::recording

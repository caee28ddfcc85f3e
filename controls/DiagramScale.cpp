// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/DiagramScale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tervu::controls {

namespace {

// Far beyond any screen, yet small enough for a line to be walked pixel by
// pixel; it also keeps the conversion to int defined for absurd data (an
// empty range before the first paint gives NaN).
constexpr double PixelLimit = 1 << 20;

int RoundPixels(double p)
{
    if (std::isnan(p))
        p = 0;
    return static_cast<int>(std::nearbyint(std::clamp(p, -PixelLimit, PixelLimit)));
}

// More grid lines than this cannot be told apart on any screen; a step that
// small (or one lost in rounding) would otherwise keep the walk going for ever.
constexpr std::size_t MaxGridLines = 100000;

// Fixed-point text has room for 18 digits before the point; larger values
// switch to the exponent form.
constexpr int SignificantDigits = 18;

struct Decimal18 {
    bool negative = false;
    std::string digits; // d0 d1 ... d17, value = d0.d1...d17 x 10^exponent
    int exponent = 0;
};

// Scientific text, independent of the C locale's decimal sign.
std::string Scientific(double v, int decimals)
{
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, decimals);
    return std::string(buf, result.ptr);
}

Decimal18 ToDecimal18(double v)
{
    const std::string text = Scientific(v, SignificantDigits - 1);
    const char* p = text.c_str();
    Decimal18 d;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    d.digits.push_back(*p);
    p += 2; // skip the point
    while (*p >= '0' && *p <= '9')
        d.digits.push_back(*p++);
    d.exponent = std::atoi(p + 1); // past the 'e'
    return d;
}

std::string NonFinite(double v)
{
    if (std::isnan(v))
        return "NAN";
    return v < 0 ? "-INF" : "INF";
}

// Mantissa without trailing zeros (one decimal kept) and a plain exponent:
// 0.012 gives "1.2E-2".
std::string ExponentText(double v)
{
    const std::string text = Scientific(v, 14);
    const std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    const int exponent = std::atoi(text.c_str() + e + 1);
    const std::size_t last = mantissa.find_last_not_of('0');
    mantissa.erase(mantissa[last] == '.' ? last + 2 : last + 1);
    return mantissa + "E" + std::to_string(exponent);
}

// Rounds the 18-digit decimal form, so a half goes up in magnitude.
std::string FixedText(double v, int decimals)
{
    const Decimal18 dec = ToDecimal18(v);
    if (dec.exponent >= SignificantDigits)
        return ExponentText(v);

    // Digits of |v| x 10^decimals, rounded to an integer.
    std::string m;
    const int kept = dec.exponent + 1 + decimals;
    if (kept >= 0) {
        for (int i = 0; i < kept; ++i)
            m.push_back(i < SignificantDigits ? dec.digits[static_cast<std::size_t>(i)] : '0');
        if (kept < SignificantDigits && dec.digits[static_cast<std::size_t>(kept)] >= '5') {
            auto i = m.size();
            while (i > 0 && m[i - 1] == '9')
                m[--i] = '0';
            if (i == 0)
                m.insert(m.begin(), '1');
            else
                ++m[i - 1];
        }
    }
    m.erase(0, m.find_first_not_of('0'));
    // A value that rounds to zero is shown without a sign.
    const bool zero = m.empty();
    const auto minLength = static_cast<std::size_t>(decimals) + 1;
    if (m.size() < minLength)
        m.insert(0, minLength - m.size(), '0');
    if (decimals > 0)
        m.insert(m.size() - static_cast<std::size_t>(decimals), 1, '.');
    if (dec.negative && !zero)
        m.insert(m.begin(), '-');
    return m;
}

} // namespace

DiagramScaleState& SharedScale()
{
    static DiagramScaleState state;
    return state;
}

int MapX(const DiagramScaleState& s, double x)
{
    const double t = (x - s.ScaleXmin) / (s.ScaleXmax - s.ScaleXmin);
    const double p = s.PlotWidth * t;
    return s.PlotLeft + RoundPixels(p);
}

int MapY(const DiagramScaleState& s, double y)
{
    const double t = (y - s.ScaleYmin) / (s.ScaleYmax - s.ScaleYmin);
    const double p = s.PlotHeight * t;
    return s.PlotTop + s.PlotHeight - RoundPixels(p);
}

int MapX(double x)
{
    return MapX(SharedScale(), x);
}

int MapY(double y)
{
    return MapY(SharedScale(), y);
}

double EffectiveStep(double min, double max, double div)
{
    return div > 0 ? div : (max - min) / 10;
}

int LabelDecimals(double axisMin, double step)
{
    int d = 1;
    const double magnitude = std::fabs(axisMin);
    if (magnitude > 0) {
        // Clamped only so that an infinite minimum stays convertible.
        const double order = std::clamp(std::nearbyint(std::log10(magnitude)), -400.0, 400.0);
        d = static_cast<int>(order) + 1;
    }
    if (std::nearbyint(step) == step)
        d = 0;
    return d;
}

QString TickLabel(double value, int decimals, int fieldWidth)
{
    std::string text;
    if (!std::isfinite(value))
        text = NonFinite(value);
    else if (decimals < 0)
        text = ExponentText(value);
    else
        text = FixedText(value, decimals);
    return QString::fromStdString(text).rightJustified(fieldWidth, QLatin1Char(' '));
}

std::vector<AxisTick> AxisTicks(double min, double max, double step, int fieldWidth)
{
    const int decimals = LabelDecimals(min, step);
    std::vector<AxisTick> ticks;
    // Accumulated, with 1 % of the upper end as tolerance, so that the last
    // line still falls on the maximum when the sum overshoots it a little.
    for (double v = min; max + 0.01 * max >= v; v += step) {
        if (ticks.size() == MaxGridLines)
            throw std::range_error("grid step too small for the range");
        ticks.push_back({v, TickLabel(v, decimals, fieldWidth)});
    }
    return ticks;
}

} // namespace tervu::controls

// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/MeterGeometry.h"

#include <cmath>

namespace tervu::controls {

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

} // namespace

MeterGeometry ComputeMeterGeometry(int width, int height)
{
    MeterGeometry g;
    g.b = (width + height) / 2;
    g.s = (5 * g.b) / 9;
    g.d = (g.b - g.s) / 2;
    g.cy = g.b - g.d;
    g.cx = width / 2;
    g.r = (9 * g.b) / 10 - g.d;
    return g;
}

long long RoundHalfEven(long double v)
{
    const long double lower = std::floor(v);
    const long double frac = v - lower;
    auto n = static_cast<long long>(lower);
    if (frac > 0.5L || (frac == 0.5L && (n % 2) != 0))
        ++n;
    return n;
}

QPoint ScalePoint(const MeterGeometry& g, double theta, long double k)
{
    // Extended precision throughout, the radius product formed first, so that
    // near-half products round the same way on every build.
    const long double rad = static_cast<long double>(theta) / 180.0L * kPi;
    const long double len = static_cast<long double>(g.r) * k;
    const long long x = g.cx - RoundHalfEven(std::cos(rad) * len);
    const long long y = g.cy - RoundHalfEven(std::sin(rad) * len);
    return {static_cast<int>(x), static_cast<int>(y)};
}

int MajorIntervals(const QString& scale)
{
    const auto n = static_cast<int>(scale.count(QLatin1Char(';')));
    return n > 0 ? n : 1;
}

double MajorTickAngle(int k, int n)
{
    return 90.0 * k / n + 45.0;
}

QStringList ScaleLabels(const QString& scale)
{
    const int n = MajorIntervals(scale);
    QStringList labels;
    labels.reserve(n + 1);
    QString rest = scale;
    for (int k = 0; k <= n; ++k) {
        const auto sep = rest.indexOf(QLatin1Char(';'));
        if (sep >= 0) {
            labels.append(rest.left(sep));
            rest = rest.mid(sep + 1);
        } else {
            labels.append(rest);
        }
    }
    return labels;
}

std::vector<double> MinorTickAngles(double thetaK, int n, int minor)
{
    std::vector<double> angles;
    if (!(thetaK < 135.0) || minor <= 0)
        return angles;
    const double step = (90.0 / n) / (minor + 1);
    angles.reserve(static_cast<std::size_t>(minor));
    double theta = thetaK;
    for (int i = 0; i < minor; ++i) {
        theta += step;
        angles.push_back(theta);
    }
    return angles;
}

double NeedleAngle(int value, int max)
{
    // The product in floating point cannot overflow for any int value.
    return 90.0 * value / max + 45.0;
}

} // namespace tervu::controls

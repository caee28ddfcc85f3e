// SPDX-License-Identifier: GPL-3.0-or-later
// Number formats of the clipboard exports: C printf conversions with the
// decimal separator of the user's regional settings and no digit grouping.
#pragma once

#include <QLocale>
#include <QString>

namespace tervu::recording {

// "%.15g": general notation, at most 15 significant digits, trailing zeros
// and a trailing separator dropped, exponent below 1e-4 and from 1e15 on.
QString FormatG(double v, const QLocale& locale);

// "%.2f", rounded from the exact binary value with an exact half going away
// from zero (1.125 gives 1.13; 4.095, stored just below, gives 4.09).
QString FormatF2(double v, const QLocale& locale);

} // namespace tervu::recording

// SPDX-License-Identifier: GPL-3.0-or-later
// What the window's layout and its handlers share: the design's sizes and
// colours and two small helpers.
#pragma once

#include "controls/Colors.h"

#include <QFont>
#include <QSize>
#include <QString>

#include <string_view>

class QFrame;

namespace tervu::window {

inline constexpr controls::TColor DarkGreen = 16384;
inline constexpr controls::TColor LightYellow = 8454143;
inline constexpr controls::TColor TraceGreen = 65280;
inline constexpr int StripHeight = 33;
inline constexpr QSize DesignClientSize(632, 453);
inline constexpr QSize DesignPageSize(624, 425);

inline QString Text(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

void SetShapeColor(QFrame* shape, controls::TColor color);
QFont WindowFont();

} // namespace tervu::window

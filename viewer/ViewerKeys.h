// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's keys, one row each, with why the key does what it does.
#pragma once

#include <Qt>

#include <array>

namespace tervu::viewer {

enum class Action {
    ZoomIn, ZoomOut, PanLeft, PanRight, PanUp, PanDown, Reset, Follow, Pause, CursorA, CursorB, NoCursors,
    Channel1, // Channel1 + n toggles channel n + 1
};

struct KeyRow {
    Qt::Key Key;
    Action What;
    const char* Why;
};

inline constexpr std::array<KeyRow, 22> ViewerKeys{{
    {Qt::Key_Plus, Action::ZoomIn, "+ zooms in, as in most viewers"},
    {Qt::Key_Equal, Action::ZoomIn, "+ without Shift on an English keyboard"},
    {Qt::Key_Minus, Action::ZoomOut, "− zooms out"},
    {Qt::Key_Left, Action::PanLeft, "the arrows move the view a tenth of its width or height"},
    {Qt::Key_Right, Action::PanRight, "later times come in from the right"},
    {Qt::Key_Up, Action::PanUp, "higher values come in from the top"},
    {Qt::Key_Down, Action::PanDown, "lower values from the bottom"},
    {Qt::Key_Home, Action::Reset, "Home: the whole recording, as a double click"},
    {Qt::Key_F, Action::Follow, "F: follow the end of a growing recording again"},
    {Qt::Key_Space, Action::Pause, "Space: the display stands still, the recording goes on"},
    {Qt::Key_P, Action::Pause, "P for Pause, where Space is taken by a button"},
    {Qt::Key_A, Action::CursorA, "A and B set their cursor at the pointer (the middle without one)"},
    {Qt::Key_B, Action::CursorB, "the second cursor, for Δt and the differences"},
    {Qt::Key_Escape, Action::NoCursors, "Escape takes both cursors away"},
    {Qt::Key_1, Action::Channel1, "the digits switch their channel, as the legend does: channel 1"},
    {Qt::Key_2, static_cast<Action>(static_cast<int>(Action::Channel1) + 1), "channel 2"},
    {Qt::Key_3, static_cast<Action>(static_cast<int>(Action::Channel1) + 2), "channel 3"},
    {Qt::Key_4, static_cast<Action>(static_cast<int>(Action::Channel1) + 3), "channel 4"},
    {Qt::Key_5, static_cast<Action>(static_cast<int>(Action::Channel1) + 4), "channel 5"},
    {Qt::Key_6, static_cast<Action>(static_cast<int>(Action::Channel1) + 5), "channel 6"},
    {Qt::Key_7, static_cast<Action>(static_cast<int>(Action::Channel1) + 6), "channel 7"},
    {Qt::Key_8, static_cast<Action>(static_cast<int>(Action::Channel1) + 7), "channel 8"},
}};

// What a key does; nothing for a key the viewer leaves alone.
constexpr const KeyRow* KeyAction(int key)
{
    for (const KeyRow& row : ViewerKeys)
        if (row.Key == key)
            return &row;
    return nullptr;
}

// A step of the keys and of one wheel notch.
inline constexpr double ZoomStep = 0.8;  // the span shrinks to 80 % per step in
inline constexpr double PanStep = 0.1;   // of the span
inline constexpr double DragSlop = 4.0;  // pixels a press may move and still be a click
inline constexpr double CursorGrip = 5.0; // pixels either side of a cursor's line that take it

} // namespace tervu::viewer

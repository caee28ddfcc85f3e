// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/Colors.h"

#include <QGuiApplication>
#include <QPalette>

namespace tervu::controls {

namespace {

// Turns TColor values into Qt colours and supplies a fixed light palette. ToRgb is the centre: a
// system colour is looked up in the application's palette at each call, so it follows a palette
// change, while other values are unpacked byte by byte. ToQColor builds on it, and StaleVeil on
// that.
QPalette AppPalette()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
        return QGuiApplication::palette();
    return QPalette(QColor(0xF0, 0xF0, 0xF0));
}

QColor Mix(const QColor& a, const QColor& b)
{
    // Integer halves round down, and alpha is ignored: 0x308CC6 and 0xEFEFEF give 143, 189, 218.
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

QColor SystemColor(TColor c)
{
    const QPalette pal = AppPalette();
    // The low byte selects the palette role; an index not listed falls back to the window colour.
    switch (c & 0xFFu) {
    case 2: return pal.color(QPalette::Active, QPalette::Highlight);
    case 3: return Mix(pal.color(QPalette::Active, QPalette::Highlight), pal.color(QPalette::Window));
    case 5: return pal.color(QPalette::Base);
    case 8: return pal.color(QPalette::WindowText);
    case 15: return pal.color(QPalette::Button);
    default: return pal.color(QPalette::Window);
    }
}

} // namespace

QPalette LightPalette()
{
    struct RoleColors {
        QPalette::ColorRole Role;
        QRgb Active;
        QRgb Disabled;
    };
    static constexpr RoleColors roles[] = {
        {QPalette::WindowText, 0xFF000000, 0xFF8C8C8C},      {QPalette::Button, 0xFFEFEFEF, 0xFFEFEFEF},
        {QPalette::Light, 0xFFFFFFFF, 0xFFFFFFFF},           {QPalette::Midlight, 0xFFCACACA, 0xFFCACACA},
        {QPalette::Dark, 0xFF9F9F9F, 0xFFBEBEBE},            {QPalette::Mid, 0xFFB8B8B8, 0xFFB8B8B8},
        {QPalette::Text, 0xFF000000, 0xFFBEBEBE},            {QPalette::BrightText, 0xFFFFFFFF, 0xFFFFFFFF},
        {QPalette::ButtonText, 0xFF000000, 0xFFBEBEBE},      {QPalette::Base, 0xFFFFFFFF, 0xFFEFEFEF},
        {QPalette::Window, 0xFFEFEFEF, 0xFFEFEFEF},          {QPalette::Shadow, 0xFF767676, 0xFFB1B1B1},
        {QPalette::Highlight, 0xFF308CC6, 0xFF919191},       {QPalette::HighlightedText, 0xFFFFFFFF, 0xFFFFFFFF},
        {QPalette::Link, 0xFF0000FF, 0xFF0000FF},            {QPalette::LinkVisited, 0xFFFF00FF, 0xFFFF00FF},
        {QPalette::AlternateBase, 0xFFF7F7F7, 0xFFF7F7F7},   {QPalette::ToolTipBase, 0xFFFFFFDC, 0xFFFFFFDC},
        {QPalette::ToolTipText, 0xFF000000, 0xFF000000},     {QPalette::PlaceholderText, 0x80000000, 0x80000000},
    };
    QPalette pal;
    for (const RoleColors& r : roles) {
        // setColor marks each role as set, so a theme change keeps them.
        pal.setColor(QPalette::Active, r.Role, QColor::fromRgba(r.Active));
        // Inactive repeats the active colours, so a window looks the same when it loses the focus.
        pal.setColor(QPalette::Inactive, r.Role, QColor::fromRgba(r.Active));
        pal.setColor(QPalette::Disabled, r.Role, QColor::fromRgba(r.Disabled));
    }
    return pal;
}

QColor StaleVeil()
{
    QColor veil = ToQColor(clBtnFace);
    // 170 of 255 covers two thirds, so a third of what lies beneath still shows.
    veil.setAlpha(170);
    return veil;
}

QRgb ToRgb(TColor c)
{
    if (IsSystemColor(c))
        return SystemColor(c).rgb();
    // TColor keeps red in the lowest byte and QRgb keeps blue there, so 0x00C68C30 becomes
    // 0xFF308CC6; qRgb sets the alpha to opaque.
    return qRgb(static_cast<int>(c & 0xFFu), static_cast<int>((c >> 8) & 0xFFu),
                static_cast<int>((c >> 16) & 0xFFu));
}

QColor ToQColor(TColor c)
{
    return QColor::fromRgb(ToRgb(c));
}

TColor FromQColor(const QColor& c)
{
    // Alpha is not carried over, so a translucent colour such as the veil loses its transparency
    // here.
    return RGBColor(c.red(), c.green(), c.blue());
}

} // namespace tervu::controls

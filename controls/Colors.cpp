#include "controls/Colors.h"

#include <QGuiApplication>
#include <QPalette>

namespace tervu::controls {

namespace {

QPalette AppPalette()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
        return QGuiApplication::palette();
    return QPalette(QColor(0xF0, 0xF0, 0xF0));
}

QColor Mix(const QColor& a, const QColor& b)
{
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

QColor SystemColor(TColor c)
{
    const QPalette pal = AppPalette();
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

QRgb ToRgb(TColor c)
{
    if (IsSystemColor(c))
        return SystemColor(c).rgb();
    return qRgb(static_cast<int>(c & 0xFFu), static_cast<int>((c >> 8) & 0xFFu),
                static_cast<int>((c >> 16) & 0xFFu));
}

QColor ToQColor(TColor c)
{
    return QColor::fromRgb(ToRgb(c));
}

TColor FromQColor(const QColor& c)
{
    return RGBColor(c.red(), c.green(), c.blue());
}

} // namespace tervu::controls

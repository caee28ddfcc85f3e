// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/PortMenu.h"

#include "window/PortStatus.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>

namespace tervu::window {

void FillPortMenu(QMenu& menu, const PortMenuContents& contents, const std::function<void(const PortPick&)>& choose)
{
    menu.addSection(contents.Title);
    if (contents.Simulated)
        menu.addAction(QStringLiteral("Simuliert: jeder Anschluss öffnet die simulierte Box"))->setEnabled(false);
    bool currentListed = false;
    const auto entry = [&](const link::PortInfo& port, bool ftdiSync) {
        QString text = MenuLabel(port);
        if (ftdiSync)
            text += QStringLiteral(" – schneller Modus (ftdi-sync)");
        QAction* action = menu.addAction(text);
        action->setCheckable(true);
        const bool current = port.Device == contents.Current && ftdiSync == contents.CurrentFtdiSync;
        action->setChecked(current);
        currentListed = currentListed || port.Device == contents.Current;
        // The console's line carries the system's messages and logins; DTR
        // and break on it would disturb them. A refused kind would not open.
        action->setEnabled(!port.Console && link::RuleFor(port.Kind).Opens);
        QObject::connect(action, &QAction::triggered, &menu, [choose, port, ftdiSync] { choose({port, ftdiSync}); });
    };
    for (const link::PortInfo& port : contents.Ports) {
        entry(port, false);
        if (port.Kind == link::AdapterKind::Ftdi)
            entry(port, true);
    }
    if (contents.Ports.empty())
        menu.addAction(QStringLiteral("Keine seriellen Anschlüsse gefunden"))->setEnabled(false);
    if (!currentListed && !contents.Current.empty() && !contents.Simulated) {
        QAction* gone =
            menu.addAction(QStringLiteral("%1 (nicht angeschlossen)").arg(QString::fromStdString(contents.Current)));
        gone->setCheckable(true);
        gone->setChecked(true);
        gone->setEnabled(false);
    }
}

ContextMenuKeys::ContextMenuKeys(QWidget* widget, std::function<void(const QPoint& globalPos)> open)
    : QObject(widget), widget_(widget), open_(std::move(open))
{
    widget->installEventFilter(this);
}

bool ContextMenuKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != widget_)
        return false;
    if (event->type() == QEvent::ContextMenu) {
        auto* e = static_cast<QContextMenuEvent*>(event);
        const bool mouse = e->reason() == QContextMenuEvent::Mouse;
        open_(mouse ? e->globalPos() : widget_->mapToGlobal(QPoint(0, widget_->height())));
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Menu && mods == Qt::NoModifier)
            || (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
            open_(widget_->mapToGlobal(QPoint(0, widget_->height())));
            return true;
        }
    }
    return false;
}

} // namespace tervu::window

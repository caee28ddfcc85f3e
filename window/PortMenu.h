// SPDX-License-Identifier: GPL-3.0-or-later
// The Com buttons' menu of the machine's ports, and the keys that open a
// context menu from the keyboard.
#pragma once

#include "link/ports/PortList.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QWidget;

namespace tervu::window {

// What an entry of the port menu stands for.
struct PortPick {
    link::PortInfo Port;
    bool FtdiSync = false; // the FTDI chip's fast mode
};

struct PortMenuContents {
    QString Title;                   // "Anschluss für Com 2"
    std::vector<link::PortInfo> Ports;
    std::string Current;             // the device the Com name stands for now
    bool CurrentFtdiSync = false;
    bool Simulated = false;
};

// One entry per port, the current one checked; an FTDI adapter has a second
// entry for its fast mode. The system console cannot be chosen.
void FillPortMenu(QMenu& menu, const PortMenuContents& contents, const std::function<void(const PortPick&)>& choose);

// Opens a widget's context menu on a right click, the menu key and
// Shift+F10, at the pointer or below the widget.
class ContextMenuKeys : public QObject {
    Q_OBJECT

public:
    ContextMenuKeys(QWidget* widget, std::function<void(const QPoint& globalPos)> open);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* widget_;
    std::function<void(const QPoint& globalPos)> open_;
};

} // namespace tervu::window

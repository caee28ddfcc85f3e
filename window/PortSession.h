// SPDX-License-Identifier: GPL-3.0-or-later
// The window's port: which Com button's port is asked to open and which one
// did, whether it still answers, the line that says what is wrong with it,
// the buttons' hints and menus, and what the settings file remembers of the
// choice. The main window owns it and hands it its buttons and status line;
// its handlers only say what happened.
#pragma once

#include "settings/AppSettings.h"
#include "window/LinkRunner.h"
#include "window/PortDirectory.h"
#include "window/PortStatus.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QPoint;
class QRadioButton;
class QWidget;

namespace tervu::window {

class PortSession {
public:
    struct Widgets {
        std::array<QRadioButton*, 3> Buttons{}; // Com 1 to Com 3, in one exclusive group
        QLabel* Status = nullptr;               // what is wrong with the port
        QWidget* MenuParent = nullptr;
        // The meters and bars drawn stale, or live again.
        std::function<void(bool stale)> MarkStale;
    };

    // settings and link outlive the session's use; once the link is gone
    // only LinkGone may be called.
    PortSession(settings::AppSettings& settings, LinkRunner& link, Widgets widgets);

    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    // The machine's ports and what the Com buttons stand for; set before the
    // window is shown.
    PortDirectory Directory;
    // What stands behind a port name ("COM2: /dev/ttyUSB0, CH340, status
    // read after 3 ms"; empty when nothing is known), shown in its button's
    // hint. Asked when the window is shown and after each port choice, on
    // the window's thread.
    std::function<std::string(const std::string& portName)> DescribePort;

    // Opens the port of the button (index 0 to 2) on the link; the answer
    // checks or unchecks it.
    void Select(int index);
    // A port opened and no line request failed on it since.
    bool Works() const { return works_; }
    // A batch failed: the port is given up and closed, unless a choice made
    // meanwhile is about to open another.
    void Lost();
    // A batch came back good: whatever was wrong with the port is over.
    void Answered();
    void SetStatus(PortStatus status);
    // The status line again, with the machine's ports read afresh.
    void ShowStatus();
    void UpdateHints();

    // The menu of a Com button (index 0 to 2), refreshed from the machine,
    // as a right click, the menu key or Shift+F10 opens it.
    void OpenMenu(int index, const QPoint& globalPos);
    void FillMenu(QMenu& menu, int index);
    // The button the group box's menu is for: the checked one, else the one
    // that opened last, else the settings file's.
    int MenuIndex() const;
    // A port chosen in that menu: the button stands for it from now on,
    // [Ports] (and [Adapters] for the FTDI fast mode) remember it, and it
    // opens as a click on the button would open it.
    void Choose(int index, const link::PortInfo& port, bool ftdiSync);

    // The link's thread is gone: a port that opened there while the window
    // was closing was chosen all the same.
    void LinkGone();

private:
    // The last open that worked, as the link thread saw it: written there
    // only, read here only once the link thread is gone.
    struct OpenedPort {
        unsigned Serial = 0;
        int Index = 0;
    };

    void Opened(int index, bool ok, bool latest, const std::string& why);
    void Remember(int index);
    // A write of the settings came back: a failed one is said until one works.
    void Saved(bool ok);
    std::vector<link::PortInfo> MachinePorts() const;
    void ShowStatus(const std::vector<link::PortInfo>& ports);
    std::string DeviceOf(int index) const;
    bool MappedByHand() const;

    settings::AppSettings& settings_;
    LinkRunner& link_;
    Widgets widgets_;
    unsigned openSerial_ = 0;
    unsigned openAnswered_ = 0; // the serial of the last open answered here
    OpenedPort openedOnLink_;
    int opensPending_ = 0;
    bool works_ = false;
    int openIndex_ = -1; // the button whose port opened last
    bool mappedHere_ = false;
    PortStatus status_;
    bool notSaved_ = false;
};

} // namespace tervu::window

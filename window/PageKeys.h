// SPDX-License-Identifier: GPL-3.0-or-later
// The keys that work across a page of the window, as the layout's default
// buttons and page control did: Return and keypad Enter press the shown
// page's default button wherever on the page the focus is, and Ctrl+Tab /
// Ctrl+Shift+Tab turn the pages from every control.
#pragma once

#include <QObject>

#include <map>

class QPushButton;
class QTabWidget;
class QWidget;

namespace tervu::window {

class PageKeys : public QObject {
    Q_OBJECT

public:
    // Owned by the page control, whose window the page keys act in.
    explicit PageKeys(QTabWidget* pages);

    void SetDefaultButton(QWidget* page, QPushButton* button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Turn(int by);

    QTabWidget* pages_;
    std::map<QWidget*, QPushButton*> defaults_;
};

} // namespace tervu::window

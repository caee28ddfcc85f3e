// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/PageKeys.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>

namespace tervu::window {

PageKeys::PageKeys(QTabWidget* pages) : QObject(pages), pages_(pages)
{
    // Return reaches the page control only when the control with the focus
    // had no use for it; a button with the focus, or an open list, keeps it.
    pages_->installEventFilter(this);

    // A shortcut comes before the focused control, some of which (the
    // duration list) would keep the key.
    QWidget* window = pages_->window();
    const auto shortcut = [this, window](QList<QKeySequence> keys, int by) {
        auto* s = new QShortcut(window);
        s->setKeys(keys);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [this, by] { Turn(by); });
    };
    shortcut({QKeySequence(Qt::CTRL | Qt::Key_Tab)}, 1);
    shortcut({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)},
             -1);
}

void PageKeys::SetDefaultButton(QWidget* page, QPushButton* button)
{
    defaults_[page] = button;
}

void PageKeys::Turn(int by)
{
    const int n = pages_->count();
    if (n > 0)
        pages_->setCurrentIndex((pages_->currentIndex() + by + n) % n);
}

bool PageKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pages_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        const auto found = defaults_.find(pages_->currentWidget());
        if (enter && plain && found != defaults_.end()) {
            // Held down, the key would start and stop in turn.
            if (!key->isAutoRepeat() && found->second->isEnabled())
                found->second->click();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tervu::window

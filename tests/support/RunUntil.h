// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting on the event loop in tests, with a deadline instead of a spin.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

// Lets the event loop run until done() holds; false if it never does.
template <typename Done>
bool RunUntil(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

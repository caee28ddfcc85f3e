// SPDX-License-Identifier: GPL-3.0-or-later
// Starting the window where there may be no display to open it on.
#pragma once

namespace tervu::window {

// From its making until End(), Qt's fatal message that no platform could be
// opened (no display, or one that cannot be reached) ends the program with
// one line on standard error and status 1 instead of an abort. Qt's other
// messages meanwhile are held back and passed on by End(); after a failure
// they are dropped, the one line says it all.
class NoDisplayExit {
public:
    NoDisplayExit();
    ~NoDisplayExit();
    NoDisplayExit(const NoDisplayExit&) = delete;
    NoDisplayExit& operator=(const NoDisplayExit&) = delete;

    void End();

private:
    bool ended_ = false;
};

} // namespace tervu::window

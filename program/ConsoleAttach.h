// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: the window program (GUI subsystem) starts without a console, so
// cmd.exe does not wait for it and its output goes nowhere. Its console twin
// tervu12.com, which cmd.exe and PowerShell run first when "tervu12" is
// typed, has one; tervu12.exe started by its full name takes its parent's.
#pragma once

#include <string_view>

namespace tervu::program {

// Attaches the command-line modes to the console of the process that
// started this one, for the standard streams that lead nowhere; output
// redirected to a file or pipe stays there. Does nothing elsewhere, or when
// this process has a console of its own (the twin).
void UseParentConsole();

// Windows, in the console twin only: the window is not tied to the console
// it was typed in (Ctrl+C or closing that console would end it without the
// port closed or the settings written). tervu12.exe beside it is started
// with the same arguments, and true says this process is done; where that
// cannot be done, the twin leaves its console and false says to go on with
// the window here. False elsewhere, doing nothing.
bool HandWindowToProgram();

// What a command line holds after the program's name, as the system's own
// parser splits it off: up to the closing quote of a quoted name, else up to
// the first blank. The leading blanks stay.
std::wstring_view ArgumentsAfterProgram(std::wstring_view commandLine);

// Windows: a named mutex held while the program runs, in every mode, which
// the installer and the uninstaller look for before they replace or remove
// its files (packaging/windows/tervu12.nsi names it too).
void MarkRunning();
inline constexpr wchar_t RunningMutexName[] = L"Global\\Tervu12Running";

} // namespace tervu::program

// SPDX-License-Identifier: GPL-3.0-or-later
// The arguments of a console program as the user typed them; tervu12 and
// tervu12-read take theirs alike.
#pragma once

#include <string>
#include <vector>

namespace tervu::link {

// The arguments after the program's name. Windows: from the wide command
// line (GetCommandLineW, split as CommandLineToArgvW splits it), as UTF-8,
// since argv holds them in the ANSI code page, which turns "Łukasz" into
// "?ukasz" on a Western system. Elsewhere: argv's bytes as they are, a
// file name not in UTF-8 included.
std::vector<std::string> ProgramArguments(int argc, char** argv);

#ifdef _WIN32
// A wide command line split and converted as ProgramArguments does it,
// the program's name left out.
std::vector<std::string> ArgumentsOf(const wchar_t* commandLine);
#endif

} // namespace tervu::link

// The program's arguments as the user typed them.
#pragma once

#include <string>
#include <vector>

namespace tervu::program {

// The arguments after the program's name. Windows: from the wide command
// line (GetCommandLineW, split as CommandLineToArgvW splits it), as UTF-8,
// since argv holds them in the ANSI code page, which turns "Łukasz" into
// "?ukasz" on a Western system. Elsewhere: argv's bytes as they are.
std::vector<std::string> ProgramArguments(int argc, char** argv);

#ifdef _WIN32
// A wide command line split and converted as ProgramArguments does it,
// the program's name left out.
std::vector<std::string> ArgumentsOf(const wchar_t* commandLine);
#endif

} // namespace tervu::program

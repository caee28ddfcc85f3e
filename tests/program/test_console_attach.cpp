// SPDX-License-Identifier: GPL-3.0-or-later
// How the console twin hands the window to tervu12.exe: the arguments after
// the program's name, split off as the system's own parser does.
#include "program/ConsoleAttach.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConsoleTwin, TheArgumentsAfterTheProgramsNameGoOnUnchanged)
{
    struct Case {
        const wchar_t* CommandLine;
        const wchar_t* Arguments;
    };
    const Case cases[] = {
        {L"tervu12", L""},
        {L"tervu12 --simulate", L" --simulate"},
        {L"tervu12.com\t--simulate", L"\t--simulate"},
        // A quoted name with blanks in it; the quotes and blanks of the
        // arguments stay as they were typed.
        {L"\"C:\\Program Files\\Tervu 8x12bit\\tervu12.com\" --settings \"C:\\Users\\\u0141ukasz\\t.ini\"",
         L" --settings \"C:\\Users\\\u0141ukasz\\t.ini\""},
        {L"\"C:\\Tervu\\tervu12\"--simulate", L"--simulate"},
        // A quote inside an unquoted name does not start a quoted part.
        {L"C:\\Te\"rvu\\tervu12 --simulate", L" --simulate"},
        {L"\"unclosed quote --simulate", L""},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(tervu::program::ArgumentsAfterProgram(c.CommandLine)), c.Arguments);
}

} // namespace

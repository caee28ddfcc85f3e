// SPDX-License-Identifier: GPL-3.0-or-later
// Text on the standard streams: UTF-8 to files and pipes, the characters
// themselves to a Windows console, every write checked; and what the system
// gives made printable.
#include "link/ConsoleText.h"
#include "link/ProgramArguments.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#  include <windows.h>
#  include <fcntl.h>
#  include <io.h>
#endif

namespace {

using tervu::link::Printable;
using tervu::link::Utf16;
using tervu::link::WriteText;

// A German system message after an unplug, as FormatMessageW gives it.
const std::string German = "Das Gerät ist nicht angeschlossen. Überprüfen Sie die Verbindung (Größe 3 µs).";
const std::u16string GermanUtf16 = u"Das Gerät ist nicht angeschlossen. Überprüfen Sie die Verbindung (Größe 3 µs).";

TEST(ConsoleText, Utf16KeepsEveryCharacterAndMarksBrokenBytes)
{
    EXPECT_EQ(Utf16(German), GermanUtf16);
    EXPECT_EQ(Utf16("\xF0\x9F\x94\x8C plug"), u"\U0001F50C plug");
    EXPECT_EQ(Utf16("bad\xff\xfe"), u"bad\uFFFD\uFFFD");
    EXPECT_EQ(Utf16("cut \xC3"), u"cut \uFFFD");
    EXPECT_EQ(Utf16("overlong \xC0\xAF"), u"overlong \uFFFD\uFFFD");
}

TEST(ConsoleText, PrintableEscapesWhatWouldDriveTheTerminal)
{
    struct Case {
        const char* Name;
        std::string In;
        std::string Out;
    };
    const std::vector<Case> cases{
        {"plain and German text stay", German, German},
        {"escape and bell", "USB \x1b]0;pwned\x07 Serial", "USB \\x1b]0;pwned\\x07 Serial"},
        {"line end and carriage return", "a\nb\rc", "a\\x0ab\\x0dc"},
        {"delete", "x\x7fy", "x\\x7fy"},
        {"C1 control in UTF-8 (CSI)", "x\xC2\x9B" "2J", "x\\x9b2J"},
        {"bytes that are no UTF-8", "bad\xff\xfe", "bad\\xff\\xfe"},
        {"a backslash stays", "C:\\Users", "C:\\Users"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Printable(c.In), c.Out) << c.Name;
    EXPECT_EQ(Printable("line\x1b\n", "\n"), "line\\x1b\n") << "a kept line end";
}

TEST(ConsoleText, AFileGetsTheUtf8Bytes)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(WriteText(file, German + "\n"));
    std::rewind(file);
    std::string back(German.size() + 8, '\0');
    back.resize(std::fread(back.data(), 1, back.size(), file));
    std::fclose(file);
    EXPECT_EQ(back, German + "\n"); // tmpfile is binary on Windows too
}

#ifndef _WIN32
TEST(ConsoleText, AWriteThatGoesNowhereFailsAndIsKept)
{
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(WriteText(full, "lost\n"));
    EXPECT_EQ(tervu::link::WriteError(full), ENOSPC);
    std::fclose(full);
}
#endif

#ifdef _WIN32
// The console takes the characters, whatever its code page: on a German
// system 850, where the UTF-8 bytes would show as "Ger├ñt".
TEST(ConsoleText, AConsoleGetsTheCharactersWhateverItsCodePage)
{
    // The console's own screen, a new console where the run has none (or
    // only Wine's Unix one, which keeps no screen to read back).
    const auto screenOf = [] {
        return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    };
    CONSOLE_SCREEN_BUFFER_INFO info{};
    HANDLE screen = screenOf();
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) {
        FreeConsole();
        if (AllocConsole())
            screen = screenOf();
    }
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info))
        GTEST_SKIP() << "no console to write to (error " << GetLastError() << ")";
    SetConsoleOutputCP(850);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(screen), _O_WRONLY);
    ASSERT_GE(fd, 0);
    std::FILE* stream = _fdopen(fd, "w");
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(WriteText(stream, German)) << GetLastError();
    std::wstring shown(GermanUtf16.size(), L'\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(screen, shown.data(), static_cast<DWORD>(shown.size()),
                                            info.dwCursorPosition, &read))
        << GetLastError();
    shown.resize(read);
    EXPECT_EQ(std::u16string(shown.begin(), shown.end()), GermanUtf16);
    std::fclose(stream);
}

// Arguments from the wide command line: a name outside the ANSI code page
// keeps its letters, quoting as the C runtime reads it.
TEST(ProgramArguments, TheWideCommandLineKeepsEveryName)
{
    EXPECT_EQ(tervu::link::ArgumentsOf(L"tervu12.com --record 1h --output C:\\Users\\\u0141ukasz\\m.tsv "
                                       L"--settings \"C:\\Users\\\u0141ukasz\\Mein Ordner\\t.ini\""),
              (std::vector<std::string>{"--record", "1h", "--output", "C:\\Users\\\xC5\x81ukasz\\m.tsv", "--settings",
                                        "C:\\Users\\\xC5\x81ukasz\\Mein Ordner\\t.ini"}));
    EXPECT_EQ(tervu::link::ArgumentsOf(L"tervu12-read.exe COM12"), (std::vector<std::string>{"COM12"}));
    EXPECT_EQ(tervu::link::ArgumentsOf(L"\"C:\\Program Files\\Tervu\\tervu12.com\""), std::vector<std::string>{});
}
#else
TEST(ProgramArguments, ArgvsBytesAsTheyAre)
{
    char name[] = "tervu12";
    char output[] = "--output";
    char file[] = "bad\xff\xfe.txt";
    char* argv[] = {name, output, file, nullptr};
    EXPECT_EQ(tervu::link::ProgramArguments(3, argv), (std::vector<std::string>{"--output", "bad\xff\xfe.txt"}));
}
#endif

} // namespace

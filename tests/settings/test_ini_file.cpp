// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/IniFile.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace ini = tervu::settings::ini;
using namespace std::string_literals;

struct EditCase {
    const char* what;
    std::string before;
    std::string after;
};

TEST(IniFile, WritingChangesOneValueAndKeepsEveryOtherByte)
{
    const std::vector<EditCase> cases{
        {"empty file", "", "[Tervu812]\nCOM=1\n"},
        {"plain value", "[Tervu812]\nCOM=3\n", "[Tervu812]\nCOM=1\n"},
        {"comments and blanks stay; a ';' after the value is part of it, as the Windows reader has it",
         "; hand-written\r\n\r\n[Tervu812]\r\n  COM = 3   ; my port\r\nTimer1=200\r\n",
         "; hand-written\r\n\r\n[Tervu812]\r\n  COM = 1\r\nTimer1=200\r\n"},
        {"missing key goes after the section's last key, CR LF, Latin-1 bytes kept",
         "[Ort]\r\nOrt=B\xfcro 2\r\n\r\n[Tervu812]\r\nTimer1=200\r\n; ports follow\r\n\r\n[Ports]\r\nCOM2=/dev/x\r\n",
         "[Ort]\r\nOrt=B\xfcro 2\r\n\r\n[Tervu812]\r\nTimer1=200\r\nCOM=1\r\n; ports follow\r\n\r\n[Ports]\r\nCOM2=/dev/x\r\n"},
        {"names keep the file's spelling", "[tervu812]\ncom=3\n", "[tervu812]\ncom=1\n"},
        {"first of duplicate keys", "[Tervu812]\nCOM=3\nCOM=2\n", "[Tervu812]\nCOM=1\nCOM=2\n"},
        {"first of duplicate sections, even without the key",
         "[Tervu812]\nTimer1=20\n[Other]\nCOM=9\n[TERVU812]\nCOM=3\n",
         "[Tervu812]\nTimer1=20\nCOM=1\n[Other]\nCOM=9\n[TERVU812]\nCOM=3\n"},
        {"missing section goes at the end, unterminated last line", "[Ports]\nCOM2=/dev/x",
         "[Ports]\nCOM2=/dev/x\n[Tervu812]\nCOM=1\n"},
        {"section without keys, unterminated header", "[Tervu812]", "[Tervu812]\nCOM=1\n"},
        {"commented-out keys are not keys", "[Tervu812]\n;COM=3\n#COM=2\n", "[Tervu812]\nCOM=1\n;COM=3\n#COM=2\n"},
        {"keys before any section belong to none", "COM=3\n[Tervu812]\n", "COM=3\n[Tervu812]\nCOM=1\n"},
        {"empty value", "[Tervu812]\nCOM=\n", "[Tervu812]\nCOM=1\n"},
        {"a value that starts with ';' is replaced whole", "[Tervu812]\nCOM=;x\n", "[Tervu812]\nCOM=1\n"},
        {"blanks after the '=' stay", "[Tervu812]\nCOM=  ; port\n", "[Tervu812]\nCOM=  1\n"},
        {"a ';' inside a value is no comment", "[Tervu812]\nCOM=3;4\n", "[Tervu812]\nCOM=1\n"},
        {"quotes are part of the value", "[Tervu812]\nCOM=\"3\"\n", "[Tervu812]\nCOM=1\n"},
        {"a key line without '=' gets the value", "[Tervu812]\n  COM  \nCOM=3\n", "[Tervu812]\n  COM=1  \nCOM=3\n"},
        {"CR-only line ends", "[Tervu812]\rCOM=3\r", "[Tervu812]\rCOM=1\r"},
        {"CR-only: a missing key takes CR", "[Tervu812]\rTimer1=200\r[Ports]\rCOM2=/dev/x\r",
         "[Tervu812]\rTimer1=200\rCOM=1\r[Ports]\rCOM2=/dev/x\r"},
        {"CR-only: a missing section takes CR", "[Ports]\rCOM2=/dev/x", "[Ports]\rCOM2=/dev/x\r[Tervu812]\rCOM=1\r"},
        {"the first line's end counts", "[Ports]\r\nCOM2=/dev/x\r[Tervu812]\nTimer1=5\n",
         "[Ports]\r\nCOM2=/dev/x\r[Tervu812]\nTimer1=5\nCOM=1\r\n"},
        {"^Z is a blank", "[Tervu812]\nCOM=3\x1a\n", "[Tervu812]\nCOM=1\x1a\n"},
        {"the section name ends at the line's last ']'", "[Tervu812] ]\nCOM=3\n",
         "[Tervu812] ]\nCOM=3\n[Tervu812]\nCOM=1\n"},
        {"a byte order mark alone", "\xEF\xBB\xBF", "\xEF\xBB\xBF[Tervu812]\nCOM=1\n"},
        {"header with blanks and a comment", "  [ Tervu812 ] ; main\nCOM=3\n", "  [ Tervu812 ] ; main\nCOM=1\n"},
        {"byte order mark", "\xEF\xBB\xBF[Tervu812]\r\nCOM=3\r\n", "\xEF\xBB\xBF[Tervu812]\r\nCOM=1\r\n"},
        {"same value: same bytes", "[Tervu812]\r\nCOM = 1 \r\n", "[Tervu812]\r\nCOM = 1 \r\n"},
        {"garbage text stays", "garbage [[[ = = =\nhello world", "garbage [[[ = = =\nhello world\n[Tervu812]\nCOM=1\n"},
        {"a '[' line without ']' is no section", "[Tervu812\nCOM=3\n", "[Tervu812\nCOM=3\n[Tervu812]\nCOM=1\n"},
        {"\\xff bytes and control characters are text", "\x01\xff\xfe\n", "\x01\xff\xfe\n[Tervu812]\nCOM=1\n"},
    };
    for (const EditCase& c : cases) {
        const std::optional<std::string> after = ini::WithValue(c.before, "Tervu812", "COM", "1");
        ASSERT_TRUE(after.has_value()) << c.what;
        EXPECT_EQ(*after, c.after) << c.what;
        EXPECT_EQ(ini::Value(*after, "Tervu812", "COM"), "1") << c.what;
    }
}

// Texts made of the pieces that matter, checked for what every edit must do:
// the new value reads back, other values read as before, and the only bytes
// that differ are the old value's (or none, when the key was added).
TEST(IniFile, RandomTextsChangeOnlyTheOneValue)
{
    const std::vector<std::string> pieces{"[", "]", "Tervu812", "tervu812", "Other", "COM", "com", "Timer1", "=",
                                          ";", "#", " ", "\t", "\n", "\r\n", "\r", "3", "x", "\xfc", "\xEF\xBB\xBF", "\x1a"};
    std::mt19937 random(812);
    for (int round = 0; round < 20000; ++round) {
        std::string before;
        const int count = std::uniform_int_distribution<int>(0, 24)(random);
        for (int i = 0; i < count; ++i)
            before += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        const std::optional<std::string> after = ini::WithValue(before, "Tervu812", "COM", "1");
        ASSERT_TRUE(after.has_value()) << before;
        EXPECT_EQ(ini::Value(*after, "Tervu812", "COM"), "1") << before;
        EXPECT_EQ(ini::Value(*after, "Tervu812", "Timer1"), ini::Value(before, "Tervu812", "Timer1")) << before;
        EXPECT_EQ(ini::Value(*after, "Other", "COM"), ini::Value(before, "Other", "COM")) << before;

        const std::size_t shorter = std::min(before.size(), after->size());
        std::size_t prefix = 0;
        while (prefix < shorter && before[prefix] == (*after)[prefix])
            ++prefix;
        std::size_t suffix = 0;
        while (prefix + suffix < shorter && before[before.size() - 1 - suffix] == (*after)[after->size() - 1 - suffix])
            ++suffix;
        const std::optional<std::string_view> old = ini::Value(before, "Tervu812", "COM");
        EXPECT_LE(before.size() - prefix - suffix, old ? old->size() : 0) << before;
    }
}

TEST(IniFile, WhatIsNotTextOrWouldNotReadBackIsNotWritten)
{
    const std::string fill = "; " + std::string(ini::MaxTextSize - 3, 'x') + "\n";
    ASSERT_EQ(fill.size(), ini::MaxTextSize);
    EXPECT_TRUE(ini::WithValue(fill, "Tervu812", "COM", "1").has_value());
    EXPECT_FALSE(ini::WithValue(fill + "\n", "Tervu812", "COM", "1").has_value()) << "too large";
    EXPECT_FALSE(ini::WithValue("[Tervu812]\nCOM=3\n\0"s, "Tervu812", "COM", "1").has_value()) << "NUL byte";
    EXPECT_FALSE(ini::WithValue("\xff\xfe[\0T\0]\0\0\0"s, "Tervu812", "COM", "1").has_value()) << "UTF-16 NUL";
    EXPECT_FALSE(ini::WithValue("\xff\xfe[\0T\0]\0\n"s, "Tervu812", "COM", "1").has_value()) << "UTF-16, odd size";

    for (const auto& [section, key, value] : std::vector<std::array<std::string, 3>>{
             {"Tervu812", "COM", "1\n[Other]"}, {"Tervu812", "COM", "1\r"}, {"Tervu812", "COM", " 1"},
             {"Tervu812", "COM", "1\t"},
             {"Tervu812", "A=B", "1"}, {"Tervu812", ";COM", "1"}, {"Tervu812", "", "1"},
             {"Ter]vu", "COM", "1"}, {"", "COM", "1"}, {"Tervu812", "COM", "1\0"s}})
        EXPECT_FALSE(ini::WithValue("", section, key, value).has_value()) << section << '|' << key << '|' << value;
}

TEST(IniFile, ReadingTakesTheFirstMatchInAnyCaseAndSkipsWhatItCannotParse)
{
    const std::string text = "COM=7\n"
                             "garbage [[[ = = =\nhello world\n[unclosed\n= no key\n"
                             "[ tervu812 ]\n"
                             ";COM=5\n"
                             "  com = 3 ; my port\n"
                             "COM=2\n"
                             "Empty=\n"
                             "[Tervu812]\nCOM=1\nTimer1=200\n";
    EXPECT_EQ(ini::Value(text, "Tervu812", "COM"), "3 ; my port") << "the whole rest of the line";
    EXPECT_EQ(ini::Value(text, "TERVU812", "Com"), "3 ; my port");
    EXPECT_EQ(ini::Value(text, "Tervu812", "Empty"), "");
    EXPECT_EQ(ini::Value(text, "Tervu812", "Timer1"), std::nullopt) << "only the first section counts";
    EXPECT_EQ(ini::Value(text, "Other", "COM"), std::nullopt);
    EXPECT_EQ(ini::Value("[A]\r\nk=v\r\n", "A", "k"), "v");
    EXPECT_EQ(ini::Value("[A]\rk=v\rm=w", "A", "m"), "w") << "CR ends a line";
    EXPECT_EQ(ini::Value("[A]\n\rk=v\n\r", "A", "k"), "v");
    EXPECT_EQ(ini::Value("[A]\nk\nk=v\n", "A", "k"), std::nullopt) << "the first k has no value";
    EXPECT_EQ(ini::Value("[A] ] x\nk=v\n", "A]", "k"), "v") << "the name ends at the last ']'";
    EXPECT_EQ(ini::Value("\x1a[A]\x1a\nk\x1a=\x1av\x1a\n", "A", "k"), "v") << "^Z is a blank";
    EXPECT_EQ(ini::Value("\xEF\xBB\xBF[A]\nk=v\n", "A", "k"), "v");

    // Not text: read as far as it is readable.
    EXPECT_EQ(ini::Value("[Tervu812]\nCOM=3\n\0\0\x80\nTimer1=9\n"s, "Tervu812", "COM"), "3");
    EXPECT_EQ(ini::Value("[Tervu812]\nCOM=3\n\0\0\x80\nTimer1=9\n"s, "Tervu812", "Timer1"), std::nullopt);
    const std::string big = "[Tervu812]\nCOM=3\n" + std::string(ini::MaxTextSize, ';') + "\nTimer1=9\n";
    EXPECT_EQ(ini::Value(big, "Tervu812", "COM"), "3");
    EXPECT_EQ(ini::Value(big, "Tervu812", "Timer1"), std::nullopt);
    const std::string cut = std::string(ini::MaxTextSize - 12, '\n') + "[A]\nkey=12345";
    EXPECT_EQ(ini::Value(cut, "A", "key"), std::nullopt) << "a line cut at the limit is not read";
}

TEST(IniFile, EntriesListEachKeyOnceWithItsFirstValue)
{
    const std::vector<ini::Entry> entries =
        ini::Entries("[Ports]\ncom2 = /dev/ttyUSB0 ; usb\nCOM2=/dev/other\n;COM1=/dev/y\nCOM4\nCOM3=\n[ports]\nCOM1=/dev/x\n",
                     "PORTS");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Key, "com2");
    EXPECT_EQ(entries[0].Value, "/dev/ttyUSB0 ; usb");
    EXPECT_EQ(entries[1].Key, "COM3");
    EXPECT_EQ(entries[1].Value, "");
}

TEST(IniFile, IntegersReadLikeThePrivateProfileReader)
{
    const std::vector<std::pair<std::string, std::optional<int>>> cases{
        // The Windows function's conformance cases: a sign, digits up to the
        // first other character, the result modulo 2^32.
        {"-1", -1}, {"1", 1}, {"+1", 1}, {"4294967296", 0}, {"4294967297", 1}, {"-4294967297", -1},
        {"42A94967297", 42}, {"B4294967297", 0},
        // A value without digits is 0; only an empty one leaves the default.
        {"abc", 0}, {"-", 0}, {"- 5", 0}, {";x", 0}, {"\xb3", 0}, {"", std::nullopt}, {"\"\"", std::nullopt},
        // Quotes around the value go, a single one stays.
        {"\"3\"", 3}, {"'3'", 3}, {"\" 7\"", 7}, {"\"3", 0}, {"\"3'", 0},
        // Base prefixes, lower case only.
        {"0x10", 16}, {"0x1F", 31}, {"-0x10", -16}, {"0o17", 15}, {"0b102", 2}, {"0X10", 0}, {"0x", 0},
        {"2", 2}, {" 200 ", 200}, {"\t-5", -5}, {"12abc", 12}, {"3 ; my port", 3}, {"1,5", 1},
        {"2147483648", -2147483647 - 1}, {"99999999999", 1215752191}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ini::ParseInt(text), value) << text;
}

TEST(IniFile, AnInlineCommentEndsAStringValue)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/dev/ttyUSB0 ; usb", "/dev/ttyUSB0"}, {"/dev/ttyUSB0\t;usb", "/dev/ttyUSB0"}, {"; all comment", ""},
        {"a;b", "a;b"}, {"ftdi-sync", "ftdi-sync"}, {"", ""}};
    for (const auto& [value, read] : cases)
        EXPECT_EQ(ini::WithoutComment(value), read) << value;
}

// Bytes of a UTF-16 text with its byte order mark.
std::string Utf16(std::u16string_view text, bool bigEndian)
{
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

TEST(IniFile, Utf16TextIsReadAndWrittenInItsEncoding)
{
    struct Case {
        const char* what;
        std::u16string before;
        std::u16string after;
    };
    const std::vector<Case> cases{
        {"value replaced, other text and a character beyond the BMP kept",
         u"; B\u00fcro \U0001F600\r\n[Tervu812]\r\nCOM=3\r\n[Ort]\r\nOrt=B\u00fcro\r\n",
         u"; B\u00fcro \U0001F600\r\n[Tervu812]\r\nCOM=1\r\n[Ort]\r\nOrt=B\u00fcro\r\n"},
        {"missing key", u"[Tervu812]\r\nTimer1=9\r\n", u"[Tervu812]\r\nTimer1=9\r\nCOM=1\r\n"},
        {"missing section", u"", u"[Tervu812]\nCOM=1\n"},
        {"a lone surrogate stays", u"; \xD800\r[Tervu812]\rCOM=3\r", u"; \xD800\r[Tervu812]\rCOM=1\r"},
    };
    for (const bool bigEndian : {false, true}) {
        for (const Case& c : cases) {
            const std::string before = Utf16(c.before, bigEndian);
            const std::optional<std::string> after = ini::WithValue(before, "Tervu812", "COM", "1");
            ASSERT_TRUE(after.has_value()) << c.what;
            EXPECT_EQ(*after, Utf16(c.after, bigEndian)) << c.what << (bigEndian ? " (BE)" : " (LE)");
        }
        const std::string text = Utf16(u"[Tervu812]\r\nCOM = 3 \r\n[Ort]\r\nOrt=B\u00fcro \U0001F600\r\n", bigEndian);
        EXPECT_EQ(ini::Value(text, "tervu812", "com"), "3");
        EXPECT_EQ(ini::Value(text, "Ort", "Ort"), "B\xC3\xBCro \xF0\x9F\x98\x80") << "read as UTF-8";
        EXPECT_EQ(ini::Value(ini::WithValue(text, "Ort", "Ort", "K\xC3\xBC" "che").value(), "Ort", "Ort"),
                  "K\xC3\xBC" "che") << "written from UTF-8";
        const std::vector<ini::Entry> entries = ini::Entries(text, "Ort");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].Key, "Ort");
    }
    // What cannot be written back is still read as far as it goes.
    EXPECT_EQ(ini::Value("\xff\xfe[\0A\0]\0\n\0k\0=\0\x33\0\n"s, "A", "k"), "3") << "odd size";
    EXPECT_EQ(ini::Value("\xff\xfe[\0A\0]\0\n\0k\0=\0\x33\0\n\0\0\0k"s, "A", "k"), "3") << "NUL";
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Private-profile text read and edited as the Windows private-profile
// functions read it, but edited byte for byte: names match without regard to
// (ASCII) case, the first matching section and the first matching key in it
// win, a line ends at CR, LF or CR LF, and an edit changes the bytes of one
// value and nothing else. Text is 8-bit (any code page, UTF-8 with or without
// its byte order mark, kept as bytes) or UTF-16 with its byte order mark
// (little or big endian, written back the same); values and names cross this
// interface as bytes, which for UTF-16 text means UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervu::settings::ini {

// Larger files are not taken for settings text: read in part, never written.
inline constexpr std::size_t MaxTextSize = std::size_t{1} << 20;

// Whether the bytes may be edited and written back: no more than MaxTextSize
// bytes, no NUL character, and UTF-16 text of whole characters.
bool IsText(std::string_view bytes);

// The key's value in the first section of that name as the file holds it:
// everything after the '=' with the blanks around it removed (a ';' in it is
// part of it). Reads the readable part only: up to the first NUL character,
// and of an oversized file the whole lines within MaxTextSize. Nothing when
// the section or key is missing, or the key's line has no '='.
std::optional<std::string> Value(std::string_view bytes, std::string_view section, std::string_view key);

struct Entry {
    std::string Key;
    std::string Value;
};
// The keys with a value in the first section of that name, in file order, as
// Value reads them; a repeated key is listed once, with its first value.
// Lines starting with ';' or '#' are no keys here.
std::vector<Entry> Entries(std::string_view bytes, std::string_view section);

// A value converted as the private-profile integer reader converts it: one
// pair of quotes around it removed ("3" or '3'), then leading blanks and
// control characters, a sign, a base prefix (0x, 0o or 0b, lower case) and
// the digits of that base up to the first other character; the result wraps
// modulo 2^32 and reads as a signed int. A value without digits is 0; an
// empty value (after the quotes) is nothing, so that the default applies.
std::optional<int> ParseInt(std::string_view value);

// The value up to an inline comment, a ';' at its start or after a blank,
// without the blanks before it: how the program reads its own string values.
std::string_view WithoutComment(std::string_view value);

// The bytes with the whole value of the key in the first section of that name
// replaced (the key given a value when its line has no '='), or the key added
// after the section's last key, or the section added at the end. New lines
// take the line end of the file's first line (LF in a file without one) and
// the file's encoding. Nothing when the bytes are not text (IsText) or the
// names or value would not read back as given.
std::optional<std::string> WithValue(std::string_view bytes, std::string_view section, std::string_view key,
                                     std::string_view value);

} // namespace tervu::settings::ini

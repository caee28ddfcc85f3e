// Private-profile text read and edited as raw bytes. Names match without
// regard to (ASCII) case, the first matching section and the first matching
// key in it win, and an edit changes the bytes of one value and nothing else.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervu::app::ini {

// Larger files are not taken for settings text: read in part, never written.
inline constexpr std::size_t MaxTextSize = std::size_t{1} << 20;

// Whether the bytes may be edited and written back: no NUL byte and no more
// than MaxTextSize bytes.
bool IsText(std::string_view bytes);

// The key's value in the first section of that name: blanks around it and an
// inline comment (a ';' at its start or after a blank) removed. Reads the
// readable part only: up to the first NUL byte, and of an oversized file the
// whole lines within MaxTextSize. Nothing when the section or key is missing.
std::optional<std::string_view> Value(std::string_view bytes, std::string_view section, std::string_view key);

struct Entry {
    std::string_view Key;
    std::string_view Value;
};
// The keys of the first section of that name, in file order, as Value reads
// them; a repeated key is listed once, with its first value.
std::vector<Entry> Entries(std::string_view bytes, std::string_view section);

// An integer read as the private-profile reader reads it: blanks, an optional
// sign, then decimal digits up to the first other character; saturates at
// the int range. Nothing when there is no digit.
std::optional<int> ParseInt(std::string_view value);

// The bytes with the key's value in the first section of that name replaced
// (an inline comment after it stays), or the key added after the section's
// last key, or the section added at the end. New lines take the line end of
// the file's first line (LF in a file without one). Nothing when the bytes are
// not text (IsText) or the names or value would not read back as given.
std::optional<std::string> WithValue(std::string_view bytes, std::string_view section, std::string_view key,
                                     std::string_view value);

} // namespace tervu::app::ini

// SPDX-License-Identifier: GPL-3.0-or-later
// ASCII case folding, as port names and the box's waveform names are
// compared: the C locale's, whatever the user's locale says.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace tervu::link {

inline std::string Upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

inline std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

} // namespace tervu::link

// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a port settings string such as "COM1:1200,N,8,1" the way the
// platform's own parser does.
#pragma once

#include "link/Platform.h"

#include <string>

namespace tervu::link {

// Accepts an optional device prefix ("COM1:" or "COM1 "), then baud rate,
// parity (N, E, O, M, S), data bits (5..8) and stop bits (1, 1.5, 2), comma
// separated, blanks allowed around each item. The baud rate is required;
// later items may be left out or empty and then keep their value.
// On success fills baud rate, parity, data bits and stop bits of dcb and
// returns true; a string that does not parse leaves dcb untouched. The flags
// word is never changed.
bool ParseCommSettings(const std::string& settings, Dcb& dcb);

} // namespace tervu::link

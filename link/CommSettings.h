// Reads a port settings string such as "COM1:1200,N,8,1" the way the
// platform's own parser does.
#pragma once

#include "link/Platform.h"

#include <string>

namespace tervu::link {

// On success fills baud rate, parity, data bits and stop bits of dcb and
// returns true; a string that does not parse leaves dcb untouched.
bool ParseCommSettings(const std::string& settings, Dcb& dcb);

} // namespace tervu::link

// SPDX-License-Identifier: GPL-3.0-or-later
// The one way the program's text reaches its standard streams: UTF-8 in,
// and out as the stream takes it. A Windows console gets the characters
// themselves (its code page, 850 on a German system, knows neither UTF-8
// nor the ANSI page); files and pipes get the UTF-8 bytes. Every write is
// flushed and checked, so that output that went nowhere is known.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tervu::link {

// Writes text and flushes the stream; false when any of it was not taken
// (a full disk, a closed stream, a reader gone), the error then kept for
// WriteError.
bool WriteText(std::FILE* stream, std::string_view utf8);

// The errno of the first write to stream that failed, 0 while none has.
int WriteError(std::FILE* stream);

// UTF-8 as UTF-16, for the console; an invalid byte becomes U+FFFD.
std::u16string Utf16(std::string_view utf8);

// Text from the system (a device's product string, a file name) made safe
// to print: control characters (C0, DEL and C1) and bytes that are no part
// of UTF-8 as \xNN, so that nothing the system holds can move the cursor,
// ring or retitle the terminal. The characters in keep stay as they are
// (a message's own line end).
std::string Printable(std::string_view text, std::string_view keep = {});

} // namespace tervu::link

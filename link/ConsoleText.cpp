// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ConsoleText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>

#ifdef _WIN32
#  include <windows.h>
#  include <io.h>
#endif

namespace tervu::link {

namespace {

int outError = 0;
int errError = 0;

int& ErrorOf(std::FILE* stream)
{
    static int others = 0;
    return stream == stdout ? outError : stream == stderr ? errError : others;
}

// The length of the UTF-8 sequence at text[at] and its code point; 0 for
// a byte that starts none (or an overlong or cut one).
std::size_t Sequence(std::string_view text, std::size_t at, char32_t& code)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1Fu;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0Fu;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

#ifdef _WIN32
// The console behind the stream, or nullptr for a file, a pipe, nothing.
HANDLE ConsoleOf(std::FILE* stream)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

bool ToConsole(HANDLE console, std::string_view utf8)
{
    const std::u16string text = Utf16(utf8);
    std::size_t done = 0;
    while (done < text.size()) {
        // Large writes to a console can fail for lack of its buffer.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
        DWORD written = 0;
        if (!WriteConsoleW(console, text.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}
#endif

} // namespace

bool WriteText(std::FILE* stream, std::string_view utf8)
{
    int& error = ErrorOf(stream);
#ifdef _WIN32
    if (HANDLE console = ConsoleOf(stream)) {
        std::fflush(stream); // anything the C library still holds goes first
        if (ToConsole(console, utf8))
            return true;
        if (error == 0)
            error = EIO;
        return false;
    }
#endif
    errno = 0;
    const bool written = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
    const bool flushed = std::fflush(stream) == 0;
    if (written && flushed && std::ferror(stream) == 0)
        return true;
    if (error == 0)
        error = errno != 0 ? errno : EIO;
    std::clearerr(stream);
    return false;
}

int WriteError(std::FILE* stream)
{
    return ErrorOf(stream);
}

std::u16string Utf16(std::string_view utf8)
{
    std::u16string text;
    text.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t code = 0;
        const std::size_t length = Sequence(utf8, at, code);
        if (length == 0) {
            text.push_back(u'\uFFFD');
            ++at;
            continue;
        }
        at += length;
        if (code >= 0x10000) {
            code -= 0x10000;
            text.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            text.push_back(static_cast<char16_t>(code));
        }
    }
    return text;
}

std::string Printable(std::string_view text, std::string_view keep)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned byte) {
        out += "\\x";
        out += Hex[byte >> 4];
        out += Hex[byte & 0xF];
    };
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const std::size_t length = Sequence(text, at, code);
        if (length == 0) {
            escape(static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        const bool kept = code < 0x80 && keep.find(static_cast<char>(code)) != std::string_view::npos;
        if (!kept && (code < 0x20 || (code >= 0x7F && code <= 0x9F)))
            escape(static_cast<unsigned>(code));
        else
            out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

} // namespace tervu::link

// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/IniFile.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace tervu::settings::ini {

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view Utf16LeBom = "\xFF\xFE";
constexpr std::string_view Utf16BeBom = "\xFE\xFF";

enum class Encoding { Bytes, Utf16Le, Utf16Be };

Encoding EncodingOf(std::string_view bytes)
{
    if (bytes.substr(0, 2) == Utf16LeBom)
        return Encoding::Utf16Le;
    if (bytes.substr(0, 2) == Utf16BeBom)
        return Encoding::Utf16Be;
    return Encoding::Bytes;
}

// ---- UTF-16 code units and UTF-8 ----------------------------------------

// The code units after the byte order mark; an odd last byte is no unit.
std::u16string Utf16Units(std::string_view bytes, bool bigEndian)
{
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = Utf16LeBom.size(); i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first));
    }
    return units;
}

std::string Utf16Bytes(std::u16string_view units, bool bigEndian)
{
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

constexpr char32_t Replacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

// Malformed sequences become U+FFFD, one per byte that starts none.
std::u16string FromUtf8(std::string_view s)
{
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const int length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                          : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool good = length > 0 && i + static_cast<std::size_t>(length) <= s.size();
        for (int k = 1; good && k < length; ++k) {
            const auto next = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            good = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        constexpr char32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        good = good && c >= Smallest[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        AppendUtf16(out, good ? c : Replacement);
        i += good ? static_cast<std::size_t>(length) : 1;
    }
    return out;
}

// A lone surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = Replacement;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ---- Lines, on code units of either width ---------------------------------

template <typename C>
using View = std::basic_string_view<C>;

template <typename C>
std::uint32_t Unit(C c)
{
    return static_cast<std::make_unsigned_t<C>>(c);
}

// The reader's blanks: tab to carriage return, ^Z (an old end-of-file mark)
// and space.
template <typename C>
bool IsBlank(C c)
{
    const std::uint32_t u = Unit(c);
    return (u >= 0x09 && u <= 0x0D) || u == 0x1A || u == 0x20;
}

template <typename C>
bool IsLineEnd(C c)
{
    return c == C('\r') || c == C('\n');
}

template <typename C>
std::uint32_t Lower(C c)
{
    const std::uint32_t u = Unit(c);
    return u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u;
}

template <typename C>
bool SameName(View<C> a, View<C> b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](C x, C y) { return Lower(x) == Lower(y); });
}

enum class LineKind { Other, Section, Key };

// One line, as offsets into the whole text so that an edit can splice there.
struct Line {
    std::size_t Next = 0;    // where the following line starts
    bool Terminated = false; // ends in CR, LF or CR LF
    LineKind Kind = LineKind::Other;
    std::size_t NameBegin = 0; // section or key name, trimmed
    std::size_t NameEnd = 0;
    bool HasValue = false;      // a key line with a '='
    std::size_t ValueBegin = 0; // the value, trimmed; an empty one sits right after the '='
    std::size_t ValueEnd = 0;
};

template <typename C>
View<C> NameOf(View<C> text, const Line& line)
{
    return text.substr(line.NameBegin, line.NameEnd - line.NameBegin);
}

template <typename C>
View<C> ValueOf(View<C> text, const Line& line)
{
    return text.substr(line.ValueBegin, line.ValueEnd - line.ValueBegin);
}

// skip: code units at begin that belong to no line (a UTF-8 byte order mark).
template <typename C>
Line ReadLine(View<C> text, std::size_t begin, std::size_t skip)
{
    Line line;
    std::size_t end = begin;
    while (end < text.size() && !IsLineEnd(text[end]))
        ++end;
    line.Terminated = end < text.size();
    line.Next = end;
    if (line.Terminated)
        line.Next += text[end] == C('\r') && end + 1 < text.size() && text[end + 1] == C('\n') ? 2 : 1;

    std::size_t b = std::min(begin + skip, end);
    std::size_t e = end;
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    if (b == e)
        return line;

    if (text[b] == C('[')) {
        // The name ends at the line's last ']'; a '[' line without one is read
        // as a key line, as the reader does.
        std::size_t close = e;
        while (close > b + 1 && text[close - 1] != C(']'))
            --close;
        if (close > b + 1) {
            std::size_t nb = b + 1;
            std::size_t ne = close - 1;
            while (nb < ne && IsBlank(text[nb]))
                ++nb;
            while (ne > nb && IsBlank(text[ne - 1]))
                --ne;
            line.Kind = LineKind::Section;
            line.NameBegin = nb;
            line.NameEnd = ne;
            return line;
        }
    }

    line.Kind = LineKind::Key;
    line.NameBegin = b;
    std::size_t eq = b;
    while (eq < e && text[eq] != C('='))
        ++eq;
    line.HasValue = eq < e;
    std::size_t ne = eq;
    while (ne > b && IsBlank(text[ne - 1]))
        --ne;
    line.NameEnd = ne;
    if (line.HasValue) {
        std::size_t vb = eq + 1;
        while (vb < e && IsBlank(text[vb]))
            ++vb;
        line.ValueBegin = vb;
        line.ValueEnd = e;
    }
    return line;
}

// The reader takes these for keys too, but no program key is spelt so; new
// keys do not go after them, and they are not listed.
template <typename C>
bool IsComment(View<C> name)
{
    return !name.empty() && (name.front() == C(';') || name.front() == C('#'));
}

// Calls visit(line) for the key lines of the first section named section;
// stops early when visit returns true.
template <typename C, typename Visit>
void ForEachKey(View<C> text, std::size_t skip, View<C> section, Visit visit)
{
    bool inside = false;
    for (std::size_t at = 0; at < text.size();) {
        const Line line = ReadLine(text, at, at == 0 ? skip : 0);
        at = line.Next;
        if (line.Kind == LineKind::Section) {
            if (inside)
                return;
            inside = SameName(NameOf(text, line), section);
        } else if (inside && line.Kind == LineKind::Key && visit(line)) {
            return;
        }
    }
}

// Up to the first NUL, and of an oversized text the whole lines within the limit.
template <typename C>
View<C> ReadablePart(View<C> text, std::size_t maxUnits)
{
    text = text.substr(0, text.find(C('\0')));
    if (text.size() > maxUnits) {
        text = text.substr(0, maxUnits);
        std::size_t end = text.size();
        while (end > 0 && !IsLineEnd(text[end - 1]))
            --end;
        text = text.substr(0, end);
    }
    return text;
}

template <typename C>
std::optional<View<C>> FindValue(View<C> text, std::size_t skip, View<C> section, View<C> key)
{
    std::optional<View<C>> found;
    ForEachKey(text, skip, section, [&](const Line& line) {
        if (!SameName(NameOf(text, line), key))
            return false;
        if (line.HasValue)
            found = ValueOf(text, line);
        return true; // the first key of the name counts, even without a value
    });
    return found;
}

template <typename C>
std::vector<std::pair<View<C>, View<C>>> FindEntries(View<C> text, std::size_t skip, View<C> section)
{
    std::vector<std::pair<View<C>, View<C>>> entries;
    // The names seen, in one case: a section of many keys (a file of 1 MiB)
    // is read in one pass, not with a look back over all before each key.
    std::unordered_set<std::basic_string<C>> seen;
    ForEachKey(text, skip, section, [&](const Line& line) {
        const View<C> name = NameOf(text, line);
        if (!line.HasValue || name.empty() || IsComment(name))
            return false;
        std::basic_string<C> folded(name);
        std::transform(folded.begin(), folded.end(), folded.begin(), [](C c) { return static_cast<C>(Lower(c)); });
        if (seen.insert(std::move(folded)).second)
            entries.emplace_back(name, ValueOf(text, line));
        return false;
    });
    return entries;
}

// The line end of the first line, LF when there is none.
template <typename C>
std::basic_string<C> LineEndOf(View<C> text)
{
    const auto at = std::find_if(text.begin(), text.end(), [](C c) { return IsLineEnd(c); });
    if (at == text.end() || *at == C('\n'))
        return {C('\n')};
    if (at + 1 != text.end() && at[1] == C('\n'))
        return {C('\r'), C('\n')};
    return {C('\r')};
}

template <typename C>
std::basic_string<C> Edited(View<C> text, std::size_t skip, View<C> section, View<C> key, View<C> value)
{
    using String = std::basic_string<C>;
    const String eol = LineEndOf(text);

    std::optional<Line> header;
    std::optional<Line> lastKey;
    for (std::size_t at = 0; at < text.size();) {
        const Line line = ReadLine(text, at, at == 0 ? skip : 0);
        at = line.Next;
        if (line.Kind == LineKind::Section) {
            if (header)
                break;
            if (SameName(NameOf(text, line), section))
                header = line;
        } else if (header && line.Kind == LineKind::Key) {
            if (SameName(NameOf(text, line), key)) {
                String out(text.substr(0, line.HasValue ? line.ValueBegin : line.NameEnd));
                if (!line.HasValue)
                    out += C('=');
                out += value;
                out += text.substr(line.HasValue ? line.ValueEnd : line.NameEnd);
                return out;
            }
            if (line.HasValue && !IsComment(NameOf(text, line)))
                lastKey = line;
        }
    }

    String added(key);
    added += C('=');
    added += value;
    added += eol;
    if (!header) {
        String out(text);
        if (out.size() > skip && !IsLineEnd(out.back()))
            out += eol;
        out += C('[');
        out += section;
        out += C(']');
        return out + eol + added;
    }
    const Line& after = lastKey ? *lastKey : *header;
    String out(text.substr(0, after.Next));
    if (!after.Terminated)
        out += eol;
    return out + added + String(text.substr(after.Next));
}

// ---- The names and value the program gives ----------------------------------

bool HasLineBreakOrNul(std::string_view s)
{
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsTrimmed(std::string_view s)
{
    return s.empty() || (!IsBlank(s.front()) && !IsBlank(s.back()));
}

// Whether the names and value, once written, read back exactly as given.
bool Writable(std::string_view section, std::string_view key, std::string_view value)
{
    if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value))
        return false;
    if (section.empty() || !IsTrimmed(section) || section.find(']') != std::string_view::npos)
        return false;
    if (key.empty() || !IsTrimmed(key) || key.find('=') != std::string_view::npos
        || std::string_view(";#[").find(key.front()) != std::string_view::npos)
        return false;
    return IsTrimmed(value);
}

std::size_t Utf8BomSize(std::string_view bytes)
{
    return bytes.substr(0, Utf8Bom.size()) == Utf8Bom ? Utf8Bom.size() : 0;
}

} // namespace

bool IsText(std::string_view bytes)
{
    if (bytes.size() > MaxTextSize)
        return false;
    if (EncodingOf(bytes) == Encoding::Bytes)
        return bytes.find('\0') == std::string_view::npos;
    const std::u16string units = Utf16Units(bytes, EncodingOf(bytes) == Encoding::Utf16Be);
    return bytes.size() % 2 == 0 && units.find(u'\0') == std::u16string::npos;
}

std::optional<std::string> Value(std::string_view bytes, std::string_view section, std::string_view key)
{
    const Encoding encoding = EncodingOf(bytes);
    if (encoding == Encoding::Bytes) {
        const auto found = FindValue(ReadablePart(bytes, MaxTextSize), Utf8BomSize(bytes), section, key);
        return found ? std::optional<std::string>(*found) : std::nullopt;
    }
    const std::u16string units = Utf16Units(bytes, encoding == Encoding::Utf16Be);
    const std::u16string s = FromUtf8(section);
    const std::u16string k = FromUtf8(key);
    const auto found = FindValue(ReadablePart(std::u16string_view(units), MaxTextSize / 2), 0, std::u16string_view(s),
                                 std::u16string_view(k));
    return found ? std::optional<std::string>(ToUtf8(*found)) : std::nullopt;
}

std::vector<Entry> Entries(std::string_view bytes, std::string_view section)
{
    std::vector<Entry> entries;
    const Encoding encoding = EncodingOf(bytes);
    if (encoding == Encoding::Bytes) {
        for (const auto& [k, v] : FindEntries(ReadablePart(bytes, MaxTextSize), Utf8BomSize(bytes), section))
            entries.push_back({std::string(k), std::string(v)});
        return entries;
    }
    const std::u16string units = Utf16Units(bytes, encoding == Encoding::Utf16Be);
    const std::u16string s = FromUtf8(section);
    for (const auto& [k, v] : FindEntries(ReadablePart(std::u16string_view(units), MaxTextSize / 2), 0,
                                          std::u16string_view(s)))
        entries.push_back({ToUtf8(k), ToUtf8(v)});
    return entries;
}

std::optional<int> ParseInt(std::string_view value)
{
    std::string_view t = value;
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
        t = t.substr(1, t.size() - 2);
    if (t.empty())
        return std::nullopt;

    std::size_t i = 0;
    while (i < t.size() && static_cast<unsigned char>(t[i]) <= ' ')
        ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    std::uint32_t base = 10;
    if (i + 1 < t.size() && t[i] == '0') {
        constexpr std::string_view Prefixes = "box";
        constexpr std::uint32_t Bases[] = {2, 8, 16};
        const std::size_t which = Prefixes.find(t[i + 1]);
        if (which != std::string_view::npos) {
            base = Bases[which];
            i += 2;
        }
    }
    std::uint32_t n = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        const std::uint32_t digit = c >= '0' && c <= '9'   ? static_cast<std::uint32_t>(c - '0')
                                    : c >= 'a' && c <= 'z' ? static_cast<std::uint32_t>(c - 'a' + 10)
                                    : c >= 'A' && c <= 'Z' ? static_cast<std::uint32_t>(c - 'A' + 10)
                                                           : 36;
        if (digit >= base)
            break;
        n = n * base + digit;
    }
    return static_cast<int>(negative ? 0u - n : n);
}

std::string_view WithoutComment(std::string_view value)
{
    std::size_t end = 0;
    while (end < value.size() && !(value[end] == ';' && (end == 0 || IsBlank(value[end - 1]))))
        ++end;
    while (end > 0 && IsBlank(value[end - 1]))
        --end;
    return value.substr(0, end);
}

std::optional<std::string> WithValue(std::string_view bytes, std::string_view section, std::string_view key,
                                     std::string_view value)
{
    if (!IsText(bytes) || !Writable(section, key, value))
        return std::nullopt;
    const Encoding encoding = EncodingOf(bytes);
    if (encoding == Encoding::Bytes)
        return Edited(bytes, Utf8BomSize(bytes), section, key, value);
    const bool bigEndian = encoding == Encoding::Utf16Be;
    const std::u16string units = Utf16Units(bytes, bigEndian);
    const std::u16string s = FromUtf8(section);
    const std::u16string k = FromUtf8(key);
    const std::u16string v = FromUtf8(value);
    const std::u16string edited = Edited(std::u16string_view(units), 0, std::u16string_view(s), std::u16string_view(k),
                                         std::u16string_view(v));
    return std::string(bytes.substr(0, Utf16LeBom.size())) + Utf16Bytes(edited, bigEndian);
}

} // namespace tervu::settings::ini

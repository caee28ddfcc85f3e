#include "settings/IniFile.h"

#include <algorithm>
#include <limits>

namespace tervu::app::ini {

namespace {

constexpr std::string_view Bom = "\xEF\xBB\xBF";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return Lower(x) == Lower(y); });
}

enum class LineKind { Other, Section, Key };

// One line, as offsets into the whole text so that an edit can splice there.
struct Line {
    std::size_t Next = 0;       // where the following line starts
    bool Terminated = false;    // ends in a line feed
    LineKind Kind = LineKind::Other;
    std::string_view Name;      // section or key name, trimmed
    std::size_t ValueBegin = 0; // the value's bytes, without blanks or inline comment
    std::size_t ValueEnd = 0;
};

Line ReadLine(std::string_view text, std::size_t begin)
{
    Line line;
    const std::size_t feed = text.find('\n', begin);
    line.Terminated = feed != std::string_view::npos;
    line.Next = line.Terminated ? feed + 1 : text.size();
    std::size_t start = begin;
    if (begin == 0 && text.substr(0, Bom.size()) == Bom)
        start = Bom.size();
    std::size_t end = line.Terminated ? feed : text.size();
    end = std::max(start, end);
    const std::string_view content = text.substr(start, end - start);
    const std::string_view trimmed = Trimmed(content);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#')
        return line;
    if (trimmed.front() == '[') {
        const std::size_t close = trimmed.find(']');
        if (close != std::string_view::npos) {
            line.Kind = LineKind::Section;
            line.Name = Trimmed(trimmed.substr(1, close - 1));
        }
        return line;
    }
    const std::size_t eq = content.find('=');
    if (eq == std::string_view::npos || Trimmed(content.substr(0, eq)).empty())
        return line;
    line.Kind = LineKind::Key;
    line.Name = Trimmed(content.substr(0, eq));
    std::size_t b = eq + 1;
    while (b < content.size() && IsBlank(content[b]))
        ++b;
    std::size_t e = b;
    while (e < content.size() && !(content[e] == ';' && (e == b || IsBlank(content[e - 1]))))
        ++e;
    while (e > b && IsBlank(content[e - 1]))
        --e;
    if (e == b) // an empty value is filled in right after the '='
        b = e = eq + 1;
    line.ValueBegin = start + b;
    line.ValueEnd = start + e;
    return line;
}

std::string_view ValueOf(std::string_view text, const Line& line)
{
    return text.substr(line.ValueBegin, line.ValueEnd - line.ValueBegin);
}

// Calls visit(line) for the key lines of the first section named section;
// stops early when visit returns true.
template <typename Visit>
void ForEachKey(std::string_view text, std::string_view section, Visit visit)
{
    bool inside = false;
    for (std::size_t at = 0; at < text.size();) {
        const Line line = ReadLine(text, at);
        at = line.Next;
        if (line.Kind == LineKind::Section) {
            if (inside)
                return;
            inside = SameName(line.Name, section);
        } else if (inside && line.Kind == LineKind::Key && visit(line)) {
            return;
        }
    }
}

std::string_view ReadablePart(std::string_view bytes)
{
    bytes = bytes.substr(0, bytes.find('\0'));
    if (bytes.size() > MaxTextSize) {
        bytes = bytes.substr(0, MaxTextSize);
        const std::size_t lastFeed = bytes.rfind('\n');
        bytes = bytes.substr(0, lastFeed == std::string_view::npos ? 0 : lastFeed + 1);
    }
    return bytes;
}

bool HasLineBreakOrNul(std::string_view s)
{
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Whether the names and value, once written, read back exactly as given.
bool Writable(std::string_view section, std::string_view key, std::string_view value)
{
    if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value))
        return false;
    if (section.empty() || Trimmed(section) != section || section.find(']') != std::string_view::npos)
        return false;
    if (key.empty() || Trimmed(key) != key || key.find('=') != std::string_view::npos
        || std::string_view(";#[").find(key.front()) != std::string_view::npos)
        return false;
    if (Trimmed(value) != value || (!value.empty() && value.front() == ';'))
        return false;
    for (std::size_t i = 1; i < value.size(); ++i)
        if (value[i] == ';' && IsBlank(value[i - 1]))
            return false;
    return true;
}

std::string_view LineEnd(std::string_view bytes)
{
    const std::size_t feed = bytes.find('\n');
    return feed != std::string_view::npos && feed > 0 && bytes[feed - 1] == '\r' ? "\r\n" : "\n";
}

} // namespace

bool IsText(std::string_view bytes)
{
    return bytes.size() <= MaxTextSize && bytes.find('\0') == std::string_view::npos;
}

std::optional<std::string_view> Value(std::string_view bytes, std::string_view section, std::string_view key)
{
    const std::string_view text = ReadablePart(bytes);
    std::optional<std::string_view> found;
    ForEachKey(text, section, [&](const Line& line) {
        if (SameName(line.Name, key))
            found = ValueOf(text, line);
        return found.has_value();
    });
    return found;
}

std::vector<Entry> Entries(std::string_view bytes, std::string_view section)
{
    const std::string_view text = ReadablePart(bytes);
    std::vector<Entry> entries;
    ForEachKey(text, section, [&](const Line& line) {
        const bool known = std::any_of(entries.begin(), entries.end(),
                                       [&](const Entry& e) { return SameName(e.Key, line.Name); });
        if (!known)
            entries.push_back({line.Name, ValueOf(text, line)});
        return false;
    });
    return entries;
}

std::optional<int> ParseInt(std::string_view value)
{
    const std::string_view t = Trimmed(value);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
        negative = t[i] == '-';
        ++i;
    }
    if (i == t.size() || t[i] < '0' || t[i] > '9')
        return std::nullopt;
    long long n = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        n = std::min<long long>(n * 10 + (t[i] - '0'), std::numeric_limits<int>::max());
    return static_cast<int>(negative ? -n : n);
}

std::optional<std::string> WithValue(std::string_view bytes, std::string_view section, std::string_view key,
                                     std::string_view value)
{
    if (!IsText(bytes) || !Writable(section, key, value))
        return std::nullopt;
    const std::string_view eol = LineEnd(bytes);

    std::optional<Line> header;
    std::optional<Line> lastKey;
    for (std::size_t at = 0; at < bytes.size();) {
        const Line line = ReadLine(bytes, at);
        at = line.Next;
        if (line.Kind == LineKind::Section) {
            if (header)
                break;
            if (SameName(line.Name, section))
                header = line;
        } else if (header && line.Kind == LineKind::Key) {
            if (SameName(line.Name, key)) {
                std::string out(bytes.substr(0, line.ValueBegin));
                out += value;
                out += bytes.substr(line.ValueEnd);
                return out;
            }
            lastKey = line;
        }
    }

    const std::string added = std::string(key) + '=' + std::string(value) + std::string(eol);
    if (!header) {
        std::string out(bytes);
        if (!out.empty() && out.back() != '\n')
            out += eol;
        return out + '[' + std::string(section) + ']' + std::string(eol) + added;
    }
    const Line& after = lastKey ? *lastKey : *header;
    std::string out(bytes.substr(0, after.Next));
    if (!after.Terminated)
        out += eol;
    return out + added + std::string(bytes.substr(after.Next));
}

} // namespace tervu::app::ini

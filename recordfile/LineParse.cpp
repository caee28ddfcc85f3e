// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordfile/LineParse.h"

#include <charconv>
#include <cmath>
#include <string>

namespace tervu::recordfile {

namespace {

// Turns one line of recording text into a header or a row of whole thousandths, so that seconds
// become milliseconds and volts millivolts. ParseHeader picks the layout by comparing captions
// exactly. ParseRow needs that header to know how many fields to expect and which of them are
// times. Text that can't be read refuses the row with a reason, while a reading that is merely out
// of range is marked and counted and the row is kept. Nothing is remembered from one call to the
// next.
constexpr std::string_view TimeHeaderText = "t/s\tCh1/V\tCh2/V\tCh3/V\tCh4/V\tCh5/V\tCh6/V\tCh7/V\tCh8/V";
constexpr std::string_view ZeitPrefix = "Zeit\t";
// Times beyond this many ms do not fit the columns (49 days in one session).
constexpr std::int64_t LongestSessionMs = 0xFFFFFFFFll;

// "Ch3 in V" -> 3.
std::optional<int> XYCaption(std::string_view field)
{
    // The length is tested first, so the fixed positions below exist: two letters, one digit and
    // the five characters of " in V".
    if (field.size() != 8 || field.substr(0, 2) != "Ch" || field.substr(3) != " in V")
        return std::nullopt;
    const char digit = field[2];
    if (digit < '1' || digit > '8')
        return std::nullopt;
    return digit - '0';
}

// Splits at tabs into at most N fields; the count says how many there were.
template <std::size_t N>
int Split(std::string_view line, std::array<std::string_view, N>& fields)
{
    // Fields past N are counted but not stored, so a line that is too long still shows in the
    // count. An empty line gives one empty field, and a trailing tab adds one. The stored fields
    // point into line and last only as long as its text.
    int count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        const std::string_view field = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (count < static_cast<int>(N))
            fields[static_cast<std::size_t>(count)] = field;
        ++count;
        if (tab == std::string_view::npos)
            return count;
        start = tab + 1;
    }
}

// Infinite also covers finite numbers too large to be held in thousandths.
enum class Number { Ok, NotANumber, NaN, Infinite };

// A decimal number in thousandths, rounded: what FormatG and FormatF2 write
// ("12.345", "0,5", "4.09") is read digit by digit, exactly; anything else
// (an exponent, more digits) through from_chars.
Number Thousandths(std::string_view text, std::int64_t& out)
{
    if (text.empty())
        return Number::NotANumber;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    std::int64_t whole = 0;
    std::size_t digits = 0;
    // Twelve digits at most keep whole * 1000 well inside 64 bits. A thirteenth stays unread, so i
    // stops short of the end and the general way takes over, as it does after a fourth decimal.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 12) {
        whole = whole * 10 + (text[i] - '0');
        ++i;
        ++digits;
    }
    std::int64_t fraction = 0;
    std::size_t fractionDigits = 0;
    bool simple = digits > 0 || (i < text.size() && (text[i] == '.' || text[i] == ','));
    if (simple && i < text.size() && (text[i] == '.' || text[i] == ',')) {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && fractionDigits < 3) {
            fraction = fraction * 10 + (text[i] - '0');
            ++i;
            ++fractionDigits;
        }
        // A separator with no digit on either side is not a number; ".5" and "5." both are.
        if (digits == 0 && fractionDigits == 0)
            simple = false;
    }
    if (simple && i == text.size()) {
        // Pads to three decimals: "0,5" has fraction 5, which becomes 500, and "4.09" has 9 with
        // two digits read, which becomes 90 and gives 4090.
        for (std::size_t k = fractionDigits; k < 3; ++k)
            fraction *= 10;
        out = whole * 1000 + fraction;
        if (negative)
            out = -out;
        return Number::Ok;
    }
    // The general way, with the decimal comma made a point.
    std::string copy(text);
    for (char& c : copy)
        if (c == ',')
            c = '.';
    // from_chars accepts a leading minus but no plus. The text is not empty here, so first can be
    // read.
    const char* first = copy.data();
    if (*first == '+')
        ++first;
    double value = 0;
    const auto result = std::from_chars(first, copy.data() + copy.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        return Number::Infinite;
    // Stopping before the end means trailing text, as in "1.5x", which refuses the whole field.
    if (result.ec != std::errc() || result.ptr != copy.data() + copy.size())
        return Number::NotANumber;
    if (std::isnan(value))
        return Number::NaN;
    // The limit keeps value * 1000 at or below 9.0e18, which still fits the 64-bit result of
    // llround.
    if (!std::isfinite(value) || std::fabs(value) > 9.0e15)
        return Number::Infinite;
    out = std::llround(value * 1000.0);
    return Number::Ok;
}

QString Quoted(std::string_view text)
{
    // Counted in bytes before decoding, not in characters.
    constexpr std::size_t Shown = 24;
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(std::min(text.size(), Shown)));
    // Control characters would garble the one line a message is.
    for (QChar& c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QChar(u'?');
    if (text.size() > Shown)
        s += QStringLiteral("…");
    return u'"' + s + u'"';
}

// Clears ok on failure but never sets it, so a caller can read several numbers in a row and test
// once at the end.
int Digits(std::string_view s, std::size_t at, std::size_t n, bool& ok)
{
    int v = 0;
    for (std::size_t k = at; k < at + n; ++k) {
        if (k >= s.size() || s[k] < '0' || s[k] > '9') {
            ok = false;
            return 0;
        }
        v = v * 10 + (s[k] - '0');
    }
    return v;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(int y, int m, int d)
{
    // The year is counted from March, which puts the leap day last. January and February therefore
    // belong to the year before: 1970-01-01 becomes year 1969, day 306, and the sum comes to
    // 719468 - 719468 = 0.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first to land in the 400-year
    // era below.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

// "2026-12-15T20:14:46.123+01:00", as IsoTimestamp writes it.
bool ParseZeit(std::string_view s, std::int64_t& utcMs, int& offsetSeconds)
{
    // The exact length comes first, since the tests after it index fixed positions.
    if (s.size() != 29 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
        s[19] != '.' || (s[23] != '+' && s[23] != '-') || s[26] != ':')
        return false;
    bool ok = true;
    const int year = Digits(s, 0, 4, ok), month = Digits(s, 5, 2, ok), day = Digits(s, 8, 2, ok);
    const int hour = Digits(s, 11, 2, ok), minute = Digits(s, 14, 2, ok), second = Digits(s, 17, 2, ok);
    const int ms = Digits(s, 20, 3, ok), offH = Digits(s, 24, 2, ok), offM = Digits(s, 27, 2, ok);
    // Second 60 is let through for a leap second and counts as second 0 of the next minute.
    if (!ok || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 ||
        offH > 14 || offM > 59)
        return false;
    offsetSeconds = (offH * 3600 + offM * 60) * (s[23] == '-' ? -1 : 1);
    const std::int64_t local = ((DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60 + second;
    // The offset is how far local time runs ahead of UTC, so it is subtracted: 20:14:46.123+01:00
    // becomes 19:14:46.123 UTC.
    utcMs = (local - offsetSeconds) * 1000 + ms;
    return true;
}

} // namespace

// Captions must match to the last character, so a line ending left on the line makes it no header.
// An XY header keeps its two channel numbers in column order: "Ch3 in V", tab, "Ch5 in V" gives 3
// and 5.
std::optional<Header> ParseHeader(std::string_view line)
{
    Header header;
    if (line == TimeHeaderText)
        return header;
    if (line.size() == ZeitPrefix.size() + TimeHeaderText.size() && line.substr(0, ZeitPrefix.size()) == ZeitPrefix &&
        line.substr(ZeitPrefix.size()) == TimeHeaderText) {
        header.Kind = Layout::TimeWithZeit;
        return header;
    }
    const std::size_t tab = line.find('\t');
    if (tab != std::string_view::npos) {
        const std::optional<int> x = XYCaption(line.substr(0, tab));
        const std::optional<int> y = XYCaption(line.substr(tab + 1));
        if (x && y) {
            header.Kind = Layout::XY;
            header.Channels = 2;
            header.Numbers = {*x, *y, 0, 0, 0, 0, 0, 0};
            return header;
        }
    }
    return std::nullopt;
}

// The row can be reused from line to line, but after false it may be partly overwritten and only
// why counts. FirstBad is not cleared, so it belongs to this line only when BadValues is above 0.
// An XY row leaves Ms untouched.
bool ParseRow(std::string_view line, const Header& header, ParsedRow& row, QString& why)
{
    if (line.empty()) {
        why = QStringLiteral("empty line");
        return false;
    }
    // Room for the widest layout: Zeit, t/s and eight channels.
    std::array<std::string_view, 10> fields;
    const int count = Split(line, fields);
    const int lead = header.Kind == Layout::TimeWithZeit ? 2 : header.Kind == Layout::Time ? 1 : 0;
    const int expected = lead + header.Channels;
    if (count != expected) {
        // The message counts readings without the time fields; a Zeit line with a single field
        // would otherwise report -1.
        const int values = std::max(count - lead, 0);
        why = QStringLiteral("%1 %2, %3 expected")
                  .arg(values)
                  .arg(values == 1 ? QStringLiteral("value") : QStringLiteral("values"))
                  .arg(header.Channels);
        return false;
    }
    row.WallUtcMs.reset();
    row.BadValues = 0;
    std::size_t at = 0;
    if (header.Kind == Layout::TimeWithZeit) {
        std::int64_t utc = 0;
        int offset = 0;
        if (!ParseZeit(fields[0], utc, offset)) {
            why = QStringLiteral("Zeit %1 is not a time").arg(Quoted(fields[0]));
            return false;
        }
        row.WallUtcMs = utc;
        row.WallOffsetSeconds = offset;
        at = 1;
    }
    if (header.Kind != Layout::XY) {
        std::int64_t ms = 0;
        const Number n = Thousandths(fields[at], ms);
        // The kind is tested as well as the range, because NaN and Infinite leave ms at 0, which
        // would pass for a valid time.
        if (n != Number::Ok || ms < 0 || ms > LongestSessionMs) {
            why = n == Number::NotANumber ? QStringLiteral("t/s %1 is not a number").arg(Quoted(fields[at]))
                                          : QStringLiteral("t/s %1 is not a time from 0 to 49 days").arg(Quoted(fields[at]));
            return false;
        }
        row.Ms = ms;
        ++at;
    }
    for (int c = 0; c < header.Channels; ++c, ++at) {
        std::int64_t mv = 0;
        const Number n = Thousandths(fields[at], mv);
        const auto name = [&] { return QStringLiteral("Ch%1").arg(header.Numbers[static_cast<std::size_t>(c)]); };
        if (n == Number::NotANumber) {
            why = QStringLiteral("%1 %2 is not a number").arg(name(), Quoted(fields[at]));
            return false;
        }
        // Tested after rounding to millivolts: "4.095" is kept as 4095, while "4.096" falls
        // through to be marked.
        if (n == Number::Ok && mv >= 0 && mv <= 4095) {
            row.Readings[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(mv);
            continue;
        }
        // -1 can't be a reading, so it holds the column's place and the channels after it stay
        // aligned.
        row.Readings[static_cast<std::size_t>(c)] = -1;
        // Only the first bad value is put into words; later ones just raise the count. Quoted is
        // used for its shortening and cleaning, and its quotation marks are cut off again.
        if (row.BadValues++ == 0)
            row.FirstBad = n == Number::NaN ? QStringLiteral("%1 is NaN").arg(name())
                                            : QStringLiteral("%1 = %2 V, outside 0 to 4.095 V").arg(name(), Quoted(fields[at]).mid(1).chopped(1));
    }
    return true;
}

} // namespace tervu::recordfile

// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/FileName.h"


#include <string>

namespace tervu::settings {

namespace {

constexpr char16_t StrayFirst = 0xDC80; // U+DC80 + 0x00..0x7F never hold one: ASCII is UTF-8

// The length of a valid UTF-8 sequence at text[at], 0 where there is none.
std::size_t Utf8Length(std::string_view text, std::size_t at)
{
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = b(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    char32_t code = lead & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
    for (std::size_t i = 1; i < length; ++i) {
        if ((b(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (b(at + i) & 0x3Fu);
    }
    static constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < Least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString FileNameFrom(std::string_view bytes)
{
#ifdef _WIN32
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
#else
    QString name;
    std::size_t run = 0; // start of the valid text not yet added
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = Utf8Length(bytes, at);
        if (length != 0) {
            at += length;
            continue;
        }
        name += QString::fromUtf8(bytes.data() + run, static_cast<qsizetype>(at - run));
        name += QChar(static_cast<char16_t>(StrayFirst + static_cast<unsigned char>(bytes[at]) - 0x80));
        run = ++at;
    }
    name += QString::fromUtf8(bytes.data() + run, static_cast<qsizetype>(bytes.size() - run));
    return name;
#endif
}

QByteArray FileNameBytes(const QString& name)
{
#ifdef _WIN32
    return name.toUtf8();
#else
    QByteArray bytes;
    qsizetype run = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        // A lone low surrogate: a high one would stand right before it.
        const bool paired = i > 0 && name[i - 1].isHighSurrogate();
        if (c < StrayFirst || c > StrayFirst + 0x7F || paired)
            continue;
        bytes += name.mid(run, i - run).toUtf8();
        bytes += static_cast<char>(0x80 + (c - StrayFirst));
        run = i + 1;
    }
    bytes += name.mid(run).toUtf8();
    return bytes;
#endif
}

QString ShownFileName(const QString& name)
{
    const QByteArray bytes = FileNameBytes(name);
    static constexpr char Hex[] = "0123456789abcdef";
    std::string shown;
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8Length(text, at);
        const auto byte = static_cast<unsigned char>(text[at]);
        const bool control = length == 1 && (byte < 0x20 || byte == 0x7F);
        const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        if (length == 0 || control || c1) {
            const std::size_t n = length == 0 ? 1 : length;
            for (std::size_t i = 0; i < n; ++i) {
                const auto b = static_cast<unsigned char>(text[at + i]);
                shown += "\\x";
                shown += Hex[b >> 4];
                shown += Hex[b & 0xF];
            }
            at += n;
            continue;
        }
        shown.append(text.substr(at, length));
        at += length;
    }
    return QString::fromStdString(shown);
}

} // namespace tervu::settings

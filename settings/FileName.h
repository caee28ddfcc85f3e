// SPDX-License-Identifier: GPL-3.0-or-later
// File names from the command line, kept as given. A Linux name is bytes,
// not text: one that is not UTF-8 ("bad\xff.txt") must reach the system
// unchanged, which Qt's decoding does not do (every stray byte becomes
// U+FFFD, another file's name). Each such byte is held as a lone surrogate
// U+DC80 + byte and given back by FileNameBytes. Names in this form are for
// the system calls that take FileNameBytes, not for QFile.
#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

namespace tervu::settings {

// Linux: bytes to a name, stray bytes kept as above. Windows: UTF-8, as
// the program's arguments are given (program/Arguments.h).
QString FileNameFrom(std::string_view bytes);

// What FileNameFrom was given. Windows: UTF-8 (its file calls take the
// QString's UTF-16 itself).
QByteArray FileNameBytes(const QString& name);

// The name as messages show it: stray bytes and control characters as \xNN.
QString ShownFileName(const QString& name);

} // namespace tervu::settings

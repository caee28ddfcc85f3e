// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a recording's text or picture to a file, all or nothing.
#pragma once

#include <QImage>
#include <QString>

namespace tervu::window {

// Both return an empty string on success, else the reason the file could
// not be written. A file that already existed is left as it was on failure.
// A text file ends on a complete line: CR LF is added after a last line
// that has none.
QString SaveTextFile(const QString& path, const QString& text);
QString SavePngFile(const QString& path, const QImage& picture);

} // namespace tervu::window

// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/SaveExport.h"

#include <QSaveFile>

namespace tervu::window {

namespace {

template <typename Write>
QString SaveAtomically(const QString& path, Write write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (!write(file)) {
        const QString why = file.errorString();
        file.cancelWriting();
        return why.isEmpty() ? QStringLiteral("write error") : why;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace

QString SaveTextFile(const QString& path, const QString& text)
{
    // The clipboard's text, as UTF-8, but ending on a complete line as the
    // recorder's files do: tools that read line by line drop an open one.
    QByteArray bytes = text.toUtf8();
    if (!bytes.isEmpty() && !bytes.endsWith("\r\n"))
        bytes += "\r\n";
    return SaveAtomically(path, [&bytes](QSaveFile& f) { return f.write(bytes) == bytes.size(); });
}

QString SavePngFile(const QString& path, const QImage& picture)
{
    return SaveAtomically(path, [&picture](QSaveFile& f) { return picture.save(&f, "PNG"); });
}

} // namespace tervu::window

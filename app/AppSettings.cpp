/*
 * Finds the settings file and turns its INI entries into integers, strings and a map of port
 * devices. The object holds just the path; a method that needs the file opens it for that one
 * call. Reads go through Readable first, so a missing file gives the default or an empty map,
 * while WriteString creates the folder and tells its caller when writing failed.
 */
#include "app/AppSettings.h"

#include "app/SettingsKeys.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <limits>

namespace tervu::app {

AppSettings::AppSettings(QString path) : path_(path.isEmpty() ? DefaultPath() : std::move(path)) {}

QString AppSettings::DefaultPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dir.isEmpty())
        dir = QDir::homePath();
    return dir + QStringLiteral("/tervu12/") + QString::fromLatin1(keys::FileName);
}

// Stops at the first character that is not an ASCII digit: " -12abc" gives -12 and "abc" gives 0.
// Too many digits stick at the largest int, so "-99999999999" gives -2147483647.
int ParseProfileInt(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) {
        negative = t[i] == u'-';
        ++i;
    }
    long long value = 0;
    // isDigit also accepts digits of other scripts, which the subtraction of '0' would turn into
    // wrong values.
    for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i) {
        value = value * 10 + (t[i].unicode() - u'0');
        if (value > std::numeric_limits<int>::max())
            value = std::numeric_limits<int>::max();
    }
    return static_cast<int>(negative ? -value : value);
}

namespace {

bool Readable(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile() && info.isReadable();
}

QString Key(const char* section, const char* key)
{
    return QString::fromLatin1(section) + u'/' + QString::fromLatin1(key);
}

} // namespace

int AppSettings::ReadInt(const char* section, const char* key, int defaultValue) const
{
    if (!Readable(path_))
        return defaultValue;
    const QSettings s(path_, QSettings::IniFormat);
    const QVariant v = s.value(Key(section, key));
    if (!v.isValid())
        return defaultValue;
    // A value with commas comes back as a list; its first item is what the
    // classic reader would have parsed.
    if (v.typeId() == QMetaType::QStringList) {
        const QStringList items = v.toStringList();
        return items.isEmpty() ? 0 : ParseProfileInt(items.front());
    }
    return ParseProfileInt(v.toString());
}

bool AppSettings::WriteString(const char* section, const char* key, const QString& value) const
{
    const QFileInfo info(path_);
    if (info.exists() && !info.isFile())
        return false;
    QDir().mkpath(info.absolutePath());
    QSettings s(path_, QSettings::IniFormat);
    // QSettings would silently drop a file it cannot parse; keep such a file.
    if (s.status() != QSettings::NoError)
        return false;
    s.setValue(Key(section, key), value);
    // Writes now instead of in the destructor, so that the status below covers the write itself.
    s.sync();
    return s.status() == QSettings::NoError;
}

std::map<std::string, std::string> AppSettings::PortDevices() const
{
    std::map<std::string, std::string> devices;
    if (!Readable(path_))
        return devices;
    QSettings s(path_, QSettings::IniFormat);
    s.beginGroup(QString::fromLatin1(keys::PortsSection));
    // Names are upper-cased, so "com2" and "COM2" share one entry, and a blank device is left out.
    for (const QString& k : s.childKeys()) {
        const QString device = s.value(k).toString().trimmed();
        if (!device.isEmpty())
            devices[k.toUpper().toStdString()] = device.toStdString();
    }
    return devices;
}

} // namespace tervu::app

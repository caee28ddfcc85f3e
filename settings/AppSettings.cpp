#include "settings/AppSettings.h"

#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <optional>

namespace tervu::app {

AppSettings::AppSettings(QString path) : path_(path.isEmpty() ? DefaultPath() : std::move(path)) {}

QString AppSettings::DefaultPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dir.isEmpty())
        dir = QDir::homePath();
    return dir + QStringLiteral("/tervu12/") + QString::fromLatin1(keys::FileName);
}

namespace {

enum class FileState { Missing, Read, Unreadable };

struct Contents {
    FileState State = FileState::Missing;
    // At most one byte more than settings text may have, enough to tell.
    std::string Bytes;
};

Contents Load(const QString& path)
{
    const QFileInfo info(path); // follows a symbolic link; a dangling one is missing
    if (!info.exists())
        return {};
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return {FileState::Unreadable, {}};
    const QByteArray bytes = file.read(static_cast<qint64>(ini::MaxTextSize) + 1);
    if (file.error() != QFileDevice::NoError)
        return {FileState::Unreadable, {}};
    return {FileState::Read, bytes.toStdString()};
}

bool Save(const QString& path, const std::string& bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // Writes a temporary file beside the link's target and renames it over
    // the target, with the target's permissions.
    QSaveFile file(path);
    const auto size = static_cast<qint64>(bytes.size());
    return file.open(QIODevice::WriteOnly) && file.write(bytes.data(), size) == size && file.commit();
}

} // namespace

int AppSettings::ReadInt(const char* section, const char* key, int defaultValue) const
{
    const Contents file = Load(path_);
    const std::optional<std::string_view> value = ini::Value(file.Bytes, section, key);
    const std::optional<int> n = value ? ini::ParseInt(*value) : std::nullopt;
    return n.value_or(defaultValue);
}

bool AppSettings::WriteString(const char* section, const char* key, const QString& value) const
{
    const Contents file = Load(path_);
    if (file.State == FileState::Unreadable)
        return false;
    const std::optional<std::string> edited = ini::WithValue(file.Bytes, section, key, value.toStdString());
    if (!edited)
        return false;
    if (file.State == FileState::Read && *edited == file.Bytes)
        return true;
    return Save(path_, *edited);
}

std::map<std::string, std::string> AppSettings::PortDevices() const
{
    return SectionByPort(keys::PortsSection);
}

std::map<std::string, std::string> AppSettings::AdapterNames() const
{
    return SectionByPort(keys::AdaptersSection);
}

std::map<std::string, std::string> AppSettings::SectionByPort(const char* section) const
{
    std::map<std::string, std::string> values;
    const Contents file = Load(path_);
    for (const ini::Entry& entry : ini::Entries(file.Bytes, section)) {
        if (entry.Value.empty())
            continue;
        std::string name(entry.Key);
        for (char& c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        values.emplace(std::move(name), std::string(entry.Value));
    }
    return values;
}

} // namespace tervu::app

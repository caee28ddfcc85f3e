// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AppSettings.h"

#include "settings/FileName.h"
#include "settings/IniFile.h"
#include "settings/SaveFile.h"
#include "settings/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <optional>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <cerrno>
#  include <cstring>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace tervu::settings {

AppSettings::AppSettings(QString path)
    : AppSettings(path.isEmpty() ? DefaultPath() : path, path.isEmpty() ? FallbackPaths() : QStringList())
{
}

AppSettings::AppSettings(QString path, QString fallbackPath)
    : AppSettings(std::move(path), fallbackPath.isEmpty() ? QStringList() : QStringList{fallbackPath})
{
}

AppSettings::AppSettings(QString path, QStringList fallbackPaths)
    : path_(std::move(path)), fallbacks_(std::move(fallbackPaths))
{
}

QString AppSettings::VirtualStorePath(const QString& localAppData, const QString& windowsFile)
{
    // "C:/Windows/TERVU812.INI" is kept as "VirtualStore/Windows/TERVU812.INI".
    // Windows' separators on every system, for the tests' sake.
    const auto slashes = [](QString path) { return path.replace(QLatin1Char('\\'), QLatin1Char('/')); };
    QString rest = slashes(windowsFile);
    if (rest.size() >= 2 && rest.at(1) == QLatin1Char(':'))
        rest.remove(0, 2);
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    if (localAppData.isEmpty() || rest.isEmpty())
        return QString();
    return slashes(localAppData) + QStringLiteral("/VirtualStore/") + rest;
}

QStringList AppSettings::FallbackPaths()
{
#ifdef _WIN32
    // The folder GetPrivateProfileInt looks in, not %WINDIR%, which the user may change.
    wchar_t folder[MAX_PATH + 1];
    const UINT n = ::GetWindowsDirectoryW(folder, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH)
        return {};
    const QString windowsFile = QDir::fromNativeSeparators(QString::fromWCharArray(folder, static_cast<int>(n)))
        + QLatin1Char('/') + QString::fromLatin1(keys::FileName);
    QStringList paths;
    // %LOCALAPPDATA%, the folder VirtualStore is in.
    const QString virtualStore =
        VirtualStorePath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), windowsFile);
    if (!virtualStore.isEmpty())
        paths << virtualStore;
    paths << windowsFile;
    return paths;
#else
    return {};
#endif
}

QString AppSettings::ReadPath() const
{
    if (fallbacks_.isEmpty() || QFileInfo::exists(path_) || QFileInfo(path_).isSymLink())
        return path_;
    for (const QString& fallback : fallbacks_)
        if (QFileInfo::exists(fallback))
            return fallback;
    return path_;
}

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
    QString Why; // Unreadable: why
};

#ifdef _WIN32
Contents Load(const QString& path)
{
    const QFileInfo info(path); // follows a symbolic link; a dangling one is missing
    if (!info.exists())
        return {};
    if (!info.isFile())
        return {FileState::Unreadable, {}, QStringLiteral("not a file")};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {FileState::Unreadable, {}, file.errorString()};
    const QByteArray bytes = file.read(static_cast<qint64>(ini::MaxTextSize) + 1);
    if (file.error() != QFileDevice::NoError)
        return {FileState::Unreadable, {}, file.errorString()};
    return {FileState::Read, bytes.toStdString(), {}};
}
#else
// By the name's own bytes (FileName.h); non-blocking, so that a FIFO put
// in its place cannot hang the start.
Contents Load(const QString& path)
{
    const auto unreadable = [](int error) {
        return Contents{FileState::Unreadable, {}, QString::fromLocal8Bit(std::strerror(error))};
    };
    const int fd = ::open(FileNameBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Contents{} : unreadable(errno); // a dangling link is missing
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        return {FileState::Unreadable, {}, folder ? QStringLiteral("a folder") : QStringLiteral("not a file")};
    }
    std::string bytes(ini::MaxTextSize + 1, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return unreadable(error);
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return {FileState::Read, std::move(bytes), {}};
}
#endif

} // namespace

int AppSettings::ReadInt(const char* section, const char* key, int defaultValue) const
{
    const Contents file = Load(ReadPath());
    const std::optional<std::string> value = ini::Value(file.Bytes, section, key);
    const std::optional<int> n = value ? ini::ParseInt(*value) : std::nullopt;
    return n.value_or(defaultValue);
}

std::optional<std::string> AppSettings::ReadString(const char* section, const char* key) const
{
    const Contents file = Load(ReadPath());
    const std::optional<std::string> value = ini::Value(file.Bytes, section, key);
    return value ? std::optional<std::string>(ini::WithoutComment(*value)) : std::nullopt;
}

bool AppSettings::WriteString(const char* section, const char* key, const QString& value) const
{
    const std::string text = value.toStdString();
    if (ini::WithoutComment(text) != text) // would not read back as a string
        return false;
    const QString from = ReadPath();
    const Contents file = Load(from);
    if (file.State == FileState::Unreadable)
        return false;
    const std::optional<std::string> edited = ini::WithValue(file.Bytes, section, key, text);
    if (!edited)
        return false;
    if (file.State == FileState::Read && *edited == file.Bytes && from == path_)
        return true;
#ifdef _WIN32
    // The Windows writer takes UTF-8: the ANSI code page cannot name every user's folder.
    return save::Write(path_.toUtf8().toStdString(), *edited);
#else
    return save::Write(FileNameBytes(path_).toStdString(), *edited);
#endif
}

QString AppSettings::ReadProblem() const
{
    const Contents file = Load(ReadPath());
    if (file.State == FileState::Unreadable)
        return QStringLiteral("cannot be read (%1); the defaults are used").arg(file.Why);
    if (file.State == FileState::Read && !file.Bytes.empty() && !ini::IsText(file.Bytes))
        return QStringLiteral("not text this program reads whole (a NUL byte, as UTF-16 without its byte order "
                              "mark has, or more than 1 MiB); read as far as it goes");
    return {};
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
    const Contents file = Load(ReadPath());
    for (const ini::Entry& entry : ini::Entries(file.Bytes, section)) {
        const std::string_view value = ini::WithoutComment(entry.Value);
        if (value.empty())
            continue;
        std::string name(entry.Key);
        for (char& c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        values.emplace(std::move(name), std::string(value));
    }
    return values;
}

} // namespace tervu::settings

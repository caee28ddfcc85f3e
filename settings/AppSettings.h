// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file: a private-profile text file, read as the Windows
// private-profile functions read it (first matching section and key, names in
// any case); a write changes the bytes of one value and keeps every other byte
// of the file, its encoding, owner, group, mode and links.
#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>

namespace tervu::settings {

class AppSettings {
public:
    // An empty path means the per-user default location and, on Windows, the
    // file an older installation left, read while the user has none
    // (FallbackPaths).
    explicit AppSettings(QString path = QString());
    // While no file is at path, the first of the fallbacks that is there (if
    // any) is read, and the first write puts its text, edited, at path: a
    // fallback is never written.
    AppSettings(QString path, QString fallbackPath);
    AppSettings(QString path, QStringList fallbackPaths);

    // The user's own file: on Windows in the local application data folder
    // (a port number belongs to the machine, so it does not roam).
    static QString DefaultPath();
    // Windows: "TERVU812.INI" in the Windows folder, where the private-profile
    // functions put a bare name; a program without administrator rights may
    // not write there. Before it, the copy in the user's VirtualStore: since
    // Vista, Windows put the writes of an older program without a manifest
    // there, and the Windows folder's file is older than it or missing.
    // Empty elsewhere.
    static QStringList FallbackPaths();
    // Where UAC virtualisation put a write to windowsFile ("C:/Windows/X.INI")
    // for the user whose local application data folder is localAppData.
    static QString VirtualStorePath(const QString& localAppData, const QString& windowsFile);
    // Where the settings are written.
    const QString& Path() const { return path_; }
    // Where they are read from now: Path(), or the fallback while only it is there.
    QString ReadPath() const;

    // The key's value as the private-profile integer reader converts it
    // (see ini::ParseInt): 0 for a value without digits; the default when the
    // file or the key is missing, the value empty, or the file unreadable.
    int ReadInt(const char* section, const char* key, int defaultValue) const;
    // The key's value as it stands, without blanks or an inline comment;
    // nothing when the file or the key is missing.
    std::optional<std::string> ReadString(const char* section, const char* key) const;
    // Replaces the key's whole value (or adds the key, section or file),
    // through a symbolic link to its target, keeping the file's owner, group,
    // mode and hard links (see save::Write for when it is replaced atomically
    // and when written in place). Returns false when the file could not be
    // written, or must not be because it is not text or the value would not
    // read back (blanks around it, an inline comment); the file is then left
    // as it was, or, written in place, may be cut short.
    bool WriteString(const char* section, const char* key, const QString& value) const;

    // Why the file being read cannot be read as a whole, for one warning:
    // a folder, no rights, not text. Empty when it is read or missing.
    QString ReadProblem() const;

    // Port name (upper case) -> device overrides from the "Ports" section.
    std::map<std::string, std::string> PortDevices() const;
    // Port name (upper case) -> the adapter named by hand in the "Adapters"
    // section ("ch341", "usb:4"), as written; the program writes only the
    // port menu's "ftdi-sync" and "auto".
    std::map<std::string, std::string> AdapterNames() const;

private:
    // The non-empty values of a section, keys upper case.
    std::map<std::string, std::string> SectionByPort(const char* section) const;

    QString path_;
    QStringList fallbacks_;
};

} // namespace tervu::settings

// The settings file: an INI file read and written through QSettings, with
// integer keys read the way the classic private-profile reader reads them.
#pragma once

#include <QString>

#include <map>
#include <string>

namespace tervu::app {

class AppSettings {
public:
    // An empty path means the per-user default location.
    explicit AppSettings(QString path = QString());

    static QString DefaultPath();
    const QString& Path() const { return path_; }

    // The key's value as a decimal integer: leading blanks and sign, then
    // digits up to the first other character; a value that is not a number
    // reads as 0. The default when the key or the file is missing or
    // unreadable.
    int ReadInt(const char* section, const char* key, int defaultValue) const;
    // Replaces one value and keeps every other section and key. Returns
    // false when the file could not be written; it is then left as it was.
    bool WriteString(const char* section, const char* key, const QString& value) const;

    // Port name -> device overrides from the "Ports" section.
    std::map<std::string, std::string> PortDevices() const;

private:
    QString path_;
};

// Reads an integer as the private-profile reader does.
int ParseProfileInt(const QString& text);

} // namespace tervu::app

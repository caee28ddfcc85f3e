// The settings file: a private-profile text file. Reading takes the first
// matching section and key, names in any case; writing changes the bytes of
// one value and keeps every other byte of the file.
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
    // digits up to the first other character. The default when the file, the
    // key or a digit is missing, or the file cannot be read.
    int ReadInt(const char* section, const char* key, int defaultValue) const;
    // Replaces one value (or adds the key, section or file) atomically,
    // through a symbolic link to its target, keeping the file's permissions.
    // Returns false when the file could not be written, or must not be
    // because it is not text; it is then left as it was.
    bool WriteString(const char* section, const char* key, const QString& value) const;

    // Port name (upper case) -> device overrides from the "Ports" section.
    std::map<std::string, std::string> PortDevices() const;
    // Port name (upper case) -> the adapter named by hand in the "Adapters"
    // section ("ch341", "usb:4"), as written; never written by the program.
    std::map<std::string, std::string> AdapterNames() const;

private:
    // The non-empty values of a section, keys upper case.
    std::map<std::string, std::string> SectionByPort(const char* section) const;

    QString path_;
};

} // namespace tervu::app

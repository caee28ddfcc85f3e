// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AppSettings.h"
#include "settings/PortChoice.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace tervu::settings {
namespace {

struct FileCase {
    const char* What;
    const char* Text;      // nullptr: no file
    const char* Port;      // nullptr: refused
    const char* NamedPort; // the number the refusal quotes
};

TEST(PortFromSettings, TheComKeyNamesOneOfTheThreePortsOrIsRefused)
{
    const FileCase cases[] = {
        {"no file: port 2", nullptr, "COM2", nullptr},
        {"no key: port 2", "[Tervu812]\nTimer1=20\n", "COM2", nullptr},
        {"first", "[Tervu812]\nCOM=1\n", "COM1", nullptr},
        {"last", "[Tervu812]\r\nCOM=3\r\n", "COM3", nullptr},
        {"digits up to the first other character", "[Tervu812]\nCOM=3x\n", "COM3", nullptr},
        {"below", "[Tervu812]\nCOM=0\n", nullptr, "0"},
        {"no digits read as 0", "[Tervu812]\nCOM=zwei\n", nullptr, "0"},
        {"above", "[Tervu812]\nCOM=4\n", nullptr, "4"},
        {"negative", "[Tervu812]\nCOM=-1\n", nullptr, "-1"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.What);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("TERVU812.INI"));
        if (c.Text != nullptr) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.Text);
        }
        QString error;
        const std::optional<SettingsPort> port = PortFromSettings(AppSettings(path), error);
        if (c.Port == nullptr) {
            EXPECT_FALSE(port.has_value());
            EXPECT_EQ(error, QStringLiteral("the settings file %1 names port %2; only 1 to 3 can be chosen")
                                 .arg(path, QString::fromLatin1(c.NamedPort)));
            continue;
        }
        ASSERT_TRUE(port.has_value()) << error.toStdString();
        EXPECT_EQ(port->Name, c.Port);
        EXPECT_EQ(port->Settings, std::string(c.Port) + ":1200,N,8,1");
    }
}

} // namespace
} // namespace tervu::settings

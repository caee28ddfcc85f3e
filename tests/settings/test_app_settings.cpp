// SPDX-License-Identifier: GPL-3.0-or-later
// Where the settings are read and written: the user's own file, and a file
// in a fallback place (on Windows the Windows folder) that is read while the
// user has none and never written. Runs on Linux and, under Wine, on Windows.
#include "settings/AppSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using tervu::settings::AppSettings;

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A file an earlier installation left in the Windows folder: comments, CR LF,
// a key added by hand, another section.
const QByteArray Legacy = "; by hand\r\n[Tervu812]\r\nCOM=3\r\nTimer1=200\r\n[Ports]\r\nCOM3=COM7\r\n";

struct Folders {
    QTemporaryDir Dir;
    QString User = Dir.filePath("AppData/Local/tervu12/TERVU812.INI");
    QString Fallback = Dir.filePath("Windows/TERVU812.INI");
};

TEST(SettingsPlace, TheFallbackIsReadWhileTheUserHasNoFileAndCarriedOverByTheFirstWrite)
{
    Folders f;
    WriteAll(f.Fallback, Legacy);
    const AppSettings s(f.User, f.Fallback);
    EXPECT_EQ(s.ReadPath(), f.Fallback);
    EXPECT_EQ(s.ReadInt("Tervu812", "COM", 2), 3);
    EXPECT_EQ(s.ReadInt("tervu812", "timer1", 50), 200);
    EXPECT_EQ(s.PortDevices(), (std::map<std::string, std::string>{{"COM3", "COM7"}}));

    // The same value as the fallback holds is still written: from now on the
    // user's file is the one that counts.
    EXPECT_TRUE(s.WriteString("Tervu812", "COM", "3"));
    EXPECT_EQ(ReadAll(f.User), Legacy);
    EXPECT_TRUE(s.WriteString("Tervu812", "COM", "1"));
    EXPECT_EQ(ReadAll(f.User), "; by hand\r\n[Tervu812]\r\nCOM=1\r\nTimer1=200\r\n[Ports]\r\nCOM3=COM7\r\n");
    EXPECT_EQ(ReadAll(f.Fallback), Legacy) << "the Windows folder is never written";

    // The next start reads the user's file.
    const AppSettings next(f.User, f.Fallback);
    EXPECT_EQ(next.ReadPath(), f.User);
    EXPECT_EQ(next.ReadInt("Tervu812", "COM", 2), 1);
    EXPECT_EQ(next.ReadInt("Tervu812", "Timer1", 50), 200);
}

TEST(SettingsPlace, TheUsersFileWinsAndAMissingFallbackChangesNothing)
{
    Folders f;
    WriteAll(f.Fallback, Legacy);
    WriteAll(f.User, "[Tervu812]\nCOM=1\n");
    const AppSettings s(f.User, f.Fallback);
    EXPECT_EQ(s.ReadInt("Tervu812", "COM", 2), 1);
    EXPECT_EQ(s.ReadInt("Tervu812", "Timer1", 50), 50) << "nothing is merged from the fallback";
    EXPECT_TRUE(s.PortDevices().empty());

    // Neither file: the defaults, and a write makes the user's file alone.
    Folders empty;
    const AppSettings none(empty.User, empty.Fallback);
    EXPECT_EQ(none.ReadPath(), empty.User);
    EXPECT_EQ(none.ReadInt("Tervu812", "COM", 2), 2);
    EXPECT_TRUE(none.WriteString("Tervu812", "COM", "2"));
    EXPECT_EQ(ReadAll(empty.User), "[Tervu812]\nCOM=2\n");
    EXPECT_FALSE(QFileInfo::exists(empty.Fallback));
}

TEST(SettingsPlace, AUsersFileThatCannotBeReadIsNotBypassed)
{
    // A folder where the file should be: unreadable, so the defaults, and no
    // write; the fallback must not stand in for it and then be overwritten.
    Folders f;
    WriteAll(f.Fallback, Legacy);
    ASSERT_TRUE(QDir().mkpath(f.User));
    const AppSettings s(f.User, f.Fallback);
    EXPECT_EQ(s.ReadInt("Tervu812", "COM", 2), 2);
    EXPECT_FALSE(s.WriteString("Tervu812", "COM", "1"));
    EXPECT_EQ(ReadAll(f.Fallback), Legacy);
}

TEST(SettingsPlace, AnExplicitPathHasNoFallback)
{
    QTemporaryDir dir;
    const AppSettings s(dir.filePath("mine.ini"));
    EXPECT_EQ(s.ReadPath(), s.Path());
    EXPECT_EQ(s.Path(), dir.filePath("mine.ini"));
}

TEST(SettingsPlace, TheDefaultPlaceIsTheUsersOwn)
{
    const AppSettings s;
    EXPECT_TRUE(s.Path().endsWith("/tervu12/TERVU812.INI")) << s.Path().toStdString();
#ifdef _WIN32
    // The local application data folder; the VirtualStore copy of the
    // Windows folder's file before that file.
    EXPECT_TRUE(s.Path().contains("AppData/Local/", Qt::CaseInsensitive)) << s.Path().toStdString();
    const QStringList fallbacks = AppSettings::FallbackPaths();
    ASSERT_EQ(fallbacks.size(), 2) << fallbacks.join(", ").toStdString();
    EXPECT_TRUE(fallbacks[0].contains("AppData/Local/VirtualStore/", Qt::CaseInsensitive))
        << fallbacks[0].toStdString();
    EXPECT_TRUE(fallbacks[0].endsWith("/TERVU812.INI"));
    EXPECT_TRUE(fallbacks[1].endsWith("/TERVU812.INI")) << fallbacks[1].toStdString();
    EXPECT_TRUE(QFileInfo(QFileInfo(fallbacks[1]).path()).isDir());
    EXPECT_EQ(fallbacks[0], AppSettings::VirtualStorePath(QFileInfo(QFileInfo(s.Path()).path()).path(), fallbacks[1]));
#else
    EXPECT_TRUE(AppSettings::FallbackPaths().isEmpty());
#endif
}

TEST(SettingsPlace, TheVirtualStoreCopyIsReadBeforeTheWindowsFolders)
{
    // What UAC virtualisation made of an older program's writes to the
    // Windows folder: the copy it wrote last, the Windows folder's one stale.
    Folders f;
    const QString store = f.Dir.filePath("AppData/Local/VirtualStore/Windows/TERVU812.INI");
    WriteAll(f.Fallback, "[Tervu812]\r\nCOM=1\r\n");
    WriteAll(store, Legacy);
    const AppSettings s(f.User, QStringList{store, f.Fallback});
    EXPECT_EQ(s.ReadPath(), store);
    EXPECT_EQ(s.ReadInt("Tervu812", "COM", 2), 3);
    EXPECT_TRUE(s.WriteString("Tervu812", "Timer1", "100"));
    EXPECT_EQ(ReadAll(f.User), "; by hand\r\n[Tervu812]\r\nCOM=3\r\nTimer1=100\r\n[Ports]\r\nCOM3=COM7\r\n");
    EXPECT_EQ(ReadAll(store), Legacy);

    // Without a VirtualStore copy, the Windows folder's.
    Folders g;
    WriteAll(g.Fallback, Legacy);
    const AppSettings t(g.User, QStringList{g.Dir.filePath("AppData/Local/VirtualStore/Windows/TERVU812.INI"),
                                            g.Fallback});
    EXPECT_EQ(t.ReadPath(), g.Fallback);
}

TEST(SettingsPlace, TheVirtualStoreMirrorsTheWindowsFolderWithoutItsDrive)
{
    struct Case {
        const char* LocalAppData;
        const char* WindowsFile;
        const char* Store;
    };
    const Case cases[] = {
        {"C:/Users/Anna/AppData/Local", "C:/Windows/TERVU812.INI",
         "C:/Users/Anna/AppData/Local/VirtualStore/Windows/TERVU812.INI"},
        {"C:\\Users\\Anna\\AppData\\Local", "D:\\WINNT\\TERVU812.INI",
         "C:/Users/Anna/AppData/Local/VirtualStore/WINNT/TERVU812.INI"},
        {"", "C:/Windows/TERVU812.INI", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppSettings::VirtualStorePath(c.LocalAppData, c.WindowsFile), c.Store) << c.WindowsFile;
}

} // namespace

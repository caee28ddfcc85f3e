// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AppSettings.h"
#include "program/CommandLine.h"
#include "settings/FileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using tervu::settings::AppSettings;
using tervu::program::ParseCommandLine;

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

TEST(Settings, MissingFileOrKeyGivesTheDefault)
{
    QTemporaryDir dir;
    const AppSettings s(dir.filePath("none.ini"));
    EXPECT_EQ(s.ReadInt("Tervu812", "COM", 2), 2);
    EXPECT_TRUE(s.PortDevices().empty());

    const QString path = dir.filePath("t.ini");
    WriteAll(path, "[Tervu812]\nCOM=3 ; my port\nTimer1=1,5\nX=abc\n[ports]\ncom2=/dev/ttyUSB0 ; usb\nCOM3=\n");
    const AppSettings t(path);
    EXPECT_EQ(t.ReadInt("Tervu812", "COM", 2), 3);
    EXPECT_EQ(t.ReadInt("Tervu812", "Timer1", 50), 1);
    EXPECT_EQ(t.ReadInt("Tervu812", "X", 9), 0) << "no digits: 0, as the Windows reader has it";
    EXPECT_EQ(t.ReadInt("Tervu812", "Missing", 9), 9);
    EXPECT_EQ(t.PortDevices(), (std::map<std::string, std::string>{{"COM2", "/dev/ttyUSB0"}}));
}

TEST(Settings, AMissingFileIsCreatedWithItsFolder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/folder/TERVU812.INI");
    EXPECT_TRUE(AppSettings(path).WriteString("Tervu812", "COM", "2"));
    EXPECT_EQ(ReadAll(path), "[Tervu812]\nCOM=2\n");
}

TEST(Settings, AWriteReplacesTheLinksTargetAtomicallyWithItsPermissions)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
    const QString target = dir.filePath("real/TERVU812.INI");
    const QString link = dir.filePath("TERVU812.INI");
    WriteAll(target, "; mine\r\n[tervu812]\r\ncom=3 ; my port\r\n[Ort]\r\nOrt=B\xfcro 2\r\n");
    const QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(target, permissions));
    const QFileDevice::Permissions before = QFile::permissions(target);
    ASSERT_TRUE(QFile::link(target, link));

    QFile reader(target); // a reader that has the file open keeps seeing all of the old file
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    const AppSettings s(link);
    EXPECT_EQ(s.ReadInt("Tervu812", "COM", 2), 3);
    EXPECT_TRUE(s.WriteString("Tervu812", "COM", "1"));
    EXPECT_EQ(reader.readAll(), "; mine\r\n[tervu812]\r\ncom=3 ; my port\r\n[Ort]\r\nOrt=B\xfcro 2\r\n");

    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
    EXPECT_EQ(ReadAll(target), "; mine\r\n[tervu812]\r\ncom=1\r\n[Ort]\r\nOrt=B\xfcro 2\r\n") << "the whole value";
    EXPECT_EQ(QFile::permissions(target), before);
    EXPECT_EQ(QDir(dir.filePath("real")).entryList(QDir::Files | QDir::Hidden), QStringList{"TERVU812.INI"})
        << "no temporary file left";

    // A link whose target does not exist yet creates the target.
    const QString dangling = dir.filePath("dangling.ini");
    ASSERT_TRUE(QFile::link(dir.filePath("real/new.ini"), dangling));
    EXPECT_TRUE(AppSettings(dangling).WriteString("Tervu812", "COM", "2"));
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    EXPECT_EQ(ReadAll(dir.filePath("real/new.ini")), "[Tervu812]\nCOM=2\n");
}

TEST(Settings, AFileThatIsNotTextIsReadAsFarAsPossibleAndNeverWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("TERVU812.INI");
    const std::vector<QByteArray> contents{
        QByteArray("[Tervu812]\nCOM=3\n\0\0\x80\nTimer1=9\n", 30),
        "[Tervu812]\nCOM=3\n" + QByteArray(2 << 20, ';') + "\n",
    };
    for (const QByteArray& bytes : contents) {
        WriteAll(path, bytes);
        const AppSettings s(path);
        EXPECT_EQ(s.ReadInt("Tervu812", "COM", 2), 3);
        EXPECT_EQ(s.ReadInt("Tervu812", "Timer1", 50), 50);
        EXPECT_FALSE(s.WriteString("Tervu812", "COM", "1"));
        EXPECT_TRUE(ReadAll(path) == bytes);
    }
}

TEST(Settings, UnwritableFileLeavesNothingHalfWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub");
    ASSERT_TRUE(QDir().mkpath(path)); // a directory where the file should be
    EXPECT_FALSE(AppSettings(path).WriteString("Tervu812", "COM", "2"));
}

TEST(CommandLine, GoodLines)
{
    const auto r = ParseCommandLine({"--simulate=0,1,sine", "--settings", "/tmp/x.ini", "--port", "com2=/dev/pts/3",
                                     "--port=COM9=/dev/ttyUSB0", "--read"});
    ASSERT_TRUE(r.Error.isEmpty()) << r.Error.toStdString();
    EXPECT_TRUE(r.Opts.Simulate);
    EXPECT_EQ(r.Opts.SimulateList, "0,1,sine");
    EXPECT_EQ(r.Opts.SettingsFile, "/tmp/x.ini");
    ASSERT_EQ(r.Opts.Ports.size(), 2u);
    EXPECT_EQ(r.Opts.Ports[0], (std::pair<std::string, std::string>{"COM2", "/dev/pts/3"}));
    EXPECT_TRUE(r.Opts.Read);

    const auto rec = ParseCommandLine({"--record", "10s", "--interval=20", "--output", "o.txt", "--timestamps",
                                       "--append"});
    ASSERT_TRUE(rec.Error.isEmpty());
    EXPECT_EQ(*rec.Opts.Record, "10s");
    EXPECT_EQ(*rec.Opts.Interval, "20");
    EXPECT_TRUE(rec.Opts.Timestamps);
    EXPECT_TRUE(rec.Opts.Append);
    EXPECT_FALSE(rec.Opts.Overwrite);
    EXPECT_FALSE(ParseCommandLine({}).Opts.Simulate);
}

TEST(CommandLine, BadLinesAreRefused)
{
    const std::vector<std::vector<std::string>> cases{
        {"--bogus"}, {"--settings"}, {"--settings="}, {"--port", "COM0=/dev/x"}, {"--port", "LPT1=/dev/x"},
        {"--port", "COM2"}, {"--simulate=4096"}, {"--simulate=1,2,3,4,5,6,7,8,9"}, {"--simulate=wobble"},
        {"--read=1"}, {"--interval", "20"}, {"--read", "--record", "1s"},
        // Replacing or adding to a file needs one, and only one of the two.
        {"--overwrite", "--record", "1s"}, {"--append", "--record", "1s"}, {"--append", "--output", "o.txt"},
        {"--append", "--overwrite", "--record", "1s", "--output", "o.txt"}, {"--append=yes"},
        // A word without dashes is a recording to open: one, and only in the window.
        {"a.txt", "b.txt"}, {"read", "--read"}, {"a.txt", "--record", "1s"}, {"--list-ports", "a.txt"},
        {"--view", "a.txt", "--stats", "b.txt"}};
    for (const auto& args : cases)
        EXPECT_FALSE(ParseCommandLine(args).Error.isEmpty()) << args.front();
}

// "-" is standard output; a KIND:MS that is refused says why.
TEST(CommandLine, WhatAValueMeansAndWhyItIsRefused)
{
    const auto dash = ParseCommandLine({"--record", "1s", "--output", "-"});
    ASSERT_TRUE(dash.Error.isEmpty()) << dash.Error.toStdString();
    EXPECT_TRUE(dash.Opts.Output.isEmpty());
    EXPECT_FALSE(ParseCommandLine({"--output", "-"}).Error.isEmpty()) << "still needs --record";
    EXPECT_TRUE(ParseCommandLine({"--record", "1s", "--output", "-", "--overwrite"})
                    .Error.contains(QStringLiteral("not standard output")));
    for (const char* picture : {"--png", "--pdf"})
        EXPECT_TRUE(ParseCommandLine({"--view", "m.txt", picture, "-"}).Error.contains(QStringLiteral("not standard output")))
            << picture << " -: no file named \"-\"";
    const auto bytes = ParseCommandLine({"--port", "COM2=/dev/serial/by-id/usb-\xff", "--settings", "s\xfe.ini"});
    ASSERT_EQ(bytes.Opts.Ports.size(), 1u);
    EXPECT_EQ(bytes.Opts.Ports[0].second, "/dev/serial/by-id/usb-\xff") << "a device keeps its bytes";
    EXPECT_EQ(tervu::settings::FileNameBytes(bytes.Opts.SettingsFile), QByteArray("s\xfe.ini"));
    // Every file name keeps its bytes, whichever option or none names it.
    const auto recorded = ParseCommandLine({"--record", "1s", "--output", "o\xff.tsv"});
    EXPECT_EQ(tervu::settings::FileNameBytes(recorded.Opts.Output), QByteArray("o\xff.tsv"));
    const auto viewed = ParseCommandLine({"--view", "v\xff.tsv", "--png", "p\xfe.png"});
    ASSERT_TRUE(viewed.Error.isEmpty()) << viewed.Error.toStdString();
    EXPECT_EQ(tervu::settings::FileNameBytes(viewed.Opts.View.File), QByteArray("v\xff.tsv"));
    EXPECT_EQ(tervu::settings::FileNameBytes(viewed.Opts.View.Png), QByteArray("p\xfe.png"));
    const auto opened = ParseCommandLine({"r\xff.tsv"});
    ASSERT_TRUE(opened.Error.isEmpty()) << opened.Error.toStdString();
    EXPECT_EQ(tervu::settings::FileNameBytes(opened.Opts.ViewFile), QByteArray("r\xff.tsv"));
    const std::vector<std::pair<std::string, std::string>> refused{
        {"COM2=ftdi-sync:5", "ftdi-sync takes no MS: the chip reads CTS in step with its own clock"},
        {"COM2=cdc-acm:0", "cdc-acm takes no MS: it is refused whatever the wait, its driver does not pass CTS on"},
        {"COM2=oti6858:3", "oti6858 takes no MS: it is refused whatever the wait, its driver defers line changes"},
        {"COM2=usb:1001", "MS is a whole number of milliseconds from 0 to 1000"},
        {"COM2=usb:-1", "MS is a whole number of milliseconds from 0 to 1000"},
    };
    for (const auto& [value, why] : refused)
        EXPECT_EQ(ParseCommandLine({"--adapter", value}).Error.toStdString(), "--adapter: \"" + value + "\": " + why);
}

TEST(CommandLine, AWordWithoutDashesIsARecordingToOpen)
{
    const auto r = ParseCommandLine({"--settings", "/tmp/x.ini", "mess ung.txt", "-platform", "offscreen"});
    ASSERT_TRUE(r.Error.isEmpty()) << r.Error.toStdString();
    EXPECT_EQ(r.Opts.ViewFile, "mess ung.txt");
    EXPECT_TRUE(ParseCommandLine({"--simulate"}).Opts.ViewFile.isEmpty());
}

TEST(CommandLine, ListPortsTakesTheMapButNoReading)
{
    const auto r = ParseCommandLine({"--list-ports", "--settings", "/tmp/x.ini", "--port", "COM2=/dev/pts/3"});
    ASSERT_TRUE(r.Error.isEmpty()) << r.Error.toStdString();
    EXPECT_TRUE(r.Opts.ListPorts);
    EXPECT_EQ(r.Opts.Ports.size(), 1u);
    EXPECT_FALSE(ParseCommandLine({}).Opts.ListPorts);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--list-ports", "--read"}, {"--record", "1s", "--list-ports"}, {"--list-ports=all"}})
        EXPECT_FALSE(ParseCommandLine(args).Error.isEmpty()) << args.back();
}

TEST(Settings, AValueIsReadAsItStands)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.ini");
    WriteAll(path, "[Adapters]\r\ncom2 = ftdi-sync ; fast\r\nCOM3=\r\n");
    const AppSettings s(path);
    EXPECT_EQ(s.ReadString("Adapters", "COM2"), "ftdi-sync");
    EXPECT_EQ(s.ReadString("adapters", "COM3"), "");
    EXPECT_EQ(s.ReadString("Adapters", "COM1"), std::nullopt);
    EXPECT_EQ(AppSettings(dir.filePath("none.ini")).ReadString("Adapters", "COM2"), std::nullopt);
}

} // namespace

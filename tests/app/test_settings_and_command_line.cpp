#include "app/AppSettings.h"
#include "app/CommandLine.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using tervu::app::ParseCommandLine;
using tervu::app::ParseProfileInt;

TEST(Settings, IntegersReadLikeThePrivateProfileReader)
{
    const std::vector<std::pair<QString, int>> cases{
        {"2", 2}, {" 200 ", 200}, {"-5", -5}, {"+7", 7}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"99999999999", 2147483647}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ParseProfileInt(text), value) << text.toStdString();
}

TEST(Settings, MissingFileOrKeyGivesTheDefault)
{
    QTemporaryDir dir;
    const tervu::app::AppSettings s(dir.filePath("none.ini"));
    EXPECT_EQ(s.ReadInt("Tervu812", "COM", 2), 2);

    QFile f(dir.filePath("t.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Tervu812]\nCOM=3\nTimer1=1,5\n[Ports]\ncom2=/dev/ttyUSB0\n");
    f.close();
    const tervu::app::AppSettings t(f.fileName());
    EXPECT_EQ(t.ReadInt("Tervu812", "COM", 2), 3);
    EXPECT_EQ(t.ReadInt("Tervu812", "Timer1", 50), 1);
    EXPECT_EQ(t.ReadInt("Tervu812", "Missing", 9), 9);
    EXPECT_EQ(t.PortDevices().at("COM2"), "/dev/ttyUSB0");
}

TEST(Settings, UnwritableFileLeavesNothingHalfWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub");
    ASSERT_TRUE(QDir().mkpath(path)); // a directory where the file should be
    EXPECT_FALSE(tervu::app::AppSettings(path).WriteString("Tervu812", "COM", "2"));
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
        {"--bogus"}, {"read"}, {"--settings"}, {"--settings="}, {"--port", "COM0=/dev/x"}, {"--port", "LPT1=/dev/x"},
        {"--port", "COM2"}, {"--simulate=4096"}, {"--simulate=1,2,3,4,5,6,7,8,9"}, {"--simulate=wobble"},
        {"--read=1"}, {"--interval", "20"}, {"--read", "--record", "1s"},
        // Replacing or adding to a file needs one, and only one of the two.
        {"--overwrite", "--record", "1s"}, {"--append", "--record", "1s"}, {"--append", "--output", "o.txt"},
        {"--append", "--overwrite", "--record", "1s", "--output", "o.txt"}, {"--append=yes"}};
    for (const auto& args : cases)
        EXPECT_FALSE(ParseCommandLine(args).Error.isEmpty()) << args.front();
}

} // namespace

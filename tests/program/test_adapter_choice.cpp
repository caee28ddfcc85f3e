// SPDX-License-Identifier: GPL-3.0-or-later
// Naming a port's adapter by hand: --adapter on the command line and the
// [Adapters] section of the settings file, and what the link then says of
// the port.
#include "program/CommandLine.h"
#include "program/SetUpLink.h"
#include "settings/AppSettings.h"
#include "link/LinkSetup.h"
#include "link/Tervuhard.h"
#include "support/Refusals.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using tervu::program::ParseCommandLine;
using tervu::link::AdapterKind;

TEST(AdapterOption, NamesAPortsAdapter)
{
    const auto r = ParseCommandLine({"--adapter", "com2=CH341", "--adapter=COM3=usb:4", "--adapter", "COM1=ftdi-sync",
                                     "--adapter", "COM2=auto"});
    ASSERT_TRUE(r.Error.isEmpty()) << r.Error.toStdString();
    ASSERT_EQ(r.Opts.Adapters.size(), 4u);
    EXPECT_EQ(r.Opts.Adapters[0].first, "COM2");
    EXPECT_EQ(r.Opts.Adapters[0].second.Kind, AdapterKind::Ch341);
    EXPECT_FALSE(r.Opts.Adapters[0].second.Auto);
    EXPECT_EQ(r.Opts.Adapters[1].first, "COM3");
    EXPECT_EQ(r.Opts.Adapters[1].second.SettleMs, 4);
    EXPECT_TRUE(r.Opts.Adapters[2].second.FtdiSync);
    EXPECT_TRUE(r.Opts.Adapters[3].second.Auto) << "a later one wins";

    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--adapter"}, {"--adapter", "COM2"}, {"--adapter", "COM0=ftdi"}, {"--adapter", "COM2=ch34"},
             {"--adapter", "COM2=usb:fast"}, {"--adapter", "COM2=cdc-acm:3"}, {"--adapter", "LPT1=ftdi"}}) {
        const auto refused = ParseCommandLine(bad);
        EXPECT_FALSE(refused.Error.isEmpty()) << bad.back();
        if (bad.size() == 2 && bad[1].find('=') != std::string::npos) {
            EXPECT_TRUE(refused.Error.contains(QString::fromStdString(bad[1]))) << refused.Error.toStdString();
        }
    }
}

// Both texts list the kinds from the table of them: every kind and alias in
// the error, the common ones in the help, wrapped to its column.
TEST(AdapterOption, TheErrorAndTheHelpNameTheKinds)
{
    EXPECT_EQ(ParseCommandLine({"--adapter", "COM2=ch34"}).Error.toStdString(),
              "--adapter expects COMn=KIND or COMn=KIND:MS (n 1 to 9; KIND one of auto, native, ftdi, ftdi-sync, "
              "cp210x, ch341 (or ch340), pl2303, cdc-acm, oti6858, usb; MS 0 to 1000), not \"COM2=ch34\"");
    EXPECT_TRUE(tervu::program::UsageText().contains(QStringLiteral(
        "  --adapter COMn=KIND   what is behind the port, instead of looking it up:\n"
        "                        native, ftdi, ftdi-sync, cp210x, ch341, pl2303,\n"
        "                        cdc-acm (refused), oti6858 (refused), usb or auto;\n"
        "                        KIND:MS waits MS before each status read, e.g.\n"
        "                        COM2=usb:4\n"
        "                        (may be repeated)\n"
        "  --list-ports ")))
        << tervu::program::UsageText().toStdString();
}

class AdaptersByHand : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override { Tervuhard::InstallPlatform(nullptr); }

    QString WriteSettings(const QByteArray& text)
    {
        const QString path = dir.filePath(QStringLiteral("TERVU812.INI"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
    // A device that exists nowhere, so that nothing is detected.
    std::string Device(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }

    QTemporaryDir dir;
};

TEST_F(AdaptersByHand, SettingsFileIsReadAndTheCommandLineGoesOverIt)
{
    const QString path = WriteSettings("[Tervu812]\nCOM=2\n[adapters]\ncom1 = usb:4 ; slow one\nCOM2=pl2303\n"
                                       "COM3=ch34\nCOM2=ftdi\n");
    const tervu::settings::AppSettings settings(path);
    EXPECT_EQ(settings.AdapterNames(),
              (std::map<std::string, std::string>{{"COM1", "usb:4"}, {"COM2", "pl2303"}, {"COM3", "ch34"}}));
    // (Rewritten below with COM4 added.)

    // COM4's value does not parse either, but the command line names its adapter.
    const QString withFour = WriteSettings("[Tervu812]\nCOM=2\n[adapters]\ncom1 = usb:4 ; slow one\nCOM2=pl2303\n"
                                           "COM3=ch34\nCOM2=ftdi\nCOM4=ch34\n");
    EXPECT_EQ(withFour, path);
    auto options = ParseCommandLine({"--adapter", "COM2=ch341:5", "--adapter", "COM4=auto"}).Opts;
    for (const char* port : {"COM1", "COM2", "COM3", "COM4"})
        options.Ports.emplace_back(port, Device(port));
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ::testing::internal::CaptureStderr();
    const tervu::link::LinkSetup link = tervu::program::SetUpLink(options, settings);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tervu12: " + path.toStdString() + ": [Adapters] COM3=ch34 is no adapter kind; COM3 is read as auto\n");

    EXPECT_EQ(tervu::link::AdapterNote(link, "COM1"),
              "COM1: " + Device("COM1") + ", USB serial adapter (named by hand), status read after 4 ms");
    EXPECT_EQ(tervu::link::AdapterNote(link, "COM2"),
              "COM2: " + Device("COM2") + ", CH340/CH341 (named by hand), status read after 5 ms");
    EXPECT_EQ(tervu::link::AdapterNote(link, "COM3"), "") << "a value that does not parse leaves the port on auto";
    EXPECT_EQ(tervu::link::AdapterNote(link, "COM4"), "");

    // Refused by hand: the open fails with the reason, the device untouched.
    auto refusing = ParseCommandLine({"--adapter", "COM2=cdc-acm", "--port", "COM2=" + Device("acm")}).Opts;
    const tervu::link::LinkSetup refused = tervu::program::SetUpLink(refusing, settings);
    EXPECT_EQ(Tervuhard::OpenPort("COM2:1200,N,8,1"), 0);
    EXPECT_EQ(tervu::link::OpenFailureMessage(refused, "COM2"), Device("acm") + ": " + CdcRefusal());

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before) << "the adapters are never written";
}

TEST_F(AdaptersByHand, TheSimulatedBoxSaysNothingOfAnAdapter)
{
    auto options = ParseCommandLine({"--simulate", "--adapter", "COM2=ch341"}).Opts;
    const tervu::link::LinkSetup link =
        tervu::program::SetUpLink(options, tervu::settings::AppSettings(dir.filePath("x")));
    EXPECT_EQ(tervu::link::AdapterNote(link, "COM2"), "");
}

} // namespace

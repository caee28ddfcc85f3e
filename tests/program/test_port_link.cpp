// SPDX-License-Identifier: GPL-3.0-or-later
// The one place that chooses a port's platform: the serial one, or the FTDI
// chip in synchronous bit-bang mode for the ports chosen as ftdi-sync; and
// whose words a failed open is reported in.
#include "link/LinkSetup.h"
#include "link/Tervuhard.h"
#include "link/ports/PortRouter.h"
#include "link/ports/PortTable.h"
#include "program/SetUpLink.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef __linux__
#  include "link/ports/ftdi/FtdiSyncPlatform.h"
#endif

namespace {

class PortLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Devices that do not exist: nothing is ever opened.
        ports.Map("COM1", Missing("ttyNONE1"));
        ports.Map("COM2", Missing("ttyNONE2"));
        previous_ = Tervuhard::InstallPlatform(nullptr);
    }
    void TearDown() override
    {
        Tervuhard::ClosePort();
        Tervuhard::LineFailure();
        Tervuhard::InstallPlatform(previous_);
    }

    std::string Missing(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }

    // Opens the port through the link on setup's platform; the message of
    // the failure.
    std::string FailedOpen(const tervu::link::LinkSetup& setup, const std::string& portName)
    {
        Tervuhard::InstallPlatform(setup.Platform.get());
        EXPECT_EQ(Tervuhard::OpenPort(portName + ":1200,N,8,1"), 0);
        return tervu::link::OpenFailureMessage(setup, portName);
    }

    // COM2's adapter named by hand.
    static tervu::link::AdapterChoices Chosen(const char* kind)
    {
        tervu::link::AdapterChoices adapters;
        adapters.Choose("COM2", *tervu::link::ParseAdapterChoice(kind));
        return adapters;
    }

    QTemporaryDir dir;
    tervu::link::PortMap ports;

private:
    tervu::link::Platform* previous_ = nullptr;
};

TEST_F(PortLinkTest, WithoutFtdiSyncPortsEveryPortIsTheSerialPlatforms)
{
    const tervu::link::LinkSetup setup = tervu::program::PortLink(ports, Chosen("ftdi"));
    ASSERT_NE(setup.Platform, nullptr);
    EXPECT_EQ(setup.Platform->Batch(), nullptr);
    EXPECT_EQ(tervu::link::DeviceName(setup, "COM2"), Missing("ttyNONE2"));
    const std::string why = FailedOpen(setup, "COM2");
    EXPECT_NE(why.find(Missing("ttyNONE2")), std::string::npos);
    EXPECT_EQ(why.find("ftdi-sync"), std::string::npos) << why;
#ifdef __linux__
    const auto* router = dynamic_cast<const tervu::link::PortRouter*>(setup.Control);
    ASSERT_NE(router, nullptr); // in front all the same, for a choice made while running
    const tervu::link::Platform* routing = router;
    EXPECT_EQ(routing, setup.Platform.get());
    EXPECT_EQ(dynamic_cast<const tervu::link::ftdi::FtdiSyncPlatform*>(&router->TransportFor("COM2")), nullptr);
    EXPECT_FALSE(setup.Table->AdapterFor("COM2").FtdiSync);
#endif
}

#ifdef __linux__
TEST_F(PortLinkTest, APortChosenAsFtdiSyncWhileRunningGoesToTheChipAtItsNextOpen)
{
    const tervu::link::LinkSetup setup = tervu::program::PortLink(ports, Chosen("auto"));
    ASSERT_NE(setup.Control, nullptr);
    setup.Control->Map("COM2", Missing("ttyNEW"));
    setup.Control->ChooseAdapter("COM2", "ftdi-sync");
    EXPECT_EQ(FailedOpen(setup, "COM2"), Missing("ttyNEW")
                                             + ": no such serial device in /sys/class/tty; the ftdi-sync kind needs "
                                               "the FTDI USB adapter behind the port");
    setup.Control->ChooseAdapter("COM2", "auto");
    EXPECT_EQ(FailedOpen(setup, "COM2").find("ftdi-sync"), std::string::npos);
}
#endif

#ifdef __linux__
TEST_F(PortLinkTest, FtdiSyncPortsGoToTheChipTheOthersToTheSerialPort)
{
    const tervu::link::LinkSetup setup = tervu::program::PortLink(ports, Chosen("ftdi-sync"));
    const auto* router = dynamic_cast<const tervu::link::PortRouter*>(setup.Control);
    ASSERT_NE(router, nullptr);
    EXPECT_NE(dynamic_cast<const tervu::link::ftdi::FtdiSyncPlatform*>(&router->TransportFor("com2")), nullptr);
    EXPECT_EQ(dynamic_cast<const tervu::link::ftdi::FtdiSyncPlatform*>(&router->TransportFor("COM1")), nullptr);
    EXPECT_EQ(tervu::link::DeviceName(setup, "COM2"), Missing("ttyNONE2"));
    EXPECT_EQ(tervu::link::AdapterNote(setup, "COM2"),
              "COM2: " + Missing("ttyNONE2") + ", FTDI (named by hand), synchronous bit-bang");
    // Found in sysfs, never opened as a tty.
    EXPECT_EQ(FailedOpen(setup, "COM2"), Missing("ttyNONE2")
                                             + ": no such serial device in /sys/class/tty; the ftdi-sync kind needs "
                                               "the FTDI USB adapter behind the port");
    // The serial port's own words for the other port.
    const std::string other = FailedOpen(setup, "COM1");
    EXPECT_EQ(other.rfind(Missing("ttyNONE1") + ": ", 0), 0u) << other;
    EXPECT_EQ(other.find("ftdi-sync"), std::string::npos) << other;
}
#endif

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The window on the real serial platform when the port's adapter is one the
// box cannot be read through: the choice does not take, nothing is stored,
// and the port's hint says why. What is behind the ports comes from a fake
// sysfs tree; the devices exist nowhere.
#include "link/ports/SerialPlatform.h"
#include "link/Tervuhard.h"
#include "recording/TimeRecording.h"
#include "recording/XYRecording.h"
#include "settings/AppSettings.h"
#include "window/PortSession.h"
#include "window/Tervu.h"

#include "support/FakeSysfs.h"
#include "support/Refusals.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(WindowOnAdapters, CdcAdapterLeavesItsButtonUncheckedAndStoresNothing)
{
    FakeSysfs tree;
    ASSERT_FALSE(tree.Root().empty());
    tree.AddUsbInterfaceTty("ttyACM0", tree.AddUsbDevice("1-1", 0x2e8a, 0x000a, "Pico"), "cdc_acm");
    tree.AddUsbSerialTty("ttyUSB0", tree.AddUsbDevice("1-2", 0x0403, 0x6001, "FT232R USB UART"), "ftdi_sio",
                         "ftdi_sio");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString settingsPath = dir.filePath(QStringLiteral("TERVU812.INI"));
    const std::string acm = (tree.Root() / "dev/ttyACM0").string();
    const std::string usb = (tree.Root() / "dev/ttyUSB0").string();
    tervu::link::PortMap ports;
    ports.Map("COM1", usb);
    ports.Map("COM2", acm); // the settings file's default port
    ports.Map("COM3", (tree.Root() / "dev/nothing").string());
    tervu::link::PortTable table(ports);
    tervu::link::SerialPlatform platform(table, tree.Root());
    Tervuhard::InstallPlatform(&platform);

    {
        TForm1 form{tervu::settings::AppSettings(settingsPath)};
        form.Ports().DescribePort = [&platform](const std::string& portName) { return platform.Describe(portName); };
        form.show();

        EXPECT_FALSE(form.COM[1]->isChecked());
        EXPECT_FALSE(form.PortWorks());
        EXPECT_LE(Tervuhard::PortHandle, 0);
        EXPECT_EQ(platform.LastError(), acm + ": " + CdcRefusal("cdc_acm"));
        // Nothing is stored: the settings file is not even made, a
        // recording takes no sample and the X-Y page no point.
        form.timeyt->setCurrentIndex(11);
        form.YTBUTTONClick();
        form.Button2Click();
        for (int i = 0; i < 3; ++i) {
            form.Timer1Timer();
            form.yttimerTimer();
            form.xytimerTimer();
        }
        EXPECT_EQ(form.TimeRec().SampleCount(), 0);
        EXPECT_EQ(form.XYRec().PointCount(), 0);
        EXPECT_FALSE(QFile::exists(settingsPath));

        // The hints say what is behind each port.
        EXPECT_EQ(form.COM[1]->toolTip().toStdString(),
                  "Tervu an COM 2 angeschlossen\nCOM2: " + acm
                      + ", CDC ACM (Pico), refused: its driver does not pass CTS on");
        EXPECT_EQ(form.COM[0]->toolTip().toStdString(), "Tervu an COM 1 angeschlossen\nCOM1: " + usb + ", FT232");
        EXPECT_EQ(form.COM[2]->toolTip(), QStringLiteral("Tervu an COM 3 angeschlossen")) << "nothing known";

        // Clicked by hand, the same.
        form.COM[1]->click();
        EXPECT_FALSE(form.COM[1]->isChecked());
        EXPECT_FALSE(QFile::exists(settingsPath));
    }
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(nullptr);
}

} // namespace

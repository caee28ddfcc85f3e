// SPDX-License-Identifier: GPL-3.0-or-later
// The window on the ftdi-sync port, the emulated chip behind it: closing
// the window gives the chip back (out of bit-bang, its port lock let go,
// the box out of break), so that anything that ends the program by
// closing the window, a stop signal included, gives it back too.
#include "link/Tervuhard.h"
#include "link/ports/DeviceLock.h"
#include "link/ports/ftdi/FtdiSyncPlatform.h"
#include "settings/AppSettings.h"
#include "tests/emu/BoxOnCable.h"
#include "tests/emu/ChipDevice.h"
#include "tests/support/LevelSignals.h"
#include "window/LinkRunner.h"
#include "window/Tervu.h"
#include "controls/amm.h"

#include "support/FakeSysfs.h"
#include "support/RunUntil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace {

using tervu::emu::FtdiChip;

TEST(FtdiSyncWindow, ClosingTheWindowGivesTheChipBack)
{
    FakeSysfs tree;
    ASSERT_FALSE(tree.Root().empty());
    tree.AddUsbSerialTty("ttyUSB0", tree.AddUsbDevice("1-2", 0x0403, 0x6001, "FT232R USB UART", 4), "ftdi_sio",
                         "ftdi_sio");
    // A device number no real tty has, for the port lock.
    const dev_t rdev = makedev(4095, 77);
    std::ofstream(tree.Root() / "class/tty/ttyUSB0/dev") << major(rdev) << ":" << minor(rdev) << "\n";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path locks = dir.filePath(QStringLiteral("locks")).toStdString();
    std::filesystem::create_directories(locks);

    tervu::link::SimulatedBox box(tervu::test::LevelSignals());
    box.RecordEdges(true);
    tervu::emu::BoxOnCable cable(box);
    FtdiChip chip(cable);
    tervu::emu::VirtualClock clock; // the link thread's only
    tervu::link::PortTable ports;
    ports.Map("COM2", (tree.Root() / "dev/ttyUSB0").string());
    tervu::link::ftdi::FtdiSyncPlatform platform(ports, std::make_unique<tervu::emu::ChipOpener>(chip, clock),
                                                 tree.Root(), locks);
    Tervuhard::InstallPlatform(&platform);
    {
        // As the program makes it: the link thread closes the port as it ends.
        TForm1 form(tervu::settings::AppSettings(dir.filePath(QStringLiteral("TERVU812.INI"))),
                    std::make_unique<tervu::window::LinkThread>([] { Tervuhard::ClosePort(); }));
        form.show();
        ASSERT_TRUE(RunUntil([&] { return form.PortWorks(); })) << platform.LastError();
        ASSERT_TRUE(RunUntil([&] { return form.Anal[4]->Value() == tervu::test::Levels[4]; }));
        EXPECT_EQ(chip.Mode(), FtdiChip::ModeSyncBitBang);
        tervu::link::DeviceLock other;
        EXPECT_EQ(other.Take(locks, rdev), tervu::link::LockOutcome::Busy) << "held while the chip is taken";
    }
    EXPECT_EQ(chip.Mode(), FtdiChip::ModeReset);
    tervu::link::DeviceLock other;
    EXPECT_EQ(other.Take(locks, rdev), tervu::link::LockOutcome::Held);
    // The box's last word on its supply: break went off.
    const auto& edges = box.Edges();
    const auto lastBreak = std::find_if(edges.rbegin(), edges.rend(), [](const tervu::link::SimulatedBox::Edge& e) {
        return e.Which == tervu::link::SimulatedBox::Line::Break;
    });
    ASSERT_NE(lastBreak, edges.rend());
    EXPECT_FALSE(lastBreak->On);
    EXPECT_TRUE(box.Breaches().empty()) << box.Breaches().front();
    Tervuhard::InstallPlatform(nullptr);
}

} // namespace

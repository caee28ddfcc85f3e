// SPDX-License-Identifier: GPL-3.0-or-later
// The ftdi-sync port through the link, on the chip model with the box on
// its cable: readings, the edges the box sees, failures and what they say.
#include "link/Tervuhard.h"
#include "link/ports/PortRouter.h"
#include "link/ports/ftdi/FtdiSyncPlatform.h"
#include "tests/emu/BoxOnCable.h"
#include "tests/emu/ChipDevice.h"
#include "tests/support/FakeSysfs.h"
#include "link/ports/DeviceLock.h"
#include "link/ports/Processes.h"
#include "link/ports/TtyHolders.h"
#include "tests/support/LevelSignals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <array>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <memory>
#include <vector>

extern char** environ;

namespace {

using tervu::emu::BoxOnCable;
using tervu::emu::ChipOpener;
using tervu::emu::FtdiChip;
using tervu::emu::VirtualClock;
using tervu::link::SimulatedBox;
using tervu::link::ftdi::FtdiSyncPlatform;
using tervu::test::Levels;
using tervu::test::LevelSignals;
using tervu::test::ReadAll;

// The link on a platform of the test's own, given back afterwards.
class LinkOn {
public:
    explicit LinkOn(tervu::link::Platform& platform) : previous_(Tervuhard::InstallPlatform(&platform))
    {
        Tervuhard::LineFailure();
    }
    ~LinkOn()
    {
        Tervuhard::ClosePort();
        Tervuhard::LineFailure();
        Tervuhard::InstallPlatform(previous_);
    }
    LinkOn(const LinkOn&) = delete;
    LinkOn& operator=(const LinkOn&) = delete;

private:
    tervu::link::Platform* previous_;
};

class FtdiSync : public ::testing::Test {
protected:
    void SetUp() override
    {
        sys.AddUsbSerialTty("ttyUSB0", sys.AddUsbDevice("3-1", 0x0403, 0x6001, "FT232R USB UART", 7), "ftdi_sio",
                            "ftdi_sio");
        sys.AddUsbSerialTty("ttyUSB1", sys.AddUsbDevice("4-1", 0x1a86, 0x7523, "USB Serial", 8), "ch341",
                            "ch341-uart");
        table.Map("COM2", Dev("ttyUSB0"));
        table.Map("COM3", Dev("ttyUSB1"));
        table.Choose("com2", std::string_view("ftdi-sync"));
        table.Choose("COM3", std::string_view("ftdi-sync"));
        auto opener = std::make_unique<ChipOpener>(chip, clock, tervu::emu::ChipDeviceOptions{});
        chipOpener = opener.get();
        others = new SimulatedBox(LevelSignals());
        platform = new FtdiSyncPlatform(table, std::move(opener), sys.Root());
        router = std::make_unique<tervu::link::PortRouter>(table, std::unique_ptr<tervu::link::PortPlatform>(others),
                                                           std::unique_ptr<tervu::link::PortPlatform>(platform));
    }

    std::string Dev(const std::string& name) const { return (sys.Root() / "dev" / name).string(); }

    FakeSysfs sys;
    SimulatedBox box{LevelSignals()};
    BoxOnCable cable{box};
    FtdiChip chip{cable};
    VirtualClock clock;
    ChipOpener* chipOpener = nullptr;
    tervu::link::PortTable table;
    SimulatedBox* others = nullptr;       // owned by the router
    FtdiSyncPlatform* platform = nullptr; // likewise
    std::unique_ptr<tervu::link::PortRouter> router;
};

TEST_F(FtdiSync, AnOpenThatFailsSaysWhyAndWhatToDo)
{
    const LinkOn link(*router);
    EXPECT_EQ(Tervuhard::OpenPort("COM3:1200,N,8,1"), 0);
    EXPECT_EQ(platform->LastError(), Dev("ttyUSB1") + ": not an FTDI chip (USB id 1a86:7523); choose the "
                                                      "adapter's own kind instead of ftdi-sync");

    chipOpener->Refuse = "no permission to use USB device 003/007 directly; install the udev rule";
    EXPECT_EQ(Tervuhard::OpenPort("COM2:1200,N,8,1"), 0);
    EXPECT_EQ(platform->LastError(), Dev("ttyUSB0") + ": " + chipOpener->Refuse);

    std::filesystem::remove(sys.Root() / "class" / "tty" / "ttyUSB0");
    EXPECT_EQ(Tervuhard::OpenPort("COM2:1200,N,8,1"), 0);
    EXPECT_NE(platform->LastError().find("no such serial device"), std::string::npos) << platform->LastError();
    EXPECT_NE(platform->LastError().find("needs the FTDI USB adapter"), std::string::npos) << platform->LastError();
}

TEST_F(FtdiSync, OtherPortsGoToTheirOwnPlatformOneCallPerLine)
{
    const LinkOn link(*router);
    ASSERT_GT(Tervuhard::OpenPort("COM1:1200,N,8,1"), 0);
    EXPECT_EQ(router->Batch(), nullptr);
    const std::uint64_t before = others->LineCalls();
    EXPECT_EQ(ReadAll(), std::vector<std::int32_t>(Levels.begin(), Levels.end()));
    EXPECT_EQ(others->LineCalls() - before, 8u * 99);
    EXPECT_EQ(chip.BytesDriven(), 0u);
}

TEST_F(FtdiSync, ClosingTakesTheBoxOutOfBreak)
{
    box.RecordEdges(true);
    {
        const LinkOn link(*router);
        ASSERT_GT(Tervuhard::OpenPort("COM2:1200,N,8,1"), 0);
        EXPECT_TRUE(box.Edges().back() == (SimulatedBox::Edge{SimulatedBox::Line::Break, true}));
    }
    // The chip is back to its UART, whose idle TXD ends the break.
    EXPECT_EQ(chip.Mode(), FtdiChip::ModeReset);
    const auto lastBreak = std::find_if(box.Edges().rbegin(), box.Edges().rend(),
                                        [](const SimulatedBox::Edge& e) { return e.Which == SimulatedBox::Line::Break; });
    ASSERT_NE(lastBreak, box.Edges().rend());
    EXPECT_FALSE(lastBreak->On);
}

// The chip's step as the open times it: kept and shown when the chip is
// slower than the rule it was set for, refused with the remedy when it is
// faster than the box can follow.
TEST_F(FtdiSync, TheOpenTimesTheStepAndRefusesAChipTooFast)
{
    struct Case {
        int Ratio;
        double StepUs;    // the step shown, within 2 % (a measurement)
        const char* Says; // else the refusal
    };
    for (const Case c : {Case{16, 10.0, nullptr}, Case{4, 40.0, nullptr},
                         Case{64, 0, "the FT232R steps every 2.5 \xC2\xB5s (measured), faster than the box can "
                                     "follow (8.0 \xC2\xB5s at the least); use the plain ftdi kind: --adapter "
                                     "COM2=ftdi"}}) {
        chip.SetClockRatio(c.Ratio);
        box.ClearBreaches();
        const LinkOn link(*router);
        const bool opened = Tervuhard::OpenPort("COM2:1200,N,8,1") > 0;
        ASSERT_EQ(opened, c.Says == nullptr) << c.Ratio << ": " << platform->LastError();
        if (!opened) {
            EXPECT_EQ(platform->LastError(), Dev("ttyUSB0") + ": " + c.Says);
            EXPECT_EQ(platform->MeasuredStep("COM2"), "");
            continue;
        }
        const std::string shown = platform->MeasuredStep("com2");
        EXPECT_TRUE(shown.ends_with(" \xC2\xB5s a step (measured)")) << shown;
        EXPECT_NEAR(std::stod(shown), c.StepUs, c.StepUs * 0.02) << shown;
        EXPECT_EQ(ReadAll(), std::vector<std::int32_t>(Levels.begin(), Levels.end())) << c.Ratio;
        EXPECT_TRUE(box.Breaches().empty()) << c.Ratio << ": " << box.Breaches().front();
        Tervuhard::ClosePort();
        EXPECT_EQ(platform->MeasuredStep("COM2"), "");
    }
}

// A chip that stays a UART, whatever bit mode it is asked for, answers
// with status bytes only: the open gives up on it in bounded time.
TEST_F(FtdiSync, AChipAnsweringOnlyStatusBytesIsGivenUp)
{
    chip.IgnoreBitMode(true);
    const LinkOn link(*router);
    const std::int64_t start = clock.Now();
    EXPECT_EQ(Tervuhard::OpenPort("COM2:1200,N,8,1"), 0);
    EXPECT_EQ(platform->LastError(), Dev("ttyUSB0") + ": the chip stopped answering (1 of 1 samples missing)");
    EXPECT_LT(clock.Now() - start, 2000000);
}

// Which chips the mode takes: any the kernel's FTDI driver serves, also
// under a maker's own vendor id; not the FT-X parts that have no DTR pin.
TEST_F(FtdiSync, ChipsAreKnownByTheirDriverAndFtxPartsWithoutDtrRefused)
{
    struct Case {
        std::uint16_t Vendor;
        const char* Bcd;
        const char* Product;
        const char* Refusal; // nullptr: it opens
    };
    for (const Case c : {Case{0x1234, "0600", "Maker's own FT232R cable", nullptr},
                         Case{0x0403, "1000", "FT231X USB UART", nullptr},
                         Case{0x0403, "1000", "FT230X Basic UART",
                              "the FT230X has no DTR pin for bit-bang mode (only TXD, RXD, RTS and CTS); use the "
                              "plain ftdi kind: --adapter COM4=ftdi"},
                         Case{0x0403, "1000", "FT234XD", "the FT234X has no DTR pin"}}) {
        FakeSysfs own;
        const auto usb = own.AddUsbDevice("5-1", c.Vendor, 0x6001, c.Product, 9);
        std::ofstream(usb / "bcdDevice") << c.Bcd << "\n";
        own.AddUsbSerialTty("ttyUSB4", usb, "ftdi_sio", "ftdi_sio");
        tervu::link::PortTable ports;
        const std::string dev = (own.Root() / "dev" / "ttyUSB4").string();
        ports.Map("COM4", dev);
        FtdiSyncPlatform ftdi(ports, std::make_unique<ChipOpener>(chip, clock, tervu::emu::ChipDeviceOptions{}),
                              own.Root());
        const LinkOn link(ftdi);
        const bool opened = Tervuhard::OpenPort("COM4:1200,N,8,1") > 0;
        EXPECT_EQ(opened, c.Refusal == nullptr) << c.Product << ": " << ftdi.LastError();
        if (c.Refusal != nullptr) {
            EXPECT_EQ(ftdi.LastError().rfind(dev + ": " + c.Refusal, 0), 0u) << ftdi.LastError();
        }
    }
}

// Detaching the serial driver hangs its tty up under whoever has it open:
// the mode takes the chip only when nobody does. The tty here is a
// pseudo-terminal in the place of the adapter's.
class FtdiSyncClaim : public FtdiSync {
protected:
    void SetUp() override
    {
        FtdiSync::SetUp();
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        tty = ::ptsname(master);
        struct stat st {};
        ASSERT_EQ(::stat(tty.c_str(), &st), 0);
        rdev = st.st_rdev;
        const std::string name = std::filesystem::path(tty).filename().string();
        sys.AddUsbSerialTty(name, sys.AddUsbDevice("6-1", 0x0403, 0x6001, "FT232R USB UART", 3), "ftdi_sio",
                            "ftdi_sio");
        std::ofstream(sys.Root() / "class" / "tty" / name / "dev") << major(rdev) << ":" << minor(rdev) << "\n";
        char pattern[] = "/tmp/tervu-locks-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        locks = pattern;
        claimingPorts.Map("COM5", tty);
        claiming = std::make_unique<FtdiSyncPlatform>(
            claimingPorts, std::make_unique<ChipOpener>(chip, clock, tervu::emu::ChipDeviceOptions{}), sys.Root(),
            locks);
    }
    void TearDown() override
    {
        claiming.reset();
        if (master >= 0)
            ::close(master);
        std::error_code ignored;
        std::filesystem::remove_all(locks, ignored);
    }

    bool Open()
    {
        const LinkOn link(*claiming);
        return Tervuhard::OpenPort("COM5:1200,N,8,1") > 0;
    }

    int master = -1;
    std::string tty;
    dev_t rdev = 0;
    std::filesystem::path locks;
    tervu::link::PortTable claimingPorts;
    std::unique_ptr<FtdiSyncPlatform> claiming;
};

// The chip whose tty the system console runs on is not taken from its
// driver: the console would lose its line.
TEST_F(FtdiSyncClaim, TheConsolesChipIsNeverTaken)
{
    sys.MarkConsole(rdev, "ttyUSB-console");
    EXPECT_FALSE(Open());
    EXPECT_TRUE(claiming->LastError().starts_with(tty + ": the system console (")) << claiming->LastError();
}

TEST_F(FtdiSyncClaim, TheChipIsTakenOnlyWhenNobodyElseHasItsTty)
{
    ASSERT_TRUE(Open()) << claiming->LastError();

    // Another run holds the port lock.
    {
        tervu::link::DeviceLock other;
        ASSERT_EQ(other.Take(locks, rdev), tervu::link::LockOutcome::Held);
        EXPECT_FALSE(Open());
        // Named by its holder, as the serial path names it.
        EXPECT_EQ(claiming->LastError(), tty + ": in use by another run of tervu12 (process " + std::to_string(::getpid())
                                              + " of user " + tervu::link::UserName(::geteuid()) + " holds the lock "
                                              + (locks / tervu::link::DeviceLockName(rdev)).string()
                                              + "); close it there first");
    }
    // Another program has it for exclusive use.
    {
        const int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0);
        EXPECT_FALSE(Open());
        EXPECT_EQ(claiming->LastError(), tty + ": held for exclusive use by another program; close it there first");
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
    // Another process has it open.
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, tty.c_str(), O_RDONLY | O_NOCTTY, 0);
        char sleepName[] = "sleep";
        char seconds[] = "30";
        char* argv[] = {sleepName, seconds, nullptr};
        pid_t child = 0;
        ASSERT_EQ(::posix_spawnp(&child, "sleep", &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Until the child has it open.
        for (int i = 0; i < 500 && tervu::link::FindTtyHolders(rdev).Others.empty(); ++i)
            ::usleep(2000);
        EXPECT_FALSE(Open());
        EXPECT_EQ(claiming->LastError(), tty + ": open in another program (process " + std::to_string(child)
                                             + "); close it there first");
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
    }
    // Free again; while the chip is open its port lock keeps other runs out.
    {
        const LinkOn link(*claiming);
        ASSERT_GT(Tervuhard::OpenPort("COM5:1200,N,8,1"), 0) << claiming->LastError();
        tervu::link::DeviceLock other;
        EXPECT_EQ(other.Take(locks, rdev), tervu::link::LockOutcome::Busy);
        Tervuhard::ClosePort();
        EXPECT_EQ(other.Take(locks, rdev), tervu::link::LockOutcome::Held);
    }
}

} // namespace

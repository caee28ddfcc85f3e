// SPDX-License-Identifier: GPL-3.0-or-later
// What is behind a port, from fake sysfs trees and fake registry values, and
// what the link does on each kind. No device is opened or even named under
// /dev: the devices are paths in the fake tree's own folder.
#include "link/ports/AdapterKind.h"

#ifndef _WIN32
#  include "support/FakeSysfs.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using tervu::link::AdapterChoice;
using tervu::link::AdapterInfo;
using tervu::link::AdapterKind;
using tervu::link::PortAdapter;
using tervu::link::PortSystem;
using tervu::link::RegistryValue;

#ifndef _WIN32

// Each row builds its own tree, detects the adapter from it, resolves that for Linux with no
// choice made by hand and compares the text shown to the user. A row thus covers the whole path
// from sysfs to wording, including the settle time and any refusal.
TEST(LinuxAdapterDetection, FakeTreesGiveTheirKinds)
{
    struct Case {
        const char* What;
        // Fills an empty tree with what the row needs. It may add nothing, as the last row does to
        // stand for a tty that sysfs does not have.
        std::function<void(FakeSysfs&)> Build;
        const char* Tty;
        AdapterKind Kind;
        const char* Driver; // "": nothing known
        const char* Description;
    };
    // In the descriptions DEV stands for the device path, which is known only once the tree
    // exists. The last two rows expect kind Native with an empty driver: that pair means nothing
    // was found, and the description is then empty instead of claiming a built-in port.
    const Case cases[] = {
        {"ttyS on the legacy 8250 platform device",
         [](FakeSysfs& t) { t.AddTty("ttyS0", "platform/serial8250", "platform", "serial8250"); }, "ttyS0",
         AdapterKind::Native, "serial8250", "COM1: DEV, built-in port"},
        {"ttyS on a PNP port (8250 driver \"serial\")",
         [](FakeSysfs& t) { t.AddTty("ttyS1", "pnp0/00:01", "pnp", "serial"); }, "ttyS1", AdapterKind::Native,
         "serial", "COM1: DEV, built-in port"},
        {"ttyS under the serial core's port device",
         [](FakeSysfs& t) {
             // Newer kernels put a port device of the serial core between the tty and the
             // hardware, so the driver found is "port" on the bus "serial-base". It must still
             // count as a built-in port.
             t.AddTty("ttyS2", "platform/serial8250/serial8250:0/serial8250:0.2", "serial-base", "port");
         },
         "ttyS2", AdapterKind::Native, "port", "COM1: DEV, built-in port"},
        {"FTDI under ftdi_sio",
         [](FakeSysfs& t) {
             // The product string says FT232R USB UART but the text expected is just FT232: for a
             // USB id that is known, the chip's name replaces the device's own product string.
             t.AddUsbSerialTty("ttyUSB0", t.AddUsbDevice("1-2", 0x0403, 0x6001, "FT232R USB UART"), "ftdi_sio",
                               "ftdi_sio");
         },
         "ttyUSB0", AdapterKind::Ftdi, "ftdi_sio", "COM1: DEV, FT232"},
        {"CP2102 under cp210x",
         [](FakeSysfs& t) {
             t.AddUsbSerialTty("ttyUSB1", t.AddUsbDevice("1-3", 0x10c4, 0xea60, "CP2102 USB to UART Bridge"),
                               "cp210x", "cp210x");
         },
         "ttyUSB1", AdapterKind::Cp210x, "cp210x", "COM1: DEV, CP210x"},
        {"CH340 under ch341-uart",
         [](FakeSysfs& t) {
             // Two driver names are given, the USB interface's "ch341" and the serial port's
             // "ch341-uart". The second is the one detection has to report.
             t.AddUsbSerialTty("ttyUSB2", t.AddUsbDevice("1-4", 0x1a86, 0x7523, "USB Serial"), "ch341",
                               "ch341-uart");
         },
         "ttyUSB2", AdapterKind::Ch341, "ch341-uart", "COM1: DEV, CH340, status read after 7 ms"},
        {"PL2303 under pl2303, an unknown product ID",
         [](FakeSysfs& t) {
             // The vendor and driver settle the kind, but the product id has no chip name of its
             // own, so the text falls back to the kind's name with the product string in
             // parentheses.
             t.AddUsbSerialTty("ttyUSB3", t.AddUsbDevice("1-5", 0x067b, 0x23a3, "USB-Serial Controller"),
                               "pl2303", "pl2303");
         },
         "ttyUSB3", AdapterKind::Pl2303, "pl2303",
         "COM1: DEV, PL2303 (USB-Serial Controller), status read after 7 ms"},
        {"a USB serial driver of no known kind",
         [](FakeSysfs& t) {
             // With an empty product string there is nothing to put in parentheses but the driver,
             // so the text names mos7840. An unknown driver gets the longer wait of 20 ms.
             t.AddUsbSerialTty("ttyUSB4", t.AddUsbDevice("1-6", 0x9710, 0x7840, ""), "mos7840", "mos7840");
         },
         "ttyUSB4", AdapterKind::Usb, "mos7840",
         "COM1: DEV, USB serial adapter (driver mos7840), status read after 20 ms"},
        {"ttyACM under cdc_acm",
         [](FakeSysfs& t) {
             // A cdc_acm tty hangs directly on the USB interface, with no usb-serial port device
             // between them, so only one driver name is given. The kind is recognised but refused,
             // and the description carries the reason.
             t.AddUsbInterfaceTty("ttyACM0", t.AddUsbDevice("1-7", 0x2e8a, 0x000a, "Pico"), "cdc_acm");
         },
         "ttyACM0", AdapterKind::CdcAcm, "cdc_acm",
         "COM1: DEV, CDC ACM (Pico), refused: its driver does not pass CTS on"},
        {"CH340 under WCH's own driver, which names its ttys",
         [](FakeSysfs& t) {
             // The same USB id as the CH340 row above, but another driver and a tty name without
             // the ttyUSB prefix. Both must lead to Ch341 and the same 7 ms.
             t.AddUsbInterfaceTty("ttyCH341USB0", t.AddUsbDevice("1-8", 0x1a86, 0x7523, "USB Serial"), "usb_ch341");
         },
         "ttyCH341USB0", AdapterKind::Ch341, "usb_ch341", "COM1: DEV, CH340, status read after 7 ms"},
        {"CH9102 under WCH's CH343 driver",
         [](FakeSysfs& t) {
             // Another driver and product id of the same family. Having no chip name of its own,
             // the id gives the kind's name, CH340/CH341, followed by the product string.
             t.AddUsbInterfaceTty("ttyCH343USB1", t.AddUsbDevice("1-9", 0x1a86, 0x55d4, "USB Single Serial"),
                                  "usb_ch343");
         },
         "ttyCH343USB1", AdapterKind::Ch341, "usb_ch343",
         "COM1: DEV, CH340/CH341 (USB Single Serial), status read after 7 ms"},
        {"OTi6858 under oti6858",
         [](FakeSysfs& t) {
             t.AddUsbSerialTty("ttyUSB7", t.AddUsbDevice("1-10", 0x0ea0, 0x6858, "USB-Serial"), "oti6858",
                               "oti6858");
         },
         "ttyUSB7", AdapterKind::Oti6858, "oti6858",
         "COM1: DEV, OTi6858 (USB-Serial), refused: its driver defers line changes"},
        {"a tty without its device link", [](FakeSysfs& t) { t.AddTtyWithoutDevice("ttyUSB5"); }, "ttyUSB5",
         AdapterKind::Native, "", ""},
        {"no tty of that name", [](FakeSysfs&) {}, "ttyUSB6", AdapterKind::Native, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        FakeSysfs tree;
        // With an empty root the paths below would become relative to the working directory, so
        // the test stops here and leaves the other rows unrun.
        ASSERT_FALSE(tree.Root().empty());
        c.Build(tree);
        // A device path that exists nowhere: only its name counts.
        const std::string device = (tree.Root() / "dev" / c.Tty).string();
        const AdapterInfo info = tervu::link::DetectLinuxAdapter(tree.Root(), device);
        EXPECT_EQ(info.Kind, c.Kind);
        EXPECT_EQ(info.Driver, c.Driver);
        // A default AdapterChoice is "auto", so the kind comes from detection and the settle time
        // from that kind's Linux figure.
        const PortAdapter adapter = tervu::link::ResolveAdapter(AdapterChoice(), info, PortSystem::Linux);
        std::string expected = c.Description;
        // Puts the real path in place of the three letters DEV. Rows that expect an empty
        // description have no DEV and stay empty.
        if (const auto at = expected.find("DEV"); at != std::string::npos)
            expected.replace(at, 3, device);
        EXPECT_EQ(tervu::link::DescribePort("COM1", device, adapter), expected);
    }
}

// Detection has to go by the device at the end of a link, not by the link's own name. It is tried
// with a by-id name that matches no tty, then with a name that matches the wrong one.
TEST(LinuxAdapterDetection, UsbIdsAndLinkNamesAreFollowed)
{
    FakeSysfs tree;
    ASSERT_FALSE(tree.Root().empty());
    // In sysfs names 3-1.4 is bus 3, port 1, then port 4 of the hub there. A device behind a hub
    // has ancestors that are USB devices too, so taking the wrong level would show in the name
    // checked below.
    const auto usb = tree.AddUsbDevice("3-1.4", 0x1a86, 0x7523, "USB2.0-Serial");
    tree.AddUsbSerialTty("ttyUSB0", usb, "ch341", "ch341-uart");

    // A /dev/serial/by-id name leads to the tty by its link.
    const auto byId = tree.Root() / "dev/serial/by-id/usb-1a86_USB2.0-Serial-if00-port0";
    // This also creates dev itself, which the plain file needs, since ofstream makes no folders.
    std::filesystem::create_directories(byId.parent_path());
    // The link may be made before its target exists; the target follows on the next line, ahead of
    // the lookup.
    std::filesystem::create_symlink(tree.Root() / "dev/ttyUSB0", byId);
    std::ofstream(tree.Root() / "dev/ttyUSB0") << ""; // a plain file standing in for the node

    const AdapterInfo info = tervu::link::DetectLinuxAdapter(tree.Root(), byId.string());
    EXPECT_EQ(info.Kind, AdapterKind::Ch341);
    EXPECT_EQ(info.VendorId, 0x1a86);
    EXPECT_EQ(info.ProductId, 0x7523);
    EXPECT_EQ(info.Product, "USB2.0-Serial");
    EXPECT_EQ(std::filesystem::path(info.UsbDevice).filename(), "3-1.4") << "the device, not its root hub";

    // A link named like a built-in port is the device it leads to.
    tree.AddTty("ttyS0", "platform/serial8250", "platform", "serial8250");
    const auto ttyS0 = tree.Root() / "dev/ttyS0";
    std::filesystem::create_symlink(tree.Root() / "dev/ttyUSB0", ttyS0);
    // The tree also has a real ttyS0 under serial8250, so a lookup by the link's own name would
    // find that and answer Native. Only following the link gives Ch341.
    EXPECT_EQ(tervu::link::DetectLinuxAdapter(tree.Root(), ttyS0.string()).Kind, AdapterKind::Ch341);
}

#endif // _WIN32

// The registry values and the service name are passed in as plain data, so these rules can be
// tested on any system.
TEST(WindowsAdapterDetection, RegistryValuesAndServicesGiveTheirKinds)
{
    // Each pair is a device object and the port name it stands for. COM2 is left out on purpose:
    // rows that use it can get their kind from the service alone. The last entry is in lower case
    // to test matching against "COM12".
    const std::vector<RegistryValue> serialComm{
        {"\\Device\\Serial0", "COM1"},          {"\\Device\\VCP0", "COM3"},
        {"\\Device\\Silabser0", "COM4"},        {"\\Device\\CH341SER_A64", "COM5"},
        {"\\Device\\ProlificSerial0", "COM6"},  {"\\Device\\USBSER000", "COM7"},
        {"\\Device\\BthModem0", "COM8"},        {"\\Device\\SerialVCP", "COM9"},
        {"\\Device\\com0com10", "COM10"},       {"\\Device\\Serial1", "com12"},
    };
    struct Case {
        const char* Port;
        const char* Service; // as SetupAPI reports it; "" when it found no device
        AdapterKind Kind;
        const char* Driver;
    };
    // An empty service leaves the decision to the device object; otherwise the service decides.
    // COM1 shows both: \Device\Serial0 alone gives Native, and with FTSER2K the same port is Ftdi.
    // A device object counts as built-in when a number follows "Serial", as in Serial0; SerialVCP
    // has letters there and so is Usb.
    const Case cases[] = {
        // By the device object beside the port name.
        {"COM1", "", AdapterKind::Native, "\\Device\\Serial0"},
        {"COM3", "", AdapterKind::Ftdi, "\\Device\\VCP0"},
        {"COM4", "", AdapterKind::Cp210x, "\\Device\\Silabser0"},
        {"COM5", "", AdapterKind::Ch341, "\\Device\\CH341SER_A64"},
        {"COM6", "", AdapterKind::Pl2303, "\\Device\\ProlificSerial0"},
        {"COM7", "", AdapterKind::CdcAcm, "\\Device\\USBSER000"},
        {"COM8", "", AdapterKind::Usb, "\\Device\\BthModem0"},
        {"COM9", "", AdapterKind::Usb, "\\Device\\SerialVCP"}, // not serial.sys's numbering
        {"COM10", "", AdapterKind::Usb, "\\Device\\com0com10"},
        {"COM12", "", AdapterKind::Native, "\\Device\\Serial1"}, // port names in any case
        {"COM2", "", AdapterKind::Native, ""},                    // not listed: nothing known
        // The driver service wins: it names the driver itself.
        {"COM1", "FTSER2K", AdapterKind::Ftdi, "FTSER2K"},
        {"COM2", "Serial", AdapterKind::Native, "Serial"},
        {"COM2", "silabser", AdapterKind::Cp210x, "silabser"},
        {"COM2", "CH341SER_A64", AdapterKind::Ch341, "CH341SER_A64"},
        {"COM2", "Ser2pl64", AdapterKind::Pl2303, "Ser2pl64"},
        {"COM2", "usbser", AdapterKind::CdcAcm, "usbser"},
        {"COM2", "vendorser", AdapterKind::Usb, "vendorser"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Port) + " service " + c.Service);
        const AdapterInfo info = tervu::link::DetectWindowsAdapter(serialComm, c.Service, c.Port);
        EXPECT_EQ(info.Kind, c.Kind);
        // Driver holds whichever text decided the kind, the service or the device object, and is
        // empty when there was neither.
        EXPECT_EQ(info.Driver, c.Driver);
    }
    EXPECT_EQ(tervu::link::DetectWindowsAdapter({}, "", "COM1").Driver, "");
}

// Checks the rule table itself, kind by kind, so that a changed figure cannot break the relations
// between settle time, confirmation and lag. Two kinds are refused, CdcAcm and Oti6858.
TEST(AdapterRules, CachingDriversWaitLongerThanTheirLagAndOnlyCdcIsRefused)
{
    // The kinds are written out by hand: one added to AdapterKind is checked here only once it is
    // added to this list too.
    for (const AdapterKind kind : {AdapterKind::Native, AdapterKind::Ftdi, AdapterKind::Cp210x, AdapterKind::Ch341,
                                   AdapterKind::Pl2303, AdapterKind::CdcAcm, AdapterKind::Oti6858,
                                   AdapterKind::Usb}) {
        SCOPED_TRACE(std::string(tervu::link::KindName(kind)));
        int rows = 0;
        for (const auto& rule : tervu::link::AdapterRules)
            rows += rule.Kind == kind ? 1 : 0;
        // Exactly one row per kind: none would leave RuleFor without an answer of its own, and two
        // could disagree.
        EXPECT_EQ(rows, 1);
        const auto& rule = tervu::link::RuleFor(kind);
        const bool refused = kind == AdapterKind::CdcAcm || kind == AdapterKind::Oti6858;
        EXPECT_EQ(rule.Opens, !refused);
        // A cached status: the settle and its confirmation one request
        // later reach past the lag model's tail.
        const bool caches = kind == AdapterKind::Ch341 || kind == AdapterKind::Pl2303 || kind == AdapterKind::Usb;
        if (caches) {
            EXPECT_GE(std::chrono::milliseconds(rule.LinuxSettleMs) + tervu::link::ConfirmAfter,
                      tervu::link::TailCover());
        } else {
            EXPECT_EQ(rule.LinuxSettleMs, 0) << "read exactly as on a built-in port";
        }
        // On Windows only serial.sys says its status is fresh; FTDI's
        // latency timer is 16 ms by default.
        if (kind == AdapterKind::Native || refused) {
            // A refused kind is never read, so it needs no settle time either.
            EXPECT_EQ(rule.WindowsSettleMs, 0);
        } else {
            // The wait must be longer than one full default latency period of 16 ms, not equal to
            // it. Cp210x is held to this as well, although its Linux figure is 0.
            EXPECT_GT(rule.WindowsSettleMs, 16);
        }
        // A kind's name must lead back to the same kind, so the two lookups have to be changed
        // together.
        EXPECT_EQ(tervu::link::KindFromName(tervu::link::KindName(kind)), kind);
    }
}

TEST(AdapterChoice, TextsNamingAnAdapterByHand)
{
    struct Case {
        const char* Text;
        std::optional<AdapterKind> Kind; // nullopt: auto
        std::optional<int> SettleMs;
        bool FtdiSync = false;
    };
    // A missing settle time and a settle time of 0 are different results: "ftdi" leaves the figure
    // to the rules, "ftdi:0" sets it to 0. Case and outer spaces do not count. "ftdi-sync" is kind
    // Ftdi with FtdiSync set, which plain "ftdi" leaves false.
    const Case good[] = {
        {"auto", std::nullopt, std::nullopt},
        {" AUTO ", std::nullopt, std::nullopt},
        {"native", AdapterKind::Native, std::nullopt},
        {"ftdi", AdapterKind::Ftdi, std::nullopt},
        {"CH341", AdapterKind::Ch341, std::nullopt},
        {"ch340", AdapterKind::Ch341, std::nullopt}, // as the chip is labelled
        {"CH340:9", AdapterKind::Ch341, 9},
        {"oti6858", AdapterKind::Oti6858, std::nullopt},
        {"usb:4", AdapterKind::Usb, 4},
        {"ftdi:0", AdapterKind::Ftdi, 0},
        {"pl2303:1000", AdapterKind::Pl2303, 1000},
        {"cdc-acm", AdapterKind::CdcAcm, std::nullopt},
        {"ftdi-sync", AdapterKind::Ftdi, std::nullopt, true},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.Text);
        const std::optional<AdapterChoice> choice = tervu::link::ParseAdapterChoice(c.Text);
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->Auto, !c.Kind);
        // For "auto" the value of Kind means nothing, so it is not compared.
        if (c.Kind) {
            EXPECT_EQ(choice->Kind, *c.Kind);
        }
        EXPECT_EQ(choice->SettleMs, c.SettleMs);
        EXPECT_EQ(choice->FtdiSync, c.FtdiSync);
    }
    // The settle time is plain digits from 0 to 1000, so 1000 passes above and 1001 fails here, as
    // do signs, units and a second colon. Auto, ftdi-sync and the two refused kinds take no time
    // at all, and a space before the colon spoils the name.
    for (const char* bad : {"", "ch34", "oti6858:5", "usb:", "usb:-1", "usb:+3", "usb:1001", "usb:3ms", "usb:3:4", "auto:3",
                            "ftdi-sync:3", "cdc-acm:5", ":3", "usb :3"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(tervu::link::ParseAdapterChoice(bad));
    }
}

TEST(AdapterChoice, TheHandOverridesDetectionAndItsSettleTime)
{
    // What detection would report for an FT232 cable. The USB id is what makes the text say FT232;
    // the same adapter named by hand is called FTDI.
    AdapterInfo ftdi;
    ftdi.Kind = AdapterKind::Ftdi;
    ftdi.Driver = "ftdi_sio";
    ftdi.VendorId = 0x0403;
    ftdi.ProductId = 0x6001;
    struct Case {
        const char* Choice;
        AdapterInfo Detected;
        PortSystem System;
        bool Opens;
        int SettleMs;
        const char* Description;
    };
    // A time given by hand goes first, then the figure of the chosen kind on that system: "ftdi:1"
    // on Windows waits 1 ms instead of 20, and "ch341" waits its own 7 ms though an FTDI was
    // found. The text mentions what the system reports only where it contradicts the choice; an
    // empty AdapterInfo contradicts nothing.
    const Case cases[] = {
        {"auto", ftdi, PortSystem::Linux, true, 0, "COM2: DEV, FT232"},
        {"auto", ftdi, PortSystem::Windows, true, 20, "COM2: DEV, FT232, status read after 20 ms"},
        {"ftdi:1", ftdi, PortSystem::Windows, true, 1, "COM2: DEV, FTDI (named by hand), status read after 1 ms"},
        {"ch341", ftdi, PortSystem::Linux, true, 7,
         "COM2: DEV, named by hand: CH340/CH341; the system reports FT232, status read after 7 ms"},
        {"native", ftdi, PortSystem::Linux, true, 0, "COM2: DEV, named by hand: built-in port; the system reports FT232"},
        {"ftdi", ftdi, PortSystem::Linux, true, 0, "COM2: DEV, FTDI (named by hand)"},
        {"usb:4", AdapterInfo(), PortSystem::Linux, true, 4,
         "COM2: DEV, USB serial adapter (named by hand), status read after 4 ms"},
        {"native", AdapterInfo(), PortSystem::Linux, true, 0, "COM2: DEV, built-in port (named by hand)"},
        {"cdc-acm", AdapterInfo(), PortSystem::Linux, false, 0,
         "COM2: DEV, CDC ACM (named by hand), refused: its driver does not pass CTS on"},
        {"ftdi-sync", AdapterInfo(), PortSystem::Linux, true, 0, "COM2: DEV, FTDI (named by hand)"},
        {"auto", AdapterInfo(), PortSystem::Linux, true, 0, ""}, // nothing known: read as today, nothing said
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Choice);
        const auto choice = tervu::link::ParseAdapterChoice(c.Choice);
        // The choice is dereferenced below, so a text that does not parse must end the test here.
        ASSERT_TRUE(choice);
        const PortAdapter adapter = tervu::link::ResolveAdapter(*choice, c.Detected, c.System);
        EXPECT_EQ(adapter.Opens, c.Opens);
        EXPECT_EQ(adapter.SettleMs, c.SettleMs);
        std::string expected = c.Description;
        if (const auto at = expected.find("DEV"); at != std::string::npos)
            expected.replace(at, 3, "the-device");
        EXPECT_EQ(tervu::link::DescribePort("COM2", "the-device", adapter), expected);
    }
    // Where the device is the port's own name, it is said once.
    const PortAdapter native = tervu::link::ResolveAdapter(*tervu::link::ParseAdapterChoice("native"),
                                                           AdapterInfo(), PortSystem::Windows);
    // Port and device are the same text here, so the result starts "COM5," and not "COM5: COM5,".
    EXPECT_EQ(tervu::link::DescribePort("COM5", "COM5", native), "COM5, built-in port (named by hand)");
}

// FTDI's Windows driver passes the status on at the latency timer its
// device parameters set; the settle follows it.
TEST(WindowsAdapterDetection, FtdiSettleFollowsItsLatencyTimer)
{
    struct Case {
        std::optional<int> LatencyMs;
        int SettleMs;
    };
    // The settle time is the latency plus 4 ms: 1 gives 5, 16 gives 20, 255 gives 259. A latency
    // that is not set or lies outside 1 to 255, such as 0 or 256, counts as the default 16 and
    // gives 20.
    const Case cases[] = {{std::nullopt, 20}, {16, 20}, {1, 5}, {2, 6}, {255, 259}, {0, 20}, {256, 20}};
    for (const Case& c : cases) {
        AdapterInfo ftdi;
        ftdi.Kind = AdapterKind::Ftdi;
        ftdi.Driver = "FTSER2K";
        ftdi.LatencyMs = c.LatencyMs;
        SCOPED_TRACE(c.LatencyMs ? std::to_string(*c.LatencyMs) : "not set");
        EXPECT_EQ(tervu::link::ResolveAdapter(AdapterChoice(), ftdi, PortSystem::Windows).SettleMs, c.SettleMs);
        // The latency figure matters only on Windows; on Linux an FTDI is read without a wait
        // whatever the timer says.
        EXPECT_EQ(tervu::link::ResolveAdapter(AdapterChoice(), ftdi, PortSystem::Linux).SettleMs, 0);
        // Even with a latency of 255 ms the 3 ms asked for by hand stand, with no minimum applied.
        EXPECT_EQ(tervu::link::ResolveAdapter(*tervu::link::ParseAdapterChoice("ftdi:3"), ftdi, PortSystem::Windows)
                      .SettleMs,
                  3)
            << "the hand's figure goes first";
    }
}

// Under Wine every port is \Device\SerialN; its Unix device, where known,
// says what it is, else it is an unknown USB port, and said to be one.
TEST(WindowsAdapterDetection, UnderWineTheUnixDeviceDecides)
{
    struct Case {
        const char* UnixDevice;
        AdapterKind Kind;
        const char* Description;
    };
    // The kind comes from the Unix device's name. ttyUSB3 does not tell which chip is behind it,
    // so it stays a general USB adapter, while ttyCH341USB0 names its driver. The waits are the
    // Windows ones, hence 20 ms for Ch341 and not the 7 ms it has on Linux.
    const Case cases[] = {
        {"", AdapterKind::Usb,
         "COM5, USB serial adapter (under Wine, its Unix device unknown), status read after 20 ms"},
        {"/dev/ttyUSB3", AdapterKind::Usb,
         "COM5, USB serial adapter (under Wine: /dev/ttyUSB3), status read after 20 ms"},
        {"/dev/ttyCH341USB0", AdapterKind::Ch341,
         "COM5, CH340/CH341 (under Wine: /dev/ttyCH341USB0), status read after 20 ms"},
        {"/dev/ttyACM0", AdapterKind::CdcAcm,
         "COM5, CDC ACM (under Wine: /dev/ttyACM0), refused: its driver does not pass CTS on"},
        {"/dev/ttyS0", AdapterKind::Native, "COM5, built-in port (under Wine: /dev/ttyS0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.UnixDevice);
        // Read by the Windows rules, \Device\Serial4 would be a built-in port, as Serial0 is in
        // the test above. Here it must not decide the kind.
        const AdapterInfo info = tervu::link::DetectWineAdapter(c.UnixDevice, "\\Device\\Serial4");
        EXPECT_EQ(info.Kind, c.Kind);
        EXPECT_EQ(tervu::link::DescribePort(
                      "COM5", "COM5", tervu::link::ResolveAdapter(AdapterChoice(), info, PortSystem::Windows)),
                  c.Description);
    }
}

// The refusals' own wording; elsewhere the tests only tell them apart.
TEST(AdapterChoice, RefusalNamesTheDriverAndTheChipsThatWork)
{
    const std::string cts = " does not pass CTS on, so the box cannot be read through it; adapters with an FTDI, "
                            "CP210x, CH340/CH341 or PL2303 chip work";
    // Both rows that use this text expect the same driver name, although the one chosen by hand
    // has no detected driver to take it from.
    const std::string deferred = "this adapter's driver (oti6858) sends line changes later than asked, so the box "
                                 "cannot be clocked through it; adapters with an FTDI, CP210x, CH340/CH341 or PL2303 "
                                 "chip work";
    struct Case {
        const char* Choice;
        AdapterKind Detected;
        const char* Driver; // as detection found it
        PortSystem System;
        std::string Why;
    };
    // For "auto" the parentheses hold the driver that detection found. With "cdc-acm" they hold
    // the kind's name, even where ftdi_sio was found, since that driver is not the reason for the
    // refusal.
    const Case cases[] = {
        {"auto", AdapterKind::CdcAcm, "cdc_acm", PortSystem::Linux, "this adapter's driver (cdc_acm)" + cts},
        {"auto", AdapterKind::CdcAcm, "usbser", PortSystem::Windows, "this adapter's driver (usbser)" + cts},
        // Named by hand, the kind is what is refused, whatever was found.
        {"cdc-acm", AdapterKind::Native, "", PortSystem::Linux, "this adapter's driver (CDC ACM)" + cts},
        {"cdc-acm", AdapterKind::Ftdi, "ftdi_sio", PortSystem::Linux, "this adapter's driver (CDC ACM)" + cts},
        {"auto", AdapterKind::Oti6858, "oti6858", PortSystem::Linux, deferred},
        {"oti6858", AdapterKind::Native, "", PortSystem::Windows, deferred},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Choice) + " on " + c.Driver);
        AdapterInfo detected;
        detected.Kind = c.Detected;
        detected.Driver = c.Driver;
        const PortAdapter adapter
            = tervu::link::ResolveAdapter(*tervu::link::ParseAdapterChoice(c.Choice), detected, c.System);
        EXPECT_FALSE(adapter.Opens);
        const std::string why = tervu::link::RefusalReason(adapter);
        EXPECT_EQ(why, c.Why);
        // The reason has to stay on one line; this holds the table's own texts to that as well.
        EXPECT_EQ(why.find('\n'), std::string::npos);
    }
}

// The choice is stored under a lower-case name and looked up in two other spellings. A port that
// nobody chose for, COM3, answers with "auto", so callers need no separate check for a missing
// entry.
TEST(AdapterChoice, PortNamesInAnyCase)
{
    tervu::link::AdapterChoices choices;
    choices.Choose("com2", *tervu::link::ParseAdapterChoice("ch341"));
    EXPECT_FALSE(choices.For("COM2").Auto);
    EXPECT_EQ(choices.For("Com2").Kind, AdapterKind::Ch341);
    EXPECT_TRUE(choices.For("COM3").Auto);
}

} // namespace

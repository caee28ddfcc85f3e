// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's ports as --list-ports prints them, and as they are read from
// a sysfs tree: fake lists and fake trees only, nothing is ever opened.
#include "link/PortMap.h"
#include "link/ports/PortList.h"
#include "link/ports/SysfsFile.h"

#ifdef __linux__
#  include "support/FakeSysfs.h"

#  include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tervu::link {

// Lives in the namespace of PortInfo because std::vector's own == looks for the element comparison
// by argument-dependent lookup; placed in the unnamed namespace below, it would not be found from
// inside the library. A field left out here could differ without any list comparison failing.
bool operator==(const PortInfo& a, const PortInfo& b)
{
    return a.Device == b.Device && a.Description == b.Description && a.Manufacturer == b.Manufacturer
           && a.SerialNumber == b.SerialNumber && a.VendorId == b.VendorId && a.ProductId == b.ProductId
           && a.Kind == b.Kind && a.Console == b.Console;
}

// GoogleTest finds this by the argument's namespace and uses it when a list comparison fails. The
// ids come out in decimal, with -1 for an absent one, which no 16-bit id can equal: 0x0403:0x6001
// reads 1027:24577, and a built-in port reads -1:-1.
void PrintTo(const PortInfo& p, std::ostream* os)
{
    *os << p.Device << " [" << KindName(p.Kind) << "] \"" << p.Description << "\" \"" << p.Manufacturer << "\" \""
        << p.SerialNumber << "\" " << (p.VendorId ? static_cast<int>(*p.VendorId) : -1) << ":"
        << (p.ProductId ? static_cast<int>(*p.ProductId) : -1) << (p.Console ? " console" : "");
}

} // namespace tervu::link

namespace {

using tervu::link::AdapterKind;
using tervu::link::PortInfo;
using tervu::link::PortMap;

// A built-in port, an FTDI, a CH340, a CDC adapter and one without a
// description, as a PC with four adapters plugged in lists them.
const std::vector<PortInfo> Machine{
    {"/dev/ttyACM0", "Pico", "Raspberry Pi", "E6614C311B", 0x2E8A, 0x000A, AdapterKind::CdcAcm, false},
    {"/dev/ttyS0", "", "", "", std::nullopt, std::nullopt, AdapterKind::Native, true},
    {"/dev/ttyS10", "", "", "", std::nullopt, std::nullopt, AdapterKind::Native, false},
    {"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A50285BI", 0x0403, 0x6001, AdapterKind::Ftdi, false},
    {"/dev/ttyUSB1", "USB Serial", "QinHeng Electronics", "", 0x1A86, 0x7523, AdapterKind::Ch341, false},
    {"/dev/ttyUSB2", "", "", "", 0x1234, 0x5678, AdapterKind::Usb, false},
};

// Picks the table DefaultMap builds, so the expected lines for both systems are checked on
// whichever host runs the test.
enum class Defaults { Linux, Windows };

// The port map's defaults of either system, whichever this one is.
PortMap DefaultMap(Defaults defaults)
{
    PortMap map;
    // Linux counts from zero, so COM1 becomes /dev/ttyS0 and COM9 becomes /dev/ttyS8. /dev/ttyS10
    // is therefore beyond the defaults and is listed without a COM name.
    for (int n = 1; n <= 9; ++n)
        map.Map("COM" + std::to_string(n), defaults == Defaults::Linux ? "/dev/ttyS" + std::to_string(n - 1)
                                                                       : "COM" + std::to_string(n));
    return map;
}

TEST(PortListLines, OneLinePerPortWithWhatIsKnownAndTheComNames)
{
    struct Case {
        const char* what;
        Defaults defaults;
        std::vector<PortInfo> ports;
        std::vector<std::pair<std::string, std::string>> byHand; // [Ports] or --port
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"the machine, COM2 on the FTDI",
         Defaults::Linux,
         Machine,
         {{"COM2", "/dev/ttyUSB0"}},
         {
             "/dev/ttyACM0  cdc-acm  Pico  maker Raspberry Pi  serial E6614C311B  USB 2e8a:000a"
             "  refused: its driver does not pass CTS on",
             "/dev/ttyS0    native   no description  system console  = COM1",
             "/dev/ttyS10   native   no description",
             "/dev/ttyUSB0  ftdi     FT232R USB UART  maker FTDI  serial A50285BI  USB 0403:6001"
             "  fast mode: --adapter COM2=ftdi-sync  = COM2",
             "/dev/ttyUSB1  ch341    USB Serial  maker QinHeng Electronics  USB 1a86:7523",
             "/dev/ttyUSB2  usb      no description  USB 1234:5678",
         }},
        {"two names for one adapter, one mapped to an adapter that is not there",
         Defaults::Linux,
         {Machine[3]},
         {{"COM3", "/dev/ttyUSB0"}, {"COM1", "/dev/ttyUSB0"}, {"COM4", "/dev/serial/by-id/usb-FTDI-if00"}},
         {
             "/dev/ttyUSB0                     ftdi  FT232R USB UART  maker FTDI  serial A50285BI  USB 0403:6001"
             "  fast mode: --adapter COM1=ftdi-sync  = COM1, COM3",
             "/dev/serial/by-id/usb-FTDI-if00  -     not present  = COM4",
         }},
        {"a Windows machine",
         Defaults::Windows,
         {{"COM5", "USB Serial Port", "FTDI", "", 0x0403, 0x6015, AdapterKind::Ftdi, false},
                               {"COM1", "Communications Port", "(Standard port types)", "", std::nullopt,
                                std::nullopt, AdapterKind::Native, false}},
         {{"COM2", "COM5"}},
         {
             "COM5  ftdi    USB Serial Port  maker FTDI  USB 0403:6015  fast mode: --adapter COM2=ftdi-sync"
             "  = COM2, COM5",
             "COM1  native  Communications Port  maker (Standard port types)  = COM1",
         }},
        {"an FTDI adapter no Com name stands for",
         Defaults::Linux,
         {Machine[3]},
         {},
         {"/dev/ttyUSB0  ftdi  FT232R USB UART  maker FTDI  serial A50285BI  USB 0403:6001"
          "  fast mode: --port COMn=/dev/ttyUSB0 --adapter COMn=ftdi-sync"}},
        {"an adapter refused for its own reason",
         Defaults::Linux,
         {{"/dev/ttyUSB3", "", "", "", 0x0EA0, 0x6858, AdapterKind::Oti6858, false}},
         {},
         {"/dev/ttyUSB3  oti6858  no description  USB 0ea0:6858  refused: its driver defers line changes"}},
        {"no ports at all", Defaults::Linux, {}, {}, {}},
        {"what the system gives with control characters, escaped",
         Defaults::Linux,
         {{"/dev/ttyUSB0", "Evil\x1b]0;owned\x07 UART", "Maker\x1b[2J", "A1\x9b", 0x0403, 0x6001, AdapterKind::Ftdi,
           false}},
         {},
         {"/dev/ttyUSB0  ftdi  Evil\\x1b]0;owned\\x07 UART  maker Maker\\x1b[2J  serial A1\\x9b  USB 0403:6001"
          "  fast mode: --port COMn=/dev/ttyUSB0 --adapter COMn=ftdi-sync"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortMap map = DefaultMap(c.defaults);
        std::set<std::string> byHand;
        for (const auto& [name, device] : c.byHand) {
            map.Map(name, device);
            byHand.insert(name);
        }
        EXPECT_EQ(tervu::link::PortListLines(c.ports, map, byHand), c.lines);
    }
}

#ifdef __linux__
// A name mapped by hand to something that is no port says what is there.
TEST(PortListLines, WhatIsAtAMappedNameThatIsNoPort)
{
    FakeSysfs tree; // a folder to put things in
    const std::string folder = tree.Root().string();
    const std::string file = folder + "/capture.txt";
    std::ofstream(file) << "text\n";
    const std::string missing = "/dev/tervu-no-such-device";
    PortMap map;
    map.Map("COM3", folder);
    map.Map("COM4", missing);
    map.Map("COM5", file);
    const std::size_t width = std::max({folder.size(), file.size(), missing.size()});
    const auto line = [width](const std::string& device, const std::string& what, const std::string& name) {
        return device + std::string(width - device.size(), ' ') + "  -  " + what + "  = " + name;
    };
    EXPECT_EQ(tervu::link::PortListLines({}, map, {"COM3", "COM4", "COM5"}, tervu::link::AbsentDevice),
              (std::vector<std::string>{line(folder, "not a serial port (a directory)", "COM3"),
                                        line(missing, "not present", "COM4"),
                                        line(file, "not a serial port (a plain file)", "COM5")}));
}
#endif

// Where no driver is named (Qt's list on Windows and macOS).
TEST(PortKinds, FromTheUsbVendorAndTheDeviceName)
{
    struct Case {
        std::optional<std::uint16_t> vendor;
        const char* device;
        AdapterKind kind;
    };
    // The device name outranks the vendor: 0x1A86 gives Ch341 on COM7 but CdcAcm on ttyACM1. A
    // vendor that is not recognised still counts as Usb, and no vendor at all means Native.
    const std::vector<Case> cases{
        {std::nullopt, "/dev/ttyS0", AdapterKind::Native},
        {0x0403, "/dev/ttyUSB0", AdapterKind::Ftdi},
        {0x10C4, "/dev/ttyUSB0", AdapterKind::Cp210x},
        {0x1A86, "COM7", AdapterKind::Ch341},
        {0x067B, "/dev/ttyUSB3", AdapterKind::Pl2303},
        {0x2E8A, "/dev/ttyACM0", AdapterKind::CdcAcm},
        {0x1A86, "/dev/ttyACM1", AdapterKind::CdcAcm}, // a CH9102 runs on the CDC driver
        {0x1234, "/dev/ttyUSB2", AdapterKind::Usb},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tervu::link::KindFromUsbIds(c.vendor, c.device), c.kind) << c.device;
}

#ifdef __linux__

// The machine above as the kernel lays it out, drivers bound.
TEST(ReadLinuxPorts, ReadsThePortsTheKernelHasWithoutOpeningAny)
{
    FakeSysfs tree;
    // With an empty root the paths below would be relative and the files would land in the working
    // directory, so the test stops here.
    ASSERT_FALSE(tree.Root().empty());
    // An ofstream creates no directories, so the tty has to be added before its attributes are
    // written.
    const auto write = [&tree](const std::string& file, const std::string& text) {
        std::ofstream(tree.Root() / file) << text << '\n';
    };
    // Built-in: a UART at ttyS0 carrying the console, one at ttyS10, none
    // behind ttyS1 (type 0, "unknown").
    tree.AddTty("ttyS0", "pnp0/00:01", "pnp", "serial");
    write("class/tty/ttyS0/type", "4");
    // ttyS10 gets no such file and is expected with Console false, so a missing attribute has to
    // read as "not the console".
    write("class/tty/ttyS0/console", "Y");
    tree.AddTty("ttyS1", "platform/serial8250", "platform", "serial8250");
    write("class/tty/ttyS1/type", "0");
    tree.AddTty("ttyS10", "pnp0/00:02", "pnp", "serial");
    write("class/tty/ttyS10/type", "4");
    // Virtual consoles have no device.
    tree.AddTtyWithoutDevice("tty0");
    // USB serial; the maker and serial number beside the product string.
    const auto usb = [&](const std::string& bus, std::uint16_t vendor, std::uint16_t product, const std::string& text,
                         const std::string& maker, const std::string& serial) {
        const std::filesystem::path device = tree.AddUsbDevice(bus, vendor, product, text);
        // An empty maker or serial number leaves the file out altogether, and the reader has to
        // turn the missing file into an empty string, as Machine expects for ttyUSB1 and ttyUSB2.
        if (!maker.empty())
            std::ofstream(device / "manufacturer") << maker << '\n';
        if (!serial.empty())
            std::ofstream(device / "serial") << serial << '\n';
        return device;
    };
    tree.AddUsbSerialTty("ttyUSB0", usb("1-1", 0x0403, 0x6001, "FT232R USB UART", "FTDI", "A50285BI"), "ftdi_sio",
                         "ftdi_sio");
    tree.AddUsbSerialTty("ttyUSB1", usb("1-2", 0x1a86, 0x7523, "USB Serial", "QinHeng Electronics", ""), "ch341",
                         "ch341-uart");
    tree.AddUsbInterfaceTty("ttyACM0", usb("1-3", 0x2e8a, 0x000a, "Pico", "Raspberry Pi", "E6614C311B"), "cdc_acm");
    // A driver name that matches no known chip has to end up as the general Usb kind.
    tree.AddUsbSerialTty("ttyUSB2", usb("1-4", 0x1234, 0x5678, "", "", ""), "vendor_serial", "vendor_serial");

    // Eight ttys were added and six are expected: ttyS1 and tty0 must drop out. The order counts
    // as well, since ttyACM0 was added late but comes first in Machine.
    EXPECT_EQ(tervu::link::ReadLinuxPorts(tree.Root()), Machine);
}

// A tree that is not the kernel's (TERVU_SYSFS_ROOT, a changed system): an
// attribute that is a FIFO nobody writes, one that is a link to an endless
// device, one far longer than a page. Each is read without waiting, at most
// a page of it, and the list still comes.
TEST(ReadLinuxPorts, AttributesAreReadAPageAtMostWithoutWaiting)
{
    FakeSysfs tree;
    ASSERT_FALSE(tree.Root().empty());
    tree.AddTty("ttyS0", "pnp0/00:01", "pnp", "serial");
    ASSERT_EQ(::mkfifo((tree.Root() / "class/tty/ttyS0/console").c_str(), 0600), 0);
    tree.AddTty("ttyS1", "pnp0/00:02", "pnp", "serial");
    std::filesystem::create_symlink("/dev/zero", tree.Root() / "class/tty/ttyS1/console");
    const std::filesystem::path usb = tree.AddUsbDevice("1-1", 0x0403, 0x6001, "FT232R");
    std::ofstream(usb / "serial") << std::string(1 << 20, 'A');
    tree.AddUsbSerialTty("ttyUSB0", usb, "ftdi_sio", "ftdi_sio");

    const std::vector<PortInfo> ports = tervu::link::ReadLinuxPorts(tree.Root());
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_FALSE(ports[0].Console);
    EXPECT_FALSE(ports[1].Console);
    EXPECT_EQ(ports[2].Device, "/dev/ttyUSB0");
    EXPECT_EQ(ports[2].SerialNumber.size(), tervu::link::SysfsPage);
}

TEST(ReadLinuxPorts, NoTreeOrAnEmptyOneListsNothing)
{
    FakeSysfs tree;
    EXPECT_TRUE(tervu::link::ReadLinuxPorts(tree.Root()).empty());
    // A root that does not exist must give an empty list too; an exception from walking the
    // missing directory would fail the test.
    EXPECT_TRUE(tervu::link::ReadLinuxPorts(tree.Root() / "missing").empty());
}

#endif

} // namespace

// Windows: what the registry and SetupAPI record, as a PC with a built-in
// port, an FTDI adapter, a CH9102 on the CDC class driver and a port only
// SERIALCOMM names (a driver that is not Plug and Play, or Wine) has them.
TEST(WindowsPorts, EveryPortOnceInNumberOrderClassifiedAsItsOpenClassifiesIt)
{
    using tervu::link::RegistryValue;
    using tervu::link::WindowsPortDevice;
    const std::vector<RegistryValue> serialComm{
        {"\\Device\\VCP0", "COM12"},
        {"\\Device\\Serial0", "COM1"},
        {"\\Device\\USBSER000", "COM5"},
        {"\\Device\\Silabser0", "COM9"},
    };
    const std::vector<WindowsPortDevice> devices{
        {"COM1", "Serial", "Communications Port (COM1)", "(Standard port types)", "ACPI\\PNP0501", "ACPI\\PNP0501\\0"},
        {"COM12", "FTSER2K", "USB Serial Port (COM12)", "FTDI", "FTDIBUS\\COMPORT&VID_0403&PID_6001",
         "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000"},
        // The CH9102 on Windows' own CDC driver: its vendor is WCH's, its
        // service refuses it, as the open does.
        {"com5", "usbser", "USB Serial Device (COM5)", "Microsoft", "USB\\VID_1A86&PID_55D4&REV_0443",
         "USB\\VID_1A86&PID_55D4\\5&2F1A3B8&0&2"},
        // A CP2102 with a serial number of its own.
        {"COM9", "", "Silicon Labs CP210x USB to UART Bridge (COM9)", "Silicon Labs", "USB\\VID_10C4&PID_EA60&REV_0100",
         "USB\\VID_10C4&PID_EA60\\0001"},
        {"LPT1", "Parport", "Printer Port (LPT1)", "", "ACPI\\PNP0400", "ACPI\\PNP0400\\0"},
    };
    const std::vector<PortInfo> expected{
        {"COM1", "Communications Port", "(Standard port types)", "", std::nullopt, std::nullopt, AdapterKind::Native,
         false},
        {"COM5", "USB Serial Device", "Microsoft", "", 0x1A86, 0x55D4, AdapterKind::CdcAcm, false},
        // No service: the device object under SERIALCOMM tells the kind.
        {"COM9", "Silicon Labs CP210x USB to UART Bridge", "Silicon Labs", "0001", 0x10C4, 0xEA60,
         AdapterKind::Cp210x, false},
        {"COM12", "USB Serial Port", "FTDI", "", 0x0403, 0x6001, AdapterKind::Ftdi, false},
    };
    EXPECT_EQ(tervu::link::WindowsPorts(serialComm, devices), expected);

    // Listed, the refused adapter says so.
    const std::vector<std::string> lines = tervu::link::PortListLines(expected, PortMap(), {});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find("refused"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[0].find("refused"), std::string::npos) << lines[0];

    // Nothing recorded: nothing listed.
    EXPECT_TRUE(tervu::link::WindowsPorts({}, {}).empty());
}

// Under Wine every port is \Device\SerialN with no service: the list
// classifies each by the Unix device the prefix names, as the open does, and
// one it names none for as an unknown USB port.
TEST(WindowsPorts, UnderWineTheUnixDeviceDecidesAsAtTheOpen)
{
    using tervu::link::RegistryValue;
    const std::vector<RegistryValue> serialComm{
        {"\\Device\\Serial0", "COM1"}, {"\\Device\\Serial4", "COM5"}, {"\\Device\\Serial5", "COM6"}};
    const tervu::link::WinePorts wine{true, {{"COM1", "/dev/ttyS0"}, {"COM5", "/dev/ttyACM0"}}};
    std::vector<AdapterKind> kinds;
    for (const PortInfo& p : tervu::link::WindowsPorts(serialComm, {}, wine))
        kinds.push_back(p.Kind);
    EXPECT_EQ(kinds, (std::vector{AdapterKind::Native, AdapterKind::CdcAcm, AdapterKind::Usb}));
    // On Windows itself the same records are built-in ports.
    for (const PortInfo& p : tervu::link::WindowsPorts(serialComm, {}))
        EXPECT_EQ(p.Kind, AdapterKind::Native) << p.Device;
}

TEST(WindowsPorts, UsbIdsFromHardwareAndInstanceIds)
{
    struct Case {
        const char* Id;
        std::optional<std::uint16_t> Vid;
        std::optional<std::uint16_t> Pid;
    };
    const Case cases[] = {
        {"USB\\VID_1A86&PID_7523&REV_0254", 0x1A86, 0x7523},
        {"usb\\vid_10c4&pid_ea60", 0x10C4, 0xEA60},
        {"FTDIBUS\\VID_0403+PID_6015+DK0AB1CDA\\0000", 0x0403, 0x6015},
        {"ACPI\\PNP0501", std::nullopt, std::nullopt},
        {"USB\\VID_12G4&PID_0001", std::nullopt, 0x0001},  // not hex
        {"USB\\VID_12345&PID_0001", std::nullopt, 0x0001}, // five digits
        {"USB\\VID_123", std::nullopt, std::nullopt},      // cut short
        {"USB\\XVID_1234&PID_0001", std::nullopt, 0x0001}, // part of another word
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tervu::link::WindowsUsbId(c.Id, "VID"), c.Vid) << c.Id;
        EXPECT_EQ(tervu::link::WindowsUsbId(c.Id, "PID"), c.Pid) << c.Id;
    }
}

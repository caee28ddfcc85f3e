// The machine's ports as --list-ports prints them, and as they are read from
// a sysfs tree: fake lists and fake trees only, nothing is ever opened.
#include "link/PortMap.h"
#include "link/ports/PortList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tervu::link {

bool operator==(const PortInfo& a, const PortInfo& b)
{
    return a.Device == b.Device && a.Description == b.Description && a.Manufacturer == b.Manufacturer
           && a.SerialNumber == b.SerialNumber && a.VendorId == b.VendorId && a.ProductId == b.ProductId
           && a.Kind == b.Kind && a.Console == b.Console;
}

void PrintTo(const PortInfo& p, std::ostream* os)
{
    *os << p.Device << " [" << KindText(p.Kind) << "] \"" << p.Description << "\" \"" << p.Manufacturer << "\" \""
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

enum class Defaults { Linux, Windows };

// The port map's defaults of either system, whichever this one is.
PortMap DefaultMap(Defaults defaults)
{
    PortMap map;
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
             "/dev/ttyACM0  cdc-acm  Pico  maker Raspberry Pi  serial E6614C311B  USB 2e8a:000a",
             "/dev/ttyS0    native   no description  system console  = COM1",
             "/dev/ttyS10   native   no description",
             "/dev/ttyUSB0  ftdi     FT232R USB UART  maker FTDI  serial A50285BI  USB 0403:6001  = COM2",
             "/dev/ttyUSB1  ch341    USB Serial  maker QinHeng Electronics  USB 1a86:7523",
             "/dev/ttyUSB2  usb      no description  USB 1234:5678",
         }},
        {"two names for one adapter, one mapped to an adapter that is not there",
         Defaults::Linux,
         {Machine[3]},
         {{"COM3", "/dev/ttyUSB0"}, {"COM1", "/dev/ttyUSB0"}, {"COM4", "/dev/serial/by-id/usb-FTDI-if00"}},
         {
             "/dev/ttyUSB0                     ftdi  FT232R USB UART  maker FTDI  serial A50285BI  USB 0403:6001"
             "  = COM1, COM3",
             "/dev/serial/by-id/usb-FTDI-if00  -     not present  = COM4",
         }},
        {"a Windows machine", Defaults::Windows, {{"COM5", "USB Serial Port", "FTDI", "", 0x0403, 0x6015, AdapterKind::Ftdi, false},
                               {"COM1", "Communications Port", "(Standard port types)", "", std::nullopt,
                                std::nullopt, AdapterKind::Native, false}},
         {{"COM2", "COM5"}},
         {
             "COM5  ftdi    USB Serial Port  maker FTDI  USB 0403:6015  = COM2, COM5",
             "COM1  native  Communications Port  maker (Standard port types)  = COM1",
         }},
        {"no ports at all", Defaults::Linux, {}, {}, {}},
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

TEST(PortKinds, FromTheUsbVendorAndTheDeviceName)
{
    struct Case {
        std::optional<std::uint16_t> vendor;
        const char* device;
        AdapterKind kind;
    };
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
    EXPECT_EQ(tervu::link::KindText(AdapterKind::CdcAcm), "cdc-acm");
    EXPECT_EQ(tervu::link::KindText(AdapterKind::Native), "native");
}

#ifdef __linux__

namespace fs = std::filesystem;

// A sysfs tree in a temporary folder, laid out as the kernel lays it out.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("tervu-sysfs-" + std::to_string(std::random_device()()));
        fs::create_directories(root / "class" / "tty");
    }
    void TearDown() override { fs::remove_all(root); }

    static void Write(const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << '\n';
    }
    // A tty under the device folder (relative to devices/), linked from
    // class/tty; its "device" link points at deviceLink (relative to devices/).
    fs::path Tty(const std::string& name, const std::string& under, const std::string& deviceLink)
    {
        const fs::path dir = root / "devices" / under / "tty" / name;
        fs::create_directories(dir);
        if (!deviceLink.empty())
            fs::create_directory_symlink(root / "devices" / deviceLink, dir / "device");
        fs::create_directory_symlink(fs::relative(dir, root / "class" / "tty"), root / "class" / "tty" / name);
        return dir;
    }
    void UsbDevice(const std::string& path, const char* vendor, const char* product, const char* text,
                   const char* maker, const char* serial)
    {
        const fs::path dir = root / "devices" / path;
        Write(dir / "idVendor", vendor);
        Write(dir / "idProduct", product);
        if (text != nullptr)
            Write(dir / "product", text);
        if (maker != nullptr)
            Write(dir / "manufacturer", maker);
        if (serial != nullptr)
            Write(dir / "serial", serial);
    }

    fs::path root;
};

TEST_F(FakeSysfs, ReadsThePortsTheKernelHasWithoutOpeningAny)
{
    // Built-in: a UART at ttyS0 carrying the console, one at ttyS10, none
    // behind ttyS1 (type 0).
    Write(Tty("ttyS0", "pnp0/00:01", "pnp0/00:01") / "type", "4");
    Write(root / "devices/pnp0/00:01/tty/ttyS0/console", "Y");
    Write(Tty("ttyS1", "platform/serial8250", "platform/serial8250") / "type", "0");
    Write(Tty("ttyS10", "pnp0/00:02", "pnp0/00:02") / "type", "4");
    // Virtual consoles and the pty master have no device.
    Tty("tty0", "virtual", "");
    Tty("ptmx", "virtual", "");
    // USB serial: the tty hangs off the driver's port below the interface;
    // a CDC adapter's tty off the interface itself.
    const std::string hub = "pci0000:00/0000:00:14.0/usb1/";
    UsbDevice(hub + "1-1", "0403", "6001", "FT232R USB UART", "FTDI", "A50285BI");
    Tty("ttyUSB0", hub + "1-1/1-1:1.0/ttyUSB0", hub + "1-1/1-1:1.0/ttyUSB0");
    UsbDevice(hub + "1-2", "1a86", "7523", "USB Serial", "QinHeng Electronics", nullptr);
    Tty("ttyUSB1", hub + "1-2/1-2:1.0/ttyUSB1", hub + "1-2/1-2:1.0/ttyUSB1");
    UsbDevice(hub + "1-3", "2e8a", "000a", "Pico", "Raspberry Pi", "E6614C311B");
    Tty("ttyACM0", hub + "1-3/1-3:1.0", hub + "1-3/1-3:1.0");
    UsbDevice(hub + "1-4", "1234", "5678", nullptr, nullptr, nullptr);
    Tty("ttyUSB2", hub + "1-4/1-4:1.0/ttyUSB2", hub + "1-4/1-4:1.0/ttyUSB2");

    EXPECT_EQ(tervu::link::ReadLinuxPorts(root), Machine);
}

TEST_F(FakeSysfs, NoTreeOrAnEmptyOneListsNothing)
{
    EXPECT_TRUE(tervu::link::ReadLinuxPorts(root).empty());
    EXPECT_TRUE(tervu::link::ReadLinuxPorts(root / "missing").empty());
}

#endif

} // namespace

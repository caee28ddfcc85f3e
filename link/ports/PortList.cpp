// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/PortList.h"

#include "link/ConsoleText.h"
#include "link/TextCase.h"
#include "link/ports/SysfsFile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tervu::link {

namespace {

std::string Trimmed(std::string s)
{
    // The parameter is unsigned char because isspace is undefined for a negative char, which a
    // byte above 127 can be.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
    // base() of the reverse iterator points just past the last non-blank character, so the erase
    // takes only the tail. A text of blanks alone is already empty here, and the erase then gets
    // an empty range.
    s.erase(std::find_if_not(s.rbegin(), s.rend(), blank).base(), s.end());
    return s;
}

// A sysfs attribute's text, without its line end; empty when it is missing.
std::string Attribute(const std::filesystem::path& file)
{
    return Trimmed(ReadSysfsFile(file));
}

// "ttyS10" after "ttyS9": the letters, then the number.
bool NameBefore(const std::string& a, const std::string& b)
{
    // Splits a name into its letters and trailing number; pairs compare by the letters first.
    // "ttyS9" gives ("ttyS", 9) and "ttyS10" gives ("ttyS", 10), so 9 comes first, where comparing
    // text would put "ttyS10" first. A name without a number gets -1 and sorts ahead of the same
    // letters with 0. Cutting the number to nine digits keeps stol within even a 32-bit long, so a
    // long number cannot make it throw.
    const auto split = [](const std::string& s) {
        std::size_t digits = s.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1])) != 0)
            --digits;
        const std::string number = s.substr(digits);
        return std::pair{s.substr(0, digits), number.empty() ? -1L : std::stol(number.substr(0, 9))};
    };
    return split(a) < split(b);
}

std::string Hex4(std::uint16_t value)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string s(4, '0');
    // Fills from the last place with the lowest four bits, so leading zeros stay: 0x0403 gives
    // "0403". The cast is there because the shift yields an int.
    for (int i = 3; i >= 0; --i, value = static_cast<std::uint16_t>(value >> 4))
        s[static_cast<std::size_t>(i)] = digits[value & 0xF];
    return s;
}

std::string Padded(const std::string& s, std::size_t width)
{
    // The size is tested first because the unsigned subtraction would wrap for a text longer than
    // the width. Such a text is returned whole, never cut.
    return s.size() < width ? s + std::string(width - s.size(), ' ') : s;
}

} // namespace

// The order of the tests decides: the device name wins over the vendor, a missing vendor means no
// USB adapter, and a vendor without a row in AdapterRules still counts as a USB one.
AdapterKind KindFromUsbIds(std::optional<std::uint16_t> vendorId, std::string_view device)
{
    // The CDC class driver serves any maker's adapter under this name.
    if (device.find("ttyACM") != std::string_view::npos)
        return AdapterKind::CdcAcm;
    if (!vendorId)
        return AdapterKind::Native;
    // Each maker with a row makes one family of serial bridges with a driver of its own.
    for (const AdapterRule& rule : AdapterRules)
        for (const std::uint16_t vendor : rule.UsbVendors)
            if (vendor == *vendorId)
                return rule.Kind;
    return AdapterKind::Usb;
}

std::vector<PortInfo> ReadLinuxPorts(const std::filesystem::path& sysRoot)
{
    namespace fs = std::filesystem;
    // With an error code, a class/tty directory that cannot be opened gives an iterator already at
    // its end, so the result is an empty list and not an exception.
    std::error_code ec;
    std::vector<std::pair<std::string, PortInfo>> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(sysRoot / "class" / "tty", ec)) {
        const fs::path tty = entry.path();
        const std::string name = tty.filename().string();
        // Virtual consoles and pseudo-terminals have no device behind them.
        std::error_code linkError;
        // exists() follows links and returns false on an error, so an entry whose device link
        // leads nowhere is skipped like one that has none.
        if (!fs::exists(tty / "device", linkError))
            continue;
        // A serial-core port with no UART at its address (type 0, "unknown"):
        // the usual /dev/ttyS1 to ttyS31 of a PC.
        if (fs::exists(tty / "type", linkError) && Attribute(tty / "type") == "0")
            continue;
        PortInfo info;
        info.Device = "/dev/" + name;
        // A missing attribute reads as empty, which leaves Console false.
        info.Console = Attribute(tty / "console") == "Y";
        const AdapterInfo adapter = DetectLinuxAdapter(sysRoot, info.Device);
        info.Kind = adapter.Kind;
        // An empty UsbDevice means there is no USB directory to read from, and the descriptive
        // fields stay empty.
        if (!adapter.UsbDevice.empty()) {
            const fs::path usb(adapter.UsbDevice);
            info.VendorId = adapter.VendorId;
            info.ProductId = adapter.ProductId;
            info.Description = adapter.Product;
            info.Manufacturer = Attribute(usb / "manufacturer");
            info.SerialNumber = Attribute(usb / "serial");
        }
        // The bare name is kept beside the record as the sort key, because directory entries come
        // in no set order.
        found.emplace_back(name, std::move(info));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return NameBefore(a.first, b.first); });
    std::vector<PortInfo> ports;
    ports.reserve(found.size());
    for (auto& [name, info] : found)
        ports.push_back(std::move(info));
    return ports;
}

std::filesystem::path SysfsRoot()
{
    const char* root = std::getenv("TERVU_SYSFS_ROOT");
    // A variable that is set but empty counts as unset; otherwise the paths built on it would be
    // relative to the current directory.
    return root != nullptr && *root != '\0' ? root : "/sys";
}

// Asks the map forwards, name by name, so several names for one device are all found, in ascending
// order. The devices are compared as text: a link and its target count as different.
std::vector<std::string> ComNamesFor(const PortMap& map, const std::string& device)
{
    std::vector<std::string> names;
    for (int n = 1; n <= 9; ++n) {
        const std::string name = "COM" + std::to_string(n);
        if (map.DeviceFor(name) == device)
            names.push_back(name);
    }
    return names;
}

std::optional<std::uint16_t> WindowsUsbId(std::string_view id, std::string_view key)
{
    // The 5 is the underscore plus four digits. Adding on the left, not subtracting from
    // id.size(), keeps an ID shorter than that from wrapping round; the loop then does not run.
    for (std::size_t at = 0; at + key.size() + 5 <= id.size(); ++at) {
        // Preceded by a separator or the start: "PID_" is not read in "XPID_".
        if (at > 0 && std::isalnum(static_cast<unsigned char>(id[at - 1])) != 0)
            continue;
        // Only the ID's letters are raised to upper case, so key must already be in upper case.
        bool same = id[at + key.size()] == '_';
        for (std::size_t i = 0; same && i < key.size(); ++i)
            same = std::toupper(static_cast<unsigned char>(id[at + i])) == key[i];
        if (!same)
            continue;
        const std::string_view digits = id.substr(at + key.size() + 1, 4);
        unsigned value = 0;
        bool hex = true;
        // Reads four digits, highest first: "1A86" goes 0x1, 0x1A, 0x1A8, 0x1A86. A character that
        // is no hex digit counts as 0 here but clears hex, so the value is not used.
        for (const char c : digits) {
            const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : std::isxdigit(static_cast<unsigned char>(c))
                              ? std::toupper(static_cast<unsigned char>(c)) - 'A' + 10
                              : -1;
            hex = hex && d >= 0;
            value = value * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
        }
        const std::size_t end = at + key.size() + 5;
        // A fifth hex digit means the number is longer than an ID, so "VID_1A861" is not read as
        // 1A86. The search then goes on, as a later place may still match. Testing for the end
        // first keeps id[end] within the text.
        if (hex && (end == id.size() || std::isxdigit(static_cast<unsigned char>(id[end])) == 0))
            return static_cast<std::uint16_t>(value);
    }
    return std::nullopt;
}

std::optional<std::string> WinePorts::DeviceOf(std::string_view portName) const
{
    if (!UnderWine)
        return std::nullopt;
    // The keys are in upper case, so the name is raised before the lookup. A port without an entry
    // gives an empty string, which the caller can tell from nullopt.
    const auto it = Devices.find(Upper(portName));
    return it != Devices.end() ? it->second : std::string();
}

std::vector<PortInfo> WindowsPorts(const std::vector<RegistryValue>& serialComm,
                                   const std::vector<WindowsPortDevice>& devices, const WinePorts& wine)
{
    // Names from both sources go into one list in the same form, trimmed and in upper case, so a
    // port known to both can be recognised as one.
    std::vector<std::string> names;
    for (const RegistryValue& value : serialComm)
        names.push_back(Upper(Trimmed(value.Data)));
    for (const WindowsPortDevice& device : devices)
        names.push_back(Upper(Trimmed(device.PortName)));
    // A parallel port (LPT1) is of the same device class as the serial ones.
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("COM", 0) != 0; }),
                names.end());
    std::sort(names.begin(), names.end(), NameBefore);
    // unique removes only neighbours that are equal, so the sort has to come before it.
    names.erase(std::unique(names.begin(), names.end()), names.end());

    std::vector<PortInfo> ports;
    for (const std::string& name : names) {
        PortInfo p;
        p.Device = name;
        const auto device = std::find_if(devices.begin(), devices.end(),
                                          [&](const WindowsPortDevice& d) { return Upper(Trimmed(d.PortName)) == name; });
        // A port known only from SERIALCOMM has no device record: the service stays empty and the
        // classification rests on the other arguments.
        const std::string service = device != devices.end() ? device->Service : std::string();
        p.Kind = DetectWindowsPort(serialComm, service, name, wine.DeviceOf(name)).Kind;
        if (device != devices.end()) {
            // The friendly name ends in the port's own name, which the list shows already.
            p.Description = Trimmed(device->FriendlyName);
            // "USB-SERIAL CH340 (COM5)" has 23 characters and the suffix " (COM5)" has 7, which
            // leaves the 16 of "USB-SERIAL CH340". The size test keeps the subtraction from
            // wrapping and a description from being cut to nothing.
            const std::string suffix = " (" + name + ")";
            if (p.Description.size() > suffix.size() &&
                Upper(p.Description.substr(p.Description.size() - suffix.size())) == suffix)
                p.Description = Trimmed(p.Description.substr(0, p.Description.size() - suffix.size()));
            p.Manufacturer = Trimmed(device->Manufacturer);
            const std::string& ids = device->HardwareId.empty() ? device->InstanceId : device->HardwareId;
            p.VendorId = WindowsUsbId(ids, "VID");
            p.ProductId = WindowsUsbId(ids, "PID");
            // A USB device with a serial number has it as its instance's last
            // part; without one, Windows makes one up, and it holds a "&".
            const std::size_t slash = device->InstanceId.rfind('\\');
            // The search for "&" starts at the last backslash, so the one between VID and PID does
            // not count: "USB\VID_0403&PID_6001\A50285BI" gives "A50285BI". An instance under
            // another bus name, such as FTDIBUS, gets no serial number.
            if (Upper(device->InstanceId.substr(0, 4)) == "USB\\" && slash != std::string::npos &&
                device->InstanceId.find('&', slash) == std::string::npos)
                p.SerialNumber = device->InstanceId.substr(slash + 1);
        }
        ports.push_back(std::move(p));
    }
    return ports;
}

std::string AbsentDevice(const std::string& device)
{
    std::error_code error;
    // status() follows links, so a link is described by what it points to. With the error code it
    // does not throw, and a path that does not exist reaches the default case.
    const std::filesystem::file_status status = std::filesystem::status(device, error);
    switch (status.type()) {
    case std::filesystem::file_type::regular: return "not a serial port (a plain file)";
    case std::filesystem::file_type::directory: return "not a serial port (a directory)";
    case std::filesystem::file_type::fifo:
    case std::filesystem::file_type::socket: return "not a serial port (no device)";
    case std::filesystem::file_type::character: return "not listed among the serial ports";
    default: return "not present";
    }
}

std::vector<std::string> PortListLines(const std::vector<PortInfo>& ports, const PortMap& map,
                                       const std::set<std::string>& mappedByHand,
                                       std::string (*absent)(const std::string& device))
{
    // The cells are gathered first and joined last, because the column widths are known only once
    // all rows exist, those for missing devices included.
    struct Row {
        std::string Device;
        std::string Kind;
        std::vector<std::string> Fields;
        std::vector<std::string> Names;
    };
    std::vector<Row> rows;
    for (const PortInfo& p : ports) {
        Row row{p.Device, std::string(KindName(p.Kind)), {}, ComNamesFor(map, p.Device)};
        row.Fields.push_back(p.Description.empty() ? "no description" : p.Description);
        if (!p.Manufacturer.empty())
            row.Fields.push_back("maker " + p.Manufacturer);
        if (!p.SerialNumber.empty())
            row.Fields.push_back("serial " + p.SerialNumber);
        // The product ID is shown only together with a vendor ID, since it has no meaning without
        // one.
        if (p.VendorId && p.ProductId)
            row.Fields.push_back("USB " + Hex4(*p.VendorId) + ":" + Hex4(*p.ProductId));
        else if (p.VendorId)
            row.Fields.push_back("USB " + Hex4(*p.VendorId));
        if (p.Console)
            row.Fields.push_back("system console");
        if (!RuleFor(p.Kind).Opens)
            row.Fields.push_back("refused: its driver " + std::string(RuleFor(p.Kind).Refused.Short));
        // Said, never chosen: the fast mode takes the chip from its serial
        // driver, which only the user may want.
        if (const std::string fast = FastModeChoice(p.Kind, row.Names.empty() ? "COMn" : row.Names.front());
            !fast.empty() && !p.Console)
            row.Fields.push_back("fast mode: " + (row.Names.empty() ? "--port COMn=" + p.Device + " " : "") + fast);
        rows.push_back(std::move(row));
    }
    // What was mapped by hand and is not there: most likely an adapter that
    // is not plugged in, or one that came back under another name.
    std::vector<std::string> missing;
    for (const std::string& name : mappedByHand) {
        const std::string device = map.DeviceFor(name);
        const bool present =
            std::any_of(ports.begin(), ports.end(), [&](const PortInfo& p) { return p.Device == device; });
        // Two names mapped to one missing device share a row: with COM3 and COM4 both on
        // /dev/ttyUSB7, the first adds it and the second finds it in missing. ComNamesFor puts
        // both names on that row.
        if (!present && std::find(missing.begin(), missing.end(), device) == missing.end()) {
            missing.push_back(device);
            rows.push_back({device, "-", {absent != nullptr ? absent(device) : "not present"},
                            ComNamesFor(map, device)});
        }
    }

    // Before the columns are measured: an escape is wider than its byte.
    for (Row& r : rows) {
        // Escaping waits until here because the lookups above compare device names as the system
        // gave them. Kind needs none: it is a name from KindName or "-".
        r.Device = Printable(r.Device);
        for (std::string& field : r.Fields)
            field = Printable(field);
    }
    std::size_t deviceWidth = 0;
    std::size_t kindWidth = 0;
    for (const Row& r : rows) {
        deviceWidth = std::max(deviceWidth, r.Device.size());
        kindWidth = std::max(kindWidth, r.Kind.size());
    }
    std::vector<std::string> lines;
    for (const Row& r : rows) {
        // Only the first two cells are padded. The fields vary in number from row to row, so they
        // follow with two spaces between them and do not line up.
        std::string line = Padded(r.Device, deviceWidth) + "  " + Padded(r.Kind, kindWidth);
        for (const std::string& field : r.Fields)
            line += "  " + field;
        // The equals sign is written only when a name follows, for example "  = COM1, COM2".
        if (!r.Names.empty()) {
            line += "  =";
            for (std::size_t i = 0; i < r.Names.size(); ++i)
                line += (i == 0 ? " " : ", ") + r.Names[i];
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace tervu::link

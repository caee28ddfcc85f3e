// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/ftdi/UsbSysfs.h"

#include <charconv>
#include <fstream>
#include <string_view>

#include <sys/sysmacros.h>

namespace tervu::link::ftdi {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> ReadLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::optional<int> ReadNumber(const fs::path& file, int base)
{
    const std::optional<std::string> text = ReadLine(file);
    if (!text || text->empty())
        return std::nullopt;
    int value = 0;
    const char* end = text->data() + text->size();
    const auto [at, ec] = std::from_chars(text->data(), end, value, base);
    if (ec != std::errc() || at != end)
        return std::nullopt;
    return value;
}

// The tty's name in sysfs: that of the device a link such as
// /dev/serial/by-id/... ends at (links to links included), else the
// device's own name, else that of a dangling link's target.
std::optional<std::string> TtyName(const fs::path& sysRoot, const fs::path& device)
{
    std::error_code ec;
    const fs::path resolved = fs::canonical(device, ec);
    if (!ec && !resolved.filename().empty() && fs::exists(sysRoot / "class" / "tty" / resolved.filename(), ec))
        return resolved.filename().string();
    const std::string own = device.filename().string();
    if (!own.empty() && fs::exists(sysRoot / "class" / "tty" / own, ec))
        return own;
    // A link whose end is not there to follow: its own target's name.
    const fs::path target = fs::read_symlink(device, ec);
    if (!ec && !target.filename().empty() && fs::exists(sysRoot / "class" / "tty" / target.filename(), ec))
        return target.filename().string();
    return std::nullopt;
}

// "188:0" as a device number.
std::optional<dev_t> DeviceNumber(const fs::path& file)
{
    const std::optional<std::string> text = ReadLine(file);
    if (!text)
        return std::nullopt;
    const std::size_t colon = text->find(':');
    unsigned major = 0;
    unsigned minor = 0;
    if (colon == std::string::npos
        || std::from_chars(text->data(), text->data() + colon, major).ec != std::errc()
        || std::from_chars(text->data() + colon + 1, text->data() + text->size(), minor).ec != std::errc())
        return std::nullopt;
    return makedev(major, minor);
}

} // namespace

std::optional<UsbTty> FindUsbTty(const fs::path& sysRoot, const std::string& device, std::string& why)
{
    const std::optional<std::string> name = TtyName(sysRoot, device);
    if (!name) {
        why = device + ": no such serial device in " + (sysRoot / "class" / "tty").string();
        return std::nullopt;
    }
    std::error_code ec;
    fs::path at = fs::canonical(sysRoot / "class" / "tty" / *name / "device", ec);
    const std::optional<dev_t> rdev = DeviceNumber(sysRoot / "class" / "tty" / *name / "dev");
    std::error_code noDriver;
    const fs::path driverLink = fs::read_symlink(at / "driver", noDriver);
    const std::string driver = noDriver ? std::string() : driverLink.filename().string();
    const fs::path root = fs::canonical(sysRoot, ec);
    if (ec || at.empty()) {
        why = device + ": not on a USB adapter (no device folder in sysfs)";
        return std::nullopt;
    }
    // Up from the tty's own device: the interface it belongs to, then the
    // USB device, the first folder that has a bus number.
    std::optional<int> interface;
    for (; !at.empty() && at != root && at != at.parent_path(); at = at.parent_path()) {
        if (!interface)
            interface = ReadNumber(at / "bInterfaceNumber", 16);
        if (!fs::exists(at / "busnum", ec))
            continue;
        const std::optional<int> bus = ReadNumber(at / "busnum", 10);
        const std::optional<int> address = ReadNumber(at / "devnum", 10);
        const std::optional<int> vendor = ReadNumber(at / "idVendor", 16);
        const std::optional<int> product = ReadNumber(at / "idProduct", 16);
        if (!bus || !address || !vendor || !product) {
            why = device + ": the USB device " + at.string() + " has no bus number, address or USB id";
            return std::nullopt;
        }
        UsbTty found;
        found.UsbDevice = at;
        found.Where = {*bus, *address, interface.value_or(0)};
        found.VendorId = static_cast<std::uint16_t>(*vendor);
        found.ProductId = static_cast<std::uint16_t>(*product);
        found.BcdDevice = static_cast<std::uint16_t>(ReadNumber(at / "bcdDevice", 16).value_or(0));
        found.Product = ReadLine(at / "product").value_or("");
        found.Driver = driver;
        found.Rdev = rdev;
        return found;
    }
    why = device + ": not on a USB adapter";
    return std::nullopt;
}

} // namespace tervu::link::ftdi

// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's serial ports as the system's device database describes them,
// and the lines "tervu12 --list-ports" prints of them. Listing a port never
// opens it: an open raises DTR and RTS, and a device that is not the box may
// take that for a reset.
#pragma once

#include "link/PortMap.h"
#include "link/ports/AdapterKind.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tervu::link {

struct PortInfo {
    std::string Device;       // what a Com name maps to: "/dev/ttyUSB0", "COM5"
    std::string Description;  // the USB product text, when known
    std::string Manufacturer;
    std::string SerialNumber;
    std::optional<std::uint16_t> VendorId;
    std::optional<std::uint16_t> ProductId;
    AdapterKind Kind = AdapterKind::Native;
    bool Console = false;     // the system's console runs on it
};

// The kind as the USB vendor and the device's name tell it, for a list that
// does not name the driver (Qt's, on Windows and macOS). Opening the port
// asks the system's own records (AdapterKind.h).
AdapterKind KindFromUsbIds(std::optional<std::uint16_t> vendorId, std::string_view device);

// Linux: the serial ports in the sysfs tree under sysRoot, sorted by name
// with numbers in order, each adapter's kind as DetectLinuxAdapter finds it.
// Reads files only.
std::vector<PortInfo> ReadLinuxPorts(const std::filesystem::path& sysRoot);

// Linux: the sysfs tree the program reads, "/sys" unless TERVU_SYSFS_ROOT
// names another (for tests).
std::filesystem::path SysfsRoot();

// Windows: a serial port's device as SetupAPI describes it (class Ports).
struct WindowsPortDevice {
    std::string PortName;     // "COM5", from the device's own registry key
    std::string Service;      // its driver service: "usbser", "FTSER2K"
    std::string FriendlyName; // "USB-SERIAL CH340 (COM5)"
    std::string Manufacturer;
    std::string HardwareId;   // the first of them: "USB\VID_1A86&PID_7523&REV_0254"
    std::string InstanceId;   // "USB\VID_0403&PID_6001\A50285BI"
};

// Under Wine: the Unix devices its prefix names for COM ports
// (HKLM\Software\Wine\Ports), by port name in upper case. Not under Wine
// on Windows itself and on other systems.
struct WinePorts {
    bool UnderWine = false;
    std::map<std::string, std::string> Devices;

    // What DetectWindowsPort takes: nullopt not under Wine; else the device
    // named for the port, empty where none is.
    std::optional<std::string> DeviceOf(std::string_view portName) const;
};
// Read from the prefix's registry; on other systems never under Wine.
WinePorts ReadWinePorts();

// Windows: HARDWARE\DEVICEMAP\SERIALCOMM, where each serial driver names its
// ports, Plug and Play or not (Wine lists its ports only there); empty on
// other systems.
std::vector<RegistryValue> ReadSerialComm();

// Windows: every port a serial driver lists under SERIALCOMM or SetupAPI
// knows, sorted by number, each classified as the open classifies it
// (DetectWindowsPort: the driver service, else the device object, or under
// Wine the Unix device), with the USB IDs, product and serial number where
// the device record has them.
std::vector<PortInfo> WindowsPorts(const std::vector<RegistryValue>& serialComm,
                                   const std::vector<WindowsPortDevice>& devices, const WinePorts& wine = {});

// "VID_1A86" and "PID_7523" in a Windows hardware or instance ID, however
// the driver joins them ("&" for USB, "+" for FTDIBUS); nothing when absent.
std::optional<std::uint16_t> WindowsUsbId(std::string_view id, std::string_view key);

// The machine's serial ports: on Linux from sysfs, on Windows from the
// registry and SetupAPI, elsewhere from Qt's port enumeration.
std::vector<PortInfo> AvailablePorts();

// "tervu12 --list-ports": one line per port, the device and kind in columns,
// then what is known of it (a kind the box cannot be read through says so)
// and the Com names that stand for it; a Com name
// mapped by hand (mappedByHand, upper case) to a device that is not there
// gets a line of its own, saying what absent says of the device ("not
// present" without it). What the system gave (a product string, a serial
// number) is printed with its control characters escaped.
std::vector<std::string> PortListLines(const std::vector<PortInfo>& ports, const PortMap& map,
                                       const std::set<std::string>& mappedByHand,
                                       std::string (*absent)(const std::string& device) = nullptr);

// What a device that is not among the machine's serial ports is instead:
// "not present", or "not a serial port (a plain file)" and the like. Looks
// at the path only.
std::string AbsentDevice(const std::string& device);

// The Com names, "COM1" to "COM9", that stand for the device.
std::vector<std::string> ComNamesFor(const PortMap& map, const std::string& device);

} // namespace tervu::link

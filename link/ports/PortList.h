// The machine's serial ports as the system's device database describes them,
// and the lines "tervu12 --list-ports" prints of them. Listing a port never
// opens it: an open raises DTR and RTS, and a device that is not the box may
// take that for a reset.
#pragma once

#include "link/PortMap.h"
#include "link/ports/AdapterKind.h"

#include <cstdint>
#include <filesystem>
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

// The kind as the USB ids and the device's name tell it, where the driver is
// not known (Windows, macOS).
AdapterKind KindFromUsbIds(std::optional<std::uint16_t> vendorId, std::string_view device);

// The kind's name as --adapter and [Adapters] spell it.
std::string_view KindText(AdapterKind kind);

// Linux: the serial ports in the sysfs tree under sysRoot ("/sys"), sorted
// by name with numbers in order. Reads files only.
std::vector<PortInfo> ReadLinuxPorts(const std::filesystem::path& sysRoot);

// The machine's serial ports: on Linux from sysfs (TERVU_SYSFS_ROOT names
// another tree, for tests), elsewhere from Qt's port enumeration, which reads
// the system's device records.
std::vector<PortInfo> AvailablePorts();

// "tervu12 --list-ports": one line per port, the device and kind in columns,
// then what is known of it and the Com names that stand for it; a Com name
// mapped by hand (mappedByHand, upper case) to a device that is not there
// gets a line of its own.
std::vector<std::string> PortListLines(const std::vector<PortInfo>& ports, const PortMap& map,
                                       const std::set<std::string>& mappedByHand);

// The Com names, "COM1" to "COM9", that stand for the device.
std::vector<std::string> ComNamesFor(const PortMap& map, const std::string& device);

} // namespace tervu::link

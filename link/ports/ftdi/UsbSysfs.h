// The USB device behind a serial device, found in sysfs: the FTDI chip that
// a ttyUSB belongs to, where it sits on the bus and which of its interfaces
// the tty is. Reads files only; opens no device.
#pragma once

#include "link/ports/ftdi/FtdiDevice.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tervu::link::ftdi {

struct UsbTty {
    std::filesystem::path UsbDevice; // the USB device's sysfs folder
    UsbLocation Where;
    std::uint16_t VendorId = 0;
    std::uint16_t ProductId = 0;
};

inline constexpr std::uint16_t FtdiVendorId = 0x0403;

// For a device such as "/dev/ttyUSB0" (or a link to one, as in
// /dev/serial/by-id) under sysRoot ("/sys" on a real system). On failure
// nullopt and why, naming the device.
std::optional<UsbTty> FindUsbTty(const std::filesystem::path& sysRoot, const std::string& device, std::string& why);

} // namespace tervu::link::ftdi

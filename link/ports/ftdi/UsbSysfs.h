// SPDX-License-Identifier: GPL-3.0-or-later
// The USB device behind a serial device, found in sysfs: the FTDI chip that
// a ttyUSB belongs to, where it sits on the bus and which of its interfaces
// the tty is. Reads files only; opens no device.
#pragma once

#include "link/ports/ftdi/FtdiDevice.h"

#include <sys/types.h>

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
    std::uint16_t BcdDevice = 0;  // the chip's release: which FTDI chip (0 if not given)
    std::string Product;          // the product string, if there is one
    std::string Driver;           // the driver of the tty's port ("ftdi_sio"), if bound
    std::optional<dev_t> Rdev;    // the tty's device number, from its "dev" file
};

inline constexpr std::uint16_t FtdiVendorId = 0x0403;

// For a device such as "/dev/ttyUSB0" (or a link to one, as in
// /dev/serial/by-id, followed to its end) under sysRoot ("/sys" on a real
// system). On failure nullopt and why, naming the device.
std::optional<UsbTty> FindUsbTty(const std::filesystem::path& sysRoot, const std::string& device, std::string& why);

} // namespace tervu::link::ftdi

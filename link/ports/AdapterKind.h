// What is behind a serial port: a built-in UART or which kind of USB serial
// adapter, and what the link must do on it to read the box right.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tervu::link {

enum class AdapterKind { Native, Ftdi, Cp210x, Ch341, Pl2303, CdcAcm, Usb };

// "native", "ftdi", "cp210x", "ch341", "pl2303", "cdc-acm", "usb".
std::string_view KindName(AdapterKind kind);
std::optional<AdapterKind> KindFromName(std::string_view name);

// What detection found of a port's device.
struct AdapterInfo {
    AdapterKind Kind = AdapterKind::Native;
    std::string Driver;          // the tty's driver as the system names it
    std::uint16_t VendorId = 0;  // USB only
    std::uint16_t ProductId = 0;
    std::string Product;         // the USB product string, when known
    std::string UsbDevice;       // Linux: the USB device's sysfs folder
};

// Linux: from the sysfs tree under sysRoot ("/sys" on a real system) for a
// device such as "/dev/ttyUSB0". Reads files only; opens no device.
AdapterInfo DetectLinuxAdapter(const std::filesystem::path& sysRoot, const std::string& device);

// A port's adapter as chosen by hand ("--adapter COM2=ch341:3",
// "[Adapters] COM2=ftdi-sync"): auto by default.
struct AdapterChoice {
    bool Auto = true;
    AdapterKind Kind = AdapterKind::Native;
    std::optional<int> SettleMs; // "KIND:MS"
    bool FtdiSync = false;       // "ftdi-sync": the FTDI chip in synchronous bit-bang mode
};

// "auto", a kind name, "KIND:MS" or "ftdi-sync"; nullopt for anything else.
std::optional<AdapterChoice> ParseAdapterChoice(std::string_view text);

} // namespace tervu::link

// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/ftdi/SysfsChipFinder.h"

#include "link/TextCase.h"
#include "link/ports/DeviceClass.h"
#include "link/ports/OpenFailure.h"
#include "link/ports/SerialPlatform.h"
#include "link/ports/ftdi/ByteClock.h"
#include "link/ports/ftdi/TtyClaim.h"
#include "link/ports/ftdi/UsbSysfs.h"

#include <cstdio>
#include <string_view>
#include <utility>

namespace tervu::link::ftdi {

namespace {

std::string UsbId(std::uint16_t vendor, std::uint16_t product)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", vendor, product);
    return text;
}

std::string PartWithoutDtr(const UsbTty& tty)
{
    const std::optional<ChipFamily> family = FamilyOfBcdDevice(tty.BcdDevice);
    return family ? std::string(FtxPartWithoutDtr(*family, tty.Product)) : std::string();
}

} // namespace

SysfsChipFinder::SysfsChipFinder(PortTable& table, std::unique_ptr<FtdiOpener> opener, std::filesystem::path sysRoot,
                                 std::filesystem::path lockDirectory, std::filesystem::path procRoot)
    : table_(table)
    , opener_(std::move(opener))
    , sysRoot_(std::move(sysRoot))
    , lockDirectory_(std::move(lockDirectory))
    , procRoot_(std::move(procRoot))
{
}

// The chip's name from sysfs is the one the line gives already.
std::string SysfsChipFinder::Describe(const std::string& portName, const std::string&) const
{
    return DescribePort(portName, table_.DeviceFor(portName), LinuxPortAdapter(table_, sysRoot_, portName));
}

std::optional<TakenChip> SysfsChipFinder::Take(const std::string& portName, std::uint8_t outputMask,
                                               std::uint8_t pins, std::int64_t stepNs, std::string& why)
{
    const std::string path = table_.DeviceFor(portName);
    const std::optional<UsbTty> tty = FindUsbTty(sysRoot_, path, why);
    if (!tty) {
        why += "; the ftdi-sync kind needs the FTDI USB adapter behind the port";
        return std::nullopt;
    }
    // An FTDI chip is one the kernel's FTDI driver serves, under FTDI's
    // vendor id or a maker's own.
    if (tty->VendorId != FtdiVendorId && tty->Driver != "ftdi_sio") {
        why = path + ": not an FTDI chip (USB id " + UsbId(tty->VendorId, tty->ProductId)
            + "); choose the adapter's own kind instead of ftdi-sync";
        return std::nullopt;
    }
    if (const std::string part = PartWithoutDtr(*tty); !part.empty()) {
        why = path + ": the " + part + " has no DTR pin for bit-bang mode (only TXD, RXD, RTS and CTS); "
            + "use the plain ftdi kind: --adapter " + Upper(portName) + "=ftdi";
        return std::nullopt;
    }
    if (tty->Rdev && IsSystemConsole(*tty->Rdev, sysRoot_)) {
        why = DescribeOpenFailure({OpenProblem::Console, Upper(portName), path, {}, {}, {}});
        return std::nullopt;
    }
    TakenChip taken;
    taken.Name = path;
    auto lock = std::make_shared<DeviceLock>();
    // Taken from its driver only when nobody else uses it.
    if (tty->Rdev && !ClaimTty(path, *tty->Rdev, *lock, lockDirectory_, procRoot_, why)) {
        why = path + ": " + why;
        return std::nullopt;
    }
    taken.Claim = std::move(lock);
    taken.Device = opener_->Open(tty->Where, outputMask, pins, stepNs, why);
    if (!taken.Device) {
        why = path + ": " + why;
        return std::nullopt;
    }
    return taken;
}

} // namespace tervu::link::ftdi

// SPDX-License-Identifier: GPL-3.0-or-later
// What differs between the systems in the ftdi-sync port: finding the chip
// behind a port, claiming it from whoever else might use it, opening it in
// synchronous bit-bang mode, and giving it back. Linux goes through sysfs,
// the port lock, /proc and libftdi (SysfsChipFinder); Windows through
// FTDI's D2XX driver (D2xxChipFinder). The byte clock, the step measured
// at open, the waits and the exchange are FtdiSyncPlatform's, the same on
// both.
#pragma once

#include "link/ports/ftdi/FtdiDevice.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tervu::link::ftdi {

struct TakenChip {
    // Whatever keeps others off the chip (the port lock on Linux), let go
    // only after Device has given the chip back: declared first, so
    // destroyed last.
    std::shared_ptr<void> Claim;
    // Open in synchronous bit-bang mode, its pins set; destroying it puts
    // the chip back in UART mode and gives it back to the system.
    std::unique_ptr<FtdiDevice> Device;
    std::string Name; // the port's device as messages name it ("/dev/ttyUSB0", "COM5")
};

class ChipFinder {
public:
    virtual ~ChipFinder() = default;

    // The port's line as the serial transport gives it ("COM2:
    // /dev/ttyUSB0, FT232"), empty when nothing is known of the port;
    // chipName, when the chip is open, is what it said it is. Any thread.
    virtual std::string Describe(const std::string& portName, const std::string& chipName) const = 0;
    // The chip behind the port (portName as the link names it, "COM2"),
    // checked, claimed and opened; nullopt and why, one line naming the
    // device that says what is wrong and what to do.
    virtual std::optional<TakenChip> Take(const std::string& portName, std::uint8_t outputMask, std::uint8_t pins,
                                          std::int64_t stepNs, std::string& why) = 0;
};

} // namespace tervu::link::ftdi

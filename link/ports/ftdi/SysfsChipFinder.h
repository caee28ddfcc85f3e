// SPDX-License-Identifier: GPL-3.0-or-later
// The chip behind a ttyUSB on Linux: found in sysfs, its tty claimed with
// the serial path's port lock and checked against /proc before libusb
// detaches the serial driver, opened by its place on the USB.
#pragma once

#include "link/ports/DeviceLock.h"
#include "link/ports/PortTable.h"
#include "link/ports/ftdi/ChipFinder.h"

#include <filesystem>
#include <memory>

namespace tervu::link::ftdi {

class SysfsChipFinder : public ChipFinder {
public:
    // sysRoot is where sysfs is ("/sys"); lockDirectory holds the port
    // locks every run shares; procRoot is where the other processes are.
    SysfsChipFinder(PortTable& table, std::unique_ptr<FtdiOpener> opener, std::filesystem::path sysRoot,
                    std::filesystem::path lockDirectory, std::filesystem::path procRoot);

    std::string Describe(const std::string& portName, const std::string& chipName) const override;
    std::optional<TakenChip> Take(const std::string& portName, std::uint8_t outputMask, std::uint8_t pins,
                                  std::int64_t stepNs, std::string& why) override;

private:
    PortTable& table_;
    std::unique_ptr<FtdiOpener> opener_;
    std::filesystem::path sysRoot_;
    std::filesystem::path lockDirectory_;
    std::filesystem::path procRoot_;
};

} // namespace tervu::link::ftdi
